// The Handle type: opening, closing and the method table.
//
// Invariant: `file` and `busy` are both set or both null; close() takes the
// mutex, so it never frees the kel::File under a running operation.
#include "handle.h"

namespace kelkit {

namespace {

// is_handle uses this to check a copy destination's type. It stays null until add_handle_type sets
// it, and it holds its own reference.
PyObject* handle_type_object = nullptr;

// Handle(name, source=obj, cache_bytes=N, block_bytes=N): the file `obj`
// holds (source.h), read-only.
PyObject* open_on_source(PyTypeObject* type, PyObject* name, PyObject* source_obj, unsigned long long cache_bytes,
                         unsigned long long block_bytes) {
  // The name is only a label for the core and for error messages, so only str is accepted here. A
  // path-like object or bytes raises TypeError.
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "Handle(): name must be str, not %.100s", Py_TYPE(name)->tp_name);
    return nullptr;
  }
  const char* name_text = PyUnicode_AsUTF8(name);
  if (name_text == nullptr) return nullptr;
  // The source must have an int `size` attribute, read once here. A negative or non-int size
  // raises.
  PyRef size_obj = PyRef::steal(PyObject_GetAttrString(source_obj, "size"));
  if (!size_obj) return nullptr;
  const unsigned long long size = PyLong_AsUnsignedLongLong(size_obj.get());
  // The error return of PyLong_AsUnsignedLongLong, (unsigned long long)-1, is also a valid number,
  // so PyErr_Occurred decides.
  if (PyErr_Occurred()) return nullptr;
  // The shared pointer goes to the core. The raw pointer lets the handle reach the source's
  // pending exception after each operation.
  auto source = std::make_shared<PySource>(source_obj, size);
  PySource* raw_source = source.get();
  kel::SourceOptions options;
  // A zero from the keyword defaults keeps the core's own SourceOptions values.
  if (cache_bytes > 0) options.cache_bytes = cache_bytes;
  if (block_bytes > 0) options.block_bytes = block_bytes;
  const std::string label(name_text);
  // The macros open a block scope, so the result is declared outside it. std::optional lets it be
  // constructed inside the block and read after it.
  std::optional<kel::Result<kel::File>> opened;
  Py_BEGIN_ALLOW_THREADS
  opened.emplace(kel::File::open_source(source, label, options));
  Py_END_ALLOW_THREADS
  if (!opened->ok()) {
    // `source` keeps the source, and its exception, alive until here.
    if (!raw_source->restore_pending()) raise_core_error(opened->error(), name);
    return nullptr;
  }
  // tp_alloc zero-fills the object, so its fields are null until set below. If allocation fails,
  // the opened file is destroyed when `opened` goes out of scope.
  PyRef self = PyRef::steal(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  auto* h = reinterpret_cast<HandleObject*>(self.get());
  // The core's File is moved to the heap so the handle can own it through a plain pointer, which
  // release() deletes.
  h->file = new kel::File(std::move(opened->value()));
  h->busy = new std::mutex();
  // The handle keeps its own reference to the name, which the path property and error messages
  // use.
  h->path = Py_NewRef(name);
  h->source = raw_source;
  return self.release();
}

// In the format, "p" turns create into a truthiness flag and "$" makes the rest keyword-only. "K"
// reads the byte counts as unsigned long long without an overflow check.
PyObject* handle_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"path", "create", "source", "cache_bytes", "block_bytes", nullptr};
  PyObject* path_obj = nullptr;
  int create = 0;
  PyObject* source_obj = Py_None;
  unsigned long long cache_bytes = 0, block_bytes = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|p$OKK:Handle", const_cast<char**>(keywords), &path_obj, &create,
                                   &source_obj, &cache_bytes, &block_bytes)) {
    return nullptr;
  }
  // With a source, `path` is only the file's name and the file is read-only, so create=True is
  // refused.
  if (source_obj != Py_None) {
    if (create) {
      PyErr_SetString(PyExc_ValueError, "Handle(): a file read from a source cannot be created");
      return nullptr;
    }
    return open_on_source(type, path_obj, source_obj, cache_bytes, block_bytes);
  }
  std::string path;
  // The path is encoded in the file-system encoding for the core, then decoded back to str.
  // Messages and the path property therefore show a str even when bytes were passed.
  if (!parse_path(path_obj, path)) return nullptr;
  PyRef path_text = PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  if (!path_text) return nullptr;
  std::optional<kel::Result<kel::File>> opened;
  Py_BEGIN_ALLOW_THREADS
  opened.emplace(create ? kel::File::create(path) : kel::File::open(path));
  Py_END_ALLOW_THREADS
  if (!opened->ok()) return raise_core_error(opened->error(), path_text.get());
  PyRef self = PyRef::steal(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  auto* h = reinterpret_cast<HandleObject*>(self.get());
  h->file = new kel::File(std::move(opened->value()));
  h->busy = new std::mutex();
  // release() hands over the reference that path_text held, so no extra increment is needed.
  h->path = path_text.release();
  return self.release();
}

// Deletes the core file while holding the mutex, so an operation already inside it finishes first.
// The mutex itself is deleted only after the guard has let go of it. A second call finds `file`
// null and returns, which is why closing again does nothing.
void release(HandleObject* self) {
  if (self->file == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(*self->busy);
    delete self->file;
    self->file = nullptr;
    // `file` owns the source, so the pointer is cleared with it, and `remote` reads false from
    // then on.
    self->source = nullptr;
  }
  delete self->busy;
  self->busy = nullptr;
}

void handle_dealloc(HandleObject* self) {
  // Frees the file when close() was never called. `path` is dropped after that, since error
  // messages can use it until then.
  release(self);
  Py_CLEAR(self->path);
  Py_TYPE(self)->tp_free(reinterpret_cast<PyObject*>(self));
}

PyObject* handle_close(HandleObject* self, PyObject*) {
  // The interpreter lock is let go while waiting for the mutex. An operation that holds the mutex
  // and needs the interpreter lock can then still get it and finish.
  Py_BEGIN_ALLOW_THREADS
  release(self);
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// True only while the handle is open and reads from a source, because release() clears `source`.
PyObject* handle_remote(HandleObject* self, void*) { return PyBool_FromLong(self->source != nullptr); }

PyObject* handle_closed(HandleObject* self, void*) { return PyBool_FromLong(self->file == nullptr); }

// The path stays readable after close(). Only dealloc drops it.
PyObject* handle_path(HandleObject* self, void*) { return Py_NewRef(self->path); }

#define KELKIT_FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(f))

// Every entry except close is a fast-call function declared in handle.h, each defined in a file of
// its own. The table ends with the null entry.
PyMethodDef methods[] = {
    {"close", reinterpret_cast<PyCFunction>(handle_close), METH_NOARGS,
     "close()\n--\n\nCloses the file; later calls raise OSError. Closing again does nothing."},
    {"read_ts_times", KELKIT_FASTCALL(handle_read_ts_times), METH_FASTCALL,
     "read_ts_times(pathname)\n--\n\nThe stored times (int32 array) and their granularity in seconds of "
     "the irregular series at pathname, or None when there is no record."},
    {"read_grid", KELKIT_FASTCALL(handle_read_grid), METH_FASTCALL,
     "read_grid(pathname)\n--\n\nThe grid at pathname as a (ny, nx) float32 array and a dict of "
     "grid_type, nx, ny, cell_size and data_units, or None when there is no record."},
    {"read_blocks", KELKIT_FASTCALL(handle_read_blocks), METH_FASTCALL,
     "read_blocks(pathnames)\n--\n\nThe values of the time series records at pathnames joined in order "
     "(float64 array), the number each gave (int64 array, -1 where there is no record) and the header text "
     "of the first record found (units, U+0000, data type)."},
    {"undelete_series", KELKIT_FASTCALL(handle_undelete_series), METH_FASTCALL,
     "undelete_series(pathname)\n--\n\nBrings back every deleted record of the series pathname names (its "
     "D part left aside) whose pathname no live record holds; the pathnames brought back."},
    {"check_records", KELKIT_FASTCALL(handle_check_records), METH_FASTCALL,
     "check_records()\n--\n\nEvery live record read whole by the reader of its type: a list of "
     "(pathname, error message) for each that fails, in catalog order."},
    {"space_use", KELKIT_FASTCALL(handle_space_use), METH_FASTCALL,
     "space_use()\n--\n\nThe file's length, the bytes its live records and fixed structures use, the dead "
     "bytes (deleted and superseded records, bytes past the end of the data: what a squeeze gives back) and "
     "the number of live records."},
    {"catalog", KELKIT_FASTCALL(handle_catalog), METH_FASTCALL,
     "catalog(filter)\n--\n\nThe records and aliases whose pathnames match filter (all for None), in one "
     "walk: a list of (pathname, record type, status (1 record, 2 alias), store time in milliseconds "
     "since 1970 UTC)."},
    {"merge_ts", KELKIT_FASTCALL(handle_merge_ts), METH_FASTCALL,
     "merge_ts(pathname, block_day, position, values, units, data_type)\n--\n\nStores values at consecutive "
     "positions of the regular series at pathname, from position of the block starting on block_day, keeping the "
     "stored values at other positions; one locked operation."},
    {"merge_ts_irregular", KELKIT_FASTCALL(handle_merge_ts_irregular), METH_FASTCALL,
     "merge_ts_irregular(pathname, times, values, granularity, units, data_type)\n--\n\nMerges times (int64 "
     "seconds since the midnight of day 0) and values into the irregular series at pathname, the new values "
     "winning; one locked operation. Returns the granularity stored, 0 when none fits (nothing written)."},
    {"read_ts_irregular", KELKIT_FASTCALL(handle_read_ts_irregular), METH_FASTCALL,
     "read_ts_irregular(pathname)\n--\n\nThe values, stored times, granularity and header text of the "
     "irregular record at pathname, from one lookup, or None."},
    {"irregular_spans", KELKIT_FASTCALL(handle_irregular_spans), METH_FASTCALL,
     "irregular_spans(pathnames)\n--\n\nFor each pathname, None when there is no record, else the number "
     "of times of the irregular record there, its least and greatest stored time, their granularity in "
     "seconds, its units and data type, read without its values."},
    {"read_ts_blocks", KELKIT_FASTCALL(handle_read_ts_blocks), METH_FASTCALL,
     "read_ts_blocks(pathname, first_day, last_day)\n--\n\nThe joined values of the blocks of the series "
     "listed for the days first_day..last_day, each found block's first day and count, and the header text of "
     "the first, or None."},
    {"contents", KELKIT_FASTCALL(handle_contents), METH_FASTCALL,
     "contents(filter)\n--\n\nWhat series_list(filter) gives and, from the same catalog walk, every "
     "entry matching filter: (series, [(pathname, record type, status, store time), ...])."},
    {"series_list", KELKIT_FASTCALL(handle_series_list), METH_FASTCALL,
     "series_list(filter)\n--\n\nThe time series records matching filter (None: all) grouped by series, "
     "from one catalog walk: a list of (pathname, irregular, blocks, first_day, last_day, count, units, "
     "data_type, first_present, last_present, last_count, first_time, last_time)."},
    {"record_type", KELKIT_FASTCALL(handle_record_type), METH_FASTCALL,
     "record_type(pathname)\n--\n\nThe record type at pathname; 0 when there is none."},
    {"read_text", KELKIT_FASTCALL(handle_read_text), METH_FASTCALL,
     "read_text(pathname)\n--\n\nThe text record at pathname, or None."},
    {"read_pd", KELKIT_FASTCALL(handle_read_pd), METH_FASTCALL,
     "read_pd(pathname)\n--\n\n(ordinates, values) float64 arrays of the paired data at pathname, or None."},
    {"pd_retrieve_info", KELKIT_FASTCALL(handle_pd_retrieve_info), METH_FASTCALL,
     "pd_retrieve_info(pathname)\n--\n\n(n_ordinates, n_curves, units_independent, units_dependent), or None."},
    {"read_array", KELKIT_FASTCALL(handle_read_array), METH_FASTCALL,
     "read_array(pathname)\n--\n\nA dict of int_values, float_values and double_values, or None."},
    {"read_location", KELKIT_FASTCALL(handle_read_location), METH_FASTCALL,
     "read_location(pathname)\n--\n\nThe location record at pathname as a dict, or None."},
    {"get_data_crc", KELKIT_FASTCALL(handle_get_data_crc), METH_FASTCALL,
     "get_data_crc(pathname)\n--\n\nCRC-32 of the record's values; 0 when there is none."},
    {"check_file", KELKIT_FASTCALL(handle_check_file), METH_FASTCALL,
     "check_file()\n--\n\nThe integrity findings, or [\"File integrity OK\"]."},
    {"snapshot_crcs", KELKIT_FASTCALL(handle_snapshot_crcs), METH_FASTCALL,
     "snapshot_crcs()\n--\n\n[(pathname, crc), ...] of every live record."},
    {"copy_file", KELKIT_FASTCALL(handle_copy_file), METH_FASTCALL,
     "copy_file(dest)\n--\n\nCopies every catalog entry into the Handle dest; the number copied."},
    {"copy_record", KELKIT_FASTCALL(handle_copy_record), METH_FASTCALL,
     "copy_record(pathname, dest)\n--\n\nCopies one record into the Handle dest; True when copied."},
    {"write_pd_labeled", KELKIT_FASTCALL(handle_write_pd_labeled), METH_FASTCALL,
     "write_pd_labeled(pathname, ordinates, values, n_curves, units_independent, units_dependent, "
     "curve_labels)\n--\n\nWrites the paired data record at pathname with one label per curve (UTF-8, "
     "no U+0000, at most 64 bytes each); with no labels the record is the one write_pd writes."},
    {"read_pd_labeled", KELKIT_FASTCALL(handle_read_pd_labeled), METH_FASTCALL,
     "read_pd_labeled(pathname)\n--\n\nThe ordinates, the values as stored, the curve count, the two unit "
     "texts and the curve labels (an empty list when there are none) of the paired data record at "
     "pathname, from one lookup, or None."},
    {nullptr, nullptr, 0, nullptr},
};

// Read-only properties: with a null setter, assigning to one raises AttributeError.
PyGetSetDef getset[] = {
    {"remote", reinterpret_cast<getter>(handle_remote), nullptr, "True for a file read from a source.", nullptr},
    {"closed", reinterpret_cast<getter>(handle_closed), nullptr, "True once close() was called.", nullptr},
    {"path", reinterpret_cast<getter>(handle_path), nullptr, "The path the file was opened at.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no Py_tp_init. All the work happens in tp_new, so a Handle is open from the moment it
// exists, or it is not made at all.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(handle_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(handle_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_doc, const_cast<char*>("Handle(path, create=False, *, source=None, cache_bytes=0, block_bytes=0)\n--\n\nOne open KEL file, "
                             "read by kelkit; with create, a new empty file made at path first (replacing any file "
                             "there). With source, the read-only file whose bytes source gives (its size and "
                             "read_ranges([(start, end), ...])), path being its name.")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE, Handle cannot be subclassed. sizeof(HandleObject) covers the header
// and the four fields.
PyType_Spec handle_type = {"_kelkit.Handle", sizeof(HandleObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

// PyModule_AddObject steals the reference only on success, so the comma expression drops it on
// failure and returns false. handle_type_object keeps its own reference either way.
bool add_handle_type(PyObject* module) {
  PyObject* type = PyType_FromSpec(&handle_type);
  if (type == nullptr) return false;
  handle_type_object = Py_NewRef(type);
  return PyModule_AddObject(module, "Handle", type) == 0 || (Py_DECREF(type), false);
}

// Returns false before add_handle_type has run. PyObject_TypeCheck also accepts instances of
// subtypes.
bool is_handle(PyObject* obj) {
  return handle_type_object != nullptr && PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(handle_type_object));
}

}  // namespace kelkit

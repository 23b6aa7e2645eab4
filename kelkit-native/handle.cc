// The Handle type: opening, closing and the method table.
//
// Invariant: `file` and `busy` are both set or both null; close() takes the
// mutex, so it never frees the kel::File under a running operation.
#include "handle.h"

namespace kelkit {

namespace {

PyObject* handle_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"path", "create", nullptr};
  PyObject* path_obj = nullptr;
  int create = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|p:Handle", const_cast<char**>(keywords), &path_obj, &create)) {
    return nullptr;
  }
  std::string path;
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
  h->path = path_text.release();
  return self.release();
}

void release(HandleObject* self) {
  if (self->file == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(*self->busy);
    delete self->file;
    self->file = nullptr;
  }
  delete self->busy;
  self->busy = nullptr;
}

void handle_dealloc(HandleObject* self) {
  release(self);
  Py_CLEAR(self->path);
  Py_TYPE(self)->tp_free(reinterpret_cast<PyObject*>(self));
}

PyObject* handle_close(HandleObject* self, PyObject*) {
  Py_BEGIN_ALLOW_THREADS
  release(self);
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyObject* handle_closed(HandleObject* self, void*) { return PyBool_FromLong(self->file == nullptr); }

PyObject* handle_path(HandleObject* self, void*) { return Py_NewRef(self->path); }

#define KELKIT_FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(f))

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
    {"check_records", KELKIT_FASTCALL(handle_check_records), METH_FASTCALL,
     "check_records()\n--\n\nEvery live record read whole by the reader of its type: a list of "
     "(pathname, error message) for each that fails, in catalog order."},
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

PyGetSetDef getset[] = {
    {"closed", reinterpret_cast<getter>(handle_closed), nullptr, "True once close() was called.", nullptr},
    {"path", reinterpret_cast<getter>(handle_path), nullptr, "The path the file was opened at.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(handle_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(handle_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_doc, const_cast<char*>("Handle(path, create=False)\n--\n\nOne open KEL file, read by kelkit; with create, a new empty file "
                             "made at path first (replacing any file there).")},
    {0, nullptr},
};

PyType_Spec handle_type = {"_kelkit.Handle", sizeof(HandleObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

bool add_handle_type(PyObject* module) {
  PyObject* type = PyType_FromSpec(&handle_type);
  if (type == nullptr) return false;
  return PyModule_AddObject(module, "Handle", type) == 0 || (Py_DECREF(type), false);
}

}  // namespace kelkit

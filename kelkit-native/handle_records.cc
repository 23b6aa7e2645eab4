// The readers of text, paired data, arrays and locations, the checks and
// the copies, on a Handle: what kelkit reads through ovikel.KelFile for a
// local file, for a file read from a source, which KelFile cannot open.
// The results have KelFile's shapes.
#include <optional>

#include "args.h"
#include "buffer.h"
#include "handle.h"

namespace kelkit {

namespace {

// Decodes as UTF-8 with "replace", so bytes that are not valid UTF-8 become U+FFFD and a record's
// stray bytes never make a read fail.
PyObject* text(const std::string& t) {
  return PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "replace");
}

// Parses the single pathname argument most readers here take. The count is checked first, so
// args[0] is read only when exactly one argument came. False means a Python error is already set.
bool one_pathname(const char* function, PyObject* const* args, Py_ssize_t nargs, std::string& out) {
  return check_nargs(function, nargs, 1, "pathname") && parse_pathname(function, args[0], out);
}

// Builds a Python list from a vector: integral element types become ints and all others floats. An
// int32 vector {3, -1} gives [3, -1] and a float vector {0.5f} gives [0.5].
template <typename T>
PyObject* list_of(const std::vector<T>& values) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* item = nullptr;
    if constexpr (std::is_integral_v<T>) {
      item = PyLong_FromLongLong(static_cast<long long>(values[i]));
    } else {
      item = PyFloat_FromDouble(static_cast<double>(values[i]));
    }
    // On a failed item the PyRef drops the partly filled list, which PyList_New created with empty
    // slots.
    if (item == nullptr) return nullptr;
    // PyList_SET_ITEM steals item, so the list owns it from here and no decref follows.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// Accepts only a Handle whose file is still open. The pointer returned is obj itself, kept alive
// by the caller's arguments for the call.
HandleObject* dest_of(PyObject* obj) {
  if (!is_handle(obj)) {
    PyErr_Format(PyExc_TypeError, "dest must be a Handle, not %.100s", Py_TYPE(obj)->tp_name);
    return nullptr;
  }
  auto* dest = reinterpret_cast<HandleObject*>(obj);
  // A closed handle has a null file; the error is raised with the destination's own path.
  if (dest->file == nullptr) {
    raise_core_error(kel::CoreError::invalid_input("KEL file is closed"), dest->path);
    return nullptr;
  }
  return dest;
}

}  // namespace

PyObject* handle_record_type(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  if (!one_pathname("record_type", args, nargs, pathname)) return nullptr;
  // run_on fills got when it returns true, which is why it is dereferenced without a further
  // check.
  std::optional<int32_t> got;
  if (!run_on(self, [&](kel::File& f) { return f.record_type(pathname); }, got)) return nullptr;
  return PyLong_FromLong(*got);
}

PyObject* handle_read_text(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  if (!one_pathname("read_text", args, nargs, pathname)) return nullptr;
  // The outer optional is set when the core call succeeded; an empty inner one means the core
  // found no text at pathname, which becomes None.
  std::optional<std::optional<std::string>> got;
  if (!run_on(self, [&](kel::File& f) { return f.read_text(pathname); }, got)) return nullptr;
  if (!*got) Py_RETURN_NONE;
  return text(**got);
}

PyObject* handle_read_pd(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  if (!one_pathname("read_pd", args, nargs, pathname)) return nullptr;
  std::optional<std::optional<kel::PairedData>> got;
  if (!run_on(self, [&](kel::File& f) { return f.read_pd(pathname); }, got)) return nullptr;
  if (!*got) Py_RETURN_NONE;
  kel::PairedData& pd = **got;
  // The lengths are read before the vectors are moved into arrays, since a moved-from vector's
  // size cannot be relied on.
  const Py_ssize_t n_ord = static_cast<Py_ssize_t>(pd.ordinates.size());
  const Py_ssize_t n_val = static_cast<Py_ssize_t>(pd.values.size());
  PyRef ordinates = array_over(std::move(pd.ordinates), 1, &n_ord);
  if (!ordinates) return nullptr;
  PyRef values = array_over(std::move(pd.values), 1, &n_val);
  if (!values) return nullptr;
  // PyTuple_Pack adds its own references and the PyRefs release theirs on return, so the tuple
  // alone owns the two arrays.
  return PyTuple_Pack(2, ordinates.get(), values.get());
}

PyObject* handle_pd_retrieve_info(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  if (!one_pathname("pd_retrieve_info", args, nargs, pathname)) return nullptr;
  std::optional<std::optional<kel::PairedDataInfo>> got;
  if (!run_on(self, [&](kel::File& f) { return f.pd_retrieve_info(pathname); }, got)) return nullptr;
  if (!*got) Py_RETURN_NONE;
  const kel::PairedDataInfo& info = **got;
  // "N" hands over the new unit strings without an extra reference; if text returned null,
  // Py_BuildValue returns null and that error stays set.
  return Py_BuildValue("(iiNN)", static_cast<int>(info.n_ordinates), static_cast<int>(info.n_curves),
                       text(info.units_independent), text(info.units_dependent));
}

PyObject* handle_read_array(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  if (!one_pathname("read_array", args, nargs, pathname)) return nullptr;
  std::optional<std::optional<kel::ArrayData>> got;
  if (!run_on(self, [&](kel::File& f) { return f.read_array(pathname); }, got)) return nullptr;
  if (!*got) Py_RETURN_NONE;
  const kel::ArrayData& a = **got;
  // Gives a dict of three lists, for example {'int_values': [1], 'float_values': [],
  // 'double_values': [2.5]}; an empty vector gives an empty list.
  return Py_BuildValue("{s:N,s:N,s:N}", "int_values", list_of(a.int_values), "float_values",
                       list_of(a.float_values), "double_values", list_of(a.double_values));
}

PyObject* handle_read_location(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  if (!one_pathname("read_location", args, nargs, pathname)) return nullptr;
  std::optional<std::optional<kel::LocationData>> got;
  if (!run_on(self, [&](kel::File& f) { return f.read_location(pathname); }, got)) return nullptr;
  if (!*got) Py_RETURN_NONE;
  const kel::LocationData& loc = **got;
  // The coordinates go out as floats and the coordinate system and both datums as ints, beside the
  // two text fields.
  return Py_BuildValue("{s:d,s:d,s:d,s:i,s:i,s:i,s:N,s:N}", "x", loc.x, "y", loc.y, "z", loc.z,
                       "coordinate_system", static_cast<int>(loc.coordinate_system), "horizontal_datum",
                       static_cast<int>(loc.horizontal_datum), "vertical_datum",
                       static_cast<int>(loc.vertical_datum), "timezone", text(loc.timezone), "supplemental",
                       text(loc.supplemental));
}

PyObject* handle_get_data_crc(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  if (!one_pathname("get_data_crc", args, nargs, pathname)) return nullptr;
  std::optional<uint32_t> got;
  if (!run_on(self, [&](kel::File& f) { return f.get_data_crc(pathname); }, got)) return nullptr;
  // The 32-bit CRC is returned as a non-negative int.
  return PyLong_FromUnsignedLong(*got);
}

PyObject* handle_check_file(HandleObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!check_nargs("check_file", nargs, 0, "")) return nullptr;
  std::optional<std::vector<std::string>> got;
  // check_file's result is wrapped in kel::Result so the lambda has the shape run_on takes; each
  // reported string becomes one list item.
  if (!run_on(self, [&](kel::File& f) { return kel::Result<std::vector<std::string>>(f.check_file()); }, got)) {
    return nullptr;
  }
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(got->size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < got->size(); ++i) {
    PyObject* item = text((*got)[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* handle_snapshot_crcs(HandleObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!check_nargs("snapshot_crcs", nargs, 0, "")) return nullptr;
  std::optional<kel::CrcTable> got;
  if (!run_on(self, [&](kel::File& f) { return f.snapshot_crc_table(); }, got)) return nullptr;
  const kel::CrcTable& table = *got;
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(table.size())));
  if (!list) return nullptr;
  size_t start = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    // CrcTable keeps all names in one string, with ends[i] where name i stops: names "AB" and
    // "CDE" with ends {2, 5} give substrings [0, 2) and [2, 5), start moving to each end in turn.
    PyObject* name = text(table.names.substr(start, table.ends[i] - start));
    start = table.ends[i];
    if (name == nullptr) return nullptr;
    // Each item is a (name, crc) tuple; "N" hands the name over and "k" passes the crc as an
    // unsigned long.
    PyObject* pair = Py_BuildValue("(Nk)", name, static_cast<unsigned long>(table.crcs[i]));
    if (pair == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list.release();
}

PyObject* handle_copy_file(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs("copy_file", nargs, 1, "dest")) return nullptr;
  HandleObject* dest = dest_of(args[0]);
  if (dest == nullptr) return nullptr;
  // A handle given as its own destination is refused before any core work.
  if (dest == self) {
    PyErr_SetString(PyExc_ValueError, "copy_file(): dest must be another file");
    return nullptr;
  }
  std::optional<uint64_t> got;
  // The destination's own mutex keeps its other users out while it is
  // written.
  if (!run_on(self, [&](kel::File& f) {
        // Taken inside the lambda, so the destination is held only while the core copy runs.
        const std::lock_guard<std::mutex> hold(*dest->busy);
        return f.copy_file(*dest->file);
      }, got)) {
    return nullptr;
  }
  return PyLong_FromUnsignedLongLong(*got);
}

PyObject* handle_copy_record(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  // The count is checked first, so args[0] and args[1] are read only when exactly two arguments
  // came.
  if (!check_nargs("copy_record", nargs, 2, "pathname, dest") || !parse_pathname("copy_record", args[0], pathname)) {
    return nullptr;
  }
  HandleObject* dest = dest_of(args[1]);
  if (dest == nullptr) return nullptr;
  if (dest == self) {
    PyErr_SetString(PyExc_ValueError, "copy_record(): dest must be another file");
    return nullptr;
  }
  std::optional<bool> got;
  if (!run_on(self, [&](kel::File& f) {
        const std::lock_guard<std::mutex> hold(*dest->busy);
        return f.copy_record(pathname, *dest->file);
      }, got)) {
    return nullptr;
  }
  // The core's bool becomes Python True or False.
  return PyBool_FromLong(*got ? 1 : 0);
}

}  // namespace kelkit

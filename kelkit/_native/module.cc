// kelkit._native: what ovikel.KelFile does not give, on the public
// storage-core API.
#define KELKIT_IMPORTS_NUMPY
#include "buffer.h"
#include "functions.h"
#include "numpy_setup.h"

namespace kelkit {
namespace {

// The functions are METH_FASTCALL, taking (module, argument array, count), so each is cast through
// void* to PyCFunction's type; each docstring's text up to the "--" line is the signature that
// introspection reads, and the all-null entry ends the table.
PyMethodDef methods[] = {
    {"read_ts_times", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(read_ts_times)), METH_FASTCALL,
     "read_ts_times(path, pathname)\n--\n\nThe stored times (int32 array) and their granularity in seconds of "
     "the irregular series at pathname, or None when there is no record."},
    {"read_grid", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(read_grid)), METH_FASTCALL,
     "read_grid(path, pathname)\n--\n\nThe grid at pathname as a (ny, nx) float32 array and a dict of "
     "grid_type, nx, ny, cell_size and data_units, or None when there is no record."},
    {"read_blocks", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(read_blocks)), METH_FASTCALL,
     "read_blocks(path, pathnames)\n--\n\nThe values of the time series records at pathnames joined in order "
     "(float64 array), the number each gave (int64 array, -1 where there is no record) and the header text "
     "of the first record found (units, U+0000, data type)."},
    {"check_records", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(check_records)), METH_FASTCALL,
     "check_records(path)\n--\n\nEvery live record read whole by the reader of its type: a list of "
     "(pathname, error message) for each that fails, in catalog order."},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 declares that the module keeps no per-module state and does not support
// sub-interpreters.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_native", "Native reads for kelkit.", -1, methods,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace kelkit

PyMODINIT_FUNC PyInit__native() {
  // Loads NumPy's C API; on failure it returns NULL from this function with ImportError set, and
  // it must run before any array is created.
  import_array();
  // A false result stops module creation and returns NULL.
  if (!kelkit::buffer_type_ready()) return nullptr;
  return PyModule_Create(&kelkit::module_def);
}

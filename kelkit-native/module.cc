// _kelkit: kelkit's native module, on the public storage-core API. It lives
// outside the kelkit package, so that the package's source folder (on
// sys.path when Python runs from the repository) never hides it.
#define KELKIT_IMPORTS_NUMPY
#include "buffer.h"
#include "calendar.h"
#include "handle.h"
#include "kinds.h"
#include "numpy_setup.h"

namespace kelkit {
namespace {

PyMethodDef functions[] = {
    {"is_kel_file", is_kel_file, METH_O,
     "is_kel_file(path)\n--\n\nWhether the file at path opens as a KEL file (False for anything that is "
     "not a path)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_kelkit", "Native reads for kelkit.", -1, functions,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace kelkit

PyMODINIT_FUNC PyInit__kelkit() {
  import_array();
  if (!kelkit::buffer_type_ready()) return nullptr;
  kelkit::PyRef module = kelkit::PyRef::steal(PyModule_Create(&kelkit::module_def));
  if (!module || !kelkit::add_handle_type(module.get())) return nullptr;
  if (PyModule_AddFunctions(module.get(), kelkit::calendar_functions()) < 0) return nullptr;
  if (PyModule_AddFunctions(module.get(), kelkit::kind_functions()) < 0) return nullptr;
  return module.release();
}

/*
 * Defines NumPy's C API table here and imports it once it succeeds, retrying on later calls after
 * a failure.
 */
#define OVIKEL_NUMPY_IMPORT
#include "numpy_api.h"

#include "errors.h"

namespace ovikel {

bool ensure_numpy() {
  static bool imported = false;
  if (imported) return true;
  if (_import_array() < 0) {
    raise_internal_fault_from_current("NumPy's C API could not be imported");
    return false;
  }
  imported = true;
  return true;
}

}  // namespace ovikel

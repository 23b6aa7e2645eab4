// NumPy's C API table, shared by every translation unit of the module.
// numpy_api.cc defines it; ensure_numpy() imports it on first use.
#pragma once

#define PY_ARRAY_UNIQUE_SYMBOL ovikel_ARRAY_API
#ifndef OVIKEL_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#include "pyref.h"
#include <numpy/arrayobject.h>

namespace ovikel {
// Imports NumPy's C API once; on failure raises the internal fault and
// returns false.
bool ensure_numpy();
}  // namespace ovikel

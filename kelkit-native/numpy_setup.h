// One NumPy C-API table for the whole module: module.cc imports it, the
// other files only declare it.
#pragma once

#define PY_ARRAY_UNIQUE_SYMBOL kelkit_native_ARRAY_API
#ifndef KELKIT_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

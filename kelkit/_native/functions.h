// The module's functions, each opening the file by path for one read.
#pragma once

#include "pyref.h"

namespace kelkit {

// read_ts_times(path, pathname) -> (int32 times, granularity seconds) | None
PyObject* read_ts_times(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// read_grid(path, pathname) -> ((ny, nx) float32 values, info dict) | None
PyObject* read_grid(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

}  // namespace kelkit

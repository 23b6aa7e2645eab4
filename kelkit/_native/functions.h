// The module's functions, each opening the file by path for one read.
#pragma once

#include "pyref.h"

namespace kelkit {

// read_ts_times(path, pathname) -> (int32 times, granularity seconds) | None
PyObject* read_ts_times(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// read_grid(path, pathname) -> ((ny, nx) float32 values, info dict) | None
PyObject* read_grid(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// read_blocks(path, pathnames) -> (float64 values of all records joined,
// int64 count per record (-1 where there is none), header text of the first
// record found: its units, U+0000 and data type)
PyObject* read_blocks(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// check_records(path) -> [(pathname, error message), ...]: the live records
// that the readers of their type cannot read, in catalog order
PyObject* check_records(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

}  // namespace kelkit

// NumPy arrays over native vectors, without copying: the vector moves into
// a small owner object that becomes the array's base and frees it with the
// last reference.
#pragma once

#include <cstdint>
#include <vector>

#include "pyref.h"

namespace kelkit {

bool buffer_type_ready();
// A new C-ordered array of shape `dims` over `values`; values.size() must
// equal the product of the dims.
PyRef array_over(std::vector<float>&& values, int nd, const Py_ssize_t* dims);
PyRef array_over(std::vector<int32_t>&& values, int nd, const Py_ssize_t* dims);
PyRef array_over(std::vector<double>&& values, int nd, const Py_ssize_t* dims);
PyRef array_over(std::vector<int64_t>&& values, int nd, const Py_ssize_t* dims);

}  // namespace kelkit

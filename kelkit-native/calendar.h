// _kelkit's module functions over the storage core's block calendar.
#pragma once

#include "pyref.h"

namespace kelkit {

// The module's method table (ends with a null entry).
PyMethodDef* calendar_functions();

}  // namespace kelkit

// _kelkit's table of record kinds by type code, the storage core's own.
#pragma once

#include "pyref.h"

namespace kelkit {

// The module functions of this unit, ending with a null entry.
PyMethodDef* kind_functions();

}  // namespace kelkit

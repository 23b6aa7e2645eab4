// Method bodies of KelFile, one file per concern; the table that lists them
// in order is at the end of kelfile.cc.
#pragma once

#include "pyref.h"

#define OVIKEL_DECLARE(name) \
  PyObject* m_##name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

namespace ovikel {

// methods_file.cc: lifecycle
OVIKEL_DECLARE(open);
OVIKEL_DECLARE(create);
OVIKEL_DECLARE(close);
OVIKEL_DECLARE(record_count);
OVIKEL_DECLARE(enter);
OVIKEL_DECLARE(exit);

}  // namespace ovikel

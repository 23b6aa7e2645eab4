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

// methods_paired_data.cc, methods_array.cc, methods_location.cc,
// methods_grid.cc: the other record kinds
OVIKEL_DECLARE(read_pd);
OVIKEL_DECLARE(write_pd);
OVIKEL_DECLARE(pd_retrieve_info);
OVIKEL_DECLARE(read_array);
OVIKEL_DECLARE(write_array);
OVIKEL_DECLARE(read_location);
OVIKEL_DECLARE(write_location);
OVIKEL_DECLARE(read_grid);
OVIKEL_DECLARE(write_grid);

}  // namespace ovikel

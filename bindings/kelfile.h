// The KelFile type: a handle on one KEL file.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "kel/file.h"
#include "pyref.h"

namespace ovikel {

struct KelFileObject {
  PyObject_HEAD
  // Present while open; dropping it closes the OS file and writes nothing.
  std::optional<kel::File> file;
  // Access state: 0 free, n > 0 shared by n calls, -1 exclusive. It guards
  // only against re-entrant use; the interpreter lock serialises calls.
  std::atomic<intptr_t> borrow;
};

extern PyTypeObject* KelFileType;

// Readies the type (once); false with an exception set on failure.
bool kelfile_type_ready();

// A new open handle that owns `file`.
PyObject* kelfile_new(kel::File&& file);

inline bool is_kelfile(PyObject* o) { return PyObject_TypeCheck(o, KelFileType); }

// Takes the handle for exclusive use: RuntimeError "Already borrowed" when
// it is in any use.
bool borrow_exclusive(KelFileObject* self);
// Takes it for shared use: RuntimeError "Already mutably borrowed" when it
// is in exclusive use.
bool borrow_shared(KelFileObject* self);
void release_exclusive(KelFileObject* self);
void release_shared(KelFileObject* self);

}  // namespace ovikel

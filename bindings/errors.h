// The one place where core failures become Python exceptions.
#pragma once

#include "pyref.h"
#include "kel/result.h"

namespace ovikel {

// Raises OSError(message) for a CoreError; returns nullptr.
PyObject* raise_core_error(const kel::CoreError& error);

// Raises OSError("KEL file is closed"); returns nullptr.
PyObject* raise_closed();

// The internal-fault class (derived from BaseException), created on first
// use; nullptr if it could not be created (an exception is then set).
PyObject* internal_fault_type();

// Raises the internal fault with `message` (a generic text when null).
void raise_internal_fault(const char* message);

// Replaces the current exception (if any) by an internal fault whose text
// is the current exception's text, or `fallback`.
void raise_internal_fault_from_current(const char* fallback);

// Re-raises a TypeError set by a conversion as a new TypeError whose text is
// "argument 'NAME': " + the original text, with the original as __cause__.
// Other exceptions are left unchanged.
void prefix_argument_error(const char* name);

// "'TYPE' object cannot be converted to 'KIND'" as a TypeError.
void raise_type_mismatch(PyObject* obj, const char* expected_kind);

}  // namespace ovikel

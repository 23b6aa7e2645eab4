// PySource: a kel::RangeSource whose bytes come from a Python object (the
// remote sources of kelkit/_remote.py): `size` (int) and
// `read_ranges([(start, end), ...])`, which returns one bytes-like object
// per range, or raises.
//
// Contract: read_ranges runs with the interpreter lock taken for the call.
// An exception the object raises fails the core's read with its text, and
// is kept, so that the handle raises that very exception (a
// FileNotFoundError stays one) instead of a copy of its text; a body of
// another length than asked fails the read ("N bytes where M were asked
// for"), and no byte of it is used.
#pragma once

#include <cstdint>
#include <span>

#include "kel/source.h"
#include "pyref.h"

namespace kelkit {

class PySource : public kel::RangeSource {
 public:
  // Takes a reference to `obj`; `size` is its length in bytes.
  PySource(PyObject* obj, uint64_t size);
  ~PySource() override;

  uint64_t size() const override { return size_; }
  kel::Status read_ranges(std::span<const kel::ByteRange> ranges, std::span<unsigned char* const> out) override;

  // With the interpreter lock held: drops an exception kept from an earlier
  // call; sets the kept exception and returns true when there is one.
  void clear_pending();
  bool restore_pending();

 private:
  PyObject* obj_;
  uint64_t size_;
  // The exception of the last failed read (type, value, traceback).
  PyObject* pending_type_ = nullptr;
  PyObject* pending_value_ = nullptr;
  PyObject* pending_tb_ = nullptr;
};

}  // namespace kelkit

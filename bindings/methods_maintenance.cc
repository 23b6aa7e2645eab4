// Maintenance methods: squeeze, copying, checksums, change detection and the
// integrity check.
#include <cstring>

#include "call.h"

namespace ovikel {

namespace {
PyObject* text_list(std::vector<std::string>& texts) {
  return ret_list(texts, [](const std::string& t) { return ret_text(t); });
}

// A pathname as str: ASCII bytes (`ascii`: known to be) are copied
// straight into a new one-byte-per-character str; anything else is decoded
// by ret_text.
PyObject* pathname_text(std::string_view text, bool ascii) {
  if (!ascii) {
    for (unsigned char c : text) {
      if (c >= 0x80) return ret_text(text);
    }
  }
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
  if (s == nullptr) return ret_text(text);  // reports the failure its own way
  std::memcpy(PyUnicode_1BYTE_DATA(s), text.data(), text.size());
  return s;
}

// The snapshot as a list of (str, int), built item by item. The cyclic
// garbage collector is paused meanwhile: the new tuples hold only strs and
// ints, so they can form no cycle, and every 700 of them would otherwise
// start a collection.
PyObject* crc_list(const kel::CrcTable& table) {
  PyObject* list = new_list(static_cast<Py_ssize_t>(table.size()));
  if (list == nullptr) return nullptr;
  const int collecting = PyGC_Disable();
  for (size_t i = 0; i < table.size(); ++i) {
    PyObject* item = ret_tuple(pathname_text(table.name(i), table.all_ascii), ret_int(table.crcs[i]));
    if (item == nullptr) {
      Py_CLEAR(list);
      break;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  if (collecting) PyGC_Enable();
  return list;
}
}  // namespace

// The squeeze may have to leave the handle closed, so it works on the
// optional file itself and makes the closed check here.
constexpr auto squeeze_spec = method<Use::kExclusiveNoCheck>(
    "squeeze", "Squeeze (compact) the file, reclaiming space from deleted records.", params(),
    [](KelFileObject* kf) {
      if (!kf->file) return raise_closed();
      kel::Status squeezed = kf->file->squeeze();
      if (!kf->file->is_open()) kf->file.reset();
      return finish(std::move(squeezed));
    });
constexpr MethodDef method_squeeze = define<squeeze_spec>();

constexpr auto copy_record_spec = method<Use::kExclusive>(
    "copy_record", "Copy a record to another KEL file. Returns True if copied.",
    params(param<ArgText>("pathname"), param<ArgKelFile>("dest")),
    [](kel::File& f, std::string_view pathname, OtherFile& dest) {
      return finish(f.copy_record(pathname, *dest.native()), [](bool copied) { return ret_bool(copied); });
    });
constexpr MethodDef method_copy_record = define<copy_record_spec>();

constexpr auto copy_file_spec = method<Use::kExclusive>(
    "copy_file", "Copy all records to another KEL file. Returns count of records copied.",
    params(param<ArgKelFile>("dest")), [](kel::File& f, OtherFile& dest) {
      return finish(f.copy_file(*dest.native()), [](uint64_t n) { return ret_int(n); });
    });
constexpr MethodDef method_copy_file = define<copy_file_spec>();

constexpr auto check_file_spec = method<Use::kExclusive>(
    "check_file", "Check file integrity. Returns list of issues (last entry is \"File integrity OK\" if clean).",
    params(), [](kel::File& f) {
      std::vector<std::string> findings = f.check_file();
      return text_list(findings);
    });
constexpr MethodDef method_check_file = define<check_file_spec>();

constexpr auto get_data_crc_spec = method<Use::kExclusive>(
    "get_data_crc", "Compute CRC32 for a record's data. Returns 0 if not found.", params(param<ArgText>("pathname")),
    [](kel::File& f, std::string_view pathname) {
      return finish(f.get_data_crc(pathname), [](uint32_t crc) { return ret_int(crc); });
    });
constexpr MethodDef method_get_data_crc = define<get_data_crc_spec>();

constexpr auto snapshot_crcs_spec = method<Use::kExclusive>(
    "snapshot_crcs", "Take a CRC snapshot of all records. Returns list of (pathname, crc) tuples.", params(),
    [](kel::File& f) {
      return finish(f.snapshot_crc_table(), [](kel::CrcTable& table) { return crc_list(table); });
    });
constexpr MethodDef method_snapshot_crcs = define<snapshot_crcs_spec>();

constexpr auto what_changed_spec = method<Use::kStatic>(
    "what_changed", "Compare two CRC snapshots. Returns (changed, added, removed) pathname lists.",
    params(param<ArgCrcSnapshot>("before"), param<ArgCrcSnapshot>("after")),
    [](kel::CrcSnapshot& before, kel::CrcSnapshot& after) {
      kel::Changes c = kel::what_changed(before, after);
      return ret_tuple(text_list(c.changed), text_list(c.added), text_list(c.removed));
    });
constexpr MethodDef method_what_changed = define<what_changed_spec>();

}  // namespace ovikel

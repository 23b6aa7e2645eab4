// What a record of a type code holds, as the storage core reads it
// (kel::kind_of), so that kelkit keeps no copy of the code ranges.
#include "kinds.h"

#include <climits>

#include "kel/records.h"

namespace kelkit {

namespace {

const char* kind_name(int32_t code) {
  switch (kel::kind_of(code)) {
    case kel::RecordKind::kTimeSeries:
      return kel::is_irregular_ts(code) ? "irregular" : "regular";
    case kel::RecordKind::kPairedData:
      return "paired";
    case kel::RecordKind::kGrid:
      return "grid";
    case kel::RecordKind::kText:
      return "text";
    case kel::RecordKind::kArray:
      return "array";
    case kel::RecordKind::kLocation:
      return "location";
    case kel::RecordKind::kOther:
      break;
  }
  return "other";
}

PyObject* record_kind(PyObject*, PyObject* arg) {
  const long code = PyLong_AsLong(arg);
  if (code == -1 && PyErr_Occurred()) return nullptr;
  if (code < INT32_MIN || code > INT32_MAX) return PyUnicode_FromString("other");
  return PyUnicode_FromString(kind_name(static_cast<int32_t>(code)));
}

PyMethodDef functions[] = {
    {"record_kind", record_kind, METH_O,
     "record_kind(code)\n--\n\nWhat a record of the type code holds: 'regular', 'irregular', 'paired', 'grid', "
     "'text', 'array', 'location' or 'other'."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* kind_functions() { return functions; }

}  // namespace kelkit

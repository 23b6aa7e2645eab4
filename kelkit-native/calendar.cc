// _kelkit's module functions: the storage core's block calendar and
// interval table, so that kelkit holds no copy of either.
#include <string>

#include "args.h"
#include "calendar.h"
#include "kel/dates.h"
#include "kel/series.h"

namespace kelkit {

namespace {

// PyLong_AsLong returns -1 both for a real -1 and on error, so PyErr_Occurred tells the two apart.
// A value that fits in a long but not in 32 bits is caught next: 3000000000 raises OverflowError.
bool int_arg(PyObject* obj, int32_t& out) {
  const long v = PyLong_AsLong(obj);
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < INT32_MIN || v > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "day number out of the signed 32-bit range");
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

// PyUnicode_FromStringAndSize decodes the bytes as UTF-8, so it returns null with an exception set
// if the core's text is not valid UTF-8.
PyObject* text_object(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Copies the core's table into a list of (name, seconds, months, block_months) tuples. If a tuple
// fails, `out` drops the partly filled list, whose empty slots are null.
PyObject* intervals(PyObject*, PyObject*) {
  const auto table = kel::intervals();
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(table.size())));
  if (!out) return nullptr;
  for (size_t i = 0; i < table.size(); ++i) {
    const kel::Interval& v = table[i];
    PyObject* item = Py_BuildValue("(s#iii)", v.name.data(), static_cast<Py_ssize_t>(v.name.size()), v.seconds,
                                   v.months, v.block_months);
    if (item == nullptr) return nullptr;
    // PyList_SET_ITEM steals the tuple's reference. It is only right for a fresh list from
    // PyList_New, whose slots are still empty.
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item);
  }
  return out.release();
}

PyObject* block_starts(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int32_t first = 0, last = 0, months = 0;
  if (!check_nargs("block_starts", nargs, 3, "first_day, last_day, block_months") || !int_arg(args[0], first) ||
      !int_arg(args[1], last) || !int_arg(args[2], months)) {
    return nullptr;
  }
  // Only this function checks the block length. block_start and next_block_start pass block_months
  // to the core unchecked.
  if (months < 1) {
    PyErr_SetString(PyExc_ValueError, "block_months must be at least 1");
    return nullptr;
  }
  // The core lists each block's first day. Each day is paired with its D part text, for example
  // (day, "01JAN2020").
  const std::vector<int32_t> days = kel::block_start_days(first, last, months);
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(days.size())));
  if (!out) return nullptr;
  for (size_t i = 0; i < days.size(); ++i) {
    // If text_object fails, the N argument is null. Py_BuildValue then returns null and keeps the
    // decode error.
    PyObject* item = Py_BuildValue("(iN)", days[i], text_object(kel::block_date_text(days[i])));
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item);
  }
  return out.release();
}

PyObject* block_start(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int32_t day = 0, months = 0;
  if (!check_nargs("block_start", nargs, 2, "day, block_months") || !int_arg(args[0], day) ||
      !int_arg(args[1], months)) {
    return nullptr;
  }
  return PyLong_FromLong(kel::block_start(day, months));
}

PyObject* next_block_start(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int32_t day = 0, months = 0;
  if (!check_nargs("next_block_start", nargs, 2, "start, block_months") || !int_arg(args[0], day) ||
      !int_arg(args[1], months)) {
    return nullptr;
  }
  return PyLong_FromLong(kel::next_block_start(day, months));
}

PyObject* block_capacity(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int32_t day = 0;
  std::string e_part;
  if (!check_nargs("block_capacity", nargs, 2, "start, e_part") || !int_arg(args[0], day) ||
      !parse_pathname("block_capacity", args[1], e_part)) {
    return nullptr;
  }
  // %R shows the repr of the argument as given, not the decoded UTF-8 copy.
  const std::optional<kel::Interval> interval = kel::interval_of(e_part);
  if (!interval) {
    PyErr_Format(PyExc_ValueError, "unknown E part %R", args[1]);
    return nullptr;
  }
  return PyLong_FromLongLong(kel::block_capacity(day, *interval));
}

PyObject* block_date_text(PyObject*, PyObject* arg) {
  int32_t day = 0;
  if (!int_arg(arg, day)) return nullptr;
  return text_object(kel::block_date_text(day));
}

PyObject* block_day(PyObject*, PyObject* arg) {
  std::string text;
  if (!parse_pathname("block_day", arg, text)) return nullptr;
  const std::optional<int32_t> day = kel::block_day(text);
  // Text that names no date gives None rather than raising.
  if (!day) Py_RETURN_NONE;
  return PyLong_FromLong(*day);
}

PyObject* date_day(PyObject*, PyObject* arg) {
  std::string text;
  if (!parse_pathname("date_day", arg, text)) return nullptr;
  const int32_t day = kel::date_to_julian(text);
  // kInvalidDay is the core's marker for text that does not parse as a date. It is mapped to None
  // so Python callers test for None instead of a sentinel number.
  if (day == kel::kInvalidDay) Py_RETURN_NONE;
  return PyLong_FromLong(day);
}

PyObject* block_pathname(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  int32_t day = 0;
  if (!check_nargs("block_pathname", nargs, 2, "pathname, day") ||
      !parse_pathname("block_pathname", args[0], pathname) || !int_arg(args[1], day)) {
    return nullptr;
  }
  return text_object(kel::block_pathname(pathname, day));
}

// Fast-call functions take (self, args, nargs), so they are cast through void* to fit the
// PyCFunction slot. METH_FASTCALL tells Python how to call them.
#define KELKIT_FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(f))

// Each docstring opens with "name(args)\n--\n\n", the form Python reads as a text signature for
// inspect. The table must end with the null entry.
PyMethodDef functions[] = {
    {"intervals", intervals, METH_NOARGS,
     "intervals()\n--\n\nThe E parts of regular series: (name, seconds, months, block_months) each, seconds 0 for "
     "the calendar intervals, whose step is months."},
    {"block_starts", KELKIT_FASTCALL(block_starts), METH_FASTCALL,
     "block_starts(first_day, last_day, block_months)\n--\n\n(first day, D part) of each block of block_months "
     "months overlapping the days first_day..last_day, in order."},
    {"block_start", KELKIT_FASTCALL(block_start), METH_FASTCALL,
     "block_start(day, block_months)\n--\n\nThe first day of the block a series starting on day stores it in."},
    {"next_block_start", KELKIT_FASTCALL(next_block_start), METH_FASTCALL,
     "next_block_start(start, block_months)\n--\n\nThe first day of the block after the one starting on start."},
    {"block_capacity", KELKIT_FASTCALL(block_capacity), METH_FASTCALL,
     "block_capacity(start, e_part)\n--\n\nValues of the E part's interval the block starting on start holds."},
    {"block_date_text", block_date_text, METH_O,
     "block_date_text(day)\n--\n\nThe D part of the block starting on day (01JAN2020)."},
    {"block_day", block_day, METH_O,
     "block_day(d_part)\n--\n\nThe day a block's D part names (the year as written, also below 100), or the "
     "day any other date text names; None when it is no date."},
    {"date_day", date_day, METH_O,
     "date_day(text)\n--\n\nThe day number of a date text (01JAN2020, 2020-01-15, 1/15/20), or None when "
     "it is no date."},
    {"block_pathname", KELKIT_FASTCALL(block_pathname), METH_FASTCALL,
     "block_pathname(pathname, day)\n--\n\nThe pathname with its D part the date text of day."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns the static table itself, since Python keeps pointers into it for as long as the module
// lives.
PyMethodDef* calendar_functions() { return functions; }

}  // namespace kelkit

// The series operations of a Handle: the merging writes (each one locked
// core operation, so that writers sharing a file lose nothing), the
// irregular reader that gives values and times from one lookup, and the
// block reader of a regular window.
//
// Invariant: every array argument is held as a contiguous NumPy array of
// the wanted dtype for the whole call (PyArray_FROMANY copies only when it
// must), and the spans handed to the core view those arrays.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "args.h"
#include "buffer.h"
#include "handle.h"
#include "numpy_setup.h"

namespace kelkit {

namespace {

// A one-dimensional contiguous array of `typenum` made from `obj`.
PyRef as_array(PyObject* obj, int typenum, const char* what) {
  // Turns anything NumPy accepts into an exactly one-dimensional, aligned, C-contiguous array of
  // typenum. A scalar or a 2-D input fails here, and NumPy's own error is replaced by the
  // TypeError below naming `what`.
  PyRef array = PyRef::steal(PyArray_FROMANY(obj, typenum, 1, 1, NPY_ARRAY_IN_ARRAY));
  if (!array) {
    PyErr_Format(PyExc_TypeError, "%s must be a one-dimensional numeric array", what);
    return PyRef();
  }
  return array;
}

// Views the array's buffer as a span of T. T must match the dtype given to as_array, and the span
// is valid only while the PyRef holding the array lives.
template <typename T>
std::span<const T> view(const PyRef& array) {
  auto* a = reinterpret_cast<PyArrayObject*>(array.get());
  return {static_cast<const T*>(PyArray_DATA(a)), static_cast<size_t>(PyArray_SIZE(a))};
}

// Units and data types go through the pathname parser, so they obey the same text rules as
// pathnames.
bool parse_text(const char* function, PyObject* obj, std::string& out) { return parse_pathname(function, obj, out); }

// PyLong_AsLongLong returns -1 both for a real -1 and on error, so the error indicator decides; an
// int beyond long long raises OverflowError.
bool parse_int(PyObject* obj, long long& out) {
  out = PyLong_AsLongLong(obj);
  return !(out == -1 && PyErr_Occurred());
}

PyObject* text_object(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace

// Returns None on success. The block day is narrowed to int32 for the core, while position passes
// as long long.
PyObject* handle_merge_ts(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname, units, data_type;
  long long day = 0, position = 0;
  if (!check_nargs("merge_ts", nargs, 6, "pathname, block_day, position, values, units, data_type") ||
      !parse_pathname("merge_ts", args[0], pathname) || !parse_int(args[1], day) || !parse_int(args[2], position) ||
      !parse_text("merge_ts", args[4], units) || !parse_text("merge_ts", args[5], data_type)) {
    return nullptr;
  }
  // The array is converted only after every scalar and text argument parsed, so a bad scalar fails
  // before any array copy.
  PyRef values = as_array(args[3], NPY_FLOAT64, "values");
  if (!values) return nullptr;
  std::optional<bool> done;
  // merge_ts gives no value, so KEL_TRY passes a failure up and the lambda returns true only to
  // give run_on something to store.
  auto work = [&](kel::File& f) -> kel::Result<bool> {
    KEL_TRY(f.merge_ts(pathname, static_cast<int32_t>(day), position, view<double>(values), units, data_type));
    return true;
  };
  if (!run_on(self, work, done)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* handle_merge_ts_irregular(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname, units, data_type;
  long long granularity = 0;
  if (!check_nargs("merge_ts_irregular", nargs, 6, "pathname, times, values, granularity, units, data_type") ||
      !parse_pathname("merge_ts_irregular", args[0], pathname) || !parse_int(args[3], granularity) ||
      !parse_text("merge_ts_irregular", args[4], units) || !parse_text("merge_ts_irregular", args[5], data_type)) {
    return nullptr;
  }
  // times become int64 and values float64; both spans go to the core as they are, so any check
  // that their lengths agree is left to the core.
  PyRef times = as_array(args[1], NPY_INT64, "times");
  if (!times) return nullptr;
  PyRef values = as_array(args[2], NPY_FLOAT64, "values");
  if (!values) return nullptr;
  std::optional<int32_t> chosen;
  auto work = [&](kel::File& f) {
    return f.merge_ts_irregular(pathname, view<int64_t>(times), view<double>(values),
                                static_cast<int32_t>(granularity), units, data_type);
  };
  if (!run_on(self, work, chosen)) return nullptr;
  // The core's int32 result goes back to Python as an int.
  return PyLong_FromLong(*chosen);
}

PyObject* handle_read_ts_irregular(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  if (!check_nargs("read_ts_irregular", nargs, 1, "pathname") ||
      !parse_pathname("read_ts_irregular", args[0], pathname)) {
    return nullptr;
  }
  // The outer optional means the core call succeeded; the inner one is empty when no series is at
  // pathname, which becomes None.
  std::optional<std::optional<kel::IrregularSeries>> got;
  if (!run_on(self, [&](kel::File& f) { return f.read_ts_irregular(pathname); }, got)) return nullptr;
  std::optional<kel::IrregularSeries>& series = *got;
  if (!series) Py_RETURN_NONE;
  // n comes from values before the moves and also sizes the times array, so both arrays are given
  // the length of values.
  const Py_ssize_t n = static_cast<Py_ssize_t>(series->values.size());
  PyRef values = array_over(std::move(series->values), 1, &n);
  if (!values) return nullptr;
  PyRef times = array_over(std::move(series->times), 1, &n);
  if (!times) return nullptr;
  PyRef text = PyRef::steal(text_object(series->units));
  if (!text) return nullptr;
  // Returns (values, times, granularity seconds, units); "O" adds references and the PyRefs drop
  // theirs on return.
  return Py_BuildValue("(OOiO)", values.get(), times.get(), static_cast<int>(series->time_granularity_seconds),
                       text.get());
}

PyObject* handle_irregular_spans(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::vector<std::string> pathnames;
  if (!check_nargs("irregular_spans", nargs, 1, "pathnames") ||
      !parse_pathnames("irregular_spans", args[0], pathnames)) {
    return nullptr;
  }
  std::optional<std::vector<std::optional<kel::IrregularTimeSpan>>> got;
  // The core gives one optional span per pathname, in order; an empty one becomes None at the same
  // index.
  if (!run_on(self, [&](kel::File& f) { return f.irregular_spans(pathnames); }, got)) return nullptr;
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(got->size())));
  if (!out) return nullptr;
  for (size_t i = 0; i < got->size(); ++i) {
    const std::optional<kel::IrregularTimeSpan>& span = (*got)[i];
    PyObject* item = nullptr;
    if (!span) {
      item = Py_NewRef(Py_None);
    } else {
      // Each span becomes (count, first, last, granularity seconds, units, data type); "L" keeps
      // count as long long while the times are narrowed to int.
      item = Py_BuildValue("(LiiiNN)", static_cast<long long>(span->count), static_cast<int>(span->first),
                           static_cast<int>(span->last), static_cast<int>(span->time_granularity_seconds),
                           text_object(span->units), text_object(span->data_type));
      if (item == nullptr) return nullptr;
    }
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item);
  }
  return out.release();
}

// Reads the blocks between first_day and last_day as (values, first_days, counts, units), or None
// when the core finds no series; both days are narrowed to int32.
PyObject* handle_read_ts_blocks(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  long long first = 0, last = 0;
  if (!check_nargs("read_ts_blocks", nargs, 3, "pathname, first_day, last_day") ||
      !parse_pathname("read_ts_blocks", args[0], pathname) || !parse_int(args[1], first) ||
      !parse_int(args[2], last)) {
    return nullptr;
  }
  std::optional<std::optional<kel::SeriesBlocks>> got;
  auto work = [&](kel::File& f) {
    return f.read_ts_blocks(pathname, static_cast<int32_t>(first), static_cast<int32_t>(last));
  };
  if (!run_on(self, work, got)) return nullptr;
  std::optional<kel::SeriesBlocks>& blocks = *got;
  if (!blocks) Py_RETURN_NONE;
  // values has its own length n, while first_days and counts share m, one entry per block; both
  // are read before the moves.
  const Py_ssize_t n = static_cast<Py_ssize_t>(blocks->values.size());
  const Py_ssize_t m = static_cast<Py_ssize_t>(blocks->counts.size());
  PyRef values = array_over(std::move(blocks->values), 1, &n);
  if (!values) return nullptr;
  PyRef days = array_over(std::move(blocks->first_days), 1, &m);
  if (!days) return nullptr;
  PyRef counts = array_over(std::move(blocks->counts), 1, &m);
  if (!counts) return nullptr;
  PyRef text = PyRef::steal(text_object(blocks->units));
  if (!text) return nullptr;
  return PyTuple_Pack(4, values.get(), days.get(), counts.get(), text.get());
}

namespace {

// Maps an absent value to None and a present one to an int.
PyObject* optional_int(const std::optional<int64_t>& v) {
  if (!v) Py_RETURN_NONE;
  return PyLong_FromLongLong(*v);
}

// Builds one 13-item tuple per series: pathname, irregular flag, tuple of block names, first and
// last day, count, units, data type, first_present, last_present, last_count, first and last time.
PyObject* summary_tuple(const kel::SeriesSummary& s) {
  PyRef blocks = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(s.blocks.size())));
  if (!blocks) return nullptr;
  for (size_t i = 0; i < s.blocks.size(); ++i) {
    PyObject* name = text_object(s.blocks[i]);
    if (name == nullptr) return nullptr;
    PyTuple_SET_ITEM(blocks.get(), static_cast<Py_ssize_t>(i), name);
  }
  // Widens an optional int32 day to an optional int64 so optional_int takes it; absent stays
  // absent.
  auto day = [](const std::optional<int32_t>& d) { return d ? std::optional<int64_t>(*d) : std::nullopt; };
  // "O" adds references to the bool and to blocks, which the PyRef then releases; "N" consumes the
  // fresh strings and optional ints.
  return Py_BuildValue("(NOONNLNNLLLNN)", text_object(s.pathname), s.irregular ? Py_True : Py_False, blocks.get(),
                       optional_int(day(s.first_day)), optional_int(day(s.last_day)),
                       static_cast<long long>(s.count), text_object(s.units), text_object(s.data_type),
                       static_cast<long long>(s.first_present), static_cast<long long>(s.last_present),
                       static_cast<long long>(s.last_count), optional_int(s.first_time), optional_int(s.last_time));
}

// Any failed summary returns null and the PyRef drops the partly filled list.
PyObject* summaries_list(const std::vector<kel::SeriesSummary>& summaries) {
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(summaries.size())));
  if (!out) return nullptr;
  for (size_t i = 0; i < summaries.size(); ++i) {
    PyObject* item = summary_tuple(summaries[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item);
  }
  return out.release();
}

}  // namespace

PyObject* handle_series_list(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::optional<std::string> filter;
  // parse_filter fills an optional filter, which goes to the core unchanged.
  if (!parse_filter("series_list", args, nargs, filter)) return nullptr;
  std::optional<std::vector<kel::SeriesSummary>> got;
  if (!run_on(self, [&](kel::File& f) { return f.series_list(filter); }, got)) return nullptr;
  return summaries_list(*got);
}

PyObject* handle_contents(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::optional<std::string> filter;
  if (!parse_filter("contents", args, nargs, filter)) return nullptr;
  struct Walked {
    std::vector<kel::SeriesSummary> series;
    std::vector<kel::CatalogEntry> entries;
  };
  std::optional<Walked> got;
  // One series_list call fills the summaries and, through the pointer, the catalog entries, so
  // both come from a single walk inside one run_on.
  auto work = [&](kel::File& f) -> kel::Result<Walked> {
    Walked w;
    KEL_ASSIGN(w.series, f.series_list(filter, &w.entries));
    return w;
  };
  if (!run_on(self, work, got)) return nullptr;
  PyRef series = PyRef::steal(summaries_list(got->series));
  if (!series) return nullptr;
  PyRef entries = PyRef::steal(catalog_entries_list(got->entries));
  if (!entries) return nullptr;
  // Returns (series summaries, catalog entries).
  return PyTuple_Pack(2, series.get(), entries.get());
}

}  // namespace kelkit

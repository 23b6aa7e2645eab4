// Paired data with curve labels: the labelled writer and the reader that
// gives the values, counts, units and labels of a record from one lookup.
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

// Converts to a one-dimensional, aligned, C-contiguous float64 array, replacing NumPy's error with
// a TypeError naming `what`.
PyRef f64_array(PyObject* obj, const char* what) {
  PyRef array = PyRef::steal(PyArray_FROMANY(obj, NPY_FLOAT64, 1, 1, NPY_ARRAY_IN_ARRAY));
  if (!array) PyErr_Format(PyExc_TypeError, "%s must be a one-dimensional numeric array", what);
  return array;
}

// A span over the array's doubles, valid only while the PyRef holding the array lives.
std::span<const double> f64_view(const PyRef& array) {
  auto* a = reinterpret_cast<PyArrayObject*>(array.get());
  return {static_cast<const double*>(PyArray_DATA(a)), static_cast<size_t>(PyArray_SIZE(a))};
}

PyObject* text_object(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace

PyObject* handle_write_pd_labeled(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  const char* name = "write_pd_labeled";
  std::string pathname, units_independent, units_dependent;
  // Both unit texts go through the pathname parser, so they obey the same text rules as pathnames.
  if (!check_nargs(name, nargs, 7,
                   "pathname, ordinates, values, n_curves, units_independent, units_dependent, curve_labels") ||
      !parse_pathname(name, args[0], pathname) || !parse_pathname(name, args[4], units_independent) ||
      !parse_pathname(name, args[5], units_dependent)) {
    return nullptr;
  }
  // A negative n_curves raises OverflowError and a non-int a TypeError; either returns -1, which
  // the error check tells apart from a real value.
  const unsigned long long n_curves = PyLong_AsUnsignedLongLong(args[3]);
  if (n_curves == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  std::vector<std::string> labels;
  // Each curve label is read by parse_pathnames, so labels follow the pathname rules too.
  if (!parse_pathnames(name, args[6], labels)) return nullptr;
  PyRef ordinates = f64_array(args[1], "ordinates");
  if (!ordinates) return nullptr;
  PyRef values = f64_array(args[2], "values");
  if (!values) return nullptr;
  std::optional<bool> done;
  // write_pd_labeled gives no value, so KEL_TRY passes a failure up and the lambda returns true
  // only for run_on to store.
  auto work = [&](kel::File& f) -> kel::Result<bool> {
    KEL_TRY(f.write_pd_labeled(pathname, f64_view(ordinates), f64_view(values), n_curves, units_independent,
                               units_dependent, labels));
    return true;
  };
  if (!run_on(self, work, done)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* handle_read_pd_labeled(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  if (!check_nargs("read_pd_labeled", nargs, 1, "pathname") ||
      !parse_pathname("read_pd_labeled", args[0], pathname)) {
    return nullptr;
  }
  std::optional<std::optional<kel::PairedData>> got;
  if (!run_on(self, [&](kel::File& f) { return f.read_pd_labeled(pathname); }, got)) return nullptr;
  std::optional<kel::PairedData>& pd = *got;
  // An empty inner optional means no paired data was found at pathname, which becomes None.
  if (!pd) Py_RETURN_NONE;
  PyRef labels = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(pd->curve_labels.size())));
  if (!labels) return nullptr;
  for (size_t i = 0; i < pd->curve_labels.size(); ++i) {
    PyObject* label = text_object(pd->curve_labels[i]);
    if (label == nullptr) return nullptr;
    PyList_SET_ITEM(labels.get(), static_cast<Py_ssize_t>(i), label);
  }
  PyRef ui = PyRef::steal(text_object(pd->units_independent));
  if (!ui) return nullptr;
  PyRef ud = PyRef::steal(text_object(pd->units_dependent));
  if (!ud) return nullptr;
  // Both lengths are read before the vectors are moved into arrays.
  const Py_ssize_t n = static_cast<Py_ssize_t>(pd->ordinates.size());
  const Py_ssize_t m = static_cast<Py_ssize_t>(pd->values.size());
  PyRef ordinates = array_over(std::move(pd->ordinates), 1, &n);
  if (!ordinates) return nullptr;
  PyRef values = array_over(std::move(pd->values), 1, &m);
  if (!values) return nullptr;
  // Returns (ordinates, values, n_curves, units_independent, units_dependent, labels); "O" adds
  // references and the PyRefs drop theirs on return.
  return Py_BuildValue("(OOiOOO)", ordinates.get(), values.get(), static_cast<int>(pd->n_curves), ui.get(),
                       ud.get(), labels.get());
}

}  // namespace kelkit

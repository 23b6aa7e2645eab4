// The KelFile type. Instances are created only by KelFile.open and
// KelFile.create; the type has no constructor, cannot be subclassed, and has
// neither __dict__ nor weak references.
#include "kelfile.h"

#include <new>

#include "methods.h"

namespace ovikel {

bool borrow_exclusive(KelFileObject* self) {
  intptr_t expected = 0;
  if (!self->borrow.compare_exchange_strong(expected, -1)) {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return false;
  }
  return true;
}

bool borrow_shared(KelFileObject* self) {
  intptr_t current = self->borrow.load();
  do {
    if (current == -1) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return false;
    }
  } while (!self->borrow.compare_exchange_weak(current, current + 1));
  return true;
}

void release_exclusive(KelFileObject* self) { self->borrow.store(0); }
void release_shared(KelFileObject* self) { self->borrow.fetch_sub(1); }

namespace {

PyObject* kelfile_no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for KelFile");
  return nullptr;
}

void kelfile_dealloc(PyObject* self) {
  auto* kf = reinterpret_cast<KelFileObject*>(self);
  kf->file.~optional();  // closes the OS file; writes nothing
  kf->borrow.~atomic();
  PyTypeObject* type = Py_TYPE(self);
  PyObject_Free(self);
  Py_DECREF(type);  // instances of heap types own a reference to the type
}

PyObject* kelfile_repr(PyObject* self) {
  auto* kf = reinterpret_cast<KelFileObject*>(self);
  if (!borrow_shared(kf)) return nullptr;
  PyObject* text = PyUnicode_FromString(kf->file ? "KelFile(open)" : "KelFile(closed)");
  release_shared(kf);
  return text;
}

#define OVIKEL_METHOD(name, signature, description) \
  {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m_##name)), METH_FASTCALL | METH_KEYWORDS, \
   signature "\n--\n\n" description}
#define OVIKEL_STATIC(name, signature, description)                                                    \
  {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m_##name)),                          \
   METH_FASTCALL | METH_KEYWORDS | METH_STATIC, signature "\n--\n\n" description}
#define OVIKEL_METHOD_AS(pyname, cname, signature, description) \
  {pyname, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m_##cname)), METH_FASTCALL | METH_KEYWORDS, \
   signature "\n--\n\n" description}

PyMethodDef kelfile_methods[] = {
    OVIKEL_STATIC(open, "open(path)", "Open an existing KEL file."),
    OVIKEL_STATIC(create, "create(path)", "Create a new empty KEL file."),
    OVIKEL_METHOD(close, "close($self)", "Close the file. Safe to call multiple times."),
    OVIKEL_METHOD(record_count, "record_count($self)", "Return the number of records."),
    OVIKEL_METHOD(record_type, "record_type($self, pathname)",
                  "Return the record type code for a pathname (0 if not found)."),
    OVIKEL_METHOD(catalog, "catalog($self, filter=None)",
                  "Return catalog entries as list of (pathname, record_type) tuples.\n"
                  "Optional filter uses wildcard pattern (e.g., \"/BASIN/*/FLOW///*/\")."),
    OVIKEL_METHOD(read_text, "read_text($self, pathname)", "Read a text record. Returns None if not found."),
    OVIKEL_METHOD(write_text, "write_text($self, pathname, text)", "Write a text record."),
    OVIKEL_METHOD(read_ts, "read_ts($self, pathname)",
                  "Read time series values as numpy array. Returns None if not found."),
    OVIKEL_METHOD(write_ts, "write_ts($self, pathname, values, units, data_type)",
                  "Write regular time series from a numpy array."),
    OVIKEL_METHOD(write_ts_irregular,
                  "write_ts_irregular($self, pathname, times, values, time_granularity_seconds, units, data_type)",
                  "Write irregular time series with explicit time offsets."),
    OVIKEL_METHOD(read_ts_window, "read_ts_window($self, pathname, start_date, end_date)",
                  "Read time series across multiple blocks with time window filtering."),
    OVIKEL_METHOD(write_ts_multi,
                  "write_ts_multi($self, pathname, values, start_date, interval_seconds, units, data_type)",
                  "Write time series spanning multiple blocks."),
    OVIKEL_METHOD(ts_get_sizes, "ts_get_sizes($self, pathname)",
                  "Get time series sizes for pre-allocation. Returns (number_values, quality_element_size)."),
    OVIKEL_METHOD(ts_retrieve_info, "ts_retrieve_info($self, pathname)",
                  "Get time series info (units, type) without reading values."),
    OVIKEL_METHOD(ts_get_date_time_range, "ts_get_date_time_range($self, pathname)",
                  "Get time series date range. Returns (first_julian, first_sec, last_julian, last_sec)."),
    OVIKEL_METHOD(read_pd, "read_pd($self, pathname)",
                  "Read paired data. Returns (ordinates, values) numpy arrays or None."),
    OVIKEL_METHOD(write_pd,
                  "write_pd($self, pathname, ordinates, values, n_curves, units_independent, units_dependent)",
                  "Write paired data from numpy arrays."),
    OVIKEL_METHOD(pd_retrieve_info, "pd_retrieve_info($self, pathname)",
                  "Get paired data info. Returns (n_ordinates, n_curves, units_indep, units_dep)."),
    OVIKEL_METHOD(read_array, "read_array($self, pathname)",
                  "Read an array record. Returns dict with 'int_values', 'float_values', 'double_values'."),
    OVIKEL_METHOD(write_array, "write_array($self, pathname, int_values=..., float_values=..., double_values=...)",
                  "Write an array record."),
    OVIKEL_METHOD(read_location, "read_location($self, pathname)", "Read location data. Returns dict or None."),
    OVIKEL_METHOD(write_location,
                  "write_location($self, pathname, x=0.0, y=0.0, z=0.0, coordinate_system=0, horizontal_datum=0, "
                  "vertical_datum=0, timezone=\"\", supplemental=\"\")",
                  "Write location data."),
    OVIKEL_METHOD(read_grid, "read_grid($self, pathname)",
                  "Read grid data. Returns dict with metadata + flat float data array."),
    OVIKEL_METHOD(write_grid, "write_grid($self, pathname, grid_type, nx, ny, data, data_units=\"\", cell_size=0.0)",
                  "Write grid data from flat float array."),
    OVIKEL_METHOD(delete, "delete($self, pathname)", "Delete a record."),
    OVIKEL_METHOD(undelete, "undelete($self, pathname)", "Undelete a previously deleted record."),
    OVIKEL_METHOD(squeeze, "squeeze($self)", "Squeeze (compact) the file, reclaiming space from deleted records."),
    OVIKEL_METHOD(copy_record, "copy_record($self, pathname, dest)",
                  "Copy a record to another KEL file. Returns True if copied."),
    OVIKEL_METHOD(copy_file, "copy_file($self, dest)",
                  "Copy all records to another KEL file. Returns count of records copied."),
    OVIKEL_METHOD(check_file, "check_file($self)",
                  "Check file integrity. Returns list of issues (last entry is \"File integrity OK\" if clean)."),
    OVIKEL_METHOD(alias_add, "alias_add($self, primary_pathname, alias_pathname)",
                  "Add an alias that points to a primary record."),
    OVIKEL_METHOD(alias_remove, "alias_remove($self, alias_pathname)", "Remove an alias."),
    OVIKEL_METHOD(alias_list, "alias_list($self)",
                  "List all aliases. Returns list of (alias_pathname, info_address) tuples."),
    OVIKEL_METHOD(get_data_crc, "get_data_crc($self, pathname)",
                  "Compute CRC32 for a record's data. Returns 0 if not found."),
    OVIKEL_METHOD(snapshot_crcs, "snapshot_crcs($self)",
                  "Take a CRC snapshot of all records. Returns list of (pathname, crc) tuples."),
    OVIKEL_STATIC(what_changed, "what_changed(before, after)",
                  "Compare two CRC snapshots. Returns (changed, added, removed) pathname lists."),
    OVIKEL_STATIC(date_to_julian, "date_to_julian(date)", "Convert a date string to KEL Julian date."),
    OVIKEL_STATIC(julian_to_ymd, "julian_to_ymd(julian)", "Convert KEL Julian date to (year, month, day)."),
    OVIKEL_STATIC(parse_date, "parse_date(date)", "Parse a date string to (year, month, day). Returns None if invalid."),
    OVIKEL_METHOD_AS("__enter__", enter, "__enter__($self)", ""),
    OVIKEL_METHOD_AS("__exit__", exit, "__exit__($self, _exc_type=None, _exc_val=None, _exc_tb=None)", ""),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* KelFileType = nullptr;

bool kelfile_type_ready() {
  if (KelFileType != nullptr) return true;
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(kelfile_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(kelfile_repr)},
      {Py_tp_doc, const_cast<char*>("A handle on one KEL version 7 file, served by ovikel's native storage core.")},
      {Py_tp_methods, kelfile_methods},
      {Py_tp_new, reinterpret_cast<void*>(kelfile_no_constructor)},
      {0, nullptr},
  };
  // No Py_TPFLAGS_BASETYPE: the class cannot be subclassed.
  static PyType_Spec type_spec = {"ovikel.KelFile", sizeof(KelFileObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  KelFileType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
  return KelFileType != nullptr;
}

PyObject* kelfile_new(kel::File&& file) {
  PyObject* obj = PyType_GenericAlloc(KelFileType, 0);
  if (obj == nullptr) return nullptr;
  auto* kf = reinterpret_cast<KelFileObject*>(obj);
  new (&kf->file) std::optional<kel::File>(std::move(file));
  new (&kf->borrow) std::atomic<intptr_t>(0);
  return obj;
}

}  // namespace ovikel

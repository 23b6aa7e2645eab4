// The methods of KelFile. Each one is declared once, beside its body in a
// methods_*.cc file: its Python name, its parameters (name, converter,
// default), its description and its body make one `method(...)` declaration (see
// call.h), from which `define` makes the MethodDef below. The type's method
// table (kelfile.cc) is built from these definitions in the order of
// OVIKEL_KELFILE_METHODS, which is the order Python shows.
#pragma once

#include <string>

#include "pyref.h"

namespace ovikel {

// What the method table needs of one method.
struct MethodDef {
  const char* name;         // the Python name
  const char* description;  // the docstring after the signature
  bool is_static;
  PyObject* (*call)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  // The signature text, made from the parameter list: "name($self, a, b=0)".
  std::string (*signature)();
};

// The table, in order. Each entry X(id) is defined in a methods_*.cc file
// as `method_<id>`; the id is the Python name except for the two context
// manager methods.
#define OVIKEL_KELFILE_METHODS(X)                                                                         \
  /* methods_file.cc: lifecycle */                                                                        \
  X(open) X(create) X(close) X(record_count)                                                              \
  /* methods_records.cc: record types, the catalog, text records */                                       \
  X(record_type) X(catalog) X(read_text) X(write_text)                                                    \
  /* methods_ts.cc: time series records, series across blocks, queries */                                \
  X(read_ts) X(write_ts) X(write_ts_irregular) X(read_ts_window) X(write_ts_multi) X(ts_get_sizes)        \
  X(ts_retrieve_info) X(ts_get_date_time_range)                                                           \
  /* methods_paired_data.cc, methods_array.cc, methods_location.cc, methods_grid.cc */                    \
  X(read_pd) X(write_pd) X(pd_retrieve_info) X(read_array) X(write_array) X(read_location)                \
  X(write_location) X(read_grid) X(write_grid)                                                            \
  /* methods_entries.cc: delete, undelete; methods_maintenance.cc: squeeze, copies, integrity */          \
  X(delete) X(undelete) X(squeeze) X(copy_record) X(copy_file) X(check_file)                              \
  /* methods_entries.cc: aliases; methods_maintenance.cc: checksums, change detection */                  \
  X(alias_add) X(alias_remove) X(alias_list) X(get_data_crc) X(snapshot_crcs) X(what_changed)             \
  /* methods_dates.cc: day numbers and date texts (static) */                                             \
  X(date_to_julian) X(julian_to_ymd) X(parse_date)                                                        \
  /* methods_file.cc: the context manager */                                                              \
  X(enter) X(exit)

#define OVIKEL_DECLARE_METHOD(id) extern const MethodDef method_##id;
OVIKEL_KELFILE_METHODS(OVIKEL_DECLARE_METHOD)
#undef OVIKEL_DECLARE_METHOD

}  // namespace ovikel

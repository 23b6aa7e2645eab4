// Method bodies of KelFile, one file per concern; the table that lists them
// in order is at the end of kelfile.cc.
#pragma once

#include "pyref.h"

#define OVIKEL_DECLARE(name) \
  PyObject* m_##name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

namespace ovikel {

// methods_file.cc: lifecycle
OVIKEL_DECLARE(open);
OVIKEL_DECLARE(create);
OVIKEL_DECLARE(close);
OVIKEL_DECLARE(record_count);
OVIKEL_DECLARE(enter);
OVIKEL_DECLARE(exit);

// methods_records.cc: record types, the catalog, text records
OVIKEL_DECLARE(record_type);
OVIKEL_DECLARE(catalog);
OVIKEL_DECLARE(read_text);
OVIKEL_DECLARE(write_text);

// methods_paired_data.cc, methods_array.cc, methods_location.cc,
// methods_grid.cc: the other record kinds
OVIKEL_DECLARE(read_pd);
OVIKEL_DECLARE(write_pd);
OVIKEL_DECLARE(pd_retrieve_info);
OVIKEL_DECLARE(read_array);
OVIKEL_DECLARE(write_array);
OVIKEL_DECLARE(read_location);
OVIKEL_DECLARE(write_location);
OVIKEL_DECLARE(read_grid);
OVIKEL_DECLARE(write_grid);

// methods_entries.cc: delete, undelete, aliases
OVIKEL_DECLARE(delete);
OVIKEL_DECLARE(undelete);
OVIKEL_DECLARE(alias_add);
OVIKEL_DECLARE(alias_remove);
OVIKEL_DECLARE(alias_list);

// methods_maintenance.cc: squeeze, copying, checksums, change detection,
// integrity check
OVIKEL_DECLARE(squeeze);
OVIKEL_DECLARE(copy_record);
OVIKEL_DECLARE(copy_file);
OVIKEL_DECLARE(check_file);
OVIKEL_DECLARE(get_data_crc);
OVIKEL_DECLARE(snapshot_crcs);
OVIKEL_DECLARE(what_changed);

// methods_ts.cc: time series records, series across blocks, queries
OVIKEL_DECLARE(read_ts);
OVIKEL_DECLARE(write_ts);
OVIKEL_DECLARE(write_ts_irregular);
OVIKEL_DECLARE(read_ts_window);
OVIKEL_DECLARE(write_ts_multi);
OVIKEL_DECLARE(ts_get_sizes);
OVIKEL_DECLARE(ts_retrieve_info);
OVIKEL_DECLARE(ts_get_date_time_range);

// methods_dates.cc: day numbers and date texts (static)
OVIKEL_DECLARE(date_to_julian);
OVIKEL_DECLARE(julian_to_ymd);
OVIKEL_DECLARE(parse_date);

}  // namespace ovikel

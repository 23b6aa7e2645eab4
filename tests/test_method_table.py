"""The method table: every method, in order, with its exact signature and
description text."""

import inspect

import pytest

from ovikel import KelFile

# (name, static, signature text, description text)
TABLE = [
    ("open", True, "open(path)", "Open an existing KEL file."),
    ("create", True, "create(path)", "Create a new empty KEL file."),
    ("close", False, "close($self)", "Close the file. Safe to call multiple times."),
    ("record_count", False, "record_count($self)", "Return the number of records."),
    ("record_type", False, "record_type($self, pathname)",
     "Return the record type code for a pathname (0 if not found)."),
    ("catalog", False, "catalog($self, filter=None)",
     "Return catalog entries as list of (pathname, record_type) tuples.\n"
     'Optional filter uses wildcard pattern (e.g., "/BASIN/*/FLOW///*/").'),
    ("read_text", False, "read_text($self, pathname)", "Read a text record. Returns None if not found."),
    ("write_text", False, "write_text($self, pathname, text)", "Write a text record."),
    ("read_ts", False, "read_ts($self, pathname)",
     "Read time series values as numpy array. Returns None if not found."),
    ("write_ts", False, "write_ts($self, pathname, values, units, data_type)",
     "Write regular time series from a numpy array."),
    ("write_ts_irregular", False,
     "write_ts_irregular($self, pathname, times, values, time_granularity_seconds, units, data_type)",
     "Write irregular time series with explicit time offsets."),
    ("read_ts_window", False, "read_ts_window($self, pathname, start_date, end_date)",
     "Read time series across multiple blocks with time window filtering."),
    ("write_ts_multi", False,
     "write_ts_multi($self, pathname, values, start_date, interval_seconds, units, data_type)",
     "Write time series spanning multiple blocks."),
    ("ts_get_sizes", False, "ts_get_sizes($self, pathname)",
     "Get time series sizes for pre-allocation. Returns (number_values, quality_element_size)."),
    ("ts_retrieve_info", False, "ts_retrieve_info($self, pathname)",
     "Get time series info (units, type) without reading values."),
    ("ts_get_date_time_range", False, "ts_get_date_time_range($self, pathname)",
     "Get time series date range. Returns (first_julian, first_sec, last_julian, last_sec)."),
    ("read_pd", False, "read_pd($self, pathname)",
     "Read paired data. Returns (ordinates, values) numpy arrays or None."),
    ("write_pd", False,
     "write_pd($self, pathname, ordinates, values, n_curves, units_independent, units_dependent)",
     "Write paired data from numpy arrays."),
    ("pd_retrieve_info", False, "pd_retrieve_info($self, pathname)",
     "Get paired data info. Returns (n_ordinates, n_curves, units_indep, units_dep)."),
    ("read_array", False, "read_array($self, pathname)",
     "Read an array record. Returns dict with 'int_values', 'float_values', 'double_values'."),
    ("write_array", False, "write_array($self, pathname, int_values=..., float_values=..., double_values=...)",
     "Write an array record."),
    ("read_location", False, "read_location($self, pathname)", "Read location data. Returns dict or None."),
    ("write_location", False,
     'write_location($self, pathname, x=0.0, y=0.0, z=0.0, coordinate_system=0, horizontal_datum=0, '
     'vertical_datum=0, timezone="", supplemental="")',
     "Write location data."),
    ("read_grid", False, "read_grid($self, pathname)",
     "Read grid data. Returns dict with metadata + flat float data array."),
    ("write_grid", False, 'write_grid($self, pathname, grid_type, nx, ny, data, data_units="", cell_size=0.0)',
     "Write grid data from flat float array."),
    ("delete", False, "delete($self, pathname)", "Delete a record."),
    ("undelete", False, "undelete($self, pathname)", "Undelete a previously deleted record."),
    ("squeeze", False, "squeeze($self)", "Squeeze (compact) the file, reclaiming space from deleted records."),
    ("copy_record", False, "copy_record($self, pathname, dest)",
     "Copy a record to another KEL file. Returns True if copied."),
    ("copy_file", False, "copy_file($self, dest)",
     "Copy all records to another KEL file. Returns count of records copied."),
    ("check_file", False, "check_file($self)",
     'Check file integrity. Returns list of issues (last entry is "File integrity OK" if clean).'),
    ("alias_add", False, "alias_add($self, primary_pathname, alias_pathname)",
     "Add an alias that points to a primary record."),
    ("alias_remove", False, "alias_remove($self, alias_pathname)", "Remove an alias."),
    ("alias_list", False, "alias_list($self)",
     "List all aliases. Returns list of (alias_pathname, info_address) tuples."),
    ("get_data_crc", False, "get_data_crc($self, pathname)",
     "Compute CRC32 for a record's data. Returns 0 if not found."),
    ("snapshot_crcs", False, "snapshot_crcs($self)",
     "Take a CRC snapshot of all records. Returns list of (pathname, crc) tuples."),
    ("what_changed", True, "what_changed(before, after)",
     "Compare two CRC snapshots. Returns (changed, added, removed) pathname lists."),
    ("date_to_julian", True, "date_to_julian(date)", "Convert a date string to KEL Julian date."),
    ("julian_to_ymd", True, "julian_to_ymd(julian)", "Convert KEL Julian date to (year, month, day)."),
    ("parse_date", True, "parse_date(date)",
     "Parse a date string to (year, month, day). Returns None if invalid."),
    ("__enter__", False, "__enter__($self)", ""),
    ("__exit__", False, "__exit__($self, _exc_type=None, _exc_val=None, _exc_tb=None)", ""),
]


def test_table_order_is_complete():
    own = [n for n in KelFile.__dict__ if callable(getattr(KelFile, n)) and
           (not n.startswith("_") or n in ("__enter__", "__exit__"))]
    assert own == [row[0] for row in TABLE]
    assert len(TABLE) == 42


@pytest.mark.parametrize("name, static, signature, description", TABLE, ids=[r[0] for r in TABLE])
def test_signature_and_description(name, static, signature, description):
    method = getattr(KelFile, name)
    assert isinstance(KelFile.__dict__[name], staticmethod) == static
    expected = signature[signature.index("("):]
    assert method.__text_signature__ == expected
    assert (method.__doc__ or "") == description
    inspect.signature(method)  # the signature text parses


def _twin(name):
    """A Python function with the method's signature text (less $self) and its
    qualified name, so that the interpreter's own argument errors can be
    compared with the method's."""
    text = getattr(KelFile, name).__text_signature__.replace("$self, ", "").replace("$self", "")
    namespace = {}
    exec(f"class KelFile:\n    @staticmethod\n    def {name}{text}: pass\n", namespace)
    return getattr(namespace["KelFile"], name)


def _bad_calls(params):
    n = len(params)
    calls = [((None,) * (n + 1), {}), ((), {"no_such_argument": 1}), ((), {})]
    if params:
        calls.append(((None,), {params[0]: None}))
    return calls


@pytest.mark.parametrize("name", [row[0] for row in TABLE])
def test_argument_errors_agree_with_the_signature(kel, name):
    """Argument matching and the signature text come from one parameter
    list: every call that the signature refuses, the method refuses with the
    interpreter's own message."""
    twin = _twin(name)
    method = getattr(KelFile if isinstance(KelFile.__dict__[name], staticmethod) else kel, name)
    refused = 0
    for args, kwargs in _bad_calls(list(inspect.signature(twin).parameters)):
        try:
            twin(*args, **kwargs)
        except TypeError as expected:
            with pytest.raises(TypeError) as info:
                method(*args, **kwargs)
            assert str(info.value) == str(expected)
            refused += 1
    assert refused >= 2

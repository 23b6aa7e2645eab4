"""kelkit's writers store each value and text so that it reads back exactly,
or refuse it with ValueError before anything reaches the file."""

import os
import warnings

import numpy as np
import pandas as pd
import pytest

import kelkit

SERIES = "/B/S/FLOW//1HOUR/OBS/"
IRREGULAR = "/B/S/STAGE//IR-DAY/OBS/"
GRID = "/B/G/PRECIP/01JAN2020:0000/01JAN2020:0100/QPE/"
RATING = "/B/S/STAGE-FLOW///RATING/"
HOURS = pd.date_range("2020-01-01", periods=3, freq="h")
TIMES = pd.DatetimeIndex(["2020-01-01 06:00", "2020-01-02 07:30", "2020-01-05"])


@pytest.fixture
def kel(tmp_path):
    with kelkit.open(tmp_path / "v.kel", "w") as f:
        yield f


def _series(values, index=HOURS):
    return pd.Series(values, index=index)


BIG = 2**53 + 1

REFUSED = {
    "regular int64 beyond 2**53": (lambda k: k.write_series(SERIES, _series(np.array([BIG, 1, 2], np.int64))),
                                   "9007199254740993"),
    "irregular int64 beyond 2**53": (lambda k: k.write_series(IRREGULAR, _series(np.array([1, -BIG, 2]), TIMES)),
                                     "-9007199254740993"),
    "uint64 near its top": (lambda k: k.write_series(SERIES, _series(np.array([2**64 - 1, 0, 1], np.uint64))),
                            "18446744073709551615"),
    "nullable Int64 beyond 2**53": (lambda k: k.write_series(SERIES, _series(pd.array([BIG, None, 1], "Int64"))),
                                    "9007199254740993"),
    "complex values": (lambda k: k.write_series(SERIES, _series(np.array([1 + 2j, 1, 2]))), "complex"),
    "units holding U+0000": (lambda k: k.write_series(SERIES, _series([1.0, 2, 3]), units="CF\0S"), "U\\+0000"),
    "data type holding U+0000": (lambda k: k.write_series(IRREGULAR, _series([1.0, 2, 3], TIMES), data_type="A\0B"),
                                 "U\\+0000"),
    "units from attrs holding U+0000": (
        lambda k: k.write_series(SERIES, _with_attrs(_series([1.0, 2, 3]), units="X\0")), "U\\+0000"),
    "units with leading blank": (lambda k: k.write_series(SERIES, _series([1.0, 2, 3]), units=" CFS"), "read back"),
    "data type with trailing blank": (lambda k: k.write_series(SERIES, _series([1.0, 2, 3]), units="CFS",
                                                               data_type="INST "), "read back"),
    "units with trailing blank and no data type": (lambda k: k.write_series(SERIES, _series([1.0, 2, 3]),
                                                                           units="CFS\u3000"), "read back"),
    "units a lone surrogate": (lambda k: k.write_series(SERIES, _series([1.0, 2, 3]), units="\udcff"), "surrogate"),
    "paired ordinates beyond 2**53": (lambda k: k.write_paired(RATING, np.array([BIG, 1]), np.array([1.0, 2.0])),
                                      "9007199254740993"),
    "paired values beyond 2**53": (lambda k: k.write_paired(RATING, np.arange(2.0), np.array([1, BIG])),
                                   "9007199254740993"),
    "paired complex curves": (lambda k: k.write_paired(RATING, np.arange(2.0), np.array([1j, 1])), "complex"),
    "paired frame of big ints": (lambda k: k.write_paired(RATING, pd.DataFrame({1: [BIG, 2]}, index=[0.0, 1.0])),
                                 "9007199254740993"),
    "paired frame of mixed columns": (lambda k: k.write_paired(RATING, pd.DataFrame({1: [BIG, 2], 2: [0.5, 1.0]})),
                                      "9007199254740993"),
    "paired units holding U+0000": (lambda k: k.write_paired(RATING, np.arange(2.0), np.ones(2),
                                                             units_independent="FT\0X"), "U\\+0000"),
    "paired units with blanks": (lambda k: k.write_paired(RATING, np.arange(2.0), np.ones(2),
                                                          units_independent=" FT", units_dependent="CFS"), "read back"),
    "grid value beyond float32": (lambda k: k.write_grid(GRID, np.array([[1e39, 1.0]]), 420), "1e\\+39"),
    "grid value below -float32": (lambda k: k.write_grid(GRID, np.array([[0.0], [-3.5e38]]), 420), "single"),
    "grid units over 40 bytes": (lambda k: k.write_grid(GRID, np.ones((2, 2)), 420, units="u" * 41), "41 bytes"),
    "grid units over 40 bytes in UTF-8": (lambda k: k.write_grid(GRID, np.ones((2, 2)), 420, units="é" * 21),
                                          "42 bytes"),
    "grid units with blanks": (lambda k: k.write_grid(GRID, np.ones((2, 2)), 420, units="MM "), "read back"),
    "grid type 1.5": (lambda k: k.write_grid(GRID, np.ones((2, 2)), 1.5), "integral"),
    "grid type not a grid code": (lambda k: k.write_grid(GRID, np.ones((2, 2)), 105), "not a grid"),
    "grid cell size beyond float32": (lambda k: k.write_grid(GRID, np.ones((2, 2)), 420, cell_size=1e39), "cell size"),
}


def _with_attrs(s, **attrs):
    s.attrs.update(attrs)
    return s


@pytest.mark.parametrize("write, match", REFUSED.values(), ids=REFUSED.keys())
def test_a_value_that_would_change_is_refused_before_writing(kel, write, match):
    size = os.path.getsize(kel.path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no ComplexWarning or RuntimeWarning on the way
        with pytest.raises(ValueError, match=match):
            write(kel)
    assert len(kel) == 0
    assert os.path.getsize(kel.path) == size


def test_a_grid_type_that_is_no_integer_is_a_type_error(kel):
    for bad in ("420", True, None):
        with pytest.raises(TypeError):
            kel.write_grid(GRID, np.ones((2, 2)), bad)
    assert len(kel) == 0


@pytest.mark.parametrize("values", [
    np.array([2**53, -(2**53), 0], np.int64),
    np.array([2**62, 2**63 - 2**10, -(2**63)], np.int64),  # exactly doubles, however large
    np.array([2**64 - 2**11, 2**53, 7], np.uint64),
    np.array([0.1, np.nan, -np.inf], np.float64),
    np.array([1.5, 2.25, np.nan], np.float32),
    pd.array([2**53, None, -5], "Int64"),
], ids=["int64 2**53", "int64 large doubles", "uint64 large double", "float64 nan inf", "float32", "Int64 NA"])
def test_values_a_double_holds_are_stored_exactly(kel, values):
    kel.write_series(SERIES, _series(values))
    got = kel.read_series(SERIES, "2020-01-01", "2020-01-01 02:00")
    expected = np.array([np.nan if v is pd.NA else float(v) for v in values], np.float64)
    np.testing.assert_array_equal(got.to_numpy(), expected)
    if np.asarray(values).dtype.kind in "iu":
        assert [int(v) for v in got.dropna()] == [int(v) for v in values if v is not pd.NA]


def test_texts_that_read_back_unchanged_are_stored(kel):
    kel.write_series(SERIES, _series([1.0, 2, 3]), units="CFS ", data_type=" INST-VAL")  # inner blanks stay
    assert kel.read_series(SERIES).attrs == {"units": "CFS ", "data_type": " INST-VAL"}
    kel.write_paired(RATING, np.arange(2.0), np.ones(2), units_independent="FT ", units_dependent=" CFS")
    assert kel.paired_info(RATING)[2:] == ("FT ", " CFS")
    units = "é" * 20  # 40 bytes: the most a grid holds
    kel.write_grid(GRID, np.ones((1, 2)), 420, units=units)
    assert kel.read_grid(GRID).attrs["units"] == units


def test_grids_keep_infinities_and_nan_and_take_integral_types(kel):
    data = np.array([[np.inf, -np.inf], [np.nan, 3.4e38]])
    kel.write_grid(GRID, data, np.int64(420), cell_size=2000.0)
    np.testing.assert_array_equal(kel.read_grid_array(GRID), data.astype(np.float32))
    kel.write_grid(GRID, data, 430.0)
    assert kel.read_grid(GRID).attrs["grid_type"] == 430


@pytest.mark.parametrize("start", ["0001-01-01", "1600-02-27", "9998-12-30"])
@pytest.mark.parametrize("pathname", ["/B/OLD/FLOW//1DAY/OBS/", "/B/OLD/STAGE//IR-DAY/OBS/"])
def test_dates_across_the_calendar_round_trip(kel, start, pathname):
    index = pd.date_range(start, periods=3, freq="D")
    if "IR-" in pathname:
        index = index + pd.to_timedelta([0, 7, 13], unit="h")
    kel.write_series(pathname, pd.Series([1.0, 2.0, 3.0], index=index))
    got = kel.read_series(pathname)
    pd.testing.assert_index_equal(got.index, index.rename("time"), check_exact=True, exact=False)
    assert list(got) == [1.0, 2.0, 3.0]
    window = kel.read_series(pathname, index[1], index[2])
    assert list(window) == [2.0, 3.0]
    entry = next(e for e in kel.series() if e.pathname == pathname)
    assert (entry.start, entry.end, entry.count) == (index[0].to_pydatetime(), index[2].to_pydatetime(), 3)


def test_a_date_pandas_cannot_hold_is_a_value_error(kel):
    far = pd.DatetimeIndex(np.array(["-300000-01-01", "-300000-01-02"], dtype="datetime64[s]"))
    with pytest.raises(ValueError):
        kel.write_series("/B/OLD/FLOW//1DAY/OBS/", pd.Series([1.0, 2.0], index=far))
    assert len(kel) == 0


WRITERS = pytest.mark.skipif(not all(hasattr(kelkit.File, f"write_{kind}") for kind in ("text", "array", "location")),
                             reason="File has no text, array and location writers yet")
NOTE, ARRAY, PLACE = "/B/T/NOTE///X/", "/B/A/TABLE///X/", "/B/L/GAUGE///X/"

REFUSED_RECORDS = {
    "text ending in U+0000": (lambda k: k.write_text(NOTE, "note\0"), "U\\+0000"),
    "array int beyond 32 bits": (lambda k: k.write_array(ARRAY, [1, 2**31]), "2147483648"),
    "array int that is a fraction": (lambda k: k.write_array(ARRAY, np.array([1.5])), "integers"),
    "array float beyond float32": (lambda k: k.write_array(ARRAY, [], [1e39]), "single"),
    "array double beyond 2**53": (lambda k: k.write_array(ARRAY, [], [], np.array([BIG])), "9007199254740993"),
    "location x beyond float32": (lambda k: k.write_location(PLACE, x=1e39), "single"),
    "location datum beyond 32 bits": (lambda k: k.write_location(PLACE, vertical_datum=2**40), "32 bits"),
    "location time zone with blanks": (lambda k: k.write_location(PLACE, timezone=" UTC"), "read back"),
    "location supplemental ending in U+0000": (lambda k: k.write_location(PLACE, supplemental="x\0"), "U\\+0000"),
}


@WRITERS
@pytest.mark.parametrize("write, match", REFUSED_RECORDS.values(), ids=REFUSED_RECORDS.keys())
def test_text_array_and_location_writers_refuse_before_writing(kel, write, match):
    size = os.path.getsize(kel.path)
    with pytest.raises(ValueError, match=match):
        write(kel)
    assert len(kel) == 0 and os.path.getsize(kel.path) == size


@WRITERS
def test_text_array_and_location_values_round_trip(kel):
    kel.write_text(NOTE, "a\0b ")
    kel.write_array(ARRAY, np.array([-2**31, 2**31 - 1], np.int64), [1.5, -np.inf], np.array([2**53, 0.1]))
    kel.write_location(PLACE, x=1.5, y=-2.25, z=3e38, vertical_datum=-7, timezone="Europe/Paris",
                       supplemental=" gauge \"A\", left bank ")
    assert kel.raw.read_text(NOTE) == "a\0b "
    assert kel.raw.read_array(ARRAY) == {"int_values": [-2**31, 2**31 - 1], "float_values": [1.5, -np.inf],
                                         "double_values": [2.0**53, 0.1]}
    place = kel.raw.read_location(PLACE)
    assert (place["x"], place["y"], place["vertical_datum"], place["timezone"], place["supplemental"]) == \
        (1.5, -2.25, -7, "Europe/Paris", " gauge \"A\", left bank ")

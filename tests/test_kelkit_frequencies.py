"""Series whose steps or stamps do not follow a block's grid: weekly data,
month- and year-end stamps, and a D part given with a regular write. Each
is stored exactly or refused before anything is written, with a message
that says what to do."""

import numpy as np
import pandas as pd
import pytest

import kelkit


@pytest.fixture
def kel(tmp_path):
    with kelkit.open(tmp_path / "f.kel", "w") as f:
        yield f


def series(start, n, freq):
    return pd.Series(np.arange(n, dtype=float) + 0.5, index=pd.date_range(start, periods=n, freq=freq))


def co2_like():
    """Weekly on Saturdays from 29 March 1958, over three years, with weeks
    missing."""
    s = series("1958-03-29", 160, "W-SAT")
    return s.drop(s.index[[3, 4, 50, 51, 52, 120]])


# ------------------------------------------------------------------ weekly

@pytest.mark.parametrize("pathname, data", [
    ("/MLO/CO2/PPM//1WEEK/OBS/", series("1958-03-29", 160, "W-SAT")),
    ("/MLO/CO2/PPM///OBS/", series("1958-03-29", 160, "W-SAT")),          # E part named from W-SAT
    ("/MLO/CO2/PPM//1WEEK/OBS/", series("2022-01-01", 60, "W-SAT")),      # from 1 January, past its year
    ("/MLO/CO2/PPM//1WEEK/OBS/", series("2022-01-03", 10, "7D")),         # within a year, off 1 January
])
def test_a_weekly_series_off_the_1week_grid_is_refused_saying_which_form_holds_it(kel, pathname, data):
    with pytest.raises(ValueError, match=r"not on the 1WEEK grid.*restarts on its first day.*E part IR-YEAR"):
        kel.write_series(pathname, data)
    assert len(kel) == 0


@pytest.mark.parametrize("freq", ["2D", "10D", "14D", "2W-SAT"])
def test_a_step_no_e_part_names_is_refused_saying_which_form_holds_it(kel, freq):
    data = series("2021-01-02", 30, freq)
    with pytest.raises(ValueError, match=r"no E part names the frequency.*irregular series \(E part IR-YEAR\)"):
        kel.write_series("/A/B/FLOW///OBS/", data)
    assert len(kel) == 0
    kel.write_series("/A/B/FLOW//IR-YEAR/OBS/", data)
    assert list(kel.read_series("/A/B/FLOW//IR-YEAR/OBS/").index) == list(data.index)


@pytest.mark.parametrize("data", [series("2022-01-01", 52, "W-SAT"), series("2022-01-01", 3, "7D")])
def test_a_weekly_series_on_the_grid_of_one_year_is_stored_regular(kel, data):
    kel.write_series("/MLO/CO2/PPM//1WEEK/OBS/", data)
    got = kel.read_series("/MLO/CO2/PPM//1WEEK/OBS/")
    assert list(got.index) == list(data.index) and list(got) == list(data)


@pytest.mark.parametrize("data", [series("1958-03-29", 160, "W-SAT"), co2_like()], ids=["full", "gaps"])
def test_a_weekly_series_stored_irregular_reads_back_exactly_and_as_weekly(kel, data):
    kel.write_series("/MLO/CO2/PPM//IR-YEAR/OBS/", data, units="PPM", data_type="INST-VAL")
    got = kel.read_series("/MLO/CO2/PPM//IR-YEAR/OBS/")
    assert list(got.index) == list(data.index) and list(got) == list(data)
    weekly = got.asfreq("7D")  # as the refusal says
    assert weekly.index.equals(pd.date_range("1958-03-29", periods=160, freq="7D"))
    pd.testing.assert_series_equal(weekly.dropna(), data, check_names=False, check_freq=False,
                                   check_index_type=False)


# ------------------------------------------------------------- period ends

@pytest.mark.parametrize("pathname, data, data_type, period", [
    ("/A/RAIN/PRECIP//1MON/OBS/", series("2000-01-31", 30, "ME"), "PER-CUM", "M"),
    ("/A/RAIN/PRECIP///OBS/", series("2000-01-31", 30, "ME"), "PER-AVER", "M"),   # E part named: 1MON
    ("/A/RAIN/PRECIP//1MONTH/OBS/", series("1999-12-31", 3, "ME"), "per-cum", "M"),
    ("/A/RAIN/PRECIP//1YEAR/OBS/", series("1871-12-31", 100, "YE"), "PER-AVER", "Y"),
    ("/A/RAIN/PRECIP///OBS/", series("1871-12-31", 100, "YE"), "PER-CUM", "Y"),
])
def test_period_end_stamps_of_period_data_are_stored_as_their_periods(kel, pathname, data, data_type, period):
    kel.write_series(pathname, data, units="MM", data_type=data_type)
    (entry,) = kel.series()
    assert entry.pathname.split("/")[5] == {"M": pathname.split("/")[5] or "1MON",
                                            "Y": "1YEAR"}[period]
    got = kel.read_series(entry.pathname)
    assert list(got.index) == list(data.index.to_period(period).to_timestamp())
    assert list(got) == list(data) and got.attrs["data_type"] == data_type


def test_month_ends_take_the_data_type_already_stored(kel):
    kel.write_series("/A/RAIN/PRECIP//1MON/OBS/", series("2000-01-01", 12, "MS"), units="MM", data_type="PER-CUM")
    kel.write_series("/A/RAIN/PRECIP//1MON/OBS/", series("2000-12-31", 2, "ME") + 100)
    got = kel.read_series("/A/RAIN/PRECIP//1MON/OBS/")
    assert list(got["2000-11-01":]) == [10.5, 100.5, 101.5]


@pytest.mark.parametrize("pathname, data, data_type, message", [
    ("/A/FLOW/FLOW//1MON/OBS/", series("2000-01-31", 12, "ME"), "INST-VAL",
     r"ME stamps each value at the end of its period.*E part 1MON at the start \(MS\).*'PER-CUM' or "
     r"'PER-AVER'.*s\.index\.to_period\('M'\)\.to_timestamp\(\)"),
    ("/A/FLOW/FLOW///OBS/", series("1871-12-31", 5, "YE"), "",
     r"YE-DEC stamps each value at the end.*to_period\('Y'\)"),
    ("/A/RAIN/PRECIP///OBS/", series("2000-03-31", 8, "QE"), "PER-CUM", r"steps by quarters.*IR-YEAR"),
    ("/A/RAIN/PRECIP//1MON/OBS/", series("2000-03-31", 8, "QE"), "PER-CUM", r"steps by quarters"),
    ("/A/RAIN/PRECIP//1YEAR/OBS/", series("2000-01-31", 8, "ME"), "PER-CUM", r"does not match the E part 1YEAR"),
    ("/A/RAIN/PRECIP//1YEAR/OBS/", series("2000-06-30", 3, "YE-JUN"), "PER-CUM", r"does not match the E part"),
    # A month or year missing: no frequency, the stamps tell.
    ("/A/FLOW/FLOW//1MON/OBS/", series("2000-01-31", 12, "ME").iloc[[0, 2, 3]], "INST-VAL",
     r"ME stamps each value at the end of its period"),
    ("/A/RAIN/PRECIP//1MON/OBS/", series("2000-01-31", 30, "ME").drop(pd.Timestamp("2000-05-31")), "PER-CUM",
     r"not regular at ME: 2000-04-30 00:00:00 is followed by 2000-06-30 00:00:00; use \.asfreq\('ME'\)"),
    ("/A/RAIN/PRECIP//1YEAR/OBS/", series("1871-12-31", 100, "YE").iloc[[0, 1, 5, 6]], "PER-AVER",
     r"not regular at YE-DEC: 1872-12-31 00:00:00 is followed by 1876-12-31.*asfreq\('YE-DEC'\)"),
])
def test_period_end_stamps_that_cannot_be_taken_are_refused_saying_what_to_do(kel, pathname, data, data_type,
                                                                              message):
    with pytest.raises(ValueError, match=message):
        kel.write_series(pathname, data, units="MM", data_type=data_type)
    assert len(kel) == 0


# ------------------------------------------------------------------ D part

JAN_FEB = series("2020-01-01", 24 * 60, "h")


@pytest.mark.parametrize("d_part, data, blocks", [
    ("01JAN2020", JAN_FEB, ["01JAN2020", "01FEB2020"]),
    ("15JAN2020", JAN_FEB, ["01JAN2020", "01FEB2020"]),            # any day of the first block
    ("01JAN2020", series("2020-06-01", 40, "D"), ["01JAN2020"]),    # 1DAY: a block is a year
])
def test_a_d_part_naming_the_first_block_is_taken(kel, d_part, data, blocks):
    e = "1HOUR" if data.index.freqstr == "h" else "1DAY"
    kel.write_series(f"/A/B/FLOW/{d_part}/{e}/OBS/", data)
    assert sorted(p.split("/")[4] for p in kel) == sorted(blocks)
    assert list(kel.read_series(f"/A/B/FLOW//{e}/OBS/")) == list(data)


@pytest.mark.parametrize("d_part, data, message", [
    ("01MAR2020", JAN_FEB, r"D part 01MAR2020 lies in the block 01MAR2020, but the first value "
                           r"\(2020-01-01 00:00:00\) lies in the block 01JAN2020: give the D part 01JAN2020"),
    ("01DEC2019", JAN_FEB, r"D part 01DEC2019 lies in the block 01DEC2019.*block 01JAN2020"),
    ("01JAN2019", series("2020-06-01", 40, "D"), r"block 01JAN2019.*block 01JAN2020"),
    ("SOMEDAY", JAN_FEB, r"D part 'SOMEDAY' is not a date: leave it empty"),
])
def test_a_d_part_that_disagrees_with_the_data_is_refused(kel, d_part, data, message):
    e = "1HOUR" if data.index.freqstr == "h" else "1DAY"
    with pytest.raises(ValueError, match=message):
        kel.write_series(f"/A/B/FLOW/{d_part}/{e}/OBS/", data)
    assert len(kel) == 0

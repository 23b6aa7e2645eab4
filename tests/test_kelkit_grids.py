"""Grids as arrays and DataArrays; paired data as DataFrames."""

import sys

import numpy as np
import pandas as pd
import pytest

import _kelkit
import kelkit

GRID = "/B/G/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/"
RATING = "/B/S/STAGE-FLOW///RATING/"


@pytest.fixture
def kel(tmp_path):
    with kelkit.open(tmp_path / "g.kel", "w") as f:
        yield f


@pytest.mark.parametrize("data", [
    np.arange(6, dtype=np.float64).reshape(2, 3),
    np.arange(6, dtype=np.int32).reshape(2, 3),
    np.arange(12, dtype=np.float32).reshape(3, 4)[:, ::2],  # a strided view
    np.asfortranarray(np.arange(6, dtype=np.float32).reshape(2, 3)),
    [[0.5, 1.5], [2.5, np.nan]],
])
def test_grid_round_trip(kel, data):
    kel.write_grid(GRID, data, 420, units="MM", cell_size=2000.0)
    expected = np.asarray(data, dtype=np.float32)
    got = kel.read_grid_array(GRID)
    assert got.dtype == np.float32 and got.shape == expected.shape and got.flags.c_contiguous
    np.testing.assert_array_equal(got, expected)
    raw = kel.raw.read_grid(GRID)
    assert (raw["nx"], raw["ny"]) == (expected.shape[1], expected.shape[0])


def test_grid_array_owns_its_values(kel):
    kel.write_grid(GRID, np.ones((300, 200)), 420)
    a = kel.read_grid_array(GRID)
    base = a.base
    assert base is not None and type(base).__name__ == "_Buffer"
    refs = sys.getrefcount(base)
    view = a[10:20]
    del a
    assert view.sum() == 10 * 200 and sys.getrefcount(base) == refs


def test_read_grid_is_a_dataarray(kel):
    kel.write_grid(GRID, np.arange(6).reshape(2, 3), 420, units="MM", cell_size=2000.0)
    da = kel.read_grid(GRID)
    assert da.dims == ("y", "x") and da.shape == (2, 3) and da.name == GRID
    assert da.attrs["units"] == "MM" and da.attrs["grid_type"] == 420 and da.attrs["cell_size"] == 2000.0
    assert da.attrs["start_time"] == "2020-01-01 01:00:00" and da.attrs["end_time"] == "2020-01-01 02:00:00"
    assert kel[GRID].read().equals(da)


@pytest.mark.parametrize("data, match", [
    (np.ones(6), "2-D"),
    (np.ones((2, 3, 1)), "2-D"),
    (np.ones((0, 3)), "at least one value"),
    (np.array([["a", "b"]]), "real numbers"),
    (5.0, "2-D"),
])
def test_write_grid_refuses(kel, data, match):
    with pytest.raises(ValueError, match=match):
        kel.write_grid(GRID, data, 420)
    assert len(kel) == 0


def test_grid_errors(kel):
    with pytest.raises(KeyError):
        kel.read_grid_array(GRID)
    kel.raw.write_text(GRID, "not a grid")
    with pytest.raises(ValueError, match="holds a text record, not a grid"):
        kel.read_grid_array(GRID)
    # A record whose size disagrees with its nx * ny (the format lets ovikel write one): it cannot be read.
    kel.raw.write_grid("/B/G/BAD///X/", 420, 300, 200, [1.0] * 100, "", 0.0)
    with pytest.raises(OSError, match="/B/G/BAD///X/: a grid of 300 x 200"):
        kel.read_grid_array("/B/G/BAD///X/")


def test_native_handle_checks_its_arguments(kel, tmp_path):
    handle = _kelkit.Handle(tmp_path / "g.kel")  # any os.PathLike
    with pytest.raises(TypeError):
        handle.read_grid()
    with pytest.raises(TypeError):
        handle.read_grid(5)
    with pytest.raises(OSError, match="No such file"):
        _kelkit.Handle(str(tmp_path / "none.kel"))
    assert handle.read_grid(GRID) is None
    kel.raw.write_ts("/B/S/FLOW/01JAN2020/1DAY/OBS/", np.ones(2), "", "")
    with pytest.raises(OSError, match="not an irregular time series"):
        handle.read_ts_times("/B/S/FLOW/01JAN2020/1DAY/OBS/")
    assert handle.read_ts_times("/B/S/NONE/01JAN2020/IR-DAY/OBS/") is None
    handle.close()
    handle.close()
    assert handle.closed
    with pytest.raises(OSError, match="KEL file is closed"):
        handle.read_grid(GRID)


def test_paired_data_round_trip(kel):
    frame = pd.DataFrame({"low": [0.0, 40.0, 150.0], "high": [0.0, 50.0, 170.0]}, index=[0.0, 1.0, 2.0])
    kel.write_paired(RATING, frame, units_independent="FT", units_dependent="CFS")
    ords, vals = kel.raw.read_pd(RATING)
    assert list(vals) == [0.0, 40.0, 150.0, 0.0, 50.0, 170.0]  # curve after curve
    back = kel.read_paired(RATING)
    np.testing.assert_array_equal(back.to_numpy(), frame.to_numpy())
    assert list(back.index) == [0.0, 1.0, 2.0] and list(back.columns) == ["low", "high"]
    assert back.index.name == "stage"
    assert back.attrs == {"units_independent": "FT", "units_dependent": "CFS"}
    kel.write_paired("/B/S/ONE///CURVE/", pd.Series([1, 2], index=[10, 20]))
    assert kel.read_paired("/B/S/ONE///CURVE/")[1].tolist() == [1.0, 2.0]
    kel.write_paired("/B/S/TWO///CURVE/", [1.0, 2.0, 3.0], np.arange(6).reshape(3, 2))
    assert kel.read_paired("/B/S/TWO///CURVE/").shape == (3, 2)


@pytest.mark.parametrize("ordinates, curves, match", [
    (np.arange(21.0), np.ones(5), "21 ordinates but the curves have 5"),
    (np.arange(21.0), np.ones((20, 2)), "21 ordinates"),
    (np.ones((2, 2)), np.ones(2), "1-D"),
    (np.arange(3.0), np.ones((3, 2, 1)), "1-D or 2-D"),
    (np.arange(0.0), np.ones(0), "at least one"),
    (["a", "b"], np.ones(2), "real numbers"),
])
def test_paired_lengths_are_checked(kel, ordinates, curves, match):
    with pytest.raises(ValueError, match=match):
        kel.write_paired(RATING, ordinates, curves)
    assert len(kel) == 0


def test_paired_data_of_mismatched_lengths_is_refused_on_read(kel):
    kel.raw.write_pd(RATING, np.arange(21.0), np.ones(5), 2, "FT", "CFS")
    with pytest.raises(OSError, match="RATING/: 5 values do not make 2 curve"):
        kel.read_paired(RATING)
    with pytest.raises(KeyError):
        kel.read_paired("/B/S/NONE///RATING/")

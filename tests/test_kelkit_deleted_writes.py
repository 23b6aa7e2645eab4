"""Writing into the period of deleted records: the deleted values stay
gone. Lookups still lead to a deleted record, but a write keeps only what
the series holds now; the record it writes replaces the deleted one at its
pathname, and the other deleted records of the series can still be brought
back."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import kelkit

KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")

HOURLY = "/B/G/FLOW//1HOUR/OBS/"            # monthly blocks
IR_BLOCKS = "/B/G/STAGE//IR-MONTH/OBS/"     # irregular, monthly blocks
IR_ONE = "/B/G/STAGE//IR-NONE/OBS/"         # irregular, one record per D part
IR_DATED = "/B/G/STAGE/01JAN2020/IR-MONTH/OBS/"  # irregular, written with its D part


def hourly(start, n, offset):
    return pd.Series(np.arange(n, dtype=float) + offset, index=pd.date_range(start, periods=n, freq="h"))


def irregular(texts, offset):
    return pd.Series(np.arange(len(texts), dtype=float) + offset, index=pd.DatetimeIndex(texts))


# (pathname written and read, the old series over two months, the new
# values: in the first month only, at other times than the old ones)
CASES = {
    "regular": (HOURLY, hourly("2020-01-01", 24 * 31 + 48, 0.0), hourly("2020-01-10", 5, 100.0)),
    "irregular blocks": (IR_BLOCKS, irregular(["2020-01-02", "2020-01-20", "2020-02-03"], 0.0),
                         irregular(["2020-01-05 06:00", "2020-01-07"], 100.0)),
    # the new record is named by the day of its first time, as the old one was
    "irregular record": (IR_ONE, irregular(["2020-01-02", "2020-01-20", "2020-02-03"], 0.0),
                         irregular(["2020-01-02 06:00", "2020-01-07"], 100.0)),
    "irregular with D part": (IR_DATED, irregular(["2020-01-02", "2020-01-20", "2020-02-03"], 0.0),
                              irregular(["2020-01-05 06:00", "2020-01-07"], 100.0)),
}


def delete_with_file(path, pathname):
    with kelkit.open(path, "a") as kel:
        return kel.delete(pathname)


def delete_each_record(path, pathname):
    with kelkit.open(path, "a") as kel:
        names = sorted(e.pathname for e in kel.records())
        for name in names:
            kel.raw.delete(name)
    return names


def delete_with_kel_rm(path, pathname):
    assert KEL, "the kel console script is not installed"
    with kelkit.open(path) as kel:
        names = sorted(e.pathname for e in kel.records())
    done = subprocess.run([KEL, "rm", path, pathname], capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    return names


@pytest.mark.parametrize("delete", [delete_with_file, delete_each_record, delete_with_kel_rm])
@pytest.mark.parametrize("case", list(CASES))
def test_a_write_after_a_delete_holds_only_the_new_values(tmp_path, case, delete):
    pathname, old, new = CASES[case]
    path = str(tmp_path / "deleted.kel")
    with kelkit.open(path, "w") as kel:
        kel.write_series(pathname, old, units="M")
    deleted = delete(path, pathname)
    assert deleted
    with kelkit.open(path, "a") as kel:
        assert len(kel.series()) == 0
        kel.write_series(pathname, new, units="M")
        got = kel.read_series(pathname)
    pd.testing.assert_series_equal(got, new, check_names=False, check_freq=False)


@pytest.mark.parametrize("case", ["regular", "irregular blocks"])
def test_the_deleted_records_not_written_over_can_still_be_brought_back(tmp_path, case):
    """The January block was written over: it holds the new values only, and
    undelete brings back February alone, with its old values."""
    pathname, old, new = CASES[case]
    path = str(tmp_path / "deleted.kel")
    with kelkit.open(path, "w") as kel:
        kel.write_series(pathname, old, units="M")
        deleted = kel.delete(pathname)
        assert len(deleted) == 2
        kel.write_series(pathname, new, units="M")
        assert kel.undelete(pathname) == [deleted[1]]
        with pytest.raises(OSError, match="Deleted record not found"):
            kel.raw.undelete(deleted[0])
        got = kel.read_series(pathname)
    february = old[old.index >= pd.Timestamp("2020-02-01")]
    pd.testing.assert_series_equal(got, pd.concat([new, february]), check_names=False, check_freq=False)


def test_a_write_over_a_live_record_still_keeps_its_other_values(tmp_path):
    """The other side of the rule: without a delete the stored values at
    other times stay."""
    pathname, old, new = CASES["irregular blocks"]
    path = str(tmp_path / "live.kel")
    with kelkit.open(path, "w") as kel:
        kel.write_series(pathname, old, units="M")
        kel.write_series(pathname, new, units="M")
        got = kel.read_series(pathname)
    pd.testing.assert_series_equal(got, pd.concat([old, new]).sort_index(), check_names=False)

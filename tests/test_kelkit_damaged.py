"""kelkit and `kel` on damaged files: each error is an OSError naming the
file and the record, and listings pass over what they cannot read with an
UnreadableRecordWarning, listing the rest."""

import os
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import kelkit
from kelbytes import info_address, read_words, write_words

FLOW = "/B/S/FLOW//1DAY/OBS/"
FLOW_2020 = "/B/S/FLOW/01JAN2020/1DAY/OBS/"
FLOW_2021 = "/B/S/FLOW/01JAN2021/1DAY/OBS/"
STAGE = "/B/S/STAGE//IR-YEAR/OBS/"
STAGE_2020 = "/B/S/STAGE/01JAN2020/IR-YEAR/OBS/"
HEALTHY = "/B/S/RAIN//1HOUR/OBS/"
KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")


@pytest.fixture(scope="module")
def pristine(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("damaged") / "pristine.kel")
    with kelkit.open(path, "w") as kel:
        kel.write_series(FLOW, pd.Series(np.arange(400.0), pd.date_range("2020-01-01", periods=400, freq="D")))
        kel.write_series(STAGE, pd.Series([1.0, 2.0], pd.DatetimeIndex(["2020-01-01", "2020-05-01 10:00"])))
        kel.write_series(HEALTHY, pd.Series(np.ones(5), pd.date_range("2020-01-01", periods=5, freq="h")),
                         units="MM")
    return path


def _set_word(path, pathname, word, value):
    write_words(path, info_address(path, pathname) + word, [value])


def _set_type(path, pathname, code):
    address = info_address(path, pathname) + 4
    write_words(path, address, [(read_words(path, address)[0] & ~0xFFFFFFFF) | code])


# (damage, the record it damages, the series it belongs to)
DAMAGES = {
    # The info block no longer starts with its flag: listed, but a lookup finds nothing.
    "lost record": (lambda p: _set_word(p, FLOW_2021, 0, 0), FLOW_2021, FLOW),
    "damaged type code": (lambda p: _set_type(p, FLOW_2020, 777), FLOW_2020, FLOW),
    "values beyond the end": (lambda p: _set_word(p, FLOW_2020, 19, 10**12), FLOW_2020, FLOW),
    "times beyond the end": (lambda p: _set_word(p, STAGE_2020, 21, 10**12), STAGE_2020, STAGE),
    "no time granularity": (lambda p: _zero_granularity(p), STAGE_2020, STAGE),
}


def _zero_granularity(path):
    # Unit 0 of an irregular record's internal header is its time granularity.
    address = read_words(path, info_address(path, STAGE_2020) + 13)[0]
    write_words(path, address, [read_words(path, address)[0] & ~0xFFFFFFFF])


@pytest.fixture(params=DAMAGES.values(), ids=DAMAGES.keys())
def damaged(request, pristine, tmp_path):
    damage, record, series = request.param
    path = str(tmp_path / "damaged.kel")
    shutil.copy(pristine, path)
    damage(path)
    return path, record, series


def _names_file_and_record(exc, path, record):
    assert isinstance(exc, OSError)
    assert str(exc).startswith(path + ": ") and record in str(exc), str(exc)


@pytest.mark.parametrize("kind", [k for k in DAMAGES if k != "no time granularity"])  # the listing reads no times
def test_listings_pass_over_the_damaged_series_and_say_so(pristine, tmp_path, kind):
    damage, record, series = DAMAGES[kind]
    path = str(tmp_path / "damaged.kel")
    shutil.copy(pristine, path)
    damage(path)
    with kelkit.open(path) as kel:
        for listing in (kel.series, lambda: kel.contents()[0]):
            with pytest.warns(kelkit.UnreadableRecordWarning) as caught:
                entries = listing()
            message = str(caught[0].message)
            assert message.startswith(path + ": ") and record in message and series in message
            names = [e.pathname for e in entries]
            assert series not in names and HEALTHY in names
        assert record in [e.pathname for e in kel.records()]  # the catalog itself is sound


def test_reading_a_damaged_record_is_an_os_error_naming_it(damaged):
    path, record, series = damaged
    with kelkit.open(path) as kel:
        calls = [lambda: kel.read_series(series), lambda: kel.read_frame(), lambda: kel.describe(record),
                 lambda: kel[record].read()]
        if series != STAGE:  # a whole irregular series is described from its listing, which reads no times
            calls.append(lambda: kel.describe(series))
        for call in calls:
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                with pytest.raises(OSError) as info:
                    call()
            _names_file_and_record(info.value, path, record)
        assert kel.read_series(HEALTHY).attrs["units"] == "MM"


def test_a_window_over_the_damaged_block_names_it(pristine, tmp_path):
    path = str(tmp_path / "damaged.kel")
    shutil.copy(pristine, path)
    _set_word(path, FLOW_2020, 19, 10**12)
    with kelkit.open(path) as kel:
        with pytest.raises(OSError) as info:
            kel.read_series(FLOW, "2020-03-01", "2021-01-10")
        _names_file_and_record(info.value, path, FLOW_2020)
        assert len(kel.read_series(FLOW, "2021-01-02", "2021-01-10")) == 9  # the sound block still reads


def test_a_block_holding_more_values_than_its_span_is_damaged(pristine, tmp_path):
    path = str(tmp_path / "damaged.kel")
    shutil.copy(pristine, path)
    # 2020 holds 366 days; a values area of 400 doubles would run into 2021.
    _set_word(path, FLOW_2020, 20, 800)
    with kelkit.open(path) as kel:
        for call in (lambda: kel.read_series(FLOW), lambda: kel.read_series(FLOW, "2020-12-01", "2021-01-05")):
            with pytest.raises(OSError, match="400 values in a block that holds 366") as info:
                call()
            _names_file_and_record(info.value, path, FLOW_2020)


def test_a_record_of_an_unknown_type_cannot_be_read(tmp_path):
    path = str(tmp_path / "t.kel")
    with kelkit.open(path, "w") as kel:
        kel.raw.write_text("/B/T/NOTE///X/", "text")
    _set_type(path, "/B/T/NOTE///X/", 777)
    with kelkit.open(path) as kel:
        with pytest.raises(OSError, match="records of type 777 cannot be read") as info:
            kel["/B/T/NOTE///X/"].read()
        _names_file_and_record(info.value, path, "/B/T/NOTE///X/")


def _kel(*args, cwd):
    assert KEL, "the kel console script is not installed"
    return subprocess.run([KEL, *args], cwd=cwd, capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("kind", ["values beyond the end", "lost record"])
def test_kel_prints_one_clean_line(pristine, tmp_path, kind):
    damage, record, series = DAMAGES[kind]
    shutil.copy(pristine, tmp_path / "d.kel")
    damage(str(tmp_path / "d.kel"))
    listed = _kel("ls", "d.kel", cwd=tmp_path)
    assert listed.returncode == 0 and HEALTHY in listed.stdout and series not in listed.stdout
    assert listed.stderr.startswith("kel: warning: d.kel: ") and record in listed.stderr
    assert listed.stderr.count("\n") == 1
    for args in (["info", "d.kel", series], ["cat", "d.kel", series], ["info", "d.kel", record]):
        failed = _kel(*args, cwd=tmp_path)
        assert failed.returncode == 1, args
        assert failed.stderr.startswith("kel: d.kel: ") and record in failed.stderr, failed.stderr
        assert failed.stderr.count("\n") == 1 and "Traceback" not in failed.stderr

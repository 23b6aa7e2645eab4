"""Several processes writing series through kelkit into one file: every
write merges into what is stored in one locked operation, so no process
loses another's values, and readers beside them always get values and
times that belong together."""

import json
import sys

import numpy as np
import pandas as pd
import pytest

import kelkit
from faults import finish, start

HOURLY = "/A/{site}/FLOW//1HOUR/RUN/"
IRREGULAR = "/A/B/T//IR-MONTH/F/"
START = pd.Timestamp("2020-01-30 04:00")  # pieces cross the January/February block boundary
PIECES = 60  # 8-hour pieces, 20 days
ROUNDS = 5


WRITER = """
    import os, sys, time
    import pandas as pd
    import kelkit
    path, pathname, me, writers, pieces, rounds, start, go = sys.argv[1:9]
    me, writers, pieces, rounds = int(me), int(writers), int(pieces), int(rounds)
    while not os.path.exists(go):  # all writers start together
        time.sleep(0.01)
    with kelkit.open(path, "a") as kel:
        for r in range(1, rounds + 1):
            # Each process owns every writers-th piece; the pieces of all
            # processes share blocks, so their merges meet in the same records.
            for k in range(me, pieces, writers):
                index = pd.date_range(pd.Timestamp(start) + pd.Timedelta(hours=8 * k), periods=8, freq="h")
                values = [r * 1_000_000.0 + 8 * k + i for i in range(8)]
                kel.write_series(pathname, pd.Series(values, index=index))
"""

READER = """
    import os, sys
    import numpy as np
    import kelkit
    path, stop = sys.argv[1], sys.argv[2]
    pathnames = sys.argv[3:]
    reads = 0
    with kelkit.open(path) as kel:
        while not os.path.exists(stop):
            for pathname in pathnames:
                try:
                    s = kel.read_series(pathname)
                except KeyError:  # nothing written yet
                    continue
                assert len(s.index) == len(s.to_numpy())
                assert s.index.is_monotonic_increasing and s.index.is_unique, pathname
                reads += 1
    print(reads)
"""


def run_beside_reader(tmp_path, writers, reader_args):
    """Starts the writer processes together (`writers` made them waiting for
    the file tmp_path / "go") with a reader process beside them; returns the
    writers' outputs once all have finished."""
    stop = tmp_path / "stop"
    reader = start(READER, *reader_args[:1], stop, *reader_args[1:])
    try:
        (tmp_path / "go").touch()
        outputs = [finish(w) for w in writers]
    finally:
        stop.touch()
    finish(reader)
    return outputs


@pytest.mark.parametrize("shared", [True, False], ids=["one series", "a series each"])
def test_writers_of_8_hour_pieces_lose_nothing(path, tmp_path, shared):
    kelkit.open(path, "w").close()
    n = 3
    pathnames = [HOURLY.format(site="SHARED" if shared else f"S{w}") for w in range(n)]
    # In separate series every process writes every piece.
    writers = [start(WRITER, path, pathnames[w], 0 if not shared else w, 1 if not shared else n, PIECES, ROUNDS,
                     START, tmp_path / "go") for w in range(n)]
    run_beside_reader(tmp_path, writers, [path, *sorted(set(pathnames))])

    expected = ROUNDS * 1_000_000.0 + np.arange(8 * PIECES)
    with kelkit.open(path) as kel:
        for pathname in sorted(set(pathnames)):
            s = kel.read_series(pathname)
            assert s.index[0] == START and len(s) == 8 * PIECES
            np.testing.assert_array_equal(s.to_numpy(), expected)
        assert kel.check() == ["File integrity OK"]


IRREGULAR_WRITER = """
    import json, os, sys, time
    import numpy as np
    import pandas as pd
    import kelkit
    path, pathname, seed, calls, go = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    while not os.path.exists(go):  # both writers start together
        time.sleep(0.01)
    rng = np.random.default_rng(seed)
    written = []
    with kelkit.open(path, "a") as kel:
        for call in range(calls):
            minutes = np.unique(rng.integers(0, 31 * 24 * 60, 5))
            times = pd.Timestamp("2020-01-01") + pd.to_timedelta(minutes, unit="min")
            values = seed * 1000.0 + call + minutes / 1e6
            kel.write_series(pathname, pd.Series(values, index=times))
            written += [[str(t), v] for t, v in zip(times, values)]
    print(json.dumps(written))
"""


def test_two_processes_adding_irregular_times_keep_every_time(path, tmp_path):
    kelkit.open(path, "w").close()
    writers = [start(IRREGULAR_WRITER, path, IRREGULAR, seed, 120, tmp_path / "go") for seed in (1, 2)]
    outputs = [json.loads(out) for out in run_beside_reader(tmp_path, writers, [path, IRREGULAR])]

    written: dict[pd.Timestamp, set[float]] = {}
    for out in outputs:
        for t, v in out:
            written.setdefault(pd.Timestamp(t), set()).add(v)
    with kelkit.open(path) as kel:
        s = kel.read_series(IRREGULAR)
        assert len(kel.records()) == 1  # each write found the record the first one made
    assert s.index.is_monotonic_increasing and s.index.is_unique
    assert set(s.index) == set(written)
    for t, v in s.items():
        assert v in written[t], t


@pytest.mark.parametrize("first_d, second_d", [("", ""), ("", "01JAN2020"), ("05JAN2020", "")])
def test_irregular_rewrite_merges_into_the_stored_record(path, first_d, second_d):
    """Writing 01-05 and 01-06, then 01-03 and 01-06 again, with or without a
    D part, leaves one record read back in time order, each time once, with
    the newer value at 01-06: the January block's record, or a record of
    January named by another day, which a write without a D part joins."""
    def write(d, days, values):
        kel.write_series(f"/A/B/T/{d}/IR-MONTH/F/", pd.Series(values, index=pd.to_datetime(days)))

    with kelkit.open(path, "w") as kel:
        write(first_d, ["2020-01-05", "2020-01-06"], [5.0, 6.0])
        write(second_d, ["2020-01-03", "2020-01-06"], [3.0, 60.0])
        back = kel.read_series(IRREGULAR)
        assert [e.pathname for e in kel.records()] == [f"/A/B/T/{first_d or '01JAN2020'}/IR-MONTH/F/"]
    assert list(back.index) == list(pd.to_datetime(["2020-01-03", "2020-01-05", "2020-01-06"]))
    assert back.tolist() == [3.0, 5.0, 60.0]


def test_irregular_write_without_d_part_goes_to_the_record_of_each_time(path):
    """A series already held in two records: each new time joins the record
    whose D part is the latest on or before it in its block, and an earlier
    time the record of its own block, so the records stay in time order."""
    with kelkit.open(path, "w") as kel:
        for d, day in (("01JAN2020", "2020-01-10"), ("01FEB2020", "2020-02-10")):
            kel.write_series(f"/A/B/T/{d}/IR-MONTH/F/", pd.Series([1.0], index=pd.to_datetime([day])))
        kel.write_series(IRREGULAR, pd.Series([0.0, 2.0, 3.0], index=pd.to_datetime(
            ["2019-12-31", "2020-01-20", "2020-02-01"])))
        assert sorted(e.pathname for e in kel.records()) == ["/A/B/T/01DEC2019/IR-MONTH/F/",
                                                             "/A/B/T/01FEB2020/IR-MONTH/F/",
                                                             "/A/B/T/01JAN2020/IR-MONTH/F/"]
        back = kel.read_series(IRREGULAR)
    assert list(back.index.strftime("%Y-%m-%d")) == ["2019-12-31", "2020-01-10", "2020-01-20", "2020-02-01",
                                                      "2020-02-10"]
    assert back.tolist() == [0.0, 1.0, 2.0, 3.0, 1.0]

"""The bytes write_ts_multi leaves in a file, times set aside, for calls that
take every path of a run: fresh bins of the current block and new blocks,
overflow bins, entries rewritten in place, an entry brought back after a
delete, runs of adjacent bins and lone bins. The digests were taken before
the write path was reworked to reuse its buffers; any rework must write the
very same files."""

import hashlib

import numpy as np
import pytest

from kelbytes import iter_bin_entries, without_store_times
from ovikel import KelFile

UNITS, KIND = "CFS", "INST-VAL"


def series(seed, n):
    return np.random.default_rng(seed).random(n) * 1000.0


def digest(path, infos):
    """sha256 of the file with the creation and write times (header words 12
    and 13), every entry's store time (word 5) and the store times of the
    records at `infos` (info words 6 and 11) set to 0."""
    return hashlib.sha256(without_store_times(path, infos, header_words=(12, 13))).hexdigest()


def many_locations(kel):
    for i in range(40):
        kel.write_ts_multi(f"/BASIN/LOC{i:03d}/FLOW//1HOUR/OBS/", series(i, 24 * 365 * 2), "01JAN2000", 3600,
                           UNITS, KIND)


def rewrites(kel):
    kel.write_ts_multi("/R/A/FLOW//1HOUR/OBS/", series(1, 24 * 300), "01JAN2000", 3600, UNITS, KIND)
    for i in range(150):
        kel.write_text(f"/PAD/{i}/C/D/E/F/", "pad")
    kel.delete("/R/A/FLOW/01MAR2000/1HOUR/OBS/")
    kel.write_ts_multi("/R/A/FLOW//1HOUR/OBS/", series(2, 24 * 200), "15FEB2000", 3600, UNITS, KIND)
    kel.write_ts_multi("/r/a/flow//1HOUR/OBS/", series(3, 24 * 40), "01JAN2000", 3600, "FEET", KIND)
    kel.write_ts_multi("/R/B/FLOW//1DAY/OBS/", series(4, 3000), "01JAN1950", 86400, UNITS, "PER-AVER")


# (scenario, digest of the file it leaves)
SCENARIOS = [
    (many_locations, "3f0d101cf40ef2caa5aa29995bb07abeac4891ff08465dcd77006d64f3c2f0b3"),
    (rewrites, "3cc0d9a8673e74d29c921e4394b4bea3212ed2343b41a7e814480a697f280bd1"),
]


@pytest.mark.parametrize("build,expected", SCENARIOS, ids=[b.__name__ for b, _ in SCENARIOS])
def test_write_ts_multi_writes_the_reference_file(tmp_path, build, expected):
    path = str(tmp_path / "golden.kel")
    infos = set()

    class Tracking:
        """Passes calls through, noting every info address after each."""

        def __init__(self, kel):
            self.kel = kel

        def __getattr__(self, name):
            def call(*args):
                result = getattr(self.kel, name)(*args)
                infos.update(e[3] for _, e, _ in iter_bin_entries(path) if e[3] > 0)
                return result
            return call

    with KelFile.create(path) as kel:
        build(Tracking(kel))
    assert digest(path, infos) == expected
    with KelFile.open(path) as kel:
        assert kel.check_file() == ["File integrity OK"]



def refused_call(kel):
    """A call ended by a refused block (the year 10000 makes its pathname
    one byte too long), after a run of other lengths and texts."""
    long_name = "/A/" + "X" * (393 - 9 - len("/A//C//1DAY/F/")) + "/C//1DAY/F/"
    with pytest.raises(OSError, match="Pathname exceeds 393 bytes"):
        kel.write_ts_multi(long_name, series(1, 3 * 365), "01JAN9998", 86400, "U" * 40, "T" * 30)


def test_a_handle_after_a_refused_call_writes_what_a_fresh_handle_writes(tmp_path):
    """The handle keeps the buffers of its calls: a refused call must leave
    nothing in them that changes what its next call writes."""
    same, fresh = str(tmp_path / "same.kel"), str(tmp_path / "fresh.kel")
    with KelFile.create(same) as kel:
        refused_call(kel)
        kel.write_ts_multi("/B/C/FLOW//1HOUR/OBS/", series(2, 24 * 400), "01JAN2000", 3600, UNITS, KIND)
    with KelFile.create(fresh) as kel:
        refused_call(kel)
    with KelFile.open(fresh) as kel:
        kel.write_ts_multi("/B/C/FLOW//1HOUR/OBS/", series(2, 24 * 400), "01JAN2000", 3600, UNITS, KIND)
    infos = {e[3] for _, e, _ in iter_bin_entries(same) if e[3] > 0}
    assert digest(same, infos) == digest(fresh, infos)

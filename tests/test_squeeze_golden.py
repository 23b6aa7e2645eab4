"""The squeezed file's bytes, store and creation times set aside, for a file
holding every kind of record and every way a record dies or changes. The
digest was taken from the squeeze as it carried records one store at a time
(each read through its reader, written through its writer or word for word);
a faster squeeze must write the very same file."""

import hashlib

import numpy as np

from kelbytes import info_address, write_words
from ovikel import KelFile
from test_squeeze_writes import without_times

GOLDEN = "522c792a3701e38a0905c2269b267b7727cc09cbd8f0a80366d9baae1b7fd4fb"


def build_varied(path):
    rng = np.random.default_rng(13)
    with KelFile.create(path) as kel:
        kel.write_text("/G/TEXT/EMPTY/D/E/F/", "")
        kel.write_text("/G/TEXT/SHORT/D/E/F/", "hello")
        kel.write_text("/G/TEXT/LONG/D/E/F/", "long text line\n" * 700)
        kel.write_text("/G/TËXT/ÜNICODE/D/E/F/", "grüße – ünïcödé ✓")
        for i in range(40):
            kel.write_ts(f"/G/SERIES/S{i}/01JAN2000/1HOUR/RUN/", rng.standard_normal(24 + 7 * i), "CFS", "INST-VAL")
        kel.write_ts("/G/SERIES/UNITS/D/E/F/", np.array([1.0, 2.0, 3.0]), "FEET", "PER-AVER")
        kel.write_ts_irregular("/G/IRR/C/D/E/F/", np.array([5, 3, 9], dtype=np.int32),
                               np.array([1.0, 2.0, 3.0]), 900, "U", "T")
        kel.write_ts_multi("/G/MULTI/FLOW//1HOUR/RUN/", rng.standard_normal(24 * 70), "01JAN2001", 60, "CFS",
                           "INST-VAL")
        kel.write_pd("/G/PD/C/D/E/F/", np.array([1.0, 2.0, 3.0]), rng.standard_normal(6), 2, "FT", "CFS")
        kel.write_array("/G/ARR/C/D/E/F/", [1, 2, 3], [2.5], [3.25, 4.5])
        kel.write_array("/G/ARR/INTS/D/E/F/", [7, 8])
        kel.write_location("/G/LOC/C/D/E/F/", 1.0, 2.0, 3.0, 4, 5, 6, "PST", "supplemental")
        kel.write_grid("/G/GRID/C/D/E/F/", 410, 3, 2, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], "MM", 2.0)
        kel.write_text("/G/ODD/C/D/E/F/", "a record of a type no writer knows")
        kel.write_ts("/G/NOVALUES/C/D/E/F/", np.array([4.0]), "U", "T")
        # Aliases, deletions, rewrites (longer, shorter, other case).
        kel.alias_add("/G/SERIES/S3/01JAN2000/1HOUR/RUN/", "/G/ALIAS/S3/D/E/F/")
        kel.alias_add("/G/TEXT/LONG/D/E/F/", "/G/ALIAS/LONG/D/E/F/")
        kel.alias_add("/G/PD/C/D/E/F/", "/G/ALIAS/REMOVED/D/E/F/")
        kel.alias_remove("/G/ALIAS/REMOVED/D/E/F/")
        for i in range(0, 40, 3):
            kel.delete(f"/G/SERIES/S{i}/01JAN2000/1HOUR/RUN/")
        kel.undelete("/G/SERIES/S9/01JAN2000/1HOUR/RUN/")
        kel.write_text("/G/TEXT/SHORT/D/E/F/", "hello again, now longer")
        kel.write_ts("/G/SERIES/S5/01JAN2000/1HOUR/RUN/", rng.standard_normal(3), "CFS", "INST-VAL")
        kel.write_text("/g/text/empty/d/e/f/", "rewritten under a lower-case pathname")
        kel.delete("/G/GRID/C/D/E/F/")
        kel.write_grid("/G/GRID/C/D/E/F/", 420, 2, 2, [9.0, 8.0, 7.0, 6.0], "IN", 1.0)
    odd = info_address(path, "/G/ODD/C/D/E/F/")
    write_words(path, odd + 4, [(1 << 32) | 777])
    write_words(path, odd + 9, [123456789])
    write_words(path, info_address(path, "/G/NOVALUES/C/D/E/F/") + 19, [0, 0])


def test_squeeze_writes_the_reference_file(tmp_path):
    path = str(tmp_path / "varied.kel")
    build_varied(path)
    with KelFile.open(path) as kel:
        kel.squeeze()
        assert kel.check_file() == ["File integrity OK"]
    assert hashlib.sha256(without_times(path)).hexdigest() == GOLDEN

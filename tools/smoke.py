"""Smoke test of an installed wheel: write, read and check a file with
ovikel, and read it through kelkit. Run from outside the source tree, so
that only the installed files are imported."""
import os
import sys
import tempfile

import numpy as np

import kelkit
import ovikel

with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "smoke.kel")
    values = np.arange(24, dtype=np.float64) / 7
    with ovikel.KelFile.create(path) as kel:
        kel.write_ts("/BASIN/SITE/FLOW/01JAN2020/1HOUR/SMOKE/", values, "CFS", "INST-VAL")
        kel.write_text("/BASIN/SITE/NOTE///SMOKE/", "ünïcode")
    with ovikel.KelFile.open(path) as kel:
        assert np.array_equal(kel.read_ts("/basin/site/flow/01jan2020/1hour/smoke/"), values)
        assert kel.read_text("/BASIN/SITE/NOTE///SMOKE/") == "ünïcode"
        assert kel.check_file() == ["File integrity OK"]
    with kelkit.open(path) as f:
        assert len(f) == 2
    print(f"smoke test passed: ovikel {ovikel.__version__} on Python {sys.version.split()[0]}")

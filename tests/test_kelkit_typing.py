"""kelkit's public API and the examples pass `mypy --strict`, and the
readers' results have their types (not Any) for code that uses them."""

import os
import subprocess
import sys
import textwrap

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)

USES = textwrap.dedent('''
    from typing import Any, assert_type

    import numpy as np
    import numpy.typing as npt
    import pandas as pd
    import xarray as xr

    import kelkit

    def use(path: str | bytes) -> None:
        with kelkit.open(path, "a") as kel:
            assert_type(kel.read_series("/B/S/FLOW//1HOUR/OBS/", "2020-01-01", pd.Timestamp("2020-02-01")),
                        "pd.Series[float]")
            assert_type(kel.read_frame("/B/*/FLOW/"), pd.DataFrame)
            assert_type(kel.read_grid("/B/G/P/01JAN2020:0000/01JAN2020:0100/Q/"), xr.DataArray)
            assert_type(kel.read_grid_array("/B/G/P/01JAN2020:0000/01JAN2020:0100/Q/"), npt.NDArray[np.float32])
            assert_type(kel.read_paired("/B/S/STAGE-FLOW///RATING/"), pd.DataFrame)
            assert_type(kel.series(), kelkit.SeriesList)
            assert_type(kel["/B/T/NOTE///X/"], kelkit.Record)
            kel.write_series("/B/S/FLOW//1HOUR/OBS/", pd.Series([1.0]), units="CFS")
            kel.write_grid("/B/G/P/01JAN2020:0000/01JAN2020:0100/Q/", np.ones((2, 2)), 420, units="MM")
        assert_type(kelkit.read_series(path, "/B/S/FLOW//1HOUR/OBS/"), "pd.Series[float]")
        assert_type(kelkit.read_frame(path), pd.DataFrame)
''')


def test_mypy_strict_passes_on_kelkit_and_the_examples(tmp_path):
    pytest.importorskip("mypy")
    uses = tmp_path / "uses.py"
    uses.write_text(USES)
    examples = sorted(os.path.join("examples", name) for name in os.listdir(os.path.join(ROOT, "examples"))
                      if name.endswith(".py"))
    # mypy reads the sources and runs none of them: under the sanitizer run
    # it starts without the preloaded runtime, which would only slow it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                           "kelkit", *examples, str(uses)],
                          cwd=ROOT, capture_output=True, text=True, timeout=600, env=env)
    assert done.returncode == 0, done.stdout + done.stderr

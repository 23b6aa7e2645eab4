"""Paired data written from pandas: the record keeps ordinates, curves and
units but no names, so a frame whose index or curves are named says so
when it is written, and one without names writes without a word."""

import warnings

import numpy as np
import pandas as pd
import pytest

import kelkit

RATING = "/B/S/STAGE-FLOW///RATING/"
ORDINATES = pd.Index([0.0, 1.0, 2.5])


@pytest.mark.parametrize("data, lost", [
    (pd.DataFrame({"flow": [0.0, 10.0, 80.0]}, index=ORDINATES), "the curve names 'flow'"),
    (pd.DataFrame({1: [0.0, 10.0, 80.0]}, index=ORDINATES.rename("stage")), "the index name 'stage'"),
    (pd.Series([0.0, 10.0, 80.0], index=ORDINATES.rename("stage"), name="flow"),
     "the index name 'stage' and the curve names 'flow'"),
    (pd.DataFrame({"low": [0.0, 1.0, 2.0], "high": [0.0, 10.0, 80.0]}, index=ORDINATES),
     "the curve names 'low', 'high'"),
])
def test_names_that_are_not_stored_are_named_in_a_warning(tmp_path, data, lost):
    with kelkit.open(tmp_path / "p.kel", "w") as kel:
        with pytest.warns(UserWarning, match=f"^{lost} are not stored"):
            kel.write_paired(RATING, data)
        back = kel.read_paired(RATING)
    frame = data.to_frame() if isinstance(data, pd.Series) else data
    np.testing.assert_array_equal(back.to_numpy(), frame.to_numpy())
    assert back.index.name == "ordinate" and list(back.columns) == list(range(1, frame.shape[1] + 1))


@pytest.mark.parametrize("data", [
    pd.DataFrame({1: [0.0, 10.0, 80.0], 2: [0.0, 5.0, 9.0]}, index=ORDINATES),
    pd.DataFrame({"1": [0.0, 10.0, 80.0]}, index=ORDINATES.rename("ordinate")),
    pd.Series([0.0, 10.0, 80.0], index=ORDINATES),
])
def test_a_frame_without_names_writes_quietly(tmp_path, data):
    with kelkit.open(tmp_path / "p.kel", "w") as kel:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            kel.write_paired(RATING, data)
        # What read_paired gives writes back without a word.
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            kel.write_paired(RATING, kel.read_paired(RATING))

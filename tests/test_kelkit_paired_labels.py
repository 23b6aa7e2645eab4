"""Paired data keeps its names: a frame's column names are stored as the
record's curve labels and name the columns read back, and the index is
named after the pathname's C part. Files are checked word by word where
other programs read the labels."""

import struct
import warnings

import numpy as np
import pandas as pd
import pytest

import kelkit
from ovikel import KelFile
from recordbytes import END_MARKER, end_of_data, info, info_words, patch_info, raw_bytes, units

RATING = "/B/S/STAGE-FLOW///RATING/"
ORDINATES = pd.Index([0.0, 1.0, 2.5])


def frame_of(names, index_name=None):
    return pd.DataFrame({name: [0.0, 10.0 * (i + 1), 80.0 + i] for i, name in enumerate(names)},
                        index=ORDINATES.rename(index_name))


def write_in(path, pathname, data):
    """Writes `data` with kelkit into the file at `path` and returns the
    record's first word."""
    with kelkit.open(path, "a") as kel:
        start = end_of_data(str(path))
        kel.write_paired(pathname, data, units_independent="FT", units_dependent="CFS")
    return start


@pytest.fixture
def path(tmp_path):
    p = tmp_path / "p.kel"
    kelkit.open(p, "w").close()
    return p


@pytest.mark.parametrize("data, pathname, columns, index_name", [
    (frame_of(["flow"]), RATING, ["flow"], "stage"),
    (frame_of(["flow"], "stage"), RATING, ["flow"], "stage"),
    (pd.Series([0.0, 10.0, 80.0], index=ORDINATES.rename("stage"), name="flow"), RATING, ["flow"], "stage"),
    (frame_of(["low", "high"]), "/B/S/Stage-Flow///RATING/", ["low", "high"], "stage"),
    (frame_of(["débit m³/s", "水位", ""]), RATING, ["débit m³/s", "水位", ""], "stage"),
    # The longest labels: 64 bytes of UTF-8 each.
    (frame_of(["x" * 64, "é" * 32, "水" * 21 + "x"]), RATING, ["x" * 64, "é" * 32, "水" * 21 + "x"], "stage"),
    # Names that are not the numbering 1..n are stored as text.
    (frame_of([2, 1]), RATING, ["2", "1"], "stage"),
    # A C part that does not name two quantities leaves the index "ordinate".
    (frame_of(["flow"]), "/B/S/FLOW///RATING/", ["flow"], "ordinate"),
    (frame_of(["flow"]), "/B/S/ELEV-STOR-AREA///RATING/", ["flow"], "ordinate"),
    (frame_of(["flow"]), "/B/S/-FLOW///RATING/", ["flow"], "ordinate"),
    # The default numbering reads back as numbers.
    (frame_of([1, 2]), RATING, [1, 2], "stage"),
    (frame_of(["1"]), RATING, [1], "stage"),
])
def test_names_round_trip(path, data, pathname, columns, index_name):
    write_in(path, pathname, data)
    with kelkit.open(path) as kel:
        back = kel.read_paired(pathname)
    frame = data.to_frame() if isinstance(data, pd.Series) else data
    np.testing.assert_array_equal(back.to_numpy(), frame.to_numpy())
    assert list(back.columns) == columns and back.columns.name == "curve"
    assert back.index.name == index_name and list(back.index) == list(ORDINATES)
    assert back.attrs == {"units_independent": "FT", "units_dependent": "CFS"}
    # What read_paired gives writes back to the same frame.
    with kelkit.open(path, "a") as kel:
        kel.write_paired(pathname, back)
        pd.testing.assert_frame_equal(kel.read_paired(pathname), back)


@pytest.mark.parametrize("pathname, index_name, back", [
    (RATING, "elevation", "stage"),
    ("/B/S/FLOW///RATING/", "stage", "ordinate"),
])
def test_an_index_name_that_does_not_come_back_is_named_in_a_warning(path, pathname, index_name, back):
    with kelkit.open(path, "a") as kel:
        with pytest.warns(UserWarning, match=f"^the index name '{index_name}' is not stored: .* the index "
                                             f"named '{back}'"):
            kel.write_paired(pathname, frame_of(["flow"], index_name))
        assert kel.read_paired(pathname).index.name == back


@pytest.mark.parametrize("pathname, index_name", [
    (RATING, "stage"), (RATING, "ordinate"), (RATING, None), ("/B/S/FLOW///RATING/", "ordinate"),
])
def test_an_index_name_that_comes_back_writes_quietly(path, pathname, index_name):
    with kelkit.open(path, "a") as kel:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            kel.write_paired(pathname, frame_of(["flow"], index_name))
            kel.write_paired(pathname, kel.read_paired(pathname))


@pytest.mark.parametrize("labels", [["flow"], ["low", "high"], ["", "水位"], ["x" * 64, "y"]])
def test_labels_area_layout(path, labels):
    """The labels follow the internal header as zero-terminated texts; its
    unit 3 holds their byte length, info words 15 and 16 the area."""
    start = write_in(path, RATING, frame_of(labels))
    text = b"".join(label.encode() + b"\0" for label in labels)
    h, g = info_words(RATING), 8  # "FT\0CFS\0": 6 + 2 units
    a = -(-len(text) // 4)  # area units
    w = g // 2 + -(-a // 2)  # words of the internal header and the area
    n, m = 3, 3 * len(labels)
    words = info(str(path), start)
    assert (words[13], words[14]) == (start + h, g)
    assert (words[15], words[16]) == (start + h + g // 2, a)
    assert (words[19], words[20]) == (start + h + w, 2 * n)
    assert (words[21], words[22]) == (start + h + w + n, 2 * m)
    assert words[25] == 2 * (h + w + n + m)
    assert units(str(path), start + h, 5) == [3, len(labels), 1, len(text), 0]
    assert raw_bytes(str(path), start + h + g // 2, 8 * -(-a // 2)) == text.ljust(8 * -(-a // 2), b"\0")
    assert end_of_data(str(path)) == start + h + w + n + m
    assert struct.unpack("<q", raw_bytes(str(path), start + h + w + n + m, 8))[0] == END_MARKER


def test_unnamed_curves_write_the_plain_record(path, tmp_path):
    """Without names kelkit writes what KelFile.write_pd writes, word for
    word but the store times."""
    data = frame_of([1, 2])
    start = write_in(path, RATING, data)
    other = str(tmp_path / "plain.kel")
    raw = KelFile.create(other)
    plain_start = end_of_data(other)
    raw.write_pd(RATING, data.index.to_numpy(), data.to_numpy().T.reshape(-1).copy(), 2, "FT", "CFS")
    raw.close()
    assert plain_start == start
    length = end_of_data(str(path)) - start
    mine, theirs = raw_bytes(str(path), start, 8 * length), raw_bytes(other, start, 8 * length)
    def without_store_times(record):
        return b"".join(record[8 * i:8 * i + 8] for i in range(length) if i not in (6, 11))

    assert without_store_times(mine) == without_store_times(theirs)


def test_kelfile_reads_a_labelled_record_as_before(path):
    data = frame_of(["low", "high"])
    write_in(path, RATING, data)
    raw = KelFile.open(str(path))
    try:
        ordinates, values = raw.read_pd(RATING)
        assert raw.pd_retrieve_info(RATING) == (3, 2, "FT", "CFS")
    finally:
        raw.close()
    assert ordinates.tolist() == list(ORDINATES)
    assert values.tolist() == data.to_numpy().T.reshape(-1).tolist()


@pytest.mark.parametrize("names, message", [
    (["x" * 65], "Curve label 1 is longer than 64 bytes"),
    (["flow", "é" * 33], "Curve label 2 is longer than 64 bytes"),
    (["fl\0ow"], "Curve label 1 contains U\\+0000"),
])
def test_labels_the_record_cannot_hold_are_refused(path, names, message):
    with kelkit.open(path, "a") as kel:
        with pytest.raises(OSError, match=message):
            kel.write_paired(RATING, frame_of(names))
        assert len(kel) == 0


def _squeeze(path, tmp_path):
    with kelkit.open(path, "a") as kel:
        kel.squeeze()
    return path


def _copy_file(path, tmp_path):
    dest = str(tmp_path / "copy.kel")
    source, target = KelFile.open(str(path)), KelFile.create(dest)
    try:
        source.copy_file(target)
    finally:
        source.close()
        target.close()
    return dest


def _copy_record(path, tmp_path):
    dest = tmp_path / "one.kel"
    with kelkit.open(path) as src, kelkit.open(dest, "w") as target:
        assert src.copy(RATING, target)
    return dest


@pytest.mark.parametrize("rebuild", [_squeeze, _copy_file, _copy_record])
def test_labels_survive_squeeze_and_copies(path, tmp_path, rebuild):
    names = ["débit", "x" * 64]
    write_in(path, "/B/S/OLD///RATING/", frame_of(["gone"]))
    write_in(path, RATING, frame_of(["first"]))
    write_in(path, RATING, frame_of(names))  # supersedes the first
    with kelkit.open(path, "a") as kel:
        kel.delete("/B/S/OLD///RATING/")
    out = rebuild(path, tmp_path)
    with kelkit.open(out) as kel:
        back = kel.read_paired(RATING)
        assert kel.check(deep=True) == ["File integrity OK"]
    assert list(back.columns) == names
    pd.testing.assert_frame_equal(back, kelkit_frame(names))


def kelkit_frame(names):
    frame = frame_of(names, "stage")
    frame.columns = pd.Index(names, name="curve")
    frame.attrs = {"units_independent": "FT", "units_dependent": "CFS"}
    return frame


def test_a_file_with_labels_checks_clean_and_a_damaged_area_is_found(path):
    start = write_in(path, RATING, frame_of(["low", "high"]))
    with kelkit.open(path) as kel:
        assert kel.check() == ["File integrity OK"]
        assert kel.check(deep=True) == ["File integrity OK"]
    # A labels area beyond the end of the file.
    patch_info(str(path), start, w15=10**9)
    with kelkit.open(path) as kel:
        findings = kel.check(deep=True)
        assert findings[-1].startswith(f"Unreadable record for {RATING}: ")
        with pytest.raises(OSError, match="RATING/: "):
            kel.read_paired(RATING)

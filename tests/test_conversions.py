"""Argument and result conversions, exercised through the methods that use
them."""

import numpy as np
import pytest

from ovikel import KelFile

P = "/A/B/C/D/E/F/"


def needs(*names):
    missing = [n for n in names if n not in KelFile.__dict__]
    return pytest.mark.skipif(bool(missing), reason=f"{missing} not built yet")


# ------------------------------------------------------------ float arrays

@needs("write_pd")
@pytest.mark.parametrize(
    "bad",
    [
        np.array([1.0], dtype=np.float32),
        np.array([1], dtype=np.int64),
        np.zeros((2, 2)),
        [1.0, 2.0],
        np.array([1.0], dtype=">f8"),
    ],
    ids=["float32", "int64", "2d", "list", "byteswapped"],
)
def test_f64_array_refuses_other_types(kel, bad):
    with pytest.raises(TypeError) as info:
        kel.write_pd(P, bad, np.array([1.0]), 1, "", "")
    assert str(info.value).startswith("argument 'ordinates': ")
    assert kel.record_count() == 0


@needs("write_pd", "read_pd")
def test_f64_array_accepts_subclass_and_fortran_order(kel):
    class Sub(np.ndarray):
        pass

    ords = np.array([1.0, 2.0]).view(Sub)
    kel.write_pd(P, ords, np.asfortranarray(np.array([3.0, 4.0])), 1, "", "")
    o, v = kel.read_pd(P)
    assert list(o) == [1.0, 2.0] and list(v) == [3.0, 4.0]


@needs("write_pd")
def test_non_contiguous_array_checked_after_closed_check(path):
    kel = KelFile.create(path)
    strided = np.arange(10.0)[::2]
    with pytest.raises(TypeError) as info:
        kel.write_pd(P, np.array([1.0]), strided, 1, "", "")
    assert str(info.value) == "The given array is not contiguous"
    kel.close()
    with pytest.raises(OSError, match="^KEL file is closed$"):
        kel.write_pd(P, np.array([1.0]), strided, 1, "", "")


@needs("write_pd", "read_pd")
def test_input_array_is_copied(kel):
    values = np.array([1.0, 2.0])
    kel.write_pd(P, values, values, 1, "", "")
    values[:] = 9.0
    o, v = kel.read_pd(P)
    assert list(o) == [1.0, 2.0]


@needs("write_pd", "read_pd")
def test_result_array_owns_its_memory(path):
    kel = KelFile.create(path)
    kel.write_pd(P, np.array([1.0, 2.0]), np.array([3.0]), 1, "", "")
    o, v = kel.read_pd(P)
    kel.close()
    assert o.dtype == np.float64 and o.ndim == 1 and o.strides == (8,)
    assert o.flags.writeable and o.flags.c_contiguous and o.flags.f_contiguous
    o[0] = 42.0
    assert list(o) == [42.0, 2.0]
    view = o[1:]
    del o
    assert list(view) == [2.0]


# ----------------------------------------------------------- int32 arrays

@needs("write_ts_irregular")
def test_i32_array_refuses_default_int_dtype(kel):
    with pytest.raises(TypeError) as info:
        kel.write_ts_irregular(P, np.array([1, 2]), np.array([1.0, 2.0]), 60, "", "")
    assert str(info.value).startswith("argument 'times': ")
    kel.write_ts_irregular(P, np.array([1, 2], dtype=np.int32), np.array([1.0, 2.0]), 60, "", "")


# -------------------------------------------------------------- sequences

@needs("write_array", "read_array")
@pytest.mark.parametrize(
    "values",
    [[1, 2.5], (1.0, 2.5), range(3), np.array([1, 2], dtype=np.int16), np.array([0.5], dtype=np.float32)],
    ids=["list", "tuple", "range", "int16-array", "float32-array"],
)
def test_f64_list_accepts_sequences(kel, values):
    kel.write_array(P, double_values=values)
    assert kel.read_array(P)["double_values"] == [float(x) for x in values]


@needs("write_array")
@pytest.mark.parametrize(
    "kwargs",
    [
        {"double_values": "123"},
        {"double_values": None},
        {"double_values": {1.0: 1}},
        {"int_values": np.array([1.5])},
        {"int_values": [1.0]},
        {"float_values": ["x"]},
    ],
)
def test_lists_refuse(kel, kwargs):
    with pytest.raises(TypeError) as info:
        kel.write_array(P, **kwargs)
    name = next(iter(kwargs))
    assert str(info.value).startswith(f"argument '{name}': ")
    assert kel.record_count() == 0


@needs("write_array", "read_array")
def test_i32_conversions(kel):
    kel.write_array(P, int_values=[True, -2147483648, 2147483647])
    assert kel.read_array(P)["int_values"] == [1, -2147483648, 2147483647]
    with pytest.raises(OverflowError):
        kel.write_array(P, int_values=[2147483648])
    with pytest.raises(OverflowError):
        kel.write_array(P, int_values=[-2147483649])


@needs("write_array")
def test_sequence_iteration_error_passes_through(kel):
    class Broken:
        def __len__(self):
            return 3

        def __getitem__(self, i):
            if i == 1:
                raise KeyError("boom")
            return 1

    with pytest.raises(KeyError):
        kel.write_array(P, int_values=Broken())


@needs("write_array", "read_array")
def test_hostile_length_does_not_exhaust_memory(kel):
    class Liar:
        def __len__(self):
            return 2**62

        def __getitem__(self, i):
            if i < 3:
                return i
            raise IndexError

    kel.write_array(P, int_values=Liar())
    assert kel.read_array(P)["int_values"] == [0, 1, 2]


# ---------------------------------------------------------------- numbers

@needs("write_location", "read_location")
def test_number_conversions(kel):
    class Idx:
        def __index__(self):
            return 7

    class Flt:
        def __float__(self):
            return 2.5

    kel.write_location(P, x=Flt(), y=3, coordinate_system=Idx(), horizontal_datum=True)
    loc = kel.read_location(P)
    assert (loc["x"], loc["y"], loc["coordinate_system"], loc["horizontal_datum"]) == (2.5, 3.0, 7, 1)
    with pytest.raises(TypeError):
        kel.write_location(P, coordinate_system=1.0)
    with pytest.raises(TypeError):
        kel.write_location(P, x="1")
    with pytest.raises(OverflowError):
        kel.write_location(P, vertical_datum=2**31)


@needs("write_pd")
def test_u64_refuses_negative(kel):
    with pytest.raises(OverflowError):
        kel.write_pd(P, np.array([1.0]), np.array([1.0]), -1, "", "")
    with pytest.raises(OverflowError):
        kel.write_pd(P, np.array([1.0]), np.array([1.0]), 2**64, "", "")


@needs("write_grid", "read_grid")
def test_f32_narrowing(kel):
    kel.write_grid(P, 400, 2, 1, [0.1, 1e300], cell_size=1e-50)
    g = kel.read_grid(P)
    assert g["data"] == [float(np.float32(0.1)), float("inf")]
    assert g["cell_size"] == 0.0


# ------------------------------------------------------------------ texts

@needs("write_text", "read_text")
def test_text_subclass_and_nul(kel):
    class S(str):
        pass

    kel.write_text(S(P), "a\0b")
    assert kel.read_text(P) == "a\0b"


@needs("write_text")
def test_text_refuses_bytes_and_none(kel):
    for bad in (b"/A/B/C/D/E/F/", None):
        with pytest.raises(TypeError) as info:
            kel.write_text(bad, "x")
        assert str(info.value).startswith("argument 'pathname': ")


@needs("write_text")
def test_lone_surrogate_is_unicode_error(kel):
    with pytest.raises(UnicodeEncodeError):
        kel.write_text(P, "x\udc80")


@needs("catalog")
def test_optional_text_none_and_missing(kel):
    assert kel.catalog() == kel.catalog(None) == kel.catalog(filter=None) == []
    with pytest.raises(TypeError):
        kel.catalog(1)


# -------------------------------------------------------- other handles

@needs("copy_file")
def test_other_handle_type_and_closed_order(tmp_path):
    a = KelFile.create(str(tmp_path / "a.kel"))
    b = KelFile.create(str(tmp_path / "b.kel"))
    with pytest.raises(TypeError) as info:
        a.copy_file("b.kel")
    assert str(info.value).startswith("argument 'dest': ")
    b.close()
    with pytest.raises(OSError, match="^KEL file is closed$"):
        a.copy_file(b)
    a.close()
    with pytest.raises(OSError, match="^KEL file is closed$"):
        a.copy_file(b)
    # The destination was released after every failed call.
    c = KelFile.create(str(tmp_path / "c.kel"))
    d = KelFile.create(str(tmp_path / "d.kel"))
    assert c.copy_file(d) == 0
    assert d.copy_file(c) == 0


@needs("write_array", "read_array")
@pytest.mark.parametrize(
    "array",
    [
        np.array([0.1, 1e300, -2.5, np.inf]),
        np.array([0.1, 3.25], dtype=np.float32),
        np.arange(10.0)[::-3],
        np.array([7, -8, 2147483647], dtype=np.int32),
        np.array([1, 2], dtype=np.int64),
    ],
    ids=["float64", "float32", "strided", "int32", "int64"],
)
def test_arrays_as_lists_convert_like_their_items(kel, array):
    """Arrays passed for lists give exactly what their items would give."""
    items = list(array)  # numpy scalars, converted one by one
    kel.write_array("/A/B/C/D/E/ARR/", float_values=array, double_values=array)
    kel.write_array("/A/B/C/D/E/ITEMS/", float_values=items, double_values=items)
    assert kel.read_array("/A/B/C/D/E/ARR/") == kel.read_array("/A/B/C/D/E/ITEMS/")
    if array.dtype.kind == "i":
        kel.write_array("/A/B/C/D/E/INT/", int_values=array)
        assert kel.read_array("/A/B/C/D/E/INT/")["int_values"] == [int(x) for x in array]


@needs("write_grid", "read_grid")
@pytest.mark.parametrize("as_array", [False, True])
def test_f32_narrowing_at_the_edge_of_the_range(kel, as_array):
    fmax = float(np.finfo(np.float32).max)
    values = [fmax + 2.0**102, fmax + 2.0**103, -(fmax + 2.0**103), float("nan")]
    data = np.array(values) if as_array else values
    kel.write_grid(P, 400, 4, 1, data, cell_size=fmax + 2.0**102)
    g = kel.read_grid(P)
    assert g["data"][:3] == [fmax, float("inf"), float("-inf")]
    assert np.isnan(g["data"][3])
    assert g["cell_size"] == fmax


def test_unaligned_and_read_only_arrays_are_stored_exactly(tmp_path):
    """Arrays are read in place; one whose memory is not aligned for its
    type, or that may not be written, is stored exactly all the same."""
    import numpy as np

    from ovikel import KelFile

    values = np.arange(10, dtype=np.float64) / 3
    unaligned = np.frombuffer(b"\0" + values.tobytes(), dtype=np.float64, offset=1)
    assert not unaligned.flags.aligned and not unaligned.flags.writeable
    times = np.frombuffer(b"\0" + np.arange(10, dtype=np.int32).tobytes(), dtype=np.int32, offset=1)
    with KelFile.create(str(tmp_path / "a.kel")) as kel:
        kel.write_ts("/A/B/C/01JAN2000/1HOUR/U/", unaligned, "CFS", "INST-VAL")
        kel.write_ts_irregular("/A/B/C/01JAN2000/IR-DAY/U/", times, unaligned, 60, "CFS", "INST-VAL")
        np.testing.assert_array_equal(kel.read_ts("/A/B/C/01JAN2000/1HOUR/U/"), values)
        np.testing.assert_array_equal(kel.read_ts("/A/B/C/01JAN2000/IR-DAY/U/"), values)

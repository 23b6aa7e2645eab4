"""The module, the KelFile class, the handle's lifecycle and the common
call sequence shared by every method."""

import importlib.metadata
import gc
import os
import subprocess
import sys
import weakref

import numpy as np
import pytest

import ovikel
from ovikel import KelFile

P = "/A/B/C/D/E/F/"

# A valid call for every instance method that needs the handle open.
VALID_CALLS = {
    "record_count": (),
    "record_type": (P,),
    "catalog": (),
    "read_text": (P,),
    "write_text": (P, "x"),
    "read_ts": (P,),
    "write_ts": (P, np.array([1.0]), "", ""),
    "write_ts_irregular": (P, np.array([1], dtype=np.int32), np.array([1.0]), 60, "", ""),
    "read_ts_window": (P, "01JAN2000", "01FEB2000"),
    "write_ts_multi": (P, np.array([1.0]), "01JAN2000", 3600, "", ""),
    "ts_get_sizes": (P,),
    "ts_retrieve_info": (P,),
    "ts_get_date_time_range": (P,),
    "read_pd": (P,),
    "write_pd": (P, np.array([1.0]), np.array([1.0]), 1, "", ""),
    "pd_retrieve_info": (P,),
    "read_array": (P,),
    "write_array": (P, [1]),
    "read_location": (P,),
    "write_location": (P,),
    "read_grid": (P,),
    "write_grid": (P, 400, 1, 1, [1.0]),
    "delete": (P,),
    "undelete": (P,),
    "squeeze": (),
    "check_file": (),
    "alias_add": (P, "/A/B/C/D/E/G/"),
    "alias_remove": (P,),
    "alias_list": (),
    "get_data_crc": (P,),
    "snapshot_crcs": (),
}

METHOD_ORDER = [
    "open", "create", "close", "record_count", "record_type", "catalog", "read_text",
    "write_text", "read_ts", "write_ts", "write_ts_irregular", "read_ts_window",
    "write_ts_multi", "ts_get_sizes", "ts_retrieve_info", "ts_get_date_time_range",
    "read_pd", "write_pd", "pd_retrieve_info", "read_array", "write_array",
    "read_location", "write_location", "read_grid", "write_grid", "delete", "undelete",
    "squeeze", "copy_record", "copy_file", "check_file", "alias_add", "alias_remove",
    "alias_list", "get_data_crc", "snapshot_crcs", "what_changed", "date_to_julian",
    "julian_to_ymd", "parse_date", "__enter__", "__exit__",
]


def present(names):
    return [n for n in names if n in KelFile.__dict__]


def test_module_attributes():
    # One source for the version: the installed distribution's metadata.
    assert ovikel.__version__ == importlib.metadata.version("ovikel") == "0.2.0"
    assert ovikel.__all__ == ["KelFile", "__version__"]
    assert ovikel.__doc__ and "KEL" in ovikel.__doc__
    assert not any(callable(getattr(ovikel, n)) and n != "KelFile" for n in dir(ovikel)
                   if not n.startswith("__"))


def test_method_table_order_and_docstrings():
    names = [n for n in KelFile.__dict__ if n in METHOD_ORDER]
    assert names == present(METHOD_ORDER)
    assert KelFile.open.__text_signature__ == "(path)"
    assert KelFile.open.__doc__ == "Open an existing KEL file."
    assert KelFile.close.__text_signature__ == "($self)"
    assert KelFile.__exit__.__text_signature__ == "($self, _exc_type=None, _exc_val=None, _exc_tb=None)"


def test_class_cannot_be_constructed_or_subclassed():
    with pytest.raises(TypeError, match="^No constructor defined for KelFile$"):
        KelFile()
    with pytest.raises(TypeError):
        KelFile("x.kel")
    with pytest.raises(TypeError):
        type("Sub", (KelFile,), {})
    assert KelFile.__base__ is object
    assert KelFile.__doc__


def test_instances_have_no_dict_and_no_weakrefs(kel):
    with pytest.raises(AttributeError):
        kel.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(kel)


def test_repr_follows_state(path):
    kel = KelFile.create(path)
    assert repr(kel) == "KelFile(open)" == str(kel)
    assert kel.close() is None
    assert kel.close() is None
    assert repr(kel) == "KelFile(closed)" == str(kel)


def test_context_manager_binds_same_handle_and_closes(path):
    KelFile.create(path).close()
    handle = KelFile.open(path)
    with handle as bound:
        assert bound is handle
    assert repr(handle) == "KelFile(closed)"
    # __enter__ on a closed handle succeeds.
    with handle as again:
        assert again is handle


def test_exception_in_with_block_propagates(path):
    class Boom(Exception):
        pass

    with pytest.raises(Boom):
        with KelFile.create(path) as kel:
            raise Boom()
    assert repr(kel) == "KelFile(closed)"


@pytest.mark.parametrize("args", [(), (1, "x", [2]), (None, None, None)])
def test_exit_accepts_any_objects(path, args):
    kel = KelFile.create(path)
    assert kel.__exit__(*args) is None
    assert repr(kel) == "KelFile(closed)"


def test_exit_keywords(path):
    kel = KelFile.create(path)
    kel.__exit__(_exc_tb=1, _exc_type=2)
    assert repr(kel) == "KelFile(closed)"


@pytest.mark.parametrize("name", present(VALID_CALLS))
def test_every_method_refuses_a_closed_handle(path, name):
    kel = KelFile.create(path)
    kel.close()
    with pytest.raises(OSError) as info:
        getattr(kel, name)(*VALID_CALLS[name])
    assert info.value.args == ("KEL file is closed",)


def test_handle_closed_when_collected(path):
    kel = KelFile.create(path)
    del kel
    gc.collect()
    with KelFile.open(path) as again:
        assert again.record_count() == 0


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: KelFile.open(), "KelFile.open() missing 1 required positional argument: 'path'"),
        (lambda: KelFile.open("a", "b"), "KelFile.open() takes 1 positional argument but 2 were given"),
        (lambda: KelFile.open(pathx="a"), "KelFile.open() got an unexpected keyword argument 'pathx'"),
        (lambda: KelFile.open("a", path="a"), "KelFile.open() got multiple values for argument 'path'"),
    ],
)
def test_argument_matching_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_no_argument_methods_refuse_arguments(kel):
    with pytest.raises(TypeError, match=r"^KelFile.close\(\) takes 0 positional arguments but 1 was given$"):
        kel.close(1)
    with pytest.raises(TypeError, match=r"^KelFile.record_count\(\)"):
        kel.record_count(x=1)


def test_argument_type_error_is_prefixed_and_chained():
    with pytest.raises(TypeError) as info:
        KelFile.open(42)
    assert str(info.value).startswith("argument 'path': ")
    assert isinstance(info.value.__cause__, TypeError)
    assert str(info.value) == "argument 'path': " + str(info.value.__cause__)


def test_keyword_and_positional_are_equivalent(path):
    KelFile.create(path=path).close()
    with KelFile.open(path=path) as a, KelFile.open(path) as b:
        assert a.record_count() == b.record_count() == 0


def test_a_surrogate_escape_in_a_path_names_its_byte(tmp_path):
    # Paths are file-system names, as open() takes them: the escape is the byte 0xFF.
    KelFile.create(str(tmp_path) + "/x\udcff.kel").close()
    assert os.listdir(os.fsencode(tmp_path)) == [b"x\xff.kel"]


def test_static_methods_work_on_closed_handles(path):
    if "parse_date" not in KelFile.__dict__:
        pytest.skip("dates not built yet")
    kel = KelFile.create(path)
    kel.close()
    assert kel.parse_date("01JAN2000") == KelFile.parse_date("01JAN2000")


@pytest.mark.parametrize("name", present(["copy_record", "copy_file"]))
def test_self_as_destination_is_already_borrowed(kel, name):
    args = ("/A/B/C/D/E/F/", kel) if name == "copy_record" else (kel,)
    with pytest.raises(RuntimeError) as info:
        getattr(kel, name)(*args)
    assert str(info.value) == "Already borrowed"
    assert repr(kel) == "KelFile(open)"
    assert kel.record_count() == 0


def test_reentrant_use_through_repr_of_a_borrowed_handle(kel):
    """A handle in exclusive use refuses shared use: repr from inside a
    conversion that calls back into Python."""
    if "write_text" not in KelFile.__dict__:
        pytest.skip("write_text not built yet")
    seen = []

    class Index:
        def __index__(self):
            for attempt in (lambda: repr(kel), kel.record_count, lambda: kel.read_text("/A/B/C/D/E/F/")):
                try:
                    attempt()
                    seen.append("ran")
                except RuntimeError as e:
                    seen.append(str(e))
            return 1

    if "write_location" in KelFile.__dict__:
        kel.write_location("/A/B/C/D/E/F/", coordinate_system=Index())
        assert seen == ["Already mutably borrowed", "Already mutably borrowed", "Already borrowed"]
        assert kel.record_count() == 1


def test_only_init_function_is_exported():
    nm = subprocess.run(["nm", "-D", "--defined-only", ovikel.__file__], capture_output=True, text=True)
    if nm.returncode != 0:
        pytest.skip("nm not available")
    symbols = [line.split()[-1] for line in nm.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_ovikel"]


def test_reinitialisation_returns_same_module():
    code = (
        "import sys, ovikel; m = ovikel; del sys.modules['ovikel']; "
        "import ovikel; assert ovikel is m; assert ovikel.KelFile is m.KelFile; print('ok')"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "ok", out.stderr


def test_sub_interpreter_is_refused():
    # The private module was renamed in 3.13, and its run_string returns
    # the failure there instead of raising it.
    code = (
        "import ovikel\n"
        "try:\n"
        "    import _interpreters as si\n"
        "except ImportError:\n"
        "    import _xxsubinterpreters as si\n"
        "i = si.create()\n"
        "try:\n"
        "    failed = si.run_string(i, 'import ovikel')\n"
        "except Exception as e:\n"
        "    print('refused', type(e).__name__, e)\n"
        "else:\n"
        "    print('imported' if failed is None else f'refused {failed.type.__name__} {failed.msg}')\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.startswith("refused"), out.stdout + out.stderr
    assert "ImportError" in out.stdout

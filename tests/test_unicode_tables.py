"""The core's Unicode tables: generated from the Unicode Character Database
by tools/gen_unicode_tables.py, and equal to ICU's answers for every code
point (ICU is needed only here, never by the built module)."""
import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLES = ROOT / "kel-core" / "src" / "format" / "unicode_tables.inc"
UCD = pathlib.Path("/usr/share/unicode")  # Debian's unicode-data, installed by tools/install.sh


def test_tables_are_what_the_generator_makes(tmp_path):
    out = tmp_path / "tables.inc"
    subprocess.run([sys.executable, str(ROOT / "tools" / "gen_unicode_tables.py"), str(UCD), str(out)],
                   check=True, capture_output=True)
    assert out.read_text() == TABLES.read_text()


def test_core_agrees_with_icu_for_every_code_point(tmp_path):
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "icu-uc"], check=True, capture_output=True,
                           text=True).stdout.split()
    exe = tmp_path / "unicode_check"
    subprocess.run([shutil.which("g++") or "g++", "-std=c++20", "-O1", f"-I{ROOT / 'kel-core' / 'src'}",
                    str(ROOT / "tests" / "unicode_check.cc"),
                    str(ROOT / "kel-core" / "src" / "format" / "unicode.cc"), *flags, "-o", str(exe)],
                   check=True)
    run = subprocess.run([str(exe)], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout
    assert "code points compared: 1112064" in run.stdout
    assert "mismatches: 0" in run.stdout


def test_built_module_needs_no_icu():
    import _kelkit
    import ovikel
    for module in (ovikel, _kelkit):
        linked = subprocess.run(["ldd", module.__file__], check=True, capture_output=True, text=True).stdout
        assert "libicu" not in linked, linked

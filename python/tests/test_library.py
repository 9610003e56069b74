"""The ctypes layer against the public header, and finding the library."""

import ctypes
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import REPOSITORY
from tervola import capi

HEADER = REPOSITORY / "api" / "tervola.h"

SCALARS = {
    "BOOL": ctypes.c_int32, "DWORD": ctypes.c_uint32, "UINT": ctypes.c_uint,
    "uint32_t": ctypes.c_uint32, "int32_t": ctypes.c_int32,
    "uint16_t": ctypes.c_uint16, "uint8_t": ctypes.c_uint8,
    "float": ctypes.c_float, "double": ctypes.c_double,
    "HANDLE": ctypes.c_void_p, "LPOVERLAPPED": ctypes.POINTER(capi.OVERLAPPED),
}
RECORDS = {name: getattr(capi, name) for name in (
    "OVERLAPPED", "ChannelMap16", "GroupFlags", "DacSettings",
    "DigitalIOState", "ScaleTable", "FilterSpec")}


def ctypes_of(declaration: str):
    """The ctypes types a C parameter or result type may be declared as."""
    text = declaration.replace("const ", "").strip()
    stars = text.count("*")
    base = text.replace("*", "").strip()
    if base == "void":
        return {None: [None], 1: [ctypes.c_void_p],
                2: [ctypes.POINTER(ctypes.c_void_p)]}.get(stars or None)
    if base == "char" and stars == 1:
        return [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char)]
    kind = SCALARS.get(base) or RECORDS[base]
    for _ in range(stars):
        kind = ctypes.POINTER(kind)
    return [kind]


def header_declarations():
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    pattern = re.compile(r"TERVOLA_EXPORT\s+([\w\s*]+?)\s*(?:TERVOLA_CALL\s+)?"
                         r"(\w+)\s*\(([^)]*)\);")
    for result, name, parameters in pattern.findall(text):
        parameters = " ".join(parameters.split())
        types = [] if parameters in ("", "void") else [
            re.sub(r"\w+$", "", p.strip()) for p in parameters.split(",")]
        yield name, result, types


def test_every_declaration_of_the_header_is_bound_with_its_types():
    declared = dict(capi.EXPORTS, **capi.SYSTEM_CALLS, **capi.BACKEND_CALLS)
    names = set()
    for name, result, parameters in header_declarations():
        names.add(name)
        restype, argtypes = declared[name]
        assert restype in ctypes_of(result), name
        assert len(argtypes) == len(parameters), name
        for bound, c_type in zip(argtypes, parameters):
            assert bound in ctypes_of(c_type), f"{name}: {c_type}"
    assert len([n for n in names if n.startswith("OM_")]) == 38
    assert names == set(declared)


@pytest.mark.parametrize("record, size", [
    (capi.ChannelMap16, 16), (capi.GroupFlags, 16), (capi.DacSettings, 8),
    (capi.DigitalIOState, 16), (capi.ScaleTable, 128), (capi.FilterSpec, 20),
    (capi.OVERLAPPED, 2 * ctypes.sizeof(ctypes.c_void_p) + 8
     + ctypes.sizeof(ctypes.c_void_p)),
])
def test_records_have_the_layout_of_the_header(record, size):
    assert ctypes.sizeof(record) == size


def test_generator_settings_use_natural_alignment():
    offsets = [getattr(capi.DacSettings, f).offset
               for f in ("waveshape", "amplitude", "frequency", "offset")]
    assert offsets == [0, 2, 4, 6]


def run_python(code: str, package_parent: Path, **environment):
    env = {k: v for k, v in os.environ.items() if k != "TERVOLA_LIBRARY"}
    env.update(environment, PYTHONPATH=str(package_parent),
               PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-c", code], env=env,
                          capture_output=True, text=True, cwd=package_parent)


@pytest.fixture
def bare_package(tmp_path):
    """A copy of the package without a library beside it."""
    import tervola
    source = Path(tervola.__file__).parent
    shutil.copytree(source, tmp_path / "tervola",
                    ignore=shutil.ignore_patterns("libtervola.so*", "*.pyc"))
    return tmp_path


def test_a_missing_library_is_named_with_every_place_looked(bare_package):
    missing = bare_package / "nowhere" / "libtervola.so"
    result = run_python("import tervola; tervola.devices()", bare_package,
                        TERVOLA_LIBRARY=str(missing))
    assert result.returncode != 0
    message = result.stderr
    assert "cannot find the tervola library" in message
    beside = message.index(str(bare_package / "tervola" / "libtervola.so"))
    variable = message.index(str(missing))
    system = message.index("the system library path")
    assert beside < variable < system


@pytest.mark.parametrize("form", ["file", "folder"])
def test_the_environment_names_the_library_or_its_folder(bare_package, form):
    found = Path(capi.library().path).resolve()
    given = found if form == "file" else found.parent
    if form == "folder" and not (given / "libtervola.so").exists():
        pytest.skip("the loaded library has no plain libtervola.so beside it")
    result = run_python("import tervola; print(tervola.capi.library().path)",
                        bare_package, TERVOLA_LIBRARY=str(given))
    assert result.returncode == 0, result.stderr
    assert Path(result.stdout.strip()).resolve() == found


def test_the_library_of_the_tools_prefix_on_the_path_is_found(bare_package):
    prefix = bare_package / "prefix"
    (prefix / "bin").mkdir(parents=True)
    (prefix / "lib").mkdir()
    tool = prefix / "bin" / "tervola"
    tool.write_text("#!/bin/sh\n")
    tool.chmod(0o755)
    found = Path(capi.library().path).resolve()
    (prefix / "lib" / "libtervola.so.0").symlink_to(found)
    result = run_python("import tervola; print(tervola.capi.library().path)",
                        bare_package, PATH=f"{prefix / 'bin'}:/usr/bin:/bin")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(prefix / "lib" / "libtervola.so.0")


def test_the_filter_folder_is_the_librarys(bare_package):
    folder = bare_package / "no-filters"
    folder.mkdir()
    result = run_python("import tervola; print(tervola.filter_folder());"
                        " print(len(tervola.bandpass_filters()))",
                        bare_package, TERVOLA_FILTER_DIR=str(folder),
                        TERVOLA_LIBRARY=capi.library().path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [str(folder), "0"]


def test_a_folder_with_the_library_in_an_architecture_folder(tmp_path,
                                                              monkeypatch):
    # As on 64-bit Windows, where an SDK folder holds the DLL in bin/x64.
    found = Path(capi.library().path).resolve()
    monkeypatch.setattr(capi, "LIBRARY_SUBFOLDERS", ("", "x64", "bin/x64"))
    monkeypatch.setattr(capi, "__file__", str(tmp_path / "package" / "capi.py"))
    sdk = tmp_path / "sdk"
    (sdk / "bin" / "x64").mkdir(parents=True)
    (sdk / "bin" / "x64" / "libtervola.so").symlink_to(found)
    monkeypatch.setenv("TERVOLA_LIBRARY", str(sdk))
    assert capi._load().path == str(sdk / "bin" / "x64" / "libtervola.so")

    monkeypatch.setenv("TERVOLA_LIBRARY", str(tmp_path / "empty"))
    monkeypatch.setattr(capi.ctypes.util, "find_library", lambda name: None)
    monkeypatch.setattr(capi, "LIBRARY_FILE_NAMES", ("absent.so",))
    with pytest.raises(capi.TervolaError) as error:
        capi._load()
    bits = 8 * ctypes.sizeof(ctypes.c_void_p)
    assert f"for this {bits}-bit Python" in str(error.value)
    assert str(tmp_path / "package" / "bin" / "x64" / "absent.so") in str(
        error.value)


def test_the_library_exports_everything_declared():
    assert capi.library().missing == []

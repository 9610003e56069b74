"""The library's C interface, declared for ctypes.

Everything here mirrors ``tervola.h`` exactly: the records, every export with
its argument and result types, and (on the host build) the Windows-style
event and overlapped calls that ``libtervola.so`` offers under its own names
(``tervola_CreateEventA`` for ``CreateEventA``, ...). On Windows the exports
come from ``TERVOLA.DLL`` with the standard calling convention and the event
calls from kernel32.

The library is found, in this order:

1. beside this package (the folder that holds ``tervola/``'s modules),
2. through the environment variable ``TERVOLA_LIBRARY`` (the library file
   itself, or the folder that holds it),
3. in the install prefix of the ``tervola`` tool on the ``PATH`` (its
   ``lib`` folder, as ``cmake --install`` lays it out),
4. on the system's library path.

On Windows it is the DLL of the interpreter's architecture (the 32-bit
``TERVOLA.DLL`` for a 32-bit Python, the 64-bit one for a 64-bit Python),
which each folder may also hold in an ``x86`` or ``x64`` folder of its own or,
as the SDK does, in ``bin/x86`` or ``bin/x64``.

:func:`library` loads it on first use and raises
:class:`tervola.TervolaError` naming every place it looked.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import shutil
import sys
import sysconfig
import threading
from collections.abc import Iterator
from ctypes import (POINTER, Structure, c_char, c_char_p, c_double, c_float,
                    c_int32, c_size_t, c_uint, c_uint8, c_uint16, c_uint32,
                    c_void_p)
from pathlib import Path

from ._header import VALUES
from .errors import TervolaError

ON_WINDOWS = sys.platform == "win32"

LIBRARY_ENVIRONMENT_VARIABLE = "TERVOLA_LIBRARY"
# A process loads only a library of its own architecture.
INTERPRETER_BITS = ctypes.sizeof(c_void_p) * 8
if ON_WINDOWS:
    LIBRARY_FILE_NAMES = ("TERVOLA.DLL",)
    # The DLL of this interpreter's architecture: in the folder itself, in
    # an x86 or x64 folder there (both DLLs side by side), or in the bin
    # folder of the SDK.
    _ARCHITECTURE = "x64" if INTERPRETER_BITS == 64 else "x86"
    LIBRARY_SUBFOLDERS = ("", _ARCHITECTURE, f"bin/{_ARCHITECTURE}")
    LIBRARY_DESCRIPTION = f"the {INTERPRETER_BITS}-bit TERVOLA.DLL"
else:
    LIBRARY_FILE_NAMES = ("libtervola.so", "libtervola.so.0")
    LIBRARY_SUBFOLDERS = ("",)
    LIBRARY_DESCRIPTION = "libtervola.so"

# Windows types as the header defines them.
BOOL = c_int32
DWORD = c_uint32
UINT = c_uint
HANDLE = c_void_p
ULONG_PTR = c_size_t

INVALID_HANDLE_VALUE = ctypes.c_void_p(-1).value
INFINITE = 0xFFFFFFFF
WAIT_OBJECT_0 = 0x00000000
WAIT_TIMEOUT = 0x00000102
WAIT_FAILED = 0xFFFFFFFF
STATUS_PENDING = 0x00000103
ERROR_IO_INCOMPLETE = 996
ERROR_OPERATION_ABORTED = 995

# Every read buffer begins with this many header bytes; the samples follow
# as 32-bit little-endian floats.
READ_HEADER_SIZE = VALUES["TERVOLA_READ_HEADER_SIZE"]
# Room that OM_GetLastError writes its text into.
ERROR_TEXT_SIZE = VALUES["TERVOLA_ERROR_TEXT_SIZE"]
# OM_GetSerial hands out 13 characters and a terminating zero.
SERIAL_BUFFER_SIZE = 14


class OVERLAPPED(Structure):
    _fields_ = [
        ("Internal", ULONG_PTR),
        ("InternalHigh", ULONG_PTR),
        ("Offset", DWORD),
        ("OffsetHigh", DWORD),
        ("hEvent", HANDLE),
    ]


class ChannelMap16(Structure):
    """One byte per channel: entry k belongs to channel k + 1."""
    _fields_ = [("entry", c_uint8 * 16)]


class GroupFlags(Structure):
    """One 32-bit boolean per electrode group, A to D."""
    _fields_ = [("group", BOOL * 4)]


class DacSettings(Structure):
    """The signal generator; natural alignment, 8 bytes."""
    _fields_ = [
        ("waveshape", c_uint8),
        ("amplitude", c_uint16),
        ("frequency", c_uint16),
        ("offset", c_uint16),
    ]


class DigitalIOState(Structure):
    """The four digital lines, each 0 or 1."""
    _fields_ = [("line", BOOL * 4)]


class ScaleTable(Structure):
    """Gain factors, then offsets, of channels 1 to 16."""
    _fields_ = [("factor", c_float * 16), ("offset", c_float * 16)]


class FilterSpec(Structure):
    """Five descriptor values of one catalogue filter."""
    _fields_ = [("value", c_float * 5)]


_P = POINTER
# name: (result type, argument types), as tervola.h declares them.
EXPORTS = {
    "OM_GetDriverVersion": (c_float, []),
    "OM_OpenDevice": (HANDLE, [c_int32]),
    "OM_OpenDeviceEx": (HANDLE, [c_char_p]),
    "OM_CloseDevice": (BOOL, [_P(HANDLE)]),
    "OM_GetSerial": (BOOL, [HANDLE, _P(c_char), c_uint32]),
    "OM_GetLastError": (BOOL, [_P(c_uint16), _P(c_char)]),
    "OM_SetSampleRate": (BOOL, [HANDLE, c_uint16]),
    "OM_SetBufferSize": (BOOL, [HANDLE, c_uint16]),
    "OM_Start": (BOOL, [HANDLE]),
    "OM_Stop": (BOOL, [HANDLE]),
    "OM_GetData": (BOOL, [HANDLE, c_void_p, c_uint32, _P(OVERLAPPED)]),
    "OM_ResetTransfer": (BOOL, [HANDLE]),
    "OM_SetChannels": (BOOL, [HANDLE, _P(c_uint8), c_uint8]),
    "OM_SetBipolar": (BOOL, [HANDLE, ChannelMap16]),
    "OM_SetDRLChannel": (BOOL, [HANDLE, ChannelMap16]),
    "OM_SetMode": (BOOL, [HANDLE, c_uint8]),
    "OM_GetMode": (BOOL, [HANDLE, _P(c_uint8)]),
    "OM_SetGround": (BOOL, [HANDLE, GroupFlags]),
    "OM_GetGround": (BOOL, [HANDLE, _P(GroupFlags)]),
    "OM_SetReference": (BOOL, [HANDLE, GroupFlags]),
    "OM_GetReference": (BOOL, [HANDLE, _P(GroupFlags)]),
    "OM_SetDAC": (BOOL, [HANDLE, DacSettings]),
    "OM_SetDigitalOut": (BOOL, [HANDLE, c_uint8, c_uint8]),
    "OM_GetDigitalIO": (BOOL, [HANDLE, _P(DigitalIOState)]),
    "OM_EnableTriggerLine": (BOOL, [HANDLE, c_uint8]),
    "OM_EnableSC": (BOOL, [HANDLE, c_uint16]),
    "OM_SetSlave": (BOOL, [HANDLE, c_uint8]),
    "OM_SetScale": (BOOL, [HANDLE, _P(ScaleTable)]),
    "OM_GetScale": (BOOL, [HANDLE, _P(ScaleTable)]),
    "OM_VR": (BOOL, [c_int32, _P(c_void_p), c_int32, c_int32]),
    "OM_GetNumberOfFilter": (BOOL, [_P(c_int32)]),
    "OM_GetFilterSpec": (BOOL, [_P(FilterSpec)]),
    "OM_SetBandPass": (BOOL, [HANDLE, c_uint8, c_int32]),
    "OM_GetNumberOfNotch": (BOOL, [_P(c_int32)]),
    "OM_GetNotchSpec": (BOOL, [_P(FilterSpec)]),
    "OM_SetNotch": (BOOL, [HANDLE, c_uint8, c_int32]),
    "OM_GetImpedance": (BOOL, [HANDLE, c_uint8, _P(c_double)]),
    "OM_Calibrate": (BOOL, [HANDLE, _P(ScaleTable)]),
}

# The Windows calls that posting and waiting for a read need: from
# libtervola.so on the host build, where their names carry this prefix, from
# kernel32 on Windows.
SYSTEM_CALL_PREFIX = "" if ON_WINDOWS else "tervola_"
SYSTEM_CALLS = {
    "CreateEventA": (HANDLE, [c_void_p, BOOL, BOOL, c_char_p]),
    "SetEvent": (BOOL, [HANDLE]),
    "ResetEvent": (BOOL, [HANDLE]),
    "WaitForSingleObject": (DWORD, [HANDLE, DWORD]),
    "CloseHandle": (BOOL, [HANDLE]),
    "GetOverlappedResult": (BOOL, [HANDLE, _P(OVERLAPPED), _P(DWORD), BOOL]),
    "CancelIoEx": (BOOL, [HANDLE, _P(OVERLAPPED)]),
    "GetLastError": (DWORD, []),
    "Sleep": (None, [DWORD]),
    # Where the library reads its filter tables (Windows: the system
    # directory).
    "GetSystemDirectoryA": (UINT, [_P(c_char), UINT]),
}

# Which backend serves an amplifier ("usb", "virtual", "driver"): calls of
# the host build's library only, not part of TERVOLA.DLL.
BACKEND_CALLS = {} if ON_WINDOWS else {
    "tervola_backend_name": (c_char_p, [HANDLE]),
    "tervola_active_backend_name": (c_char_p, [c_uint32]),
    "tervola_member_backend_name": (c_char_p, [c_uint32, _P(BOOL)]),
}


class Library:
    """The loaded library: every export and system call as an attribute.

    An export that the loaded file lacks (an older or partial build) stays
    an attribute that raises :class:`TervolaError` naming it when called.
    """

    def __init__(self, path: str, handle: ctypes.CDLL, system: ctypes.CDLL):
        self.path = path
        self.missing = []
        for table, source, prefix in ((EXPORTS, handle, ""),
                                      (SYSTEM_CALLS, system,
                                       SYSTEM_CALL_PREFIX),
                                      (BACKEND_CALLS, handle, "")):
            for name, (restype, argtypes) in table.items():
                try:
                    function = getattr(source, prefix + name)
                except AttributeError:
                    self.missing.append(prefix + name)
                    setattr(self, name, self._absent(prefix + name))
                    continue
                function.restype = restype
                function.argtypes = argtypes
                setattr(self, name, function)

    def system_error(self) -> int:
        """The reason of the last failed system call on this thread."""
        if ON_WINDOWS:
            return ctypes.get_last_error()
        return self.GetLastError()

    def _absent(self, name: str):
        def call(*_arguments):
            raise TervolaError(f"{self.path} does not export {name}")
        call.__name__ = name
        return call


def candidate_locations() -> Iterator[tuple[str, str]]:
    """Where the library is looked for, in order: (description, path). The
    system's own search runs only once the others have been tried."""
    def in_folder(folder: Path) -> list[Path]:
        return [folder / sub / name for sub in LIBRARY_SUBFOLDERS
                for name in LIBRARY_FILE_NAMES]

    for path in in_folder(Path(__file__).resolve().parent):
        yield "beside the package", str(path)
    configured = os.environ.get(LIBRARY_ENVIRONMENT_VARIABLE)
    if configured:
        where = Path(configured)
        for path in in_folder(where) if where.is_dir() else [where]:
            yield f"${LIBRARY_ENVIRONMENT_VARIABLE}", str(path)
    for folder in _tool_library_folders():
        for name in LIBRARY_FILE_NAMES:
            yield "the prefix of the tervola tool", str(folder / name)
    found = ctypes.util.find_library("TERVOLA" if ON_WINDOWS else "tervola")
    for name in ((found,) if found else ()) + LIBRARY_FILE_NAMES:
        yield "the system library path", name


def _tool_library_folders() -> list[Path]:
    """The library folders of the prefix that holds the tervola tool found
    on the PATH: <prefix>/bin/tervola beside <prefix>/lib (or lib64, or the
    system's multiarch folder under lib)."""
    tool = shutil.which("tervola")
    if tool is None:
        return []
    prefix = Path(tool).resolve().parent.parent
    folders = [prefix / "lib", prefix / "lib64"]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        folders.append(prefix / "lib" / multiarch)
    return folders


def _open(path: str):
    if ON_WINDOWS:
        return (ctypes.WinDLL(path),
                ctypes.WinDLL("kernel32", use_last_error=True))
    handle = ctypes.CDLL(path)
    return handle, handle


_loaded: Library | None = None
_loading = threading.Lock()


def library() -> Library:
    """The library, loaded on first use."""
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded = _load()
        return _loaded


def _load() -> Library:
    tried = []
    for description, path in candidate_locations():
        is_file_path = os.path.dirname(path) != ""
        if is_file_path and not os.path.exists(path):
            tried.append(f"  {description}: {path} (not there)")
            continue
        try:
            handle, system = _open(path)
        except OSError as error:
            tried.append(f"  {description}: {path} ({error})")
            continue
        return Library(path, handle, system)
    raise TervolaError(
        f"cannot find the tervola library ({LIBRARY_DESCRIPTION}, for this"
        f" {INTERPRETER_BITS}-bit Python); looked in order:\n"
        + "\n".join(tried)
        + f"\nput it beside the package, set {LIBRARY_ENVIRONMENT_VARIABLE}"
        " to the library file or its folder, put the tervola tool of its"
        " install prefix on the PATH, or install it on the system library"
        " path")

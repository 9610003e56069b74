"""Finding, opening and driving one amplifier."""

from __future__ import annotations

import ctypes
import enum
import os
import threading
import time
import warnings
import weakref
from collections.abc import Iterable, Iterator, Mapping, Sequence
from typing import Callable, NamedTuple, Union

import numpy as np

from . import _checks as check
from ._calls import call, failure, last_error
from ._header import VALUES
from ._session import Session
from .capi import (HANDLE, SERIAL_BUFFER_SIZE, ChannelMap16, DacSettings,
                   DigitalIOState, GroupFlags, ScaleTable, library)
from .catalogue import Filter, bandpass_filters, filter_folder, notch_filters
from .bids import RecordingFacts
from .errors import InvalidArgument, TervolaError
from .files import DEFAULT_MONTAGE, BiosignalWriter, Header, montage_labels
from .lsl import Outlet

PORTS = range(0, 256)
# The library serves at most this many amplifiers at once.
MAX_AMPLIFIERS = 4
ELECTRODES = range(1, 21)
MAX_RATE = 38400
MAX_BUFFER_SCANS = 65535

# What the arguments that name channels, per-channel tables and electrode
# groups accept.
Channels = Union[int, Iterable[int], str]  # "all": channels 1 to 16
ChannelTable = Union[Mapping[int, int], Iterable[int]]
Groups = Union[str, Iterable[str], Iterable[bool]]

# Codes that these exports store on every failure that the package's own
# checks leave possible (the handle is never -1, the arguments are valid).
MEASURE_MODE_REQUIRED = VALUES["TERVOLA_ERROR_NOT_IN_MEASURE_MODE"]


class Mode(enum.IntEnum):
    """Operating modes, as set_mode takes them and mode() returns them
    (mode 3 exists too and is a plain 3)."""
    MEASURE = 0
    IMPEDANCE = 1
    CALIBRATION = 2


# The mode byte the amplifier reports for each mode: the mode code that
# setting the mode sent.
MODE_BYTES = {1: Mode.MEASURE, 3: Mode.IMPEDANCE, 2: Mode.CALIBRATION, 4: 3}
MODE_WORDS = {Mode.MEASURE: "measure mode", Mode.IMPEDANCE: "impedance mode",
              Mode.CALIBRATION: "calibration mode", 3: "mode 3"}

# A band-pass: a catalogue index, an entry, (low, high) in Hz (None or 0
# for a side that is off), or the tool's text ("0.5-70", "off-30"); a
# notch: an entry, its centre in Hz (50) or the tool's text ("50Hz").
FilterChoice = Union[int, float, Filter, tuple, str, None]
PathLike = Union[str, "os.PathLike[str]"]


class DeviceInfo(NamedTuple):
    port: int
    serial: str
    # "usb", "virtual" (the virtual amplifier, never a real one) or
    # "driver"; None where the library does not say (TERVOLA.DLL).
    backend: str | None = None

    @property
    def virtual(self) -> bool:
        return self.backend == "virtual"


class Scaling(NamedTuple):
    """Gain factors and offsets of channels 1 to 16."""
    factors: np.ndarray
    offsets: np.ndarray


def driver_version() -> float:
    return library().OM_GetDriverVersion()


def _serial_of(handle: int) -> str:
    buffer = ctypes.create_string_buffer(SERIAL_BUFFER_SIZE)
    call("OM_GetSerial", handle, buffer, SERIAL_BUFFER_SIZE)
    return buffer.value.decode("latin-1")


# A notch is named by its centre within this distance, as the tool names it.
NOTCH_CENTRE_TOLERANCE_HZ = 0.5


def _cut_off(value) -> float:
    """A band-pass side in Hz: None, 0 or "off" for a side that is off."""
    if value is None or (isinstance(value, str) and value.strip() == "off"):
        return 0.0
    if isinstance(value, str):
        try:
            value = float(value)
        except ValueError:
            raise InvalidArgument(
                f"a cut-off is a frequency in Hz or 'off', not {value!r}"
            ) from None
    return check.number("cut-off frequency", value)


def _same_frequency(catalogue: float, asked: float) -> bool:
    return abs(catalogue - asked) <= 1e-4 * max(1.0, asked)


def _filters_at(entries: list[Filter], rate: int) -> str:
    at_rate = [entry for entry in entries if entry.rate_hz == rate]
    if not entries:
        return " (the catalogue is empty: its table file was not found)"
    if not at_rate:
        return ""
    return "; those made for it are " + ", ".join(
        f"{entry.low_hz:g}-{entry.high_hz:g} Hz" for entry in at_rate)


def _backend_of(handle: int) -> str | None:
    lib = library()
    if not hasattr(lib, "tervola_backend_name") or \
            "tervola_backend_name" in lib.missing:
        return None
    name = lib.tervola_backend_name(handle)
    return name.decode("ascii") if name else None


def _close_handle(handle: int) -> bool:
    variable = HANDLE(handle)
    return bool(library().OM_CloseDevice(ctypes.byref(variable)))


class _HandleOwner:
    """Closes the handle of an amplifier that was dropped without close(),
    but only once the clean-up of its running stream has run: in a
    reference cycle the collector may reach the amplifier first."""

    def __init__(self, handle: int):
        self.handle = handle
        self.streaming = False
        self.orphaned = False

    def amplifier_gone(self) -> None:
        self.orphaned = True
        if not self.streaming:
            _close_handle(self.handle)

    def stream_ended(self) -> None:
        self.streaming = False
        if self.orphaned:
            _close_handle(self.handle)


def devices() -> list[DeviceInfo]:
    """The amplifiers present that can be opened now, by port.

    An amplifier that a handle holds (in this process or another) cannot be
    opened and is not listed; neither is one whose hardware version the
    library refuses.
    """
    lib = library()
    found = []
    for port in PORTS:
        handle = lib.OM_OpenDevice(port)
        if not handle:
            continue
        try:
            found.append(DeviceInfo(port, _serial_of(handle),
                                    _backend_of(handle)))
        finally:
            _close_handle(handle)
        if len(found) == MAX_AMPLIFIERS:
            break
    return found


def open(port: int | None = None, serial: str | None = None) -> Amplifier:
    """Opens an amplifier: by port, by serial number, by both (the port's
    amplifier must carry that serial number), or the first one found."""
    if port is not None:
        port = check.integer("port", port, PORTS.start, PORTS.stop - 1)
    if serial is not None:
        serial = _checked_serial(serial)
    lib = library()
    before, _ = last_error()
    if port is None and serial is None:
        for candidate in PORTS:
            handle = lib.OM_OpenDevice(candidate)
            if handle:
                return Amplifier(handle, candidate)
        raise failure("OM_OpenDevice", before, what="no amplifier found")
    if port is None:
        handle = lib.OM_OpenDeviceEx(serial.encode("ascii"))
        if not handle:
            raise failure("OM_OpenDeviceEx", before,
                          what=f"no amplifier with serial number {serial}")
        return Amplifier(handle, None)
    handle = lib.OM_OpenDevice(port)
    if not handle:
        raise failure("OM_OpenDevice", before,
                      what=f"no amplifier on port {port}")
    amplifier = Amplifier(handle, port)
    if serial is not None and amplifier.serial != serial:
        found = amplifier.serial
        amplifier.close()
        raise TervolaError(f"the amplifier on port {port} has serial number"
                           f" {found}, not {serial}")
    return amplifier


def _checked_serial(serial) -> str:
    if not isinstance(serial, str):
        raise InvalidArgument(f"serial must be a string, not {serial!r}")
    if len(serial) != SERIAL_BUFFER_SIZE - 1 or not serial.isascii() or \
            "\0" in serial:
        raise InvalidArgument(
            f"a serial number has {SERIAL_BUFFER_SIZE - 1} ASCII characters,"
            f" not {serial!r}")
    return serial


class Amplifier:
    """One open amplifier. Use it as a context manager, or call close().

    The library remembers nothing of the configuration, so this object keeps
    the sampling rate and channel list it set: stream() needs both. The
    built-in procedures (impedance, calibrate) reconfigure the amplifier,
    after which both have to be set again.
    """

    def __init__(self, handle: int, port: int | None):
        self._handle = handle
        self.port = port
        self._rate: int | None = None
        self._channels: tuple[int, ...] | None = None
        # Off at power-up and after the procedures; only this object turns
        # it on.
        self._trigger_line = False
        # The filter each channel was given (None: none); a channel missing
        # has an unknown one.
        self._bandpass: dict[int, Filter | None] = {}
        self._notch: dict[int, Filter | None] = {}
        self._active_stream = None
        try:
            self.serial = _serial_of(handle)
            self.backend = _backend_of(handle)
        except BaseException:
            _close_handle(handle)
            raise
        # An amplifier dropped without close() is closed when collected: the
        # handle is exclusive, so a leaked one would keep it from opening.
        self._owner = _HandleOwner(handle)
        self._finalizer = weakref.finalize(self, self._owner.amplifier_gone)

    # Lifetime -------------------------------------------------------------

    def __enter__(self) -> Amplifier:
        return self

    def __exit__(self, *_exception) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self._handle else "closed"
        shown = f"{self.serial} (virtual)" if self.virtual else self.serial
        return f"<tervola.Amplifier {shown} port={self.port} {state}>"

    @property
    def virtual(self) -> bool:
        """True for the virtual amplifier, which is never a real one."""
        return self.backend == "virtual"

    @property
    def shown_name(self) -> str:
        """The serial number, marked when the amplifier is virtual, as
        files name it."""
        return (f"{self.serial} (virtual amplifier)" if self.virtual
                else self.serial)

    @property
    def closed(self) -> bool:
        return not self._handle

    def close(self) -> None:
        """Ends a running stream (stopping the amplifier) and closes the
        handle. Closing twice does nothing. From another thread than the
        stream's, it waits until the stream has ended."""
        if not self._handle:
            return
        try:
            stream = self._running_stream()
            if stream is not None:
                stream.close()
        finally:
            handle, self._handle = self._handle, None
            self._finalizer.detach()
            if not _close_handle(handle):
                raise TervolaError("OM_CloseDevice failed",
                                   function="OM_CloseDevice")

    def _open_handle(self) -> int:
        if not self._handle:
            raise TervolaError("the amplifier is closed")
        return self._handle

    def _running_stream(self):
        return self._active_stream() if self._active_stream else None

    def _idle_handle(self) -> int:
        handle = self._open_handle()
        if self._running_stream() is not None:
            raise TervolaError("a stream is running on this amplifier; close"
                               " it first")
        return handle

    # Acquisition settings -------------------------------------------------

    @property
    def rate(self) -> int | None:
        """The sampling rate this object set, in Hz (None until set)."""
        return self._rate

    @property
    def channels(self) -> tuple[int, ...] | None:
        """The recorded channels this object set, in order (None until
        set)."""
        return self._channels

    @property
    def scan_width(self) -> int | None:
        """Values per scan: the channels, and the digital lines while the
        trigger line is on."""
        if self._channels is None:
            return None
        return len(self._channels) + int(self._trigger_line)

    def set_rate(self, rate: int) -> None:
        rate = check.integer("rate", rate, 1, MAX_RATE)
        call("OM_SetSampleRate", self._idle_handle(), rate)
        self._rate = rate

    def set_channels(self, channels: Iterable[int]) -> None:
        """The recorded channels (1 to 16, each once), in scan order."""
        chosen = check.channel_list(channels)
        array = (ctypes.c_uint8 * len(chosen))(*chosen)
        call("OM_SetChannels", self._idle_handle(), array, len(chosen))
        self._channels = chosen

    def set_bipolar(self, partners: ChannelTable) -> None:
        """Bipolar partners: {channel: partner channel} (others none), or 16
        entries where 0 means no partner."""
        self._send_table("OM_SetBipolar", check.channel_table(partners,
                                                              "partners"))

    def set_drl(self, table: ChannelTable) -> None:
        """The driven-right-leg table: {channel: value} or 16 values, each
        0 to 16, passed to the amplifier unchanged."""
        self._send_table("OM_SetDRLChannel", check.channel_table(table, "drl"))

    def _send_table(self, function: str, entries: list[int]) -> None:
        table = ChannelMap16()
        table.entry[:] = entries
        call(function, self._open_handle(), table)

    # Filters --------------------------------------------------------------

    def set_bandpass(self, channels: Channels,
                     filter: FilterChoice) -> None:
        """Selects a band-pass filter on one or several channels ("all" for
        every channel): by its cut-offs, as the tool takes them ((0.5, 70),
        (None, 30), "0.5-70", "off-30"), by catalogue index or entry; None
        clears their band-pass filter. The filter must be made for the
        sampling rate set."""
        self._select("OM_SetBandPass", bandpass_filters, channels,
                     self._bandpass_choice(filter), self._bandpass)

    def set_notch(self, channels: Channels,
                  filter: FilterChoice) -> None:
        """Selects a notch filter on one or several channels ("all" for
        every channel): by its centre frequency in Hz (50, or "50Hz" as the
        tool takes it) or by catalogue entry; None clears their notch
        filter. The filter must be made for the sampling rate set."""
        self._select("OM_SetNotch", notch_filters, channels,
                     self._notch_choice(filter), self._notch)

    def _rate_for_filters(self) -> int:
        if self._rate is None:
            raise InvalidArgument(
                "set_rate first: a filter is made for one sampling rate")
        return self._rate

    def _bandpass_choice(self, filter: FilterChoice) -> FilterChoice:
        """A band-pass given by its cut-offs, as its catalogue entry."""
        if isinstance(filter, str):
            low, dash, high = filter.removesuffix("Hz").partition("-")
            if not dash:
                raise InvalidArgument(
                    f"a band-pass is LOW-HIGH in Hz, such as 0.5-70 or"
                    f" off-30, not {filter!r}")
            filter = (low, high)
        if isinstance(filter, Filter) or not isinstance(filter, tuple):
            return filter
        if len(filter) != 2:
            raise InvalidArgument(
                f"a band-pass is (low, high) in Hz, not {filter!r}")
        low, high = (_cut_off(value) for value in filter)
        rate = self._rate_for_filters()
        for entry in bandpass_filters():
            if entry.rate_hz == rate and _same_frequency(entry.low_hz, low) \
                    and _same_frequency(entry.high_hz, high):
                return entry
        raise InvalidArgument(
            f"no band-pass filter {low:g}-{high:g} Hz is made for {rate} Hz"
            + _filters_at(bandpass_filters(), rate))

    def _notch_choice(self, filter: FilterChoice) -> FilterChoice:
        """A notch given by its centre frequency, as its catalogue entry."""
        if filter is None or isinstance(filter, Filter):
            return filter
        if isinstance(filter, str):
            text = filter.removesuffix("Hz").removesuffix("hz")
            try:
                filter = float(text)
            except ValueError:
                raise InvalidArgument(
                    f"a notch is its centre frequency, such as 50 or"
                    f" '50Hz', not {filter!r}") from None
        centre = check.number("notch centre frequency", filter)
        rate = self._rate_for_filters()
        for entry in notch_filters():
            if entry.rate_hz == rate and abs(
                    (entry.low_hz + entry.high_hz) / 2 - centre) <= \
                    NOTCH_CENTRE_TOLERANCE_HZ:
                return entry
        raise InvalidArgument(
            f"no notch filter at {centre:g} Hz is made for {rate} Hz"
            + _filters_at(notch_filters(), rate))

    def _select(self, function: str, catalogue: Callable[[], list[Filter]],
                channels, filter: FilterChoice,
                selected: dict[int, Filter | None]) -> None:
        chosen = check.channel_list(channels)
        entry = None
        if filter is None:
            index = -1
        elif isinstance(filter, Filter):
            entries = catalogue()
            if filter not in entries:
                raise InvalidArgument(f"{filter} is not in the catalogue")
            index = entries.index(filter)
            entry = filter
        else:
            entries = catalogue()
            if not entries:
                raise InvalidArgument("the filter catalogue is empty (its"
                                      " table file was not found in"
                                      f" {filter_folder()!r})")
            index = check.integer("filter index", filter, 0,
                                  len(entries) - 1)
            entry = entries[index]
        if entry is not None:
            if self._rate is None:
                raise InvalidArgument(
                    "set_rate first: a filter is made for one sampling rate")
            if entry.rate_hz != self._rate:
                raise InvalidArgument(
                    f"filter {index} is made for {entry.rate_hz:g} Hz, but"
                    f" the sampling rate is {self._rate} Hz")
        handle = self._idle_handle()
        for number in chosen:
            selected.pop(number, None)
            call(function, handle, number, index, what=f"channel {number}")
            selected[number] = entry

    def _check_filters_match_rate(self, channels: Sequence[int]) -> None:
        """Refuses to stream with a filter made for another rate (the rate
        was changed after the filter was chosen)."""
        for kind, selected in (("band-pass", self._bandpass),
                               ("notch", self._notch)):
            for number in channels:
                entry = selected.get(number)
                if entry is not None and entry.rate_hz != self._rate:
                    raise TervolaError(
                        f"channel {number} has a {kind} filter made for"
                        f" {entry.rate_hz:g} Hz, but the sampling rate is"
                        f" {self._rate} Hz: choose its filter again")

    def _prefilter(self, channels: Sequence[int]) -> str:
        """The filters of the channels as EDF files name them ("HP:0.5Hz
        LP:70Hz N:50Hz") when all channels share them; else empty."""
        texts = set()
        for number in channels:
            parts = []
            band = self._bandpass.get(number)
            if band is not None:
                if band.low_hz:
                    parts.append(f"HP:{band.low_hz:g}Hz")
                if band.high_hz:
                    parts.append(f"LP:{band.high_hz:g}Hz")
            notch = self._notch.get(number)
            if notch is not None:
                parts.append(f"N:{round((notch.low_hz + notch.high_hz) / 2):g}Hz")
            texts.add(" ".join(parts))
        return texts.pop() if len(texts) == 1 else ""

    # Mode, ground and reference --------------------------------------------

    def set_mode(self, mode: int) -> None:
        """Switches the operating mode: a Mode, or 3."""
        mode = check.integer("mode", mode, 0, 3)
        call("OM_SetMode", self._open_handle(), mode)

    def mode(self) -> int:
        """The mode the amplifier reports, as set_mode takes it: a Mode, or
        3. Raises for a mode byte that stands for no mode (mode_byte()
        gives it)."""
        byte = self.mode_byte()
        if byte not in MODE_BYTES:
            raise TervolaError(f"the amplifier reports mode byte {byte},"
                               " which stands for no mode")
        return MODE_BYTES[byte]

    def mode_byte(self) -> int:
        """The mode byte the amplifier reports (1: measure mode)."""
        byte = ctypes.c_uint8()
        call("OM_GetMode", self._open_handle(), ctypes.byref(byte))
        return byte.value

    def set_ground(self, groups: Groups) -> None:
        """Grounds electrode groups: letters ("AC") or four booleans. Needs
        measure mode."""
        self._set_groups("OM_SetGround", groups, "ground")

    def set_reference(self, groups: Groups) -> None:
        """Electrode groups on the reference: letters or four booleans.
        Needs measure mode."""
        self._set_groups("OM_SetReference", groups, "reference")

    def ground(self) -> str:
        """The grounded groups, as letters."""
        return self._groups("OM_GetGround")

    def reference(self) -> str:
        """The groups on the reference, as letters."""
        return self._groups("OM_GetReference")

    def _set_groups(self, function: str, groups, name: str) -> None:
        flags = GroupFlags()
        flags.group[:] = [int(on) for on in check.groups(groups, name)]
        call(function, self._open_handle(), flags,
             sets=(MEASURE_MODE_REQUIRED,))

    def _groups(self, function: str) -> str:
        flags = GroupFlags()
        call(function, self._open_handle(), ctypes.byref(flags))
        return "".join(name for name, on in zip(check.GROUP_NAMES, flags.group)
                       if on)

    # Signal generator and switches ------------------------------------------

    def set_generator(self, waveshape: int, amplitude: int, frequency: int,
                      offset: int = 2047) -> None:
        """The built-in signal generator: waveshape 1-5, amplitude 0-2000,
        frequency 1-100, offset 0-4096."""
        settings = DacSettings(
            waveshape=check.integer("waveshape", waveshape, 1, 5),
            amplitude=check.integer("amplitude", amplitude, 0, 2000),
            frequency=check.integer("frequency", frequency, 1, 100),
            offset=check.integer("offset", offset, 0, 4096))
        call("OM_SetDAC", self._open_handle(), settings)

    def set_digital_out(self, output: int, value: bool) -> None:
        """Sets digital output 1 or 2."""
        output = check.integer("output", output, 1, 2)
        call("OM_SetDigitalOut", self._open_handle(), output,
             int(check.flag("value", value)))

    def digital_io(self) -> tuple[bool, bool, bool, bool]:
        """The four digital lines."""
        state = DigitalIOState()
        call("OM_GetDigitalIO", self._open_handle(), ctypes.byref(state))
        return tuple(bool(line) for line in state.line)

    def set_trigger_line(self, enabled: bool) -> None:
        """While the trigger line is on, each scan ends with one more value:
        the four digital lines as a number from 0 to 15."""
        enabled = check.flag("enabled", enabled)
        call("OM_EnableTriggerLine", self._idle_handle(), int(enabled))
        self._trigger_line = enabled

    def set_sc(self, value: int) -> None:
        """The SC switch (0 off), passed to the amplifier unchanged."""
        call("OM_EnableSC", self._open_handle(),
             check.integer("SC value", value, 0, 0xFFFF))

    def set_slave(self, value: int) -> None:
        """The slave switch (0 off), passed to the amplifier unchanged."""
        call("OM_SetSlave", self._open_handle(),
             check.integer("slave value", value, 0, 0xFF))

    # Scaling and controller commands ------------------------------------------

    def scaling(self) -> Scaling:
        """The scaling table stored in the amplifier."""
        table = ScaleTable()
        call("OM_GetScale", self._idle_handle(), ctypes.byref(table))
        return _scaling(table)

    def set_scaling(self, factors: Iterable[float],
                    offsets: Iterable[float]) -> None:
        """Stores 16 gain factors and 16 offsets in the amplifier (takes
        about three seconds)."""
        table = ScaleTable()
        table.factor[:] = check.finite_floats("factors", factors, 16)
        table.offset[:] = check.finite_floats("offsets", offsets, 16)
        call("OM_SetScale", self._idle_handle(), ctypes.byref(table))

    def route(self, payload: bytes) -> None:
        """Sends the 8-byte routing payload (four 16-bit words, high byte
        first) unchanged."""
        if not isinstance(payload, (bytes, bytearray)) or len(payload) != 8:
            raise InvalidArgument("the routing payload is 8 bytes")
        data = (ctypes.c_uint8 * 8)(*payload)
        self._vr(3, [ctypes.cast(data, ctypes.c_void_p)])

    def controller_command(self, subcommand: int, data: bytes = b"") -> None:
        """Sends one controller command: a sub-command byte and its data
        (0 to 255 bytes)."""
        subcommand = ctypes.c_uint8(check.integer("subcommand", subcommand,
                                                  0, 255))
        if not isinstance(data, (bytes, bytearray)) or len(data) > 255:
            raise InvalidArgument("controller command data is 0 to 255 bytes")
        payload = (ctypes.c_uint8 * max(1, len(data)))(*data)
        length = ctypes.c_uint8(len(data))
        self._vr(4, [ctypes.cast(ctypes.pointer(subcommand), ctypes.c_void_p),
                     ctypes.cast(payload, ctypes.c_void_p),
                     ctypes.cast(ctypes.pointer(length), ctypes.c_void_p)])

    def _vr(self, command: int, entries: list) -> None:
        number = ctypes.c_int32(command)
        handle = HANDLE(self._idle_handle())
        vector = (ctypes.c_void_p * (2 + len(entries)))(
            ctypes.addressof(number), ctypes.addressof(handle),
            *[entry.value for entry in entries])
        call("OM_VR", len(vector), vector, 0, 0,
             what=f"command {command}")

    # Procedures --------------------------------------------------------------

    def impedance(self, electrodes: Iterable[int] = ELECTRODES
                  ) -> dict[int, float]:
        """Measures electrode impedances in ohms (about one second each).
        Leaves the amplifier reconfigured: set rate and channels again."""
        if isinstance(electrodes, int):
            electrodes = (electrodes,)
        chosen = [check.integer("electrode", e, ELECTRODES.start,
                                ELECTRODES.stop - 1) for e in electrodes]
        handle = self._idle_handle()
        ohms = {}
        try:
            for electrode in chosen:
                value = ctypes.c_double()
                call("OM_GetImpedance", handle, electrode,
                     ctypes.byref(value), what=f"electrode {electrode}")
                ohms[electrode] = value.value
        finally:
            self._forget_configuration()
        return ohms

    def calibrate(self, store: bool = False) -> Scaling:
        """Measures gain factors and offsets of all 16 channels (about seven
        seconds) and, with store=True, stores them in the amplifier. Leaves
        the amplifier reconfigured: set rate and channels again."""
        store = check.flag("store", store)
        handle = self._idle_handle()
        table = ScaleTable()
        try:
            call("OM_Calibrate", handle, ctypes.byref(table))
            if store:
                call("OM_SetScale", handle, ctypes.byref(table))
        finally:
            self._forget_configuration()
        return _scaling(table)

    def _forget_configuration(self) -> None:
        self._rate = None
        self._channels = None
        self._trigger_line = False
        self._bandpass.clear()
        self._notch.clear()

    # Streaming ---------------------------------------------------------------

    def labels(self, montage: str = DEFAULT_MONTAGE) -> list[str]:
        """The labels of the recorded channels in a montage ("10-20",
        "numbered"), as files and to_mne name them: "EEG Fp1" and so on."""
        if self._channels is None:
            raise TervolaError("set_channels first")
        return montage_labels(self._channels, montage)

    def stream(self, seconds: float | None = None,
               block_scans: int | None = None, reads_in_flight: int = 4,
               file: PathLike | None = None,
               labels: Sequence[str] | None = None,
               header: Header | None = None,
               replace: bool = False, lsl: bool = False,
               lsl_name: str | None = None) -> Stream:
        """Starts acquisition and yields blocks of samples in µV (Block,
        float32 arrays shaped (scans, channels) that carry their timing),
        until `seconds` have been delivered (forever when None). Closing
        the stream stops the amplifier.

        block_scans is the transfer buffer size in scans (default: about a
        tenth of a second); reads_in_flight reads stay posted so that no
        scan is lost while a block is being handled. They cover
        reads_in_flight blocks of time: a loop that dwells longer on a
        block needs more reads in flight, or larger blocks.

        With `file`, the stream also writes a BDF+ (.bdf) or EDF+ (.edf)
        file as the tool does: channels labelled `labels` (default: the
        10-20 positions of the channels), the trigger lines as annotations,
        and the stream's markers (Stream.mark). An existing file is only
        replaced with replace=True.

        With lsl=True, the stream is also published on the Lab Streaming
        Layer as `tervola stream` publishes it (tervola.lsl_available()
        tells whether it can be): an EEG stream named `lsl_name` (default
        "tervola SERIAL") and its markers stream. Anyone on the network sees
        them.
        """
        if self._rate is None or self._channels is None:
            raise TervolaError("set_rate and set_channels before streaming")
        if seconds is not None:
            seconds = check.positive_seconds("seconds", seconds)
        if block_scans is None:
            block_scans = min(MAX_BUFFER_SCANS, max(1, self._rate // 10))
        block_scans = check.integer("block_scans", block_scans, 1,
                                    MAX_BUFFER_SCANS)
        reads_in_flight = check.integer("reads_in_flight", reads_in_flight,
                                        1, 64)
        self._idle_handle()
        self._check_filters_match_rate(self._channels)
        rate = self._rate
        total = None if seconds is None else max(1, round(seconds * rate))
        # Before the file: an amplifier refused as busy leaves no file.
        outlet = None
        if lsl:
            outlet = Outlet(lsl_name, self.serial, rate,
                            self._file_labels(labels), self._trigger_line,
                            self.backend == "virtual",
                            "10-20" if labels is None else None)
        writer = None
        if file is not None:
            names = self._file_labels(labels)
            writer = BiosignalWriter(
                file, rate, names, header or Header(),
                equipment=("virtual " if self.virtual else "tervola ")
                + self.serial,
                prefilter=self._prefilter(self._channels),
                recording_mode=MODE_WORDS.get(
                    MODE_BYTES.get(self.mode_byte()), "mode unknown"),
                trigger=self._trigger_line, replace=replace)
        state = _StreamState(rate, writer, outlet)
        if writer is not None:
            state.facts = self._recording_facts()

        def run():
            # Checked again on the first next(): another stream may have
            # started since this one was made.
            self._idle_handle()
            self._active_stream = this
            self._owner.streaming = True
            try:
                yield from self._stream(total, block_scans, reads_in_flight,
                                        rate, state)
            except TervolaError as error:
                kept = state.finish_after(error)
                if kept is None:
                    raise
                raise kept from error
            except BaseException:
                state.finish_after(None)
                raise
            else:
                state.finish()
            finally:
                self._active_stream = None
                self._owner.stream_ended()

        stream = Stream(run(), state)
        # Only a weak reference: a stream its caller drops (a loop left
        # with break) is closed at once, which stops the amplifier.
        this = weakref.ref(stream)
        return stream

    def _recording_facts(self) -> RecordingFacts:
        # The switches apply in measure mode only, as the tool says them.
        measuring = MODE_BYTES.get(self.mode_byte()) == Mode.MEASURE
        return RecordingFacts(
            self.serial, self.virtual, tuple(self._channels),
            self.reference() if measuring else None,
            self.ground() if measuring else None)

    def _file_labels(self, labels: Sequence[str] | None) -> list[str]:
        if labels is None:
            return self.labels()
        if isinstance(labels, str):
            raise InvalidArgument("labels must be a list, one per channel")
        names = [label if " " in label else f"EEG {label}"
                 for label in labels]
        if len(names) != len(self._channels):
            raise InvalidArgument(f"{len(names)} labels for"
                                  f" {len(self._channels)} channels")
        return names

    def record(self, seconds: float, block_scans: int | None = None,
               file: PathLike | None = None,
               labels: Sequence[str] | None = None,
               header: Header | None = None,
               replace: bool = False) -> np.ndarray:
        """Records `seconds` of samples: one float32 array (scans,
        channels) in µV; with `file`, also written to that file as
        stream() writes it."""
        seconds = check.positive_seconds("seconds", seconds)
        blocks = list(self.stream(seconds, block_scans, file=file,
                                  labels=labels, header=header,
                                  replace=replace))
        return np.concatenate([block.view(np.ndarray) for block in blocks])

    def _stream(self, total: int | None, block_scans: int,
                reads_in_flight: int, rate: int,
                state: _StreamState) -> Iterator[Block]:
        reads = _Reads([self._handle], block_scans, reads_in_flight, rate,
                       self._channels, self._trigger_line)
        failure_in_flight = False
        interrupted = False
        delivered = 0

        def keep(block: Block, completed: tuple[float, float],
                 lost: int) -> None:
            """A block read before an interrupted stream ended: into the
            file, as far as the stream was to go."""
            nonlocal delivered
            if total is not None:
                block = block[:max(0, total - delivered)]
            if len(block):
                state.take(block, completed, lost)
                delivered += len(block)

        try:
            reads.prepare()
            # A close from another thread ends the wait for a read at once.
            state.wake = reads.wake
            reads.start()
            while (total is None or delivered < total) and \
                    not state.stop.is_set():
                try:
                    block, completed, lost = reads.next_block(
                        None if total is None else total - delivered,
                        state.appended())
                except TervolaError:
                    if state.stop.is_set():
                        break
                    raise
                if len(block):
                    state.take(block, completed, lost)
                    delivered += len(block)
                    yield block
                else:
                    state.lost_scans += lost
            interrupted = state.stop.is_set()
        except GeneratorExit:
            # A loop left, or the stream closed: as the tool on a signal,
            # the file keeps every scan that was read.
            interrupted = True
            raise
        except KeyboardInterrupt:
            interrupted = failure_in_flight = True
            raise
        except BaseException:
            failure_in_flight = True
            raise
        finally:
            keeping = interrupted and state.writer is not None
            if keeping and reads.handed_on is not None:
                state.write_unwritten(reads.handed_on[:2])
            reads.end(failure_in_flight, keep if keeping else None)


class _Reads:
    """The reads of a stream through the library's session, which owns the
    rules of how an acquisition ends (a stall, an unplug, a stop) and puts
    several amplifiers' scans together; the amplifier objects have set the
    amplifiers up, the session does not configure them again."""

    def __init__(self, handles: Sequence[int], block_scans: int,
                 reads_in_flight: int, rate: int, channels: Sequence[int],
                 trigger: bool, trigger_of_each: bool = False):
        self.handles = handles
        self.block_scans = block_scans
        self.reads_in_flight = reads_in_flight
        self.rate = rate
        self.channels = channels
        self.trigger = trigger
        self.trigger_of_each = trigger_of_each
        self.session: Session | None = None
        # The last block handed on, the count of scans its file has once it
        # is written, and the scan just past it: one value, set at once, so
        # that an interrupt finds the block either handed on or still the
        # library's.
        self.handed_on: tuple[Block, int, int] | None = None

    def prepare(self) -> None:
        for handle in self.handles:
            call("OM_SetBufferSize", handle, self.block_scans)
        self.session = Session(self.handles, self.rate, self.channels,
                               self.trigger, self.trigger_of_each,
                               self.block_scans, self.reads_in_flight,
                               array_type=Block)

    def wake(self) -> None:
        # A stop ends the wait for a block within one slice, from any
        # thread.
        self.session.stop()

    def start(self) -> None:
        self.session.start()

    @staticmethod
    def _block_of(taken) -> tuple[Block, tuple[float, float], int]:
        facts, block = taken
        # The session's host clock is the monotonic clock.
        monotonic = facts.arrival_time
        completed = monotonic, time.time() - (time.monotonic() - monotonic)
        return block, completed, facts.lost_after

    def next_block(self, wanted: int | None, appended: int = 0
                   ) -> tuple[Block, tuple[float, float], int]:
        """The next block (at most `wanted` scans), when its read completed
        (monotonic, wall time), and the scans its read lacked at its end.
        `appended` is the count of scans in the stream's file so far."""
        taken = self.session.next()
        if taken is None:
            raise TervolaError("the stream was stopped")
        block, completed, lost = self._block_of(taken)
        if wanted is not None and len(block) > wanted:
            block = block[:wanted]
        self.handed_on = (block, appended + len(block),
                          taken[0].first_scan + taken[0].scans)
        return block, completed, lost

    def end(self, failure_in_flight: bool,
            keep: Callable[[Block, tuple[float, float], int], None] | None
            = None) -> None:
        """Stops the amplifiers and ends the reads; `keep` gets the blocks
        read before that no one has seen: the one the library handed out as
        an interrupt came, and those read before the stop. Its own failures
        are raised unless the stream is already failing: the first failure
        is the one to report."""
        if self.session is None:
            return
        try:
            if keep is not None:
                last = self.session.last_block()
                seen = 0 if self.handed_on is None else self.handed_on[2]
                if last is not None and last[0].first_scan >= seen:
                    keep(*self._block_of(last))
            stop_failed = self.session.stop()
            if keep is not None:
                while (taken := self.session.next(raise_failure=False)):
                    keep(*self._block_of(taken))
        finally:
            self.session.close()
        if stop_failed is not None and not failure_in_flight:
            raise TervolaError(stop_failed, function="OM_Stop")


def _scaling(table: ScaleTable) -> Scaling:
    return Scaling(np.array(table.factor, dtype=np.float32),
                   np.array(table.offset, dtype=np.float32))


class Block(np.ndarray):
    """A block of scans from a stream: a float32 array (scans, values) in
    µV with its timing.

    first_scan is the index of its first scan since the stream began,
    counting the scans lost before it; monotonic and wall_time are the
    host's time.monotonic() and time.time() when its read completed, that
    is just after its last scan; lost_scans is the stream's count of lost
    scans by then. scan_times (tervola.timing) gives every scan a time.
    """
    first_scan: int = 0
    monotonic: float = 0.0
    wall_time: float = 0.0
    lost_scans: int = 0

    def __array_finalize__(self, obj) -> None:
        for name in ("first_scan", "monotonic", "wall_time", "lost_scans"):
            setattr(self, name, getattr(obj, name, getattr(Block, name)))


class _StreamState:
    """What a stream's generator and its Stream object share."""

    def __init__(self, rate: int, writer: BiosignalWriter | None,
                 outlet: Outlet | None = None):
        self.rate = rate
        self.writer = writer
        self.outlet = outlet
        self.path = writer.path if writer is not None else None
        self.lost_scans = 0
        self.scans = 0  # delivered
        self.scans_left_out = 0  # of the finished file
        self.first_scan_time: float | None = None  # monotonic
        self.markers: list[tuple[float, str]] = []
        self.facts: RecordingFacts | None = None  # of a stream with a file
        self._pending: list[tuple[float, str]] = []
        self._lock = threading.Lock()
        # Held while the generator runs, so that a close from another
        # thread waits for it instead of closing it under its feet.
        self.turn = threading.Lock()
        self.stop = threading.Event()
        self.wake: Callable[[], object] | None = None

    def take(self, block: Block, completed: tuple[float, float],
             lost: int) -> None:
        """Times and counts a block whose read lacked `lost` scans at its
        end, and writes it."""
        monotonic, wall = completed
        block.first_scan = self.scans + self.lost_scans
        self.lost_scans += lost
        block.monotonic, block.wall_time = monotonic, wall
        block.lost_scans = self.lost_scans
        if self.first_scan_time is None:
            self.first_scan_time = monotonic - len(block) / self.rate
        self.scans += len(block)
        if self.writer is not None:
            self.writer.append(block)
        if self.outlet is not None:
            self.outlet.write(block, block.first_scan, monotonic)
        self._write_markers()

    def appended(self) -> int:
        """Scans the file has taken so far."""
        return 0 if self.writer is None else self.writer.appended

    def write_unwritten(self, unwritten: tuple[Block, int] | None) -> None:
        """Appends what an interrupt kept of a block from reaching the
        file; the writer's own count says how much that is."""
        if unwritten is None or self.writer is None:
            return
        block, end = unwritten
        missing = end - self.writer.appended
        if missing > 0:
            self.writer.append(block[len(block) - missing:])

    def mark(self, text: str) -> float:
        with self._lock:
            onset = 0.0 if self.first_scan_time is None else max(
                0.0, time.monotonic() - self.first_scan_time)
            self.markers.append((onset, text))
            self._pending.append((onset, text))
        return onset

    def _write_markers(self) -> None:
        with self._lock:
            pending, self._pending = self._pending, []
        for onset, text in pending:
            if self.writer is not None:
                self.writer.annotate(onset, text)
            if self.outlet is not None:
                self.outlet.mark(text, round(onset * self.rate),
                                 time.monotonic())

    def finish(self) -> None:
        """Ends the LSL streams and finishes the file; raises when the
        file could not be finished."""
        if self.outlet is not None:
            outlet, self.outlet = self.outlet, None
            outlet.close()
        if self.writer is not None:
            self._write_markers()
            writer, self.writer = self.writer, None
            self.path = writer.target
            writer.close()
            self.scans_left_out = writer.scans_left_out
            if self.scans_left_out:
                # As the tool says it: a file holds whole data records.
                warnings.warn(
                    f"the last {self.scans_left_out / self.rate:.3f} s"
                    f" ({self.scans_left_out} scans) did not fill a data"
                    f" record and were left out of {self.path!r}",
                    stacklevel=2)

    def finish_after(self, error: TervolaError | None
                     ) -> TervolaError | None:
        """Finishes the file of a stream that failed with `error`: the
        error to raise in its place, which says what the file keeps (None:
        raise `error` as it is)."""
        if self.outlet is not None:
            outlet, self.outlet = self.outlet, None
            outlet.close()
        if self.writer is None:
            return None
        try:
            self.finish()
        except TervolaError:
            return None
        if error is None:
            return None
        kept = TervolaError(
            f"{error}; the {self.scans / self.rate:.1f} s recorded so far are"
            f" kept in {self.path!r}", function=error.function,
            code=error.code, library_message=error.library_message)
        kept.system_error = getattr(error, "system_error", None)
        return kept


class Stream(Iterator[Block]):
    """A running stream: iterate it for blocks; close() (or leaving a loop
    over it) stops the amplifier and finishes its file."""

    def __init__(self, generator: Iterator[Block], state: _StreamState):
        self._generator = generator
        self._state = state

    def __iter__(self) -> Stream:
        return self

    def __next__(self) -> Block:
        with self._state.turn:
            return next(self._generator)

    def close(self) -> None:
        """Stops the stream; from another thread than the one iterating
        it, it ends that thread's wait for samples and returns once the
        stream has ended there (the loop over it then simply ends)."""
        state = self._state
        state.stop.set()
        if not state.turn.acquire(blocking=False):
            if state.wake is not None:
                state.wake()
            state.turn.acquire()
        try:
            self._generator.close()
        finally:
            state.turn.release()

    def mark(self, text: str) -> float:
        """A marker at this moment: returns its onset in seconds from the
        first scan; the stream's file gets it as an annotation. Safe to
        call from another thread."""
        if not isinstance(text, str) or not text or "\n" in text:
            raise InvalidArgument("a marker is one line of text")
        return self._state.mark(text)

    @property
    def markers(self) -> list[tuple[float, str]]:
        """The markers so far: (onset in seconds, text)."""
        return list(self._state.markers)

    @property
    def lost_scans(self) -> int:
        """Scans lost so far: missing from reads that came back short."""
        return self._state.lost_scans

    @property
    def scans(self) -> int:
        """Scans delivered so far, and those an interrupted stream wrote
        into its file after the last block."""
        return self._state.scans

    @property
    def scans_left_out(self) -> int:
        """The scans at the end that did not fill a data record of the
        finished file, which holds whole records only (a warning says so
        too)."""
        return self._state.scans_left_out

    @property
    def rate(self) -> int:
        return self._state.rate

    @property
    def recording_facts(self) -> RecordingFacts | None:
        """What the stream knew of its amplifier when its file began, for
        tervola.to_bids; None without a file."""
        return self._state.facts

    @property
    def path(self) -> str | None:
        """Where the stream's file is: NAME.part while it is written."""
        writer = self._state.writer
        return writer.path if writer is not None else self._state.path

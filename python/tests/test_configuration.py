"""Configuration methods: what reaches the wire, what is refused before
anything is sent, and what the getters read back."""

import math
import struct

import pytest

import tervola

UNIT_COEFFICIENTS = struct.pack("<18d", 1.0, *[0.0] * 17)


def identity_scaling():
    return struct.pack("<32f", *[1.0] * 16, *[0.0] * 16)


SENT = [
    ("set_rate", (38400,), [(0xB6, 38400, b"")]),
    ("set_channels", ([5, 1, 3],), [(0xB9, 0, bytes([5, 1, 3]))]),
    ("set_bipolar", ({1: 2, 16: 15},),
     [(0xC8, 0, bytes([2] + [0] * 14 + [15]))]),
    ("set_drl", ([1] * 8 + [16] * 8,), [(0xCC, 0, bytes([1] * 8 + [16] * 8))]),
    ("set_mode", (3,), [(0xC2, 4, b"")]),
    ("set_mode", (tervola.Mode.IMPEDANCE,), [(0xC9, 0, b""), (0xC2, 3, b"")]),
    ("set_ground", ("AD",), [(0xCF, 0, b"\0"), (0xBE, 0x9, b"")]),
    ("set_reference", ([True, False, True, False],),
     [(0xCF, 0, b"\0"), (0xBF, 0x5, b"")]),
    ("set_generator", (3, 1500, 10, 2047),
     [(0xCB, 0, bytes.fromhex("03dc050a00ff07"))]),
    ("set_digital_out", (2, False), [(0xC3, 0x08, b"")]),
    ("set_digital_out", (1, True), [(0xC3, 0x01, b"")]),
    ("set_trigger_line", (True,), [(0xD3, 1, b"")]),
    ("set_sc", (0,), [(0xCA, 0, b"")]),
    ("set_slave", (0,), [(0xCD, 0, b"")]),
    ("route", (bytes.fromhex("0f070f070f070f07"),),
     [(0xD4, 0, bytes.fromhex("0f070f070f070f07"))]),
    ("controller_command", (0x42, b"\1\2"), [(0xBA, 0, b"\x42\1\2")]),
    ("controller_command", (0x42,), [(0xBA, 0, b"\x42")]),
    ("set_scaling", ([1.0] * 16, [0.0] * 16),
     [(0xBA, 0, b"\xb4\0\0" + identity_scaling())]),
    ("set_bandpass", ([3, 4], None),
     [(0xC6, 3, UNIT_COEFFICIENTS), (0xC6, 4, UNIT_COEFFICIENTS)]),
    ("set_notch", (16, None), [(0xC7, 16, UNIT_COEFFICIENTS)]),
]


@pytest.mark.parametrize(
    "method, arguments, requests",
    SENT, ids=[f"{m}{a!r}"[:60] for m, a, _ in SENT])
def test_each_setting_reaches_the_wire_as_given(amp, method, arguments,
                                                requests):
    mark = len(amp.wire.requests())
    getattr(amp, method)(*arguments)
    assert amp.wire.requests()[mark:] == requests


REFUSED = [
    ("set_rate", (0,)), ("set_rate", (38401,)), ("set_rate", (1.5,)),
    ("set_rate", ("512",)), ("set_rate", (True,)), ("set_mode", (False,)),
    ("set_channels", ([],)), ("set_channels", ([0],)),
    ("set_channels", ([17],)), ("set_channels", ([1, 1],)),
    ("set_channels", (range(1, 18),)),
    ("set_bipolar", ({17: 1},)), ("set_bipolar", ({1: 17},)),
    ("set_bipolar", ([0] * 15,)), ("set_bipolar", ([0] * 15 + [17],)),
    ("set_drl", ([0] * 17,)), ("set_drl", ("x" * 16,)),
    ("set_mode", (4,)), ("set_mode", (-1,)),
    ("set_ground", ("E",)), ("set_ground", ([1, 0, 1],)),
    ("set_ground", ([2, 0, 0, 0],)), ("set_ground", (5,)),
    ("set_reference", ("",)),
    ("set_generator", (0, 0, 1)), ("set_generator", (6, 0, 1)),
    ("set_generator", (3, 2001, 1)), ("set_generator", (3, 0, 0)),
    ("set_generator", (3, 0, 101)), ("set_generator", (3, 0, 1, 4097)),
    ("set_digital_out", (0, True)), ("set_digital_out", (3, True)),
    ("set_digital_out", (1, 2)),
    ("set_trigger_line", (2,)),
    ("set_sc", (65536,)), ("set_slave", (256,)), ("set_slave", (-1,)),
    ("set_scaling", ([1.0] * 15, [0.0] * 16)),
    ("set_scaling", ([math.nan] * 16, [0.0] * 16)),
    ("route", (b"1234567",)), ("route", ("12345678",)),
    ("controller_command", (256,)), ("controller_command", (1, b"x" * 256)),
    ("set_bandpass", (17, None)), ("set_bandpass", (0, None)),
    ("set_notch", ([1, 1], None)),
    ("impedance", ([0],)), ("impedance", ([1, 21],)),
    ("calibrate", (2,)),
]


@pytest.mark.parametrize("method, arguments", REFUSED,
                         ids=[f"{m}{a!r}"[:60] for m, a in REFUSED])
def test_bad_arguments_raise_before_anything_is_sent(amp, method, arguments):
    mark = amp.wire.mark()
    with pytest.raises(tervola.InvalidArgument):
        getattr(amp, method)(*arguments)
    assert amp.wire.since(mark) == []


@pytest.mark.parametrize("arguments", [
    {"seconds": 0}, {"seconds": -1}, {"seconds": math.inf},
    {"block_scans": 0}, {"block_scans": 65536}, {"reads_in_flight": 0},
])
def test_bad_stream_arguments_raise_before_anything_is_sent(amp, arguments):
    amp.set_rate(256)
    amp.set_channels([1, 2])
    mark = amp.wire.mark()
    with pytest.raises(tervola.InvalidArgument):
        amp.stream(**arguments)
    with pytest.raises(tervola.InvalidArgument):
        amp.record(arguments.get("seconds", 0))
    assert amp.wire.since(mark) == []


@pytest.mark.parametrize("method, catalogue", [
    ("set_bandpass", tervola.bandpass_filters),
    ("set_notch", tervola.notch_filters)])
def test_a_filter_beyond_the_catalogue_is_refused(amp, method, catalogue):
    mark = amp.wire.mark()
    unknown = tervola.Filter(1.0, 2.0, 3.0, 4, 9)
    for index in (len(catalogue()), -1, unknown):
        with pytest.raises(tervola.InvalidArgument):
            getattr(amp, method)(1, index)
    assert amp.wire.since(mark) == []


def test_streaming_needs_rate_and_channels(amp):
    with pytest.raises(tervola.TervolaError, match="set_rate"):
        amp.stream(1)


@pytest.mark.parametrize("request_code, answer, method, expected", [
    ("0xCF", "02", "mode", 2),
    ("0xD0", "f5", "ground", "AC"),
    ("0xD1", "0a", "reference", "BD"),
    ("0xC4", "0a", "digital_io", (False, True, False, True)),
])
def test_getters_decode_the_amplifier_answer(virtual, request_code, answer,
                                             method, expected):
    virtual(f"amp1.answer.{request_code}={answer}")
    with tervola.open(1) as amp:
        assert getattr(amp, method)() == expected


def test_a_ground_change_outside_measure_mode_carries_code_15_each_time(
        virtual):
    wire = virtual("amp1.answer.0xCF=02")
    with tervola.open(1) as amp:
        for _ in range(2):  # the register still holds 15 the second time
            with pytest.raises(tervola.TervolaError) as raised:
                amp.set_ground("A")
            assert raised.value.code == 15
            assert raised.value.library_message == (
                "device must be in measure mode to perform this action")
    assert [r.request for r in wire.requests()] == [0xCF, 0xCF]


def test_a_refused_request_without_a_code_says_so(virtual):
    virtual("amp1.fail=0xC3")
    with tervola.open(1) as amp:
        with pytest.raises(tervola.TervolaError,
                           match="recorded no reason") as raised:
            amp.set_digital_out(1, True)
    assert raised.value.code is None
    assert raised.value.function == "OM_SetDigitalOut"


def test_a_stored_scaling_table_reads_back(amp):
    amp.set_scaling(range(1, 17), [0.5] * 16)
    factors, offsets = amp.scaling()
    assert list(factors) == list(range(1, 17))
    assert list(offsets) == [0.5] * 16

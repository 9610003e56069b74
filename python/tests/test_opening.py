"""Finding, opening and closing amplifiers; the error type."""

import pytest

import tervola

TWO = "amplifiers=2;amp1.port=7;amp2.port=9;amp2.serial=ABCDEFGHIJKLM"


def test_devices_lists_every_amplifier_by_port_and_serial(virtual):
    virtual(TWO)
    found = tervola.devices()
    assert found == [(7, "TV16-00000001", "virtual"),
                     (9, "ABCDEFGHIJKLM", "virtual")]
    assert all(device.virtual for device in found)
    with tervola.open(9) as amplifier:
        assert amplifier.virtual
        assert "virtual" in repr(amplifier)


def test_without_a_backend_there_is_no_amplifier(monkeypatch):
    monkeypatch.delenv("TERVOLA_VIRTUAL", raising=False)
    monkeypatch.delenv("TERVOLA_USB", raising=False)
    assert tervola.devices() == []
    with pytest.raises(tervola.TervolaError):
        tervola.open()


def test_devices_is_empty_without_amplifiers(virtual):
    virtual("amplifiers=0")
    assert tervola.devices() == []


@pytest.mark.parametrize("arguments, serial, port", [
    ({}, "TV16-00000001", 7),
    ({"port": 9}, "ABCDEFGHIJKLM", 9),
    ({"serial": "ABCDEFGHIJKLM"}, "ABCDEFGHIJKLM", None),
    ({"port": 9, "serial": "ABCDEFGHIJKLM"}, "ABCDEFGHIJKLM", 9),
])
def test_open_finds_the_amplifier_asked_for(virtual, arguments, serial, port):
    virtual(TWO)
    with tervola.open(**arguments) as amp:
        assert (amp.serial, amp.port) == (serial, port)


def test_the_context_manager_closes_even_on_an_error(virtual):
    wire = virtual()
    with pytest.raises(KeyError):
        with tervola.open(1) as amp:
            raise KeyError
    assert amp.closed
    assert wire.entries()[-1].kind == "close"
    with tervola.open(1):  # the amplifier is free again
        pass


def test_an_amplifier_dropped_without_closing_is_closed(virtual):
    wire = virtual()
    amp = tervola.open(1)
    del amp
    assert wire.entries()[-1].kind == "close"
    with tervola.open(1):
        pass


def test_a_closed_amplifier_refuses_calls(virtual):
    virtual()
    amp = tervola.open(1)
    amp.close()
    amp.close()
    with pytest.raises(tervola.TervolaError, match="closed"):
        amp.set_rate(256)


@pytest.mark.parametrize("arguments", [
    {"port": 256}, {"port": -1}, {"port": 1.0}, {"serial": "TV16-0000001"},
    {"serial": "TV16-000000012"}, {"serial": b"TV16-00000001"},
])
def test_bad_arguments_raise_before_any_amplifier_is_touched(virtual,
                                                             arguments):
    wire = virtual()
    with pytest.raises(tervola.InvalidArgument):
        tervola.open(**arguments)
    assert wire.entries() == []


def test_a_refused_hardware_version_carries_the_library_code(virtual):
    virtual("amp1.version=V1.0")
    with pytest.raises(tervola.TervolaError) as raised:
        tervola.open(1)
    assert raised.value.code == 16
    assert raised.value.library_message == "invald hardware version"
    assert raised.value.function == "OM_OpenDevice"


def test_a_missing_amplifier_is_a_clear_error_without_a_code(virtual):
    virtual()
    with pytest.raises(tervola.TervolaError, match="no amplifier on port 3") \
            as raised:
        tervola.open(3)
    assert raised.value.code is None


def test_a_port_with_another_serial_is_refused_and_closed(virtual):
    wire = virtual(TWO)
    with pytest.raises(tervola.TervolaError, match="ABCDEFGHIJKLM"):
        tervola.open(port=7, serial="ABCDEFGHIJKLM")
    kinds = [e.kind for e in wire.entries() if e.kind in ("open", "close")]
    assert kinds.count("open") == kinds.count("close")


def test_an_amplifier_held_open_is_not_listed(virtual):
    virtual(TWO)
    with tervola.open(7):
        assert tervola.devices() == [(9, "ABCDEFGHIJKLM", "virtual")]


def test_driver_version():
    assert tervola.driver_version() == 2.0

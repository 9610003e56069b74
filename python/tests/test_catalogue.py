"""The filter catalogues as named tuples, and selecting from them."""

import ctypes

import numpy as np
import pytest

import tervola
from tervola import capi

CATALOGUES = [
    (tervola.bandpass_filters, "OM_GetNumberOfFilter", "OM_GetFilterSpec",
     tervola.BANDPASS),
    (tervola.notch_filters, "OM_GetNumberOfNotch", "OM_GetNotchSpec",
     tervola.NOTCH),
]


@pytest.mark.parametrize("catalogue, count_export, copy_export, kind",
                         CATALOGUES)
def test_each_entry_names_the_five_descriptor_values(catalogue, count_export,
                                                     copy_export, kind):
    lib = capi.library()
    count = ctypes.c_int32()
    getattr(lib, count_export)(ctypes.byref(count))
    raw = (capi.FilterSpec * count.value)()
    getattr(lib, copy_export)(raw)
    filters = catalogue()
    if not filters:
        pytest.skip("no catalogue beside the library")
    assert len(filters) == count.value
    for entry, descriptor in zip(filters, raw):
        assert entry._fields == ("low_hz", "high_hz", "rate_hz", "order",
                                 "kind")
        assert np.array_equal(np.float32(entry), np.float32(descriptor.value[:]))
        assert isinstance(entry.order, int) and entry.kind == kind


@pytest.mark.parametrize("method, catalogue, request_code", [
    ("set_bandpass", tervola.bandpass_filters, 0xC6),
    ("set_notch", tervola.notch_filters, 0xC7)])
def test_an_entry_selects_the_same_filter_as_its_index(amp, method, catalogue,
                                                       request_code):
    filters = catalogue()
    if not filters:
        pytest.skip("no catalogue beside the library")
    index = len(filters) - 1
    entry = filters[index]
    amp.set_rate(int(entry.rate_hz))
    # A band-pass by index, a notch by its centre (the first of the
    # catalogue's at that rate, as the tool takes it).
    if method == "set_bandpass":
        getattr(amp, method)(5, index)
    else:
        centre = (entry.low_hz + entry.high_hz) / 2
        first = next(f for f in filters if f.rate_hz == entry.rate_hz and
                     abs((f.low_hz + f.high_hz) / 2 - centre) <= 0.5)
        if first != entry:
            pytest.skip("another notch at that centre comes first")
        getattr(amp, method)(5, centre)
    getattr(amp, method)(5, entry)
    by_index, by_entry = amp.wire.requests()[-2:]
    assert by_index == by_entry
    assert (by_index.request, by_index.value) == (request_code, 5)
    assert len(by_index.payload) == 18 * 8


def test_filters_by_frequency_as_the_tool_takes_them(amp):
    bandpasses, notches = tervola.bandpass_filters(), tervola.notch_filters()
    if not bandpasses or not notches:
        pytest.skip("no catalogue beside the library")
    amp.set_rate(500)
    wanted = bandpasses[tervola.find(bandpasses, rate_hz=500, low_hz=0.5,
                                     high_hz=70)]
    notch = next(f for f in notches if f.rate_hz == 500 and
                 abs((f.low_hz + f.high_hz) / 2 - 50) <= 0.5)
    for bandpass in ((0.5, 70), "0.5-70", "0.5-70Hz"):
        before = len(amp.wire.requests())
        amp.set_bandpass("all", bandpass)
        amp.set_bandpass(1, wanted)
        amp.set_notch([1, 2], 50)
        amp.set_notch(3, "50Hz")
        amp.set_notch(4, notch)
        sent = amp.wire.requests()[before:]
        assert [(r.request, r.value) for r in sent] == \
            [(0xC6, c) for c in range(1, 17)] + [(0xC6, 1)] + \
            [(0xC7, c) for c in (1, 2, 3, 4)], bandpass
        # The same coefficients as the entries that the frequencies name.
        assert {r.payload for r in sent[:17]} == {sent[16].payload}
        assert {r.payload for r in sent[17:]} == {sent[20].payload}
    with pytest.raises(tervola.InvalidArgument,
                       match=r"no band-pass filter 0\.3-70 Hz is made for 500"
                             r" Hz; those made for it are .*0\.5-70 Hz"):
        amp.set_bandpass(1, (0.3, 70))
    with pytest.raises(tervola.InvalidArgument, match="no notch filter at 55"):
        amp.set_notch(1, 55)
    with pytest.raises(tervola.InvalidArgument):
        amp.set_bandpass(1, "70")
    with pytest.raises(tervola.InvalidArgument):
        amp.set_notch(1, True)


def test_find_gives_the_index_of_the_first_match():
    filters = tervola.bandpass_filters()
    if not filters:
        pytest.skip("no catalogue beside the library")
    wanted = filters[-1]
    index = tervola.find(filters, rate_hz=wanted.rate_hz,
                         low_hz=wanted.low_hz, high_hz=wanted.high_hz,
                         order=wanted.order)
    assert filters[index][:4] == wanted[:4]
    with pytest.raises(LookupError, match=r"no filter with rate_hz=-1; the"
                       r" catalogue has filters for .*\b512\b"):
        tervola.find(filters, rate_hz=-1)
    with pytest.raises(LookupError, match=r"low_hz=0\.3.*the filters for"
                       r" that rate are .*0\.5-70 Hz"):
        tervola.find(filters, rate_hz=500, low_hz=0.3, high_hz=70)
    with pytest.raises(TypeError):
        tervola.find(filters, centre_hz=50)


@pytest.mark.parametrize("method, catalogue, request_code", [
    ("set_bandpass", tervola.bandpass_filters, 0xC6),
    ("set_notch", tervola.notch_filters, 0xC7)])
def test_a_filter_made_for_another_rate_is_refused_with_nothing_sent(
        amp, method, catalogue, request_code):
    filters = catalogue()
    if not filters:
        pytest.skip("no catalogue beside the library")
    made_for_256 = tervola.find(filters, rate_hz=256)
    # A notch's number is its centre frequency: the entry names it here.
    choices = (made_for_256, filters[made_for_256]) \
        if method == "set_bandpass" else (filters[made_for_256],)
    with pytest.raises(tervola.InvalidArgument, match="set_rate first"):
        getattr(amp, method)(1, choices[0])
    amp.set_rate(512)
    for choice in choices:
        with pytest.raises(tervola.InvalidArgument,
                           match="made for 256 Hz, but the sampling rate is"
                                 " 512 Hz"):
            getattr(amp, method)([1, 2], choice)
    assert all(r.request != request_code for r in amp.wire.requests())


def test_a_rate_changed_after_the_filter_stops_the_stream_before_it_starts(
        amp):
    filters = tervola.bandpass_filters()
    if not filters:
        pytest.skip("no catalogue beside the library")
    amp.set_rate(500)
    amp.set_channels([1, 2])
    amp.set_bandpass(2, tervola.find(filters, rate_hz=500, low_hz=0.5,
                                     high_hz=70))
    amp.set_rate(512)
    mark = amp.wire.mark()
    with pytest.raises(tervola.TervolaError,
                       match="channel 2 has a band-pass filter made for 500"
                             " Hz, but the sampling rate is 512 Hz"):
        amp.stream(1)
    assert amp.wire.since(mark) == []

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
    amp.set_rate(int(filters[index].rate_hz))
    getattr(amp, method)(5, index)
    getattr(amp, method)(5, filters[index])
    by_index, by_entry = amp.wire.requests()[-2:]
    assert by_index == by_entry
    assert (by_index.request, by_index.value) == (request_code, 5)
    assert len(by_index.payload) == 18 * 8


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
    with pytest.raises(tervola.InvalidArgument, match="set_rate first"):
        getattr(amp, method)(1, made_for_256)
    amp.set_rate(512)
    for choice in (made_for_256, filters[made_for_256]):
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

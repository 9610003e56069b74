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
    assert tervola.find(filters, rate_hz=-1) is None
    with pytest.raises(TypeError):
        tervola.find(filters, centre_hz=50)

"""The tervola 16-channel biosignal amplifier, from Python.

    import tervola
    with tervola.open() as amp:
        amp.set_rate(512)
        amp.set_channels(range(1, 9))
        data = amp.record(5)          # float32, (scans, channels), µV

The shared library (libtervola.so, or TERVOLA.DLL on Windows) is found
beside the package, through TERVOLA_LIBRARY, in the install prefix of the
tervola tool on the PATH, or on the system library path (see tervola.capi).
"""

from .amplifier import (Amplifier, DeviceInfo, Mode, Scaling, devices,
                        driver_version, open)
from .analysis import to_mne
from .bids import to_bids
from .catalogue import (BANDPASS, NOTCH, OFF, Filter, bandpass_filters,
                        filter_folder, find, notch_filters)
from .errors import InvalidArgument, TervolaError
from ._version import __version__
from .amplifier import Block, Stream
from .files import Header, montage_labels
from .several import Amplifiers, open_many
from .lsl import lsl_available
from .timing import fit_scan_clock, scan_times

__all__ = [
    "Amplifier", "DeviceInfo", "Mode", "Scaling", "devices", "driver_version",
    "open", "to_mne", "to_bids", "BANDPASS", "NOTCH", "OFF", "Filter",
    "bandpass_filters", "filter_folder", "find", "notch_filters",
    "InvalidArgument",
    "TervolaError",
    "Block", "Stream", "Header", "montage_labels", "fit_scan_clock",
    "scan_times", "Amplifiers", "open_many",
    "lsl_available",
]

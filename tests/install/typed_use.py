"""A correct use of the package, as a type checker sees it."""
import numpy as np

import tervola


def first_block() -> np.ndarray:
    with tervola.open(port=1) as amp:
        amp.set_rate(512)
        amp.set_channels([1, 2])
        amp.set_bandpass([1, 2], tervola.find(tervola.bandpass_filters(),
                                              lower=0.5, upper=70))
        amp.set_ground("AB")
        return amp.record(0.5)


version: str = tervola.__version__

"""scipy's rfft2 -> mask -> irfft2, as its users filter an image in the
frequency domain, on the images and masks that bench_fft.R saved; its
result is checked against vorn's before it is timed. The half-spectrum
mask is made once, outside the timing (fft_filter() builds its own in each
call); "lowpass" builds it in each call from fftfreq, as lowpass() does."""
import os

import numpy as np
from scipy import fft as sfft

from common import DATA_DIR, bench_time, load_image, record, write_results


def half_mask(centred, shape):
    """The centred mask in transform order (zero frequency at [0, 0]),
    halved along the last axis as rfft2 halves it."""
    rows, cols = shape
    unc = np.roll(centred, ((-rows) // 2, (-cols) // 2), axis=(0, 1))  # back by ceil(n / 2)
    return np.ascontiguousarray(unc[:, : cols // 2 + 1])


def fft_filter(img, half):
    spectrum = sfft.rfft2(img)
    spectrum *= half
    return sfft.irfft2(spectrum, s=img.shape)


def lowpass(img, radius):
    rows, cols = img.shape
    u = sfft.fftfreq(rows) * rows
    v = sfft.rfftfreq(cols) * cols
    half = (np.sqrt(u[:, None] ** 2 + v[None, :] ** 2) <= radius).astype(np.float64)
    return fft_filter(img, half)


for rows, cols in ((2048, 2048), (4000, 4000), (2047, 2049)):
    size = "%dx%d" % (rows, cols)
    img = load_image("fft" + size, rows, cols)
    centred = load_image("fft" + size + "-mask", rows, cols)
    ours = load_image("fft" + size + "-out", rows, cols)
    half = half_mask(centred, img.shape)
    radius = min(rows, cols) // 8
    span = img.max() - img.min()
    for name, got in (("fft_filter", fft_filter(img, half)), ("lowpass", lowpass(img, radius))):
        err = np.max(np.abs(got - ours)) / span
        print("%s %s: largest difference from vorn %.2e of the range" % (name, size, err))
        assert err < 1e-12, (name, size, err)
    record("fft_filter", size, "scipy rfft2 irfft2", bench_time(lambda: fft_filter(img, half)))
    record("lowpass", size, "scipy rfft2 irfft2 + mask", bench_time(lambda: lowpass(img, radius)))
    for suffix in ("-mask", "-out"):
        os.remove(os.path.join(DATA_DIR, "fft" + size + suffix + ".f64"))
write_results("fft")

"""Peers of smooth5 and fft_filter on the images that bench_masks.R saved:
OpenCV's filter2D (float64) and scipy's ndimage.convolve with the same 5x5
kernel, and a numpy FFT filter with the same centred low-pass disc."""
import cv2
import numpy as np
from scipy import ndimage

from common import bench_time, load_image, record, write_results

KERNEL = np.array([[1, 4, 0, 4, 1],
                   [4, 16, 24, 16, 4],
                   [0, 24, 36, 24, 0],
                   [4, 16, 24, 16, 4],
                   [1, 4, 0, 4, 1]], dtype=np.float64) / 232.0


def disc_mask(n, radius):
    """The raw low-pass disc about the mask centre ceil(n / 2), unsmoothed."""
    c = -(-n // 2)
    idx = np.arange(n)
    return ((idx[:, None] - c) ** 2 + (idx[None, :] - c) ** 2 < radius ** 2).astype(np.float64)


def fft_filter(img, mask):
    # The mask brought to the transform's layout, as fft_filter() does it.
    shift = tuple(-(-n // 2) for n in img.shape)
    unc = np.roll(mask, [-s for s in shift], axis=(0, 1))
    return np.real(np.fft.ifft2(np.fft.fft2(img) * unc))


default_threads = cv2.getNumThreads()
for n in (512, 2048):
    img = load_image("masks%d" % n, n)
    size = "%dx%d" % (n, n)
    cv2.setNumThreads(default_threads)
    t = bench_time(lambda: cv2.filter2D(img, cv2.CV_64F, KERNEL, borderType=cv2.BORDER_CONSTANT))
    cv2.setNumThreads(1)
    t1 = bench_time(lambda: cv2.filter2D(img, cv2.CV_64F, KERNEL, borderType=cv2.BORDER_CONSTANT))
    cv2.setNumThreads(default_threads)
    ts = bench_time(lambda: ndimage.convolve(img, KERNEL, mode="constant"), reps=3)
    # The same measurements stand beside the whole entry point ("smooth5")
    # and beside the bare kernel ("smooth5 kernel").
    for op in ("smooth5", "smooth5 kernel"):
        record(op, size, "opencv filter2D f64", t)
        record(op, size, "opencv filter2D f64 1 thread", t1)
        record(op, size, "scipy ndimage.convolve", ts)
    mask = disc_mask(n, n // 8)
    record("fft_filter", size, "numpy fft2", bench_time(lambda: fft_filter(img, mask)))
write_results("masks")

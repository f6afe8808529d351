"""Peers of the quality index: the same index in NumPy, vectorised over
window positions with sliding_window_view (in bands of positions, so that the
temporaries stay a few hundred MB), and scikit-image's structural_similarity
as the index users know (its windows must be odd: 7 x 7, uniform weights)."""
import os

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
from skimage.metrics import structural_similarity

from common import DATA_DIR, bench_time, load_image, record, write_results

B = 8


def quality_numpy(a, b, window=B, band=32):
    # The last row and column never enter a window.
    wa = sliding_window_view(a[:-1, :-1], (window, window))
    wb = sliding_window_view(b[:-1, :-1], (window, window))
    n = window * window
    total = 0.0
    for r in range(0, wa.shape[0], band):
        xa, xb = wa[r:r + band], wb[r:r + band]
        ma = xa.mean(axis=(2, 3))
        mb = xb.mean(axis=(2, 3))
        da = xa - ma[..., None, None]
        db = xb - mb[..., None, None]
        va = np.einsum("ijkl,ijkl->ij", da, da) / (n - 1)
        vb = np.einsum("ijkl,ijkl->ij", db, db) / (n - 1)
        cab = np.einsum("ijkl,ijkl->ij", da, db) / (n - 1)
        q = 4 * cab * ma * mb / ((va + vb) * (ma * ma + mb * mb))
        total += q.sum()
    return total / (wa.shape[0] * wa.shape[1])


for n in (512, 2048):
    a = load_image("quality_a%d" % n, n)
    b = load_image("quality_b%d" % n, n)
    size = "%dx%d" % (n, n)
    with open(os.path.join(DATA_DIR, "quality_value%d.txt" % n)) as f:
        vorn_value = float(f.read())
    mine = quality_numpy(a, b)
    print("quality %s: vorn %.17g, numpy %.17g, relative difference %.1e"
          % (size, vorn_value, mine, abs(mine - vorn_value) / abs(vorn_value)))
    record("quality", size, "numpy sliding windows", bench_time(lambda: quality_numpy(a, b), reps=3))
    record("quality", size, "skimage SSIM 7x7", bench_time(
        lambda: structural_similarity(a, b, win_size=7, data_range=255.0), reps=3))
write_results("quality")

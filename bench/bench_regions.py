"""Peers of inpolyMain: matplotlib's Path.contains_points over the pixel
centres and scikit-image's draw.polygon rasterizer, on the stars that
bench_regions.R saved (x = 0-based row, y = 0-based column).

contains_points visits every edge for every point, so at the larger sizes
it runs on every k-th column of pixels (points x vertices near 5e8) and its
time is scaled by the share of pixels, as for sp. draw.polygon tests every
pixel of the polygon's bounding box against every edge; it runs only where
the whole image takes seconds, and is left out elsewhere."""
import os

import numpy as np
from matplotlib.path import Path
from skimage import draw

from common import DATA_DIR, bench_time, record, write_results

BUDGET = 5e8


def load_polygon(size, n):
    xy = np.fromfile(os.path.join(DATA_DIR, "star%d_%d.i32" % (size, n)), dtype="<i4")
    return xy[:n].astype(float), xy[n:].astype(float)


for size in (1024, 4096):
    label = "%dx%d" % (size, size)
    for n in (10, 1000, 100000):
        op = "inpolyMain n=%d" % n
        x, y = load_polygon(size, n)
        path = Path(np.column_stack([x, y]))
        step = max(1, int(np.ceil(size * size * n / BUDGET)))
        lines = np.arange(0, size, step)
        px, py = np.meshgrid(np.arange(size), lines)
        points = np.column_stack([px.ravel(), py.ravel()]).astype(float)
        t = bench_time(lambda: path.contains_points(points), reps=1 if step > 1 else 3)
        name = "matplotlib contains_points" + (" (scaled from 1/%d)" % step if step > 1 else "")
        record(op, label, name, t * size / len(lines))
        if size * size * n <= 1.1e9:
            record(op, label, "skimage draw.polygon",
                   bench_time(lambda: draw.polygon(x, y, (size, size)), reps=1))
write_results("regions")

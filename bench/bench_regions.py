"""Peers of inpolyMain: matplotlib's Path.contains_points over the pixel
centres and scikit-image's draw.polygon rasterizer, on the stars that
bench_regions.R saved (x = 0-based row, y = 0-based column).

contains_points visits every edge for every point, so at the larger sizes
it runs on k evenly spaced columns of pixels (points x vertices near 1e9)
and its time is scaled by size / k, as for sp. draw.polygon tests every
pixel of the polygon's bounding box against every edge; it runs only where
the whole image takes seconds, and is left out elsewhere."""
import os

import numpy as np
from matplotlib.path import Path
from skimage import draw

from common import DATA_DIR, bench_time, record, write_results

BUDGET = 1e9


def load_polygon(size, n):
    xy = np.fromfile(os.path.join(DATA_DIR, "star%d_%d.i32" % (size, n)), dtype="<i4")
    return xy[:n].astype(float), xy[n:].astype(float)


for size in (1024, 4096):
    label = "%dx%d" % (size, size)
    for n in (10, 1000, 100000):
        op = "inpolyMain n=%d" % n
        x, y = load_polygon(size, n)
        path = Path(np.column_stack([x, y]))
        k = int(min(size, max(1, BUDGET // (size * n))))
        lines = np.floor((np.arange(k) + 0.5) * size / k)
        px, py = np.meshgrid(np.arange(size), lines)
        points = np.column_stack([px.ravel(), py.ravel()]).astype(float)
        t = bench_time(lambda: path.contains_points(points), reps=1 if k < size else 3)
        name = "matplotlib contains_points"
        if k < size:
            name += " (scaled from %d of %d columns)" % (k, size)
        record(op, label, name, t * size / k)
        if size * size * n <= 1.1e9:
            record(op, label, "skimage draw.polygon",
                   bench_time(lambda: draw.polygon(x, y, (size, size)), reps=1))
write_results("regions")

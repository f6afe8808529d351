"""Peers of stretch and normalize: NumPy's clip on the same data. For stretch,
both clip alone (one pass, a new array, as stretch writes a new buffer) and
the whole map-and-clip in NumPy; for normalize, clip in place, timed on a
fresh copy each run as the native benchmark is. For the conversions between
0..1 and levels 0..255, NumPy's rounding of the clipped product and its
division."""
import statistics
import time

import numpy as np

from common import bench_time, load_image, record, write_results


def bench_in_place(fn, source, reps=21):
    """Median time of fn(buf) on a fresh copy of source each run."""
    buf = source.copy()
    fn(buf)
    times = []
    for _ in range(reps):
        np.copyto(buf, source)
        t0 = time.perf_counter()
        fn(buf)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def stretch_numpy(img, tmp, sl=0.25, sh=0.75, tl=0.0, th=1.0):
    scale = (th - tl) / (sh - sl)
    np.subtract(img, sl, out=tmp)
    np.multiply(tmp, scale, out=tmp)
    np.add(tmp, tl, out=tmp)
    return np.clip(tmp, 0.0, 1.0, out=tmp)


for n in (512, 2048, 4096):
    img = load_image("unit%d" % n, n)
    size = "%dx%d" % (n, n)
    tmp = np.empty_like(img)
    record("stretch", size, "numpy clip", bench_time(lambda: np.clip(img, 0.0, 1.0), reps=21))
    record("stretch", size, "numpy map and clip", bench_time(lambda: stretch_numpy(img, tmp), reps=21))
    record("normalize", size, "numpy clip in place",
           bench_in_place(lambda buf: np.clip(buf, 0.0, 1.0, out=buf), img))
    record("normalize upper", size, "numpy clip in place",
           bench_in_place(lambda buf: np.clip(buf, None, 1.0, out=buf), img))
    # np.rint rounds halves to even, as R's round() does.
    record("unit to levels", size, "numpy rint(clip * 255)",
           bench_time(lambda: np.rint(np.clip(img, 0.0, 1.0) * 255.0), reps=21))
    levels = img * 170.0
    record("levels to unit", size, "numpy division", bench_time(lambda: levels / 255.0, reps=21))
write_results("stretch")

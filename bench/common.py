"""Shared by the Python benchmarks: the images that the R benchmarks saved,
a timer, and the result rows (bench/results/<topic>-py.tsv: operation, size,
impl, seconds)."""
import os
import statistics
import sys
import time

import numpy as np

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
DATA_DIR = os.path.join(BENCH_DIR, "data")
RESULTS_DIR = os.path.join(BENCH_DIR, "results")
os.makedirs(RESULTS_DIR, exist_ok=True)

_rows = []


def load_image(name, rows, cols=None):
    """The rows x cols float64 image that bench_image() wrote (column-major)."""
    cols = rows if cols is None else cols
    flat = np.fromfile(os.path.join(DATA_DIR, name + ".f64"), dtype="<f8")
    return np.ascontiguousarray(flat.reshape(cols, rows).T)


def bench_time(fn, reps=5):
    """Median wall time of fn() over reps runs, after one warm-up run."""
    fn()
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def gdal_lan_write(path, pixels):
    """Writes a [band, row, column] uint8 array as GDAL's own users write a
    LAN file: Create, WriteArray per band, close."""
    from osgeo import gdal
    bands, rows, cols = pixels.shape
    ds = gdal.GetDriverByName("LAN").Create(path, cols, rows, bands, gdal.GDT_Byte)
    for b in range(bands):
        ds.GetRasterBand(b + 1).WriteArray(pixels[b])
    ds = None  # closes and flushes


def record(operation, size, impl, seconds):
    _rows.append((operation, size, impl, seconds))
    print(f"{operation:28s} {size:12s} {impl:22s} {seconds:10.6f} s", flush=True)


def write_results(topic):
    with open(os.path.join(RESULTS_DIR, topic + "-py.tsv"), "w") as f:
        f.write("operation\tsize\timpl\tseconds\n")
        for row in _rows:
            f.write("%s\t%s\t%s\t%.9g\n" % row)


if __name__ == "__main__":
    sys.exit("common.py is a module for the benchmarks")

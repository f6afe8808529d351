"""Peers of the LAN reader and writer on the 7-band 3000 x 3000 scene that
bench_lan.R wrote: GDAL's LAN driver (open + ReadAsArray, as bytes and as the
int32 that R holds; Create + WriteArray
per band + close) and numpy's raw file I/O as the floor (fromfile of the whole
file; tofile of the header and the band-interleaved lines).

Also prints the peak-memory table of every implementation, this script's
measured here, R's from lan-memory.txt, the native calls' from the peak_MB
counter of lan-native.csv, and writes it to bench/results/lan-memory.md."""
import csv
import os
import re

import numpy as np
from osgeo import gdal

from common import RESULTS_DIR, DATA_DIR, bench_time, gdal_lan_write, record, write_results

gdal.UseExceptions()
SIZE = "7x3000x3000"
path = os.path.join(DATA_DIR, "lan7x3000.lan")
gdal_out = os.path.join(DATA_DIR, "lan-gdal-out.lan")
numpy_out = os.path.join(DATA_DIR, "lan-numpy-out.lan")


def status_kb(field):
    with open("/proc/self/status") as f:
        return int(re.search(r"^%s:\s+(\d+)" % field, f.read(), re.M).group(1))


def peak_mb(fn):
    """Resident memory that fn adds at its peak, in MB; fn's result is kept
    alive until the peak has been read."""
    before = status_kb("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    kept = fn()
    peak = (status_kb("VmHWM") - before) * 1024 / 1e6
    del kept
    return peak


def gdal_read():
    return gdal.Open(path).ReadAsArray()


def gdal_read_int32():
    return gdal.Open(path).ReadAsArray(buf_type=gdal.GDT_Int32)


def numpy_read():
    return np.fromfile(path, dtype=np.uint8, offset=128)


def gdal_write(pixels):
    gdal_lan_write(gdal_out, pixels)


def numpy_write(header, lines):
    with open(numpy_out, "wb") as f:
        f.write(header)
        lines.tofile(f)


with open(path, "rb") as f:
    header = f.read(128)
pixels = gdal_read()                                   # [band, row, column]
lines = np.ascontiguousarray(pixels.transpose(1, 0, 2))  # [row, band, column]: file order
assert np.array_equal(numpy_read(), lines.ravel())
n = pixels.size
sample_vector_mb = 4 * n / 1e6
file_mb = (n + 128) / 1e6

memory = [
    ("lan read", "gdal ReadAsArray", peak_mb(gdal_read)),
    ("lan read", "gdal ReadAsArray int32", peak_mb(gdal_read_int32)),
    ("lan read", "numpy fromfile", peak_mb(numpy_read)),
    ("lan write", "gdal Create+WriteArray", pixels.nbytes / 1e6 + peak_mb(lambda: gdal_write(pixels))),
    ("lan write", "numpy tofile", lines.nbytes / 1e6 + peak_mb(lambda: numpy_write(header, lines))),
]

record("lan read", SIZE, "gdal ReadAsArray", bench_time(gdal_read))
record("lan read", SIZE, "gdal ReadAsArray int32", bench_time(gdal_read_int32))
record("lan read", SIZE, "numpy fromfile", bench_time(numpy_read))
record("lan write", SIZE, "gdal Create+WriteArray", bench_time(lambda: gdal_write(pixels)))
record("lan write", SIZE, "numpy tofile", bench_time(lambda: numpy_write(header, lines)))
write_results("lan")

# The memory table, every implementation of this run.
r_memory = os.path.join(RESULTS_DIR, "lan-memory.txt")
if os.path.exists(r_memory):
    with open(r_memory) as f:
        for row in csv.DictReader(f, delimiter="\t"):
            memory.append((row["operation"], row["impl"], float(row["peak_mb"])))
native = os.path.join(RESULTS_DIR, "lan-native.csv")
if os.path.exists(native):
    with open(native) as f:
        text = f.read()
    start = text.find("name,")
    if start >= 0:
        for row in csv.DictReader(text[start:].splitlines()):
            if row.get("peak_MB"):
                operation = row["name"].split(":", 1)[1].split("|")[0]
                memory.append((operation, "vorn native", float(row["peak_MB"])))

reference = sample_vector_mb + file_mb
out = ["| operation | implementation | peak MB | vs sample vector + file (%.0f MB) |" % reference,
       "|---|---|---:|---:|"]
for operation, impl, mb in sorted(memory, key=lambda m: (m[0], not m[1].startswith("vorn native"), m[2])):
    out.append("| %s | %s | %.1f | %.2fx |" % (operation, impl, mb, mb / reference))
out.append("")
out.append("Sample vector: %d int32 = %.0f MB; file: %.0f MB. Reads count the new array; "
           "writes count the array written plus what the call adds." % (n, sample_vector_mb, file_mb))
with open(os.path.join(RESULTS_DIR, "lan-memory.md"), "w") as f:
    f.write("\n".join(out) + "\n")
print("\n" + "\n".join(out), flush=True)

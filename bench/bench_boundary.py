"""The best peers of the R functions as their own users call them, on the
images and the scene that bench_boundary.R wrote, each allocating its
result: OpenCV on float64 (float32 for medianBlur, which takes no doubles),
numpy.clip, and GDAL's LAN driver. OpenCV runs on one thread, like the
package. Rows carry the R function's name, so that the report sets them
beside its row."""
import os

import cv2
import numpy as np
from osgeo import gdal

from common import DATA_DIR, bench_time, gdal_lan_write, load_image, record, write_results

gdal.UseExceptions()
cv2.setNumThreads(1)
n = 2048
size = "%dx%d" % (n, n)
levels = load_image("boundary_levels", n)
unit = load_image("boundary_unit", n)
levels32 = levels.astype(np.float32)
square = np.ones((3, 3), np.uint8)

peers = [
    ("median_filter(size = 3)", "opencv medianBlur f32", lambda: cv2.medianBlur(levels32, 3)),
    ("median_filter(size = 5)", "opencv medianBlur f32", lambda: cv2.medianBlur(levels32, 5)),
    ("mean_filter()", "opencv blur f64", lambda: cv2.blur(levels, (3, 3))),
    ("min_filter()", "opencv erode f64", lambda: cv2.erode(levels, square)),
    ("max_filter()", "opencv dilate f64", lambda: cv2.dilate(levels, square)),
    ("laplacian()", "opencv Laplacian f64", lambda: cv2.Laplacian(levels, cv2.CV_64F)),
    ("sobel(vertical)", "opencv Sobel f64", lambda: cv2.Sobel(levels, cv2.CV_64F, 0, 1)),
    ("sobel(horizontal)", "opencv Sobel f64", lambda: cv2.Sobel(levels, cv2.CV_64F, 1, 0)),
    ("clip_unit()", "numpy clip", lambda: np.clip(unit, None, 1.0)),
    ("clip_unit(lower = TRUE)", "numpy clip", lambda: np.clip(unit, 0.0, 1.0)),
]
for op, impl, fn in peers:
    record(op, size, impl, bench_time(fn, reps=10))

scene = os.path.join(DATA_DIR, "boundary_scene.lan")
out = os.path.join(DATA_DIR, "boundary-gdal-out.lan")
scene_size = "3000x3000x7"


def gdal_read():
    # int32 samples, indexed [row, column, band] as read_lan() gives them
    # (a view of GDAL's [band, row, column] array).
    return gdal.Open(scene).ReadAsArray(buf_type=gdal.GDT_Int32).transpose(1, 2, 0)


pixels = gdal.Open(scene).ReadAsArray()   # uint8 [band, row, column]
assert gdal_read().shape == (3000, 3000, 7)
record("read_lan()", scene_size, "gdal ReadAsArray int32", bench_time(gdal_read, reps=3))
record("write_lan()", scene_size, "gdal Create+WriteArray",
       bench_time(lambda: gdal_lan_write(out, pixels), reps=3))
write_results("boundary")

"""Peers of the neighbourhood filters on the images bench_filters.R wrote:
scipy.ndimage and OpenCV, both on one thread like the package.

OpenCV's medianBlur takes float32 only for windows 3 and 5; larger windows
run on 8-bit images (with a histogram per column rather than a sort). The
peers' 3x3 minimum and maximum include the pixel itself (nine values, the
native routines' eight neighbours; the R functions take nine by default),
their mean and kernels work in their own order: the times compare work of
the same kind, not identical results."""
import cv2
import numpy as np
from scipy import ndimage

from common import bench_time, load_image, record, write_results

cv2.setNumThreads(1)
n = 2048
size = "%dx%d" % (n, n)
images = {"levels": load_image("filters_levels", n), "continuous": load_image("filters_continuous", n)}

for w in (3, 5, 7, 11, 15):
    for kind, img in images.items():
        op = "median %dx%d%s" % (w, w, " continuous" if kind == "continuous" else "")
        # scipy takes seconds from 7 x 7 on: fewer repetitions there.
        record(op, size, "scipy median_filter",
               bench_time(lambda: ndimage.median_filter(img, size=w), reps=3 if w <= 5 else 1))
        if w <= 5:
            img32 = img.astype(np.float32)
            record(op, size, "opencv medianBlur f32", bench_time(lambda: cv2.medianBlur(img32, w)))
        else:
            img8 = (img * 255).astype(np.uint8) if kind == "continuous" else img.astype(np.uint8)
            record(op, size, "opencv medianBlur u8", bench_time(lambda: cv2.medianBlur(img8, w)))

img = images["levels"]
square = np.ones((3, 3), np.uint8)
peers = [
    ("mean 3x3", "scipy uniform_filter", lambda: ndimage.uniform_filter(img, size=3)),
    ("mean 3x3", "opencv blur", lambda: cv2.blur(img, (3, 3))),
    ("min 3x3", "scipy minimum_filter", lambda: ndimage.minimum_filter(img, size=3)),
    ("min 3x3", "opencv erode", lambda: cv2.erode(img, square)),
    ("max 3x3", "scipy maximum_filter", lambda: ndimage.maximum_filter(img, size=3)),
    ("max 3x3", "opencv dilate", lambda: cv2.dilate(img, square)),
    ("laplacian", "scipy laplace", lambda: ndimage.laplace(img)),
    ("laplacian", "opencv Laplacian", lambda: cv2.Laplacian(img, cv2.CV_64F)),
    ("sobel_v", "scipy sobel", lambda: ndimage.sobel(img, axis=0)),
    ("sobel_v", "opencv Sobel", lambda: cv2.Sobel(img, cv2.CV_64F, 0, 1)),
    ("sobel_h", "scipy sobel", lambda: ndimage.sobel(img, axis=1)),
    ("sobel_h", "opencv Sobel", lambda: cv2.Sobel(img, cv2.CV_64F, 1, 0)),
]
for op, impl, fn in peers:
    record(op, size, impl, bench_time(fn, reps=10))
write_results("filters")

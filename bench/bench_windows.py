"""Peers of the large-window minimum, maximum and mean on the image that
bench_windows.R wrote: OpenCV's erode, dilate and blur on float64 with a
square kernel and a replicated border (the package's default), on one
thread like the package. Before timing, each peer is run on the crop that
the R side filtered and must give its result: the same values for the
extrema, the same to rounding for the mean (OpenCV sums in its own order)."""
import cv2
import numpy as np

from common import bench_time, load_image, record, write_results

cv2.setNumThreads(1)
n = 2048
size = "%dx%d" % (n, n)
img = load_image("windows", n)
crop = load_image("windows_crop", 97, 83)

border = cv2.BORDER_REPLICATE
peers = {
    "min": ("opencv erode", lambda a, w: cv2.erode(a, np.ones((w, w), np.uint8), borderType=border)),
    "max": ("opencv dilate", lambda a, w: cv2.dilate(a, np.ones((w, w), np.uint8), borderType=border)),
    "mean": ("opencv blur", lambda a, w: cv2.blur(a, (w, w), borderType=border)),
}
for w in (3, 7, 15, 31, 61):
    for op, (impl, fn) in peers.items():
        ours = load_image("windows_crop_%s_%d" % (op, w), 97, 83)
        theirs = fn(crop, w)
        same = np.array_equal(theirs, ours) if op != "mean" else np.allclose(theirs, ours, rtol=1e-12, atol=0)
        if not same:
            raise SystemExit("%s %d: %s does not give the package's result" % (op, w, impl))
        record("%s %dx%d" % (op, w, w), size, impl, bench_time(lambda: fn(img, w), reps=5))
write_results("windows")

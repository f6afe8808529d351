"""scipy.ndimage's window filters on crops of scikit-image's sample photos,
for the differential tests of the neighbourhood filters.

  scipy-window.py DIR   writes each crop to DIR/<image>.f64 and each filtered
                        crop to DIR/<case>.f64 (float64, column by column, as R
                        reads a matrix), and prints the table of cases:
                        case image rows columns op mode cval size
"""
import os
import sys

import numpy as np
import skimage
from scipy import ndimage
from skimage import io

DATA = os.path.join(os.path.dirname(skimage.__file__), "data")

# Crops with texture, flat areas and edges; one is not square, so that a
# mix-up of rows and columns shows.
CROPS = {
    "camera": ("camera.png", slice(180, 244), slice(200, 264)),
    "coins": ("coins.png", slice(100, 148), slice(120, 184)),
    "moon": ("moon.png", slice(250, 314), slice(250, 314)),
}

MODES = [("nearest", 0.0), ("reflect", 0.0), ("constant", 37.5)]


def peer(op, img, size, mode, cval):
    if op == "median":
        return ndimage.median_filter(img, size=size, mode=mode, cval=cval)
    if op == "median_upper":
        # The native order statistic: position (size^2 + 1) // 2 from 0.
        return ndimage.rank_filter(img, rank=(size * size + 1) // 2, size=size, mode=mode, cval=cval)
    if op == "min":
        return ndimage.grey_erosion(img, size=(size, size), mode=mode, cval=cval)
    if op == "max":
        return ndimage.grey_dilation(img, size=(size, size), mode=mode, cval=cval)
    return ndimage.uniform_filter(img, size=size, mode=mode, cval=cval)


def save(path, a):
    np.ascontiguousarray(a.T, dtype=np.float64).tofile(path)


def main(out):
    print("case image rows columns op mode cval size")
    for name, (file, rows, cols) in CROPS.items():
        img = io.imread(os.path.join(DATA, file), as_gray=True)[rows, cols].astype(np.float64)
        save(os.path.join(out, name + ".f64"), img)
        for op, sizes in (("median", (3, 5, 7, 11, 15)), ("median_upper", (3, 7)), ("min", (3, 5, 15)),
                          ("max", (3, 5, 15)), ("mean", (3, 5, 15))):
            for size in sizes:
                for mode, cval in MODES:
                    case = "%s-%s-%d-%s" % (name, op, size, mode)
                    save(os.path.join(out, case + ".f64"), peer(op, img, size, mode, cval))
                    print(case, name, img.shape[0], img.shape[1], op, mode, cval, size)


if __name__ == "__main__":
    main(sys.argv[1])

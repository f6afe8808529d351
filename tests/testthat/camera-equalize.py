# Writes camera-equalize.txt, the fixture of test-equalize.R: OpenCV's
# equalizeHist() on scikit-image's camera photo (512 x 512, 8-bit grey).
# Run once with /usr/bin/python3 (Debian: python3-opencv python3-skimage);
# the tests read the file and need neither.
#   line 1: the photo's histogram, 256 counts of levels 0..255
#   line 2: OpenCV's table, the level each level becomes (-1 where absent)
#   line 3: the MD5 of OpenCV's whole result, its bytes row by row
#   line 4, 5: a 40 x 40 crop (rows 200..239, columns 300..339), column by
#     column, and OpenCV's result on that crop alone
import hashlib
import os

import cv2
import numpy as np
from skimage import data

camera = data.camera()
out = cv2.equalizeHist(camera)
hist = np.bincount(camera.ravel(), minlength=256)
table = np.full(256, -1)
table[camera.ravel()] = out.ravel()
crop = np.ascontiguousarray(camera[200:240, 300:340])
crop_out = cv2.equalizeHist(crop)
lines = [
    " ".join(map(str, hist)),
    " ".join(map(str, table)),
    hashlib.md5(out.tobytes()).hexdigest(),
    " ".join(map(str, crop.flatten(order="F"))),
    " ".join(map(str, crop_out.flatten(order="F"))),
]
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "camera-equalize.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")

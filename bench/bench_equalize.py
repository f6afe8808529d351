"""Peers of equalize: scikit-image's exposure.equalize_hist on the same
float64 images, and OpenCV's 8-bit equalizeHist as the anchor."""
import cv2
from skimage import exposure

from common import bench_time, load_image, record, write_results

for n in (512, 2048, 4096):
    img = load_image("grey%d" % n, n)
    size = "%dx%d" % (n, n)
    record("equalize", size, "skimage equalize_hist", bench_time(lambda: exposure.equalize_hist(img, nbins=256)))
    img8 = img.astype("uint8")
    record("equalize", size, "opencv equalizeHist u8", bench_time(lambda: cv2.equalizeHist(img8)))
write_results("equalize")

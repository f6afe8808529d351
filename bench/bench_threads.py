"""OpenCV's fixed kernels on the images bench_threads.R wrote, float64 in C
order as OpenCV's users hold them, at OpenCV's default threads: Laplacian
(ksize 1, the four-neighbour kernel) and Sobel (ksize 3), and at 2048^2 and
8192^2 the 3 x 3 blur, erode and dilate (their default borders) and
medianBlur 3 and 5 in float32, the only type it takes for those. Prints
OpenCV's thread count and the machine's cores."""
import os

import cv2
import numpy as np

from common import bench_time, load_image, record, write_results

print("opencv %s: %d threads, %d cores" % (cv2.__version__, cv2.getNumThreads(), os.cpu_count()))
for n in (512, 2048, 8192):
    img = load_image("threads_%d" % n, n)
    size = "%dx%d" % (n, n)
    reps = 3 if n == 8192 else 7
    record("laplacian", size, "opencv Laplacian", bench_time(lambda: cv2.Laplacian(img, cv2.CV_64F), reps=reps))
    record("sobel_v", size, "opencv Sobel", bench_time(lambda: cv2.Sobel(img, cv2.CV_64F, 0, 1), reps=reps))
    record("sobel_h", size, "opencv Sobel", bench_time(lambda: cv2.Sobel(img, cv2.CV_64F, 1, 0), reps=reps))
    if n > 512:
        square = np.ones((3, 3), np.uint8)
        record("mean3", size, "opencv blur", bench_time(lambda: cv2.blur(img, (3, 3)), reps=reps))
        record("min3", size, "opencv erode", bench_time(lambda: cv2.erode(img, square), reps=reps))
        record("max3", size, "opencv dilate", bench_time(lambda: cv2.dilate(img, square), reps=reps))
        single = img.astype(np.float32)
        record("median3", size, "opencv medianBlur f32", bench_time(lambda: cv2.medianBlur(single, 3), reps=reps))
        record("median5", size, "opencv medianBlur f32", bench_time(lambda: cv2.medianBlur(single, 5), reps=reps))
write_results("threads")

"""Peers of three R functions on the images that bench_peers15.R wrote:
scikit-image's exposure.equalize_hist, OpenCV's filter2D with smooth5()'s
kernel, and the quality index built from OpenCV box filters. OpenCV runs on
one thread. Prints one table of medians and peer/vorn ratios and writes it to
bench/results/peers15.txt."""
import csv
import os

import cv2
import numpy as np

from common import DATA_DIR, RESULTS_DIR, bench_time, load_image, record, write_results

cv2.setNumThreads(1)
N = 2048
SIZE = "%dx%d" % (N, N)
REPS = 7
W = 8

try:
    from skimage import exposure
except ImportError as e:  # only its data may be present on some machines
    exposure = None
    print("scikit-image does not import (%s): its row is left out" % e)

KERNEL = np.array([[1, 4, 0, 4, 1],
                   [4, 16, 24, 16, 4],
                   [0, 24, 36, 24, 0],
                   [4, 16, 24, 16, 4],
                   [1, 4, 0, 4, 1]], dtype=np.float64) / 232.0


# smooth5()'s border modes and OpenCV's names for them (constant: 0).
BORDERS = {"replicate": cv2.BORDER_REPLICATE, "reflect": cv2.BORDER_REFLECT,
           "constant": cv2.BORDER_CONSTANT}


def smooth5_cv(img, border="replicate"):
    # The kernel is symmetric, so filter2D's correlation is the convolution.
    return cv2.filter2D(img, cv2.CV_64F, KERNEL, borderType=BORDERS[border])


def box_sum(x):
    # Window sums (not means): on whole-number images they are exact, so the
    # flat test below is exact as well. Anchor (0, 0) puts the window whose
    # top left pixel is [i, j] at [i, j].
    return cv2.boxFilter(x, cv2.CV_64F, (W, W), anchor=(0, 0), normalize=False,
                         borderType=cv2.BORDER_REPLICATE)


def quality_cv(a, b):
    n = float(W * W)
    rows, cols = a.shape[0] - W + 1, a.shape[1] - W + 1
    sa = box_sum(a)[:rows, :cols]
    sb = box_sum(b)[:rows, :cols]
    saa = box_sum(a * a)[:rows, :cols]
    sbb = box_sum(b * b)[:rows, :cols]
    sab = box_sum(a * b)[:rows, :cols]
    # n^2 (n - 1) times the variances and covariance, and n^2 times the
    # squared means: the common factors cancel in the index.
    va = n * saa - sa * sa
    vb = n * sbb - sb * sb
    cab = n * sab - sa * sb
    mm = sa * sa + sb * sb
    num = 4.0 * cab * sa * sb
    den = (va + vb) * mm
    with np.errstate(divide="ignore", invalid="ignore"):
        q = num / den
        lum = 2.0 * sa * sb / mm
    q = np.where(den == 0, 1.0, q)
    q = np.where((va == 0) & (vb == 0) & (mm != 0), lum, q)
    return q.mean()


def read_r_rows():
    with open(os.path.join(RESULTS_DIR, "peers15-r.tsv")) as f:
        return {(r["operation"], r["size"]): float(r["seconds"])
                for r in csv.DictReader(f, delimiter="\t")}


a = load_image("peers15_a", N)
b = load_image("peers15_b", N)
vorn = read_r_rows()
notes = []

# The values first: a peer that computes something else is no peer.
for border in BORDERS:
    name = "peers15_smooth5" + ("" if border == "replicate" else "_" + border)
    diff = np.max(np.abs(smooth5_cv(a, border) - load_image(name, N)))
    notes.append("smooth5 %s vs filter2D: largest difference %.2e (values 0..255)" % (border, diff))
    if not diff <= 1e-9:
        raise SystemExit("filter2D does not agree with smooth5(): " + notes[-1])
with open(os.path.join(DATA_DIR, "peers15_quality.txt")) as f:
    q_vorn = float(f.read())
q_cv = quality_cv(a, b)
rel = abs(q_cv - q_vorn) / abs(q_vorn)
notes.append("quality_index w8: vorn %.17g, box filters %.17g, relative difference %.1e"
             % (q_vorn, q_cv, rel))
if not rel <= 1e-9:
    raise SystemExit("the box-filter index does not agree with vorn's: " + notes[-1])

peers = []
if exposure is not None:
    peers.append(("peers15 equalize", "skimage equalize_hist",
                  lambda: exposure.equalize_hist(a, nbins=256)))
peers.append(("peers15 smooth5", "opencv filter2D 5x5 f64", lambda: smooth5_cv(a)))
peers.append(("peers15 smooth5 reflect", "opencv filter2D reflect",
              lambda: smooth5_cv(a, "reflect")))
peers.append(("peers15 smooth5 constant", "opencv filter2D constant",
              lambda: smooth5_cv(a, "constant")))
peers.append(("peers15 quality w8", "opencv boxFilter index", lambda: quality_cv(a, b)))

table = ["%-24s %-10s %-26s %12s %12s %8s" % ("operation", "size", "peer", "vorn R (ms)",
                                               "peer (ms)", "peer/vorn"),
         "-" * 97]
for op, impl, fn in peers:
    t = bench_time(fn, reps=REPS)
    record(op, SIZE, impl, t)
    tv = vorn[(op, SIZE)]
    table.append("%-24s %-10s %-26s %12.2f %12.2f %8.2f" % (op.replace("peers15 ", ""), SIZE, impl,
                                                              tv * 1e3, t * 1e3, t / tv))
write_results("peers15")

# The pixel check inside the native pass: contrast_stretch()'s default
# `from` less the same call with `from` given, beside the R range() pass
# that the default ran before; from the R rows of the same run.
checked = vorn[("peers15 stretch default from", SIZE)]
given = vorn[("peers15 stretch given from", SIZE)]
r_range = vorn[("peers15 R range check", SIZE)]
notes.append("contrast_stretch() default from: %.2f ms, from given: %.2f ms; the native range check "
             "%.2f ms against %.2f ms for R's range(img, finite = TRUE), %.1fx less"
             % (checked * 1e3, given * 1e3, (checked - given) * 1e3, r_range * 1e3,
                r_range / max(checked - given, 1e-9)))

text = "\n".join(["Medians of %d runs, same images, OpenCV on one thread; "
                  "peer/vorn above 1 means vorn is faster." % REPS, ""] + table + [""] + notes)
print()
print(text)
with open(os.path.join(RESULTS_DIR, "peers15.txt"), "w") as f:
    f.write(text + "\n")

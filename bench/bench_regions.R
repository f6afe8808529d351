# Region selection on square images: inpolyMain beside sp's point.in.polygon
# over the same pixel centres, inCircle beside a vectorised R expression.
#
# Pixel centres are the native coordinates: x = 0-based row, y = 0-based
# column. The polygons are stars about the image centre with random radii,
# saved to bench/data/ for the native and Python benchmarks.
#
# point.in.polygon visits every edge for every point, so at the larger
# sizes it runs on a subset: k evenly spaced columns of pixels (a column is
# one native line; k chosen so that points x vertices stays near 1e9), and
# its time is scaled by size / k; the row says "scaled from k of N columns".
# On that subset its classification is checked against vorn's selection.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages({
  library(vorn)
  library(sp)
})

star_polygon <- function(n, size, seed) {
  set.seed(seed)
  angle <- sort(stats::runif(n, 0, 2 * pi))
  radius <- size * 0.45 * stats::runif(n, 0.3, 1)
  list(x = as.integer(round((size - 1) / 2 + radius * cos(angle))),
       y = as.integer(round((size - 1) / 2 + radius * sin(angle))))
}

budget <- 1e9
for (size in c(1024L, 4096L)) {
  img <- bench_image(sprintf("region%d", size), size, size)
  label <- sprintf("%dx%d", size, size)
  for (n in c(10L, 1000L, 100000L)) {
    poly <- star_polygon(n, size, seed = n)
    writeBin(c(poly$x, poly$y), file.path(data_dir, sprintf("star%d_%d.i32", size, n)), size = 4)
    op <- sprintf("inpolyMain n=%d", n)
    record(op, label, "vorn R", bench_time(select_polygon(img, poly$x + 1, poly$y + 1, fill = 1), reps = 3))
    record(op, label, "vorn .C()", bench_time(
      .C("inpolyMain", n, poly$x, poly$y, img, size, size, selected = double(length(img)),
         count = 0L, PACKAGE = "vorn"), reps = 3))

    k <- as.integer(min(size, max(1, floor(budget / (as.double(size) * n)))))
    lines <- as.integer(floor((seq_len(k) - 0.5) * size / k))
    px <- rep(0:(size - 1L), k)
    py <- rep(lines, each = size)
    t <- bench_time(point.in.polygon(px, py, poly$x, poly$y), reps = if (k < size) 1 else 3)
    record(op, label, if (k < size) sprintf("sp point.in.polygon (scaled from %d of %d columns)", k, size)
                      else "sp point.in.polygon", t * size / k)

    theirs <- point.in.polygon(px, py, poly$x, poly$y) > 0
    ours <- polygon_mask(c(size, size), poly$x + 1, poly$y + 1)[, lines + 1]
    # sp misses boundary points where edges meet or overlap; off the
    # boundary the two must agree.
    differ <- which(as.vector(ours) != theirs)
    where <- as.character(point_in_polygon(px[differ] + 1, py[differ] + 1, poly$x + 1, poly$y + 1))
    if (!all(where %in% c("edge", "vertex"))) stop("sp and vorn disagree off the boundary on ", op, " ", label)
  }

  # The disc: centre off-centre, radius 0.4 of the side.
  cx <- as.integer(size * 0.45)
  cy <- as.integer(size * 0.55)
  rim <- c(cx, cy + as.integer(size * 0.4))
  record("inCircle", label, "vorn R", bench_time(select_disc(img, c(cx, cy) + 1, rim = rim + 1, fill = 1)))
  record("inCircle", label, "vorn .C()", bench_time(
    .C("inCircle", cx, rim[1], cy, rim[2], img, size, size, selected = double(length(img)),
       count = 0L, PACKAGE = "vorn")))
  record("inCircle", label, "R vectorised", bench_time({
    r <- trunc(sqrt((cx - rim[1])^2 + (cy - rim[2])^2))
    inside <- outer((0:(size - 1) - cx)^2, (0:(size - 1) - cy)^2, "+") <= r^2
    whitened <- img
    whitened[!inside] <- 1
    values <- img[inside]
  }))
}
write_results("regions")

# The raw entry points read the image as ncol(img) lines of nrow(img)
# pixels: native x is the 0-based row, y the 0-based column.
disc_raw <- function(img, cx, rx, cy, ry) {
  .C("inCircle", as.integer(cx), as.integer(rx), as.integer(cy), as.integer(ry),
     img = as.double(img), ncol(img), nrow(img), selected = double(length(img)),
     count = -5L, NAOK = TRUE, PACKAGE = "vorn")
}
poly_raw <- function(img, x, y, n = length(x)) {
  .C("inpolyMain", as.integer(n), as.integer(x), as.integer(y), img = as.double(img),
     ncol(img), nrow(img), selected = double(length(img)), count = -5L, NAOK = TRUE, PACKAGE = "vorn")
}
codes_raw <- function(vx, vy, px, py) {
  codes <- .C("inpolyPoints", length(vx), as.integer(vx), as.integer(vy), length(px),
              as.integer(px), as.integer(py), codes = integer(length(px)), PACKAGE = "vorn")$codes
  intToUtf8(codes, multiple = TRUE)
}
# Pixel values that name their position, so that selections show order.
numbered <- function(rows, cols) matrix(seq_len(rows * cols) + 10, rows, cols)

test_that("the disc is closed with a truncated radius, x coordinates first", {
  img <- numbered(7, 8)
  out <- disc_raw(img, 5, 6, 5, 6)                 # radius trunc(sqrt(2)) = 1
  kept <- matrix(FALSE, 7, 8)
  kept[cbind(c(6, 5, 6, 7, 6), c(5, 6, 6, 6, 7))] <- TRUE
  expect_identical(out$count, 5L)
  expect_identical(out$selected[1:5], img[kept])  # scan order is column-major
  expect_identical(matrix(out$img, 7, 8), ifelse(kept, img, 1))
  expect_identical(out$img[7 * 6 + 7], 1)          # the rim point lies outside

  # Centre x 1, y 5 (row 2, column 6), rim (1, 7): radius 2 along the columns.
  out <- disc_raw(numbered(3, 8), 1, 1, 5, 7)
  expect_identical(out$count, 11L)

  out <- disc_raw(img, 2, 2, 1, 1)                 # radius 0: the centre alone
  expect_identical(out$selected[seq_len(out$count)], img[3, 2])
  expect_identical(disc_raw(img, 20, 20, 1, 1)$count, 0L)
})

test_that("the polygon test tells inside, edge, vertex and outside apart", {
  cases <- list(
    list(x = 2, y = 2, want = "i"), list(x = 4, y = 2, want = "e"),
    list(x = 2, y = 0, want = "e"), list(x = 0, y = 2, want = "e"),
    list(x = 4, y = 4, want = "v"), list(x = 5, y = 2, want = "o")
  )
  sq_x <- c(0, 4, 4, 0)
  sq_y <- c(0, 0, 4, 4)
  for (case in cases) {
    expect_identical(codes_raw(sq_x, sq_y, case$x, case$y), case$want,
                     label = sprintf("(%d, %d)", case$x, case$y))
  }
  # Two vertices: both are 'v', the point between them is outside.
  expect_identical(codes_raw(c(0, 2), c(0, 0), c(0, 2, 1), c(0, 0, 0)), c("v", "v", "o"))
  expect_identical(codes_raw(integer(0), integer(0), 1, 1), "o")
})

test_that("inpolyMain selects inside, edge and vertex pixels in scan order", {
  img <- numbered(6, 6)
  out <- poly_raw(img, c(0, 4, 4, 0), c(0, 0, 4, 4))
  expect_identical(out$count, 25L)
  expect_identical(out$selected[1:25], as.vector(img[1:5, 1:5]))
  expect_identical(sum(out$img == 1), 11L)

  tri <- poly_raw(numbered(5, 5), c(0, 4, 0), c(0, 0, 4))
  want <- outer(0:4, 0:4, "+") <= 4
  expect_identical(tri$count, 15L)
  expect_identical(tri$selected[1:15], numbered(5, 5)[want])

  # No vertices, or a negative count: everything whitened.
  for (n in c(0L, -4L)) {
    out <- poly_raw(img, c(0, 4, 4, 0), c(0, 0, 4, 4), n = n)
    expect_identical(out$count, 0L)
    expect_identical(out$img, rep(1, 36))
  }
  # Covering the whole image selects the buffer in its own order.
  out <- poly_raw(numbered(3, 4), c(-1, 9, 9, -1), c(-1, -1, 9, 9))
  expect_identical(out$selected, as.vector(numbered(3, 4)))
})

test_that("empty images select nothing and stay as they are", {
  for (img in list(matrix(0, 0, 3), matrix(0, 4, 0), matrix(0, 0, 0))) {
    d <- disc_raw(img, 0, 3, 0, 3)
    p <- poly_raw(img, c(0, 4, 0), c(0, 0, 4))
    expect_identical(c(d$count, p$count), c(0L, 0L))
    expect_identical(d$img, double(0))
    expect_identical(select_disc(img, c(1, 1), 3)$image, img + 0)
    expect_identical(select_polygon(img, c(1, 5, 1), c(1, 1, 5))$values, double(0))
  }
})

test_that("select_disc and select_polygon take 1-based (row, column) coordinates", {
  img <- numbered(5, 8)
  dimnames(img) <- list(letters[1:5], LETTERS[1:8])
  # Rows 1..3, columns 2..6.
  sel <- select_polygon(img, rows = c(1, 3, 3, 1), cols = c(2, 2, 6, 6))
  want <- img
  want[] <- NA
  want[1:3, 2:6] <- img[1:3, 2:6]
  expect_identical(sel$image, want)
  expect_identical(sel$values, as.vector(img[1:3, 2:6]))
  expect_identical(sel$count, 15L)

  sel <- select_disc(img, centre = c(2, 7), radius = 1)
  mask <- outer(1:5, 1:8, function(r, c) (r - 2)^2 + (c - 7)^2 <= 1)
  expect_identical(sel$values, img[mask])
  expect_identical(sel$mask, mask)
  want <- img
  want[!mask] <- NA
  expect_identical(sel$image, want)
  # The native disc through a rim point, whitened: radius trunc(1) here too.
  sel <- select_disc(img, centre = c(2, 7), rim = c(2, 8), fill = 1)
  want[!mask] <- 1
  expect_identical(sel$image, want)

  # Integer matrices come back as doubles; NA and NaN pass through.
  sel <- select_polygon(matrix(c(NA, 2L, 3L, 4L), 2), c(1, 2, 2, 1), c(1, 1, 2, 2))
  expect_identical(sel$values, c(NA, 2, 3, 4))
  sel <- select_disc(matrix(c(NaN, 1, 2, NA), 2), c(1, 1), 0, fill = 1)
  expect_identical(sel$values, NaN)
  expect_identical(sel$image, matrix(c(NaN, 1, 1, 1), 2))
})

test_that("point_in_polygon classifies R vectors of points", {
  got <- point_in_polygon(c(3, 5, 3, 1, 5, 6), c(3, 3, 1, 3, 5, 3), c(1, 5, 5, 1), c(1, 1, 5, 5))
  expect_identical(as.character(got), c("inside", "edge", "edge", "edge", "vertex", "outside"))
  expect_identical(levels(got), c("outside", "inside", "edge", "vertex"))
  expect_identical(point_in_polygon(numeric(0), numeric(0), 1:3, 3:1),
                   factor(character(0), levels = c("outside", "inside", "edge", "vertex")))
  # Vertices at the ends of the accepted range: the triangle row >= column.
  big <- .Machine$integer.max
  got <- point_in_polygon(c(0, 1, 0, big, -big + 1, big), c(0, 0, 1, 0, 0, big),
                          c(-big + 1, big, big), c(-big + 1, -big + 1, big))
  expect_identical(as.character(got), c("edge", "inside", "outside", "edge", "outside", "vertex"))
})

test_that("the line-at-a-time selection agrees with point_in_polygon", {
  set.seed(3)
  for (trial in 1:150) {
    rows <- sample(3:9, 1)
    cols <- sample(3:9, 1)
    n <- sample(0:9, 1)
    vr <- sample(-1:(rows + 2), n, replace = TRUE)
    vc <- sample(-1:(cols + 2), n, replace = TRUE)
    img <- matrix(runif(rows * cols), rows, cols)
    g <- expand.grid(r = seq_len(rows), c = seq_len(cols))
    mask <- matrix(point_in_polygon(g$r, g$c, vr, vc) != "outside", rows, cols)
    sel <- select_polygon(img, vr, vc)
    expect_identical(sel$mask, mask, label = paste("trial", trial))
    expect_identical(polygon_mask(img, vr, vc), mask, label = paste("trial", trial))
    expect_identical(sel$image, ifelse(mask, img, NA_real_), label = paste("trial", trial))
    expect_identical(sel$values, img[mask], label = paste("trial", trial))
  }
})

# An exact reference on small whole numbers, computed another way: on the
# boundary by cross products and bounding boxes, otherwise the parity of the
# winding number (the sum of the angles the edges turn through about the
# point), which the even-odd rule shares with every ray's crossing count.
reference_classes <- function(pr, pc, vr, vc) {
  n <- length(vr)
  vapply(seq_along(pr), function(k) {
    if (n == 0) return("outside")
    x <- vr - pr[k]
    y <- vc - pc[k]
    if (any(x == 0 & y == 0)) return("vertex")
    j <- c(n, seq_len(n - 1))
    cross <- x[j] * y - y[j] * x
    between <- pmin(x[j], x) <= 0 & pmax(x[j], x) >= 0 & pmin(y[j], y) <= 0 & pmax(y[j], y) >= 0
    if (any(cross == 0 & between)) return("edge")
    turns <- round(sum(atan2(cross, x[j] * x + y[j] * y)) / (2 * pi))
    if (turns %% 2 == 1) "inside" else "outside"
  }, "")
}

test_that("points where edges cross or overlap are on the boundary", {
  # The three of the report, then a table of hard cases: a bow-tie's crossing
  # and its lobes, collinear overlapping edges, spikes that double back,
  # repeated vertices, and the degenerate polygons of one and two vertices.
  cases <- list(
    list(p = c(3, 2), r = c(1, 4, 0, 4), c = c(0, 3, 2, 2), want = "edge"),
    list(p = c(3, 3), r = c(1, 5, 5, 1), c = c(1, 5, 1, 5), want = "edge"),
    list(p = c(1, 3), r = c(5, 5, 2, 0), c = c(3, 0, 3, 3), want = "edge"),
    list(p = c(2, 3), r = c(1, 5, 5, 1), c = c(1, 5, 1, 5), want = "inside"),
    list(p = c(3, 2), r = c(1, 5, 5, 1), c = c(1, 5, 1, 5), want = "outside"),
    list(p = c(1, 5), r = c(1, 1, 1, 5), c = c(1, 7, 3, 3), want = "edge"),
    list(p = c(1, 2), r = c(1, 1, 1, 5), c = c(1, 7, 3, 3), want = "edge"),
    list(p = c(4, 3), r = c(2, 2, 6, 6, 4, 4), c = c(2, 6, 6, 2, 2, 4), want = "edge"),
    list(p = c(3, 3), r = c(1, 1, 5, 5, 5), c = c(1, 5, 5, 1, 1), want = "inside"),
    list(p = c(2, 2), r = 2, c = 2, want = "vertex"),
    list(p = c(2, 3), r = 2, c = 2, want = "outside"),
    list(p = c(3, 3), r = c(1, 5), c = c(1, 5), want = "edge"),
    list(p = c(3, 4), r = c(1, 5), c = c(1, 5), want = "outside"),
    list(p = c(6, 6), r = c(1, 5), c = c(1, 5), want = "outside")
  )
  for (case in cases) {
    label <- sprintf("(%s) in (%s | %s)", toString(case$p), toString(case$r), toString(case$c))
    got <- as.character(point_in_polygon(case$p[1], case$p[2], case$r, case$c))
    expect_identical(got, case$want, label = label)
    expect_identical(reference_classes(case$p[1], case$p[2], case$r, case$c), case$want, label = label)
  }
  # The masks and selections keep those pixels.
  bow <- polygon_mask(c(5, 5), c(1, 5, 5, 1), c(1, 5, 1, 5))
  expect_true(bow[3, 3])
  expect_identical(which(polygon_mask(c(6, 6), c(1, 5), c(1, 5))), which(diag(6) == 1)[1:5])
  sel <- select_polygon(matrix(1:25, 5), c(1, 4, 0, 4), c(0, 3, 2, 2))
  expect_true(sel$mask[3, 2])
  expect_true(8 %in% sel$values)
})

test_that("the classification and the masks match an exact reference", {
  set.seed(11)
  g <- expand.grid(r = -3:12, c = -3:12)
  for (trial in 1:300) {
    n <- sample(0:12, 1)
    # Few distinct values make crossings, collinear edges and repeats common.
    span <- if (trial %% 2 == 0) 0:4 else -2:11
    vr <- sample(span, n, replace = TRUE)
    vc <- sample(span, n, replace = TRUE)
    want <- reference_classes(g$r, g$c, vr, vc)
    label <- paste("polygon", trial)
    expect_identical(as.character(point_in_polygon(g$r, g$c, vr, vc)), want, label = label)
    inner <- g$r >= 1 & g$c >= 1 & g$r <= 9 & g$c <= 8
    expect_identical(as.vector(polygon_mask(c(9, 8), vr, vc)), want[inner] != "outside", label = label)
  }
  # Far vertices, where products of coordinates are not exact in doubles: a
  # bow-tie whose diagonals r = c and r + c = 2 cross at (1, 1).
  far <- .Machine$integer.max
  vr <- c(-far + 2, far, far, -far + 2)
  vc <- c(-far + 2, far, -far + 2, far)
  got <- point_in_polygon(c(1, 2, 0, 1, 1, 3), c(1, 1, 1, 2, 0, 3), vr, vc)
  expect_identical(as.character(got), c("edge", "inside", "inside", "outside", "outside", "edge"))
  expect_identical(polygon_mask(c(4, 3), vr, vc), outer(1:4, 1:3, function(r, c) (r - c) * (r + c - 2) >= 0))
})

test_that("on triangles, where no two edges meet but at a vertex, sp's point.in.polygon agrees", {
  skip_if_not_installed("sp")
  # sp: 0 outside, 1 inside, 2 on an edge, 3 on a vertex. (Where edges cross
  # or overlap sp misses the boundary too, so it is no judge there.)
  set.seed(11)
  g <- expand.grid(r = -3:12, c = -3:12)
  tried <- 0
  while (tried < 150) {
    vr <- sample(-2:11, 3, replace = TRUE)
    vc <- sample(-2:11, 3, replace = TRUE)
    if ((vr[2] - vr[1]) * (vc[3] - vc[1]) == (vr[3] - vr[1]) * (vc[2] - vc[1])) next
    tried <- tried + 1
    ours <- as.integer(point_in_polygon(g$r, g$c, vr, vc)) - 1L
    expect_identical(ours, sp::point.in.polygon(g$r, g$c, vr, vc), label = paste("triangle", tried))
  }
})

test_that("bad arguments get clear errors", {
  img <- matrix(0, 4, 4)
  cases <- list(
    list(quote(select_disc(1:4, c(1, 1), c(2, 2))), "`img` must be a numeric matrix"),
    list(quote(select_disc(matrix("a", 2, 2), c(1, 1), c(2, 2))), "`img` must be a numeric matrix"),
    list(quote(select_polygon(as.data.frame(img), 1:3, 1:3)), "`img` must be a numeric matrix"),
    list(quote(select_disc(img, 1, 2)), "`centre` must be a numeric vector of length 2"),
    list(quote(select_disc(img, c(1, 1), "2")), "`radius` must be a single finite number >= 0"),
    list(quote(select_disc(img, c(1, 1), -1)), "`radius` must be a single finite number >= 0"),
    list(quote(select_disc(img, c(1, 1), Inf)), "`radius` must be a single finite number >= 0"),
    list(quote(select_disc(img, c(1, 1), c(2, 2))), "`radius` must be a single finite number >= 0"),
    list(quote(select_disc(img, c(1, 1))), "either a `radius` or a `rim` point"),
    list(quote(select_disc(img, c(1, 1), 2, rim = c(2, 2))), "either a `radius` or a `rim` point"),
    list(quote(select_disc(img, c(1, 1), rim = "2")), "`rim` must be a numeric vector of length 2"),
    list(quote(select_disc(img, c(1, NA), 2)), "`centre` must not contain NA"),
    list(quote(select_disc(img, c(1, 1.5), 2)), "`centre` must hold whole numbers"),
    list(quote(select_disc(img, c(1, Inf), 2)), "`centre` must hold whole numbers"),
    list(quote(select_disc(img, c(1, 1), 2, fill = "a")), "`fill` must be a single number or NA"),
    list(quote(select_polygon(img, 1:3, 1:3, fill = c(1, 2))), "`fill` must be a single number or NA"),
    list(quote(disc_mask(c(2, -1), c(1, 1), 2)), "`dims` must be an image or its dimensions"),
    list(quote(polygon_mask("a", 1:3, 1:3)), "`dims` must be an image or its dimensions"),
    list(quote(select_polygon(img, 1:3, 1:4)), "`rows` and `cols` must have the same length, not 3 and 4"),
    list(quote(select_polygon(img, c(1, NA, 3), 1:3)), "`rows` must not contain NA"),
    list(quote(select_polygon(img, 1:3, c(1, 2, 2^31))), "`cols` must hold whole numbers"),
    list(quote(select_polygon(img, factor(1:3), 1:3)), "`rows` must be a numeric vector"),
    list(quote(point_in_polygon(1, 1:2, 1:3, 1:3)), "`rows` and `cols` must have the same length"),
    list(quote(point_in_polygon(1, 1, 1:3, 1:2)), "`polygon_rows` and `polygon_cols` must have the same length"),
    list(quote(point_in_polygon(1, 1, c(1, NaN), 1:2)), "`polygon_rows` must not contain NA")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("the registered routines reject arguments of the wrong type", {
  expect_error(.C("inCircle", 1, 1L, 1L, 1L, double(4), 2L, 2L, double(4), 0L, PACKAGE = "vorn"), "type")
  expect_error(.C("inpolyMain", 3L, 1:3, 1:3, 1:4, 2L, 2L, double(4), 0L, PACKAGE = "vorn"), "type")
})

test_that("select_disc and select_polygon give the raw entry points' results to the bit", {
  set.seed(17)
  bits <- function(x, y) identical(x, y, num.eq = FALSE)
  special <- c(NA, NaN, Inf, -Inf, -0, 0, 1, -1)
  shapes <- list(c(1, 1), c(1, 7), c(6, 1), c(2, 3), c(7, 8), c(13, 5))
  big <- .Machine$integer.max
  for (trial in 1:120) {
    d <- shapes[[(trial - 1) %% length(shapes) + 1]]
    img <- matrix(sample(c(special, runif(8)), prod(d), replace = TRUE), d[1], d[2])
    # Discs near the image and, now and then, at the ends of the int range.
    centre <- sample(-2:(max(d) + 2), 2, replace = TRUE)
    rim <- centre + sample(-4:4, 2, replace = TRUE)
    if (trial %% 10 == 0) rim <- c(if (centre[1] > 0) -big else big - 1, centre[2])
    raw <- disc_raw(img, centre[1], rim[1], centre[2], rim[2])
    sel <- select_disc(img, centre + 1, rim = rim + 1, fill = 1)
    label <- paste("disc trial", trial)
    expect_identical(sel$count, raw$count, label = label)
    expect_true(bits(sel$values, raw$selected[seq_len(raw$count)]), label = label)
    expect_true(bits(sel$image, matrix(raw$img, d[1], d[2])), label = label)

    # The native polygon misses pixels on two edges at once, which the R
    # selection keeps: its pixels are a subset, the values those of the mask.
    n <- sample(0:7, 1)
    vx <- sample(-2:(d[1] + 2), n, replace = TRUE)
    vy <- sample(-2:(d[2] + 2), n, replace = TRUE)
    raw <- poly_raw(img, vx, vy)
    sel <- select_polygon(img, vx + 1, vy + 1, fill = 1)
    label <- paste("polygon trial", trial)
    expect_true(sel$count >= raw$count, label = label)
    expect_true(bits(sel$values, img[sel$mask]), label = label)
    kept <- img
    kept[!sel$mask] <- 1
    expect_true(bits(sel$image, kept), label = label)
  }
})

test_that("a whole stack is selected in one call, band by band as the raw calls do", {
  set.seed(5)
  stack <- array(c(runif(30), NA, -0, NaN, runif(27), 1:30), c(5, 6, 3),
                 dimnames = list(NULL, letters[1:6], c("r", "g", "b")))
  per_band <- function(raw_of) lapply(1:3, function(k) raw_of(stack[, , k]))
  for (case in list(
    list(sel = select_disc(stack, c(3, 4), rim = c(5, 5), fill = 1),
         raw = per_band(function(band) disc_raw(band, 2, 4, 3, 4))),
    list(sel = select_polygon(stack, c(1, 5, 2), c(1, 2, 6), fill = 1),
         raw = per_band(function(band) poly_raw(band, c(0, 4, 1), c(0, 1, 5)))))) {
    count <- case$raw[[1]]$count
    expect_identical(case$sel$count, count)
    values <- vapply(case$raw, function(r) r$selected[seq_len(count)], double(count))
    expect_true(identical(case$sel$values, values, num.eq = FALSE))
    image <- array(unlist(lapply(case$raw, `[[`, "img")), dim(stack), dimnames(stack))
    expect_true(identical(case$sel$image, image, num.eq = FALSE))
  }
  # Nothing selected: a 0-row values matrix, one column per band.
  sel <- select_disc(stack, c(40, 40), 0)
  expect_identical(dim(sel$values), c(0L, 3L))
  expect_identical(sel$image, array(NA_real_, dim(stack), dimnames(stack)))
})

test_that("disc_mask is the closed disc of any radius >= 0, and the rim form the native disc", {
  d <- c(9, 12)
  rc <- expand.grid(r = seq_len(d[1]), c = seq_len(d[2]))
  for (case in list(list(centre = c(5, 6), radius = 0), list(centre = c(5, 6), radius = 2.5),
                    list(centre = c(1, 12), radius = 3), list(centre = c(-2, 4), radius = 4.2),
                    list(centre = c(5, 6), radius = 100))) {
    want <- matrix((rc$r - case$centre[1])^2 + (rc$c - case$centre[2])^2 <= case$radius^2, d[1], d[2])
    expect_identical(disc_mask(d, case$centre, case$radius), want,
                     label = sprintf("centre %s, radius %g", toString(case$centre), case$radius))
  }
  # Through a rim point: the native routine's pixels, radius truncated.
  img <- numbered(d[1], d[2])
  for (rim in list(c(7, 8), c(5, 6), c(1, 1), c(5, 30))) {
    raw <- disc_raw(img, 4, rim[1] - 1, 5, rim[2] - 1)
    mask <- disc_mask(img, c(5, 6), rim = rim)
    expect_identical(sum(mask), raw$count, label = toString(rim))
    expect_identical(ifelse(mask, img, 1), matrix(raw$img, d[1], d[2]), label = toString(rim))
  }
  expect_identical(disc_mask(c(0, 3), c(1, 1), 2), matrix(FALSE, 0, 3))
  expect_type(polygon_mask(c(3, 3), integer(0), integer(0)), "logical")
  expect_identical(polygon_mask(c(3, 3), integer(0), integer(0)), matrix(FALSE, 3, 3))
})

test_that("select_disc and select_polygon fill with NA by default, with any number on request", {
  img <- numbered(6, 7)
  mask <- disc_mask(img, c(3, 4), 2)
  for (fill in list(NA, 0, -1.5, NaN)) {
    sel <- if (identical(fill, NA)) select_disc(img, c(3, 4), 2) else select_disc(img, c(3, 4), 2, fill = fill)
    want <- ifelse(mask, img, as.double(fill))
    expect_true(identical(sel$image, want, num.eq = FALSE), label = paste("fill", fill))
    expect_identical(sel$values, img[mask])
    expect_identical(sel$count, sum(mask))
  }
})

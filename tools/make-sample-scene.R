# Makes the bundled sample scene, inst/extdata/scene.lan: a synthetic
# 7-band, 256 x 256 scene in the style of a 30 m multi-band satellite image, so that
# the examples, the showcase and the tests have a realistic multi-band LAN
# file that is entirely our own.
#
#   Rscript tools/make-sample-scene.R [output]
#
# What it shows, from a fixed seed:
#   - terrain: a smooth surface from a few random Gaussian hills and a slope,
#     lit from the north-west (hill shading scales every band);
#   - land cover: a river that meanders across the scene with a lake in the
#     lowest ground, forest on the high ground, a town with a road grid, and
#     fields in a grid of parcels, each parcel one of three crops or bare soil;
#   - bands: each cover class has its own signature over the seven bands
#     (blue, green, red, near infrared, shortwave infrared 1, thermal,
#     shortwave infrared 2): water is dark in the infrared, vegetation bright
#     in the near infrared, soil and town bright in the shortwave bands; the
#     thermal band is blurred, as thermal bands are coarser;
#   - noise: Gaussian sensor noise per band, then rounding to 0..255.
#
# The file is written with base R alone (not with this package), so that the
# package's reader is tested against an independent writer.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[[1]] else file.path("inst", "extdata", "scene.lan")

RNGkind("Mersenne-Twister", "Inversion", "Rejection")
set.seed(20240105)
rows <- 256L
cols <- 256L
bands <- 7L
x <- matrix(rep(seq_len(cols), each = rows), rows, cols)   # column of each pixel
y <- matrix(rep(seq_len(rows), times = cols), rows, cols)  # row of each pixel

# Terrain: a slope from north-east to south-west plus a few hills.
elev <- 0.3 * (x - y) / cols
for (i in 1:7) {
  cx <- runif(1, 0, cols); cy <- runif(1, 0, rows)
  s <- runif(1, 25, 60); h <- runif(1, 0.3, 1)
  elev <- elev + h * exp(-((x - cx)^2 + (y - cy)^2) / (2 * s^2))
}
# Hill shading: light from the north-west, slope from central differences.
dzdx <- (elev[, c(2:cols, cols)] - elev[, c(1, 1:(cols - 1))]) * 40
dzdy <- (elev[c(2:rows, rows), ] - elev[c(1, 1:(rows - 1)), ]) * 40
shade <- (1 + dzdx + dzdy) / sqrt(1 + dzdx^2 + dzdy^2)
shade <- 0.85 + 0.15 * (shade - mean(shade)) / max(abs(shade - mean(shade)))

# Land cover classes.
classes <- c("water", "forest", "crop_a", "crop_b", "crop_c", "soil", "town", "road")
cover <- matrix("crop_a", rows, cols)
parcel <- (y - 1) %/% 32 * 8 + (x - 1) %/% 32
parcel_crop <- sample(c("crop_a", "crop_b", "crop_c", "soil"), 64, replace = TRUE)
cover[] <- parcel_crop[parcel + 1]
cover[elev > quantile(elev, 0.72)] <- "forest"
town <- (x - 190)^2 / 900 + (y - 70)^2 / 500 < 1
cover[town] <- "town"
cover[town & ((x %% 12) == 0 | (y %% 10) == 0)] <- "road"
cover[abs(y - (0.55 * x + 20)) < 1.2 & !town] <- "road"
river <- abs(x - (128 + 40 * sin(y / 30) + 15 * sin(y / 11))) < 3 + 2 * sin(y / 50)^2
cover[river | elev < quantile(elev, 0.04)] <- "water"

# Signatures in digital numbers, one row per class, one column per band.
signature <- rbind(
  water  = c(70, 28, 20,  12,   6, 105,  4),
  forest = c(58, 24, 22,  95,  50, 118, 20),
  crop_a = c(66, 30, 26, 130,  70, 125, 28),
  crop_b = c(68, 33, 34, 105,  85, 128, 40),
  crop_c = c(74, 38, 45,  80,  95, 132, 55),
  soil   = c(88, 46, 62,  62, 118, 140, 90),
  town   = c(96, 50, 66,  64, 100, 145, 82),
  road   = c(110, 58, 74,  58,  96, 148, 88)
)
noise_sd <- c(2.5, 1.8, 2.2, 3.0, 3.0, 1.2, 2.5)
blur <- function(m, k = 2) {   # box blur of width 2k + 1, edges clamped
  out <- m
  for (d in c(1, 2)) {
    acc <- 0 * m
    for (o in -k:k) {
      if (d == 1) acc <- acc + m[pmin(pmax(seq_len(rows) + o, 1), rows), ]
      else acc <- acc + m[, pmin(pmax(seq_len(cols) + o, 1), cols)]
    }
    m <- acc / (2 * k + 1)
  }
  m
}
scene <- array(0L, c(rows, cols, bands))
for (b in seq_len(bands)) {
  base <- matrix(signature[cover, b], rows, cols)
  # Reflected bands follow the illumination; the thermal band follows the
  # height (cooler uphill) and is coarser.
  v <- if (b == 6) blur(base - 12 * elev, 3) else base * shade
  v <- v + rnorm(rows * cols, sd = noise_sd[b])
  scene[, , b] <- as.integer(pmin(pmax(round(v), 0), 255))
}

# The 128-byte header: signature, 8-bit pack type, band count, columns, rows,
# and a 30 m pixel size; zeros elsewhere.
header <- raw(128)
header[1:6] <- charToRaw("HEAD74")
header[9:12] <- writeBin(bands, raw(), size = 4, endian = "little")
header[17:20] <- writeBin(cols, raw(), size = 4, endian = "little")
header[21:24] <- writeBin(rows, raw(), size = 4, endian = "little")
header[121:128] <- writeBin(c(30, 30), raw(), size = 4, endian = "little")
# Band-interleaved by line: for each row, each band's line of columns.
pixels <- as.raw(aperm(scene, c(2, 3, 1)))
dir.create(dirname(out), recursive = TRUE, showWarnings = FALSE)
writeBin(c(header, pixels), out)
cat(sprintf("%s: %d bands, %d rows, %d columns, %d bytes\n", out, bands, rows, cols,
            file.size(out)))

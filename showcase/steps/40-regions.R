# Disc and polygon selection: keep a region, whiten everything else.
cat("\n== Region selection\n")
base <- sample_image
# On a 0..1 scale the whitening value 1.0 is white.
grey01 <- (base - min(base)) / max(diff(range(base)), 1)
h <- nrow(grey01)
w <- ncol(grey01)

# A five-pointed star drawn in one stroke: its edges cross, and by the
# even-odd rule the pentagon in its middle lies outside.
angles <- pi / 2 + 4 * pi * (0:4) / 5
star_rows <- round(h * (0.45 - 0.38 * sin(angles)))
star_cols <- round(w * (0.40 + 0.36 * cos(angles)))
star <- select_polygon(grey01, star_rows, star_cols, fill = 1)

disc_centre <- c(round(h * 0.72), round(w * 0.72))
disc_radius <- round(min(h, w) * 0.22)
disc <- select_disc(grey01, disc_centre, disc_radius, fill = 1)

# The regions as logical masks, to combine them.
in_star <- polygon_mask(grey01, star_rows, star_cols)
in_disc <- disc_mask(grey01, disc_centre, disc_radius)
stopifnot(identical(in_star, star$mask), identical(in_disc, disc$mask))
both <- grey01
both[!(in_star | in_disc)] <- 1

print(data.frame(
  region = c("star (even-odd)", "disc", "star or disc"),
  pixels = c(star$count, disc$count, sum(in_star | in_disc)),
  share = sprintf("%.1f%%", 100 * c(star$count, disc$count, sum(in_star | in_disc)) / length(grey01)),
  mean_value = round(c(mean(star$values), mean(disc$values), mean(grey01[in_star | in_disc])), 3)
), row.names = FALSE)
centre <- c(round(h * 0.45), round(w * 0.40))
cat(sprintf("The star's centre (%d, %d) is %s; its first tip is a %s.\n", centre[1], centre[2],
            point_in_polygon(centre[1], centre[2], star_rows, star_cols),
            point_in_polygon(star_rows[1], star_cols[1], star_rows, star_cols)))
pictures <- c(pictures, save_panels("regions.png", list(
  list(img = grey01, title = "image", limits = c(0, 1)),
  list(img = star$image, title = "star kept", limits = c(0, 1)),
  list(img = disc$image, title = "disc kept", limits = c(0, 1)),
  list(img = both, title = "star and disc kept", limits = c(0, 1)))))
keep_result("star and disc kept", 255 * both, "select_polygon + select_disc")

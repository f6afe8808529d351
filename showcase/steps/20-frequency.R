# Frequency-domain filtering: periodic stripes laid over an image leave a
# pair of peaks in its centred spectrum; a notch that blocks those two discs
# removes the stripes and keeps the rest of the picture.
cat("\n== Frequency-domain filtering\n")
clean <- get0("sample_image", ifnotfound = volcano - min(volcano))
clean <- clean * (255 / max(clean))
k <- max(3L, ncol(clean) %/% 6L)               # stripe cycles across the image
stripes <- outer(seq_len(nrow(clean)), seq_len(ncol(clean)),
                 function(r, c) 40 * cos(2 * pi * k * (c - 1) / ncol(clean)))
striped <- clean + stripes

spectrum <- centred_spectrum(striped)
shown <- remove_dc(log1p(Mod(spectrum)))     # the mean would outshine the rest
centre <- spectrum_centre(striped)
# The stripes change from column to column: vertical stripes.
filtered <- notch(striped, offset = k, radius = 3, stripes = "vertical")
# The filter's mask, as drawn: the spectrum of a filtered impulse.
impulse <- matrix(0, nrow(striped), ncol(striped))
impulse[1, 1] <- 1
notch_mask <- Re(centred_spectrum(notch(impulse, offset = k, radius = 3, stripes = "vertical")))
smoothed <- lowpass(striped, k %/% 2L)

stripe_energy <- function(img) Mod(stats::fft(img)[1, k + 1])^2
rms <- function(img) sqrt(mean((img - clean)^2))
print(data.frame(
  image = c("striped", "notch filtered", sprintf("low-pass, radius %d", k %/% 2L)),
  stripe_energy = signif(c(stripe_energy(striped), stripe_energy(filtered), stripe_energy(smoothed)), 3),
  rms_vs_clean = round(c(rms(striped), rms(filtered), rms(smoothed)), 2)
), row.names = FALSE)
cat(sprintf("Image %d x %d, zero frequency at row %d, column %d; stripes at %d cycles,\n",
            nrow(striped), ncol(striped), centre[1], centre[2], k))
cat("their peaks sit", k, "columns left and right of the centre, where the notch is 0.\n")
pictures <- c(pictures, save_panels("frequency.png", list(
  list(img = striped, title = "image with stripes", limits = range(striped)),
  list(img = shown, title = "centred log-spectrum"),
  list(img = notch_mask, title = "notch mask", limits = c(0, 1)),
  list(img = filtered, title = "filtered", limits = range(striped)))))

# On the sample band itself: a low-pass keeps the broad shapes, a band-pass
# keeps the middle frequencies (edges and texture, around a mean of 0).
radius <- max(4L, min(dim(sample_image)) %/% 10L)
low <- lowpass(sample_image, radius)
band_mask <- bandpass_mask(sample_image, inner_radius = radius %/% 4L, outer_radius = 2L * radius)
band <- fft_filter(sample_image, band_mask)
cat(sprintf("Sample band: low-pass radius %d; band-pass radii %d..%d.\n", radius,
            radius %/% 4L, 2L * radius))
keep_result("low-pass", low, "lowpass")
keep_result("band-pass", band, "bandpass_mask + fft_filter")
pictures <- c(pictures, save_panels("frequency-sample.png", list(
  list(img = sample_image, title = "near-infrared band", limits = c(0, 255)),
  list(img = low, title = sprintf("low-pass, radius %d", radius), limits = c(0, 255)),
  list(img = band_mask, title = "band-pass mask", limits = c(0, 1)),
  list(img = band, title = "band-pass"))))

# Denoising and edges: salt-and-pepper noise on an image, the median filter
# taking it out, and the Sobel gradient magnitude computed in R from the two
# signed kernels, on the noisy and on the cleaned image.
cat("\n== Median filter and Sobel edges\n")
base <- sample_image
set.seed(30)
noisy <- base
specks <- sample(length(noisy), round(0.08 * length(noisy)))
noisy[specks] <- sample(range(base), length(specks), replace = TRUE)

cleaned <- median_filter(noisy, size = 3)
gradient <- function(img) sqrt(sobel(img, "vertical")^2 + sobel(img, "horizontal")^2)
# The median sets its one-pixel border to 1 and the Sobel kernels clear
# theirs: compare and show the pixels where both are defined.
inner <- function(m, k) m[(k + 1):(nrow(m) - k), (k + 1):(ncol(m) - k)]
edges_noisy <- inner(gradient(noisy), 2)
edges_cleaned <- inner(gradient(cleaned), 2)

error <- function(img) mean(abs(inner(img, 1) - inner(base, 1)))
print(data.frame(
  image = c("noisy (8% specks)", "median 3x3"),
  mean_abs_error = round(c(error(noisy), error(cleaned)), 2),
  specks_left = c(sum(inner(noisy != base, 1)), sum(abs(inner(cleaned - base, 1)) > 10)),
  mean_gradient = round(c(mean(edges_noisy), mean(edges_cleaned)), 1)
), row.names = FALSE)
cat("The median removes the specks; the gradient of the cleaned image follows",
    "the relief instead of the noise.\n")

limits <- range(base)
edge_limits <- c(0, quantile(edges_cleaned, 0.99))
pictures <- c(pictures, save_panels("filters.png", list(
  list(img = inner(noisy, 1), title = "noisy", limits = limits),
  list(img = inner(cleaned, 1), title = "median 3x3", limits = limits),
  list(img = edges_noisy, title = "Sobel magnitude, noisy", limits = edge_limits),
  list(img = edges_cleaned, title = "Sobel magnitude, cleaned", limits = edge_limits))))
keep_result("median 3x3 of the noisy band", cleaned, "median_filter")

# The universal quality index between the sample image and every processed
# version of it that the earlier steps left behind (any numeric matrix of the
# same size), plus a few made here: the image itself, a noisy copy and a
# contrast stretch.
cat("\n== Universal quality index\n")
local({
  shown <- parent.env(environment())    # where the steps leave their results
  reference <- get0("sample_image", ifnotfound = volcano - min(volcano))

  # Positions where the reference's window is constant: if the processed
  # image is constant there too, the local index is 0/0 and the whole mean
  # NaN. Start at the usual 8 and widen the window until none is left.
  flat_windows <- function(img, w) {
    count <- 0
    for (j in seq_len(ncol(img) - w)) for (i in seq_len(nrow(img) - w)) {
      block <- img[i:(i + w - 1), j:(j + w - 1)]
      if (all(block == block[1])) count <- count + 1
    }
    count
  }
  window <- 8
  largest <- min(dim(reference)) - 1
  while (window < largest && flat_windows(reference, window) > 0) window <- window + 1
  if (window != 8) {
    cat(sprintf("(%d x %d windows: the 8 x 8 windows include constant ones)\n", window, window))
  }

  same_size <- function(v) {
    is.matrix(v) && is.numeric(v) && identical(dim(v), dim(reference)) && !anyNA(v)
  }
  earlier <- Filter(function(name) {
    v <- get(name, envir = shown)
    same_size(v) && !identical(unname(v), unname(reference))
  }, ls(shown))

  set.seed(50)
  spread <- diff(range(reference))
  mine <- list(
    "the image itself" = reference,
    "noise, sd 5% of range" = reference + rnorm(length(reference), sd = 0.05 * spread),
    "stretch 20%..80%, rescaled" = min(reference) + spread *
      stretch((reference - min(reference)) / spread, from = c(0.2, 0.8))
  )
  versions <- c(mine, mget(earlier, envir = shown))
  origin <- c(rep("this step", length(mine)), rep("earlier step", length(earlier)))
  index <- vapply(versions, function(v) quality_index(reference, v, window), numeric(1))
  print(data.frame(version = names(versions), made_by = origin, quality = round(index, 4)),
        row.names = FALSE)
  cat("1 means identical; noise, a shift of the mean and a change of contrast lower it.\n")
})

# Every result as one band of a LAN file (levels rounded and cut to 0..255),
# with a header of its own, read back to check it.
cat("\n== Writing the results\n")
to_levels <- function(img) {
  v <- round(img)
  v[v < 0] <- 0
  v[v > 255] <- 255
  v
}
stack <- array(vapply(results, function(r) to_levels(r$img), sample_image),
               c(dim(sample_image), length(results)))
results_file <- file.path(out_dir, "results.lan")
write_lan(stack, results_file)
back <- read_lan(results_file)
attributes(back) <- list(dim = dim(back))   # without the map and header it carries
stopifnot(identical(back, array(as.integer(stack), dim(stack))))
cat(sprintf("Wrote %s: %s (bands %s), read back identical.\n", results_file,
            paste(dim(stack), collapse = " x "), paste(names(results), collapse = ", ")))

# Runs the testthat suite against the installed package and closes with a
# plain "testthat: N passed, N failed" line; exits non-zero on any failure.
suppressPackageStartupMessages(library(testthat))
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[[1]] else "tests/testthat"
results <- as.data.frame(test_dir(dir, package = "vorn", load_package = "installed",
                                  reporter = ProgressReporter$new(show_praise = FALSE),
                                  stop_on_failure = FALSE))
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
skipped <- sum(results$skipped)
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)

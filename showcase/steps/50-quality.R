# The universal quality index of every result against the sample band.
cat("\n== Universal quality index of each result against the sample band\n")
reference <- sample_image
set.seed(50)
keep_result("noise, sd 5% of range", reference + rnorm(length(reference), sd = 0.05 * 255),
            "(made here, for scale)")
summary_table <- data.frame(
  result = names(results),
  made_with = vapply(results, `[[`, "", "step"),
  quality_index = round(vapply(results, function(r) quality_index(reference, r$img, window = 8),
                               numeric(1)), 4),
  row.names = NULL)
print(summary_table, row.names = FALSE)
cat("1 means identical; lost correlation, a shifted mean or changed contrast lower it.\n")

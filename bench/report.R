# Collects every benchmark row (R, Python, native) and prints one table per
# operation and size: each implementation's time and its ratio to this
# package's bare native call (a ratio above 1 means the peer is slower).
# Also writes the table to <results>/report.md.
args <- commandArgs(trailingOnly = TRUE)
results <- if (length(args)) args[[1]] else "bench/results"

read_tsv <- function(f) utils::read.delim(f, stringsAsFactors = FALSE, colClasses = "character")
rows <- do.call(rbind, c(list(data.frame(operation = character(), size = character(),
                                         impl = character(), seconds = character())),
                         lapply(list.files(results, "\\.tsv$", full.names = TRUE), read_tsv)))

to_seconds <- c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)
for (f in list.files(results, "-native(-warm)?\\.csv$", full.names = TRUE)) {
  impl <- if (grepl("-warm\\.csv$", f)) "vorn native, warm heap" else "vorn native"
  lines <- readLines(f)
  start <- grep("^name,", lines)
  if (!length(start)) next
  csv <- utils::read.csv(text = lines[start:length(lines)], stringsAsFactors = FALSE)
  key <- sub("/.*$", "", sub("^[^:]*:", "", gsub('"', "", csv$name)))
  rows <- rbind(rows, data.frame(
    operation = sub("\\|.*$", "", key), size = sub("^.*\\|", "", key),
    impl = impl, seconds = as.character(csv$real_time * to_seconds[csv$time_unit])))
}
rows$seconds <- as.numeric(rows$seconds)
if (!nrow(rows)) { cat("no benchmark results\n"); quit(status = 0) }

keys <- unique(rows[c("operation", "size")])
out <- character()
out <- c(out, "| operation | size | implementation | seconds | vs vorn native |",
         "|---|---|---|---:|---:|")
for (k in seq_len(nrow(keys))) {
  sel <- rows[rows$operation == keys$operation[k] & rows$size == keys$size[k], ]
  base <- sel$seconds[sel$impl == "vorn native"]
  base <- if (length(base)) base[1] else NA
  sel <- sel[order(sel$impl != "vorn native", !startsWith(sel$impl, "vorn"), sel$seconds), ]
  for (i in seq_len(nrow(sel))) {
    ratio <- if (is.na(base)) "" else sprintf("%.2fx", sel$seconds[i] / base)
    out <- c(out, sprintf("| %s | %s | %s | %.6f | %s |", keys$operation[k], keys$size[k],
                          sel$impl[i], sel$seconds[i], ratio))
  }
}
writeLines(out, file.path(results, "report.md"))
cat("\n", paste(out, collapse = "\n"), "\n", sep = "")

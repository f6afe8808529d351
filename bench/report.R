# Collects every benchmark row (R, Python, native) and prints one table per
# operation and size: each implementation's time and its ratio to this
# package's bare native call (a ratio above 1 means the peer is slower).
# Also writes the table to <results>/report.md.
args <- commandArgs(trailingOnly = TRUE)
results <- if (length(args)) args[[1]] else "bench/results"

# Every row keeps the topic it came from (the file name's prefix).
topic_of <- function(f) sub("-(r|py|native|native-warm)\\.(tsv|csv)$", "", basename(f))
read_tsv <- function(f) {
  cbind(utils::read.delim(f, stringsAsFactors = FALSE, colClasses = "character"), topic = topic_of(f))
}
rows <- do.call(rbind, c(list(data.frame(operation = character(), size = character(),
                                         impl = character(), seconds = character(),
                                         topic = character())),
                         lapply(list.files(results, "\\.tsv$", full.names = TRUE), read_tsv)))

core_fresh <- "vorn core + fresh result"
to_seconds <- c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)
for (f in list.files(results, "-native(-warm)?\\.csv$", full.names = TRUE)) {
  impl <- if (grepl("-warm\\.csv$", f)) "vorn native, warm heap" else "vorn native"
  # The boundary topic times each core with a fresh result, the floor of its R function.
  if (topic_of(f) == "boundary") impl <- core_fresh
  lines <- readLines(f)
  start <- grep("^name,", lines)
  if (!length(start)) next
  csv <- utils::read.csv(text = lines[start:length(lines)], stringsAsFactors = FALSE)
  key <- sub("/.*$", "", sub("^[^:]*:", "", gsub('"', "", csv$name)))
  rows <- rbind(rows, data.frame(
    operation = sub("\\|.*$", "", key), size = sub("^.*\\|", "", key),
    impl = impl, seconds = as.character(csv$real_time * to_seconds[csv$time_unit]),
    topic = topic_of(f)))
}
rows$seconds <- as.numeric(rows$seconds)
if (!nrow(rows)) { cat("no benchmark results\n"); quit(status = 0) }

# Large fresh results are page-fault bound: the page size and the
# transparent-huge-page mode say how many faults a result costs.
thp <- "/sys/kernel/mm/transparent_hugepage/enabled"
machine <- sprintf("Page size: %s bytes; transparent huge pages: %s.",
                   system2("getconf", "PAGESIZE", stdout = TRUE),
                   if (file.exists(thp)) readLines(thp, warn = FALSE)[1] else "not available")

# The native row that each operation's ratios are taken against.
native_base <- function(sel) {
  base <- sel$seconds[sel$impl %in% c("vorn native", core_fresh)]
  if (length(base)) base[1] else NA
}

# The large-window rows have no native call to be measured against: they
# have their own section, ratios to the R function.
windows_rows <- rows[rows$topic == "windows", ]
rows <- rows[rows$topic != "windows", ]
keys <- unique(rows[c("operation", "size")])
out <- c(machine, "", if (nrow(keys)) c("| operation | size | implementation | seconds | vs vorn native |",
                                        "|---|---|---|---:|---:|"))
for (k in seq_len(nrow(keys))) {
  sel <- rows[rows$operation == keys$operation[k] & rows$size == keys$size[k], ]
  base <- native_base(sel)
  sel <- sel[order(!sel$impl %in% c("vorn native", core_fresh), !startsWith(sel$impl, "vorn"),
                   sel$seconds), ]
  for (i in seq_len(nrow(sel))) {
    ratio <- if (is.na(base)) "" else sprintf("%.2fx", sel$seconds[i] / base)
    out <- c(out, sprintf("| %s | %s | %s | %.6f | %s |", keys$operation[k], keys$size[k],
                          sel$impl[i], sel$seconds[i], ratio))
  }
}
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(here, "report_boundary.R"))
source(file.path(here, "report_windows.R"))
source(file.path(here, "report_fft.R"))
out <- c(out, boundary_section(rows[rows$topic == "boundary", ], results, core_fresh),
         windows_section(windows_rows), fft_section(rows[rows$topic == "fft", ]))
writeLines(out, file.path(results, "report.md"))
cat("\n", paste(out, collapse = "\n"), "\n", sep = "")

# Bar chart of the ratios: for every operation and size, how many times
# longer each peer takes than the bare native call (log scale; bars right
# of 1 are slower than vorn).
chart_rows <- list()
for (k in seq_len(nrow(keys))) {
  sel <- rows[rows$operation == keys$operation[k] & rows$size == keys$size[k], ]
  base <- native_base(sel)
  if (is.na(base)) next
  # Only the peers: this package's own rows are in the table.
  sel <- sel[!startsWith(sel$impl, "vorn"), ]
  if (!nrow(sel)) next
  chart_rows[[length(chart_rows) + 1]] <- data.frame(
    label = paste(keys$operation[k], keys$size[k], sel$impl, sep = "  "),
    ratio = sel$seconds / base)
}
if (length(chart_rows)) {
  chart <- do.call(rbind, chart_rows)
  chart <- chart[is.finite(chart$ratio) & chart$ratio > 0, ]
  png(file.path(results, "ratios.png"), width = 1400, height = 140 + 16 * nrow(chart), type = "cairo")
  par(mar = c(4, 40, 2, 1))
  bars <- rev(seq_len(nrow(chart)))
  plot(NULL, xlim = range(c(chart$ratio, 1)) * c(0.8, 1.25), ylim = c(0.5, nrow(chart) + 0.5),
       log = "x", yaxt = "n", ylab = "", xlab = "time / vorn native time (log scale)",
       main = "Each peer's time relative to vorn's native call (blue: vorn faster)")
  rect(1, bars - 0.4, chart$ratio, bars + 0.4, col = ifelse(chart$ratio >= 1, "steelblue", "orange"),
       border = NA)
  abline(v = 1, lty = 2)
  axis(2, at = bars, labels = chart$label, las = 1, cex.axis = 0.7, tick = FALSE)
  invisible(dev.off())
  cat("chart:", file.path(results, "ratios.png"), "\n")
}

# The boundary section of the report: what each R function costs over its
# core (time and memory), a band stack in one call over one copy of it, the
# R functions beside their best peers, and the LAN reader and writer beside
# GDAL and terra. Sourced by report.R; ratios past their target are bold.

boundary_section <- function(rows, results, core_fresh) {
  if (!nrow(rows)) return(character())
  seconds_of <- function(operation, impl, size = NULL) {
    keep <- rows$operation == operation & rows$impl == impl
    if (!is.null(size)) keep <- keep & rows$size == size
    hit <- rows$seconds[keep]
    if (length(hit)) hit[1] else NA_real_
  }
  ratio <- function(x, target = Inf) {
    if (is.na(x)) return("")
    shown <- sprintf("%.2fx", x)
    if (x > target) sprintf("**%s**", shown) else shown
  }
  read_table <- function(name) {
    f <- file.path(results, name)
    if (file.exists(f)) utils::read.delim(f, stringsAsFactors = FALSE) else NULL
  }
  memory <- read_table("boundary-memory.txt")
  memory_of <- function(operation) {
    if (is.null(memory)) return(NULL)
    m <- memory[memory$operation == operation, ]
    if (nrow(m)) m[1, ] else NULL
  }
  # Growth over the result; a scalar result has no size to speak of, so
  # its growth (all of it temporary) is shown alone.
  growth <- function(m, column) {
    if (is.null(m)) return(c("", ""))
    c(sprintf("%.1f", m[[column]]),
      if (m$result_mb < 1) "(scalar result)" else ratio(m[[column]] / m$result_mb, 1.1))
  }

  out <- c("", "## The R boundary", "",
           "Each R function on 2048 x 2048 doubles against its core called natively on a warm",
           "input with one fresh, huge-page-advised result (targets: time 1.2x, R heap 1.1x).",
           "Memory is the peak growth over the call with its result alive: gc()'s \"max used\"",
           "(the R heap) and the resident high-water mark (which also sees native working storage).",
           "",
           paste("| R function | vorn R s | core + fresh result s | R / core | result MiB |",
                 "gc peak growth MiB | gc / result | RSS peak growth MiB | RSS / result |"),
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|")
  square <- rows[rows$impl == core_fresh, ]
  for (op in unique(square$operation)) {
    r <- seconds_of(op, "vorn R")
    core <- seconds_of(op, core_fresh)
    m <- memory_of(op)
    out <- c(out, sprintf("| %s | %.4f | %.4f | %s | %s | %s | %s | %s | %s |", op, r, core,
                          ratio(r / core, 1.2), if (is.null(m)) "" else sprintf("%.1f", m$result_mb),
                          growth(m, "gc_mb")[1], growth(m, "gc_mb")[2],
                          growth(m, "rss_mb")[1], growth(m, "rss_mb")[2]))
  }

  stack_op <- "mean_filter() on a stack"
  copy_impl <- "R x + 0 (one double copy)"
  stack <- rows[rows$operation == stack_op, ]
  if (nrow(stack)) {
    r <- seconds_of(stack_op, "vorn R")
    copy <- seconds_of(stack_op, copy_impl)
    m <- memory_of(stack_op)
    out <- c(out, "", sprintf("A [row, column, band] stack of %s doubles in one call, against one double copy of it (target 1.5x).",
                              stack$size[1]), "",
             "| operation | vorn R s | x + 0 s | R / copy | gc peak growth MiB | gc / result |",
             "|---|---:|---:|---:|---:|---:|",
             sprintf("| %s | %.3f | %.3f | %s | %s | %s |", stack_op, r, copy, ratio(r / copy, 1.5),
                     growth(m, "gc_mb")[1], growth(m, "gc_mb")[2]))
  }

  # Every other row of an R function's operation is a peer.
  ours <- c("vorn R", core_fresh, copy_impl)
  peers <- rows[!rows$impl %in% ours & rows$operation %in% rows$operation[rows$impl == "vorn R"], ]
  if (nrow(peers)) {
    out <- c(out, "", "The R functions beside their best peers as those peers' users call them, each allocating its result",
             "(above 1x the R function is slower).",
             "", "| R function | size | vorn R s | peer | peer s | R / peer |", "|---|---|---:|---|---:|---:|")
    for (i in seq_len(nrow(peers))) {
      r <- seconds_of(peers$operation[i], "vorn R", peers$size[i])
      out <- c(out, sprintf("| %s | %s | %.4f | %s | %.4f | %s |", peers$operation[i], peers$size[i],
                            r, peers$impl[i], peers$seconds[i], ratio(r / peers$seconds[i])))
    }
  }

  rss <- read_table("boundary-lan-rss.txt")
  if (!is.null(rss)) {
    out <- c(out, "", "Resident peak of read_lan() in a fresh R, over the same R with the package loaded.", "",
             "| operation | size | bare R MiB | peak MiB | growth MiB | result MiB | growth / result |",
             "|---|---|---:|---:|---:|---:|---:|",
             sprintf("| %s | %s | %.1f | %.1f | %.1f | %.1f | %s |", rss$operation, rss$size,
                     rss$bare_mb, rss$peak_mb, rss$peak_mb - rss$bare_mb, rss$result_mb,
                     ratio((rss$peak_mb - rss$bare_mb) / rss$result_mb)))
  }
  out
}

#' Threads of the native kernels
#'
#' `vorn_threads()` returns the number of threads the package's native
#' kernels run on; `vorn_threads(n)` sets it for the session and returns the
#' count before, invisibly, so that `old <- vorn_threads(2)` ...
#' `vorn_threads(old)` puts it back.
#'
#' Each kernel cuts an image into blocks whose bounds depend on the image
#' alone, never on the number of threads, and computes every block as one
#' thread would: results are the same, bit for bit, for any count. The
#' Laplacian, Sobel and 5 x 5 smoothing ([laplacian()], [sobel()],
#' [smooth5()]), the window mean, minimum and maximum ([mean_filter()],
#' [min_filter()], [max_filter()]), the median ([median_filter()]) and
#' the native tiles of [process_raster()] run on threads so far; the other
#' operations run on one.
#'
#' The count is the first of:
#' 1. the count set by `vorn_threads(n)` (`vorn_threads(NULL)` forgets it);
#' 2. the option `vorn.threads`, as in `options(vorn.threads = 4)`;
#' 3. the environment variable `VORN_THREADS`;
#' 4. the default, `parallelly::availableCores()`: the cores this process
#'    may use, which honours the limits of cgroups and containers, the
#'    allocations of HPC schedulers (Slurm, SGE, PBS, LSF), `R CMD check`'s
#'    limit of two, `mc.cores`, and future's workers, which it gives one
#'    core each. A [process_raster()] worker therefore does not start a
#'    thread for every core of the machine beside the other workers.
#'
#' A [process_raster()] job's native tiles run on the cores its plan leaves
#' each worker: this session's count, at most its cores divided by the
#' plan's workers (on one machine, 8 cores and 2 workers give each 4
#' threads; the default sequential plan gives the session's own count). A
#' worker on another machine uses its own count there. Each tile's bands
#' are cut into pieces of columns, and the pieces run on those threads, as
#' does the native GeoTIFF writer's compression.
#'
#' The count is an upper bound: a call on a machine whose processors are
#' busy with other work starts no more threads than are free (OpenMP's
#' dynamic teams), since threads beyond them only wait for each other.
#'
#' A build without OpenMP (a compiler that has none) and a process forked
#' from R (`parallel::mclapply()`, future's multicore workers) run on one
#' thread, whatever the count asked for: OpenMP's threads do not survive a
#' fork.
#'
#' @param n The number of threads, a whole number of at least 1, or `NULL`
#'   to go back to the option, the environment variable or the default.
#' @return The number of threads the kernels run on; with `n`, the number
#'   before, invisibly.
#' @examples
#' vorn_threads()
#' old <- vorn_threads(2)
#' two <- sobel(volcano)
#' vorn_threads(1)
#' identical(two, sobel(volcano))  # TRUE: the same bits on any count
#' vorn_threads(old)
#' @export
vorn_threads <- function(n) {
  old <- sync_threads()
  if (missing(n)) return(old)
  thread_state$set <- if (is.null(n)) NULL else thread_count_arg(n, "vorn_threads(): `n`")
  sync_threads()
  invisible(old)
}

thread_state <- new.env(parent = emptyenv())

# A count of threads given as `what` ("vorn_threads(): `n`", an option or
# the environment variable).
thread_count_arg <- function(n, what) {
  if (!is.numeric(n) || length(n) != 1 || is.object(n) || !is.finite(n) || n != round(n) || n < 1) {
    stop(sprintf("%s must be a whole number of at least 1, not %s.", what, given(n)), call. = FALSE)
  }
  as.integer(min(n, 1024))
}

# The count asked for, by the precedence of ?vorn_threads.
threads_wanted <- function() {
  if (!is.null(thread_state$set)) return(thread_state$set)
  option <- getOption("vorn.threads")
  if (!is.null(option)) return(thread_count_arg(option, "vorn_threads(): the option `vorn.threads`"))
  variable <- Sys.getenv("VORN_THREADS")
  if (nzchar(variable)) {
    n <- suppressWarnings(as.numeric(variable))
    if (is.na(n)) {
      stop(sprintf('vorn_threads(): the environment variable VORN_THREADS must be a whole number of at least 1, not "%s".',
                   variable), call. = FALSE)
    }
    return(thread_count_arg(n, "vorn_threads(): the environment variable VORN_THREADS"))
  }
  default_threads()
}

# availableCores() reads the machine's and scheduler's limits (a few
# milliseconds): once per process, and again in a forked child, whose
# options (future's, mc.cores) may differ.
default_threads <- function() {
  pid <- Sys.getpid()
  if (!identical(thread_state$pid, pid)) {
    thread_state$default <- max(1L, as.integer(parallelly::availableCores()))
    thread_state$pid <- pid
  }
  thread_state$default
}

# Hands the count asked for to the native side, which every threaded call
# does first (an option or variable may have changed since); returns the
# count the kernels will use.
sync_threads <- function() .Call(C_vorn_set_threads, threads_wanted())[["used"]]

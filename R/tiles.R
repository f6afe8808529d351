# Tiled processing of LAN files: a chain of steps applied to blocks of rows,
# each block read with the halo rows its steps need, computed by the
# package's in-memory functions and written to its own byte range of an
# output made at full size beforehand. Tiles run through future.apply where
# it is installed, so the user's future::plan() decides where they run.

#' Process a raster file tile by tile
#'
#' Applies a chain of steps (see [steps]) to a scene in blocks of rows and
#' writes the result as a LAN file (or any raster terra writes), without ever holding the scene in
#' memory: each tile is read with the halo rows that its steps declare,
#' processed by the package's in-memory functions and written to its own
#' rows of the output. The output is the same, byte for byte, as
#' `write_lan(f_k(...f_1(read_lan(input))))` with the input's header (its map
#' and other fields) and the sample size `bits`.
#'
#' A LAN input (a `.lan` file, or one whose header starts with a LAN
#' signature) is read by the package; any other raster file that GDAL
#' reads (a GeoTIFF, say) is read through terra, its tiles by
#' `terra::readValues()`, and the result is the in-memory path on
#' `terra::as.array(terra::rast(input))`, written with the raster's extent
#' and CRS as its map.
#'
#' An `output` that is not a `.lan` file is written through GDAL (by terra)
#' in the format its extension names, block by block: each worker writes
#' the rows of its run of tiles as they finish to a GeoTIFF piece of its
#' own beside the output, compressed there as `gdal` asks, and when every
#' tile is done the pieces' compressed blocks are joined, as they are, into
#' one GeoTIFF, which is renamed into place. Where the strips are
#' uncompressed, the workers write their rows straight into their places in
#' the one output file instead, and nothing is joined. No copy of the whole
#' scene is made, and no temporary file is larger than the output; the disk
#' holds the pieces and then the output they become. Another format (an
#' `.img`, a `.png`) is copied by terra from the joined GeoTIFF, the one
#' copy made.
#'
#' GDAL writes a template of the output, a strip of its rows with its
#' georeferencing, type, no-data value, compression and layer names, and
#' the workers write strips like it themselves for the options they know:
#' no compression (`"COMPRESS=NONE"`, as fast as a LAN output) or LZW
#' (terra's default), with or without `"PREDICTOR=2"`, samples interleaved
#' or `"INTERLEAVE=BAND"`, `"BIGTIFF=YES"`. Any other option (DEFLATE and
#' the other compressions, `"TILED=YES"`, `"PREDICTOR=3"`) goes through
#' terra's block writer in each worker, with the same result, more slowly;
#' `options(vorn.native_pieces = FALSE)` sends every output that way.
#' LZW costs about 10 ns a byte on a core, so a job that writes a byte in
#' that time takes about twice as long as to an uncompressed output.
#' The output has the input's extent and CRS (a LAN file's map), the
#' input's layer names, and terra's statistics (the minimum and maximum of
#' each band) of the whole scene.
#'
#' @section Sample types and no-data:
#' `type` sets the output's samples by terra's name or GDAL's:
#' `"INT1U"` (`"Byte"`), `"INT2U"` (`"UInt16"`), `"INT2S"` (`"Int16"`),
#' `"INT4S"` (`"Int32"`), `"FLT4S"` (`"Float32"`) or `"FLT8S"`
#' (`"Float64"`). A LAN output holds bytes and signed 16-bit words alone
#' (`bits` 8 and 16 say the same). Without `type`, a GDAL output takes the
#' input's type (a LAN file's 8 or 16 bits as `"INT1U"` or `"INT2S"`) when
#' every step keeps whole numbers within that type's range: the median
#' (without `na.rm`, whose even counts average two values), minimum and
#' maximum with a whole padding `value`, the equalization of whole levels
#' (0..255), the clip, and a [step_custom()] step (taken to keep the
#' input's type, as tiles have always been written). Otherwise (a mean, a
#' stretch, the Laplacian or Sobel operators, [smooth5()]) it is 32-bit
#' floats, `"FLT4S"`. A floating-point input keeps its own type. A value the
#' chosen type cannot hold (a fraction or one outside its range for whole
#' numbers, one past the largest float for `"FLT4S"`) stops the job with an
#' error that names the tile, the cell and the value; floats are rounded to
#' the nearest 32-bit float for `"FLT4S"`.
#'
#' An input's no-data value is `NA` inside the steps: GDAL's no-data value of
#' a raster read through terra, or `nodata`, which makes the input's cells of
#' that value `NA` (a LAN file has no no-data value of its own, so a LAN
#' input with `nodata` takes the in-memory functions' path). The steps' own
#' rules for `NA` (`na.rm`, `border = "na"`) hold across tile edges as on
#' the whole scene. `NA` in a result is written as the output's no-data value:
#' `nodata`, or the input's, where the output's type holds it; for a
#' floating-point output without one, NaN, which GDAL's NoData of NaN
#' marks. An integer output without a no-data value (a LAN file among them)
#' has no way to store `NA`, and a result with one is an error naming the
#' tile. terra and GDAL read the written no-data cells as `NA`.
#'
#' The input's no-data value marks the output only where a result is `NA`
#' (one given as `nodata` always does): a chain can make values equal to it
#' (an equalization reaches 255, the no-data value terra gives bytes), which
#' would otherwise read back as missing. A job whose results hold both `NA`
#' and that value fails, as the two could not be told apart; give `nodata`
#' a value that no result takes.
#'
#' @section Global steps:
#' A step that needs a whole band's statistics ([step_equalize()],
#' [step_stretch()] without `from`) takes a pass over the scene of its own
#' that computes the steps before it and gathers the statistics; the steps
#' before it are computed again in the next pass. A chain with `k` global
#' steps reads the input `k + 1` times.
#'
#' @section Parallel work:
#' With the future.apply package installed, tiles are processed through
#' `future.apply::future_lapply()`, and the user's `future::plan()` decides
#' where: sequentially (the default), in background R sessions
#' (`multisession`), forked processes, a cluster of machines or a scheduler.
#' Each worker reads its own tile from `input` and writes its own rows of the
#' output, so the files must be reachable by the same paths from every
#' worker, and the workers need the package installed. Progress is reported
#' through progressr, where it is installed, a step per tile and pass: wrap
#' the call in `progressr::with_progress()` to see it. Outside an
#' interactive session (under `Rscript`, say) progressr reports nothing
#' unless told to: set `options(progressr.enable = TRUE)` or register a
#' handler with `progressr::handlers(global = TRUE)`. Workers' progress
#' reaches the main session as their futures relay it. Each worker is handed
#' one run of neighbouring tiles a pass (future.apply's default scheduling).
#'
#' An interrupted job (or one that fails) removes its temporary output at
#' once. The future package cannot cancel a future that a worker is running
#' (this version has no such call, and `future::resetWorkers()` does nothing
#' for background sessions), so each worker instead looks for the temporary
#' output before each tile and stops its run when it is gone: after an
#' interrupt the workers finish the tile they are on, not their whole run,
#' before they take the next job's work.
#'
#' No tile draws random numbers. Reading through terra seeds R's generator
#' once in each session (the first call into terra creates `.Random.seed`),
#' which future would report as random numbers drawn without a seed; the
#' workers put the generator's state back as it was after their tiles.
#'
#' For background sessions and clusters of socket workers, set
#' `options(socketOptions = "no-delay")` before `future::plan()`. Without it
#' the main session's end of each worker's connection holds back the tail of
#' any message of more than a few kilobytes until the worker acknowledges the
#' rest, and each hand-over of work waits some 40 ms: with 8 workers and two
#' passes, over half a second a job, whatever the scene's size.
#'
#' @section Clusters and schedulers:
#' On a cluster of machines (`future::plan(future::cluster, workers =
#' c("n1", "n2"))`, R sessions started over SSH) or a scheduler's batch jobs
#' (future.batchtools' `batchtools_slurm`, `batchtools_sge`,
#' `batchtools_lsf`, `batchtools_torque`), the workers need three things.
#' First, the package, installed in a library that their R session finds
#' (and terra, for rasters that go through it).
#'
#' Second, `input` and the folder of `output` on a file system shared by all
#' of them and the main session, under the same paths: each worker reads its
#' tiles from `input` and writes its rows into the temporary output, by
#' path, and the main session renames it into place. Relative paths are
#' taken in the main session's working directory. A worker that cannot see
#' the temporary output stops the job with the error that it "was removed
#' while the job ran", as for an interrupted job.
#'
#' Third, for future.batchtools, its registry folders on that file system
#' too: each future is written there for its batch job to read, under
#' `getOption("future.cache.path")`, by default a `.future` folder in the
#' working directory.
#'
#' The socket option above applies to clusters of machines; batch jobs take
#' their work through files, not sockets. A pass is cut into as many runs of
#' neighbouring tiles as the plan has workers, each a future: on a scheduler
#' a batch job, with an R session of its own to start, so give the plan as
#' many `workers` as the jobs worth running at once (future.batchtools
#' gives a scheduler's plan 100 by default). Batch jobs already submitted
#' when a job is interrupted or fails may still start: each stops before its
#' first tile, finding the temporary output gone.
#'
#' `system.file("templates", "slurm.tmpl", package = "vorn")` is a minimal
#' batchtools template for Slurm, a starting point to copy: each entry of
#' the plan's `resources` becomes an `sbatch` option of its name. See the
#' examples and `vignette("getting-started", package = "vorn")`.
#'
#' @section How tiles are computed:
#' A chain of the package's own steps on a LAN file of 8- or 16-bit samples
#' is computed natively: each tile is read as one block of bytes, and each
#' band goes through the steps' operators in pieces of a few hundred
#' columns (each with the columns its steps read around it, as a tile has
#' its halo rows), in buffers that the process keeps from one tile to the
#' next, then straight into the tile's rows of the output. Nothing of it
#' passes through R's memory, and the result is the in-memory functions' to
#' the bit. The pieces run on the threads the plan leaves each worker (see
#' [vorn_threads()]): under the default sequential plan, on every core the
#' session may use. A chain with a [step_custom()] step, a raster read through
#' terra, or a 4-bit LAN file goes through the in-memory functions tile by
#' tile instead, and so does any tile that the native path cannot finish (a
#' value the output cannot hold, a failed read), which then fails with the
#' in-memory path's message.
#'
#' Which path a job takes is decided before its first tile, and
#' [tile_plan()] shows it (with the reason where it is not native).
#' `options(vorn.native_tiles = FALSE)` sends every tile through the
#' in-memory functions; `options(vorn.native_tiles = "require")` makes a job
#' that cannot run natively an error that says why (before any tile), and
#' so is a tile that the native path gives up on while the in-memory
#' functions could compute it (a value the output cannot hold still fails
#' with the in-memory path's message). The default, `NULL` or `TRUE`, runs
#' natively where it can.
#'
#' On that path, while a job runs, each process that computes tiles holds a reserve of
#' address space (256 MB, more for tiles of over 4 million samples) that is never
#' written and so takes no memory: it makes R collect garbage less often,
#' which otherwise took half the time of a large job. Workers keep it for
#' the next job (making it costs a full collection); the main session lets
#' it go when the job ends. The native buffers, a few tiles' worth, are
#' kept by workers too, and let go by the main session.
#'
#' @section Failures:
#' The output is made at full size under a temporary name in the folder of
#' `output` and renamed to `output` only when every tile has been written; on
#' any failure it is removed, and an existing `output` is left as it was. An
#' error in a step stops the job with that error, naming the tile and the
#' step; values that the output cannot hold (see [write_lan()]) are such
#' errors too. The input is only read, and an `output` that is the `input`
#' is refused.
#'
#' `input` and `output` must be regular files (or links to them; a missing
#' `output` is made): a FIFO, a device or a socket is refused before it is
#' opened, since the job opens the input by path once a tile, and the first
#' open of a FIFO would block. Because of those opens, the input's device,
#' inode, size and modification time are taken when the job starts and
#' checked before and after each tile's read, in whichever process reads
#' it: an input replaced (another file renamed over it), rewritten or
#' removed during the job stops it with an error, and no output is left, as
#' a mixture of two files would otherwise be written as a success. (A
#' worker on another machine, which sees a shared file under device numbers
#' of its own, takes the device and inode from its first look at the file,
#' and the size and time from the job.)
#'
#' An output that terra writes is checked before the first tile: a raster of
#' one cell with the output's bands, sample type and `gdal` options is
#' written in its format to the session's temporary folder, so that a format
#' that cannot hold them (a PNG of 7 bands) or an option GDAL refuses fails
#' at once. The pieces of a GDAL output are removed when a job fails. Its layers take the input's names (a
#' LAN file's bands the names terra gives them, `scene_1`, `scene_2`, ...).
#' A write that fails because the disk is full says so, with the space left.
#'
#' @param input Path of a LAN file (`.lan`), or of another raster file that
#'   terra reads (of any of GDAL's common sample types), or a
#'   `SpatRaster` of all the layers of one such file.
#' @param output Path of the file to write, an existing file is replaced: a
#'   LAN file (`.lan`), or a raster of any format that terra writes, known by
#'   its extension (`.tif` for a GeoTIFF, say).
#' @param steps A step, or a list of steps applied in order.
#' @param tile_rows Rows per tile, or `NULL` for tiles of about a million
#'   samples in a multiple of 32 rows (at least 32, unless 32 rows would hold
#'   more than 4 million samples); native chains of the order-free window
#'   statistics (see "How tiles are computed") take about a quarter of a
#'   million samples a band in a multiple of 16 rows. Memory grows with `tile_rows` plus the
#'   halos, never with the scene.
#' @param bits `NULL` for the sample size of `input` (8 bits for 4-bit
#'   input and for rasters of bytes, 16 for other rasters), or `8` or `16`:
#'   bytes or signed 16-bit words, for a LAN output or a GDAL one.
#' @param type `NULL`, or the output's sample type (see "Sample types and
#'   no-data"): `"INT1U"`, `"INT2U"`, `"INT2S"`, `"INT4S"`, `"FLT4S"` or
#'   `"FLT8S"`, or GDAL's names of them (`"Float32"`, ...).
#' @param nodata `NULL` for the input's own no-data value (GDAL's; a LAN file
#'   has none), or a number: the input's cells of that value are `NA`, and
#'   the output's no-data value is that number where its type holds it.
#' @param gdal `NULL`, or GDAL creation options for a GDAL output, as
#'   [terra::writeRaster()] takes them: `c("COMPRESS=DEFLATE",
#'   "PREDICTOR=2")`, say. Without them a GeoTIFF is compressed with LZW, as
#'   terra writes it. `TILED=YES` asks for tiles of `BLOCKYSIZE` rows (256
#'   unless given), whose multiple `tile_rows` must then be.
#' @return `output`, invisibly.
#' @family tiled processing
#' @seealso [steps] for the steps.
#' @examples
#' f <- system.file("extdata", "scene.lan", package = "vorn")
#' out <- tempfile(fileext = ".lan")
#' process_raster(f, out, list(step_median(3), step_equalize()), tile_rows = 16)
#' # The same bytes as the in-memory path.
#' all(read_lan(out) == equalize_histogram(median_filter(read_lan(f))))
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   # A mean and a stretch to 0..1 are no whole numbers: 32-bit floats.
#'   tif <- tempfile(fileext = ".tif")
#'   process_raster(f, tif, list(step_mean(3), step_stretch(to = c(0, 1))), gdal = "COMPRESS=DEFLATE")
#'   terra::datatype(terra::rast(tif))
#'   # A no-data value: the input's zeros are NA, and so is the output's.
#'   process_raster(f, tif, step_median(3, na.rm = TRUE), nodata = 0)
#'   terra::global(terra::rast(tif), "isNA")
#'   unlink(tif)
#' }
#' \dontrun{
#' options(socketOptions = "no-delay")
#' future::plan("multisession", workers = 4)
#' progressr::with_progress(process_raster(f, out, step_median(5)))
#' }
#' \dontrun{
#' # Two machines that share /shared, each with the package installed.
#' options(socketOptions = "no-delay")
#' future::plan(future::cluster, workers = c("n1", "n2"))
#' process_raster("/shared/scene.lan", "/shared/out/clean.tif", list(step_median(3), step_equalize()))
#'
#' # Batch jobs on Slurm, run from a folder on the shared file system (the
#' # futures' registries go there); at most 16 jobs at a time.
#' file.copy(system.file("templates", "slurm.tmpl", package = "vorn"), "slurm.tmpl")
#' future::plan(future.batchtools::batchtools_slurm, template = "slurm.tmpl",
#'              resources = list(time = "00:30:00", mem = "2G"), workers = 16)
#' process_raster("/shared/scene.lan", "/shared/out/clean.tif", list(step_median(3), step_equalize()))
#' }
#' unlink(out)
#' @export
process_raster <- function(input, output, steps, tile_rows = NULL, bits = NULL, type = NULL, nodata = NULL,
                           gdal = NULL) {
  fn <- "process_raster"
  input <- check_lan_input(raster_file(input, fn), "input", fn)
  output <- check_lan_output(output, "output", fn)
  type <- check_sample_type(type, fn)
  nodata <- check_nodata(nodata, fn)
  gdal_options <- check_gdal_options(gdal, fn)
  gdal_out <- !grepl("\\.lan$", output, ignore.case = TRUE)
  # A LAN output's samples as `type` asks for them.
  if (!gdal_out && is.null(bits) && identical(type, "INT1U")) bits <- 8
  if (!gdal_out && is.null(bits) && identical(type, "INT2S")) bits <- 16
  # Each tile opens the input by path: what it is now is what every open
  # must find (see check_input_unchanged()).
  identity <- .Call(C_vorn_file_identity, input)$identity
  origin <- raster_source(input, bits, nodata)
  if (identical(normalizePath(input, mustWork = FALSE), normalizePath(output, mustWork = FALSE))) {
    stop("process_raster(): `output` is `input`; write to another file, since the input is read until the last tile.",
         call. = FALSE)
  }
  multiple <- if (gdal_out && is_tiff_path(output)) tiff_row_multiple(gdal_options) else 1L
  plan <- plan_job(origin, steps, tile_rows, row_multiple = multiple, nodata = nodata)
  origin <- with_output_bands(origin, plan)
  steps <- plan$steps
  info <- origin$info
  form <- output_form(origin, steps, type, bits, gdal_out, nodata, gdal_options, fn)
  native <- plan$native
  tile_rows <- plan$tile_rows
  require_native <- native_tiles_mode() == "require"
  if (require_native && is.null(native)) {
    stop(sprintf("process_raster(): options(vorn.native_tiles = \"require\") is set, and this job cannot run natively: %s.",
                 plan$why), call. = FALSE)
  }
  if (gdal_out) {
    check_gdal_output(output, info[["bands"]], form)
    # The job's folder beside the output, which holds the workers' pieces,
    # and in it the mark that the job runs: the workers stop when it goes.
    folder <- temp_beside(output)
    if (!dir.create(folder, showWarnings = FALSE) || !file.create(temp <- file.path(folder, ".running"))) {
      unlink(folder, recursive = TRUE)
      fn_error(fn, sprintf("could not create a folder in the folder of `output`, '%s'.", dirname(output)))
    }
    on.exit(remove_job_folder(folder, temp), add = TRUE)
  } else {
    temp <- .Call(C_vorn_lan_create_sized, output, origin$header)
    on.exit(unlink(temp), add = TRUE)
  }
  on.exit(release_tile_reserve(), add = TRUE)
  tiles <- plan$tiles
  globals <- plan$globals
  on.exit(.Call(C_vorn_tile_release), add = TRUE)
  job <- list(input = input, reader = origin$reader, output = temp, rows = info[["rows"]], require_native = require_native,
              columns = info[["columns"]], bands = info[["bands"]], tile_rows = as.integer(tile_rows), steps = steps,
              halos = vapply(steps, function(s) s$halo, integer(1)), stats = vector("list", length(steps)),
              native = native, identity = identity, host = Sys.info()[["nodename"]], nodata_in = nodata,
              form = if (gdal_out) form, folder = if (gdal_out) folder, map = origin$map, layer_names = origin$names,
              piece_gdal = if (gdal_out) piece_options(form, tile_rows, info, is_tiff_path(output)))
  # Each worker's native tiles run on the cores the plan leaves it (a
  # worker's own default would be one thread).
  job$threads <- as.integer(max(1, min(threads_wanted(), round(free_cores() / max(1, plan_workers())))))
  if (gdal_out) job$template <- piece_template(job)
  check_input_unchanged(job)
  progress <- tile_progress(length(tiles) * (length(globals) + 1L))
  job$progress <- progress
  for (g in globals) {
    job$upto <- g - 1L
    job$gather <- g
    parts <- run_tiles(tiles, job)
    job$stats[[g]] <- combine_gathered(steps[[g]]$op, parts, sprintf("process_raster(): step %d (%s)", g, steps[[g]]$label))
  }
  job$upto <- length(steps)
  job$gather <- 0L
  if (gdal_out) {
    runs <- tile_runs(tiles)
    pieces <- vapply(seq_along(runs), function(k) piece_path(job, k), character(1))
    seen <- do.call(rbind, run_tiles(tiles, job))
    place_gdal_output(job, pieces, output, keeps_no_data(form, seen, !is.null(nodata)), seen)
    return(invisible(output))
  }
  run_tiles(tiles, job)
  place_lan(temp, output, paste0(output, ".aux.xml"), origin$srs, "process_raster")
  invisible(output)
}

# A worker on another machine sees the input through a shared file system
# under a device number of its own (and, on some, an inode number of its
# own): it takes them from its own first look and holds the file to them
# from then on, and to the size and modification time the job started with
# (a file replaced before that first look shows as modified). Its threads are
# its own count, which a scheduler's allocation there gives.
identity_on_this_host <- function(job) {
  host <- Sys.info()[["nodename"]]
  if (is.null(job$host) || identical(job$host, host)) return(job)
  now <- .Call(C_vorn_file_identity, job$input)$identity
  if (!anyNA(now)) job$identity[1:2] <- now[1:2]
  job$host <- host
  job$threads <- as.integer(threads_wanted())
  job
}

# Stops the job if its input is no longer the file it started with: each
# tile opens the input by path, so a file replaced meanwhile (a new file
# renamed over it), rewritten or removed would give an output of rows of
# both. Checked before and after each read, in whichever process reads.
check_input_unchanged <- function(job) {
  now <- .Call(C_vorn_file_identity, job$input)
  if (identical(now$identity, job$identity)) return(invisible())
  was <- job$identity
  how <- if (now$kind == "missing") "was removed"
         else if (!identical(now$identity[1:2], was[1:2])) "was replaced by another file"
         else "was modified"
  stop(sprintf("process_raster(): the input '%s' %s while the job ran, so its tiles would come from different files; the job stopped and wrote no output.",
               job$input, how), call. = FALSE)
}

# A progressor lives as long as the frame it is made in: made in this
# helper's own, it would finish as soon as the helper returned, and the
# bar would sit at its start for the whole job. It is made in the caller's.
tile_progress <- function(n, envir = parent.frame()) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(NULL)
  progressr::progressor(steps = n, envir = envir)
}

# The function the workers are given: a small function of the base
# environment that finds the code in the namespace on the worker. With a
# function of the namespace itself, each future's launch waited some 50 ms
# on socket workers without TCP_NODELAY (see ?process_raster), one launch
# after the other.
tile_worker <- local({
  worker <- function(run, job) getNamespace("vorn")$run_tile_run(run, job)
  environment(worker) <- baseenv()
  worker
})

# The tiles cut into one run of neighbouring tiles per worker, and the runs
# handed out through future.apply.
run_tiles <- function(tiles, job) {
  if (!requireNamespace("future.apply", quietly = TRUE)) {
    parts <- list(run_tile_run(structure(tiles, index = 1L), job))
  } else {
    parts <- run_future_tiles(tiles, job)
  }
  if (any(vapply(parts, function(p) isTRUE(attr(p, "abandoned")), logical(1)))) {
    # A worker that found no output where this session still sees it looks
    # at another file system: a machine without the shared folder.
    if (file.exists(job$output)) {
      stop(sprintf("process_raster(): a worker could not find the temporary output '%s', which this session sees: the output's folder must be on a file system that every worker shares (see ?process_raster, \"Clusters and schedulers\").",
                   job$output), call. = FALSE)
    }
    stop(sprintf("process_raster(): the temporary output '%s' was removed while the job ran.", job$output),
         call. = FALSE)
  }
  unlist(parts, recursive = FALSE, use.names = FALSE)
}

# The tiles cut into one run of neighbouring tiles per worker (all of them
# in one run without future.apply), each run named by its place.
tile_runs <- function(tiles) {
  if (!requireNamespace("future.apply", quietly = TRUE) || !length(tiles)) return(list(tiles))
  runs <- max(1, min(length(tiles), plan_workers()))
  unname(split(tiles, ceiling(seq_along(tiles) * runs / length(tiles))))
}

run_future_tiles <- function(tiles, job) {
  # A worker resolves a relative path in its own working directory: on
  # another machine its home, not this session's folder. Symbolic links are
  # left as they are, for the workers' file system to follow.
  absolute <- function(path) if (grepl("^(/|\\\\|[A-Za-z]:[/\\])", path)) path else file.path(getwd(), path)
  job$input <- absolute(job$input)
  job$output <- absolute(job$output)
  if (!is.null(job$folder)) job$folder <- absolute(job$folder)
  runs <- tile_runs(tiles)
  for (k in seq_along(runs)) attr(runs[[k]], "index") <- k
  tryCatch(future.apply::future_lapply(runs, tile_worker, job = job, future.packages = "vorn",
                                       future.scheduling = 1),
           FutureError = function(e) {
             stop(sprintf("process_raster(): a worker failed, and the job stopped: %s", conditionMessage(e)),
                  call. = FALSE)
           })
}

# A run of tiles in one process. R's collector runs each time the arrays
# allocated since it last ran exceed a margin that follows the memory in
# use, so the arrays of a few tiles set off a collection, and a full one
# (tens of milliseconds) as soon as the arrays of a tile live through two:
# on a 7-band scene 8000 columns wide half the time went to collecting. A
# large reserve held while the job runs widens that margin; it is allocated
# and never written, so it takes address space, not memory. Allocating it
# costs a full collection, and the margin takes a few more to widen, so a
# worker keeps it from one pass and one job to the next; the main process
# lets it go when the job ends in any way.
tile_reserve <- new.env(parent = emptyenv())

run_tile_run <- function(run, job) {
  job <- identity_on_this_host(job)
  seed <- rng_state()
  on.exit(restore_rng_state(seed), add = TRUE)
  # Native tiles allocate next to nothing on R's heap.
  if (!is.null(job$native)) return(run_tiles_while_wanted(run, job))
  bytes <- tile_reserve_bytes(job)
  if (is.null(tile_reserve$bytes) || length(tile_reserve$bytes) < bytes) {
    tile_reserve$bytes <- NULL
    # Best effort: where address space is limited, the job goes without.
    tile_reserve$bytes <- tryCatch(.Call(C_vorn_untouched_reserve, bytes), error = function(e) NULL)
  }
  run_tiles_while_wanted(run, job)
}

# The tiles of a run, one after the other, until the job is abandoned: the
# main session removes the temporary output when a job ends in any way (an
# interrupt included), and future cannot cancel a future that a worker
# runs, so a worker that finds the output gone stops after the tile it is
# on rather than compute the rest of its run for nobody.
run_tiles_while_wanted <- function(run, job) {
  out <- vector("list", length(run))
  writer <- NULL
  if (!is.null(job$form) && job$gather == 0L && length(run)) {
    # The run's rows go to a piece of the GDAL output of their own.
    if (job_abandoned(job)) return(structure(list(), abandoned = TRUE))
    if (!is.null(job$template)) {
      writer <- native_piece_writer(job, run, attr(run, "index"))
    } else {
      writer <- piece_writer(job, run, attr(run, "index"))
      cache <- terra::gdalCache()
      on.exit(terra::gdalCache(cache), add = TRUE)
      # GDAL's block cache would take 5 % of the machine's memory whatever
      # the scene; a few tiles' worth is as fast.
      bytes <- as.double(job$tile_rows) * job$columns * job$bands * 8
      terra::gdalCache(max(16, ceiling(4 * bytes / 2^20)))
    }
    on.exit(try(writer$close(), silent = TRUE), add = TRUE, after = FALSE)
    # A job abandoned while this run wrote may have removed the pieces
    # before this one was made: it goes too.
    on.exit(if (job_abandoned(job)) remove_job_folder(job$folder), add = TRUE)
    writer$open()
    job$writer <- writer
  }
  for (i in seq_along(run)) {
    if (job_abandoned(job)) return(structure(list(), abandoned = TRUE))
    out[i] <- list(run_tile(run[[i]], job))
  }
  if (!is.null(writer)) writer$close()
  out
}

job_abandoned <- function(job) !file.exists(job$output)

# A GDAL job's folder removed, its mark first so that every worker stops.
# A worker may make its piece between the listing of the folder and its
# removal (future cannot cancel its run), so the removal is tried again for
# a moment; a worker that finds the mark gone removes the folder itself
# when its run ends, so nothing is left once the workers are idle.
remove_job_folder <- function(folder, mark = NULL) {
  if (!is.null(mark)) unlink(mark)
  for (i in seq_len(40)) {
    unlink(folder, recursive = TRUE)
    if (!dir.exists(folder)) return(invisible(TRUE))
    Sys.sleep(0.05)
  }
  invisible(FALSE)
}

# The state of R's random number generator, to be put back as it was when
# a run of tiles ends. No tile draws a random number, but the first
# call into terra in a session (its package load included) seeds the
# generator through Rcpp's RNG scope, which creates .Random.seed; future
# takes that for random numbers drawn without a seed and warns that the
# results are unreliable. Declaring a seed (future.seed = TRUE) would only
# hide it, at the cost of a stream of seeds per job.
rng_state <- function() {
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) get(".Random.seed", envir = globalenv())
}

restore_rng_state <- function(seed) {
  if (!is.null(seed)) {
    assign(".Random.seed", seed, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}

release_tile_reserve <- function() tile_reserve$bytes <- NULL

# 256 MB, or eight tiles' blocks as doubles where that is more, up to 1 GB:
# a margin of the same size whatever the scene, so that memory stays flat.
tile_reserve_bytes <- function(job) {
  block <- (job$tile_rows + 2 * min(job$rows, sum(as.double(job$halos)))) * job$columns * job$bands * 8
  min(2^30, max(2^28, 8 * block))
}

# One tile: rows [first, first + n) of the output, from the input's rows
# around them. Each step spoils the rows within its halo of a block edge
# that is not the scene's own (at those, the step's edge rule holds, as on
# the whole scene), so after the chain the spoilt rows lie within the sum
# of the halos of the block's edges and the tile's rows are sound. They are
# not cut off between steps: copying a block costs more than the few rows
# that later steps compute in vain.
run_tile <- function(tile, job) {
  first <- tile[[1]]
  n <- tile[[2]]
  steps <- job$steps[seq_len(job$upto)]
  # In doubles: a halo may be as large as an int, and the sum of a chain's
  # larger; the block is the scene's rows at most whatever the halo.
  halo <- sum(as.double(job$halos[seq_len(job$upto)]))
  lo <- max(0, first - halo)
  hi <- min(job$rows, first + n + halo)
  if (!is.null(job$native)) {
    check_input_unchanged(job)
    done <- native_tile(job, first, n, lo, hi)
    check_input_unchanged(job)
    if (is.character(done)) stop(sprintf("process_raster(): tile of rows %d to %d: %s", first + 1, first + n, done), call. = FALSE)
    if (!is.null(job$writer$native) && is.list(done)) {
      # Written natively: what it saw of the rows, and their extremes.
      job$writer$wrote(n, done)
      if (!is.null(job$progress)) job$progress()
      seen <- done[[1]]
      return(c(missing = seen[1] == 1, flagged = seen[2] == 1, seen[-(1:2)]))
    }
    if (!is.null(job$writer) && is.double(done)) {
      seen <- write_tile_cells(job, done, first, n)
      if (!is.null(job$progress)) job$progress()
      return(seen)
    }
    if (!isFALSE(done)) {
      if (!is.null(job$progress)) job$progress()
      return(if (isTRUE(done)) NULL else done)
    }
    # Not done natively (a value the output cannot hold, a failed read or
    # write): the in-memory functions redo the tile and report it.
  }
  fell_back <- !is.null(job$native)
  where <- sprintf("process_raster(): tile of rows %d to %d", first + 1, first + n)
  check_input_unchanged(job)
  block <- read_tile_rows(job, lo, hi - lo)
  check_input_unchanged(job)
  for (i in seq_along(steps)) {
    s <- steps[[i]]
    d <- dim(block)
    block <- tryCatch(s$apply(block, job$stats[[i]]), error = function(e) {
      stop(sprintf("%s, step %d (%s): %s", where, i, s$label, conditionMessage(e)), call. = FALSE)
    })
    block <- step_result(block, d, s, where, i)
  }
  if (job$gather > 0L) {
    s <- job$steps[[job$gather]]
    out <- tryCatch(gather_operation(block, first - lo, n, s$op), error = function(e) {
      stop(sprintf("%s, step %d (%s): %s", where, job$gather, s$label, conditionMessage(e)), call. = FALSE)
    })
  } else if (!is.null(job$writer)) {
    out <- write_tile_cells(job, .Call(C_vorn_cells_by_row, block, as.integer(first - lo), as.integer(n)), first, n)
  } else {
    write_rows <- function(x, skip) .Call(C_vorn_lan_write_rows, job$output, as.integer(first), x, as.integer(skip), as.integer(n))
    failed <- tryCatch({
      write_rows(block, first - lo)
      NULL
    }, error = function(e) e)
    if (!is.null(failed)) {
      # The message of the rows alone, whose values it describes; the block
      # holds halo rows too.
      rows <- block[seq.int(first - lo + 1, length.out = n), , , drop = FALSE]
      message <- tryCatch({
        write_rows(rows, 0L)
        conditionMessage(failed)
      }, error = conditionMessage)
      stop(sprintf("%s: %s", where, sub("^lan_write_rows\\(\\): ", "", message)), call. = FALSE)
    }
    out <- NULL
  }
  if (fell_back && isTRUE(job$require_native)) {
    stop(sprintf("%s: the native routine gave up on this tile, which the R path could compute, and options(vorn.native_tiles = \"require\") forbids that.",
                 where), call. = FALSE)
  }
  if (!is.null(job$progress)) job$progress()
  out
}

# TRUE once the tile's rows are written, its gathered statistics for a
# global step, its rows' cells for a GDAL output, the message of a failed
# write, or FALSE where the R path must redo the tile.
native_tile <- function(job, first, n, lo, hi) {
  upto <- seq_len(job$upto)
  # A global operation's first pass ends in what it gathers, of the levels
  # it counts.
  finish <- if (job$gather > 0L) job$steps[[job$gather]]$op else if (!is.null(job$writer)) "values" else "write"
  writer <- NULL
  if (identical(finish, "values") && !is.null(job$writer$native)) {
    # The native writer takes the rows where the chain leaves them.
    finish <- "strips"
    writer <- job$writer$native(first, n)
  }
  .Call(C_vorn_set_threads, job$threads)
  on.exit(sync_threads(), add = TRUE)
  # Both paths gather doubles, which the routine reads where they lie.
  .Call(C_vorn_tile_chain, job$input, job$output, job$native$steps[upto], job$stats[upto], job$native$layout,
        as.integer(c(first, n, lo, hi)), finish, writer)
}

# A tile's rows, as the cells terra takes, checked against the output's
# type and written to the run's piece; returns what check_tile_samples()
# saw of them and, from the native writer, the bands' least and greatest
# values.
write_tile_cells <- function(job, cells, first, n) {
  where <- sprintf("process_raster(): tile of rows %d to %d", first + 1, first + n)
  seen <- check_tile_samples(cells, job$form, where, job$columns, n, first)
  said <- character()
  extremes <- tryCatch(withCallingHandlers(job$writer$write(cells, first, n), warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) {
    stop(copy_failure(paste(c(said, conditionMessage(e)), collapse = "; "), job$writer$path,
                      as.double(n) * job$columns * job$bands, .Call(C_vorn_free_bytes, dirname(job$writer$path))),
         call. = FALSE)
  })
  # The native writer's bands' extremes of these rows, for the output's
  # statistics.
  c(seen, extremes)
}

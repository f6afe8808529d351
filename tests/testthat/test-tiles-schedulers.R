# Tiled jobs on a scheduler's backend: future.batchtools runs each future as
# a batch job, in an R session of its own started from files in a registry
# folder, the way a Slurm or SGE cluster would.

test_that("a job on future.batchtools' local and multicore backends writes the bytes of a sequential run", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("parallelly")
  # Each future's registry goes under future.cache.path (by default a
  # ".future" folder in the working directory).
  registries <- tempfile("batchtools")
  dir.create(registries)
  old_options <- options(future.cache.path = registries)
  # The batch jobs' R sessions find the package where this one does (the
  # tests may run with a relative R_LIBS from another folder).
  old_libs <- Sys.getenv("R_LIBS", unset = NA)
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old_plan <- future::plan("sequential")
  on.exit({
    future::plan(old_plan)
    options(old_options)
    if (is.na(old_libs)) Sys.unsetenv("R_LIBS") else Sys.setenv(R_LIBS = old_libs)
    unlink(registries, recursive = TRUE)
  }, add = TRUE)

  input <- tile_scene(rows = 29, columns = 11, bands = 2)
  # Two passes (the equalisation's statistics, then the tiles), each of 8
  # tiles; the native path, and the in-memory one through a step of R code
  # that notes which process ran each tile.
  pids <- tempfile("pids")
  noted <- step_custom(function(x) {
    cat(Sys.getpid(), "\n", file = pids, append = TRUE)
    x
  }, name = "note")
  chains <- list(native = list(step_median(3), step_equalize()),
                 r = list(noted, step_median(3), step_equalize()))
  sequential <- lapply(chains, function(steps) {
    out <- tempfile(fileext = ".lan")
    process_raster(input, out, steps, tile_rows = 4, bits = 16)
    out
  })
  unlink(pids)

  backends <- list(local = function() future::plan(future.batchtools::batchtools_local))
  if (parallelly::supportsMulticore() && parallelly::availableCores() > 1) {
    backends$multicore <- function() future::plan(future.batchtools::batchtools_multicore, workers = 2)
  }
  for (backend in names(backends)) {
    backends[[backend]]()
    for (chain in names(chains)) {
      out <- tempfile(fileext = ".lan")
      process_raster(input, out, chains[[chain]], tile_rows = 4, bits = 16)
      expect_identical(file_bytes(out), file_bytes(sequential[[chain]]), label = paste(backend, chain))
      unlink(out)
    }
    ran <- as.integer(readLines(pids))
    unlink(pids)
    # Every tile of both passes, none in this session, and on as many
    # processes as the backend has workers (one run of tiles a worker and pass).
    expect_length(ran, 2 * 8)
    expect_false(Sys.getpid() %in% ran, label = backend)
    expect_length(unique(ran), 2 * future::nbrOfWorkers())
  }
  # Every future was collected, and its registry removed with it: only the
  # note of the session that future.batchtools keeps beside them is left.
  expect_identical(basename(list.files(registries, recursive = TRUE, include.dirs = TRUE)),
                   c(basename(list.dirs(registries, recursive = FALSE)), "sessioninfo.txt"))
})

test_that("the Slurm template shipped for tiled jobs makes an sbatch script of the plan's resources", {
  skip_if_not_installed("brew")
  template <- system.file("templates", "slurm.tmpl", package = "vorn")
  expect_true(nzchar(template))
  # The variables batchtools gives a template.
  vars <- list(job.name = "vorn-job", log.file = "/shared/logs/vorn-job.log", uri = "/shared/.future/reg/jobs/j.rds",
               resources = list(time = "00:30:00", mem = "2G", partition = "short"))
  script <- utils::capture.output(brew::brew(template, envir = list2env(vars, parent = baseenv())))
  expect_identical(script[1], "#!/bin/bash")
  expect_identical(grep("^#SBATCH", script, value = TRUE),
                   c("#SBATCH --job-name=vorn-job", "#SBATCH --output=/shared/logs/vorn-job.log",
                     "#SBATCH --ntasks=1", "#SBATCH --cpus-per-task=1", "#SBATCH --time=00:30:00",
                     "#SBATCH --mem=2G", "#SBATCH --partition=short"))
  # The job's last line runs the job collection the future wrote.
  expect_identical(utils::tail(script[nzchar(script)], 1),
                   "Rscript -e 'batchtools::doJobCollection(\"/shared/.future/reg/jobs/j.rds\")'")
})

test_that("workers started in another folder, as on other machines, find a job's relative paths", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  here <- getwd()
  started <- tempfile("started")
  job <- tempfile("job")
  dir.create(started)
  dir.create(job)
  old_plan <- future::plan("sequential")
  on.exit({
    setwd(here)
    future::plan(old_plan)
    # (The workers' folder stays until the session ends: they may still be
    # on their way out.)
    unlink(job, recursive = TRUE)
  }, add = TRUE)
  input <- tile_scene(rows = 19, columns = 7, bands = 2)
  steps <- list(step_median(3), step_equalize())
  sequential <- tempfile(fileext = ".lan")
  process_raster(input, sequential, steps, tile_rows = 5)

  setwd(started)
  future::plan("multisession", workers = 2)
  setwd(job)
  file.copy(input, "scene.lan")
  process_raster("scene.lan", "out.lan", steps, tile_rows = 5)
  expect_identical(file_bytes(file.path(job, "out.lan")), file_bytes(sequential))
  expect_identical(sort(list.files(job, all.files = TRUE, no.. = TRUE)), c("out.lan", "scene.lan"))
  expect_length(list.files(started, all.files = TRUE, no.. = TRUE), 0)
})

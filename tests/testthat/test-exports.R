# The shared object shows the native interface and nothing more: the
# registration routine, the .C() entry points (writeLAN only under its C++
# name, which encodes its parameters), the helpers and the three globals.

documented_exports <- c(
  "R_init_vorn",
  # entry points, C linkage
  "equalize", "stretch", "normalize",
  "getLowPass", "getHighPass", "getBandPass", "smooth5", "getXSymmetricBandPass",
  "getYSymmetricBandPass", "getOrigSymmetricBandPass", "removeGlobalIllumination",
  "median", "meanfilter", "minfilter", "maxfilter", "laplacian", "sobel_v", "sobel_h",
  "quality", "getImgData", "readLAN", "inCircle", "inpolyMain",
  "writeLAN(char**, char**, int*)",
  # helpers
  "Matrix_vorn::Matrix_vorn()", "Matrix_vorn::Matrix_vorn(int, int)",
  "Matrix_vorn::Matrix_vorn(Matrix_vorn&)", "Matrix_vorn::~Matrix_vorn()",
  "Matrix_vorn::operator[](int)", "Matrix_vorn::set(double)", "Matrix_vorn::removeRow(int)",
  "Matrix_vorn::removeColumn(int)", "Matrix_vorn::resize(int, int)",
  "Matrix_vorn::operator=(Matrix_vorn&)", "Matrix_vorn::print()", "Matrix_vorn::deb()",
  "mapRtoC(double*, int, int)", "mapCtoR(Matrix_vorn&, double*)",
  "computeEqualization(Matrix_vorn&)",
  "Filter::Filter(Matrix_vorn&)", "Filter::~Filter()", "Filter::createNewRes()",
  "Filter::circle(int, int, int)", "Filter::smooth3x3()", "Filter::smooth5x5()",
  "Filter::computeLowPass(int)", "Filter::computeHighPass(int)",
  "Filter::computeBandPass(int, int)", "Filter::computeXSymmetricBandPass(int, int, int)",
  "Filter::computeYSymmetricBandPass(int, int, int)",
  "Filter::computeOrigSymmetricBandPass(int, int)", "Filter::removeGlobalIllumination()",
  "quicksort", "clearFrame", "min", "max", "mean",
  "calcQ(double, double, double, double, double)", "mean_window(double**, int)",
  "var(double**, int, double)", "sdxy(double**, double**, int, double, double)",
  "InPoly", "inpolyCopy", "EqPoint", "ReadPoly", "PrintPoint", "PrintPoly",
  # globals
  "header_lan", "header_lan2", "nvertices"
)

# Defined dynamic symbols of the shared object: raw and demangled names, in
# the same (unsorted) order, with their nm type letters.
dynamic_symbols <- function(so) {
  read <- function(...) {
    out <- system2("nm", c("-D", "--defined-only", "--no-sort", ..., shQuote(so)), stdout = TRUE)
    fields <- regmatches(out, regexec("^[0-9a-fA-F]* *([A-Za-z]) (.*)$", out))
    list(type = vapply(fields, `[`, "", 2L), name = vapply(fields, `[`, "", 3L))
  }
  raw <- read()
  data.frame(type = raw$type, raw = raw$name, name = read("-C")$name)
}

test_that("only the documented native interface is exported", {
  skip_if_not(Sys.info()[["sysname"]] == "Linux", "ELF symbol tables only")
  skip_if(Sys.which("nm") == "", "nm is not available")
  so <- system.file("libs", paste0("vorn", .Platform$dynlib.ext), package = "vorn")
  syms <- dynamic_symbols(so)
  expect_gt(nrow(syms), 0L)

  # Out-of-line copies of the C++ standard library's templates keep the
  # default visibility that its headers give namespace std.
  runtime <- syms$type %in% c("W", "V", "u") & grepl("^_ZZ?(N[KVr]*)?St", syms$raw)
  ours <- unique(syms$name[!runtime])
  expect_setequal(ours, documented_exports)

  # The contract's C++-linkage entry point is reachable only decorated.
  expect_true("_Z8writeLANPPcS0_Pi" %in% syms$raw)
  expect_false("writeLAN" %in% syms$raw)
})

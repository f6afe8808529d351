# A random LAN scene in a temporary file, for the tiled jobs' tests.
tile_scene <- function(rows = 23, columns = 17, bands = 3, seed = 7, bits = NULL) {
  path <- tempfile(fileext = ".lan")
  write_lan(random_scene(rows, columns, bands, seed), path, bits = bits)
  path
}

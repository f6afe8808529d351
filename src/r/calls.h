// The .Call routines behind the R functions, one section per topic. Each
// reads R's arrays in place and allocates its result once (see glue.h);
// they are registered in init.cpp and reached from R through their symbols.
#ifndef VORN_R_CALLS_H
#define VORN_R_CALLS_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {

// -- calls: intensity transforms
// progress: NULL or an R function of the number of bands done.
// equalize_histogram(native = TRUE): the native routine's levels.
SEXP vorn_equalize(SEXP img, SEXP progress);
// equalize_histogram(): a described equalization of whole levels 0..255 or
// of a range's values; NA stays.
SEXP vorn_equalize_levels(SEXP img, SEXP operation, SEXP progress);
// A global operation's gathered parts of a tile's own rows, and a tile
// mapped by the summed level counts of its bands (step_equalize()).
SEXP vorn_tile_gather(SEXP img, SEXP skip, SEXP n, SEXP operation);
SEXP vorn_tile_equalize(SEXP img, SEXP counts, SEXP operation);
// contrast_stretch() and clip_unit(): a described map or clip.
SEXP vorn_map_apply(SEXP img, SEXP operation, SEXP progress);
// unit_to_levels() and levels_to_unit(): a described levels operation on a
// numeric vector of any shape, as a plain double vector.
SEXP vorn_levels_apply(SEXP x, SEXP operation);

// -- calls: frequency masks
SEXP vorn_lowpass_mask(SEXP dims, SEXP radius);
SEXP vorn_highpass_mask(SEXP dims, SEXP radius);
SEXP vorn_bandpass_mask(SEXP dims, SEXP inner_radius, SEXP outer_radius);
SEXP vorn_symmetric_bandpass_mask(SEXP dims, SEXP offset, SEXP radius, SEXP direction);
// A numeric or complex spectrum, or a stack of them.
SEXP vorn_remove_dc(SEXP spectrum, SEXP progress);

// -- calls: Fourier transforms
// fft_filter(img, mask): mask is a full centred matrix of img's rows x columns.
SEXP vorn_fft_filter(SEXP img, SEXP mask, SEXP progress);
// kind: "lowpass" or "highpass" (params: radius), "bandpass" or "bandstop"
// (inner, outer), "notch" (radius, then the row and column frequency of each
// peak: 1 + 2k numbers); see frequency_bands.h.
SEXP vorn_frequency_filter(SEXP img, SEXP kind, SEXP params, SEXP progress);
SEXP vorn_centred_spectrum(SEXP img, SEXP progress);

// -- calls: quality index
// quality_index(a, b, window): one index per band of a pair of images or stacks.
SEXP vorn_quality_index(SEXP a, SEXP b, SEXP window, SEXP progress);
// quality_index(a, b, window, map): every window position, flat windows by the
// authors' rule, windows with NA left out; the mean per band, or the map.
SEXP vorn_quality_map(SEXP a, SEXP b, SEXP window, SEXP map, SEXP progress);

// -- calls: LAN files
SEXP vorn_read_lan(SEXP file);
SEXP vorn_lan_info(SEXP file);
// `header_or_template`: the 128 header bytes as a raw vector, or a template's path.
// Returns the complete file's temporary name and the path it is to be renamed to.
SEXP vorn_write_lan(SEXP x, SEXP file, SEXP header_or_template, SEXP bits);
// Tiled jobs: rows [first, first + n) of a file as a [row, column, band]
// array; a file of `header` at its full size under a temporary name beside
// `target` (returned); rows [skip, skip + n) of an array written as rows
// [first, first + n) of such a file.
SEXP vorn_lan_read_rows(SEXP file, SEXP first, SEXP n);
SEXP vorn_lan_create_sized(SEXP target, SEXP header);
SEXP vorn_lan_write_rows(SEXP file, SEXP first, SEXP x, SEXP skip, SEXP n);
// Test-only faults of the LAN core: "truncate_after_blocks" or "fail_write_at", and a count.
SEXP vorn_lan_test_hook(SEXP what, SEXP n);
// What R needs of headers: a file's signature, sample size and first bytes;
// a tiled job's output header; the map a header holds; the library's own
// header; whether a header's floats hold a map.
SEXP vorn_lan_header_of(SEXP file);
SEXP vorn_lan_output_header(SEXP input, SEXP bits);
// That header with another band count.
SEXP vorn_lan_header_bands(SEXP header, SEXP bands);
SEXP vorn_lan_header_map(SEXP header);
SEXP vorn_lan_own_header(SEXP counts, SEXP map, SEXP bits);
SEXP vorn_lan_map_unfit(SEXP map);

// -- calls: tiled processing
SEXP vorn_untouched_reserve(SEXP bytes);
SEXP vorn_cells_by_row(SEXP x, SEXP skip, SEXP n);
// One tile of a chain of described operations, read, computed and written
// natively; finish is "write" or the global operation whose parts it gathers.
SEXP vorn_tile_chain(SEXP input, SEXP output, SEXP steps, SEXP stats, SEXP layout, SEXP tile, SEXP finish,
                     SEXP writer);
SEXP vorn_check_samples(SEXP x, SEXP type, SEXP missing_ok, SEXP flag);
SEXP vorn_tile_release(void);
// A path's kind and identity (device, inode, size, modification time), and
// the free bytes of its file system.
SEXP vorn_file_identity(SEXP path);
SEXP vorn_free_bytes(SEXP path);

// -- calls: GeoTIFF pieces
// The pieces (paths in row order) joined into the first, in place; `drop`
// the tags left out (integers), `metadata` NULL or GDAL's metadata text for
// the whole image. Returns the joined file's path. The text of an ASCII tag
// of a TIFF's first directory, or NA.
SEXP vorn_tiff_join(SEXP pieces, SEXP drop, SEXP metadata, SEXP remove_copied);
SEXP vorn_tiff_ascii_tag(SEXP path, SEXP tag);
SEXP vorn_tiff_piece_refusal(SEXP path);
SEXP vorn_tiff_piece_start(SEXP template_path, SEXP path, SEXP whole_rows);
SEXP vorn_tiff_piece_append(SEXP template_path, SEXP path, SEXP cells, SEXP rows, SEXP nodata, SEXP whole);
SEXP vorn_tiff_piece_finish(SEXP template_path, SEXP path, SEXP rows, SEXP offsets, SEXP counts, SEXP metadata);

// -- calls: region masks
// Coordinates are 0-based integers, native x the row and y the column; dims
// is c(rows, columns) as integers.
// disc_mask(): the logical mask of the disc of `radius` (a number), or with
// `rim` (radius NULL) of the native disc through that point.
SEXP vorn_disc_mask(SEXP dims, SEXP centre, SEXP radius, SEXP rim);
SEXP vorn_polygon_mask(SEXP dims, SEXP vertex_x, SEXP vertex_y);
// select_disc(), select_polygon(): list(image, values, count, mask) for a
// logical mask, the pixels outside set to `fill`.
SEXP vorn_select_mask(SEXP img, SEXP mask, SEXP fill, SEXP progress);
// point_in_polygon(): the factor of the points' classes.
SEXP vorn_point_in_polygon(SEXP point_x, SEXP point_y, SEXP vertex_x, SEXP vertex_y);

// -- calls: window operators
// A described window statistic or kernel (see R/operations.R) on every band:
// a double result shaped like img.
SEXP vorn_window_apply(SEXP img, SEXP operation, SEXP progress);

// -- calls: threads
// Sets the library's thread count (a positive whole number) and returns
// c(asked = the count set, used = what this build and process use,
// openmp = 1 if the build has threads at all).
SEXP vorn_set_threads(SEXP n);
// The same, without setting anything.
SEXP vorn_thread_info();

// -- calls: operations
// An operation's halo, gather ("none", "counts", "range") and order_free.
SEXP vorn_operation_info(SEXP operation);
SEXP vorn_operation_range(SEXP operation, SEXP range);

}

#endif

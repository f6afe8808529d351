// The .Call routines behind the R functions, one section per topic. Each
// reads R's arrays in place and allocates its result once (see r_glue.h);
// they are registered in init.cpp and reached from R through their symbols.
#ifndef VORN_R_CALLS_H
#define VORN_R_CALLS_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {

// -- calls: intensity transforms
// progress: NULL or an R function of the number of bands done.
SEXP vorn_equalize(SEXP img, SEXP progress);
SEXP vorn_stretch(SEXP img, SEXP from, SEXP to, SEXP progress);
SEXP vorn_clip_unit(SEXP img, SEXP lower, SEXP progress);

// -- calls: frequency masks
SEXP vorn_lowpass_mask(SEXP dims, SEXP radius);
SEXP vorn_highpass_mask(SEXP dims, SEXP radius);
SEXP vorn_bandpass_mask(SEXP dims, SEXP inner_radius, SEXP outer_radius);
SEXP vorn_symmetric_bandpass_mask(SEXP dims, SEXP offset, SEXP radius, SEXP direction);
SEXP vorn_smooth5(SEXP img, SEXP progress);
SEXP vorn_remove_dc(SEXP spectrum, SEXP progress);

// -- calls: neighbourhood filters
// median_filter(img, size, progress) and the 3 x 3 operators by their entry
// points' names, window_filter(img, "meanfilter", progress) and so on:
// double results shaped like img, band by band.
SEXP vorn_median_filter(SEXP img, SEXP size, SEXP progress);
SEXP vorn_window_filter(SEXP img, SEXP routine, SEXP progress);

// -- calls: quality index
// quality_index(a, b, window): one index per band of a pair of images or stacks.
SEXP vorn_quality_index(SEXP a, SEXP b, SEXP window, SEXP progress);

// -- calls: LAN files
SEXP vorn_read_lan(SEXP file);
SEXP vorn_lan_info(SEXP file);
// `header_or_template`: the 128 header bytes as a raw vector, or a template's path.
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

// -- calls: tiled processing
// Per band, the counts of the 259 bins of the equalization (a double matrix
// [259, bands]); and a band stack equalized by summed counts of a whole scene.
SEXP vorn_level_counts(SEXP img);
SEXP vorn_equalize_by_counts(SEXP img, SEXP counts);

// -- calls: region masks
// select_disc(), select_polygon(): list(image, values, count); coordinates are
// 0-based integers, native x the row and y the column.
SEXP vorn_select_disc(SEXP img, SEXP centre, SEXP rim, SEXP progress);
SEXP vorn_select_polygon(SEXP img, SEXP vertex_x, SEXP vertex_y, SEXP progress);
// point_in_polygon(): the factor of the points' classes.
SEXP vorn_point_in_polygon(SEXP point_x, SEXP point_y, SEXP vertex_x, SEXP vertex_y);

}

#endif

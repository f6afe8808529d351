// Region selection: the pixels inside a disc or a polygon are kept, the
// others whitened to 1.0, and the kept values handed back in scan order.
//
// The image buffer is read as `height` lines of `width` pixels: pixel (x, y)
// is element y * width + x. For an R matrix that makes a line a column, so
// x is the 0-based row and y the 0-based column, and scan order is R's
// column-major order.
#ifndef VORN_REGION_MASKS_H
#define VORN_REGION_MASKS_H

#include <cstddef>
#include <cstdint>

#include "core/export.h"
#include "legacy.h"
#include "regions/point.h"
#include "regions/polygon_scan.h"
#include "regions/selection.h"

extern "C" {

// Disc through the rim point about the centre; note the x coordinates come
// before the y coordinates. The radius is the distance truncated to a whole
// number, and the disc is closed.
VORN_EXPORT void inCircle(int* centre_x, int* rim_x, int* centre_y, int* rim_y, double* img, int* height,
              int* width, double* selected, int* count);

// Polygon of *n vertices, each edge joining a vertex to the one before it;
// 'i', 'e' and 'v' pixels are selected. A count of 0 or less selects
// nothing. *count is -1 if working storage could not be had; the image is
// then left as it was (the whole image is classified before it is written).
VORN_EXPORT void inpolyMain(int* n, int* vertex_x, int* vertex_y, double* img, int* height, int* width,
                double* selected, int* count);

// InPoly's code ('i', 'o', 'e', 'v' as ints) for each of *npoints query
// points against one polygon; the polygon given is left as it was.
void inpolyPoints(int* n, int* vertex_x, int* vertex_y, int* npoints, int* point_x,
                  int* point_y, int* codes);

// Crossing-count classification of q: 'i' inside, 'o' outside, 'e' on an
// edge, 'v' on a vertex. P is left translated by -q (coordinates that do
// not fit an int wrap modulo 2^32, so adding q back restores them).
VORN_EXPORT char InPoly(const Point* q, Point* P, int n);
VORN_EXPORT void inpolyCopy(const Point* source, Point* destination, int n);

}  // extern "C"

// The plain per-pixel disc test; it defines inCircle's results, and the
// tests hold the span-at-a-time path of inCircle to it.
void inCirclePerPixel(int* centre_x, int* rim_x, int* centre_y, int* rim_y, double* img,
                      int* height, int* width, double* selected, int* count);

// The plain per-pixel path: InPoly on every pixel, the polygon restored
// from a saved copy after each. It defines inpolyMain's results; the tests
// hold the line-at-a-time path of inpolyMain to it.
void inpolyMainPerPixel(int* n, int* vertex_x, int* vertex_y, double* img, int* height,
                        int* width, double* selected, int* count);
#endif

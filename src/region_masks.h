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

#include "core/scratch.h"
#include "core/work_hook.h"
#include "core/export.h"
#include "legacy.h"

// A vertex or query point, x then y, in 0-based pixel units.
struct Point {
    int x;
    int y;
};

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

namespace vorn::regions {

// The line-at-a-time classifier behind inpolyMain: the edges that cross a
// line are found once for the line, then every pixel of the line gets the
// code that InPoly would give it. Lines are visited in order 0, 1, 2, ...
class PolygonScan {
public:
    PolygonScan(const int* vertex_x, const int* vertex_y, int n, int height, int width);
    PolygonScan(const PolygonScan&) = delete;
    PolygonScan& operator=(const PolygonScan&) = delete;

    // False if the working storage could not be had; then nothing else works.
    bool ok() const { return ok_; }
    // Writes the codes of the next line's `width` pixels.
    void next_line(char* codes);

    struct Edge;

private:
    Scratch scratch_;
    int height_, width_;
    int line_ = 0;
    bool ok_ = false;
    Edge* edges_ = nullptr;       // crossing candidates, by first line
    std::size_t n_edges_ = 0, next_edge_ = 0;
    std::size_t* active_ = nullptr;  // edges that reach the current line
    std::size_t n_active_ = 0;
    Point* corners_ = nullptr;    // vertices inside the image, by line then x
    std::size_t n_corners_ = 0, next_corner_ = 0;
    unsigned char* toggles_ = nullptr;  // width + 1 parity flips for one line
};

}  // namespace vorn::regions

namespace vorn {
namespace regions {

// The disc of inCircle, line by line. Along a line the per-pixel test only
// grows with the distance from the centre's x (rounding is monotone), so the
// pixels inside form one run about it, whose ends a bisection on the test
// itself finds exactly.
class Disc {
public:
    Disc(int centre_x, int rim_x, int centre_y, int rim_y);
    // The closed disc of any radius >= 0 about the centre (what R users give).
    static Disc with_radius(int centre_x, int centre_y, double radius);
    // The inside pixels of line y as [first, end) within [0, width); first ==
    // end when there are none.
    void span(int y, int width, int& first, int& end) const;
    // The inside pixels of an image of `height` lines of `width` pixels.
    std::int64_t count(int height, int width) const;

private:
    Disc() = default;
    std::int64_t cx_, cy_;
    double radius2_;
};

// Writes `in` with every pixel outside the disc set to 1.0 to `out` (which
// may be `in`), and the inside values in scan order to `selected`; returns
// their number. `hook` runs once per line.
std::int64_t select_disc(const Disc& disc, const double* in, double* out, int height, int width,
                         double* selected, const WorkHook& hook = WorkHook());

// A selection mask has one bit per pixel, in buffer order: pixel i is bit
// i % 8 of byte i / 8, set when the pixel is selected.
std::size_t mask_bytes(std::int64_t pixels);

// Sets the mask bits of the pixels that InPoly does not find outside the
// polygon of the n vertices (vertex_x[i], vertex_y[i]), on an image of
// `height` lines of `width` pixels; `mask` holds mask_bytes(height * width)
// zero bytes. Returns the number of pixels selected, or -1 if working storage
// could not be had. `hook` runs once per line.
std::int64_t polygon_mask(const int* vertex_x, const int* vertex_y, int n, int height, int width,
                          unsigned char* mask, const WorkHook& hook = WorkHook());

// Writes `in` with every pixel outside the mask set to 1.0 to `out` (which
// may be `in`), and the selected values in scan order to `selected`; returns
// their number. `hook` runs once per line.
std::int64_t apply_mask(const unsigned char* mask, const double* in, double* out, int height,
                        int width, double* selected, const WorkHook& hook = WorkHook());

// InPoly's code for the point (qx, qy) against the polygon of the n vertices
// (vertex_x[i], vertex_y[i]), which is left as it is.
char classify_point(const int* vertex_x, const int* vertex_y, int n, int qx, int qy);

}  // namespace regions
}  // namespace vorn

#endif

// Region selection: the pixels inside a disc or a polygon are kept, the
// others whitened to 1.0, and the kept values handed back in scan order.
//
// The image buffer is read as `height` lines of `width` pixels: pixel (x, y)
// is element y * width + x.
#ifndef VORN_REGIONS_SELECTION_H
#define VORN_REGIONS_SELECTION_H

#include <cstddef>
#include <cstdint>

#include "core/work_hook.h"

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

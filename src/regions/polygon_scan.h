// The line-at-a-time polygon classifier behind the polygon selections.
#ifndef VORN_REGIONS_POLYGON_SCAN_H
#define VORN_REGIONS_POLYGON_SCAN_H

#include <cstddef>

#include "core/scratch.h"
#include "regions/point.h"

namespace vorn::regions {

// The line-at-a-time classifier behind inpolyMain: the edges that cross a
// line are found once for the line, then every pixel of the line gets the
// code that InPoly would give it. Lines are visited in order 0, 1, 2, ...
class PolygonScan {
public:
    // `exact_everywhere` finds every edge's thresholds exactly, in wide
    // integers, where InPoly's own rounded products would differ (the R API's
    // classification); the default gives InPoly's codes.
    enum Arithmetic { as_inpoly, exact_everywhere };
    PolygonScan(const int* vertex_x, const int* vertex_y, int n, int height, int width,
                Arithmetic arithmetic = as_inpoly);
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

#endif

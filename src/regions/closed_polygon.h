// The R API's polygon classification: exact, with the boundary closed. A
// point on any edge is on the boundary, however many edges pass through it
// (crossing edges, collinear overlapping edges, the segment of a two-vertex
// polygon); the crossing count of the native interface misses those, since
// two edges through a point flip its parity twice. Off the boundary a point
// is inside when a ray from it crosses the edges an odd number of times.
// Coordinates are any 32-bit ints: every test is in integer arithmetic wide
// enough to be exact.
#ifndef VORN_REGIONS_CLOSED_POLYGON_H
#define VORN_REGIONS_CLOSED_POLYGON_H

#include <cstdint>

#include "core/work_hook.h"

namespace vorn {
namespace regions {

// 'v' when (qx, qy) is a vertex, 'e' when it lies on an edge (a closed
// segment between consecutive vertices, the last joined to the first), else
// 'i' or 'o' by the even-odd rule. n <= 0 is a polygon without vertices:
// every point is 'o'.
char classify_point_closed(const int* vertex_x, const int* vertex_y, int n, int qx, int qy);

// The vertices' extents, which pick the width of the arithmetic: found once
// for a polygon that classifies many points.
struct VertexBounds {
    int lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
};
VertexBounds vertex_bounds(const int* vertex_x, const int* vertex_y, int n);
char classify_point_closed(const int* vertex_x, const int* vertex_y, int n, int qx, int qy,
                           const VertexBounds& bounds);

// Sets the mask bits (as polygon_mask() lays them out) of the pixels that
// classify_point_closed() does not find outside. Returns the number of
// pixels selected, or -1 if working storage could not be had. `hook` runs
// once per line and once per edge.
std::int64_t polygon_mask_closed(const int* vertex_x, const int* vertex_y, int n, int height,
                                 int width, unsigned char* mask, const WorkHook& hook = WorkHook());

}  // namespace regions
}  // namespace vorn

#endif

// A vertex or query point of the region selections. The struct is the one
// that the native interface's InPoly and its legacy helpers take, so it
// keeps its global name and layout.
#ifndef VORN_REGIONS_POINT_H
#define VORN_REGIONS_POINT_H

// A vertex or query point, x then y, in 0-based pixel units.
struct Point {
    int x;
    int y;
};

#endif

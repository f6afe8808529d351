// The region entry points, InPoly and the per-pixel paths that define their
// results: thin shims over the selection core (regions/).
//
// Polygons have no capacity: working storage is sized to the vertex count.
// When it cannot be had the selected count comes back as -1 and the image is
// left as it was.
#include "core/exact_fp.h"
#include "region_masks.h"

#include <climits>
#include <cmath>

#include "core/scratch.h"
#include "regions/crossing.h"

namespace {

typedef std::int64_t i64;

using vorn::regions::vertex_count;

// A count of pixels fits an int whenever R can pass the image; a native
// caller with more than INT_MAX selected pixels gets INT_MAX.
int saturated_count(i64 k) { return k > INT_MAX ? INT_MAX : static_cast<int>(k); }

// a - b modulo 2^32: the translated polygon keeps int coordinates.
inline int wrapped_difference(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}

}  // namespace

char InPoly(const Point* q, Point* P, int n) {
    const Point origin = *q;  // q may be one of P's own vertices
    const char code = vorn::regions::classify([P](int i) { return P[i]; }, n, origin.x, origin.y);
    for (int i = 0; i < n; ++i) {
        P[i].x = wrapped_difference(P[i].x, origin.x);
        P[i].y = wrapped_difference(P[i].y, origin.y);
    }
    return code;
}

void inpolyCopy(const Point* source, Point* destination, int n) {
    for (int i = 0; i < n; ++i) destination[i] = source[i];
}

void inCirclePerPixel(int* centre_x, int* rim_x, int* centre_y, int* rim_y, double* img,
                      int* height, int* width, double* selected, int* count) {
    const double rx = static_cast<double>(static_cast<i64>(*centre_x) - *rim_x);
    const double ry = static_cast<double>(static_cast<i64>(*centre_y) - *rim_y);
    const i64 radius = static_cast<i64>(std::sqrt(rx * rx + ry * ry));
    const double radius2 = static_cast<double>(radius) * static_cast<double>(radius);
    const int lines = *height, pixels = *width;
    if (lines <= 0 || pixels <= 0) {
        *count = 0;
        return;
    }
    const i64 cx = *centre_x, cy = *centre_y;
    i64 k = 0;
    for (int y = 0; y < lines; ++y) {
        double* line = img + static_cast<i64>(y) * pixels;
        const double dy = static_cast<double>(y - cy);
        const double dy2 = dy * dy;
        for (int x = 0; x < pixels; ++x) {
            const double dx = static_cast<double>(x - cx);
            if (dx * dx + dy2 > radius2) {
                line[x] = 1.0;
            } else {
                selected[k++] = line[x];
            }
        }
    }
    *count = saturated_count(k);
}

void inCircle(int* centre_x, int* rim_x, int* centre_y, int* rim_y, double* img, int* height,
              int* width, double* selected, int* count) {
    const vorn::regions::Disc disc(*centre_x, *rim_x, *centre_y, *rim_y);
    *count = saturated_count(vorn::regions::select_disc(disc, img, img, *height, *width, selected));
}

void inpolyMainPerPixel(int* n, int* vertex_x, int* vertex_y, double* img, int* height,
                        int* width, double* selected, int* count) {
    nvertices = *n;
    const std::size_t nv = vertex_count(*n);
    vorn::Scratch scratch;
    Point* polygon = scratch.take<Point>(static_cast<i64>(nv));
    Point* saved = polygon != nullptr ? scratch.take<Point>(static_cast<i64>(nv)) : nullptr;
    if (saved == nullptr) {
        *count = -1;
        return;
    }
    for (std::size_t j = 0; j < nv; ++j) polygon[j] = Point{vertex_x[j], vertex_y[j]};
    inpolyCopy(polygon, saved, *n);
    const int lines = *height, pixels = *width;
    if (lines <= 0 || pixels <= 0) {
        *count = 0;
        return;
    }
    i64 k = 0;
    for (int y = 0; y < lines; ++y) {
        double* line = img + static_cast<i64>(y) * pixels;
        for (int x = 0; x < pixels; ++x) {
            const Point q{x, y};
            if (InPoly(&q, polygon, *n) == 'o') {
                line[x] = 1.0;
            } else {
                selected[k++] = line[x];
            }
            inpolyCopy(saved, polygon, *n);
        }
    }
    *count = saturated_count(k);
}

void inpolyMain(int* n, int* vertex_x, int* vertex_y, double* img, int* height, int* width,
                double* selected, int* count) {
    nvertices = *n;
    const int lines = *height, pixels = *width;
    if (lines <= 0 || pixels <= 0) {
        *count = 0;
        return;
    }
    vorn::Scratch scratch;
    unsigned char* mask = scratch.take<unsigned char>(
        static_cast<i64>(vorn::regions::mask_bytes(static_cast<i64>(lines) * pixels)));
    const i64 k = mask != nullptr
                      ? vorn::regions::polygon_mask(vertex_x, vertex_y, *n, lines, pixels, mask)
                      : -1;
    if (k < 0) {
        *count = -1;
        return;
    }
    vorn::regions::apply_mask(mask, img, img, lines, pixels, selected);
    *count = saturated_count(k);
}

void inpolyPoints(int* n, int* vertex_x, int* vertex_y, int* npoints, int* point_x,
                  int* point_y, int* codes) {
    for (int p = 0; p < *npoints; ++p) {
        codes[p] = vorn::regions::classify_point(vertex_x, vertex_y, *n, point_x[p], point_y[p]);
    }
}

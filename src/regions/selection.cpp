// Whole images: the disc by runs, the polygon through a selection mask. The
// disc's radius can reach 2^32.5 and is kept in 64 bits.
#include "core/exact_fp.h"
#include "regions/selection.h"

#include <algorithm>
#include <cmath>

#include "core/scratch.h"
#include "regions/crossing.h"
#include "regions/polygon_scan.h"

namespace vorn {
namespace regions {

// Selects pixels by disc or by polygon, whitening the rest to 1.0 and packing the kept values in
// scan order. The disc goes straight from a run per line to copies and fills. The polygon takes
// two passes: polygon_mask() turns the line scanner's codes into bits, then apply_mask() reads
// those bits against the image, so both need the same height and width.
typedef std::int64_t i64;

Disc::Disc(int centre_x, int rim_x, int centre_y, int rim_y) : cx_(centre_x), cy_(centre_y) {
    const double rx = static_cast<double>(static_cast<i64>(centre_x) - rim_x);
    const double ry = static_cast<double>(static_cast<i64>(centre_y) - rim_y);
    // The cast drops the fraction: a rim offset of (2, 2) gives sqrt(8) = 2.83, so radius 2, and
    // the rim point itself falls outside.
    const i64 radius = static_cast<i64>(std::sqrt(rx * rx + ry * ry));
    radius2_ = static_cast<double>(radius) * static_cast<double>(radius);
}

// Unlike the constructor, keeps the radius's fraction: 1.5 gives 2.25, which takes in the diagonal
// neighbours at squared distance 2.
Disc Disc::with_radius(int centre_x, int centre_y, double radius) {
    Disc disc;
    disc.cx_ = centre_x;
    disc.cy_ = centre_y;
    disc.radius2_ = radius * radius;
    return disc;
}

void Disc::span(int y, int width, int& first, int& end) const {
    first = end = 0;
    if (width <= 0) return;
    const double dy = static_cast<double>(y - cy_);
    const double dy2 = dy * dy;
    // The per-pixel test at distance d along the line, in its own operations.
    const auto inside = [dy2, this](i64 d) {
        const double dx = static_cast<double>(d);
        return !(dx * dx + dy2 > radius2_);
    };
    if (!inside(0)) return;
    // The largest distance still inside, searched up to the farthest pixel.
    i64 lo = 0, hi = std::max(cx_, static_cast<i64>(width - 1) - cx_) + 1;
    while (hi - lo > 1) {
        const i64 mid = lo + (hi - lo) / 2;
        if (inside(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    // Clips the run to the line: centre 2, lo 3 and width 10 give [0, 6). A centre off the image
    // can leave nothing, and the span stays empty.
    const i64 from = std::max<i64>(cx_ - lo, 0), to = std::min<i64>(cx_ + lo + 1, width);
    if (from < to) {
        first = static_cast<int>(from);
        end = static_cast<int>(to);
    }
}

i64 select_disc(const Disc& disc, const double* in, double* out, int height, int width,
                double* selected, const WorkHook& hook) {
    i64 k = 0;
    if (height <= 0 || width <= 0) return 0;
    for (int y = 0; y < height; ++y) {
        hook();
        const i64 at = static_cast<i64>(y) * width;
        const double* from = in + at;
        double* to = out + at;
        int first, end;
        disc.span(y, width, first, end);
        // On a line without inside pixels first and end are both 0, so the last fill whitens it
        // all.
        std::fill(to, to + first, 1.0);
        std::copy(from + first, from + end, selected + k);
        if (to != from) std::copy(from + first, from + end, to + first);
        std::fill(to + end, to + width, 1.0);
        k += end - first;
    }
    return k;
}

std::size_t mask_bytes(i64 pixels) {
    return pixels > 0 ? static_cast<std::size_t>((pixels + 7) / 8) : 0;
}

i64 polygon_mask(const int* vertex_x, const int* vertex_y, int n, int height, int width,
                 unsigned char* mask, const WorkHook& hook) {
    if (height <= 0 || width <= 0) return 0;
    PolygonScan scan(vertex_x, vertex_y, n, height, width);
    vorn::Scratch scratch;
    char* codes = scratch.take<char>(width);
    if (!scan.ok() || codes == nullptr) return -1;
    i64 k = 0;
    for (int y = 0; y < height; ++y) {
        hook();
        scan.next_line(codes);
        const i64 at = static_cast<i64>(y) * width;
        const char* code = codes;
        for (int x = 0; x < width; ++x) {
            if (code[x] != 'o') {
                const i64 i = at + x;
                mask[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
                ++k;
            }
        }
    }
    return k;
}

i64 apply_mask(const unsigned char* mask, const double* in, double* out, int height, int width,
               double* selected, const WorkHook& hook) {
    if (height <= 0 || width <= 0) return 0;
    i64 k = 0;
    for (int y = 0; y < height; ++y) {
        hook();
        const i64 at = static_cast<i64>(y) * width;
        for (i64 i = at; i < at + width; ++i) {
            if ((mask[i >> 3] >> (i & 7)) & 1) {
                // Must precede the write to out, which may be the same buffer.
                selected[k++] = in[i];
                out[i] = in[i];
            } else {
                out[i] = 1.0;
            }
        }
    }
    return k;
}

char classify_point(const int* vertex_x, const int* vertex_y, int n, int qx, int qy) {
    const auto vertex = [vertex_x, vertex_y](int i) { return Point{vertex_x[i], vertex_y[i]}; };
    return classify(vertex, n, qx, qy);
}

}  // namespace regions
}  // namespace vorn

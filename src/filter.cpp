// The Filter class: discs, the 3x3 and 5x5 smoothing kernels and the
// frequency-domain masks built from them.
//
// The 5x5 kernel and its NaN rule are those of window/smooth5_operator.h.
#include "core/exact_fp.h"
#include "filter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "window/smooth5_operator.h"

namespace {

// The mask centre along one extent: ceil(n / 2), so that for an odd n it is
// one past the middle cell.
int64_t maskCentre(int n) { return static_cast<int64_t>(std::ceil(n * 0.5)); }

// The square of an integer offset, formed in double. Offsets between a cell
// and a widened centre reach about 2^33, whose square no integer type holds;
// where the square fits in 32 bits the double product is exact, so the
// comparison is the same as with integer squares.
inline double squared(int64_t d) {
    const double v = static_cast<double>(d);
    return v * v;
}

const double kSmooth3Factor = 1.0 / 12.0;
const double kSmooth5Factor = 1.0 / 232.0;

}  // namespace

Filter::Filter(Matrix_vorn& image) : src(nullptr), res(nullptr) {
    // Held by unique_ptr until both exist, so that a failed allocation of the
    // second releases the first.
    std::unique_ptr<Matrix_vorn> copy(new Matrix_vorn(image.columns, image.rows));
    *copy = image;
    std::unique_ptr<Matrix_vorn> zero(new Matrix_vorn(copy->columns, copy->rows));
    src = copy.release();
    res = zero.release();
}

Filter::~Filter() {
    delete res;
    delete src;
}

Matrix_vorn* Filter::createNewRes() {
    Matrix_vorn* fresh = new Matrix_vorn(src->columns, src->rows);
    Matrix_vorn* old = res;
    res = fresh;
    return old;
}

void Filter::circle(int a, int b, int c) { drawDisc(a, b, c); }

void Filter::drawDisc(int64_t a, int64_t b, int c) {
    const int columns = src->columns;
    const int rows = src->rows;
    const double limit = squared(c);
    Matrix_vorn& out = *res;
    for (int i = 0; i < columns; ++i) {
        Matrix_vorn::Column& col = out[i];
        const double di = squared(i - a);
        for (int j = 0; j < rows; ++j) col[j] = limit > di + squared(j - b) ? 1.0 : 0.0;
        tick();
    }
}

void Filter::smooth3x3() {
    const int columns = src->columns;
    const int rows = src->rows;
    Matrix_vorn& in = *src;
    Matrix_vorn& out = *res;
    for (int i = 1; i < columns - 1; ++i) {
        const Matrix_vorn::Column& l = in[i - 1];
        const Matrix_vorn::Column& m = in[i];
        const Matrix_vorn::Column& r = in[i + 1];
        Matrix_vorn::Column& o = out[i];
        for (int j = 1; j < rows - 1; ++j) {
            const double corners = l[j - 1] + l[j + 1] + r[j - 1] + r[j + 1];
            const double edges = l[j] + m[j - 1] + m[j + 1] + r[j];
            o[j] = (corners + 2.0 * edges + 4.0 * m[j]) * kSmooth3Factor;
        }
        tick();
    }
}

void Filter::smooth5x5() {
    const int columns = src->columns;
    const int rows = src->rows;
    if (columns < 5 || rows < 5) return;
    Matrix_vorn& in = *src;
    Matrix_vorn& out = *res;
    for (int i = 2; i < columns - 2; ++i) {
        vorn::smooth5::column(in[i - 2].data(), in[i - 1].data(), in[i].data(), in[i + 1].data(),
               in[i + 2].data(), out[i].data(), rows);
        tick();
    }
}

void smooth5x5Reference(Matrix_vorn& src, Matrix_vorn& res) {
    const int columns = src.columns;
    const int rows = src.rows;
    for (int i = 2; i < columns - 2; ++i) {
        for (int j = 2; j < rows - 2; ++j) {
            const double corners =
                src[i - 2][j - 2] + src[i - 2][j + 2] + src[i + 2][j - 2] + src[i + 2][j + 2];
            const double fours = src[i - 2][j - 1] + src[i - 2][j + 1] + src[i - 1][j - 2] +
                                 src[i - 1][j + 2] + src[i + 1][j - 2] + src[i + 1][j + 2] +
                                 src[i + 2][j - 1] + src[i + 2][j + 1];
            const double sixteens =
                src[i - 1][j - 1] + src[i - 1][j + 1] + src[i + 1][j - 1] + src[i + 1][j + 1];
            const double twentyfours = src[i - 1][j] + src[i][j - 1] + src[i][j + 1] + src[i + 1][j];
            const double sum = corners + 4.0 * fours + 16.0 * sixteens + 24.0 * twentyfours;
            const double v = (sum + 36.0 * src[i][j]) * kSmooth5Factor;
            res[i][j] = v == v ? v : vorn::smooth5::nan_of([&](int di, int dj) { return src[i + di][j + dj]; });
        }
    }
}

void Filter::finishMask() {
    std::swap(src, res);
    res->set(0.0);
    smooth5x5();
}

void Filter::computeLowPass(int radius) {
    drawDisc(maskCentre(src->columns), maskCentre(src->rows), radius);
    finishMask();
}

void Filter::computeHighPass(int radius) {
    drawDisc(maskCentre(src->columns), maskCentre(src->rows), radius);
    Matrix_vorn& out = *res;
    for (int i = 0; i < src->columns; ++i) {
        Matrix_vorn::Column& col = out[i];
        for (int j = 0; j < src->rows; ++j) col[j] = 1.0 - col[j];
        tick();
    }
    finishMask();
}

void Filter::computeBandPass(int l_radius, int h_radius) {
    const int64_t cx = maskCentre(src->columns);
    const int64_t cy = maskCentre(src->rows);
    drawDisc(cx, cy, h_radius);
    std::unique_ptr<Matrix_vorn> outer(createNewRes());
    drawDisc(cx, cy, l_radius);
    std::unique_ptr<Matrix_vorn> inner(createNewRes());
    // Not clamped and the radii not ordered: an inner radius above the outer
    // one gives a ring of -1.
    Matrix_vorn& out = *res;
    for (int i = 0; i < src->columns; ++i) {
        const Matrix_vorn::Column& o = (*outer)[i];
        const Matrix_vorn::Column& n = (*inner)[i];
        Matrix_vorn::Column& col = out[i];
        for (int j = 0; j < src->rows; ++j) col[j] = o[j] - n[j];
        tick();
    }
    outer.reset();
    inner.reset();
    finishMask();
}

namespace {

// res = min(1, first + second) cell by cell: overlapping discs make a union.
void clampedSum(const Filter& filter, Matrix_vorn& out, Matrix_vorn& first, Matrix_vorn& second) {
    for (int i = 0; i < out.columns; ++i) {
        const Matrix_vorn::Column& p = first[i];
        const Matrix_vorn::Column& q = second[i];
        Matrix_vorn::Column& col = out[i];
        for (int j = 0; j < out.rows; ++j) col[j] = std::min(1.0, p[j] + q[j]);
        filter.tick();
    }
}

}  // namespace

void Filter::computeXSymmetricBandPass(int /* xdist */, int ycoord, int radius) {
    const int64_t cx = maskCentre(src->columns);
    const int64_t cy = maskCentre(src->rows);
    drawDisc(cx, cy - ycoord, radius);
    std::unique_ptr<Matrix_vorn> minus(createNewRes());
    drawDisc(cx, cy + ycoord, radius);
    std::unique_ptr<Matrix_vorn> plus(createNewRes());
    clampedSum(*this, *res, *minus, *plus);
    minus.reset();
    plus.reset();
    finishMask();
}

void Filter::computeYSymmetricBandPass(int xcoord, int /* ydist */, int radius) {
    const int64_t cx = maskCentre(src->columns);
    const int64_t cy = maskCentre(src->rows);
    drawDisc(cx - xcoord, cy, radius);
    std::unique_ptr<Matrix_vorn> minus(createNewRes());
    drawDisc(cx + xcoord, cy, radius);
    std::unique_ptr<Matrix_vorn> plus(createNewRes());
    clampedSum(*this, *res, *minus, *plus);
    minus.reset();
    plus.reset();
    finishMask();
}

void Filter::computeOrigSymmetricBandPass(int dist, int radius) {
    const int64_t cx = maskCentre(src->columns);
    const int64_t cy = maskCentre(src->rows);
    const int64_t centres[4][2] = {
        {cx - dist, cy - dist}, {cx - dist, cy + dist}, {cx + dist, cy - dist}, {cx + dist, cy + dist}};
    std::unique_ptr<Matrix_vorn> discs[4];
    for (int k = 0; k < 4; ++k) {
        drawDisc(centres[k][0], centres[k][1], radius);
        discs[k].reset(createNewRes());
    }
    Matrix_vorn& out = *res;
    for (int i = 0; i < src->columns; ++i) {
        const Matrix_vorn::Column& d0 = (*discs[0])[i];
        const Matrix_vorn::Column& d1 = (*discs[1])[i];
        const Matrix_vorn::Column& d2 = (*discs[2])[i];
        const Matrix_vorn::Column& d3 = (*discs[3])[i];
        Matrix_vorn::Column& col = out[i];
        for (int j = 0; j < src->rows; ++j) col[j] = std::min(1.0, d0[j] + d1[j] + d2[j] + d3[j]);
        tick();
    }
    for (std::unique_ptr<Matrix_vorn>& disc : discs) disc.reset();
    finishMask();
}

void Filter::removeGlobalIllumination() {
    *res = *src;
    const int columns = src->columns;
    const int rows = src->rows;
    const int i0 = static_cast<int>(std::floor(columns * 0.5));
    const int i1 = static_cast<int>(std::ceil(columns * 0.5));
    const int j0 = static_cast<int>(std::floor(rows * 0.5));
    const int j1 = static_cast<int>(std::ceil(rows * 0.5));
    // With one column or one row the ceiling names a cell past the matrix:
    // only the centre cells that exist are cleared.
    const int cells[4][2] = {{i0, j0}, {i0, j1}, {i1, j0}, {i1, j1}};
    for (const auto& cell : cells) {
        if (cell[0] < columns && cell[1] < rows) (*res)[cell[0]][cell[1]] = 0.0;
    }
}

// Filter: the working object of the frequency-domain masks. It owns two
// matrices of one size: src, which the kernels read, and res, which every
// operation writes and from which callers take the result.
#ifndef VORN_FILTER_H
#define VORN_FILTER_H

#include <cstdint>

#include "matrix_vorn.h"

#include "core/export.h"
#include "core/work_hook.h"

class VORN_EXPORT Filter {
public:
    // The roles are positional: the mask methods exchange the two pointers,
    // so whatever stands in src is read and whatever stands in res is the
    // result. Both are non-null and of one size between calls.
    Matrix_vorn* src;
    Matrix_vorn* res;
    // Null for none: the .C() entry points run without one.
    const vorn::WorkHook* hook = nullptr;

    // src becomes a copy of the image, res a zero matrix of its size.
    explicit Filter(Matrix_vorn& image);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Hands the current res to the caller, who owns it from then on, and
    // gives the filter a fresh zero res.
    Matrix_vorn* createNewRes();

    // Overwrites every cell of res: 1.0 where (i - a)^2 + (j - b)^2 < c^2
    // (strictly), else 0.0. Column a, row b, radius c.
    void circle(int a, int b, int c);

    // Weighted 3x3 and 5x5 sums of src into the inner cells of res; the
    // frame of one, respectively two, cells is not written.
    void smooth3x3();
    void smooth5x5();

    // Masks about the centre (ceil(columns / 2), ceil(rows / 2)), smoothed
    // with smooth5x5, frame two cells wide of 0.0. The image's values never
    // reach a mask, only its size does.
    void computeLowPass(int radius);
    void computeHighPass(int radius);
    void computeBandPass(int l_radius, int h_radius);
    void computeXSymmetricBandPass(int xdist, int ycoord, int radius);
    void computeYSymmetricBandPass(int xcoord, int ydist, int radius);
    void computeOrigSymmetricBandPass(int dist, int radius);

    // res = src with the one to four centre cells (the zero frequency of a
    // centred spectrum) set to 0.0.
    void removeGlobalIllumination();

    // One unit of work done: lets the hook, if any, take over.
    void tick() const {
        if (hook) (*hook)();
    }

private:
    // circle() with the disc centre widened: centres of the mask methods are
    // the mask centre plus or minus an offset and may leave the int range.
    VORN_HIDDEN void drawDisc(int64_t a, int64_t b, int c);
    // Exchange src and res, clear res, smooth the raw mask into it.
    VORN_HIDDEN void finishMask();
};

// The plain 5x5 smoothing, cell by cell through Matrix_vorn::operator[]: the
// definition of smooth5x5's result, kept for the differential tests of the
// faster path that smooth5x5 runs. Same shapes and ranges as smooth5x5.
void smooth5x5Reference(Matrix_vorn& src, Matrix_vorn& res);

#endif

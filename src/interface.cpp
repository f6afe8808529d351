// Mask entry points for .C(). Each checks its pointers and hands the rest to
// runOnFilter (after the entry points). The checks are assertions whose
// reports give this file and their line, and these lines are part of the
// interface: every entry point stands at a fixed place in this file.
#include "core/exact_fp.h"
#include "interface.h"
#include "core/console.h"
#include "core/active_assert.h"
// The low-pass disc (i - cx)^2 + (j - cy)^2 < radius^2, smoothed.
extern "C" void getLowPass(double* img, int* x, int* y, int* radius, double* res) {
    assert(img);
    assert(x);
    assert(y);
    assert(radius);
    assert(res);
    const int params[] = {*radius};
    runOnFilter("getLowPass", img, *x, *y, res, params, applyLowPass);
}

// What every mask entry point writes into res: the raw mask of discs about
// the mask centre (cx, cy) = (ceil(x / 2), ceil(y / 2)), one past the middle
// cell for an odd extent, smoothed with the 5x5 kernel and framed by two
// cells of 0.0. Only the size of img counts: its values never reach a mask,
// yet it is read, so it must hold x * y doubles like res. An extent below 5
// gives zeros throughout. Radii and offsets may take any value: a negative
// radius acts as its absolute value, and squares and centres are formed
// wide enough that none overflows. On a failure res is left unwritten and
// a line goes to R's error console (runOnFilter).
// The R routines run the same operations through filterImage.
//
// The high-pass mask is the complement of the low-pass disc, 1 where
// (i - cx)^2 + (j - cy)^2 >= radius^2. Its raw frame is 1, yet the smoothed
// frame is 0.0 as in every mask; radius 0 passes every inner cell.
extern "C" void getHighPass(double* img, int* x, int* y, int* radius, double* res) {
    assert(img);
    assert(x);
    assert(y);
    assert(radius);
    assert(res);
    const int params[] = {*radius};
    runOnFilter("getHighPass", img, *x, *y, res, params, applyHighPass);
}

// The band-pass ring is the outer disc minus the inner disc, not clamped,
// with the radii taken in the order given:
//   l_radius^2 <= d^2 < h_radius^2 is 1 when l_radius < h_radius,
//   h_radius^2 <= d^2 < l_radius^2 is -1 when l_radius > h_radius,
// and equal radii give an all-zero mask. d is the distance of a cell to the
// mask centre. Callers that want a pass band keep l_radius below h_radius;
// the negative ring of swapped radii is kept as it is, since it rejects
// exactly the band that the ordered radii pass.
//
// The ring is drawn into matrices of its own, so the call holds five
// matrices of the image's size at its peak (image, src, res, two discs),
// and the combination replaces the outer disc as res. The two discs are
// released as soon as they are combined.
extern "C" void getBandPass(double* img, int* x, int* y, int* l_radius, int* h_radius,
                            double* res) {
    assert(img);
    assert(x);
    assert(y);
    assert(l_radius);
    assert(h_radius);
    assert(res);
    const int params[] = {*l_radius, *h_radius};
    runOnFilter("getBandPass", img, *x, *y, res, params, applyBandPass);
}

// smooth5: the image smoothed with the 5x5 kernel of weights
//    1  4  0  4  1
//    4 16 24 16  4
//    0 24 36 24  0
//    4 16 24 16  4
//    1  4  0  4  1
// divided by their sum 232, so a uniform area keeps its value. Columns 2 to
// x - 3 and rows 2 to y - 3 are smoothed; the frame two cells wide is 0.0.
// An image with fewer than 5 columns or rows comes back as zeros.
// Each value is summed group by group in a fixed order (see filter.cpp), so
// results are the same to the bit on every platform; NaN and infinite
// pixels spread over the 5x5 neighbourhood that reads them.
// img is read in full before res is written, so the two may share one
// buffer.
extern "C" void smooth5(double* img, int* x, int* y, double* res) {
    assert(img);
    assert(x);
    assert(y);
    assert(res);
    runOnFilter("smooth5", img, *x, *y, res, nullptr, applySmooth5);
}

// The symmetric band-passes pass a pair (or a quadruple) of discs of one
// radius placed symmetrically about the mask centre, as the two (or four)
// peaks that a periodic pattern leaves in a centred spectrum. Where discs
// overlap the raw mask is their union, 1 and not 2.
//
// getXSymmetricBandPass: two discs in the centre column, at rows
// cy - ycoord and cy + ycoord. xdist is checked but not read.
// getYSymmetricBandPass: two discs in the centre row, at columns
// cx - xcoord and cx + xcoord. ydist is checked but not read.
// getOrigSymmetricBandPass: four discs on the diagonals through the centre,
// at (cx -/+ dist, cy -/+ dist).
//
// An offset of 0 puts every disc on the centre: the low-pass mask.
// The union is formed before the smoothing, as in every mask.
extern "C" void getXSymmetricBandPass(double* img, int* x, int* y, int* xdist, int* ycoord,
                                      int* radius, double* res) {
    assert(img);
    assert(x);
    assert(y);
    assert(xdist);
    assert(ycoord);
    assert(radius);
    assert(res);
    const int params[] = {*xdist, *ycoord, *radius};
    runOnFilter("getXSymmetricBandPass", img, *x, *y, res, params, applyXSymmetricBandPass);
}

// Disc centres of the symmetric band-passes lie at the mask centre plus or
// minus the offset. For offsets near the int range these centres leave it;
// they are formed in 64 bits, and such a disc simply misses the matrix.
//
// The three entry points of this family draw each disc into a matrix of its
// own and combine them into a further one. At its peak a call holds, beside
// the image, src and res, two disc matrices here and four in
// getOrigSymmetricBandPass, all of the image's size. If any of them cannot
// be allocated the call writes nothing into res (see runOnFilter).
// The R routines run the same operations through filterImage; there an
// allocation failure becomes an R error instead of the console line, and
// a long call can be interrupted.
// The pointer checks of getYSymmetricBandPass follow, at lines 134 to 140
// in the order of its parameters.
extern "C" void getYSymmetricBandPass(double* img, int* x, int* y, int* xcoord, int* ydist,
                                      int* radius, double* res) {
    assert(img);
    assert(x);
    assert(y);
    assert(xcoord);
    assert(ydist);
    assert(radius);
    assert(res);
    const int params[] = {*xcoord, *ydist, *radius};
    runOnFilter("getYSymmetricBandPass", img, *x, *y, res, params, applyYSymmetricBandPass);
}

// getOrigSymmetricBandPass adds its four discs in the order
// (cx - dist, cy - dist), (cx - dist, cy + dist), (cx + dist, cy - dist),
// (cx + dist, cy + dist) and clamps the sum to 1. For dist = 0 the four
// coincide and the mask is the low-pass disc; for small offsets they merge
// into one rounded square about the centre. The offset is the same along
// both axes, so the four discs sit on the diagonals only; peaks that lie
// off the diagonals need a mask of their own, built in R from low-pass
// discs for instance. Discs that leave the matrix are cut by its border.
// Each disc is drawn into a matrix of its own before the four are added,
// so a disc that misses the matrix adds nothing and the order of the sum
// stays fixed whatever the offsets.
//
// Its pointer checks stand at lines 160 to 165.
extern "C" void getOrigSymmetricBandPass(double* img, int* x, int* y, int* dist, int* radius,
                                         double* res) {
    assert(img);
    assert(x);
    assert(y);
    assert(dist);
    assert(radius);
    assert(res);
    const int params[] = {*dist, *radius};
    runOnFilter("getOrigSymmetricBandPass", img, *x, *y, res, params,
                applyOrigSymmetricBandPass);
}

// removeGlobalIllumination: img with the centre cells of a centred spectrum
// set to 0.0, every other cell unchanged. The cells are columns floor(x / 2)
// and ceil(x / 2) crossed with rows floor(y / 2) and ceil(y / 2): one cell
// when both extents are even, two when one is odd, four when both are. With
// a single column or row the ceiling lies past the matrix and only the
// centre cells that exist are cleared; an empty image is left as it is.
// The removed cells carry the image's mean in a centred spectrum, hence the
// name: the global illumination of the scene. Unlike the masks it reads
// the values of img, and it does not smooth: every other cell is passed
// on bit for bit.
//
// The checks of img, x and y stand at lines 185 to 187; that of res follows
// them at line 188.
extern "C" void removeGlobalIllumination(double* img, int* x, int* y, double* res) {
    assert(img);
    assert(x);
    assert(y);
    assert(res);
    runOnFilter("removeGlobalIllumination", img, *x, *y, res, nullptr,
                applyRemoveGlobalIllumination);
}

bool filterImage(const double* img, int x, int y, double* res, const int* params,
                 FilterOperation operation, const vorn::WorkHook* hook) {
    Matrix_vorn image(x, y);
    // Extents as the matrix took them (a negative one counts as 0); the
    // buffer offset is formed in size_t so that no product overflows.
    const int columns = image.columns;
    const int rows = image.rows;
    bool saw_nan = false;
    if (img) {
        for (int i = 0; i < columns; ++i) {
            Matrix_vorn::Column& col = image[i];
            const double* from = img + static_cast<size_t>(i) * rows;
            bool nan = false;
            for (int j = 0; j < rows; ++j) {
                col[j] = from[j];
                nan |= from[j] != from[j];
            }
            saw_nan |= nan;
            if (hook) (*hook)();
        }
    }
    Filter filter(image);
    filter.hook = hook;
    operation(filter, params);
    // Nothing below allocates, so once the operation is done res is
    // written in full or, on a failure above, not at all.
    Matrix_vorn& out = *filter.res;
    for (int i = 0; i < columns; ++i) {
        Matrix_vorn::Column& col = out[i];
        double* to = res + static_cast<size_t>(i) * rows;
        for (int j = 0; j < rows; ++j) to[j] = col[j];
    }
    return saw_nan;
}

void runOnFilter(const char* entry, double* img, int x, int y, double* res, const int* params,
                 FilterOperation operation) {
    try {
        filterImage(img, x, y, res, params, operation, nullptr);
    } catch (...) {
        // The library has no error channel to R through .C(); the line is
        // all that the caller learns, and res is left as it was.
        Rcerr << "in interface::" << entry << "()" << std::endl;
    }
}

void applyLowPass(Filter& filter, const int* p) { filter.computeLowPass(p[0]); }
void applyHighPass(Filter& filter, const int* p) { filter.computeHighPass(p[0]); }
void applyBandPass(Filter& filter, const int* p) { filter.computeBandPass(p[0], p[1]); }
void applySmooth5(Filter& filter, const int*) { filter.smooth5x5(); }
void applyXSymmetricBandPass(Filter& filter, const int* p) {
    filter.computeXSymmetricBandPass(p[0], p[1], p[2]);
}
void applyYSymmetricBandPass(Filter& filter, const int* p) {
    filter.computeYSymmetricBandPass(p[0], p[1], p[2]);
}
void applyOrigSymmetricBandPass(Filter& filter, const int* p) {
    filter.computeOrigSymmetricBandPass(p[0], p[1]);
}
void applyRemoveGlobalIllumination(Filter& filter, const int*) {
    filter.removeGlobalIllumination();
}

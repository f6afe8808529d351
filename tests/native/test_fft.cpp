// The FFTW-based frequency filters: the half-spectrum product against a plain
// DFT and against R's own stats::fft path, the masks built column by column
// against the mask entry points, the centred spectrum, the centre cells, and
// the plan cache.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Parse.h>

#include "core/scratch.h"
#include "failing_calloc.h"
#include "fft/fft_filter.h"
#include "fft/frequency_bands.h"
#include "interface.h"

namespace {

// The reference transform sums in long double, so that where this type is wider than double its
// own rounding stays well below the tolerances the library's double results are held to.
typedef std::complex<long double> Cl;
typedef std::vector<double> Doubles;

// Rows come first here, while the C entry points take x, the column count, before y, the row
// count; the tests that call them swap the two.
struct Shape {
    int rows, cols;
};

// 1-D images both ways, odd and even extents, primes, the degenerate 1 x 1;
// column extents with a prime factor above 7 (11, 13, 22, 23) take columns
// in pairs, with an odd last column (13 x 1, 22 x 3) and an even extent's
// middle frequency (22) as its edge cases, and 89 and 94 (2 x 47) transform
// them by chirp convolution.
const Shape kSmallShapes[] = {{1, 1},  {1, 7},   {8, 1},   {2, 2},  {3, 5},  {6, 4},  {7, 9},
                              {16, 15}, {13, 1}, {1, 12}, {11, 13}, {22, 3}, {23, 4}, {89, 3},
                              {94, 2}};

// A given seed repeats its values within one build, but the standard leaves the distribution's
// algorithm open, so results are compared with values computed in the same run and not with stored
// numbers.
Doubles random_values(std::size_t n, unsigned seed, double lo, double hi) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    Doubles v(n);
    for (double& x : v) x = u(gen);
    return v;
}

// Scale for the tolerances. The floor of 1 keeps a constant or single-pixel image from demanding
// exact equality: for 1 x 1 the spread is 0, the result 1, and a bound of 1e-12 * range_of stays
// 1e-12. The vector must not be empty, since both iterators are dereferenced.
double range_of(const Doubles& v) {
    const auto mm = std::minmax_element(v.begin(), v.end());
    return std::max(*mm.second - *mm.first, 1.0);
}

// Walks the length of a, so b needs at least as many elements.
double max_abs_diff(const Doubles& a, const Doubles& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// The full 2-D DFT of a column-major rows x cols array, in long double;
// sign -1 forward, +1 inverse (unnormalised).
std::vector<Cl> dft(const std::vector<Cl>& x, int rows, int cols, int sign) {
    // The L suffix matters: without it the literal would be rounded to double before the long
    // double sums use it.
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<Cl> out(x.size());
    // Every output frequency sums over every sample, so the cost is the square of the cell count:
    // 89 x 3 has 267 cells and takes 71289 terms. Shapes added to kSmallShapes have to stay small.
    for (int kc = 0; kc < cols; ++kc)
        for (int kr = 0; kr < rows; ++kr) {
            Cl sum = 0;
            for (int c = 0; c < cols; ++c)
                for (int r = 0; r < rows; ++r) {
                    // The exponential repeats after a whole turn, so the products are reduced
                    // modulo the extent before the division. With 94 rows, kr = r = 93 gives 8649
                    // % 94 = 1, hence 1/94 of a turn instead of 92 + 1/94, and cos and sin lose no
                    // digits to a large argument.
                    const long double phase = sign * 2 * pi *
                        (static_cast<long double>((kr * r) % rows) / rows +
                         static_cast<long double>((kc * c) % cols) / cols);
                    sum += x[c * rows + r] * Cl(std::cos(phase), std::sin(phase));
                }
            out[kc * rows + kr] = sum;
        }
    return out;
}

// Frequency k of an axis of n sits at (k + ceil(n / 2)) mod n of a centred one.
int centred(int k, int n) { return (k + n / 2 + n % 2) % n; }

// Re(ifft(fft(img) * M)) / n with M the centred mask brought to the
// transform's order: today's definition of the filter.
Doubles plain_filter(const Doubles& img, const Doubles& mask, int rows, int cols) {
    // Each pixel becomes a complex number with imaginary part 0.
    std::vector<Cl> x(img.begin(), img.end());
    std::vector<Cl> f = dft(x, rows, cols, -1);
    // The mask is read at the centred place of each frequency while f stays in transform order.
    // For 5 rows frequency 0 reads row (0 + 2 + 1) % 5 = 3, for 4 rows row 2, counting from 0.
    for (int kc = 0; kc < cols; ++kc)
        for (int kr = 0; kr < rows; ++kr)
            f[kc * rows + kr] *= mask[centred(kc, cols) * rows + centred(kr, rows)];
    std::vector<Cl> back = dft(f, rows, cols, +1);
    Doubles out(img.size());
    // Forward and inverse are both unnormalised and together scale by the cell count, 15 for 3 x
    // 5, which the division takes out. With a mask that is not symmetric the inverse also has an
    // imaginary part, which is dropped.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<double>(back[i].real() / (static_cast<long double>(rows) * cols));
    return out;
}

// For a real image, opposite frequencies are conjugates, so the real part of the product depends
// on the mean of the mask's two mirrored values: 0.2 and 0.8 act like 0.5 at both. A random mask
// therefore tests that averaging, which a symmetric one could not.
TEST(FftFilter, EqualsThePlainTransformProductForAnyRealMask) {
    for (const Shape& s : kSmallShapes) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
        const Doubles img = random_values(n, 1u + s.rows * 31u + s.cols, -50.0, 200.0);
        // Not symmetric about the centre: only the symmetrised product
        // reproduces the real part of the full complex one.
        const Doubles mask = random_values(n, 7u + s.rows + s.cols * 17u, -1.0, 2.0);
        Doubles out(n);
        vorn::fft_filter_core(img.data(), s.rows, s.cols, mask.data(), out.data());
        EXPECT_LE(max_abs_diff(out, plain_filter(img, mask, s.rows, s.cols)),
                  1e-12 * range_of(img));
    }
}

TEST(FftFilter, CentredSpectrumEqualsThePlainTransform) {
    for (const Shape& s : kSmallShapes) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
        const Doubles img = random_values(n, 3u + s.rows * 5u + s.cols, 0.0, 255.0);
        std::vector<std::complex<double>> got(n);
        vorn::centred_spectrum_core(img.data(), s.rows, s.cols, got.data());
        const std::vector<Cl> want = dft(std::vector<Cl>(img.begin(), img.end()), s.rows, s.cols, -1);
        // The sum of absolute pixel values bounds the magnitude of any coefficient, so the
        // tolerance below is relative to the largest value a frequency could have.
        double scale = 0.0;
        for (double v : img) scale += std::fabs(v);
        for (int kc = 0; kc < s.cols; ++kc)
            for (int kr = 0; kr < s.rows; ++kr) {
                // The library's result is in centred order and the reference in transform order,
                // so only the first index goes through centred().
                const std::complex<double> g = got[centred(kc, s.cols) * s.rows + centred(kr, s.rows)];
                const Cl w = want[kc * s.rows + kr];
                // std::complex has no operators mixing double and long double, so the library's
                // value is widened before the subtraction.
                EXPECT_LE(std::abs(Cl(g.real(), g.imag()) - w), 1e-13L * scale)
                    << "frequency " << kr << ", " << kc;
            }
    }
}

// -- against R's own stats::fft path, in the embedded R

// Evaluates R code in the global environment; fails the test on an R error.
SEXP eval_r(const std::string& code) {
    ParseStatus status;
    // The string and the parsed expressions are protected because parsing and evaluating allocate,
    // and R's collector does not see pointers held in C++ locals.
    SEXP text = PROTECT(Rf_mkString(code.c_str()));
    SEXP exprs = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
    // EXPECT and not ASSERT: ASSERT returns without a value, which a function returning SEXP
    // cannot do, and it would also skip the UNPROTECT below. After a failed parse the loop's
    // status test stops it before exprs is looked at.
    EXPECT_EQ(status, PARSE_OK) << code;
    SEXP value = R_NilValue;
    for (R_xlen_t i = 0; status == PARSE_OK && i < XLENGTH(exprs); ++i) {
        int failed = 0;
        // R_tryEval stops an R error here and reports it in the flag; a plain evaluation would
        // jump past this frame and the C++ objects of the calling test.
        value = R_tryEval(VECTOR_ELT(exprs, i), R_GlobalEnv, &failed);
        EXPECT_EQ(failed, 0) << code;
        // Leaves by break, not return, so that the two protected objects are released on this path
        // too.
        if (failed) break;
    }
    UNPROTECT(2);
    // The value of the last expression is returned unprotected: a caller that keeps it has to
    // protect it before R allocates again.
    return value;
}

// Copies v, column by column, into a global R variable, replacing the one of the previous shape. v
// must hold rows * cols values. Once bound, the matrix is reachable from the global environment,
// so the protection can end; until then it has to cover Rf_install and Rf_defineVar, which may
// allocate.
void define_matrix(const char* name, const Doubles& v, int rows, int cols) {
    SEXP m = PROTECT(Rf_allocMatrix(REALSXP, rows, cols));
    std::copy(v.begin(), v.end(), REAL(m));
    Rf_defineVar(Rf_install(name), m, R_GlobalEnv);
    UNPROTECT(1);
}

// Index vectors for R's 1-based subsetting. For n = 5 uncentring gives 4 5 1 2 3, so that the
// transform's first frequency picks the centred mask's 4th entry, and centring gives the inverse
// order 3 4 5 1 2. For even n the two agree. R's %% is never negative for a positive divisor, so
// the subtraction needs no extra n.
const char* kRCentring =
    "uncentring <- function(d) lapply(d, function(n) (seq_len(n) - 1L + n %/% 2L + n %% 2L) %% n + 1L);"
    "centring <- function(d) lapply(d, function(n) (seq_len(n) - 1L - n %/% 2L - n %% 2L) %% n + 1L);";

TEST(FftFilter, EqualsTheStatsFftPathOfR) {
    // Must run before the loop, whose R code calls these two functions.
    eval_r(kRCentring);
    const Shape shapes[] = {{64, 48}, {101, 97}, {1, 33}, {33, 1}, {50, 81}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
        const Doubles img = random_values(n, 11u + s.rows + s.cols, 0.0, 255.0);
        const Doubles mask = random_values(n, 13u + s.rows * s.cols, 0.0, 1.0);
        define_matrix("img", img, s.rows, s.cols);
        define_matrix("mask", mask, s.rows, s.cols);
        // The result is bound to no R variable, so protection alone keeps it alive. R's inverse
        // transform is unnormalised as well, hence the division by length(img), and drop = FALSE
        // keeps the 1 x 33 and 33 x 1 cases matrices.
        SEXP want = PROTECT(eval_r(
            "idx <- uncentring(dim(img));"
            "Re(stats::fft(stats::fft(img) * mask[idx[[1]], idx[[2]], drop = FALSE],"
            "              inverse = TRUE)) / length(img)"));
        Doubles out(n);
        vorn::fft_filter_core(img.data(), s.rows, s.cols, mask.data(), out.data());
        EXPECT_LE(max_abs_diff(out, Doubles(REAL(want), REAL(want) + n)), 1e-12 * range_of(img));

        // Here the transform itself is reordered, not a mask, so the index is the opposite one,
        // centring.
        SEXP spectrum = PROTECT(eval_r(
            "idx <- centring(dim(img)); stats::fft(img)[idx[[1]], idx[[2]], drop = FALSE]"));
        std::vector<std::complex<double>> got(n);
        vorn::centred_spectrum_core(img.data(), s.rows, s.cols, got.data());
        const Rcomplex* w = COMPLEX(spectrum);
        double worst = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(got[i] - std::complex<double>(w[i].r, w[i].i)));
        // The bound grows with n because unnormalised coefficients do: at 64 x 48 the zero
        // frequency of pixels up to 255 can approach 255 * 3072 = 783360.
        EXPECT_LE(worst, 1e-12 * range_of(img) * n);
        // Balances want and spectrum; it has to run on each pass of the loop, or R's protection
        // stack would grow with the shapes.
        UNPROTECT(2);
    }
}

// -- the package's masks, column by column

typedef std::function<void(double* img, int* x, int* y, double* res)> MaskEntry;

// The same mask described twice: shape for vorn::centred_mask, entry for the exported function
// with the parameters already filled in.
struct MaskCase {
    const char* name;
    vorn::MaskShape shape;
    MaskEntry entry;
};

// Parameters that a kind does not need can be left out and are stored as 0, so no field set here
// depends on MaskShape's defaults.
vorn::MaskShape shape(vorn::MaskShape::Kind kind, int radius, int inner = 0, int outer = 0,
                    int offset = 0) {
    vorn::MaskShape s;
    s.kind = kind;
    s.radius = radius;
    s.inner_radius = inner;
    s.outer_radius = outer;
    s.offset = offset;
    return s;
}

std::vector<MaskCase> mask_cases() {
    using K = vorn::MaskShape::Kind;
    // The numbers in shape() and in the lambda beside it must be changed together: "bandpass 2..7"
    // passes 2 and 7 as inner and outer radius and again as l and h. The lambdas hold them in
    // locals because the entry points take pointers. The swapped case has an inner radius of 8
    // above its outer 3, and "lowpass 0" a radius of 0.
    return {
        {"lowpass 5", shape(K::lowpass, 5), [](double* i, int* x, int* y, double* r) { int a = 5; getLowPass(i, x, y, &a, r); }},
        {"lowpass 0", shape(K::lowpass, 0), [](double* i, int* x, int* y, double* r) { int a = 0; getLowPass(i, x, y, &a, r); }},
        {"highpass 4", shape(K::highpass, 4), [](double* i, int* x, int* y, double* r) { int a = 4; getHighPass(i, x, y, &a, r); }},
        {"bandpass 2..7", shape(K::bandpass, 0, 2, 7), [](double* i, int* x, int* y, double* r) { int l = 2, h = 7; getBandPass(i, x, y, &l, &h, r); }},
        {"bandpass swapped", shape(K::bandpass, 0, 8, 3), [](double* i, int* x, int* y, double* r) { int l = 8, h = 3; getBandPass(i, x, y, &l, &h, r); }},
        {"vertical pair", shape(K::vertical_pair, 3, 0, 0, 6), [](double* i, int* x, int* y, double* r) { int xd = 0, yc = 6, a = 3; getXSymmetricBandPass(i, x, y, &xd, &yc, &a, r); }},
        {"horizontal pair overlapping", shape(K::horizontal_pair, 5, 0, 0, 2), [](double* i, int* x, int* y, double* r) { int xc = 2, yd = 0, a = 5; getYSymmetricBandPass(i, x, y, &xc, &yd, &a, r); }},
        {"diagonal quad off the edge", shape(K::diagonal_quad, 4, 0, 0, 12), [](double* i, int* x, int* y, double* r) { int d = 12, a = 4; getOrigSymmetricBandPass(i, x, y, &d, &a, r); }},
    };
}

// Compares bytes and not values, so that even 0.0 against -0.0 would count as a difference.
TEST(FftMasks, ColumnByColumnEqualsTheMaskEntryPointsBitForBit) {
    const Shape shapes[] = {{24, 24}, {23, 25}, {4, 30}, {30, 4}, {5, 5}, {1, 9}, {17, 6}};
    for (const MaskCase& c : mask_cases()) {
        for (const Shape& s : shapes) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(s.rows) + " x " +
                         std::to_string(s.cols));
            const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
            // The entry points take an image argument, here a constant one. got starts at -99 so
            // that a cell centred_mask leaves unwritten shows up against the wanted mask.
            Doubles img(n, 0.5), want(n), got(n, -99.0);
            int x = s.cols, y = s.rows;
            c.entry(img.data(), &x, &y, want.data());
            vorn::centred_mask(c.shape, s.rows, s.cols, got.data());
            EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(double) * n), 0);
        }
    }
}

TEST(FftMasks, FilteringWithASpecEqualsFilteringWithTheBuiltMask) {
    const Shape shapes[] = {{32, 32}, {31, 33}, {1, 40}, {40, 1}, {9, 6}};
    for (const MaskCase& c : mask_cases()) {
        for (const Shape& s : shapes) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(s.rows) + " x " +
                         std::to_string(s.cols));
            const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
            const Doubles img = random_values(n, 5u + s.rows, 0.0, 1.0);
            Doubles mask(n), by_mask(n), by_spec(n);
            vorn::centred_mask(c.shape, s.rows, s.cols, mask.data());
            // The type of the fourth argument selects the overload: a pointer is a whole centred
            // mask, a MaskShape on the next line a description of one.
            vorn::fft_filter_core(img.data(), s.rows, s.cols, mask.data(), by_mask.data());
            vorn::fft_filter_core(img.data(), s.rows, s.cols, c.shape, by_spec.data());
            // One half mask from the same values in the same order: same bits.
            EXPECT_EQ(std::memcmp(by_mask.data(), by_spec.data(), sizeof(double) * n), 0);
        }
    }
}

// With factor 1 at each frequency the filter reduces to a forward and an inverse transform, so a
// wrong normalisation or frequency order appears directly as a changed image. One extent is odd
// and one even.
TEST(FftMasks, AMaskOfOnesReturnsTheImage) {
    const Shape s{19, 26};
    const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
    const Doubles img = random_values(n, 21u, -3.0, 3.0);
    Doubles ones(n, 1.0), out(n);
    vorn::fft_filter_core(img.data(), s.rows, s.cols, ones.data(), out.data());
    EXPECT_LE(max_abs_diff(out, img), 1e-13 * range_of(img));
}

// -- centre cells

TEST(FftSpectrum, ClearsTheCentreCellsThatRemoveGlobalIlluminationClears) {
    const Shape shapes[] = {{6, 4}, {5, 5}, {5, 4}, {2, 2}, {1, 6}, {7, 1}, {1, 1}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
        // Pixels lie between 1 and 2, so a cell set to 0 cannot be mistaken for an untouched one.
        Doubles img = random_values(n, 2u, 1.0, 2.0), want(n);
        int x = s.cols, y = s.rows;
        removeGlobalIllumination(img.data(), &x, &y, want.data());
        // clear_centre_cells works in place, so it gets a copy and img stays intact for the
        // complex check.
        Doubles got = img;
        vorn::clear_centre_cells(got.data(), s.rows, s.cols);
        EXPECT_EQ(got, want);
        std::vector<std::complex<double>> spectrum(n);
        // The imaginary part is the negated real part, so that clearing just one of the two would
        // be noticed.
        for (std::size_t i = 0; i < n; ++i) spectrum[i] = {img[i], -img[i]};
        vorn::clear_centre_cells(spectrum.data(), s.rows, s.cols);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(spectrum[i].real(), want[i]);
            // Where want is 0 this compares with -0.0, which EXPECT_EQ treats as equal to 0.0.
            EXPECT_EQ(spectrum[i].imag(), -want[i]);
        }
    }
}

// -- plans: reproducible, whatever the caller's alignment

TEST(FftPlans, ResultsAreTheSameBitsFromAnyAlignmentAndAfterRelease) {
    const Shape s{37, 50};
    const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
    const Doubles img = random_values(n, 9u, 0.0, 255.0);
    const Doubles mask = random_values(n, 10u, 0.0, 1.0);
    Doubles first(n);
    vorn::fft_filter_core(img.data(), s.rows, s.cols, mask.data(), first.data());

    // One double past an aligned start: FFTW would pick other codelets for it.
    vorn::AlignedBuffer<double> in(n + 1), out(n + 1);
    std::memcpy(in.data() + 1, img.data(), sizeof(double) * n);
    // Checks the premise: if the shifted pointer had the usual alignment, the comparison after it
    // would prove nothing about unaligned callers.
    ASSERT_FALSE(vorn::fft_alignment_matches(in.data() + 1));
    vorn::fft_filter_core(in.data() + 1, s.rows, s.cols, mask.data(), out.data() + 1);
    EXPECT_EQ(std::memcmp(out.data() + 1, first.data(), sizeof(double) * n), 0);
    // out now serves as input and output of the same call; its earlier result has already been
    // compared.
    std::memcpy(out.data(), img.data(), sizeof(double) * n);
    ASSERT_TRUE(vorn::fft_alignment_matches(out.data()));
    vorn::fft_filter_core(out.data(), s.rows, s.cols, mask.data(), out.data());  // in place
    EXPECT_EQ(std::memcmp(out.data(), first.data(), sizeof(double) * n), 0);
    EXPECT_EQ(std::memcmp(in.data() + 1, img.data(), sizeof(double) * n), 0) << "input changed";

    // Empties the cache so that the next call has to plan again; equal bits then show that the
    // result does not hinge on one particular planning.
    vorn::fft_release_plans();
    EXPECT_EQ(vorn::fft_cached_plans(), 0u);
    Doubles again(n);
    vorn::fft_filter_core(img.data(), s.rows, s.cols, mask.data(), again.data());
    EXPECT_EQ(std::memcmp(again.data(), first.data(), sizeof(double) * n), 0);
}

// The r2c pass over a whole block of columns, as the library plans it, with
// other flags.
fftw_plan columns_r2c(const Shape& s, double* real, std::complex<double>* half, unsigned flags) {
    // FFTW takes the transform lengths as an array, here of one element. Real columns lie rows
    // apart and half spectra h apart, so the buffers must hold kFftBlockColumns columns. The
    // caller owns the plan and destroys it.
    int n = s.rows;
    const int h = static_cast<int>(vorn::half_rows(s.rows));
    return fftw_plan_many_dft_r2c(1, &n, vorn::kFftBlockColumns, real, nullptr, 1, s.rows,
                                  reinterpret_cast<fftw_complex*>(half), nullptr, 1, h, flags);
}

TEST(FftPlans, WisdomOfMorePatientPlanningElsewhereChangesNothing) {
    const Shape s{96, 120};
    const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
    const Doubles img = random_values(n, 12u, 0.0, 255.0), mask = random_values(n, 13u, 0.0, 1.0);
    // Starts from an empty cache, so that ours describes a plan made before the patient planning
    // below.
    vorn::fft_release_plans();
    Doubles before(n), after(n);
    vorn::fft_filter_core(img.data(), s.rows, s.cols, mask.data(), before.data());
    // fftw_sprint_plan returns an allocated string that the caller must free, which the loop near
    // the end does for all four.
    char* ours = fftw_sprint_plan(vorn::fft_plans(s.rows, s.cols).real_forward[0]);

    // Another user of FFTW in the process plans the same transforms patiently.
    vorn::AlignedBuffer<double> real(n);
    vorn::AlignedBuffer<std::complex<double>> half(vorn::half_rows(s.rows) * s.cols);
    // FFTW_MEASURE runs trial transforms that overwrite the arrays, so it gets buffers of its own.
    // What it learns is kept as wisdom for the whole process, which is the disturbance this test
    // needs.
    fftw_plan measured = columns_r2c(s, real.data(), half.data(), FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    char* theirs = fftw_sprint_plan(measured);
    ASSERT_STRNE(ours, theirs) << "the shape does not tell the two planners apart";

    // Without this release the cached plan would be reused and the wisdom would never meet the
    // library's planner.
    vorn::fft_release_plans();
    vorn::fft_filter_core(img.data(), s.rows, s.cols, mask.data(), after.data());
    char* again = fftw_sprint_plan(vorn::fft_plans(s.rows, s.cols).real_forward[0]);
    EXPECT_STREQ(again, ours);
    EXPECT_EQ(std::memcmp(after.data(), before.data(), sizeof(double) * n), 0);

    // Their wisdom is still there for them.
    fftw_plan replanned = columns_r2c(s, real.data(), half.data(), FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    char* replanned_text = fftw_sprint_plan(replanned);
    // FFTW lets an estimating planner use wisdom from more patient planning, so getting their plan
    // again shows that the library did not discard it.
    EXPECT_STREQ(replanned_text, theirs);
    for (char* text : {ours, theirs, again, replanned_text}) std::free(text);
    fftw_destroy_plan(measured);
    fftw_destroy_plan(replanned);
    // Wisdom is global to the process; left in place it would carry over into later tests.
    fftw_forget_wisdom();
}

TEST(FftPlans, OnePlanSetPerShapeReusedAndBoundedInNumber) {
    vorn::fft_release_plans();
    const Doubles img = random_values(12 * 10, 4u, 0.0, 1.0), mask(12 * 10, 0.5);
    Doubles out(img.size());
    for (int k = 0; k < 3; ++k) vorn::fft_filter_core(img.data(), 12, 10, mask.data(), out.data());
    // Three calls with one shape leave one entry, so the later two reused it.
    EXPECT_EQ(vorn::fft_cached_plans(), 1u);
    std::vector<std::complex<double>> spectrum(img.size());
    vorn::centred_spectrum_core(img.data(), 12, 10, spectrum.data());
    EXPECT_EQ(vorn::fft_cached_plans(), 1u);  // the forward plans are shared

    // Many shapes: old plans go, the ones in use stay valid.
    for (int cols = 1; cols <= 80; ++cols) {
        // An image of ones under a mask of ones must come back as ones, which tests each shape's
        // plans while older ones are being dropped.
        Doubles a(3 * cols, 1.0), b(3 * cols), ones(3 * cols, 1.0);
        vorn::fft_filter_core(a.data(), 3, cols, ones.data(), b.data());
        ASSERT_LE(max_abs_diff(a, b), 1e-13) << cols;
    }
    // The loop adds 80 shapes to the 12 x 10 one, 81 in total, so a bound of 64 holds only if old
    // entries are removed.
    EXPECT_LE(vorn::fft_cached_plans(), 64u);
    EXPECT_THROW(vorn::fft_plans(0, 5), std::invalid_argument);
}

TEST(FftFilter, OneFilterServesEveryBandOfAStack) {
    const Shape s{21, 18};
    const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
    vorn::SpectralFilter filter(s.rows, s.cols);
    vorn::MaskShape lowpass = shape(vorn::MaskShape::Kind::lowpass, 6);
    // The mask is set once and then serves three bands. Comparing each with a separate one-call
    // filter would expose anything that one apply() leaves behind for the next.
    filter.set_mask(lowpass);
    for (unsigned band = 0; band < 3; ++band) {
        const Doubles img = random_values(n, 40u + band, 0.0, 9.0);
        Doubles by_stack(n), alone(n);
        filter.apply(img.data(), by_stack.data());
        vorn::fft_filter_core(img.data(), s.rows, s.cols, lowpass, alone.data());
        EXPECT_EQ(std::memcmp(by_stack.data(), alone.data(), sizeof(double) * n), 0) << band;
    }
}

// -- out of memory and work hooks

// Shapes of each first pass: real plans over whole blocks of columns and a
// shorter last one, columns in pairs with an odd last one, and chirp
// convolution.
const Shape kPassShapes[] = {{40, 150}, {11, 13}, {89, 3}};

int buffers_made = 0;
int failing_buffer = 0;
// Stands in for fftw_malloc and refuses one request, counted from 1. The counter is raised before
// the comparison, so failing_buffer = 0 refuses none.
void* failing_fftw_malloc(std::size_t bytes) {
    if (++buffers_made == failing_buffer) return nullptr;
    return fftw_malloc(bytes);
}

TEST(FftPlans, EveryBufferThatCannotBeHadIsBadAllocWithNothingLeftBehind) {
    // Each allocation in turn fails, with the shape's plans yet to be made
    // (the failure then comes from the planning) or already cached; the leak
    // checker of the sanitizer run sees anything left behind.
    for (const Shape& s : kPassShapes) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
        const Doubles img = random_values(n, 21u + s.rows, -3.0, 300.0);
        const Doubles mask = random_values(n, 22u + s.cols, 0.0, 1.0);
        vorn::fft_release_plans();
        // The reference results are computed while the normal allocator is still in place.
        Doubles want(n);
        vorn::fft_filter_core(img.data(), s.rows, s.cols, mask.data(), want.data());
        std::vector<std::complex<double>> want_spectrum(n);
        vorn::centred_spectrum_core(img.data(), s.rows, s.cols, want_spectrum.data());
        for (bool planned : {false, true}) {
            int failures = 0;
            // Has no end condition, since the number of buffers is not known beforehand. If a run
            // needs 5, attempts 1 to 5 fail, and attempt 6 completes with buffers_made = 5 < 6,
            // which ends the loop.
            for (failing_buffer = 1;; ++failing_buffer) {
                // Unplanned runs drop the plans again because the checks at the end of the
                // previous attempt have cached them. Those same checks leave the plans in place
                // for the planned runs.
                if (!planned) vorn::fft_release_plans();
                buffers_made = 0;
                vorn::fft_buffer_allocator = failing_fftw_malloc;
                Doubles out(n, -1.0);
                std::vector<std::complex<double>> spectrum(n);
                bool failed = false;
                try {
                    // Both calls share one numbering, so the failing buffer may belong to either;
                    // when the first throws, the second does not run.
                    vorn::fft_filter_core(img.data(), s.rows, s.cols, mask.data(), out.data());
                    vorn::centred_spectrum_core(img.data(), s.rows, s.cols, spectrum.data());
                } catch (const std::bad_alloc&) {
                    failed = true;
                }
                // The normal allocator returns before any check, as the checks call the library
                // again and must succeed.
                vorn::fft_buffer_allocator = fftw_malloc;
                const bool past_the_last = buffers_made < failing_buffer;
                EXPECT_EQ(failed, !past_the_last) << "buffer " << failing_buffer;
                failures += failed;
                // What did get planned still gives the same bits, and what did not
                // is planned afresh.
                vorn::fft_filter_core(img.data(), s.rows, s.cols, mask.data(), out.data());
                ASSERT_EQ(std::memcmp(out.data(), want.data(), sizeof(double) * n), 0) << "buffer " << failing_buffer;
                vorn::centred_spectrum_core(img.data(), s.rows, s.cols, spectrum.data());
                // A complex value is two doubles, hence the factor 2.
                ASSERT_EQ(std::memcmp(spectrum.data(), want_spectrum.data(), sizeof(double) * 2 * n), 0);
                if (past_the_last) break;
            }
            // Planning takes buffers of its own; so does each pass of a call.
            EXPECT_GE(failures, planned ? 3 : 5) << (planned ? "planned" : "unplanned");
        }
    }
}

// The masks' working storage (not FFTW's buffers) comes from the one hook
// of core/scratch.h: each failed allocation is std::bad_alloc, and the
// filter's mask, once set whole, gives the same bits.
TEST(FftMasks, EveryFailedAllocationOfAMaskIsBadAlloc) {
    const Shape s{23, 19};
    const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
    const Doubles img = random_values(n, 51u, 0.0, 9.0);
    // Four numbers for n_peaks = 2, two per peak. The band holds a pointer to this array, which
    // therefore has to outlive the lambdas that use it.
    const double peaks[] = {3.0, -2.0, 0.0, 5.0};
    vorn::FrequencyBand notch;
    notch.kind = vorn::FrequencyBand::Kind::notch;
    notch.outer = 1.5;
    notch.peaks = peaks;
    notch.n_peaks = 2;
    vorn::FrequencyBand lowpass;
    lowpass.outer = 4.0;
    const std::function<void(vorn::SpectralFilter&)> masks[] = {
        [](vorn::SpectralFilter& f) { f.set_mask(shape(vorn::MaskShape::Kind::diagonal_quad, 3, 0, 0, 4)); },
        [&](vorn::SpectralFilter& f) { f.set_mask(notch); },
        [&](vorn::SpectralFilter& f) { f.set_mask(lowpass); },
    };
    for (const auto& set_mask : masks) {
        vorn::SpectralFilter filter(s.rows, s.cols);
        set_mask(filter);
        Doubles want(n);
        filter.apply(img.data(), want.data());
        int failures = 0;
        for (failure_test::fail_at = 1;; ++failure_test::fail_at) {
            // The count restarts for each attempt, since failing_calloc compares it with fail_at
            // from 1 up.
            failure_test::allocations = 0;
            vorn::scratch_allocator = failure_test::failing_calloc;
            bool failed = false;
            try {
                // Works on the same filter each time, so the attempt that finally succeeds also
                // shows that the earlier failures did not spoil the object.
                set_mask(filter);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            vorn::scratch_allocator = std::calloc;
            // Fewer allocations than fail_at means that none was refused: the mask is complete and
            // its output can be compared.
            if (failure_test::allocations < failure_test::fail_at) {
                EXPECT_FALSE(failed);
                Doubles out(n);
                filter.apply(img.data(), out.data());
                EXPECT_EQ(std::memcmp(out.data(), want.data(), sizeof(double) * n), 0);
                break;
            }
            EXPECT_TRUE(failed) << "allocation " << failure_test::fail_at;
            failures += failed;
        }
        // Guards against an empty test: with no allocation going through the hook, the loop would
        // end at its first attempt without a failure.
        EXPECT_GT(failures, 0);
    }
}

struct TickCounter {
    int ticks = 0;
    // Ticks are numbered from 0, so -1 matches none and the counter just counts.
    int throw_at = -1;
};

void count_ticks(void* data) {
    TickCounter& t = *static_cast<TickCounter*>(data);
    // The count goes up even when this tick throws: stopping at tick 2 leaves ticks at 3, which is
    // why the test expects stop + 1.
    if (t.ticks++ == t.throw_at) throw std::runtime_error("stopped");
}

TEST(FftFilter, TheTransformsTickBetweenBlocksAndStopCleanlyAtAnyTick) {
    for (const Shape& s : kPassShapes) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
        const Doubles img = random_values(n, 31u + s.rows, 0.0, 255.0);
        vorn::SpectralFilter filter(s.rows, s.cols);
        filter.set_mask(shape(vorn::MaskShape::Kind::lowpass, 4));
        Doubles want(n), out(n);
        filter.apply(img.data(), want.data());
        TickCounter counter;
        filter.apply(img.data(), out.data(), vorn::WorkHook{count_ticks, &counter});
        EXPECT_EQ(std::memcmp(out.data(), want.data(), sizeof(double) * n), 0);
        // At least once per block of columns (or pair) each way and per block
        // of half rows: no stretch of work between two ticks is longer.
        const int column_blocks = vorn::fft_columns_in_pairs(s.rows)
                                      ? (s.cols + 1) / 2
                                      : (s.cols + vorn::kFftBlockColumns - 1) / vorn::kFftBlockColumns;
        // Both block counts round up so that a shorter last block has its tick; in pairs, 13
        // columns make (13 + 1) / 2 = 7 units, the last a single column.
        const int row_blocks = (static_cast<int>(vorn::half_rows(s.rows)) + vorn::kFftBlockRows - 1) / vorn::kFftBlockRows;
        // The columns are passed over twice, forward and back, and the half rows once. The count
        // is exact, so a change to where the library ticks must change this formula too.
        EXPECT_EQ(counter.ticks, 2 * column_blocks + row_blocks);
        for (int stop = 0; stop < counter.ticks; ++stop) {
            TickCounter stopper;
            stopper.throw_at = stop;
            EXPECT_THROW(filter.apply(img.data(), out.data(), vorn::WorkHook{count_ticks, &stopper}), std::runtime_error);
            EXPECT_EQ(stopper.ticks, stop + 1);
        }
        // A stopped call leaves the filter as it was.
        filter.apply(img.data(), out.data());
        // The same filter object, after being stopped at each possible tick, still has to give the
        // bits of the undisturbed run.
        EXPECT_EQ(std::memcmp(out.data(), want.data(), sizeof(double) * n), 0);

        std::vector<std::complex<double>> spectrum(n);
        TickCounter spectrum_ticks;
        vorn::centred_spectrum_core(img.data(), s.rows, s.cols, spectrum.data(),
                                    vorn::WorkHook{count_ticks, &spectrum_ticks});
        // A spectrum has no way back, so the column blocks count once; s.cols further ticks come
        // on top, one for each column of the result.
        EXPECT_EQ(spectrum_ticks.ticks, column_blocks + row_blocks + s.cols);
        // Stops at the first tick, at the one that follows as many ticks as there are column
        // blocks, and at the last.
        for (int stop : {0, column_blocks, spectrum_ticks.ticks - 1}) {
            TickCounter stopper;
            stopper.throw_at = stop;
            EXPECT_THROW(vorn::centred_spectrum_core(img.data(), s.rows, s.cols, spectrum.data(),
                                                     vorn::WorkHook{count_ticks, &stopper}),
                         std::runtime_error);
        }
    }
}

}  // namespace

// Plans for the real-to-complex Fourier transforms of the frequency filters,
// cached per image shape for the session, and the aligned storage they run on.
//
// Layout: an image is rows x cols doubles, column-major. The halved axis is
// the image's rows: the half spectrum holds frequencies kr = 0 .. rows / 2 of
// every column frequency kc = 0 .. cols - 1, column-major, half_rows(rows)
// per column. Both directions are unnormalised, as FFTW's always are.
//
// A shape's transform is run as two passes of 1-D transforms rather than one
// 2-D plan: real-to-complex along every image column (the contiguous axis),
// kFftBlockColumns columns to a plan execution (the same bits as one
// execution over every column: FFTW loops over the columns with one
// transform each), then complex transforms along the half spectrum's rows, kFftBlockRows half
// rows at a time, gathered into a small scratch where they sit interleaved
// (the block as FFTW's vector loop, stride 1). Strided in place, the second
// pass runs at the speed of the cache misses of a stride of half_rows(rows)
// complex numbers; in a scratch that fits the cache it runs at the speed of
// the codelets, and the filters multiply by the mask and transform back
// before the block leaves it (fft_filter.cpp). At 2048 x 2048 that takes a
// filter from about 66 ms to about 39 ms on one core.
//
// Column extents with a prime factor above 7 (2049 = 3 x 683) have no fast
// real-to-complex codelets, and FFTW's estimate runs them through generic
// solvers that cost about as much as a complex transform of the length. For
// those, the first pass transforms two image columns at once as one complex
// column, a + i b, and splits the two half spectra from its spectrum Z:
// A[k] = (Z[k] + conj Z[-k]) / 2, B[k] = (Z[k] - conj Z[-k]) / 2i; the
// inverse joins them back, Z[k] = A[k] + i B[k]. That takes a filter of
// 2049 x 2047 from about 0.32 s to 0.19 s; on smooth extents the real plans
// are as fast or faster and are kept.
//
// FFTW's estimate of a length just below a power of two with a large prime
// factor (2047 = 23 x 89) runs a generic radix and nested chirp transforms,
// at about 17 times the time of 2048. Such a column is transformed here as
// one chirp convolution (x_j w_j convolved with conj w, w_j = exp(-i pi j^2 / n),
// through FFTW plans of the power of two at least 2n - 1), which takes the
// first pass of 2047 x 2049 from about 105 ms both ways to about 65 ms. The
// chirp is computed from j^2 mod 2n, so its angles are exact before the
// sine and cosine.
//
// Reproducibility: every plan is made with FFTW_ESTIMATE, which picks the
// algorithm from the shape alone, so a shape gets the same plans in every run
// on machines of the same kind, and the block size is fixed. FFTW_MEASURE
// would time candidates and can pick other plans from one run to the next
// (and so other rounding); on a whole 2-D transform it is about as fast as
// the blocked passes, after seconds of planning per shape. FFTW also picks
// its SIMD codelets by the arrays' alignment, so plans are made on
// fftw_malloc'd arrays and must only be executed on arrays with the same
// alignment (fft_alignment_matches()), such as an AlignedBuffer. And FFTW
// would take a plan from the process's wisdom (more patient planning done by
// someone else) over its estimate, so the planning here sets the wisdom aside.
//
// Work hooks: the passes call a hook (core/work_hook.h) after every block of
// columns, column pair and block of half rows, a few milliseconds of work at
// most on images of hundreds of millions of pixels, so that a caller can stop
// a long transform (R's Ctrl-C) without waiting for a whole pass. The hook
// may throw: what the passes allocate is held in AlignedBuffers.
//
// Out of memory: plans are made on small arrays (a block of columns, a block
// of half rows), so planning a large shape costs little memory; every buffer
// comes from fft_buffer_allocator, and one that cannot be had is
// std::bad_alloc with nothing left behind. (FFTW's planner allocates a few
// kilobytes of its own, which it cannot report failing.)
//
// Threads: the cache and FFTW's planner are not thread-safe. R calls into
// the library from its main thread only, one call at a time, so no lock is
// taken; do not use these functions from threads of your own. Every plan is
// single-threaded.
#ifndef VORN_FFT_PLANS_H
#define VORN_FFT_PLANS_H

#include <complex>
#include <cstddef>
#include <cstring>

#include <fftw3.h>

#include "core/work_hook.h"

namespace vorn {

enum class FftDirection { forward, backward };

// One direction of a complex transform of a column by chirp convolution
// (fft_plans.cpp).
struct ChirpTransform;

// Rows of the half spectrum of an image with `rows` rows.
inline std::size_t half_rows(int rows) { return static_cast<std::size_t>(rows) / 2 + 1; }

// Half rows per block of the second pass: 8 x cols complex numbers (256 KiB
// at 2048 columns) stay in the L2 cache through both transforms.
const int kFftBlockRows = 8;

// Image columns per execution of the first pass's real plans: a multiple of
// 8, so that every block of a column-major image starts at the alignment of
// the image itself (FFTW's plans must run on arrays aligned as planned).
const int kFftBlockColumns = 64;

// Where AlignedBuffer takes its storage: fftw_malloc, unless a test points it
// at an allocator that fails (whose blocks must still be fftw_free's to free).
extern void* (*fft_buffer_allocator)(std::size_t bytes);

// The plans of one shape. `real_forward` takes a block of image columns to
// their half spectrum along the columns (its input is preserved),
// `real_backward` the half spectrum back to image columns (overwriting the
// half spectrum); [0] serves blocks of column_block[0] columns, [1] the
// shorter last one (null if there is none). The
// `across_*` plans transform, in place, a scratch of block_rows interleaved
// half rows (element kc * block_rows + j is half row k0 + j of column
// frequency kc) along the column frequencies; [0] is for a whole block of
// across_rows(0) half rows and [1] for the shorter last one, or null.
struct FftShapePlans {
    fftw_plan real_forward[2];   // null where columns go in pairs
    fftw_plan real_backward[2];
    int column_block[2];         // columns in a block, [1] 0 if every block is whole
    // Where columns go in pairs: a complex transform of one column each way,
    // out of place from the first half of a pair scratch to the second.
    fftw_plan pair_forward;
    fftw_plan pair_backward;
    // Or, for the lengths the chirp convolution serves better, these (owned).
    ChirpTransform* chirp_forward;
    ChirpTransform* chirp_backward;
    fftw_plan across_forward[2];
    fftw_plan across_backward[2];
    int block_rows[2];  // half rows in a block, [1] 0 if every block is whole
};

// The cached plans for the shape. Throws std::invalid_argument for an
// extent below 1, std::runtime_error if FFTW cannot plan, std::bad_alloc.
// They stay valid until fft_release_plans() or until many newer shapes
// have been planned (the cache keeps the most recent 64).
const FftShapePlans& fft_plans(int rows, int cols);

// Whether the first pass of an image of `rows` rows takes columns in pairs,
// and whether it transforms each pair by chirp convolution.
bool fft_columns_in_pairs(int rows);
bool fft_columns_by_chirp(int rows);

// The first pass: `in` (rows x cols, fftw_malloc's alignment) to its half
// spectrum along the columns, and back (which may overwrite `half`). `in` is
// only read. Ticks after every block of columns (or pair of them).
void fft_columns_forward(const FftShapePlans& plans, const double* in, std::complex<double>* half,
                         int rows, int cols, const WorkHook& tick = {});
void fft_columns_backward(const FftShapePlans& plans, std::complex<double>* half, double* out,
                          int rows, int cols, const WorkHook& tick = {});

// Runs the forward transform of every block of half rows of `half` (the
// image's half spectrum after real_forward) in `scratch` (kFftBlockRows *
// cols elements, fftw_malloc'd), calls between(k0, rows_in_block, scratch)
// on the block's spectrum, runs the backward transform if `back`, puts the
// block back into `half` and ticks.
template <class Between>
void fft_across(const FftShapePlans& plans, std::complex<double>* half, int rows, int cols,
                std::complex<double>* scratch, bool back, Between&& between,
                const WorkHook& tick = {});

// Whether an array of the caller's may be handed to a cached plan directly.
bool fft_alignment_matches(const void* p);

// Number of shapes in the cache.
std::size_t fft_cached_plans();

// Destroys every cached shape's plans. Call it at library unload. FFTW's own global
// state (fftw_cleanup()) is left alone: another package in the same process
// may hold plans of its own.
void fft_release_plans();

// Storage of n elements from fft_buffer_allocator, fftw_malloc's alignment
// (T is double or std::complex<double>, which FFTW's complex type matches),
// freed with fftw_free. std::bad_alloc if it cannot be had.
template <class T>
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t n) { reset(n); }
    ~AlignedBuffer() { fftw_free(data_); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // Discards the contents and holds n elements (uninitialised).
    void reset(std::size_t n);
    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

extern template class AlignedBuffer<double>;
extern template class AlignedBuffer<std::complex<double>>;

template <class Between>
void fft_across(const FftShapePlans& plans, std::complex<double>* half, int rows, int cols,
                std::complex<double>* scratch, bool back, Between&& between, const WorkHook& tick) {
    const int h = static_cast<int>(half_rows(rows));
    fftw_complex* block = reinterpret_cast<fftw_complex*>(scratch);
    for (int k0 = 0; k0 < h; k0 += plans.block_rows[0]) {
        const int which = k0 + plans.block_rows[0] <= h ? 0 : 1;
        const int b = plans.block_rows[which];
        for (int kc = 0; kc < cols; ++kc) {
            const std::complex<double>* from = half + static_cast<std::size_t>(kc) * h + k0;
            std::memcpy(scratch + static_cast<std::size_t>(kc) * b, from, sizeof(*from) * b);
        }
        fftw_execute_dft(plans.across_forward[which], block, block);
        between(k0, b, scratch);
        if (back) fftw_execute_dft(plans.across_backward[which], block, block);
        for (int kc = 0; kc < cols; ++kc) {
            const std::complex<double>* from = scratch + static_cast<std::size_t>(kc) * b;
            std::memcpy(half + static_cast<std::size_t>(kc) * h + k0, from, sizeof(*from) * b);
        }
        tick();
    }
}

}  // namespace vorn

#endif

// Plans for the real-to-complex Fourier transforms of the frequency filters,
// cached per image shape for the session, and the aligned storage they run on.
//
// Layout: an image is rows x cols doubles, column-major. To FFTW that is a
// row-major cols x rows array, so the halved axis is the image's rows: the
// half spectrum holds frequencies kr = 0 .. rows / 2 of every column
// frequency kc = 0 .. cols - 1, column-major, half_rows(rows) per column.
// Both directions are unnormalised, as FFTW's always are.
//
// Reproducibility: every plan is made with FFTW_ESTIMATE, which picks the
// algorithm from the shape alone, so a shape gets the same plan in every run
// on machines of the same kind. FFTW_MEASURE would time candidates and can
// pick another plan from one run to the next (and so other rounding); it
// would make large transforms roughly twice as fast. FFTW also picks its
// SIMD codelets by the arrays' alignment, so plans are made on fftw_malloc'd
// arrays and must only be executed on arrays with the same alignment
// (fft_alignment_matches()), such as an AlignedBuffer. And FFTW would take a
// plan from the process's wisdom (more patient planning done by someone
// else) over its estimate, so the planning here sets the wisdom aside.
//
// Threads: the cache and FFTW's planner are not thread-safe. R calls into
// the library from its main thread only, one call at a time, so no lock is
// taken; do not use these functions from threads of your own.
#ifndef VORN_FFT_PLANS_H
#define VORN_FFT_PLANS_H

#include <complex>
#include <cstddef>

#include <fftw3.h>

namespace vorn {

enum class FftDirection { forward, backward };

// Rows of the half spectrum of an image with `rows` rows.
inline std::size_t half_rows(int rows) { return static_cast<std::size_t>(rows) / 2 + 1; }

// The cached plan for the shape: forward is real image -> half spectrum
// (the input is preserved), backward is half spectrum -> real image (the
// half spectrum is overwritten). Throws std::invalid_argument for an extent
// below 1, std::runtime_error if FFTW cannot plan, std::bad_alloc. The plan
// stays valid until fft_release_plans().
fftw_plan fft_plan(int rows, int cols, FftDirection direction);

// Whether an array of the caller's may be handed to a cached plan directly.
bool fft_alignment_matches(const void* p);

// Number of plans in the cache.
std::size_t fft_cached_plans();

// Destroys every cached plan. Call it at library unload. FFTW's own global
// state (fftw_cleanup()) is left alone: another package in the same process
// may hold plans of its own.
void fft_release_plans();

// fftw_malloc'd storage of n elements (T is double or std::complex<double>,
// which FFTW's complex type matches), freed with fftw_free.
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

}  // namespace vorn

#endif

#include "core/exact_fp.h"
#include "fft/fft_filter.h"

#include <cstring>
#include <stdexcept>

namespace vorn {

namespace {

// Where the zero frequency sits: ceil(n / 2), which is 0, not 1, for n = 1.
inline int centre_shift(int n) { return n > 1 ? n / 2 + n % 2 : 0; }

// Index of frequency k in a centred axis of n, for k in 0 .. n - 1.
inline int centred_index(int k, int n) {
    const int shift = centre_shift(n);
    const int p = k + shift;
    return p >= n ? p - n : p;
}

// Index of frequency -k in a centred axis of n.
inline int mirrored_index(int k, int n) {
    const int shift = centre_shift(n);
    const int p = shift - k;
    return p < 0 ? p + n : p;
}

// Columns of a full centred mask that exists in memory.
struct StoredColumns {
    const double* mask;
    int rows;
    const double* column(int q) const { return mask + static_cast<std::size_t>(q) * rows; }
};

template <class T>
void clear_cells(T* spectrum, int rows, int cols) {
    const int rs[2] = {rows / 2, rows / 2 + rows % 2};
    const int cs[2] = {cols / 2, cols / 2 + cols % 2};
    for (int c : cs) {
        for (int r : rs) {
            if (r < rows && c < cols) spectrum[static_cast<std::size_t>(c) * rows + r] = T(0);
        }
    }
}

void check_shape(int rows, int cols) {
    if (rows < 1 || cols < 1) throw std::invalid_argument("a spectral filter needs rows and columns");
}

}  // namespace

SpectralFilter::SpectralFilter(int rows, int cols) : rows_(rows), cols_(cols) {
    check_shape(rows, cols);
    mask_.reset(half_rows(rows) * cols);
    spectrum_.reset(half_rows(rows) * cols);
    block_.reset(static_cast<std::size_t>(kFftBlockRows) * cols);
}

// The half mask at (kr, kc) is the mean of the centred mask at frequency
// (kr, kc) and at (-kr, -kc). Half columns kc and -kc read the same two mask
// columns, the other way round, so they are filled together: one sweep of
// mask columns forward from the centre and one backward, each column read
// (or built) once.
template <class Columns>
void SpectralFilter::fill_mask(Columns& forward, Columns& backward, const WorkHook& tick) {
    const int h = static_cast<int>(half_rows(rows_));
    const double scale = 0.5 / (static_cast<double>(rows_) * cols_);
    // Below the last half row neither index wraps round the axis, which
    // leaves a loop the compiler can vectorise.
    const int shift = centre_shift(rows_);
    const int plain = rows_ > 1 ? h - 1 : 0;
    const auto fill = [&](int kc, const double* m, const double* mirror) {
        double* out = mask_.data() + static_cast<std::size_t>(kc) * h;
        for (int kr = 0; kr < plain; ++kr) out[kr] = (m[shift + kr] + mirror[shift - kr]) * scale;
        for (int kr = plain; kr < h; ++kr) {
            out[kr] = (m[centred_index(kr, rows_)] + mirror[mirrored_index(kr, rows_)]) * scale;
        }
    };
    for (int kc = 0; kc <= cols_ / 2; ++kc) {
        const double* m = forward.column(centred_index(kc, cols_));
        const double* mirror = backward.column(mirrored_index(kc, cols_));
        fill(kc, m, mirror);
        const int partner = kc ? cols_ - kc : 0;
        if (partner != kc) fill(partner, mirror, m);
        tick();
    }
}

void SpectralFilter::set_mask(const double* centred) {
    StoredColumns columns{centred, rows_};
    fill_mask(columns, columns, WorkHook{});
}

void SpectralFilter::set_mask(const MaskShape& shape, const WorkHook& tick) {
    MaskColumns forward(shape, rows_, cols_), backward(shape, rows_, cols_);
    fill_mask(forward, backward, tick);
}

void SpectralFilter::set_mask(const FrequencyBand& band, const WorkHook& tick) {
    frequency_band_half(band, rows_, cols_, 1.0 / (static_cast<double>(rows_) * cols_), mask_.data(),
                        tick);
}

void SpectralFilter::apply(const double* img, double* out, const WorkHook& tick) {
    const std::size_t n = static_cast<std::size_t>(rows_) * cols_;
    const FftShapePlans& plans = fft_plans(rows_, cols_);
    // The plans were made for fftw_malloc's alignment: an array of the
    // caller's with another one goes through aligned scratch, so that the
    // same plan, and the same rounding, serves every call.
    const bool direct_in = fft_alignment_matches(img);
    const bool direct_out = fft_alignment_matches(out);
    if ((!direct_in || !direct_out) && real_.size() != n) real_.reset(n);
    const double* in = img;
    if (!direct_in) {
        std::memcpy(real_.data(), img, sizeof(double) * n);
        in = real_.data();
    }
    // The forward plan preserves its input, so the caller's image is only read.
    fft_columns_forward(plans, in, spectrum_.data(), rows_, cols_, tick);
    // The mask product happens on each block while it is in the cache,
    // between its two transforms.
    const int h = static_cast<int>(half_rows(rows_));
    const double* mask = mask_.data();
    fft_across(plans, spectrum_.data(), rows_, cols_, block_.data(), true,
               [&](int k0, int b, std::complex<double>* block) {
                   for (int kc = 0; kc < cols_; ++kc) {
                       const double* m = mask + static_cast<std::size_t>(kc) * h + k0;
                       std::complex<double>* s = block + static_cast<std::size_t>(kc) * b;
                       for (int j = 0; j < b; ++j) s[j] *= m[j];
                   }
               },
               tick);
    double* result = direct_out ? out : real_.data();
    fft_columns_backward(plans, spectrum_.data(), result, rows_, cols_, tick);
    if (!direct_out) std::memcpy(out, result, sizeof(double) * n);
}

void fft_filter_core(const double* img, int rows, int cols, const double* mask_full_centred,
                     double* out) {
    if (rows <= 0 || cols <= 0) return;
    SpectralFilter filter(rows, cols);
    filter.set_mask(mask_full_centred);
    filter.apply(img, out);
}

void fft_filter_core(const double* img, int rows, int cols, const MaskShape& mask, double* out) {
    if (rows <= 0 || cols <= 0) return;
    SpectralFilter filter(rows, cols);
    filter.set_mask(mask);
    filter.apply(img, out);
}

void centred_spectrum_core(const double* img, int rows, int cols, std::complex<double>* out,
                           const WorkHook& tick) {
    if (rows <= 0 || cols <= 0) return;
    const std::size_t n = static_cast<std::size_t>(rows) * cols;
    const std::size_t h = half_rows(rows);
    AlignedBuffer<std::complex<double>> half(h * cols);
    AlignedBuffer<std::complex<double>> block(static_cast<std::size_t>(kFftBlockRows) * cols);
    AlignedBuffer<double> aligned;
    const double* in = img;
    if (!fft_alignment_matches(img)) {
        aligned.reset(n);
        std::memcpy(aligned.data(), img, sizeof(double) * n);
        in = aligned.data();
    }
    const FftShapePlans& plans = fft_plans(rows, cols);
    fft_columns_forward(plans, in, half.data(), rows, cols, tick);
    fft_across(plans, half.data(), rows, cols, block.data(), false,
               [](int, int, std::complex<double>*) {}, tick);
    const std::complex<double>* f = half.data();
    for (int kc = 0; kc < cols; ++kc) {
        std::complex<double>* col = out + static_cast<std::size_t>(centred_index(kc, cols)) * rows;
        const std::complex<double>* direct = f + kc * h;
        const std::complex<double>* mirror = f + static_cast<std::size_t>(kc ? cols - kc : 0) * h;
        for (int kr = 0; kr < rows; ++kr) {
            col[centred_index(kr, rows)] =
                kr < static_cast<int>(h) ? direct[kr] : std::conj(mirror[rows - kr]);
        }
        tick();
    }
}

void clear_centre_cells(double* spectrum, int rows, int cols) { clear_cells(spectrum, rows, cols); }

void clear_centre_cells(std::complex<double>* spectrum, int rows, int cols) {
    clear_cells(spectrum, rows, cols);
}

}  // namespace vorn

// Filtering in the frequency domain and the centred spectrum, over FFTW's
// real-to-complex transforms (fft_plans.h).
//
// A mask is laid out as a centred spectrum: the zero frequency of an extent
// n sits at index ceil(n / 2) (0-based), so frequency k of that axis is at
// (k + ceil(n / 2)) mod n. Filtering computes
//   Re(ifft(fft(img) * M)) / (rows * cols)
// with M the mask brought back to the transform's own order. For a real
// image that equals the inverse real transform of the half spectrum times
// the symmetric part of the mask, (M(k) + M(-k)) / 2, which is what is
// computed: any real mask gives the result of the full complex product,
// symmetric or not.
#ifndef VORN_FFT_FILTER_H
#define VORN_FFT_FILTER_H

#include <complex>
#include <cstddef>

#include "fft/fft_masks.h"
#include "fft/fft_plans.h"
#include "fft/frequency_bands.h"
#include "window/window_kernel.h"

namespace vorn {

// One shape's filter: the half-spectrum mask (with the 1 / (rows * cols) of
// the inverse folded in) and the scratch of the transforms. Set the mask
// once, then apply it to any number of images of the shape (the bands of a
// stack). Extents must be at least 1.
class SpectralFilter {
public:
    SpectralFilter(int rows, int cols);

    // Any real mask, rows x cols column-major, centred.
    void set_mask(const double* centred);
    // One of the package's masks, written straight into the half layout.
    void set_mask(const MaskShape& shape, const WorkHook& tick = {});
    // One of the R filters' bands, symmetric by construction (frequency_bands.h).
    void set_mask(const FrequencyBand& band, const WorkHook& tick = {});

    // out = img filtered with the mask; img and out are rows x cols
    // column-major and may be the same array. img is not changed. Ticks
    // between blocks of the transforms (fft_plans.h); should the hook throw,
    // out is left part-written.
    void apply(const double* img, double* out, const WorkHook& tick = {});

    // The half-spectrum mask: half_rows(rows) values per column.
    const double* half_mask() const { return mask_.data(); }

private:
    template <class Columns>
    void fill_mask(Columns& forward, Columns& backward, const WorkHook& tick);

    int rows_, cols_;
    AlignedBuffer<double> mask_;
    AlignedBuffer<std::complex<double>> spectrum_;
    AlignedBuffer<std::complex<double>> block_;  // a block of half rows (fft_plans.h)
    AlignedBuffer<double> real_;  // only for arrays FFTW's plans cannot take as they are
};

// Filters one image with a full centred mask (both rows x cols). Extents of
// 0 leave `out` alone.
void fft_filter_core(const double* img, int rows, int cols, const double* mask_full_centred,
                     double* out);

// The same with one of the package's masks, which is never built in full.
void fft_filter_core(const double* img, int rows, int cols, const MaskShape& mask, double* out);

// The full spectrum of img with the zero frequency at (ceil(rows / 2),
// ceil(cols / 2)), rows x cols column-major (std::complex<double> has the
// layout of R's Rcomplex). The unnormalised forward transform, as
// stats::fft() gives it; the half that FFTW does not compute comes from the
// symmetry F(-k) = conj(F(k)) of a real image. Ticks between blocks of the
// transform.
void centred_spectrum_core(const double* img, int rows, int cols, std::complex<double>* out,
                           const WorkHook& tick = {});

// Sets to 0 the centre cells of a centred spectrum, which hold the zero
// frequency: rows floor(rows / 2) and ceil(rows / 2) crossed with columns
// floor(cols / 2) and ceil(cols / 2), those that exist (the cells that
// removeGlobalIllumination clears).
void clear_centre_cells(double* spectrum, int rows, int cols);
void clear_centre_cells(std::complex<double>* spectrum, int rows, int cols);

}  // namespace vorn

#endif

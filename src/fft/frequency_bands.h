// The masks of the R frequency filters (lowpass(), highpass(), bandpass(),
// bandstop(), notch()), written straight into the half-spectrum layout of
// fft_plans.h.
//
// Unlike the native masks (fft_masks.h) they are functions of the signed
// frequency alone: along an axis of n, the transform's index k is the
// frequency min(k, n - k) away from 0, as fftfreq counts it, so a mask is
// exactly symmetric, has no frame and does not depend on where a centred
// picture puts the zero frequency. Edges are sharp (1 or 0): a disc of
// radius r holds the frequencies at distance d <= r, so lowpass with a
// radius past the corner keeps everything and highpass with radius 0 drops
// the zero frequency alone.
#ifndef VORN_FREQUENCY_BANDS_H
#define VORN_FREQUENCY_BANDS_H

#include <cstddef>

#include "window/window_kernel.h"

namespace vorn {

struct FrequencyBand {
    enum class Kind {
        lowpass,   // keeps d <= outer
        highpass,  // keeps d > outer
        bandpass,  // keeps inner <= d <= outer
        bandstop,  // drops inner <= d <= outer
        notch      // drops discs of `outer` about every peak p and its mirror -p
    };
    Kind kind = Kind::lowpass;
    double inner = 0.0;  // radii in cycles per image, >= 0 (Inf allowed)
    double outer = 0.0;
    // notch: n_peaks peaks, each its row then its column frequency, signed,
    // in cycles per image, finite (any real values, counted round the
    // periodic spectrum). The caller's array: a band holds nothing of its
    // own, so the R glue may raise an error with one alive.
    const double* peaks = nullptr;
    std::size_t n_peaks = 0;
};

// Writes the mask times `scale` for frequencies kr = 0 .. rows / 2 of every
// column frequency kc = 0 .. cols - 1, half_rows(rows) values per column,
// column-major. Ticks once per column.
void frequency_band_half(const FrequencyBand& band, int rows, int cols, double scale,
                         double* half, const WorkHook& tick = {});

}  // namespace vorn

#endif

#include "core/exact_fp.h"
#include "fft/frequency_bands.h"

#include <cmath>
#include <cstddef>

#include "core/scratch.h"
#include "fft/fft_plans.h"

namespace vorn {

namespace {

// Squared distance from frequency k to p along an axis of n, the shorter
// way round: the spectrum is periodic, so a peak near one edge also lies
// near the other.
double axis_distance2(int k, double p, int n) {
    double d = std::fmod(std::fabs(static_cast<double>(k) - p), static_cast<double>(n));
    if (n - d < d) d = n - d;
    return d * d;
}

bool in_ring(double d, double inner, double outer) { return d >= inner && d <= outer; }

}  // namespace

void frequency_band_half(const FrequencyBand& band, int rows, int cols, double scale,
                         double* half, const WorkHook& tick) {
    const int h = static_cast<int>(half_rows(rows));
    // Distances, not their squares, are compared with the radii: sqrt rounds
    // correctly, so a radius given as sqrt(u^2 + v^2) holds frequency (u, v)
    // however its square would round.
    typedef FrequencyBand::Kind Kind;

    if (band.kind != Kind::notch) {
        // Distances to the zero frequency: rows kr <= rows / 2 are kr away.
        const PooledDoubles row2 = pooled_doubles(static_cast<std::size_t>(h));
        for (int kr = 0; kr < h; ++kr) row2[kr] = static_cast<double>(kr) * kr;
        for (int kc = 0; kc < cols; ++kc) {
            const double c2 = axis_distance2(kc, 0.0, cols);
            double* out = half + static_cast<std::size_t>(kc) * h;
            for (int kr = 0; kr < h; ++kr) {
                const double d = std::sqrt(row2[kr] + c2);
                bool keep = false;
                switch (band.kind) {
                case Kind::lowpass: keep = d <= band.outer; break;
                case Kind::highpass: keep = d > band.outer; break;
                case Kind::bandpass: keep = in_ring(d, band.inner, band.outer); break;
                case Kind::bandstop: keep = !in_ring(d, band.inner, band.outer); break;
                case Kind::notch: break;
                }
                out[kr] = keep ? scale : 0.0;
            }
            tick();
        }
        return;
    }

    // A notch: every peak p and -p, which keeps the mask symmetric, so the
    // half spectrum carries the whole product.
    const std::size_t n_peaks = 2 * band.n_peaks;
    const PooledDoubles peaks = pooled_doubles(2 * n_peaks);  // (u, v) of each
    for (std::size_t p = 0; p < band.n_peaks; ++p) {
        const double u = band.peaks[2 * p], v = band.peaks[2 * p + 1];
        peaks[4 * p] = u;
        peaks[4 * p + 1] = v;
        peaks[4 * p + 2] = -u;
        peaks[4 * p + 3] = -v;
    }
    const PooledDoubles row2 = pooled_doubles(static_cast<std::size_t>(h) * n_peaks);
    for (std::size_t p = 0; p < n_peaks; ++p) {
        for (int kr = 0; kr < h; ++kr) row2[p * h + kr] = axis_distance2(kr, peaks[2 * p], rows);
    }
    const PooledDoubles c2 = pooled_doubles(n_peaks);
    for (int kc = 0; kc < cols; ++kc) {
        for (std::size_t p = 0; p < n_peaks; ++p) c2[p] = axis_distance2(kc, peaks[2 * p + 1], cols);
        double* out = half + static_cast<std::size_t>(kc) * h;
        for (int kr = 0; kr < h; ++kr) {
            bool drop = false;
            for (std::size_t p = 0; p < n_peaks && !drop; ++p) {
                drop = std::sqrt(row2[p * h + kr] + c2[p]) <= band.outer;
            }
            out[kr] = drop ? 0.0 : scale;
        }
        tick();
    }
}

}  // namespace vorn

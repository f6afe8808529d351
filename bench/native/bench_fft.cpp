// The FFTW frequency filters, beside the rows that bench_masks.R and
// bench_masks.py record for fft_filter (R's stats::fft path, numpy), on the
// same images; and on 2047 x 2049, whose odd extents with large prime
// factors are the slow case of a mixed-radix transform.
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "fft/fft_filter.h"
#include "fft/fft_masks.h"
#include "interface.h"

namespace {

struct Size {
    int rows, cols;
    std::string name() const { return std::to_string(rows) + "x" + std::to_string(cols); }
};

// The saved image of bench_masks.R for its square sizes, else grey levels
// drawn here (the values do not change the time of a transform).
std::vector<double> bench_input(const Size& s) {
    if (s.rows == s.cols && (s.rows == 512 || s.rows == 2048)) {
        return load_image("masks" + std::to_string(s.rows), s.rows, s.cols);
    }
    std::vector<double> img(static_cast<std::size_t>(s.rows) * s.cols);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(0.0, 255.0);
    for (double& v : img) v = u(gen);
    return img;
}

vorn::MaskShape lowpass_shape(const Size& s) {
    vorn::MaskShape shape;
    shape.kind = vorn::MaskShape::Kind::lowpass;
    shape.radius = s.rows / 8;  // as bench_masks.R
    return shape;
}

typedef std::function<void(const Size&, const std::vector<double>& img,
                           const std::vector<double>& mask, std::vector<double>& out)> Body;

void register_fft(const std::string& operation, const Size& s, Body body) {
    benchmark::RegisterBenchmark(
        bench_name("masks", operation, s.name()).c_str(), [s, body](benchmark::State& state) {
            const std::vector<double> img = bench_input(s);
            std::vector<double> mask(img.size()), out(img.size());
            vorn::centred_mask(lowpass_shape(s), s.rows, s.cols, mask.data());
            body(s, img, mask, out);  // plans made outside the timing
            for (auto _ : state) {
                body(s, img, mask, out);
                benchmark::DoNotOptimize(out.data());
            }
        })->Unit(benchmark::kMillisecond);
}

// The same product through one 2-D plan each way: with FFTW_MEASURE, what
// the reproducible plans cost (planning, seconds, is not timed); with
// FFTW_ESTIMATE, what the two blocked passes of fft_plans.h save.
void register_two_d(const Size& s, const char* what, unsigned flags) {
    benchmark::RegisterBenchmark(
        bench_name("masks", what, s.name()).c_str(),
        [s, flags](benchmark::State& state) {
            const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
            const std::size_t h = vorn::half_rows(s.rows) * s.cols;
            vorn::AlignedBuffer<double> real(n);
            vorn::AlignedBuffer<std::complex<double>> half(h);
            fftw_complex* spectrum = reinterpret_cast<fftw_complex*>(half.data());
            fftw_plan forward = fftw_plan_dft_r2c_2d(s.cols, s.rows, real.data(), spectrum,
                                                     flags | FFTW_PRESERVE_INPUT);
            fftw_plan backward = fftw_plan_dft_c2r_2d(s.cols, s.rows, spectrum, real.data(),
                                                      flags | FFTW_DESTROY_INPUT);
            const std::vector<double> img = bench_input(s);
            vorn::SpectralFilter filter(s.rows, s.cols);
            filter.set_mask(lowpass_shape(s));
            std::memcpy(real.data(), img.data(), sizeof(double) * n);
            for (auto _ : state) {
                fftw_execute(forward);
                const double* m = filter.half_mask();
                for (std::size_t i = 0; i < h; ++i) half.data()[i] *= m[i];
                fftw_execute(backward);
                benchmark::DoNotOptimize(real.data());
            }
            fftw_destroy_plan(forward);
            fftw_destroy_plan(backward);
            fftw_forget_wisdom();  // keep it from the ESTIMATE rows of this run
        })->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    for (const Size& s : {Size{512, 512}, Size{2048, 2048}, Size{2047, 2049}}) {
        register_fft("fft_filter", s, [](const Size& z, const std::vector<double>& img,
                                         const std::vector<double>& mask, std::vector<double>& out) {
            vorn::fft_filter_core(img.data(), z.rows, z.cols, mask.data(), out.data());
        });
        register_fft("lowpass, mask in the half layout", s,
                     [](const Size& z, const std::vector<double>& img, const std::vector<double>&,
                        std::vector<double>& out) {
                         vorn::fft_filter_core(img.data(), z.rows, z.cols, lowpass_shape(z), out.data());
                     });
        register_fft("centred_spectrum", s, [](const Size& z, const std::vector<double>& img,
                                               const std::vector<double>&, std::vector<double>&) {
            static std::vector<std::complex<double>> spectrum;
            spectrum.resize(img.size());
            vorn::centred_spectrum_core(img.data(), z.rows, z.cols, spectrum.data());
            benchmark::DoNotOptimize(spectrum.data());
        });
        register_fft("lowpass_mask, column by column", s,
                     [](const Size& z, const std::vector<double>&, const std::vector<double>&,
                        std::vector<double>& out) {
                         vorn::centred_mask(lowpass_shape(z), z.rows, z.cols, out.data());
                     });
    }
    register_two_d(Size{2048, 2048}, "fft_filter, FFTW_MEASURE plans", FFTW_MEASURE);
    register_two_d(Size{2048, 2048}, "fft_filter, one 2-D FFTW_ESTIMATE plan", FFTW_ESTIMATE);
    return true;
}();

}  // namespace

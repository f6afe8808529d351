// Images and comparisons shared by the tests of the padded-window kernels.
#ifndef VORN_WINDOW_TEST_DATA_H
#define VORN_WINDOW_TEST_DATA_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "window/border.h"

namespace window_test {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bit for bit, except that any NaN equals any NaN (which of two NaNs an
// operation keeps is not part of any result). Returns the first differing
// index, or -1.
inline std::int64_t first_difference(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return static_cast<std::int64_t>(i);
    }
    return -1;
}

// Random values with a share drawn from `pool`: ties, both zeros, and the
// values that break a careless comparison or sum.
inline std::vector<double> image_from(std::int64_t rows, std::int64_t cols, std::mt19937_64& rng,
                                      const std::vector<double>& pool, int pool_share_in_8) {
    std::vector<double> img(static_cast<std::size_t>(rows * cols));
    for (double& v : img) {
        const std::uint64_t u = rng();
        v = static_cast<int>(u % 8) < pool_share_in_8
                ? pool[(u >> 8) % pool.size()]
                : std::ldexp(static_cast<double>(u >> 11), -50) - 4096.0;
    }
    return img;
}

inline const std::vector<double>& adversarial_pool() {
    static const std::vector<double> pool = {kNaN, -0.0, 0.0, kInf, -kInf, DBL_MIN, -DBL_MIN, 5e-324,
                                             DBL_MAX, -DBL_MAX, 1e16, 1.0, -1.0, 0.1, 3.0, 3.0};
    return pool;
}

// `band` padded for a size x size window.
inline std::vector<double> padded(const std::vector<double>& band, std::int64_t rows, std::int64_t cols,
                                  std::int64_t size, vorn::Border mode, double value = 0.0) {
    const std::int64_t h = vorn::window_halo(size);
    std::vector<double> out(vorn::padded_size(rows, cols, h));
    vorn::pad_band(band.data(), rows, cols, h, mode, value, out.data());
    return out;
}

inline std::string describe(std::int64_t rows, std::int64_t cols, std::int64_t size, bool centre,
                            bool na_rm) {
    return std::to_string(rows) + "x" + std::to_string(cols) + " size " + std::to_string(size) +
           (centre ? " centre" : " no centre") + (na_rm ? " na.rm" : "");
}

}  // namespace window_test

#endif

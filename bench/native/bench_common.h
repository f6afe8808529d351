// Shared by the native benchmarks. A benchmark is registered under the name
// "topic:operation|size" so that the report can line it up with the R and
// Python rows of the same operation and size.
#ifndef VORN_BENCH_COMMON_H
#define VORN_BENCH_COMMON_H

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// The rows x cols image that bench_image() saved (column-major float64).
inline std::vector<double> load_image(const std::string& name, int rows, int cols) {
    std::vector<double> img(static_cast<size_t>(rows) * cols);
    const std::string path = std::string(VORN_BENCH_DATA) + "/" + name + ".f64";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("missing benchmark image " + path);
    const size_t got = std::fread(img.data(), sizeof(double), img.size(), f);
    std::fclose(f);
    if (got != img.size()) throw std::runtime_error("short benchmark image " + path);
    return img;
}

inline std::string bench_name(const std::string& topic, const std::string& operation,
                              const std::string& size) {
    return topic + ":" + operation + "|" + size;
}

#endif

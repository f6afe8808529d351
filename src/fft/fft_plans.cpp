#include "fft/fft_plans.h"

#include <cstdlib>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core/huge_pages.h"

namespace vorn {

namespace {

typedef std::tuple<int, int, int> PlanKey;  // rows, cols, direction

// A session sees few shapes, but a loop over images of ever new sizes must
// not grow the cache without bound: past this many plans the least recently
// used one goes.
const std::size_t kMaxCachedPlans = 64;

struct CachedPlan {
    fftw_plan plan;
    unsigned long long last_use;
};

// Destroys what is left at unload (or exit) too, should fft_release_plans()
// not have been called; FFTW keeps no C++ state, so that is safe then.
struct PlanCache {
    std::map<PlanKey, CachedPlan> plans;
    ~PlanCache() {
        for (auto& entry : plans) fftw_destroy_plan(entry.second.plan);
    }
};

std::map<PlanKey, CachedPlan>& cache() {
    static PlanCache cached;
    return cached.plans;
}

unsigned long long use_clock = 0;

void evict_least_recent() {
    std::map<PlanKey, CachedPlan>& plans = cache();
    auto oldest = plans.begin();
    for (auto it = plans.begin(); it != plans.end(); ++it) {
        if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    fftw_destroy_plan(oldest->second.plan);
    plans.erase(oldest);
}

// FFTW's wisdom is process-wide, and the planner takes a plan from wisdom
// of more patient planning (FFTW_MEASURE, from another package in the same
// R session, say) over its own estimate. Planning with no wisdom gives every
// session the same plan; what others had is put back afterwards.
class WithoutWisdom {
public:
    WithoutWisdom() : saved_(fftw_export_wisdom_to_string()) {
        if (saved_ == nullptr) throw std::bad_alloc();
        fftw_forget_wisdom();
    }
    ~WithoutWisdom() {
        fftw_forget_wisdom();
        fftw_import_wisdom_from_string(saved_);
        std::free(saved_);
    }
    WithoutWisdom(const WithoutWisdom&) = delete;
    WithoutWisdom& operator=(const WithoutWisdom&) = delete;

private:
    char* saved_;
};

fftw_plan make_plan(int rows, int cols, FftDirection direction) {
    // Planned on fftw_malloc'd arrays, whose alignment every execution must
    // match; FFTW_ESTIMATE does not touch their contents.
    AlignedBuffer<double> real(static_cast<std::size_t>(rows) * cols);
    AlignedBuffer<std::complex<double>> half(half_rows(rows) * cols);
    fftw_complex* spectrum = reinterpret_cast<fftw_complex*>(half.data());
    WithoutWisdom isolated;
    fftw_plan plan = direction == FftDirection::forward
        ? fftw_plan_dft_r2c_2d(cols, rows, real.data(), spectrum,
                               FFTW_ESTIMATE | FFTW_PRESERVE_INPUT)
        : fftw_plan_dft_c2r_2d(cols, rows, spectrum, real.data(),
                               FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (plan == nullptr) {
        throw std::runtime_error("FFTW could not plan a transform of " + std::to_string(rows) +
                                 " x " + std::to_string(cols));
    }
    return plan;
}

}  // namespace

fftw_plan fft_plan(int rows, int cols, FftDirection direction) {
    if (rows < 1 || cols < 1) throw std::invalid_argument("a transform needs rows and columns");
    std::map<PlanKey, CachedPlan>& plans = cache();
    const PlanKey key(rows, cols, static_cast<int>(direction));
    auto found = plans.find(key);
    if (found != plans.end()) {
        found->second.last_use = ++use_clock;
        return found->second.plan;
    }
    fftw_plan plan = make_plan(rows, cols, direction);
    if (plans.size() >= kMaxCachedPlans) evict_least_recent();
    try {
        plans.emplace(key, CachedPlan{plan, ++use_clock});
    } catch (...) {
        fftw_destroy_plan(plan);
        throw;
    }
    return plan;
}

bool fft_alignment_matches(const void* p) {
    // fftw_malloc'd arrays have alignment 0 in FFTW's terms.
    return fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))) == 0;
}

std::size_t fft_cached_plans() { return cache().size(); }

void fft_release_plans() {
    for (auto& entry : cache()) fftw_destroy_plan(entry.second.plan);
    cache().clear();
}

template <class T>
void AlignedBuffer<T>::reset(std::size_t n) {
    fftw_free(data_);
    data_ = nullptr;
    size_ = 0;
    if (n == 0) return;
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(fftw_malloc(n * sizeof(T)));
    if (data_ == nullptr) throw std::bad_alloc();
    // Fresh on every call for a large image: huge pages fault it in faster.
    advise_huge_pages(data_, n * sizeof(T));
    size_ = n;
}

template class AlignedBuffer<double>;
template class AlignedBuffer<std::complex<double>>;

}  // namespace vorn

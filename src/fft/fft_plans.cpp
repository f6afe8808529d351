#include "fft/fft_plans.h"

#include <cstdlib>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/huge_pages.h"

namespace vorn {

namespace {

typedef std::pair<int, int> PlanKey;  // rows, cols

// A session sees few shapes, but a loop over images of ever new sizes must
// not grow the cache without bound: past this many shapes the least recently
// used one goes.
const std::size_t kMaxCachedShapes = 64;

void destroy(FftShapePlans& p) {
    for (fftw_plan plan : {p.real_forward, p.real_backward, p.across_forward[0], p.across_forward[1],
                           p.across_backward[0], p.across_backward[1]}) {
        if (plan != nullptr) fftw_destroy_plan(plan);
    }
}

struct CachedPlan {
    FftShapePlans plans;
    unsigned long long last_use;
};

// Destroys what is left at unload (or exit) too, should fft_release_plans()
// not have been called; FFTW keeps no C++ state, so that is safe then.
struct PlanCache {
    std::map<PlanKey, CachedPlan> plans;
    ~PlanCache() {
        for (auto& entry : plans) destroy(entry.second.plans);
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
    destroy(oldest->second.plans);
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

void check_planned(fftw_plan plan, int rows, int cols) {
    if (plan == nullptr) {
        throw std::runtime_error("FFTW could not plan a transform of " + std::to_string(rows) +
                                 " x " + std::to_string(cols));
    }
}

// Owns the plans while they are made, so that a failure midway leaks none.
struct PlansUnderway {
    FftShapePlans p{};
    ~PlansUnderway() { destroy(p); }
};

FftShapePlans make_plans(int rows, int cols) {
    // Planned on fftw_malloc'd arrays, whose alignment every execution must
    // match; FFTW_ESTIMATE does not touch their contents.
    const int h = static_cast<int>(half_rows(rows));
    AlignedBuffer<double> real(static_cast<std::size_t>(rows) * cols);
    AlignedBuffer<std::complex<double>> half(static_cast<std::size_t>(h) * cols);
    AlignedBuffer<std::complex<double>> block(static_cast<std::size_t>(kFftBlockRows) * cols);
    fftw_complex* spectrum = reinterpret_cast<fftw_complex*>(half.data());
    fftw_complex* scratch = reinterpret_cast<fftw_complex*>(block.data());
    WithoutWisdom isolated;
    PlansUnderway made;
    FftShapePlans& p = made.p;
    int n = rows;
    p.real_forward = fftw_plan_many_dft_r2c(1, &n, cols, real.data(), nullptr, 1, rows, spectrum,
                                            nullptr, 1, h, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    check_planned(p.real_forward, rows, cols);
    p.real_backward = fftw_plan_many_dft_c2r(1, &n, cols, spectrum, nullptr, 1, h, real.data(),
                                             nullptr, 1, rows, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    check_planned(p.real_backward, rows, cols);
    p.block_rows[0] = h < kFftBlockRows ? h : kFftBlockRows;
    p.block_rows[1] = h > kFftBlockRows ? h % kFftBlockRows : 0;
    n = cols;
    for (int which = 0; which < 2; ++which) {
        const int b = p.block_rows[which];
        if (b == 0) continue;
        p.across_forward[which] = fftw_plan_many_dft(1, &n, b, scratch, nullptr, b, 1, scratch, nullptr, b,
                                                     1, FFTW_FORWARD, FFTW_ESTIMATE);
        check_planned(p.across_forward[which], rows, cols);
        p.across_backward[which] = fftw_plan_many_dft(1, &n, b, scratch, nullptr, b, 1, scratch, nullptr,
                                                      b, 1, FFTW_BACKWARD, FFTW_ESTIMATE);
        check_planned(p.across_backward[which], rows, cols);
    }
    const FftShapePlans done = p;
    p = FftShapePlans{};
    return done;
}

}  // namespace

const FftShapePlans& fft_plans(int rows, int cols) {
    if (rows < 1 || cols < 1) throw std::invalid_argument("a transform needs rows and columns");
    std::map<PlanKey, CachedPlan>& plans = cache();
    const PlanKey key(rows, cols);
    auto found = plans.find(key);
    if (found != plans.end()) {
        found->second.last_use = ++use_clock;
        return found->second.plans;
    }
    PlansUnderway made;
    made.p = make_plans(rows, cols);
    if (plans.size() >= kMaxCachedShapes) evict_least_recent();
    auto placed = plans.emplace(key, CachedPlan{made.p, ++use_clock}).first;
    made.p = FftShapePlans{};
    return placed->second.plans;
}

bool fft_alignment_matches(const void* p) {
    // fftw_malloc'd arrays have alignment 0 in FFTW's terms.
    return fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))) == 0;
}

std::size_t fft_cached_plans() { return cache().size(); }

void fft_release_plans() {
    for (auto& entry : cache()) destroy(entry.second.plans);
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

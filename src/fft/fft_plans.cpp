#include "fft/fft_plans.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/huge_pages.h"

namespace vorn {

void* (*fft_buffer_allocator)(std::size_t bytes) = fftw_malloc;

struct ChirpTransform {
    int n = 0, m = 0;
    // Length m, out of place (faster than in place): the first half of a
    // work array of 2m to the second, and back.
    fftw_plan forward_m = nullptr, backward_m = nullptr;
    AlignedBuffer<std::complex<double>> chirp;   // w_j, j < n
    AlignedBuffer<std::complex<double>> kernel;  // transform of conj w around 0, over m
    ~ChirpTransform() {
        if (forward_m != nullptr) fftw_destroy_plan(forward_m);
        if (backward_m != nullptr) fftw_destroy_plan(backward_m);
    }
};

namespace {

int chirp_length(int n) {
    int m = 1;
    while (m < 2 * n - 1) m *= 2;
    return m;
}

int largest_prime_factor(int n) {
    int largest = 1;
    for (int f = 2; static_cast<long long>(f) * f <= n; ++f) {
        while (n % f == 0) {
            n /= f;
            largest = f;
        }
    }
    return n > 1 ? n : largest;
}

// sign -1 forward, +1 backward. X[k] = w_k sum_j (x_j w_j) conj(w_{k-j}),
// from jk = (j^2 + k^2 - (k - j)^2) / 2.
ChirpTransform* make_chirp(int n, int sign) {
    std::unique_ptr<ChirpTransform> t(new ChirpTransform);
    t->n = n;
    t->m = chirp_length(n);
    const int m = t->m;
    t->chirp.reset(n);
    t->kernel.reset(m);
    AlignedBuffer<std::complex<double>> work(2 * static_cast<std::size_t>(m));
    fftw_complex* from = reinterpret_cast<fftw_complex*>(work.data());
    t->forward_m = fftw_plan_dft_1d(m, from, from + m, FFTW_FORWARD, FFTW_ESTIMATE);
    t->backward_m = fftw_plan_dft_1d(m, from + m, from, FFTW_BACKWARD, FFTW_ESTIMATE);
    if (t->forward_m == nullptr || t->backward_m == nullptr) {
        throw std::runtime_error("FFTW could not plan a transform of " + std::to_string(m));
    }
    const long double pi = 3.141592653589793238462643383279502884L;
    const long long period = 2LL * n;
    for (int j = 0; j < n; ++j) {
        const long double angle = sign * pi * static_cast<long double>((1LL * j * j) % period) / n;
        t->chirp.data()[j] = std::complex<double>(static_cast<double>(std::cos(angle)),
                                                  static_cast<double>(std::sin(angle)));
    }
    std::complex<double>* b = work.data();
    for (int l = 0; l < m; ++l) b[l] = 0.0;
    b[0] = std::conj(t->chirp.data()[0]);
    for (int l = 1; l < n; ++l) b[l] = b[m - l] = std::conj(t->chirp.data()[l]);
    fftw_execute(t->forward_m);
    for (int l = 0; l < m; ++l) t->kernel.data()[l] = b[m + l] / static_cast<double>(m);
    return t.release();
}

// Spelled out: std::complex's operator* takes a slow path to sort out
// infinities, which these finite products never need.
inline std::complex<double> times(std::complex<double> a, std::complex<double> b) {
    return std::complex<double>(a.real() * b.real() - a.imag() * b.imag(),
                                a.real() * b.imag() + a.imag() * b.real());
}

// out = the transform of in (n each); work holds 2m, fftw_malloc'd.
void run_chirp(const ChirpTransform& t, const std::complex<double>* in, std::complex<double>* out,
               std::complex<double>* work) {
    const std::complex<double>* w = t.chirp.data();
    for (int j = 0; j < t.n; ++j) work[j] = times(in[j], w[j]);
    for (int j = t.n; j < t.m; ++j) work[j] = 0.0;
    fftw_complex* f = reinterpret_cast<fftw_complex*>(work);
    fftw_execute_dft(t.forward_m, f, f + t.m);
    const std::complex<double>* kernel = t.kernel.data();
    std::complex<double>* spectrum = work + t.m;
    for (int l = 0; l < t.m; ++l) spectrum[l] = times(spectrum[l], kernel[l]);
    fftw_execute_dft(t.backward_m, f + t.m, f);
    for (int k = 0; k < t.n; ++k) out[k] = times(work[k], w[k]);
}

// The transform of one packed column, z to z + rows.
void run_pair(fftw_plan plan, const ChirpTransform* chirp, std::complex<double>* z, int rows,
              std::complex<double>* work) {
    if (chirp != nullptr) {
        run_chirp(*chirp, z, z + rows, work);
    } else {
        fftw_execute_dft(plan, reinterpret_cast<fftw_complex*>(z), reinterpret_cast<fftw_complex*>(z + rows));
    }
}

typedef std::pair<int, int> PlanKey;  // rows, cols

// A session sees few shapes, but a loop over images of ever new sizes must
// not grow the cache without bound: past this many shapes the least recently
// used one goes.
const std::size_t kMaxCachedShapes = 64;

// A shape's plans, owned from the moment they start being made: a failure
// midway (std::bad_alloc, an FFTW that cannot plan) destroys those made so
// far and no others. They are made in place, on the heap, and never copied,
// so no copy can be destroyed twice or hold another's pointers.
struct OwnedPlans {
    FftShapePlans p{};
    OwnedPlans() = default;
    OwnedPlans(const OwnedPlans&) = delete;
    OwnedPlans& operator=(const OwnedPlans&) = delete;
    ~OwnedPlans() {
        for (fftw_plan plan : {p.real_forward[0], p.real_forward[1], p.real_backward[0], p.real_backward[1],
                               p.pair_forward, p.pair_backward, p.across_forward[0], p.across_forward[1],
                               p.across_backward[0], p.across_backward[1]}) {
            if (plan != nullptr) fftw_destroy_plan(plan);
        }
        delete p.chirp_forward;
        delete p.chirp_backward;
    }
};

struct CachedPlan {
    std::unique_ptr<OwnedPlans> plans;
    unsigned long long last_use;
};

// Destroys what is left at unload (or exit) too, should fft_release_plans()
// not have been called; FFTW keeps no C++ state, so that is safe then.
struct PlanCache {
    std::map<PlanKey, CachedPlan> plans;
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

// Fills `p` (all null) with the plans of the shape; whatever it made stays
// in `p` for its owner to destroy if it throws.
void make_plans(int rows, int cols, FftShapePlans& p) {
    // Planned on fftw_malloc'd arrays, whose alignment every execution must
    // match; FFTW_ESTIMATE does not touch their contents. The real plans
    // serve a block of columns at a time, so they are planned on one block.
    const int h = static_cast<int>(half_rows(rows));
    const bool real_plans = !fft_columns_by_chirp(rows) && !fft_columns_in_pairs(rows);
    const int block_columns = cols < kFftBlockColumns ? cols : kFftBlockColumns;
    AlignedBuffer<double> real(real_plans ? static_cast<std::size_t>(rows) * block_columns : 0);
    AlignedBuffer<std::complex<double>> half(real_plans ? static_cast<std::size_t>(h) * block_columns : 0);
    AlignedBuffer<std::complex<double>> block(static_cast<std::size_t>(kFftBlockRows) * cols);
    fftw_complex* spectrum = reinterpret_cast<fftw_complex*>(half.data());
    fftw_complex* scratch = reinterpret_cast<fftw_complex*>(block.data());
    WithoutWisdom isolated;
    int n = rows;
    if (fft_columns_by_chirp(rows)) {
        p.chirp_forward = make_chirp(rows, -1);
        p.chirp_backward = make_chirp(rows, 1);
    } else if (fft_columns_in_pairs(rows)) {
        AlignedBuffer<std::complex<double>> pair(2 * static_cast<std::size_t>(rows));
        fftw_complex* from = reinterpret_cast<fftw_complex*>(pair.data());
        fftw_complex* to = from + rows;
        p.pair_forward = fftw_plan_dft_1d(rows, from, to, FFTW_FORWARD, FFTW_ESTIMATE);
        check_planned(p.pair_forward, rows, cols);
        p.pair_backward = fftw_plan_dft_1d(rows, from, to, FFTW_BACKWARD, FFTW_ESTIMATE);
        check_planned(p.pair_backward, rows, cols);
    } else {
        p.column_block[0] = block_columns;
        p.column_block[1] = cols > block_columns ? cols % block_columns : 0;
        for (int which = 0; which < 2; ++which) {
            const int m = p.column_block[which];
            if (m == 0) continue;
            p.real_forward[which] = fftw_plan_many_dft_r2c(1, &n, m, real.data(), nullptr, 1, rows, spectrum,
                                                           nullptr, 1, h, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
            check_planned(p.real_forward[which], rows, cols);
            p.real_backward[which] = fftw_plan_many_dft_c2r(1, &n, m, spectrum, nullptr, 1, h, real.data(),
                                                            nullptr, 1, rows, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
            check_planned(p.real_backward[which], rows, cols);
        }
    }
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
}

}  // namespace

const FftShapePlans& fft_plans(int rows, int cols) {
    if (rows < 1 || cols < 1) throw std::invalid_argument("a transform needs rows and columns");
    std::map<PlanKey, CachedPlan>& plans = cache();
    const PlanKey key(rows, cols);
    auto found = plans.find(key);
    if (found != plans.end()) {
        found->second.last_use = ++use_clock;
        return found->second.plans->p;
    }
    std::unique_ptr<OwnedPlans> made(new OwnedPlans());
    make_plans(rows, cols, made->p);
    if (plans.size() >= kMaxCachedShapes) evict_least_recent();
    // Should the map fail to take them, the entry being built still owns them.
    auto placed = plans.emplace(key, CachedPlan{std::move(made), ++use_clock}).first;
    return placed->second.plans->p;
}

bool fft_columns_in_pairs(int rows) {
    // FFTW has fast real codelets for factors up to 7; a larger prime factor
    // leaves the real transform to its generic solvers.
    int left = rows;
    for (int f = 2; f <= 7; ++f) {
        while (left % f == 0) left /= f;
    }
    return left > 1;
}

bool fft_columns_by_chirp(int rows) {
    // Where the power of two is short and FFTW would nest generic radices;
    // a smaller prime factor FFTW takes in its stride.
    return rows >= 64 && largest_prime_factor(rows) >= 41 && chirp_length(rows) < 3 * rows;
}

void fft_columns_forward(const FftShapePlans& plans, const double* in, std::complex<double>* half,
                         int rows, int cols, const WorkHook& tick) {
    const std::size_t h = half_rows(rows);
    if (plans.real_forward[0] != nullptr) {
        for (int c = 0; c < cols; c += plans.column_block[0]) {
            const int which = c + plans.column_block[0] <= cols ? 0 : 1;
            fftw_execute_dft_r2c(plans.real_forward[which], const_cast<double*>(in) + static_cast<std::size_t>(c) * rows,
                                 reinterpret_cast<fftw_complex*>(half + static_cast<std::size_t>(c) * h));
            tick();
        }
        return;
    }
    AlignedBuffer<std::complex<double>> pair(2 * static_cast<std::size_t>(rows));
    AlignedBuffer<std::complex<double>> work(plans.chirp_forward ? 2 * plans.chirp_forward->m : 0);
    std::complex<double>* z = pair.data();
    const std::complex<double>* spectrum = z + rows;
    for (int c = 0; c < cols; c += 2) {
        const double* a = in + static_cast<std::size_t>(c) * rows;
        // An odd last column goes with zeros, and its partner's spectrum is dropped.
        const bool partner = c + 1 < cols;
        if (partner) {
            const double* b = a + rows;
            for (int r = 0; r < rows; ++r) z[r] = std::complex<double>(a[r], b[r]);
        } else {
            for (int r = 0; r < rows; ++r) z[r] = std::complex<double>(a[r], 0.0);
        }
        run_pair(plans.pair_forward, plans.chirp_forward, z, rows, work.data());
        std::complex<double>* fa = half + static_cast<std::size_t>(c) * h;
        std::complex<double>* fb = partner ? fa + h : nullptr;
        // Halving is exact, so the split adds one rounding per part at most.
        fa[0] = std::complex<double>(spectrum[0].real(), 0.0);
        if (partner) fb[0] = std::complex<double>(spectrum[0].imag(), 0.0);
        for (std::size_t k = 1; k < h; ++k) {
            const std::complex<double> zk = spectrum[k];
            const std::complex<double> zm = std::conj(spectrum[rows - k]);
            fa[k] = 0.5 * (zk + zm);
            if (partner) {
                const std::complex<double> d = zk - zm;
                fb[k] = std::complex<double>(0.5 * d.imag(), -0.5 * d.real());
            }
        }
        tick();
    }
}

void fft_columns_backward(const FftShapePlans& plans, std::complex<double>* half, double* out,
                          int rows, int cols, const WorkHook& tick) {
    const std::size_t h = half_rows(rows);
    if (plans.real_backward[0] != nullptr) {
        for (int c = 0; c < cols; c += plans.column_block[0]) {
            const int which = c + plans.column_block[0] <= cols ? 0 : 1;
            fftw_execute_dft_c2r(plans.real_backward[which],
                                 reinterpret_cast<fftw_complex*>(half + static_cast<std::size_t>(c) * h),
                                 out + static_cast<std::size_t>(c) * rows);
            tick();
        }
        return;
    }
    AlignedBuffer<std::complex<double>> pair(2 * static_cast<std::size_t>(rows));
    AlignedBuffer<std::complex<double>> work(plans.chirp_backward ? 2 * plans.chirp_backward->m : 0);
    std::complex<double>* z = pair.data();
    const std::complex<double>* back = z + rows;
    // A real inverse reads only the real part of the zero frequency (and of
    // the middle one of an even extent); so does the join.
    const std::size_t last = rows % 2 == 0 ? h - 1 : h;
    for (int c = 0; c < cols; c += 2) {
        const std::complex<double>* fa = half + static_cast<std::size_t>(c) * h;
        const bool partner = c + 1 < cols;
        const std::complex<double>* fb = partner ? fa + h : nullptr;
        const auto b_at = [&](std::size_t k) { return partner ? fb[k] : std::complex<double>(); };
        z[0] = std::complex<double>(fa[0].real(), b_at(0).real());
        for (std::size_t k = 1; k < last; ++k) {
            const std::complex<double> a = fa[k], b = b_at(k);
            z[k] = std::complex<double>(a.real() - b.imag(), a.imag() + b.real());
            z[rows - k] = std::complex<double>(a.real() + b.imag(), b.real() - a.imag());
        }
        if (last != h) z[h - 1] = std::complex<double>(fa[h - 1].real(), b_at(h - 1).real());
        run_pair(plans.pair_backward, plans.chirp_backward, z, rows, work.data());
        double* a = out + static_cast<std::size_t>(c) * rows;
        for (int r = 0; r < rows; ++r) a[r] = back[r].real();
        if (partner) {
            double* b = a + rows;
            for (int r = 0; r < rows; ++r) b[r] = back[r].imag();
        }
        tick();
    }
}

bool fft_alignment_matches(const void* p) {
    // fftw_malloc'd arrays have alignment 0 in FFTW's terms.
    return fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))) == 0;
}

std::size_t fft_cached_plans() { return cache().size(); }

void fft_release_plans() { cache().clear(); }

template <class T>
void AlignedBuffer<T>::reset(std::size_t n) {
    fftw_free(data_);
    data_ = nullptr;
    size_ = 0;
    if (n == 0) return;
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(fft_buffer_allocator(n * sizeof(T)));
    if (data_ == nullptr) throw std::bad_alloc();
    // Fresh on every call for a large image: huge pages fault it in faster.
    advise_huge_pages(data_, n * sizeof(T));
    size_ = n;
}

template class AlignedBuffer<double>;
template class AlignedBuffer<std::complex<double>>;

}  // namespace vorn

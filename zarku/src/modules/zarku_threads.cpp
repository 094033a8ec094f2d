#include "zarku/src/modules/zarku_threads.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "lib/threads.h"
#include "zarku/src/modules/method.h"

// OpenBLAS's thread control, when the BLAS in use has one.
extern "C" {
void openblas_set_num_threads(int n) __attribute__((weak));
int openblas_get_num_threads(void) __attribute__((weak));
}

namespace zarku::zarku_threads_module {
namespace {

bool have_blas_control() {
    return openblas_get_num_threads != nullptr && openblas_set_num_threads != nullptr;
}

// OpenBLAS takes its count from the first of these that holds a positive number.
bool blas_count_in_environment() {
    for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"})
        if (const char* v = std::getenv(name); v != nullptr && std::atoi(v) > 0)
            return true;
    return false;
}

// The BLAS's own variables: a count set there is the BLAS's whatever the job's card says.
bool blas_variable_set() {
    for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS"})
        if (const char* v = std::getenv(name); v != nullptr && std::atoi(v) > 0)
            return true;
    return false;
}

// The job's THREADS= where its card gives one and no BLAS variable holds a count, else 0.
int card_count_for_blas() {
    const int n = zarku_method_module::zarku_method.threads;
    return n > 0 && !blas_variable_set() ? n : 0;
}

struct Blas_start {
    bool caller_chose = true;
    int own = 0; // the count OpenBLAS chose when it was loaded
};

// Read when this library is loaded, after OpenBLAS (a dependency) has read the same environment.
Blas_start blas_start;
int blas_handed = 0; // the count last given to BLAS here
int blas_most = 0;   // the most threads BLAS was seen with

__attribute__((constructor)) void note_blas_start() {
    if (!have_blas_control())
        return;
    blas_start.caller_chose = blas_count_in_environment();
    blas_start.own = openblas_get_num_threads();
    blas_most = blas_start.own;
}

int blas_now() {
    const int n = openblas_get_num_threads();
    blas_most = std::max(blas_most, n);
    return n;
}

} // namespace

int blas_threads_for_job_count() {
    if (!have_blas_control())
        return 0;
    const int now = blas_now();
    if (const int card = card_count_for_blas(); card > 0)
        return card;
    // A count other than OpenBLAS's own or ours was set by the caller or the host: it stays.
    if (blas_start.caller_chose || (now != blas_start.own && now != blas_handed))
        return now;
    // The job's own count (THREADS= on its card before the process's).
    return job_threads();
}

void blas_threads_for_job() {
    if (!have_blas_control())
        return;
    const int card = card_count_for_blas();
    if (card == 0 && blas_start.caller_chose)
        return;
    const int now = blas_now();
    if (card == 0 && now != blas_start.own && now != blas_handed)
        return;
    const int n = job_threads();
    if (n != now)
        openblas_set_num_threads(n);
    blas_handed = n;
    blas_now();
}

int blas_threads() {
    return have_blas_control() ? blas_now() : 0;
}

int blas_threads_started() {
    if (!have_blas_control())
        return 0;
    blas_now();
    return blas_most;
}

int job_threads() {
    const int n = zarku_method_module::zarku_method.threads;
    return n > 0 ? n : kestro::threads::count();
}

Serial_blas::Serial_blas() {
    if (have_blas_control()) {
        saved_ = blas_now();
        if (saved_ != 1)
            openblas_set_num_threads(1);
    }
}

Serial_blas::~Serial_blas() {
    if (saved_ > 1)
        openblas_set_num_threads(saved_);
}

int work_blocks(std::size_t buffer_doubles) {
    // 120 = 8 x 15: even shares on 1 to 6, 8, 10, 12 and 15 threads.
    constexpr std::size_t most = 120, fewest = 16;
    constexpr std::size_t budget = std::size_t{512} << 20;
    const std::size_t bytes = std::max<std::size_t>(buffer_doubles, 1) * sizeof(double);
    return static_cast<int>(std::clamp(budget / bytes, fewest, most));
}

std::vector<std::vector<int>> longest_first(const std::vector<double>& cost, int blocks) {
    std::vector<int> order(cost.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return cost[static_cast<std::size_t>(a)] > cost[static_cast<std::size_t>(b)];
    });
    const auto nb = static_cast<std::size_t>(std::max(blocks, 1));
    std::vector<std::vector<int>> out(nb);
    std::vector<double> load(nb, 0.0);
    for (const int k : order) {
        const auto least =
            static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        load[least] += cost[static_cast<std::size_t>(k)];
        out[least].push_back(k);
    }
    for (auto& list : out)
        std::sort(list.begin(), list.end());
    return out;
}

void sum_in_order(double* dst, const std::vector<const double*>& parts, std::size_t n,
                  int threads) {
    if (parts.empty() || n == 0)
        return;
    const auto count = static_cast<std::ptrdiff_t>(n);
    // Small sums are not worth a region.
    const int nt = n < 4096 ? 1 : threads;
#pragma omp parallel for num_threads(nt) schedule(static)
    for (std::ptrdiff_t e = 0; e < count; ++e) {
        double s = dst[e];
        for (const double* p : parts)
            s += p[e];
        dst[e] = s;
    }
}

} // namespace zarku::zarku_threads_module

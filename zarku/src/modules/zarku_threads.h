// Threads of the engine's kernels: the job's thread count, BLAS held to one thread inside a
// threaded region, the fixed blocks of work of a threaded build and the element-wise sum of
// their buffers in block order. Outside the regions BLAS runs on the process's count: a job's
// own THREADS=n never changes it, as a BLAS on other threads rounds its eigensolvers differently
// and the job would no longer give the same bits on every count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

#include "lib/export.h"

namespace zarku::zarku_threads_module {

// The job card's THREADS=n when given, else the process's count (OMP_NUM_THREADS, what the
// host set, or the cores free when the count was first asked for).
int job_threads();

// At the start of a job, and of every energy call of the semi-empirical engines: BLAS
// (OpenBLAS; nothing for another BLAS) gets the process's count (kestro::threads::count) when the
// caller chose none for it, neither through OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS or
// OMP_NUM_THREADS nor by setting OpenBLAS's count itself. OpenBLAS's own choice, every core,
// competes with the other work on a busy machine.
KESTRO_EXPORT void blas_threads_for_job();

// The BLAS count blas_threads_for_job gives (the present one where it leaves it); 0 when the
// BLAS has no thread control.
int blas_threads_for_job_count();

// The thread count of the BLAS in use; 0 when it has no thread control.
int blas_threads();

// The most threads the BLAS has been given in this process, counted where it is given a count
// here (its worker threads stay when the count is lowered); 0 without thread control.
int blas_threads_started();

// While alive, BLAS runs on one thread; the earlier count comes back afterwards. Exported for
// the semi-empirical subsystem solvers, which run LAPACK on several threads at once.
class KESTRO_EXPORT Serial_blas {
public:
    Serial_blas();
    ~Serial_blas();
    Serial_blas(const Serial_blas&) = delete;
    Serial_blas& operator=(const Serial_blas&) = delete;

private:
    int saved_ = 0;
};

// dst[e] += parts[0][e] + parts[1][e] + ... (left to right) for e < n, split over `threads`.
KESTRO_EXPORT void sum_in_order(double* dst, const std::vector<const double*>& parts, std::size_t n,
                                int threads);

// The number of fixed blocks a threaded build splits its work into, each block adding into a
// buffer of `buffer_doubles` of its own: as many as make every count up to 15 threads share them
// evenly, fewer when their buffers would pass 512 MB, never fewer than 16. The blocks do not
// depend on the thread count, nor does the order in which their buffers are summed, so a build
// gives the same bits on any count of threads.
int work_blocks(std::size_t buffer_doubles);

// Items 0 .. cost.size() - 1 split over `blocks`: longest first, each to the least loaded block
// (the lowest on ties), each block's items in increasing order. The split depends on the costs
// only.
std::vector<std::vector<int>> longest_first(const std::vector<double>& cost, int blocks);

// Runs body(block) for block 0 .. blocks - 1 on `threads` threads, each block on one thread and
// taken in turn by whichever thread is free. The first exception thrown by a body is rethrown
// after the region.
template <class Body> void run_blocks(int blocks, int threads, Body&& body) {
    std::exception_ptr failure;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int block = 0; block < blocks; ++block) {
        try {
            body(block);
        } catch (...) {
#pragma omp critical(zarku_run_blocks)
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace zarku::zarku_threads_module

// What the three MDIIS variants share: the caller's storage (iterates and residuals, np x nvec,
// one vector per column, slots 1-based), their four timers, the bordered DIIS system and thin
// BLAS calls over columns.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "rism/rism_timer.h"
#include "rism/safemem.h"

namespace kestro::mdiis_common {

struct Mdiis_storage {
    double* iterates = nullptr;
    double* residuals = nullptr;
    std::int64_t np = 0;
    std::int32_t nvec = 0;

    double* x(std::int32_t slot) const { return iterates + np * (slot - 1); }
    double* r(std::int32_t slot) const { return residuals + np * (slot - 1); }
};

struct Mdiis_timers {
    rism_timer_c::Rism_timer overlapTimer;
    rism_timer_c::Rism_timer restartTimer;
    rism_timer_c::Rism_timer lapackTimer;
    rism_timer_c::Rism_timer projectTimer;
};

void new_timers(Mdiis_timers& t, rism_timer_c::Rism_timer& parent);
void destroy_timers(Mdiis_timers& t);

// The components every variant has: step count, storage, process layout, parameters, timers.
struct Variant_base {
    std::int32_t istep = 0;
    Mdiis_storage storage;
    std::int32_t mpiRank = 0, mpiSize = 1, mpiComm = 0;
    double delta = 0.0, tolerance = 0.0, restart = 0.0;
    Mdiis_timers timers;
};

// Stores the parameters (istep 0) and the process layout, and makes the timers under `parent`.
void init_variant(Variant_base& v, double delta, double tolerance, double restart,
                  rism_timer_c::Rism_timer& parent, std::int32_t rank = 0, std::int32_t size = 1,
                  std::int32_t comm = 0);

// Points the storage at the caller's arrays; ends the run naming `who` when np or nvec is out
// of range or an array is missing.
void attach(Mdiis_storage& s, std::string_view who, double* iterates, double* residuals,
            std::int64_t np, std::int32_t nvec, std::int32_t minimumNvec);

// The overlap matrix afresh: nvec x nvec zeros.
void zero_overlap(safemem::Tracked2<double>& overlap, std::int32_t nvec);

// sqrt(overlap / np / mpiSize).
double rms(double overlap, std::int64_t np, std::int32_t mpiSize);

// The bordered DIIS matrix of order n + 1 (leading dimension nvec + 1) over the overlaps
// o(i, j) of the n vectors, and the right-hand side (-1, 0, ...) of nvec + 1 entries.
struct Diis_system {
    std::vector<double> a, b;
    std::vector<int> ipiv;
    int order = 0, lda = 0;
};
template <class Overlap> Diis_system diis_system(std::int32_t n, std::int32_t nvec, Overlap o) {
    Diis_system s;
    s.order = n + 1;
    s.lda = nvec + 1;
    s.a.assign(static_cast<std::size_t>(s.lda) * s.lda, 0.0);
    s.b.assign(static_cast<std::size_t>(s.lda), 0.0);
    s.ipiv.assign(static_cast<std::size_t>(s.lda), 0);
    auto at = [&](int i, int j) -> double& {
        return s.a[static_cast<std::size_t>((i - 1) + s.lda * (j - 1))];
    };
    for (int j = 2; j <= n + 1; ++j) {
        at(1, j) = -1.0;
        at(j, 1) = -1.0;
    }
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            at(i + 1, j + 1) = o(i, j);
    s.b[0] = -1.0;
    return s;
}

// LU factorisation and solve of the system in place; ends the run with `zero_pivot` for a
// singular matrix, `failed` for an illegal argument, and "Linear equation solver failed." when
// the solve reports one.
void lu_solve(Diis_system& sys, std::string_view zero_pivot, std::string_view failed);

// BLAS over columns of length np.
double dot(const double* a, const double* b, std::int64_t np);
void copy(const double* from, double* to, std::int64_t np);
void swap(double* a, double* b, std::int64_t np);
void axpy(double alpha, const double* x, double* y, std::int64_t np);
void scal(double alpha, double* x, std::int64_t np);
// y(j) (stride incy) := <column j of a, x> for the `columns` columns of a (np rows).
void gemv_t(const double* a, std::int64_t np, std::int32_t columns, const double* x, double* y,
            std::int32_t incy);
// y := beta y + alpha a c over `columns` columns of a; beta 0 never reads y.
void gemv_n(const double* a, std::int64_t np, std::int32_t columns, const double* c, double alpha,
            double beta, double* y);

} // namespace kestro::mdiis_common

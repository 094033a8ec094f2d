/*
 * Computes, once per step, the distance-dependent terms between this task's QM atoms and the
 * listed MM charges, and keeps them in the global qm2_rij_eqns store. qm2_calc_rij_and_eqns
 * decides whether the store must be created or enlarged, checks that the step's pairs fit, and
 * passes the raw buffer to fill_rij_eqns. Sizes come from rij_capacity and atom bounds from
 * qm_atom_range, so allocation and filling agree on the number of columns. With qmmmrij_incore
 * zero, the allocating and the filling entry point both return without touching the store.
 */
#include "xjq/qm2_calc_rij_and_eqns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {
namespace {

constexpr double bohr_per_angstrom = 1.8897259885789233;
constexpr double bohr2_per_angstrom2 = 3.5710643119105887;
constexpr double mm_core_exponent = 5.0;
constexpr const char* source = "xjq/qm2_calc_rij_and_eqns";

void allocate_store(std::int32_t natom, std::int32_t npairs) {
    const auto& nml = qmmm_module::qmmm_nml;
    auto& s = qmmm_module::qm2_rij_eqns;
    const auto range = qm_atom_range(qmmm_module::qmmm_struct.nquant_plus_nlink);
    const std::int64_t nq = range.last - range.first + 1;
    if (natom < 0 || npairs < 0)
        fatal_line("QMMM: QM-MM pair store: natom " + std::to_string(natom) + " and npairs " +
                   std::to_string(npairs) + " must not be negative.");
    // The count is formed in 64 bits and tested before the cast below, because qmmmrij_allocated
    // keeps it as a 32-bit number.
    const std::int64_t capacity =
        rij_capacity(npairs, nq, std::int64_t{natom} - qmmm_module::qmmm_struct.nquant);
    if (capacity > std::numeric_limits<std::int32_t>::max())
        fatal_line("QMMM: QM-MM pair store of " + std::to_string(capacity) +
                   " columns exceeds the 32-bit column count.");
    if (!s.qmmmrijdata.allocate(rij_rows * capacity))
        aass("ier==0", source, 153);
    s.qmmmrij_allocated = static_cast<std::int32_t>(capacity);
    if (nml.verbosity > 1 && qmmm_module::qmmm_mpi.is_master != 0) {
        units::write(units::run_log, "(a,i6,a,i6)",
                     {"QMMM: Allocating qmmmrijdata array as ", rij_rows, " x ", capacity});
        units::write(units::run_log, "(a,i10,a,i8)",
                     {"QMMM: to hold min npairs of ", npairs, " and nquant per thread of ", nq});
    }
}

} // namespace

// An unset, reversed or too long task range falls back to 1..n: with n = 10, a range 4-7 is kept
// while 8-12 becomes 1-10.
Qm_atom_range qm_atom_range(int n) {
    const auto& m = qmmm_module::qmmm_mpi;
    if (m.qm_first >= 1 && m.qm_first <= m.qm_last && m.qm_last <= n)
        return {m.qm_first, m.qm_last};
    return {1, n};
}

// The offsets d1 and 2*d2 lie along the line to the charge, on either side of the atom; the last
// entry has its offset across that line, so 4*d2*d2 adds to rb squared instead of shifting rb.
void multipole_rows(double rb, double d1, double d2, double rho1, double rho2, double* R) {
    R[0] = 1.0 / std::sqrt((rb + d1) * (rb + d1) + rho1 * rho1);
    R[1] = 1.0 / std::sqrt((rb - d1) * (rb - d1) + rho1 * rho1);
    R[2] = 1.0 / std::sqrt(rb * rb + rho2 * rho2);
    R[3] = 1.0 / std::sqrt((rb + 2 * d2) * (rb + 2 * d2) + rho2 * rho2);
    R[4] = 1.0 / std::sqrt((rb - 2 * d2) * (rb - 2 * d2) + rho2 * rho2);
    R[5] = 1.0 / std::sqrt(rb * rb + 4 * d2 * d2 + rho2 * rho2);
}

std::int64_t rij_capacity(std::int64_t npairs, std::int64_t nq, std::int64_t n_mm) {
    // For 100 pairs, 4 QM atoms and 110 MM atoms this is min(500, 440) = 440 columns, of which 400
    // get filled. A negative n_mm gives 0.
    return std::max<std::int64_t>(0, std::min(npairs * (nq + 1), n_mm * nq));
}

void fill_rij_eqns(const qm2_params_module::Qm2_params_type& p, int first, int last,
                   std::span<const double> x, std::span<const double> mm, int npairs,
                   std::span<double> store) {
    double* col = store.data();
    for (int i = first; i <= last; ++i) {
        const double xi = x[3 * (i - 1)], yi = x[3 * (i - 1) + 1], zi = x[3 * (i - 1) + 2];
        const double alpha = p.atom_alpha(i);
        const double* m = p.atom_multipole.data() + 6 * (i - 1);
        const double d1 = m[0], d2 = m[1], rho0 = m[2], rho1 = m[3], rho2 = m[4];
        const bool heavy = p.atom_norbs(i) == 4;
        // The column pointer advances in the loop header, so the continue for an atom without 4
        // orbitals still moves on by a whole column. Rows 6-11 of such a column are left unwritten
        // and must not be read.
        for (int j = 0; j < npairs; ++j, col += rij_rows) {
            const double dx = xi - mm[4 * j], dy = yi - mm[4 * j + 1], dz = zi - mm[4 * j + 2];
            const double r2 = dx * dx + dy * dy + dz * dz;
            const double rinv = 1.0 / std::sqrt(r2);
            const double r = r2 * rinv;
            col[0] = rinv;
            col[1] = r;
            col[2] = std::exp(-alpha * r);
            col[3] = std::exp(-mm_core_exponent * r);
            // rho0 is in bohr while r2 is in square angstroms, hence the conversion inside the
            // root.
            col[4] = 1.0 / std::sqrt(bohr2_per_angstrom2 * r2 + rho0 * rho0);
            if (!heavy)
                continue;
            multipole_rows(bohr_per_angstrom * r, d1, d2, rho1, rho2, col + 5);
        }
    }
}

void qm2_allocate_qm2_qmmm_rij_eqns(std::int32_t natom, std::int32_t npairs) {
    if (qmmm_module::qmmm_nml.qmmmrij_incore == 0)
        return;
    allocate_store(natom, npairs);
}

void qm2_calc_rij_and_eqns(std::span<const double> qm_coords, std::int32_t /*n_qml*/,
                           std::span<const double> mm_xyzq, std::int32_t natom,
                           std::int32_t npairs) {
    if (qmmm_module::qmmm_nml.qmmmrij_incore == 0)
        return;
    auto& rs = qmmm_module::qmmm_struct;
    auto& s = qmmm_module::qm2_rij_eqns;
    const int n = rs.nquant_plus_nlink;
    const auto range = qm_atom_range(n);
    if (npairs < 0 || static_cast<std::int64_t>(mm_xyzq.size()) < 4 * std::int64_t{npairs} ||
        static_cast<std::int64_t>(qm_coords.size()) < 3 * std::int64_t{n})
        fatal_line("QMMM: QM-MM pair store: npairs " + std::to_string(npairs) +
                   " is negative or longer than the pair list.");
    if (rs.rij_eqns_first_call != 0) {
        s.qmmmrijdata.release();
        allocate_store(natom, npairs);
        // Under adaptive QM/MM the flag stays 1, so each later call rebuilds the store too;
        // otherwise later calls take the branch that only enlarges it.
        rs.rij_eqns_first_call = abfqmmm_module::abfqmmm_param.abfqmmm == 1 ? 1 : 0;
    } else {
        const std::int64_t need =
            rij_capacity(npairs, range.last - range.first + 1, std::int64_t{natom} - rs.nquant);
        if (s.qmmmrij_allocated < need) {
            if (!s.qmmmrijdata.release())
                aass("ier==0", source, 66);
            allocate_store(natom, npairs);
        }
    }
    const std::int64_t columns = std::int64_t{range.last - range.first + 1} * npairs;
    // The capacity is capped by the MM atom count, so a list longer than that count can overrun
    // it: 50 pairs, 2 QM atoms and 40 MM atoms give 80 columns for 100 pairs. Stopping here keeps
    // fill_rij_eqns from writing past the end.
    if (columns > s.qmmmrij_allocated)
        fatal_line("QMMM: QM-MM pair store of " + std::to_string(s.qmmmrij_allocated) +
                   " columns cannot hold the step's " + std::to_string(columns) + " pairs.");
    fill_rij_eqns(qmmm_module::qm2_params, range.first, range.last, qm_coords, mm_xyzq, npairs,
                  {s.qmmmrijdata.data(), static_cast<std::size_t>(s.qmmmrijdata.size())});
}

} // namespace kestro

/*
 * Works through the constrained bonds one at a time and applies each velocity correction at once,
 * so later bonds of the same pass already see it. Correcting one bond disturbs its neighbours,
 * hence the repeated passes; the two halves of `moved` limit a pass to bonds with an end that
 * moved in the one before. check_layout tests sizes and offsets before a velocity is touched.
 * nb_used outlives the call, so a call with reuse depends on an earlier one without it.
 */
#include "kestro/md/rattle.h"

#include <algorithm>
#include <cmath>

#include "kestro/core/run_options.h"
#include "kestro/md/shake.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

// Last bond a pass visits, kept for calls made with reuse.
std::int32_t nb_used = 0;

constexpr int max_passes = 3000;

[[noreturn]] void refuse(std::string_view what, long long value, long long limit) {
    units::write(6, "(a,a,a,i0,a,i0)",
                 {" rattlev: ", what, " = ", value, " is outside 0 to ", limit});
    mexit(6, 1);
}

// The arrays must hold every bond and atom the passes will address.
void check_layout(std::int32_t natom, std::int32_t nb, std::span<const std::int32_t> ib,
                  std::span<const std::int32_t> jb, std::span<const std::int32_t> igrp,
                  std::span<const double> winv, std::span<const double> conp,
                  std::span<std::int32_t> moved, std::span<const double> x, std::span<double> v,
                  std::span<const std::int32_t> skip_a, std::span<const std::int32_t> skip_b,
                  bool belly) {
    // Tested before the cast below, which would turn -1 into a huge count.
    if (natom < 0)
        refuse("natom", natom, 0);
    const auto n = static_cast<std::size_t>(natom);
    if (winv.size() < n || moved.size() < 2 * n || x.size() < 3 * n || v.size() < 3 * n)
        refuse("natom", natom, static_cast<long long>(std::min(winv.size(), x.size() / 3)));
    // The belly group is read only in a belly run; callers without one pass it empty.
    if (belly && igrp.size() < n) {
        units::write(6, "(a,i0,a,i0,a)",
                     {" rattlev: the belly group has ", static_cast<long long>(igrp.size()),
                      " entries for ", natom, " atoms"});
        mexit(6, 1);
    }
    const std::size_t bonds =
        std::min({ib.size(), jb.size(), conp.size(), skip_a.size(), skip_b.size()});
    if (nb < 0 || static_cast<std::size_t>(nb) > bonds)
        refuse("bond count", nb, static_cast<long long>(bonds));
    // Atom 5 has offset 12, which is also the largest one allowed with natom 5.
    for (std::size_t k = 0; k < static_cast<std::size_t>(nb); ++k)
        for (const std::int32_t off : {ib[k], jb[k]})
            if (off < 0 || off % 3 != 0 || off / 3 >= natom)
                refuse("bond atom offset", off, 3 * (std::int64_t{natom} - 1));
}

} // namespace

void rattlev(std::int32_t natom, std::int32_t nbonh, std::int32_t nbona, std::int32_t nbper,
             std::span<const std::int32_t> ib, std::span<const std::int32_t> jb,
             std::span<const std::int32_t> igrp, std::span<const double> winv,
             std::span<const double> conp, std::span<std::int32_t> moved, std::span<const double> x,
             std::span<double> v, std::int32_t& niter, bool belly,
             std::span<const std::int32_t> skip_a, std::span<const std::int32_t> skip_b,
             bool reuse) {
    const std::int32_t ntc = run_options::mdi.ntc;
    if (ntc == 1) {
        niter = 1;
        return;
    }
    if (!reuse) {
        const std::int64_t nb64 =
            ntc == 2 ? nbonh : std::int64_t{nbonh} + std::int64_t{nbona} + std::int64_t{nbper};
        if (nb64 < 0 || static_cast<std::uint64_t>(nb64) > skip_a.size())
            refuse("bond count", nb64, static_cast<long long>(skip_a.size()));
        nb_used = 0;
        // Trims skipped bonds off the end only: skip_a 0,1,0,1,1 gives nb_used 3, and bond 2 is
        // left to the skip test inside the pass.
        for (auto k = static_cast<std::int32_t>(nb64); k >= 1; --k)
            if (skip_a[static_cast<std::size_t>(k - 1)] == 0) {
                nb_used = k;
                break;
            }
        if (nb_used == 0) {
            niter = 1;
            return;
        }
    }
    check_layout(natom, nb_used, ib, jb, igrp, winv, conp, moved, x, v, skip_a, skip_b, belly);

    const double tol = run_options::mdr.tol / run_options::mdr.dt;
    const auto n = static_cast<std::size_t>(natom);
    // moved[a] 1 while atom a has not moved in this pass; moved[natom + a] the previous pass.
    niter = 0;
    for (std::size_t a = 0; a < n; ++a) {
        moved[a] = 1;
        // Zero here says that all atoms moved before the first pass, so that pass leaves out no
        // bond for want of movement.
        moved[n + a] = 0;
    }
    for (int pass = 1;; ++pass) {
        bool done = true;
        for (std::size_t k = 0; k < static_cast<std::size_t>(nb_used); ++k) {
            if (skip_a[k] == 1 || skip_b[k] == 1)
                continue;
            const auto i3 = static_cast<std::size_t>(ib[k]);
            const auto j3 = static_cast<std::size_t>(jb[k]);
            const std::size_t i = i3 / 3, j = j3 / 3;
            // An atom moved earlier in this same pass does not count yet; its flag reaches this
            // half when the pass ends, and the bond is taken up in the next one.
            if (moved[n + i] != 0 && moved[n + j] != 0)
                continue;
            const double wi = winv[i], wj = winv[j];
            // g below still uses the full weights, so a frozen partner makes the correction
            // partial: with equal weights and conp equal to the squared length of r, each visit
            // removes half of d and later passes do the rest.
            const double wpi = belly && igrp[i] <= 0 ? 0.0 : wi;
            const double wpj = belly && igrp[j] <= 0 ? 0.0 : wj;
            double r[3], d = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                r[c] = x[i3 + c] - x[j3 + c];
                d += r[c] * (v[i3 + c] - v[j3 + c]);
            }
            // For r = (2,0,0), conp 4, weights 0.5 each and a relative velocity of 0.1 along r, d
            // is 0.2 and g is -0.05; the atoms change by -0.05 and +0.05 and the relative velocity
            // becomes zero.
            const double g = -d / ((wi + wj) * conp[k]);
            if (std::abs(g) < tol)
                continue;
            for (std::size_t c = 0; c < 3; ++c) {
                v[i3 + c] += g * wpi * r[c];
                v[j3 + c] -= g * wpj * r[c];
            }
            moved[i] = 0;
            moved[j] = 0;
            done = false;
        }
        for (std::size_t a = 0; a < n; ++a) {
            moved[n + a] = moved[a];
            moved[a] = 1;
        }
        // Only a full pass without any correction ends the loop normally, and niter counts that
        // pass too.
        if (done) {
            niter = pass;
            return;
        }
        if (pass > max_passes) {
            units::write_line(6, "");
            units::write_line(6, "     Velocity resetting (RATTLEV) was not accomplished");
            units::write_line(6, "     within 3000 iterations");
            constraint_failure_end();
        }
    }
}

} // namespace kestro

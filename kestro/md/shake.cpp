/*
 * Moves bonded atom pairs back to their target distances by repeated sweeps over the bond list,
 * each correction acting along the bond's direction before the update and shared out by inverse
 * mass. A sweep passes over bonds whose ends both rested in the sweep before, and the first sweep
 * that changes nothing ends the work. The bond limit is file-level state shared between calls, so
 * shake_reset must run before a call with other bonds or other rigid-water flags. Both failure
 * paths print their details and leave through constraint_failure_end.
 */
#include "kestro/md/shake.h"

#include <cmath>

#include "kestro/core/run_options.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

// Saved between calls: the first call fixes the last bond any sweep has to visit.
bool first = true;
// 1-based number of the last bond not flagged as rigid water; 0 means no bond needs a sweep.
std::int32_t nbt_new = 0;

constexpr int max_sweeps = 3000;

} // namespace

void constraint_failure_end() {
    units::write_line(6, "");
    units::write_line(6, "     Note: This is usually a symptom of some deeper");
    units::write_line(6, "     problem with the energetics of the system.");
    if (run_options::mdi.imin == 1)
        units::write_line(6, "  *** Especially for minimization, try ntc=1 (no shake)");
    mexit(6, 1);
}

void shake_reset() {
    first = true;
}

void shake(std::int32_t natom, std::int32_t nbonh, std::int32_t nbona, std::int32_t nbper,
           const std::int32_t* ib, const std::int32_t* jb, const std::int32_t* belly_group,
           const double* winv, const double* conp, std::int32_t* skip, const double* xref,
           double* x, std::int32_t& niter, bool belly, const std::int32_t* rigid_water_bond,
           const std::int32_t* noshake, bool bypass) {
    const std::int32_t ntc = run_options::mdi.ntc;
    const double tol = run_options::mdr.tol;
    if (ntc == 1) {
        niter = 1;
        return;
    }
    if (!bypass) {
        const std::int32_t nbonds = ntc == 2 ? nbonh : nbonh + nbona + nbper;
        if (first) {
            nbt_new = 0;
            first = false;
            // Scanning down from the end, flags 0, 0, 1, 1 give nbt_new = 2, so sweeps never reach
            // the trailing rigid-water bonds.
            for (std::int32_t ll = nbonds; ll >= 1; --ll)
                if (rigid_water_bond[ll - 1] == 0) {
                    nbt_new = ll;
                    break;
                }
        }
        if (nbt_new == 0) {
            niter = 1;
            return;
        }
    }

    niter = 0;
    // Current sweep: skip[a] true while atom a has not moved; previous sweep: skip[natom + a].
    std::int32_t* moved_not = skip;
    std::int32_t* moved_not_prev = skip + natom;
    // Marking all atoms as moved in the sweep before keeps the first sweep from skipping bonds as
    // settled.
    for (std::int32_t a = 0; a < natom; ++a) {
        moved_not[a] = 1;
        moved_not_prev[a] = 0;
    }

    // The last bond corrected, which the failure after the last sweep names.
    std::int32_t last_ll = 0, last_i = 0, last_j = 0;
    for (std::int32_t nit = 1;; ++nit) {
        bool corrected = false;
        for (std::int32_t ll = 1; ll <= nbt_new; ++ll) {
            if (rigid_water_bond[ll - 1] == 1 || noshake[ll - 1] == 1)
                continue;
            const std::int32_t i3 = ib[ll - 1];
            const std::int32_t j3 = jb[ll - 1];
            const std::int32_t i = i3 / 3;
            const std::int32_t j = j3 / 3;
            // An end moved earlier in this same sweep is recorded in moved_not and brings the bond
            // back in the next sweep.
            if (moved_not_prev[i] != 0 && moved_not_prev[j] != 0)
                continue;
            const double d2 = conp[ll - 1];
            const double r[3] = {x[i3] - x[j3], x[i3 + 1] - x[j3 + 1], x[i3 + 2] - x[j3 + 2]};
            const double diff = d2 - (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            if (tol * d2 > std::abs(diff))
                continue;
            const double r0[3] = {xref[i3] - xref[j3], xref[i3 + 1] - xref[j3 + 1],
                                  xref[i3 + 2] - xref[j3 + 2]};
            const double p = r[0] * r0[0] + r[1] * r0[1] + r[2] * r0[2];
            // The shift runs along r0, so a bond turned nearly at right angles to it, or reversed,
            // cannot be mended; the test also keeps the division by p away from zero.
            if (p < d2 * 1.0e-6) {
                // The whole failure is the message a stop repeats, the atoms with it.
                units::write_line(6, "");
                units::begin_message(6);
                units::write_line(6, "     Coordinate resetting (SHAKE) cannot be accomplished,");
                units::write_line(6, "     deviation is too large");
                units::write(6, "(5x,a,5i7)",
                             {"NITER, NIT, LL, I and J are :", niter, nit, ll, i + 1, j + 1});
                units::write(6, "(5x,a,i0,a,i0,a,i0)",
                             {"bond ", ll, " between atoms ", i + 1, " and ", j + 1});
                constraint_failure_end();
            }
            moved_not[i] = 0;
            moved_not[j] = 0;
            const double wi = winv[i];
            const double wj = winv[j];
            // First-order solution for the squared length: with r0 = (1,0,0), r = (1.1,0,0), d2 =
            // 1 and both inverse masses 1, g = -0.21 / 4.4 = -0.0477, and the bond shrinks to
            // about 1.0045. Later sweeps remove the rest.
            const double g = diff / (p * (wj + wi + wi + wj));
            double wpi = wi;
            double wpj = wj;
            // A frozen end stays put, yet g still counts its inverse mass, so one sweep closes
            // only part of the error.
            if (belly) {
                if (belly_group[i] <= 0)
                    wpi = 0.0;
                if (belly_group[j] <= 0)
                    wpj = 0.0;
            }
            for (int k = 0; k < 3; ++k) {
                x[i3 + k] += g * wpi * r0[k];
                x[j3 + k] -= g * wpj * r0[k];
            }
            corrected = true;
            last_ll = ll;
            last_i = i + 1;
            last_j = j + 1;
        }
        for (std::int32_t a = 0; a < natom; ++a) {
            moved_not_prev[a] = moved_not[a];
            moved_not[a] = 1;
        }
        // The closing sweep that only checks is counted too, so niter is 1 when all lengths
        // already fit.
        if (!corrected) {
            niter = nit;
            return;
        }
        if (nit > max_sweeps) {
            units::write_line(6, "");
            units::begin_message(6);
            units::write_line(6, "     Coordinate resetting (SHAKE) was not accomplished");
            units::write_line(6, "     within 3000 iterations");
            units::write(6, "(5x,a,i0,a,i0,a,i0)",
                         {"the last one corrected: bond ", last_ll, " between atoms ", last_i,
                          " and ", last_j});
            constraint_failure_end();
        }
    }
}

} // namespace kestro

/*
 * Prepares, accumulates and reports the energies of a solute with its surroundings, taken at every
 * lrt_interval-th force call. The set-up turns the mask into per-atom flags and splits the charges
 * and pair coefficients by them, so that each side's energy can be evaluated apart. On an
 * evaluation call energy_m0, energy_w0, energy_vdw0 and sasa must hold their new values before
 * ee_linear_response adds them to the sums. The clean-up turns the sums into means and
 * fluctuations and empties the arrays, after which the set-up may run again. All of this state
 * lives in the header's inline variables.
 */
#include "kestro/sampling/linear_response.h"

#include <cmath>
#include <new>
#include <string>

#include "kestro/core/findmask.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/terms/gb_icosasurf.h"
#include "lib/units.h"

namespace kestro::linear_response {

namespace {

constexpr int out = 6;
constexpr std::string_view routine = "setup in linear_response";
// Beyond this the set-up refuses the solute.
constexpr std::int32_t max_solute_atoms = 3500;

bool held = false; // the arrays are allocated

template <class T> void allocate(std::vector<T>& v, std::size_t n, std::string_view name) {
    try {
        v.assign(n, T{});
        ier_alloc = 0;
    } catch (const std::bad_alloc&) {
        ier_alloc = 1;
        kestro_bomb(routine, "cant allocate " + std::string(name), "");
    }
}

// Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
template <class T> void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// Work of the surface, kept between evaluations.
std::vector<double> solute_crd, solute_rad;
std::vector<int> neighbours;

} // namespace

void setup_linear_response(std::int32_t natom, std::int32_t nres, std::span<const Word4> igraph,
                           std::span<const Word4> isymbl, std::span<const std::int32_t> ipres,
                           std::span<const Word4> lbres, std::span<const double> crd,
                           std::span<const double> charge, std::int32_t ntypes,
                           std::span<const std::int32_t> iac, std::span<const std::int32_t> ico,
                           std::span<const double> cn1, std::span<const double> cn2, bool master) {
    // The first call finds calls = 0, so it evaluates only when the interval is 1.
    // ee_linear_response applies the same rule, (calls + 1) % lrt_interval == 0, to the later
    // calls.
    do_lrt = lrt_interval == 1;
    calls = evals = 0;
    energy_m0 = energy_w0 = energy_vdw0 = sasa = 0;
    elrt = elrtvdw = lrtsasa = elrt2 = elrtvdw2 = lrtsasa2 = 0;
    // The schedule divides by the interval.
    if (lrt_interval < 1)
        kestro_bomb(routine, "lrt_interval must be a positive integer", "");

    const auto n = static_cast<std::size_t>(natom);
    // One entry for each unordered pair of types, the diagonal included: 3 types give 3 * 4 / 2 =
    // 6.
    const auto npair = static_cast<std::size_t>(ntypes) * static_cast<std::size_t>(ntypes + 1) / 2;
    // A second set-up without a clean-up in between stops here, before the arrays in use are
    // overwritten.
    if (held)
        kestro_bomb(routine, "cant allocate nlrt", "");
    allocate(nlrt, n, "nlrt");
    allocate(crg_m0, n, "crg_m0");
    allocate(crg_w0, n, "crg_w0");
    allocate(f_scratch, 3 * n, "f_scratch");
    allocate(cn1_lrt, npair, "cn1_lrt");
    allocate(cn2_lrt, npair, "cn2_lrt");
    held = true;

    Fixed_text<256> mask = lrtmask; // the evaluator marks the end of the text it is given
    findmask::atommask(natom, nres, 0, igraph, isymbl, ipres, lbres, crd,
                       std::span<char>(mask.data(), mask.size()), nlrt);
    numlrt = 0;
    for (const std::int32_t flag : nlrt)
        numlrt += flag == 1 ? 1 : 0;
    if (master) {
        units::write_line(out, "");
        units::write_line(out, "Setting up LRT calculation");
        units::write_line(out, " ");
        units::write(out, "(a,a,a,i5,a)",
                     {"     LRT Mask ", lrtmask.trimmed(), " matches ", numlrt, " atoms"});
        if (numlrt > max_solute_atoms)
            kestro_bomb(routine, "More than 3500 lrt atoms, exiting", "");
    }

    // The two sets add up to charge atom by atom, which is what lets ee_linear_response get the
    // cross term by subtraction.
    for (std::size_t i = 0; i < n; ++i) {
        const bool solute = nlrt[i] == 1;
        crg_m0[i] = solute ? 0.0 : charge[i];
        crg_w0[i] = solute ? charge[i] : 0.0;
    }

    // A type must belong to one side only, so that the type-pair tables part exactly the
    // solute-environment pairs.
    std::vector<char> solute_type(static_cast<std::size_t>(ntypes) + 1, 0);
    std::vector<char> environment_type(solute_type.size(), 0);
    for (std::size_t i = 0; i < n; ++i)
        (nlrt[i] == 1 ? solute_type : environment_type)[static_cast<std::size_t>(iac[i])] = 1;
    for (std::int32_t t = 1; t <= ntypes; ++t)
        if (solute_type[t] != 0 && environment_type[t] != 0)
            kestro_bomb(routine, "an atom type occurs both in solvent and solute", "");

    for (std::int32_t i = 1; i <= ntypes; ++i)
        for (std::int32_t j = 1; j <= ntypes; ++j) {
            const std::int32_t at =
                ico[static_cast<std::size_t>(ntypes) * static_cast<std::size_t>(i - 1) +
                    static_cast<std::size_t>(j - 1)];
            // Pairs on opposite sides keep the zero that allocate wrote, and an index of 0 or less
            // has no entry at at - 1. With type 1 in the solute and types 2 and 3 in the
            // environment, pairs 1-2 and 1-3 stay zero while 1-1, 2-2, 2-3 and 3-3 are copied.
            if (at <= 0 || environment_type[i] != environment_type[j])
                continue;
            cn1_lrt[at - 1] = cn1[at - 1];
            cn2_lrt[at - 1] = cn2[at - 1];
        }
}

void ee_linear_response(double e_elec, bool master) {
    if (do_lrt) {
        ++evals;
        if (master) {
            // Taking both separate energies off the total leaves the solute-environment part, of
            // which linear response takes half. With e_elec = -1000, energy_m0 = -900 and
            // energy_w0 = -60 the rest is -40 and e_ee is -20.
            const double e_ee = 0.5 * (e_elec - energy_m0 - energy_w0);
            elrt += e_ee;
            elrtvdw += energy_vdw0;
            lrtsasa += sasa;
            elrt2 += e_ee * e_ee;
            elrtvdw2 += energy_vdw0 * energy_vdw0;
            lrtsasa2 += sasa * sasa;
            units::write(out, "(a,f12.4,a,f12.4,a,f12.4)",
                         {"LIE: EE ", e_ee, " VDW ", energy_vdw0, " SASA ", sasa});
        }
    }
    ++calls;
    // calls already includes the call just finished. With an interval of 5 the flag goes up after
    // the fourth call, so calls 5, 10 and 15 evaluate.
    do_lrt = (calls + 1) % lrt_interval == 0;
}

void lrt_solute_sasa(const double* x, std::int32_t natom, const double* radii) {
    solute_crd.clear();
    solute_rad.clear();
    for (std::int32_t i = 0; i < natom; ++i) {
        if (nlrt[static_cast<std::size_t>(i)] != 1)
            continue;
        solute_crd.insert(solute_crd.end(), x + 3 * i, x + 3 * i + 3);
        solute_rad.push_back(radii[i]);
    }
    // Set before the early return, so that an empty solute gives 0 and not the surface of the
    // previous evaluation.
    sasa = 0;
    const std::size_t count = solute_rad.size();
    if (count == 0)
        return;

    // One image for the whole solute: fractional coordinates through the reciprocal vectors, each
    // atom moved by whole cells to lie within half a cell of the first, and back.
    if (run_options::boxi.ntb != 0) {
        const auto& cell = ewald::unitcell;
        const auto fractional = [&](const double* r, double* u) {
            for (int k = 0; k < 3; ++k)
                u[k] = r[0] * cell.recip[3 * k] + r[1] * cell.recip[3 * k + 1] +
                       r[2] * cell.recip[3 * k + 2];
        };
        double first[3];
        fractional(solute_crd.data(), first);
        for (std::size_t i = 0; i < count; ++i) {
            double* r = solute_crd.data() + 3 * i;
            double u[3];
            fractional(r, u);
            // Rounding the difference gives the whole cells to remove. With the first atom at 0.1
            // and this one at 0.9, the difference 0.8 rounds to 1 and the atom moves to -0.1,
            // which is 0.2 from the first.
            for (int k = 0; k < 3; ++k)
                u[k] -= std::round(u[k] - first[k]);
            for (int a = 0; a < 3; ++a)
                r[a] = cell.ucell[a] * u[0] + cell.ucell[a + 3] * u[1] + cell.ucell[a + 6] * u[2];
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        neighbours.clear();
        const double* ri = solute_crd.data() + 3 * i;
        for (std::size_t k = 0; k < count; ++k) {
            if (k == i)
                continue;
            const double* rk = solute_crd.data() + 3 * k;
            const double dx = ri[0] - rk[0], dy = ri[1] - rk[1], dz = ri[2] - rk[2];
            const double reach = solute_rad[i] + solute_rad[k];
            // Only spheres that overlap count as neighbours; two that just touch do not. Comparing
            // squares spares the root.
            if (dx * dx + dy * dy + dz * dz < reach * reach)
                neighbours.push_back(static_cast<int>(k) + 1);
        }
        // The list holds atom numbers counted from 1 and ends with 0, so an atom without
        // neighbours still hands over a list, holding the 0 alone.
        neighbours.push_back(0);
        if (i == 0)
            icosasurf::icosa_init(2, 3, 0.0);
        int pos = 1;
        sasa += icosasurf::icosa_sphere_approx(static_cast<int>(i) + 1, solute_crd.data(),
                                               solute_rad.data(), pos, neighbours.data(), 0);
    }
}

void cleanup_linear_response(bool master) {
    if (master) {
        units::write_line(out, " Final LIE Evaluation:");
        if (evals > 0) {
            const auto finish = [](double& sum, double& squares) {
                // The mean has to come first because the spread uses it. Samples 1 and 3 give sum
                // 4 and squares 10, so the mean is 2, the spread 10 / 2 - 4 = 1 and the
                // fluctuation 1. Rounding can push the spread of equal samples just below zero,
                // which is reported as 0.
                sum /= evals;
                const double spread = squares / evals - sum * sum;
                squares = spread > 0 ? std::sqrt(spread) : 0.0;
            };
            finish(elrt, elrt2);
            finish(elrtvdw, elrtvdw2);
            finish(lrtsasa, lrtsasa2);
            units::write(out, "(a,i8,a,f8.2,a,f8.2,a,f8.2,a,f8.2,a,f8.2,a,f8.2)",
                         {"Evals: ", evals, " E(LRT): ", elrt, " RMS ", elrt2, " E(Disp): ",
                          elrtvdw, " RMS ", elrtvdw2, " SASA: ", lrtsasa, " RMS ", lrtsasa2});
        } else {
            // No evaluation: no means to give.
            units::write(out, "(a,i8)", {"Evals: ", evals});
        }
    }
    release(nlrt);
    release(crg_m0);
    release(crg_w0);
    release(f_scratch);
    release(cn1_lrt);
    release(cn2_lrt);
    release(solute_crd);
    release(solute_rad);
    release(neighbours);
    held = false;
}

} // namespace kestro::linear_response

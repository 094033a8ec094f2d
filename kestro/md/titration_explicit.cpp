/*
 * Runs Monte Carlo sweeps over the titratable residues, one routine for pH and one for redox
 * potential, and lets the solvent relax afterwards. In both, a scoped object narrows the engine to
 * the solute, residues are drawn in random order without repeats, trial charges go into the shared
 * array mm::cnstph_dcharge, and the energy difference from solute_dvdl goes to the end-step call.
 * That scope has to close before relax, which needs the whole system back. When both titrations
 * fall on one step the pH routine has to run first, because the redox routine reads
 * constantph::cph_success to decide on a single relaxation for the two.
 */
#include "kestro/md/titration_explicit.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nbips.h"
#include "kestro/core/run_options.h"
#include "kestro/core/state.h"
#include "kestro/md/extra_evaluation.h"
#include "kestro/md/force.h"
#include "kestro/methods/method_switches.h"
#include "kestro/output/commandline.h"
#include "kestro/sampling/constant_e.h"
#include "kestro/sampling/constant_ph.h"
#include "lib/ffmt.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace mm = memory_module;
namespace fio = file_io_dat;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

// With a cpein file the pH routine covers the redox potential too: it then prints the E banner as
// well and relaxes without leaving that to cnste_explicitmd.
bool combined() {
    return commandline_module::cpein_specified != 0;
}

// The engine's switches during the attempt's energy calls: the solute (atoms before the first
// solvent atom) alone in GB model igb, no box, a 99 A cut-off; put back as they were.
class Solute_switches {
public:
    // The member initialisers save the old values before the body overwrites them, so the object
    // has to be built before the first energy call. ntp and ips are saved although the body leaves
    // them alone, so a change made to them during the sweeps is undone as well.
    Solute_switches(std::int32_t first_sol, std::int32_t igb)
        : cut_(boxr.cut), natom_(mm::memory.natom), ntb_(boxi.ntb), ntp_(mdi.ntp), ips_(nbips::ips),
          igb_(mdi.igb) {
        // The cut-off is held squared: 99 * 99 = 9801.
        boxr.cut = 9801.0;
        // first_sol counts from 1, so a first solvent atom of 101 leaves atoms 1 to 100.
        mm::memory.natom = first_sol - 1;
        boxi.ntb = 0;
        mdi.igb = igb;
    }
    // A copy's destructor would put the switches back while the original still needs them changed.
    Solute_switches(const Solute_switches&) = delete;
    Solute_switches& operator=(const Solute_switches&) = delete;
    ~Solute_switches() {
        boxr.cut = cut_;
        mm::memory.natom = natom_;
        boxi.ntb = ntb_;
        mdi.ntp = ntp_;
        nbips::ips = ips_;
        mdi.igb = igb_;
    }

private:
    double cut_;
    std::int32_t natom_, ntb_, ntp_, ips_, igb_;
};

// The electrostatic energy of the trial charges less that of the charges, for the solute.
double solute_dvdl(const Titration_call& c) {
    const Md_run_arrays& a = c.arrays;
    state::State_rec rec{};
    // The flag is an integer in the caller's arrays but a bool for force_routine, so it is
    // converted here and written back after the call, and the next energy call sees the state this
    // one left.
    bool qsetup = *a.qsetup != 0;
    force_routine(a.xx, a.ix, a.ih, a.ipairs, a.x, a.f, rec, rec.virial(), mm::screen.data(),
                  mm::radii.data(), mm::reff.data(), mm::onereff.data(), qsetup, c.do_list_update,
                  0);
    *a.qsetup = qsetup ? 1 : 0;
    return rec.pot.dvdl;
}

// The k-th (from 0) residue not yet attempted in this sweep, entered in the ordered list.
std::int32_t next_unattempted(std::int32_t k, std::vector<std::int32_t>& attempted) {
    // The list has to be ascending: each attempted residue at or below k moves k up by one. With
    // {1, 3} attempted, k = 1 becomes 2, and k = 2 becomes 3 and then 4.
    for (const std::int32_t r : attempted)
        if (r <= k)
            ++k;
    // Inserting at the upper bound keeps the list ascending for the next draw.
    attempted.insert(std::upper_bound(attempted.begin(), attempted.end(), k), k);
    return k;
}

// Maps a uniform number to 0..n-1. The factor just below 1 keeps the result under n even for u =
// 1: with n = 4 that gives 3.9999996, cut to 3.
std::int32_t pick(double u, std::int32_t n) {
    return static_cast<std::int32_t>(0.9999999 * u * n);
}

void banner(int unit, const char* what, double value) {
    const std::string bar(29, '=');
    units::write(unit, "(a,1x,a,f8.3,1x,a)", {bar, what, value, bar});
}

// The fractions of the sweeps each residue spent in each state.
void dump_block(int unit, std::span<const constantph::Const_ph_info> stateinf, std::int32_t trescnt,
                const std::vector<double>& frac_pop, std::int32_t cycles) {
    // frac_pop is one flat array with an equal stretch for each residue. With 3 residues and 15
    // entries the stride is 5, so state 1 of residue 2 sits at index 11. The test avoids dividing
    // by zero when there are no residues.
    const std::size_t states = trescnt > 0 ? frac_pop.size() / trescnt : 0;
    for (std::int32_t r = 0; r < trescnt; ++r) {
        std::string line = ffmt::format("(a,i3,9x)", {"Residue ", r});
        for (std::int32_t s = 0; s < stateinf[r].num_states; ++s)
            line += ffmt::format("(f8.6,2x)", {frac_pop[r * states + s] / cycles});
        units::write_line(unit, line);
    }
}

// Adds one count per residue for its current state. It runs once per sweep, so dividing by the
// number of sweeps in dump_block gives fractions.
void count_states(std::span<const std::int32_t> resstate, std::int32_t trescnt,
                  std::vector<double>& frac_pop) {
    const std::size_t states = trescnt > 0 ? frac_pop.size() / trescnt : 0;
    for (std::int32_t r = 0; r < trescnt; ++r)
        frac_pop[r * states + resstate[r]] += 1.0;
}

// Every residue listed, so that a short record names them all.
void select_all(std::vector<std::int32_t>& iselres, std::int32_t trescnt) {
    // Element 0 holds the count and the residue numbers follow from element 1, so the array needs
    // trescnt + 1 elements.
    iselres[0] = trescnt;
    for (std::int32_t k = 1; k <= trescnt; ++k)
        iselres[k] = k - 1;
}

// The solvent relaxation with the solute's velocities kept aside and accelerated MD held off.
void relax(const Titration_call& c, std::int32_t steps, std::int32_t first_sol,
           std::span<const std::int32_t> mobile) {
    const Md_run_arrays& a = c.arrays;
    // Three components for each atom before the first solvent atom; the clamp gives an empty range
    // when first_sol is 0 or less.
    const std::size_t n = 3 * static_cast<std::size_t>(std::max(first_sol - 1, 0));
    const std::int32_t iamd = amd_mod::iamd;
    amd_mod::iamd = 0;
    const std::vector<double> v(a.v, a.v + n), vold(a.vold, a.vold + n);
    // The solute starts the relaxation at rest. Both velocity arrays get their solute part back
    // afterwards, while the solvent keeps the velocities the run leaves it with.
    std::fill_n(a.v, n, 0.0);
    relaxmd(a, steps, mobile, 0);
    std::copy(v.begin(), v.end(), a.v);
    std::copy(vold.begin(), vold.end(), a.vold);
    amd_mod::iamd = iamd;
}

} // namespace

namespace constantph {

void cnstph_explicitmd(const Titration_call& c) {
    // Cleared first, so that the test after the sweeps cannot see an acceptance from an earlier
    // step.
    cph_success = false;
    const bool dump = fio::write_dump_ph;
    {
        Solute_switches solute(cphfirst_sol, cph_igb);
        if (dump)
            std::fill(frac_pop.begin(), frac_pop.end(), 0.0);
        std::vector<std::int32_t> attempted;
        attempted.reserve(static_cast<std::size_t>(std::max(trescnt, 0)));
        for (std::int32_t cycle = 0; cycle < mccycles; ++cycle) {
            attempted.clear();
            for (std::int32_t j = 0; j < trescnt; ++j) {
                // Whether to try a pair is drawn before the residue; swapping the two draws would
                // change the course of a seeded run.
                const bool pair = next_uniform() < 0.25;
                // j residues are already done in this sweep, so the draw covers the trescnt - j
                // that remain and each residue gets one turn.
                const std::int32_t k =
                    next_unattempted(pick(next_uniform(), trescnt - j), attempted);
                choose_trial(k, pair, mm::cnstph_dcharge.data());
                double dvdl = solute_dvdl(c);
                cnstphendstep(mm::cnstph_dcharge.data(), mm::charge.data(), dvdl, mdr.temp0,
                              mdr.solvph, mdr.solve);
                // Follows each energy call, so the extra evaluations do not add up over the
                // sweeps.
                extra_evaluation_unstep();
            }
            if (dump)
                count_states(resstate, trescnt, frac_pop);
        }
        if (dump) {
            if (mdi.icnstph != 0)
                banner(dump_unit, "pH", mdr.solvph);
            if (mdi.icnste != 0 && combined())
                banner(dump_unit, "E", mdr.solve);
            dump_block(dump_unit, stateinf, trescnt, frac_pop, mccycles);
        }
    }
    select_all(iselres, trescnt);
    if (extra_logical.master != 0)
        cnstphwrite(c.step, c.time, c.selector, c.kinds, c.replica_indexes);
    // A redox attempt of the separate module later in this step relaxes once for both.
    if (!cph_success || (fio::on_cestep && !combined() && mdi.icnste != 0))
        return;
    // Reached when a move was accepted and no separate redox attempt is due in this step.
    ++relaxations;
    ++tot_relax;
    relax(c, mdi.ntrelax, cphfirst_sol, mobile_atoms);
}

} // namespace constantph

namespace constante {

void cnste_explicitmd(const Titration_call& c) {
    ce_success = false;
    const bool dump = fio::write_dump_e;
    {
        Solute_switches solute(cefirst_sol, ce_igb);
        if (dump)
            std::fill(frac_pop.begin(), frac_pop.end(), 0.0);
        std::vector<std::int32_t> attempted;
        attempted.reserve(static_cast<std::size_t>(std::max(trescnt, 0)));
        for (std::int32_t cycle = 0; cycle < mccycles_e; ++cycle) {
            attempted.clear();
            for (std::int32_t j = 0; j < trescnt; ++j) {
                // The draw works as in the pH routine, but without a pair choice, so each attempt
                // takes one random number fewer before the trial.
                const std::int32_t k =
                    next_unattempted(pick(next_uniform(), trescnt - j), attempted);
                choose_trial(k, mm::cnstph_dcharge.data());
                double dvdl = solute_dvdl(c);
                cnsteendstep(mm::cnstph_dcharge.data(), mm::charge.data(), dvdl, mdr.temp0,
                             mdr.solve);
                extra_evaluation_unstep();
            }
            if (dump)
                count_states(resstate, trescnt, frac_pop);
        }
        if (dump) {
            banner(dump_unit, "E", mdr.solve);
            dump_block(dump_unit, stateinf, trescnt, frac_pop, mccycles_e);
        }
    }
    select_all(iselres, trescnt);
    if (extra_logical.master != 0)
        cnstewrite(c.step, c.time, c.selector, c.kinds, c.replica_indexes);
    // One relaxation for both titrations of this step, as long as the longer of the two asks.
    const bool ph_accepted = fio::on_cpstep && mdi.icnstph != 0 && constantph::cph_success;
    // An accepted pH move takes the longer length even if the redox moves were all refused:
    // ntrelax = 200 and ntrelaxe = 500 give 500 steps. on_cpstep is tested too because cph_success
    // keeps its value on steps without a pH attempt.
    std::int32_t steps = 0;
    if (ph_accepted)
        steps = std::max(mdi.ntrelaxe, mdi.ntrelax);
    else if (ce_success)
        steps = mdi.ntrelaxe;
    else
        return;
    ++relaxations_e;
    ++tot_relax_e;
    relax(c, steps, cefirst_sol, mobile_atoms);
}

} // namespace constante

} // namespace kestro

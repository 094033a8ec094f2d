/*
 * Routes each restraint request to the routine that serves it and keeps the step counter, weights
 * and last energies between calls. The first call and every "READ" reset that state; "CALC" then
 * evaluates at the current step, stores the energies and deviations for later printing, and moves
 * the counter on. The tables are views over the work arrays, laid out by offsets in nmcloci that
 * start() must set first. The step seen by the schedules is derived from the call count, which is
 * why nmrdcp can take an evaluation back.
 */
#include "kestro/restraints/nmrcal.h"

#include <cmath>
#include <span>

#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/tmd_records.h"
#include "kestro/restraints/nmrnrg.h"
#include "kestro/restraints/nmrred.h"
#include "kestro/restraints/restraint_reports.h"
#include "kestro/restraints/restraint_weights.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace mm = memory_module;
using nmr::nmcloci;
using nmr::nmclocr;

constexpr int option_unit = 5;
constexpr int out_unit = 6;

// A negative count gives an empty view instead of wrapping to a huge length.
template <class T> std::span<T> first(T* p, std::int64_t n) {
    return {p, static_cast<std::size_t>(std::max<std::int64_t>(n, 0))};
}
template <class A> std::span<double> whole(A& a) {
    return first(a.data(), a.size());
}

// Built anew for each request from the arrays' present addresses, so no view is kept from one call
// to the next.
nmr::Restraint_tables tables() {
    return nmr::table_views(whole(mm::nmr_work), first(mm::nmr_iwork.data(), mm::nmr_iwork.size()),
                            nmcloci);
}

// The step is the call count times the multiplier, rounded with halves away from zero: 7 calls at
// 0.5 give 3.5, so step 4.
void set_step() {
    nmcloci.nstep = static_cast<std::int32_t>(
        std::lround(static_cast<double>(nmcloci.call_count) * nmclocr.stpmlt));
}

// The field starts from the sizes restlx fixed, the step counter at 0, the restraint weights
// at 1 and the averaging memories at 1.0e7.
void start() {
    auto& st = nmr::dispatcher_state;
    nmcloci.call_count = 0;
    nmcloci.nstep = 0;
    // tables() reads these offsets, so they must be in place before any action touches the tables.
    nmcloci.starts =
        nmr::field_starts(nmcloci.mxrst, nmcloci.mxwt, nmcloci.mxgrp, nmcloci.tav_room);
    // Cleared so that printing before the first evaluation shows nothing left from an earlier
    // set-up.
    nmr::nmclc2 = {};
    st.deviation = {};
    nmclocr.short_weight = nmclocr.long_weight = 1.0;
    nmclocr.tav_tau.fill(1.0e7);
    st.started = true;
}

// Collects views and pointers into the live engine parameters, so whatever modwt writes through
// them takes effect in place.
nmr::Weight_targets weight_targets(double* charge, std::int32_t natom) {
    using namespace parms;
    using run_options::boxr;
    using run_options::mdr;
    nmr::Weight_targets w;
    w.rk = whole(rk);
    w.tk = whole(tk);
    w.pk = whole(pk);
    w.cn1 = whole(cn1);
    w.cn2 = whole(cn2);
    w.asol = whole(asol);
    w.bsol = whole(bsol);
    w.charge = first(charge, natom);
    w.numbnd = numbnd;
    w.numang = numang;
    // nptra counts the impropers as well: 50 in total with 8 impropers leaves 42 proper torsions.
    w.ntorsion = nptra - nimprp;
    w.nimprp = nimprp;
    w.nphb = nphb;
    w.natom = natom;
    w.ntypes = mm::memory.ntypes;
    w.radius = boxr.nmr_box_a;
    w.depth = boxr.nmr_box_b;
    w.hb_req = boxr.nmr_box_c;
    w.hb_depth = boxr.nmr_box_d;
    w.temp0 = &mdr.temp0;
    w.tautp = &mdr.tautp;
    w.cut2 = &boxr.cut;
    w.softr = &boxr.nmr_box_scale;
    w.tgtrmsd = &restraints::tmd_real.tgtrmsd;
    w.temp0les = &les::lesr.temp0les;
    return w;
}

// The residue pointer view has nres + 1 entries, one more than the labels, so the last residue
// also has an entry after its start.
nmr::Report_system report_system(const double* x, const Word4* atom_name,
                                 const Word4* residue_label, const std::int32_t* residue_pointer,
                                 std::int32_t nres, std::int32_t natom, const double* massinv) {
    return {first(x, 3 * std::int64_t{natom}),
            first(massinv, natom),
            first(atom_name, natom),
            first(residue_label, nres),
            first(residue_pointer, std::int64_t{nres} + 1),
            natom,
            nres};
}

} // namespace

// enmr is written by "CALC" alone and keeps its contents under the other actions. The action must
// match exactly; anything else prints a message and ends the run.
void nmrcal(const double* x, double* f, const Word4* atom_name, const Word4* residue_label,
            const std::int32_t* residue_pointer, const double* massinv, std::array<double, 6>& enmr,
            double* charge, std::int32_t natom, std::int32_t nres, std::string_view action) {
    // A new set-up reads its own input: its first call starts the dispatcher afresh.
    if (!nmr::dispatcher_state.started || action == "READ") {
        nmr::modwt_state = {};
        start();
    }
    const std::size_t n = static_cast<std::size_t>(std::max(natom, 0));
    const std::span<const double> xs(x, 3 * n);
    const std::span<const double> minv(massinv, n);
    if (action == "READ") {
        const nmr::Restraint_system sys{
            xs,
            first(mm::mass.data(), natom),
            {first(atom_name, natom), first(residue_pointer, std::int64_t{nres} + 1), nres},
            natom};
        // Earlier reading may have left the unit anywhere, so the restraint input is searched from
        // its beginning.
        units::rewind(option_unit);
        const std::int32_t nstep0 =
            nmr::nmrred(sys, tables(), nmcloci, nmclocr, option_unit, out_unit);
        // A non-zero starting step replaces the call count, and the step is then derived from it
        // through the multiplier as usual.
        if (nstep0 != 0) {
            nmcloci.call_count = nstep0;
            set_step();
        }
    } else if (action == "WEIT") {
        const nmr::Restraint_tables t = tables();
        // Both calls share one set of views and run at the step that the following "CALC" will
        // use.
        nmr::nmrsht(xs, minv, t, nmcloci, nmclocr);
        nmr::modwt(t, nmcloci, nmclocr, weight_targets(charge, natom));
    } else if (action == "CALC") {
        nmr::Nmrnrg_out o;
        nmr::nmrnrg(xs, {f, 3 * n}, minv, tables(), nmcloci, nmclocr, out_unit, o);
        enmr = o.energy;
        nmr::nmclc2.energy = o.energy;
        nmr::dispatcher_state.deviation = o.deviation;
        // Advanced after the evaluation, so with no starting step the first "CALC" runs at step 0
        // and the second at the multiplier, rounded.
        ++nmcloci.call_count;
        set_step();
    } else if (action == "PRNT") {
        nmr::nmrprt(nmr::nmclc2.energy, nmcloci.nstep, out_unit);
    } else if (action == "DVPT") {
        nmr::ndvprt(
            report_system(x, atom_name, residue_label, residue_pointer, nres, natom, massinv),
            tables(), nmcloci, nmclocr, out_unit);
    } else {
        units::write(out_unit, "(' Error: Unrecognized option passed to NMRCAL: CALTYP = ', a4)",
                     {action});
        mexit(6, 1);
    }
}

void nmrptx(std::int32_t unit) {
    if (restraints::nmr1.nmropt <= 0 || !nmr::dispatcher_state.started)
        return;
    nmr::nmrprt(nmr::nmclc2.energy, nmcloci.nstep, unit);
}

void ndvptx(const double* x, const Word4* atom_name, const Word4* residue_label,
            const std::int32_t* residue_pointer, std::int32_t nres, std::int32_t natom,
            const double* massinv, int unit) {
    if (restraints::nmr1.nmropt <= 0 || !nmr::dispatcher_state.started)
        return;
    nmr::ndvprt(report_system(x, atom_name, residue_label, residue_pointer, nres, natom, massinv),
                tables(), nmcloci, nmclocr, unit);
}

void nmrdcp() {
    if (!nmr::dispatcher_state.started)
        return;
    // The count is lowered and the step derived again, because one call need not equal one step:
    // at 0.5, going from 8 calls to 7 leaves the step at 4. Energies, deviations and averages of
    // that evaluation stay as they are.
    --nmcloci.call_count;
    set_step();
}

} // namespace kestro

namespace kestro::nmr {

// Clearing the started flag makes the next nmrcal call run start(), whatever its action. The
// evaluation's own state, such as the open dump file, is cleared separately by nmrnrg_reset.
void dispatcher_reset() {
    dispatcher_state = {};
    modwt_state = {};
    report_state = {};
    nmclc2 = {};
    nmcloci.call_count = nmcloci.nstep = 0;
}

} // namespace kestro::nmr

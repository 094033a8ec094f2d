/*
 * Steps the flagged atoms with the leap-frog scheme, taking its settings from the run options and
 * working in the caller's arrays. A step measures molecular motion under pressure control, calls
 * the forces, kicks the velocities, moves, constrains, applies the thermostat and rescales the
 * box. a.f changes meaning on the way: forces up to the kick, positions before the move
 * afterwards, so nothing may read it as forces after the move. ke_half_old passes from one step to
 * the next, and mdi.nb_update is set at the end of a step.
 */
#include "kestro/md/relaxmd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/state.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/md/barostats.h"
#include "kestro/md/degcnt.h"
#include "kestro/md/extra_evaluation.h"
#include "kestro/md/fastwt.h"
#include "kestro/md/force.h"
#include "kestro/md/md_pressure.h"
#include "kestro/md/md_scheme.h"
#include "kestro/md/md_steps.h"
#include "kestro/md/md_thermostat.h"
#include "kestro/md/shake.h"
#include "kestro/output/velocities.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/terms/extra_pts.h"
#include "lib/trace.h"

namespace kestro {

namespace {

namespace mm = memory_module;
namespace st = md_steps;
namespace th = md_thermostat;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

constexpr double time_unit = 20.455;
constexpr double boltz2 = 0.000993595841300191; // kcal/(mol K), half of Boltzmann's constant

// Degrees of freedom of the moving atoms, corrected as the MD loop corrects its own.
double moving_degrees_of_freedom(std::span<const std::int32_t> mobile) {
    const auto& m = mm::memory;
    double rndfp = 0, rndfs = 0;
    degcnt(1, m.natom, mobile.data(), m.natom, m.nbonh, m.nbona, 0, mm::ix.data() + m.iibh - 1,
           mm::ix.data() + m.ijbh - 1, mm::ix.data() + m.iiba - 1, mm::ix.data() + m.ijba - 1,
           nullptr, nullptr, mdi.ntc, nullptr, 0, 0, 0, nullptr, rndfp, rndfs);
    const std::int32_t qm_overlap =
        qmmm_module::qmmm_nml.ifqnt != 0 ? qmmm_module::qmmm_struct.qm_noshake_count : 0;
    // With 300 degrees counted, no QM overlap, ndfmin 3 and num_noshake 2 the result is 299.
    double ndf = rndfp + rndfs - qm_overlap - mdi.ndfmin + mdi.num_noshake;
    if (fr_ptr.numextra > 0)
        fix_degree_count(ndf);
    return ndf;
}

// The weak-coupling box factors of this routine; ntp 3 without an interface leaves the box.
std::array<double, 3> coupling_factors(const md_pressure::Coupling& c, const state::State_rec& e,
                                       std::array<double, 3>& targets) {
    if (mdi.ntp == 3 && !(mdi.csurften >= 1 && mdi.csurften <= 3))
        return {1.0, 1.0, 1.0};
    const std::array<double, 3> p = {e.head[12], e.head[13], e.head[14]};
    return md_pressure::scale_factors(c, e.head[15], p, boxr.box, targets);
}

void scale_positions(const Md_run_arrays& a, std::span<const double> mass,
                     const std::array<double, 3>& mu) {
    // The cell changes first, because the translation vectors and the scaled positions have to
    // belong to the new box.
    ewald::redo_ucell(mu);
    nblist::fill_tranvec();
    const std::int32_t natom = mm::memory.natom;
    const auto n3 = 3 * static_cast<std::size_t>(natom);
    const std::span<const int> nsp(a.nsp, static_cast<std::size_t>(mdi.nspm));
    ewald::ew_pscale(natom, {a.x, n3}, mass, mdi.nspm, nsp, mdi.npscal);
    // The references follow the box as well; left behind, they would pull the restrained atoms
    // back toward the old one.
    if (mdi.ntr > 0 && mdi.nrc > 0 && a.xc != nullptr)
        ewald::ew_pscale(natom, {a.xc, n3}, mass, mdi.nspm, nsp, mdi.npscal);
}

} // namespace

void relaxmd(const Md_run_arrays& a, std::int32_t nsteps, std::span<const std::int32_t> mobile,
             std::int32_t keep_restraint_steps) {
    const auto& m = mm::memory;
    const std::int32_t natom = m.natom;
    const std::int32_t nscale = std::max(restraints::nmr1.iscale, 0);
    // The arrays carry nscale extra variables behind the 3 * natom coordinates; they are moved in
    // each step but have no mobile flag.
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom), n = n3 + nscale;
    const bool master = extra_logical.master != 0;
    st::Md_arrays arr;
    arr.x = {a.x, n};
    arr.v = {a.v, n};
    arr.vprev = {a.vold, n};
    arr.f = {a.f, n};
    arr.mass = {a.amass, static_cast<std::size_t>(natom)};
    arr.winv = {a.winv, static_cast<std::size_t>(natom)};
    arr.natom = natom;
    arr.nscale = nscale;
    arr.scalm = restraints::nmr1.scalm > 0 ? restraints::nmr1.scalm : 1.0;

    const double ndf = moving_degrees_of_freedom(mobile);
    const double dtx = mdr.dt * time_unit, h = 0.5 * dtx;
    const th::Langevin langevin = th::langevin_constants(mdr.gamma_ln, dtx, mdr.temp0);
    const bool friction = langevin.gamma_int != 0.0;
    const double dttp = mdi.ntt == 1 ? mdr.dt / mdr.tautp : 0.0;
    md_pressure::Coupling coupling;
    std::array<double, 3> targets{};
    if (mdi.ntp > 0) {
        coupling = {mdi.ntp, mdi.csurften, mdr.pres0,
                    md_pressure::baro_rate(mdr.comp, mdr.dt, mdr.taup),
                    md_pressure::tension_term(mdi.csurften, mdi.ninterface, mdr.gamma_ten)};
        targets = md_pressure::start_targets(mdi.csurften, mdr.pres0);
    }
    double ke_half_old = st::store_half_step(arr);

    state::State_rec ener{};
    // Puts the global back on every way out, including the early return after a failed shake; it
    // would otherwise go on pointing at a.xr.
    struct Relative_scope {
        const double* before = molecular_relative;
        ~Relative_scope() { molecular_relative = before; }
    } scope;
    const std::int32_t steps = std::max(nsteps, 1);
    for (std::int32_t s = 0; s < steps; ++s) {
        if (mdi.ntp > 0) {
            std::copy_n(a.x, n3, a.xr);
            ekcmr(mdi.nspm, a.nsp, a.tma, &ener.head[md_pressure::slot_ekcm], a.xr, a.v, a.amass, 1,
                  natom);
            // Steps count from 1 here: with mcbarint 5 the trials fall on s = 4, 9 and so on. The
            // trial comes before the force call, so the forces belong to the box it leaves.
            if (mdi.barostat == 2 && mdi.mcbarint > 0 && (s + 1) % mdi.mcbarint == 0) {
                bool qsetup = *a.qsetup != 0, update = false;
                barostats::mcbar_trial({a.xx, a.ix, a.ih, a.ipairs, a.x, a.xc, a.f, ener.virial(),
                                        mm::screen.data(), mm::radii.data(), mm::reff.data(),
                                        mm::onereff.data(), &qsetup, &update, s, a.nsp, a.amass});
                *a.qsetup = qsetup ? 1 : 0;
            }
            molecular_relative = a.xr;
        }
        restraints::nmr1.step_report = s == 0 || s + 1 == steps ? 1 : 0;
        {
            bool qsetup = *a.qsetup != 0, update = false;
            force_routine(a.xx, a.ix, a.ih, a.ipairs, a.x, a.f, ener, ener.virial(),
                          mm::screen.data(), mm::radii.data(), mm::reff.data(), mm::onereff.data(),
                          qsetup, update, s);
            *a.qsetup = qsetup ? 1 : 0;
        }
        if (keep_restraint_steps == 0)
            extra_evaluation_unstep();
        // Needs the virial of the force call just made, and its result is used by coupling_factors
        // after the move.
        if (mdi.ntp > 0)
            md_pressure::measure(ener, ewald::unitcell.volume, mdr.tmass, boxr.box, mdi.csurften,
                                 mdi.ninterface);

        // The target is scaled by ndf / (ndfmin + ndf): temp0 300 with ndf 297 and ndfmin 3 asks
        // for 297.
        if (mdi.ntt == 2 && mdi.vrand != 0 && (s + 1) % mdi.vrand == 0 && master)
            th::andersen_reassign(arr, mdr.temp0 * ndf / (mdi.ndfmin + ndf), friction, h, s + 1,
                                  false);
        if (mdi.vv == 1)
            quench(arr.f.first(n3), arr.v.first(n3));
        if (friction)
            th::langevin_update(arr, langevin);
        else
            st::leapfrog_kick(arr, dtx);
        st::limit_velocities(arr, mdr.vlimit, dtx, s, master);

        for (std::int32_t i = 0; i < natom; ++i)
            for (int k = 0; k < 3; ++k) {
                const std::size_t j = 3 * static_cast<std::size_t>(i) + k;
                // The kick has used the forces, so a.f is free to take the old positions that
                // shake measures against.
                a.f[j] = a.x[j];
                // Unflagged atoms keep their place here, though their velocities go through the
                // same kick and thermostat calls.
                if (mobile[i] == 1)
                    a.x[j] += a.v[j] * dtx;
            }
        for (std::size_t j = n3; j < n; ++j) {
            a.f[j] = a.x[j];
            a.x[j] += a.v[j] * dtx;
        }
        if (mdi.ntc != 1) {
            std::int32_t niter = 0;
            shake(natom, m.nbonh, m.nbona, 0, a.ix + m.iibh - 1, a.ix + m.ijbh - 1,
                  mm::belly_group.data(), a.winv, a.conp, a.skip, a.f, a.x, niter, false,
                  a.ix + m.shake_work_off - 1, mm::atom_noshake.data(), false);
            fastwt::quick3(a.f, a.x, a.ix + m.residue_work_off - 1, natom, m.nres,
                           mm::residue_pointer.data());
            // A count of zero or less from shake is its failure sign. The return leaves the step
            // half done: positions moved, a.vold not renewed.
            if (niter <= 0) {
                *a.erstop = 1;
                return;
            }
            // shake moved atoms after the velocities were set, so these are brought into line
            // before any kinetic energy is measured.
            st::constraint_velocities(arr, dtx);
        }
        const st::Kinetic kin = st::kinetic_measures(arr, langevin.gamma_int, h, false);
        // For temp0 300 and ndf 100 the target energy is 300 * 100 * boltz2, about 29.8 kcal/mol.
        if (mdi.ntt == 1)
            th::scale_velocities(arr,
                                 th::berendsen_factor(dttp, mdr.temp0 * ndf * boltz2, kin.ke_step,
                                                      kin.ke_half_new, ke_half_old));
        if (fr_ptr.numextra > 0)
            local_to_global(a.x, a.xx, a.ix);
        std::copy_n(a.v, n, a.vold);
        if (mdi.ntp > 0) {
            const std::array<double, 3> mu = coupling_factors(coupling, ener, targets);
            scale_positions(a, arr.mass, mu);
        }
        // The floor is the energy at 10 K, about 0.99 kcal/mol for ndf 100; it keeps a nearly
        // still system from handing the next step's thermostat a value near zero.
        if (mdi.ntt == 1)
            ke_half_old = std::max(kin.ke_half_new, 10.0 * ndf * boltz2);
        const std::int32_t done = s + 1;
        // nsnb 25 sets the flag after steps 25, 50 and so on; nsnb 0 leaves it at 0 and is tested
        // first to avoid a remainder by zero.
        mdi.nb_update = mdi.nsnb != 0 && done % mdi.nsnb == 0 ? 1 : 0;
        trace::trace_integer("end of step", done);
    }
}

} // namespace kestro

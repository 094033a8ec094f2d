/*
 * Brings the induced dipoles up to date for one energy evaluation: they are iterated until the
 * field residual drops below the tolerance or, in method 3 between quenches, kept as they are for
 * a single field evaluation. handle_induced builds the array views, the molecule table and a
 * callback around ewald_force; handle_induced_steps runs that callback as often as needed, then
 * takes the dipole statistics. The choice depends on one state kept between calls, so a new system
 * needs handle_induced_reset first. That state and the static buffers are shared, so calls must
 * not overlap.
 */
#include <algorithm>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/induced.h"
#include "kestro/ewald/induced_entry.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

// Saved across calls of one system.
struct Driver_state {
    bool issetup = true;
    bool initdip = true;
    bool converge_next = false; // the library's energy call
    int quench_count = 0;
};
Driver_state state;

void zero(double* v, int natom) {
    std::fill_n(v, 3L * natom, 0.0);
}

} // namespace

// Restoring the defaults also drops a pending converge-next request.
void handle_induced_reset() {
    state = {};
}

void handle_induced_converge_next() {
    state.converge_next = true;
}

void handle_induced_steps(const std::function<void()>& evaluate, int natom, const double* crd,
                          const double* charge, const double* pol, const Induced_arrays& a,
                          int first, int last, const std::int32_t* partition,
                          Induced_figures& out) {
    const int indmeth = inddipi.indmeth, nquench = inddipi.nquench;
    const int induced = ewcntrl.induced;
    if (state.issetup) {
        // Clears just the arrays the method uses: an unreserved one has offset 1, so zeroing it
        // would wipe the start of the work array.
        if (indmeth < 3)
            zero(a.e1, natom);
        if (indmeth == 1 || indmeth == 2)
            zero(a.e2, natom);
        if (indmeth == 2)
            zero(a.e3, natom);
        // With irstdip 1 the dipoles and velocities already in the work array are kept as the
        // starting point.
        if (indmeth == 3 && inddipi.irstdip == 0) {
            zero(a.dipole, natom);
            zero(a.dipole_vel, natom);
        }
        state.quench_count = 0;
        state.issetup = false;
    }

    // With nquench 5, calls 0, 5, 10 and so on after a reset converge the dipoles; the others take
    // one evaluation.
    const bool quench_now = nquench > 0 && state.quench_count % nquench == 0;
    bool iterate;
    if (indmeth <= 2) {
        dip_init(natom, crd, a.dipole, pol, a.bond_dip, a.e1, a.e2, a.e3, indmeth, induced);
        iterate = true;
    } else if (inddipi.irstdip == 1) {
        state.initdip = quench_now;
        iterate = quench_now;
    } else {
        if (quench_now)
            state.initdip = true;
        iterate = state.initdip;
    }
    // Comes after the method's own choice so that it overrides it, for one call.
    if (state.converge_next) {
        iterate = true;
        state.converge_next = false;
    }

    auto& ew = ew_comm3;
    int count = 1;
    if (iterate) {
        const int maxiter = inddipi.maxiter;
        // Stays at maxiter + 1 when no iteration converges, so a limit of 20 reports 21.
        count = maxiter + 1;
        for (int i = 1; i <= maxiter; ++i) {
            evaluate();
            if (ewcntrl.verbose > 0)
                units::write(6, "(/,a,i3,a,e12.3,a,e12.3)",
                             {" Induced dipoles: iter = ", i, " RMS = ", ew.dip_rms_residual,
                              "TOL = ", inddipr.diptol});
            // Leaves before dip_iter, so the dipoles stay those the last field and forces were
            // computed from.
            if (inddipr.diptol > ew.dip_rms_residual) {
                count = i;
                break;
            }
            dip_iter(natom, crd, a.dipole, pol, a.bond_dip, a.field, induced);
        }
        state.initdip = false;
        // Velocities from before the solve no longer belong to the new dipoles, so method 3
        // restarts them from rest.
        if (indmeth > 2)
            zero(a.dipole_vel, natom);
        else
            dip_fin(natom, a.field, a.e1, a.e2, a.e3, indmeth);
    } else {
        evaluate();
    }
    if (indmeth == 3 && nquench > 0)
        ++state.quench_count;

    out.rms = ew.dip_rms_residual;
    out.count = count;
    out.dipole_temp = inddipr.dipole_temp;
    dipole_stat(crd, charge, a.dipole, first, last, partition, out.q_dip, out.ind_dip, out.tot_dip,
                out.box_dip2);
}

} // namespace kestro::ewald

namespace kestro {

void handle_induced(const double* x, std::int32_t natom, const double* charge, double* f,
                    double* xx, std::int32_t* ix, std::int32_t* /*ipairs*/, Induced_results& out) {
    namespace mm = memory_module;
    const auto& m = ewald::multpole;
    const auto view = [&](std::int32_t off) { return xx + (off - 1); };
    static std::vector<double> bond_dip, earlier;
    static std::vector<std::int32_t> partition;
    // Each field evaluation rebuilds the force array: the forces of the terms before it are kept
    // aside and added back.
    earlier.assign(f, f + 3 * static_cast<std::size_t>(natom));
    bond_dip.assign(3 * static_cast<std::size_t>(natom), 0.0);
    const int nspm = run_options::mdi.nspm;
    // Running sum of 1-based first atoms: molecules of 3, 3 and 1 atoms give 1, 4, 7, 8, the last
    // entry being one past the end.
    partition.assign(static_cast<std::size_t>(nspm) + 1, 1);
    for (int k = 0; k < nspm; ++k)
        partition[k + 1] = partition[k] + mm::atoms_per_molecule(k + 1);
    const ewald::Induced_arrays arrays{view(m.dipole_off), view(m.field_off), view(m.work1_off),
                                       view(m.work2_off),  view(m.work3_off), view(m.dipvel_off),
                                       bond_dip.data()};
    double* crd = const_cast<double*>(x);
    const auto evaluate = [&] {
        ewald::ewald_force(crd, natom, mm::atom_type_index.data(), mm::nonbonded_parm_index.data(),
                           charge, parms::cn1.data(), parms::cn2.data(), out.e_elec, out.e_polar, f,
                           xx, ix, mm::polarizability.data(), out.ewald_error, 0);
    };
    ewald::Induced_figures fig;
    ewald::handle_induced_steps(evaluate, natom, x, charge, mm::polarizability.data(), arrays, 1,
                                nspm, partition.data(), fig);
    // Added once, after the last evaluation, however many iterations ran.
    for (std::size_t k = 0; k < earlier.size(); ++k)
        f[k] += earlier[k];
    out.iterations = static_cast<std::int32_t>(fig.count);
    out.dipole_temp = fig.dipole_temp;
    out.dipole_averages = {fig.q_dip, fig.ind_dip, fig.tot_dip};
}

} // namespace kestro

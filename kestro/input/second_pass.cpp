/*
 * Settles run options after input by changing the shared option records in place. The steps depend
 * on order: the centre-of-mass step needs the atom count from run_atom_count, and the restraint
 * labels are filled before the topology unit is closed.
 */
#include "kestro/input/second_pass.h"

#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/input/atom_labels.h"
#include "kestro/methods/method_switches.h"
#include "lib/units.h"
#include "lib/wallclock.h"

namespace kestro::second_pass {

namespace {
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
constexpr int topology_unit = 8;
} // namespace

void atom_labels_and_close_topology() {
    restraints::fill_atom_labels();
    units::close(topology_unit);
}

void run_atom_count() {
    mdi.natom_md = memory_module::memory.natom;
    mdi.natom_dof = mdi.natom_md;
}

std::int32_t com_degrees_of_freedom(std::int32_t nscm, std::int32_t ntb, std::int32_t natom) {
    if (nscm <= 0)
        return 0;
    if (ntb != 0)
        return 3;
    // A single atom has no rotation and two atoms have only two, hence 3, 3 + 2 and 3 + 3.
    return natom == 1 ? 3 : natom == 2 ? 5 : 6;
}

void centre_of_mass_removal() {
    // Path integrals without the middle scheme keep the centre of mass moving.
    if (md_scheme::ischeme == 0 && pimd_vars::ipimd >= 1 && pimd_vars::ipimd <= 3) {
        mdi.nscm = 0;
        mdi.ndfmin = 0;
    }
    // Must precede the count below, which gives 0 once nscm is 0.
    if (mdi.ntr == 1)
        mdi.nscm = 0;
    mdi.natom_dof = mdi.natom_md;
    mdi.ndfmin = com_degrees_of_freedom(mdi.nscm, boxi.ntb, mdi.natom_dof);
    if (memory_module::memory.ibelly > 0) {
        mdi.nscm = 0;
        mdi.ndfmin = 0;
    }
    if (mdi.nscm <= 0)
        mdi.nscm = 0;
    // Stochastic thermostats do not conserve the total momentum.
    if (md_scheme::therm_par > 0.0)
        mdi.ndfmin = 0;
    if (mdr.gamma_ln > 0.0)
        mdi.ndfmin = 0;
    if (mdi.ntt == 4)
        mdi.ndfmin = 0;
}

void run_start_mode() {
    mdi.start_mode = mdi.irest > 0 ? 4 : 3;
}

void dielectric_default() {
    if (boxr.dielc <= 0.0)
        boxr.dielc = 1.0;
}

void random_seed() {
    // Saved before the replacement, so orig_ig still shows -1 for a clock seed.
    trajenemod::orig_ig = mdi.ig;
    if (mdi.ig != -1)
        return;
    mdi.ig_from_clock = 1;
    mdi.ig = microsec();
    units::write(6, "(a,i8,a)",
                 {"Note: ig = -1. Setting random seed to ", mdi.ig,
                  " based on wallclock time in microseconds."});
}

void square_cutoffs() {
    // Call once only: a cut of 8 becomes 64, and a second call would make it 4096.
    boxr.cut *= boxr.cut;
    mdr.cut_inner *= mdr.cut_inner;
}

} // namespace kestro::second_pass

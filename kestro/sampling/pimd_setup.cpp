/*
 * Prepares and tears down the state of a path-integral or elastic-band run. pimd_init validates
 * its input, settles the bead layout (LES copies, AMOEBA beads in one process, or one bead per
 * process group), then adjusts the masses and finally draws velocities from those adjusted masses.
 * The layout goes into the shared records of pimd_vars and full_pimd_vars, which the force and
 * normal-mode code reads. pimd_finalize must follow with the same ipimd before another pimd_init,
 * and neb_init and neb_finalize form a separate pair.
 */
#include <cmath>
#include <string>
#include <tuple>

#include "kestro/amoeba/amoeba_runmd.h"
#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/methods/method_options.h"
#include "kestro/sampling/pimd.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/random.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace pv = pimd_vars;
namespace fpv = full_pimd_vars;
namespace pm = parallel_multi;
using run_options::mdi;
using run_options::mdr;

constexpr int out = 6;

// The caller passes its own line number, so the assertion report points to the allocation that
// failed and not to this helper.
void must_allocate(Allocatable<double>& a, std::int64_t n, int line) {
    if (!a.allocate(n))
        aass("ierr==0", "pimd_init", line);
}

void must_release(Allocatable<double>& a, int line) {
    if (!a.release())
        aass("ierr==0", "pimd_init", line);
}

// The bead (replica) of this process among `groups` groups, refused unless the run's processes
// split evenly into them.
std::int32_t bead_of_process(std::int32_t groups, const char* routine) {
    if (groups < 1 || pm::worldsize < groups || pm::worldsize % groups != 0)
        fatal_line(std::string(" ") + routine + ": the run's " + std::to_string(pm::worldsize) +
                   " processes cannot form " + std::to_string(groups) +
                   " groups of equal size (nbead = numgroup = " + std::to_string(groups) + ")");
    if (pm::worldrank < 0 || pm::worldrank >= pm::worldsize)
        fatal_line(std::string(" ") + routine + ": process rank " + std::to_string(pm::worldrank) +
                   " is not below the process count " + std::to_string(pm::worldsize));
    // Ranks are dealt to the groups in consecutive runs, and beads count from 1. With 8 processes
    // and 4 groups each group has 2, so rank 5 belongs to bead 5 / 2 + 1 = 3.
    return pm::worldrank / (pm::worldsize / groups) + 1;
}

// One process group unless the command line named more.
std::int32_t group_count() {
    return file_io_dat::numgroup > 0 ? file_io_dat::numgroup : 1;
}

// The report file on the first process, and the positions of every bead.
void open_report_and_bead_array(std::int32_t natomcl, std::int32_t nbead) {
    if (pm::worldrank == 0) {
        const char status =
            file_io_dat::owrite.view().empty() ? 'U' : file_io_dat::owrite.view()[0];
        vxopen(pimd_report_unit, file_io_dat::pimdout.trimmed(), std::string(1, status), "F", "W");
    }
    // A second set-up without a finalize in between ends here, before the old bead positions could
    // be lost.
    if (fpv::xall.allocated())
        aass(" .not.allocated(xall) ", "pimd_init", __LINE__);
    must_allocate(fpv::xall, 3 * std::int64_t{natomcl} * nbead, __LINE__);
}

void full_init(std::int32_t natom) {
    const std::int32_t nbead = group_count();
    const std::int32_t bead = bead_of_process(nbead, "pimd_init");
    // Read from the shared record, so pimd_init has to store its argument before calling this. A
    // direct call through full_pimd_init uses whatever value stands there.
    const std::int32_t ipimd = pv::ipimd;
    if ((ipimd == pv::nmpimd || ipimd == pv::cmd) && nbead % 2 != 0)
        fatal_line(" pimd_init: normal-mode path integrals (ipimd = " + std::to_string(ipimd) +
                   ") need an even number of beads; nbead = " + std::to_string(nbead));
    // Here natom already counts a single bead, so it is also the number of classical atoms.
    pv::nbead = nbead;
    pv::natomcl = natom;
    fpv::mybeadid = bead;
    open_report_and_bead_array(natom, nbead);
}

// AMOEBA beads: natom holds am_nbead replicas of the system, one block after another, all in this
// process, which moves them in one loop without normal modes.
void in_process_init(std::int32_t natom) {
    const std::int32_t nbead = amoeba_mdin::am_nbead;
    const std::string beads = " pimd_init: AMOEBA beads (am_nbead = " + std::to_string(nbead) + ")";
    if (group_count() != 1)
        fatal_line(beads + " are all moved by one process group; the run has numgroup = " +
                   std::to_string(group_count()));
    if (natom % nbead != 0)
        fatal_line(beads + ": natom = " + std::to_string(natom) +
                   " is not a whole number of beads");
    if (pv::ipimd == pv::nmpimd || pv::ipimd == pv::cmd)
        fatal_line(beads + " have no normal-mode path integrals (ipimd = " +
                   std::to_string(pv::ipimd) + ")");
    // With natom = 1200 and am_nbead = 4 each bead has 300 atoms. The divisor is above 1, since
    // pimd_beads_in_process has to hold for this path to be taken.
    pv::nbead = nbead;
    pv::natomcl = natom / nbead;
    fpv::mybeadid = 1;
    open_report_and_bead_array(pv::natomcl, nbead);
}

} // namespace

// Copies q into the block of this process's bead and leaves the other blocks as they are. For bead
// 3 of 100 atoms that is reals 600 to 899, counted from 0. q must hold 3 natomcl values.
void full_pimd_vars::gather(const double* q) {
    const std::int64_t n3 = 3 * std::int64_t{pv::natomcl};
    if (!xall.allocated() || mybeadid < 1 || mybeadid > pv::nbead || xall.size() != n3 * pv::nbead)
        fatal_line(" full_pimd_vars: the bead array xall is not set up for bead " +
                   std::to_string(mybeadid) + " of " + std::to_string(pv::nbead));
    std::copy(q, q + n3, xall.data() + (mybeadid - 1) * n3);
}

bool pimd_beads_in_process() {
    return !build::les && amoeba_mdin::iamoeba == 1 && amoeba_mdin::am_nbead > 1;
}

void full_pimd_init() {
    full_init(memory_module::memory.natom);
}

void pimd_init(std::int32_t natom, double* amass, double* winv, double* v, std::int32_t ipimd) {
    if (natom < 1)
        fatal_line(" pimd_init: natom = " + std::to_string(natom) + " is not positive");
    if (ipimd < 0 || ipimd > pv::rpmd)
        fatal_line(" pimd_init: ipimd = " + std::to_string(ipimd) +
                   " is not a path-integral method");
    // The test is written as a negation so that NaN is refused along with zero, negative and
    // infinite masses; the masses are divisors further down.
    for (std::int32_t i = 0; i < natom; ++i)
        if (!(std::isfinite(amass[i]) && amass[i] > 0.0))
            fatal_line(" pimd_init: atom " + std::to_string(i + 1) + " has no positive mass");
    // The copies are read from the system's tables, which must describe these atoms.
    if (build::les && natom != memory_module::memory.natom)
        fatal_line(" pimd_init: natom = " + std::to_string(natom) + " is not the system's " +
                   std::to_string(memory_module::memory.natom) + " atoms");
    // Stored before the layout is set up, because full_init and in_process_init read the method
    // from here.
    pv::ipimd = ipimd;
    const std::int64_t n3 = 3 * std::int64_t{natom};
    must_allocate(pv::tempbuf, n3, __LINE__);
    must_allocate(pv::x_centroid, n3, __LINE__);
    if constexpr (build::les) {
        part_pimd_init();
        if ((ipimd == pv::nmpimd || ipimd == pv::cmd) && pv::nbead % 2 != 0)
            fatal_line(" pimd_init: normal-mode path integrals (ipimd = " + std::to_string(ipimd) +
                       ") need an even number of copies; ncopy = " + std::to_string(pv::nbead));
    } else if (pimd_beads_in_process()) {
        in_process_init(natom);
    } else {
        full_init(natom);
    }
    const std::int32_t nbead = pv::nbead;
    const auto& cnum = les::lesi.les_cnum;
    // The physical masses are saved now, since amass may be overwritten below with bead or mode
    // masses.
    pv::real_mass.assign(amass, amass + natom);
    const double kt = pimd_boltzmann * mdr.temp0;
    // This is the classical kinetic energy of one replica, 3/2 kT per atom, not of all beads
    // together.
    pv::equal_part = 1.5 * pv::natomcl * kt;
    pv::nrg_all.assign(static_cast<std::size_t>(nbead), 0.0);
    pv::nbead_inv = 1.0 / nbead;

    const double adiab = cmd_vars::adiab_param;
    // Only centroid dynamics may use a scaling other than 1, since the factor enters the mode
    // masses and frequencies.
    if (ipimd != pv::cmd && adiab != 1.0) {
        units::write_list(out, {"Stop. For ipimd = ", ipimd, " adiab_param must be = 1.d0"});
        units::flush(out);
        mexit(out, 1);
    }
    if (ipimd == pv::cmd) {
        if (adiab > 1.0) {
            units::write_list(out, {"Stop. adiab_param must be <= 1.d0"});
            units::flush(out);
            mexit(out, 1);
        }
        // Each unit is looked up after the previous file has been opened, so the two files get
        // different units.
        for (auto [unit, name, head] :
             {std::tuple{&cmd_vars::file_pos_cmd, "CMD_position.dat", "CMD position"},
              std::tuple{&cmd_vars::file_vel_cmd, "CMD_velocity.dat", "CMD velocity"}}) {
            *unit = units::first_free_unit();
            vxopen(*unit, name, "R", "F", "W");
            units::write_list(*unit, {head});
        }
    }
    if (build::les && ipimd == pv::pripimd) {
        // Only the copies are beads; each family of nbead copies adds its atom's mass once.
        double total = 0;
        // An atom of mass 16 with 4 copies becomes four beads of mass 4, which add 16 to the
        // total. Atoms without copies keep their mass and inverse mass.
        for (std::int32_t i = 0; i < natom; ++i) {
            if (cnum[i] != 0) {
                amass[i] /= nbead;
                winv[i] = 1.0 / amass[i];
            }
            total += amass[i];
        }
        mdr.tmass = total;
        mdr.tmassinv = 1.0 / total;
    } else if (ipimd == pv::pripimd) {
        // The total is that of one replica of the system, which the bead masses add up to.
        double total = 0;
        for (std::int32_t i = 0; i < natom; ++i)
            total += amass[i];
        // With beads in this process the sum runs over all replicas: four beads of a system of
        // mass 18 give 72, which is brought back to 18. In the other layout natom is one replica
        // and the sum is already right.
        if (pimd_beads_in_process())
            total /= nbead;
        for (std::int32_t i = 0; i < natom; ++i) {
            amass[i] /= nbead;
            winv[i] = 1.0 / amass[i];
        }
        mdr.tmass = total;
        mdr.tmassinv = 1.0 / total;
    }
    if (ipimd == pv::cmd || ipimd == pv::nmpimd) {
        must_allocate(cmd_vars::lambda_nmode, nbead, __LINE__);
        cmd_vars::omega_nmode.assign(static_cast<std::size_t>(nbead), 0.0);
        for (auto* m :
             {&cmd_vars::nmode_to_cart, &cmd_vars::cart_to_nmode, &cmd_vars::fcart_to_fnmode})
            must_allocate(*m, std::int64_t{nbead} * nbead, __LINE__);
        must_allocate(pv::cartpos, n3, __LINE__);
        must_allocate(pv::cartvel, n3, __LINE__);
        // Keeps the arrays just allocated, as their sizes fit, and fills lambda_nmode, which the
        // mode masses below depend on.
        transformation_matrix(nbead);
        if constexpr (build::les) {
            // Copy k holds mode k: the centroid (k = 1) and classical atoms keep their masses.
            double total = 0;
            for (std::int32_t i = 0; i < natom; ++i) {
                const std::int32_t k = cnum[i];
                // The total is taken before the mass is replaced, so it stays the physical mass
                // and does not include mode masses.
                total += k != 0 ? amass[i] / nbead : amass[i];
                if (k >= 2) {
                    // For four copies of mass 16 and adiab_param 0.5, copy 2 has eigenvalue 8 and
                    // gets 16 * 8 * 0.25 = 32.
                    amass[i] = adiab * (amass[i] * cmd_vars::lambda_nmode(k) * adiab);
                    winv[i] = 1.0 / amass[i];
                }
            }
            mdr.tmass = total;
            mdr.tmassinv = 1.0 / total;
        } else if (full_pimd_vars::mybeadid >= 2) {
            // The spring constant of a mode is proportional to its eigenvalue, so a mass with the
            // same factor gives all these modes one common frequency, raised by 1 / adiab. Bead 1
            // is left out because its eigenvalue is 0 and would leave it without mass.
            const double scale = cmd_vars::lambda_nmode(full_pimd_vars::mybeadid) * adiab * adiab;
            for (std::int32_t i = 0; i < natom; ++i) {
                amass[i] *= scale;
                winv[i] = 1.0 / amass[i];
            }
        }
    }
    // The draws use amass as changed above, so each bead or mode gets the thermal spread of the
    // mass it moves with. A restarted run keeps the velocities it was given.
    if ((build::les || pimd_beads_in_process()) && mdi.irest == 0 && ipimd > 0) {
        // Every bead is here: one deviate per coordinate in atom order. AMOEBA beads lie bead
        // after bead, so each draws what a process of its own would.
        for (std::int32_t i = 0; i < natom; ++i)
            for (int c = 0; c < 3; ++c)
                random::gauss(0.0, std::sqrt(kt / amass[i]), v[3 * i + c]);
    } else if (mdi.irest == 0 && ipimd > 0) {
        // Every bead consumes natom * nbead * 3 deviates, its own stretch among them.
        const std::int64_t before = (full_pimd_vars::mybeadid - 1) * n3;
        // With 100 atoms, 4 beads and bead 3, 600 deviates are skipped, 300 used and the last 300
        // discarded. Each process thus consumes 1200, and generators that start in the same state
        // are in step again afterwards. Dropping either skipping loop would break that.
        for (std::int64_t k = 0; k < before; ++k)
            random::gauss(0.0, 1.0);
        for (std::int32_t i = 0; i < natom; ++i)
            for (int c = 0; c < 3; ++c)
                random::gauss(0.0, std::sqrt(kt / amass[i]), v[3 * i + c]);
        for (std::int64_t k = before + n3; k < n3 * nbead; ++k)
            random::gauss(0.0, 1.0);
    }
    // The Beeman loop moves atoms in A/ps.
    if (mdi.irest == 0 && ipimd > 0 && amoeba_mdin::iamoeba == 1 &&
        amoeba_mdin::beeman_integrator == 1)
        for (std::int64_t k = 0; k < n3; ++k)
            v[k] *= amoeba_runmd::velocity_factor;
    if (extra_logical.master != 0) {
        static constexpr const char* names[] = {
            "THIS IS A PRIMITIVE PIMD RUN", "THIS IS A NORMAL-MODE PIMD RUN",
            "THIS IS A CENTROID MD RUN", "THIS IS A RING-POLYMER MD RUN"};
        // The table follows the numbering of ipimd from 1 upwards, so the two must change
        // together. For ipimd = 0 no title is printed, only the parameters.
        if (ipimd >= 1)
            units::write_line(out, names[ipimd - 1]);
        units::write_line(out, "Parameters:");
        units::write(out, "(a,i6)", {"number of beads           = ", nbead});
        units::write(out, "(a,i6)", {"number of classical atoms = ", pv::natomcl});
        units::write(out, "(a,f8.2)", {"temperature (Kelvin)      = ", mdr.temp0});
    }
}

void full_pimd_finalize() {
    must_release(full_pimd_vars::xall, __LINE__);
}

// ipimd must be the value given to pimd_init, as it decides which arrays are released, and
// releasing one that was never allocated ends the run.
void pimd_finalize(std::int32_t ipimd) {
    if constexpr (build::les)
        part_pimd_finalize();
    else
        full_pimd_finalize();
    must_release(pv::tempbuf, __LINE__);
    must_release(pv::x_centroid, __LINE__);
    // pimd_init accepts at least one atom, so an empty vector means that no set-up is there to
    // undo.
    if (pv::real_mass.empty())
        aass("ierr==0", "pimd_init", __LINE__);
    // Swapping with a temporary hands the memory back, which clear alone would not do.
    std::vector<double>().swap(pv::real_mass);
    // pimd_init does not allocate dmdlm, yet the array has to exist by now if itimass is positive,
    // because its release is demanded here.
    if (pv::itimass > 0)
        must_release(pv::dmdlm, __LINE__);
    std::vector<double>().swap(pv::nrg_all);
    // The centroid files end with the run, so that the next run may open them again.
    if (ipimd == pv::cmd)
        for (int* unit : {&cmd_vars::file_pos_cmd, &cmd_vars::file_vel_cmd})
            if (*unit > 0 && units::is_open(*unit)) {
                units::close(*unit);
                *unit = 0;
            }
    if (ipimd == pv::cmd || ipimd == pv::nmpimd) {
        must_release(cmd_vars::lambda_nmode, __LINE__);
        std::vector<double>().swap(cmd_vars::omega_nmode);
        for (auto* m : {&cmd_vars::nmode_to_cart, &cmd_vars::cart_to_nmode,
                        &cmd_vars::fcart_to_fnmode, &pv::cartpos, &pv::cartvel})
            must_release(*m, __LINE__);
    }
}

void neb_init() {
    namespace nv = neb_vars;
    nv::neb_nbead = group_count();
    // Uses the same split of processes as the path-integral beads, so mybeadid is the replica
    // number on the band. neb_nbead has to be set first.
    full_pimd_vars::mybeadid = bead_of_process(nv::neb_nbead, "neb_init");
    nv::neb_nrg_all.assign(static_cast<std::size_t>(nv::neb_nbead), 0.0);
    const std::int64_t n3 = 3 * std::int64_t{memory_module::memory.natom};
    // Each array covers the atoms of one replica, three reals per atom; only neb_nrg_all has an
    // entry for every replica.
    for (auto* a : {&nv::springforce, &nv::tangents, &nv::xprev, &nv::xnext, &nv::neb_force})
        must_allocate(*a, n3, __LINE__);
}

void neb_finalize() {
    namespace nv = neb_vars;
    std::vector<double>().swap(nv::neb_nrg_all);
    const std::pair<const char*, Allocatable<double>*> arrays[] = {
        {"tangents", &nv::tangents},
        {"springforce", &nv::springforce},
        {"xprev", &nv::xprev},
        {"xnext", &nv::xnext},
        {"neb_force", &nv::neb_force}};
    // The names travel with the arrays so that the message can tell which one was missing. The run
    // stops at the first such array.
    for (const auto& [name, a] : arrays)
        if (!a->release())
            fatal_line(std::string(" neb_finalize: the array ") + name + " is not allocated");
}

} // namespace kestro

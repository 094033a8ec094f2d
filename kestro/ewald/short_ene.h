// The direct-space sum over the packed pair list: the pair-list loop get_nb_energy, the kernel
// short_ene for point charges and short_ene_dip for point charges with induced point dipoles.
//
// The kernels work on what they are handed (charges, coefficient tables, list, force and field
// arrays) and add to the sums the caller zeroed. Atom and image numbers are 1-based, arrays
// 0-based (atom a at [a - 1], 3 reals per atom or image). Virials are 3x3, column by column.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/pair_list_view.h"
#include "kestro/ewald/short_ene_pair.h"
#include "kestro/ewald/vdw_terms.h"
#include "kestro/methods/method_switches.h"
#include "kestro/terms/term_links.h"

namespace kestro::ewald {

// What differs between the engine builds; the standard build counts every pair fully.
struct Standard_direct_policy {
    static constexpr bool les = false;
    static constexpr double pair_weight(std::int32_t /*i*/, std::int32_t /*j*/) { return 1.0; }
    static constexpr double elec_weight(std::int32_t /*i*/, std::int32_t /*j*/) { return 1.0; }
    static constexpr double lj_weight(std::int32_t /*i*/, std::int32_t /*j*/) { return 1.0; }
    static constexpr bool beads() { return false; }
    static void bead_share(std::int32_t, std::int32_t, double, double) {}
};

// The LES build: pairs weighted by the pair factor of their LES types (row of the first atom's
// type). The 12-6 Lennard-Jones terms always take it; the electrostatics when PME is off or in
// path-integral runs (else the adjust correction carries it: a pair of factor 0 is then left
// out here and takes its whole correction there). In path-integral runs each pair's
// electrostatic and 12-6 energies also go to a bead: the first atom's copy, else the second's,
// else an equal share to every bead.
struct Les_direct_policy {
    static constexpr bool les = true;
    static double pair_weight(std::int32_t i, std::int32_t j) {
        const auto& t = les::lesi.les_type;
        const std::int32_t row = (t[static_cast<std::size_t>(i - 1)] - 1) * les::lesi.les_ntyp;
        return les::lesr
            .les_fac[static_cast<std::size_t>(row + t[static_cast<std::size_t>(j - 1)] - 1)];
    }
    static bool elec_scaled() { return ewcntrl.use_pme == 0 || pimd_vars::ipimd != 0; }
    static double elec_weight(std::int32_t i, std::int32_t j) {
        const double w = pair_weight(i, j);
        return elec_scaled() || w == 0.0 ? w : 1.0;
    }
    static double lj_weight(std::int32_t i, std::int32_t j) { return pair_weight(i, j); }
    static bool beads() { return pimd_vars::ipimd > 0; }
    static void bead_share(std::int32_t i, std::int32_t j, double e_elec, double e_lj) {
        const std::int32_t nbead = pimd_vars::nbead;
        if (nbead < 1)
            return;
        const auto& cnum = les::lesi.les_cnum;
        std::int32_t c = cnum[static_cast<std::size_t>(i - 1)];
        if (c == 0)
            c = cnum[static_cast<std::size_t>(j - 1)];
        double* nrg = pimd_vars::nrg_all.data();
        if (c != 0) {
            nrg[c - 1] += e_elec;
            nrg[c - 1] += e_lj;
            return;
        }
        for (std::int32_t b = 0; b < nbead; ++b) {
            nrg[b] += e_elec * pimd_vars::nbead_inv;
            nrg[b] += e_lj / nbead;
        }
    }
};

// The list of the pair-list module as it stands.
Pair_list_view module_pair_list();

// Per-pair side outputs, off when null: charge relocation gets d E / d q of both atoms, the
// decomposition the pair energies divided by `decomp_divisor` under the two term codes. With
// `cr_flags` (per atom, atom a at [a - 1]) only the flagged atoms report, from one walk over the
// list after the kernels, which then keep their vector form and threads.
struct Direct_hooks {
    terms::Dcdr_fn cr_add_dcdr_factor = nullptr;
    terms::Decpair_fn decpair = nullptr;
    double decomp_divisor = 1.0;
    std::int32_t elec_code = 2, vdw_code = 3;
    const std::int32_t* cr_flags = nullptr;
};

struct Team;

// Work the direct sum runs once per call beside its kernel on some of its threads (the
// reciprocal sum), so that neither waits for the other: cost() in ns on one thread from its
// sizes, at most most_ranks() ranks; prepare(n) on one thread, then run(team) on every rank of a
// team of n. Off the threaded kernel road it runs alone first.
struct Side_job {
    virtual ~Side_job() = default;
    virtual double cost() const = 0;
    virtual int most_ranks() const = 0;
    virtual void prepare(int ranks) = 0;
    virtual void run(const Team& team) = 0;
};

// Work of the call that one thread of the direct sum's pool takes whole, before the kernel's
// chunks, on the cluster road with more than one thread only: run() writes the job's forces to a
// buffer of its own, forces() (3 per atom from the first), which the kernel adds to the atoms'
// forces after its own, atom by atom. Its other results stay in the job, so none depends on the
// thread that took it. Off that road run() is never called and the caller does the work itself.
struct Pool_job {
    virtual ~Pool_job() = default;
    virtual void run() = 0;
    virtual std::span<const double> forces() const = 0;
};

// The net force the caller takes off the first natom atoms' forces after the direct sum (each
// component frcx[c] / atoms, frcx as the side job leaves it), for the direct sum to take off in
// its own pass over the atoms where it can: then `done`. Only for a caller that writes no other
// force in between.
struct Net_force {
    const double* frcx = nullptr;
    double atoms = 1;
    std::int64_t natom = 0;
    bool done = false;
};

struct Direct_inputs {
    std::int32_t eedmeth = 1;
    Elec_constants elec;
    double ew_coeff = 0;   // Ewald coefficient (dipole kernel)
    double filter_cut = 0; // pairs with r^2 < filter_cut^2 take part
    // With a module list: its entries within filter_cut + prune_margin are kept apart and serve
    // later calls while no pair can have come within the cut-off since; 0 reads the whole list.
    double prune_margin = 0;
    const double* charge = nullptr; // scaled charges per atom
    Vdw_model vdw;
    std::int32_t teips = 0, tvips = 0; // the IPS switches gate the IPS pair counter
    std::int64_t* nnbips = nullptr;    // IPS pair counter; may be null
    Direct_hooks hooks;
    Side_job* side = nullptr;
    Pool_job* pool_job = nullptr;
    Net_force* net_force = nullptr;
    // False: the pairs' virial may be left out of vir_direct (the cluster road leaves it at
    // zeros); energies, forces and the virial's trace are made either way.
    bool virial = true;
};

// The pGM correction of a van der Waals-class pair in the dipole kernel: adds to the dipole
// energy and the pair force, and writes the field corrections of atoms i and j.
using Pgm_correction_fn = void (*)(std::int32_t i, std::int32_t j, const double* d, double r,
                                   double& epol, double* force, double mu_j_d, double mu_i_d,
                                   double mu_i_mu_j, const double* mu_j, const double* mu_i,
                                   double* field_i, double* field_j);

struct Dipole_inputs {
    const double* dipole = nullptr;         // 3 per atom
    double* field = nullptr;                // 3 per atom, accumulated
    const double* polarizability = nullptr; // per atom
    const double* damping = nullptr;        // per atom: the damping factor a
    std::int32_t induced = 1;               // 1 undamped; 2, 3, 4 the damping forms
    Pgm_correction_fn pgm = nullptr;        // pGM corrections (ipolg = 1)
};

struct Direct_sums {
    double e_direct = 0;
    double e_vdw = 0;
    double e_hbond = 0;
    std::array<double, 9> vir_direct{};
    double ee_dir_vir_trace = 0;
    double epol_direct = 0;
};

// Scratch of short_ene, each at least max(numvdw, numhbnd) long.
struct Direct_scratch {
    double* force = nullptr;
    double* dx = nullptr;
    double* dy = nullptr;
    double* dz = nullptr;
    double* radius = nullptr;
    std::int32_t* neighbour = nullptr;
    // With packed partners: packed_stride rows of 4 reals (separation x, y, z, charge) and
    // as many images, each at a 64-byte boundary.
    double* packed = nullptr;
    std::int64_t* packed_image = nullptr;
    std::int32_t packed_stride = 0;
};

// The prune margin for a list with skin `skin` (A): half the skin, at most 0.5 A.
constexpr double prune_margin_for(double skin) {
    return skin > 0.0 ? (skin < 1.0 ? 0.5 * skin : 0.5) : 0.0;
}

// Passes over the whole list that kept its entries (or, on the cluster road, its cluster pairs)
// near the cut-off apart, since the process started.
inline std::int64_t prune_passes = 0;

// Refuses, at option time, an electrostatics method or induced-dipole setting the kernels do
// not implement: eedmeth 1 to 7, induced 0 to 5, and eedmeth 1 to 4 with induced dipoles.
void check_direct_options(std::int32_t eedmeth, std::int32_t induced);

// Atom i (1-based) at image position xi with its sublist (numvdw van der Waals-class entries,
// then numhbnd hydrogen-bond-class entries). A method outside 1 to 7 evaluates no pair.
template <class Policy = Standard_direct_policy>
void short_ene(std::int32_t i, const double* xi, const std::uint32_t* sublist, std::int32_t numvdw,
               std::int32_t numhbnd, const Pair_list_view& list, const Direct_inputs& in,
               double* frc, Direct_sums& sums, const Direct_scratch& scratch);

// The same with induced dipoles: also the charge-dipole and dipole-dipole terms, their energy
// epol_direct and the direct-space field. A method outside 1 to 4 ends the run.
template <class Policy = Standard_direct_policy>
void short_ene_dip(std::int32_t i, const double* xi, const std::uint32_t* sublist,
                   std::int32_t numvdw, std::int32_t numhbnd, const Pair_list_view& list,
                   const Direct_inputs& in, const Dipole_inputs& dip, double* frc,
                   Direct_sums& sums);

// The whole direct sum: when `direct_on`, zeroes `sums` and runs the kernel of every image with
// a non-empty sublist in list order; short_ene_dip when `dip` is given, short_ene otherwise
// with scratch from the engine's scratch stacks. Without dipoles, a method outside 1 to 7 leaves
// the sums at zero and runs only the side job.
template <class Policy = Standard_direct_policy>
void get_nb_energy(const Pair_list_view& list, const Direct_inputs& in, const Dipole_inputs* dip,
                   bool direct_on, double* frc, Direct_sums& sums);

} // namespace kestro::ewald

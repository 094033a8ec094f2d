// The engine's reciprocal-sum driver over the records of the periodic set-up. The LES build
// replaces this file whole (kestro_les/pmesh_kspace.cpp); the kernels in ew_recip.cpp serve both.
#include "kestro/ewald/ew_recip.h"

#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/output/debug_options.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_struct.h"

namespace kestro::ew_recip {

namespace {

// The engine's reciprocal sum keeps its scratch between calls.
Workspace engine_workspace;
// Entry k of both vectors belongs to QM slot k + 1. The spans handed out by qm_slots point into
// the first vector, so they hold only until its next resize.
std::vector<int> qm_slot_atoms;
std::vector<double> qm_slot_potentials;

// The atoms of the QM slots (0-based), checked against the system.
std::span<const int> qm_slots(int natom) {
    // The count covers quantum and link atoms together. The size tests must come first, because
    // the slot loop below and the potential loop of do_pmesh_kspace index both arrays up to n
    // without further checks.
    const auto& s = qmmm_module::qmmm_struct;
    const int n = s.nquant_plus_nlink;
    auto& pot = qmmm_module::qmewald.mm_potential;
    if (n < 0 || !pot.allocated() || pot.size() < n || s.qm_atom_number_list.size() < n)
        fatal_line(" do_pmesh_kspace: the QM/MM Ewald potentials are not set up");
    qm_slot_atoms.resize(n);
    // Slots and atom numbers are 1-based in the engine's records and 0-based in the result: if
    // slot 1 names atom 5, qm_slot_atoms[0] becomes 4. The range test keeps a bad number from
    // being used as an index into the coordinates.
    for (int j = 1; j <= n; ++j) {
        const int a = s.qm_atom_number_list(j);
        if (a < 1 || a > natom)
            fatal_line(" do_pmesh_kspace: QM slot " + std::to_string(j) + " names atom " +
                       std::to_string(a) + ", outside the system");
        qm_slot_atoms[j - 1] = a - 1;
    }
    return qm_slot_atoms;
}

} // namespace

void do_pmesh_kspace(int natom, const double* crd, const double* charge, double* frc,
                     const double* prefac1, const double* prefac2, const double* prefac3,
                     double* fftable, bool qm_pot_only, double& e_recip, double* vir_recip) {
    // With the reciprocal term switched off, e_recip and vir_recip keep whatever the caller put
    // there.
    if (flocntrl.term_recip == 0)
        return;
    const auto& ps = ewald::pme_size;
    const Grid grid{ps.nfft1, ps.nfft2, ps.nfft3, ps.order, prefac1, prefac2, prefac3, fftable};
    const auto& cell = ewald::unitcell;
    const bool orthogonal = run_options::boxi.ifbox == 1;
    const double beta = ewald::pme_pars_real.ew_coeff;
    if (qm_pot_only) {
        // This branch asks for potentials at the QM slots only. It passes null for both force
        // arrays and an empty charge report, so frc is not handed on.
        const std::span<const int> atoms = qm_slots(natom);
        qm_slot_potentials.resize(atoms.size());
        const Potential_request request{atoms, qm_slot_potentials.data()};
        pme_recip_sum(natom, crd, charge, cell.recip.data(), cell.volume, beta, grid, orthogonal,
                      engine_workspace, e_recip, vir_recip, nullptr, nullptr, {}, &request);
        // Internal charge units per A to electrons per A.
        auto& pot = qmmm_module::qmewald.mm_potential;
        // mm_potential counts from 1, the scratch from 0. The factor is 1/18.2223, so an internal
        // value of 18.2223 becomes 1.
        for (std::size_t j = 0; j < atoms.size(); ++j)
            pot(static_cast<std::int64_t>(j) + 1) = qm_slot_potentials[j] * 0.05487781454591352;
        return;
    }
    const auto& ln = terms::links;
    // The factor pointer is null while ifcr is 0, so a stale factor cannot reach the sum.
    const Charge_report report{ln.cr_dcdr_tbl, ln.ifcr != 0 ? ln.cr_add_dcdr_factor : nullptr};
    pme_recip_sum(natom, crd, charge, cell.recip.data(), cell.volume, beta, grid, orthogonal,
                  engine_workspace, e_recip, vir_recip, frc, frcx.data(),
                  decomp::pair_share(2, true), nullptr, report);
}

// Fills `out` with what the sum needs instead of running it. It returns false, leaving `out`
// untouched, when the term is off, there is no force array, ifcr is set or pair_share(2, true)
// holds. On true, `out` holds the address of e_recip and of the shared workspace, so the caller's
// energy variable must outlive its use.
bool engine_slab_sum(int natom, const double* crd, const double* charge, double* frc,
                     const double* prefac1, const double* prefac2, const double* prefac3,
                     double* fftable, double& e_recip, double* vir_recip, Slab_sum& out) {
    const auto& ln = terms::links;
    if (flocntrl.term_recip == 0 || frc == nullptr || ln.ifcr != 0 || decomp::pair_share(2, true))
        return false;
    const auto& ps = ewald::pme_size;
    const auto& cell = ewald::unitcell;
    // Starting from a fresh value drops whatever an earlier fill left in fields not set below.
    out = Slab_sum{};
    out.natom = natom;
    out.crd = crd;
    out.charge = charge;
    out.recip = cell.recip.data();
    out.volume = cell.volume;
    out.ew_coeff = ewald::pme_pars_real.ew_coeff;
    out.grid = {ps.nfft1, ps.nfft2, ps.nfft3, ps.order, prefac1, prefac2, prefac3, fftable};
    out.orthogonal = run_options::boxi.ifbox == 1;
    out.ws = &engine_workspace;
    out.energy = &e_recip;
    out.virial = vir_recip;
    out.frc = frc;
    out.frcx = frcx.data();
    return true;
}

} // namespace kestro::ew_recip

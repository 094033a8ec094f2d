// The reciprocal block of the Ewald force with a QM region: the particle-mesh sum with the link
// atoms standing in for their MM partners, their forces split between the two atoms of each
// cut bond, and on the QM PME road the pre-pass that hands the QM code the reciprocal potential
// of the MM charges, then the forces of the QM Mulliken charges without their own image term.
#include <algorithm>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "xjq/lydmod.h"
#include "xjq/qm_link_atoms.h"

namespace kestro::ewald {

namespace {

namespace qm = qmmm_module;

constexpr double internal_charge = 18.2223;

// Set by every set-up (and the clean-up): the first QM PME call of a system is a pre-pass.
bool prepass_pending = true;
// Charges of one pass: the caller's, with the QM slots changed.
std::vector<double> pass_charge;

struct Pass {
    std::int32_t natom;
    double* x;
    double* xx;
    double* scratch; // 3 natom forces of the pass
};

// One particle-mesh sum at the link positions: forces into the scratch array, the energy and
// virial returned, the net force `sign` times into frcx (the driver's net-force removal sees
// only what reaches the force array).
void pme_pass(const Pass& p, const double* charge, bool pot_only, double sign, double& energy,
              std::array<double, 9>& virial) {
    const auto& g = pme_size;
    const auto block = [&](std::int32_t off) { return p.xx + (off - 1); };
    std::fill_n(p.scratch, 3 * std::int64_t{p.natom}, 0.0);
    energy = 0;
    virial.fill(0.0);
    auto& frcx = ew_recip::frcx;
    const auto before = frcx;
    qm::adj_mm_link_pair_crd(p.x);
    ew_recip::do_pmesh_kspace(p.natom, p.x, charge, p.scratch, block(g.prefac1_off),
                              block(g.prefac2_off), block(g.prefac3_off), block(g.fft_table_off),
                              pot_only, energy, virial.data());
    qm::rst_mm_link_pair_crd(p.x);
    const double scale = sign * std::max(1, run_options::mdi.nrespa);
    for (int c = 0; c < 3; ++c)
        frcx[c] = before[c] + scale * (frcx[c] - before[c]);
}

// Moves each link atom's scratch force, `sign` times, onto its QM and MM atoms in f and clears it.
void split_link_forces(const Pass& p, double* f, double sign) {
    const auto& s = qm::qmmm_struct;
    for (std::int32_t l = 1; l <= s.nlink; ++l) {
        const std::int32_t m = s.link_atom_pairs(2 * l - 1);
        const std::int32_t q = s.qm_atom_number_list(s.link_atom_pairs(2 * l));
        double* fl = p.scratch + 3 * std::int64_t{m - 1};
        const double g[3] = {-fl[0], -fl[1], -fl[2]};
        double share[3];
        qm::distribute_lnk_f(share, g, p.x + 3 * std::int64_t{m - 1}, p.x + 3 * std::int64_t{q - 1},
                             qm::qmmm_nml.lnk_dis);
        double* fm = f + 3 * std::int64_t{m - 1};
        double* fq = f + 3 * std::int64_t{q - 1};
        for (int c = 0; c < 3; ++c) {
            fm[c] -= sign * share[c];
            fq[c] += sign * (share[c] - g[c]);
            fl[c] = 0;
        }
    }
}

void add_scratch(const Pass& p, double* f) {
    for (std::int64_t k = 0; k < 3 * std::int64_t{p.natom}; ++k)
        f[k] += p.scratch[k];
}

// Sets the charge of every QM slot's atom (QM atoms, then the MM partners of the link atoms).
template <class Value> void set_qm_slots(Value value) {
    const auto& s = qm::qmmm_struct;
    for (std::int32_t j = 1; j <= s.nquant_plus_nlink; ++j)
        pass_charge[s.qm_atom_number_list(j) - 1] = value(j);
}

double* scratch_forces(std::int32_t natom) {
    auto& a = qm::qmmm_scratch.pme_gradient;
    if (a.size() < 3 * std::int64_t{natom}) {
        a.release();
        if (!a.allocate(3 * std::int64_t{natom}))
            aass("ier == 0", "ewald_force", __LINE__);
    }
    return a.data();
}

void check_region(std::int32_t natom) {
    const auto& s = qm::qmmm_struct;
    const std::int32_t n = s.nquant_plus_nlink;
    if (n < s.nquant || s.qm_atom_number_list.size() < n || s.link_atom_pairs.size() < 2 * s.nlink)
        fatal_line(" ewald_force: the QM region records are not set up");
    for (std::int32_t j = 1; j <= n; ++j)
        if (s.qm_atom_number_list(j) < 1 || s.qm_atom_number_list(j) > natom)
            fatal_line(" ewald_force: a QM slot names an atom outside the system");
}

} // namespace

void ewald_qm_pme_reset() {
    prepass_pending = true;
}

bool qmmm_recip_sum(double* x, std::int32_t natom, const double* charge, double* f, double* xx,
                    bool prepass) {
    const auto& nml = qm::qmmm_nml;
    const auto& s = qm::qmmm_struct;
    auto& ew = ew_comm3;
    if (ewcntrl.ew_type != 0)
        fatal_line(" ewald_force: QM/MM needs the particle-mesh reciprocal sum (ew_type 0)");
    if (ewcntrl.induced > 0)
        fatal_line(" ewald_force: not implemented yet: QM/MM with induced dipoles");
    check_region(natom);
    const bool qm_pme = nml.qm_pme != 0;
    const Pass p{natom, x, xx, scratch_forces(natom)};
    pass_charge.assign(charge, charge + natom);
    std::array<double, 9> vir{};

    if (lydmod::use_lyd) {
        for (std::int32_t i = 1; i <= s.nquant; ++i)
            pass_charge[s.qm_atom_number_list(i) - 1] = 0.0;
        pme_pass(p, pass_charge.data(), false, 1.0, ew.e_recip, ew.vir_recip);
        split_link_forces(p, f, 1.0);
        add_scratch(p, f);
        return false;
    }

    if (prepass || (qm_pme && prepass_pending)) {
        prepass_pending = false;
        pme_pass(p, charge, true, 1.0, ew.e_recip, ew.vir_recip);
        qm::qmewald.pme_saved_energy = ew.e_recip;
        return true;
    }

    const auto& mulliken = qm::qm2_struct.scf_mchg;
    if (qm_pme && mulliken.size() < s.nquant_plus_nlink)
        fatal_line(" ewald_force: the QM Mulliken charges are not set up");
    const auto scaled_mulliken = [&](std::int32_t j) { return internal_charge * mulliken(j); };
    if (qm_pme)
        set_qm_slots(scaled_mulliken);
    pme_pass(p, pass_charge.data(), false, 1.0, ew.e_recip, ew.vir_recip);
    split_link_forces(p, f, 1.0);
    add_scratch(p, f);
    if (!qm_pme)
        return false;

    // The QM charges' own periodic images are the QM code's (its k-vector sum): take their
    // particle-mesh forces off the QM atoms again.
    std::fill(pass_charge.begin(), pass_charge.end(), 0.0);
    set_qm_slots(scaled_mulliken);
    double e_qm = 0;
    pme_pass(p, pass_charge.data(), false, -1.0, e_qm, vir);
    split_link_forces(p, f, -1.0);
    for (std::int32_t i = 1; i <= s.nquant; ++i) {
        const std::int64_t k = 3 * std::int64_t{s.qm_atom_number_list(i) - 1};
        for (int c = 0; c < 3; ++c)
            f[k + c] -= p.scratch[k + c];
    }
    ew.e_recip = qm::qmewald.pme_saved_energy;
    // The virial of the forces applied: all charges less the QM charges among themselves.
    for (int k = 0; k < 9; ++k)
        ew.vir_recip[k] -= vir[k];
    return false;
}

} // namespace kestro::ewald

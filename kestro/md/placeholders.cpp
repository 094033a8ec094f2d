/*
 * Stops a run that asks for a method with only an entry point here, naming the routine and the
 * method in the output. Apart from music_force and cns_xref_run, the bodies pass those two texts
 * to not_implemented, which joins them into one line for fatal_line. They read no argument and
 * write no result, so nothing is computed before the stop. music_force instead hands back zero
 * energies, and cns_xref_run tests its own switch and returns at once when that is off.
 */
#include "kestro/md/placeholders.h"

#include <string>

#include "kestro/core/fatal.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

// Both views are copied into std::string because operator+ does not join a string and a
// string_view before C++26. For init_dec the line reads " init_dec: not implemented yet:
// per-residue energy decomposition", leading blank included. The callers below set no results
// after this call, so they count on it not returning: otherwise the force code would go on with
// energies and forces that were never filled in.
void not_implemented(std::string_view routine, std::string_view what) {
    fatal_line(" " + std::string(routine) + ": not implemented yet: " + std::string(what));
}

// Every function below is a stand-in: its caller only reaches it with the method's switch on.

void decomp::init_dec() {
    not_implemented("init_dec", "per-residue energy decomposition");
}

// Parameters stay unnamed where a body does not use them, which avoids unused-parameter warnings.
// Their types must still match the declaration exactly, or the qualified definition does not
// compile.
void qmmm_module::qmmm_vsolv_update(std::int32_t, std::int32_t, bool&, double*, double*,
                                    std::int32_t*) {
    not_implemented("qmmm_vsolv_update", "QM/MM with variable QM solvent");
}
// Shares the text "QM/MM" with rst_mm_link_pair_crd and qm_mm, so only the routine name in the
// line shows which of the calls was reached.
void qmmm_module::adj_mm_link_pair_crd(double*) {
    not_implemented("adj_mm_link_pair_crd", "QM/MM");
}
void qmmm_module::rst_mm_link_pair_crd(double*) {
    not_implemented("rst_mm_link_pair_crd", "QM/MM");
}
void qmmm_module::qm_mm(const double*, std::int32_t, const double*, double*, double&, std::int32_t,
                        const double*, const double*, double, double, double, double, double*,
                        std::int32_t, const Word4*, const Word4*, const double*,
                        const std::int32_t*, std::int32_t) {
    not_implemented("qm_mm", "QM/MM");
}

// One library text serves the lydmod entries as well; again the routine name separates them.
void lydmod::lyd_prescf_wrapper() {
    not_implemented("lyd_prescf_wrapper", "the external QM/MM library");
}
void lydmod::lyd_call_qmmm(double&) {
    not_implemented("lyd_call_qmmm", "the external QM/MM library");
}
void lydmod::lyd_postscf_wrapper(double&) {
    not_implemented("lyd_postscf_wrapper", "the external QM/MM library");
}

void sebomd_module::sebomd_save_forces(std::int32_t, std::int32_t, double*) {
    not_implemented("sebomd_save_forces", "SEBOMD");
}
// Reports the routine as "force", as sebomd_force_mix does, so the printed name does not lead to
// either definition. The second text tells them apart: "the SEBOMD energy" here, "SEBOMD mixing"
// there.
void sebomd_force_energy(double*, std::int32_t*, const double*, double*, state::State_rec&,
                         double*) {
    not_implemented("force", "the SEBOMD energy");
}
void sebomd_force_mix(state::Potential_energy_rec&, std::int32_t, double*) {
    not_implemented("force", "SEBOMD mixing");
}

void crg_reloc::cr_reassign_charge(const double*, double*, double&, double*, std::int32_t) {
    not_implemented("cr_reassign_charge", "charge relocation");
}
void crg_reloc::cr_calc_force(double*) {
    not_implemented("cr_calc_force", "charge relocation");
}

void nfe_kestro_hooks::on_force(const double*, double*, double&) {
    not_implemented("on_force", "collective-variable biasing");
}

// The text carries the condition nmropt > 0, so the output shows which setting led here. The
// six-element array is taken by reference and left as the caller passed it.
void nmrcal(const double*, double*, const Word4*, const Word4*, const std::int32_t*, const double*,
            std::array<double, 6>&, double*, std::int32_t*, const double*, std::int32_t,
            std::int32_t, std::string_view) {
    not_implemented("nmrcal", "NMR restraints (nmropt > 0)");
}

void handle_induced(const double*, std::int32_t, const double*, double*, double*, std::int32_t*,
                    std::int32_t*, Induced_results&) {
    not_implemented("handle_induced", "induced point dipoles");
}

void nbips::eexips(double&, double&, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                   const std::int32_t*, const std::int32_t*, const std::int32_t*,
                   const std::int32_t*, const double*, const double*, const double*, double*,
                   const double*) {
    not_implemented("eexips", "isotropic periodic sums");
}

// Energies and the integer come back through references, and none is assigned here; a caller must
// not read them as results.
void amoeba_interface::am_nonbond_eval(std::int32_t, const double*, double*, double*, double*,
                                       std::int32_t*, double&, double&, double&, double&, double&,
                                       double&, std::int32_t&) {
    not_implemented("am_nonbond_eval", "AMOEBA");
}
void amoeba_interface::am_val_eval(const double*, double*, double*, double&, double&, double&) {
    not_implemented("am_val_eval", "AMOEBA");
}

void pol_gauss_interface::pgm_nonbond_eval(std::int32_t, const double*, double*, double*, double*,
                                           std::int32_t, const std::int32_t*, const double*,
                                           std::int32_t*, std::int32_t, const std::int32_t*,
                                           const std::int32_t*, const double*, const double*,
                                           double&, double&, double&, std::int32_t&) {
    not_implemented("pgm_nonbond_eval", "polarizable Gaussian multipoles");
}

void linear_response::lrt_solute_sasa(const double*, std::int32_t, const double*) {
    not_implemented("lrt_solute_sasa", "linear interaction energy");
}
void linear_response::ee_linear_response(double, bool) {
    not_implemented("ee_linear_response", "linear interaction energy");
}

// Shares its text with pbtimer_summary and pb_force, so a run that reaches the timer first is
// reported under pbtimer_init.
void pbtimer_module::pbtimer_init() {
    not_implemented("pbtimer_init", "Poisson-Boltzmann");
}
void pbtimer_module::pbtimer_summary() {
    not_implemented("pbtimer_summary", "Poisson-Boltzmann");
}
void poisson_boltzmann::pb_force(std::int32_t, std::int32_t, std::int32_t, const std::int32_t*,
                                 const std::int32_t*, const std::int32_t*, const std::int32_t*,
                                 const double*, const double*, const double*, const double*,
                                 double*, double&, double&, double&) {
    not_implemented("pb_force", "Poisson-Boltzmann");
}
// Has a text of its own, so the output separates the nonpolar term from the Poisson-Boltzmann one
// of pb_force.
void dispersion_cavity::np_force(std::int32_t, std::int32_t, std::int32_t, const std::int32_t*,
                                 const std::int32_t*, const std::int32_t*, const double*,
                                 const double*, const double*, double*, double&, double&) {
    not_implemented("np_force", "nonpolar solvation");
}

void amd_mod::calculate_amd_dih_weights(double) {
    not_implemented("calculate_amd_dih_weights", "accelerated MD");
}
void amd_mod::calculate_amd_total_weights(std::int32_t, const state::Potential_energy_rec&, double,
                                          double&, double*, double) {
    not_implemented("calculate_amd_total_weights", "accelerated MD");
}
void scaledmd_mod::scaledmd_scale_frc(std::int32_t, const state::Potential_energy_rec&, double*) {
    not_implemented("scaledmd_scale_frc", "scaled MD");
}

void charmm_mod::charmm_calc_urey_bradley(const double*, double&, double*) {
    not_implemented("charmm_calc_urey_bradley", "CHARMM Urey-Bradley terms");
}
void charmm_mod::charmm_calc_impropers(const double*, double&, double*) {
    not_implemented("charmm_calc_impropers", "CHARMM improper terms");
}
void charmm_mod::charmm_calc_cmap(const double*, double&, double*) {
    not_implemented("charmm_calc_cmap", "CHARMM CMAP terms");
}
void charmm_mod::charmm_dump_gold(const double*, std::int32_t, const state::State_rec&) {
    not_implemented("charmm_dump_gold", "the CHARMM reference dump");
}
// The text leaves out "CHARMM", which is how its line differs from that of charmm_calc_cmap
// besides the routine name.
void ff11_mod::calc_cmap(const double*, double&, double*) {
    not_implemented("calc_cmap", "CMAP terms");
}

void emap::emapforce(std::int32_t, double&, const double*, const double*, double*) {
    not_implemented("emapforce", "density-map restraints");
}
void mtmdcall(double&, const double*, double*, const Word4*, const Word4*, const std::int32_t*,
              const Word4*, const double*, std::int32_t, std::int32_t, std::string_view) {
    not_implemented("mtmdcall", "multiple targeted MD");
}
void cshf(std::int32_t, const double*, double*) {
    not_implemented("cshf", "chemical-shift restraints");
}
void pcshift(std::int32_t, const double*, double*) {
    not_implemented("pcshift", "pseudocontact-shift restraints");
}
void csa1(std::int32_t, const double*, double*) {
    not_implemented("csa1", "chemical-shift anisotropy restraints");
}
void align1(std::int32_t, const double*, double*, const double*) {
    not_implemented("align1", "residual dipolar coupling restraints");
}
void relax_mat::noecalc(const double*, double*, double*, std::int32_t*) {
    not_implemented("noecalc", "NOESY intensity restraints");
}

void kestro_rism_interface::rism_force(const double*, double*, double&, std::int32_t,
                                       std::int32_t) {
    not_implemented("rism_force", "3D-RISM");
}

// Returns normally instead of stopping the run. The four energies are set to zero rather than left
// alone, so a caller that adds them to its totals gets no contribution and never reads an unset
// value; the pointer is ignored.
void music_module::music_force(std::int32_t*, double& e1, double& e2, double& e3, double& e4) {
    e1 = e2 = e3 = e4 = 0;
}

void external_module::gb_external(const double*, double*, double&) {
    not_implemented("gb_external", "external potentials");
}
void external_module::pme_external(const double*, double*, double&) {
    not_implemented("pme_external", "external potentials");
}

// Checks is_xref_on itself, so a call with the switch off is a plain return that leaves the arrays
// and the state record unchanged.
void cns_xref::cns_xref_run(std::int32_t, const Word4*, const double*, double*, state::State_rec&) {
    if (!is_xref_on)
        return;
    // The two literals join into one output line; the blank that ends the first keeps
    // "incompatibility" and "with" apart. The message has to be written before mexit, which ends
    // the run.
    units::write_line(6, "XREF calculations are currently disabled due to their incompatibility "
                         "with the new state module structure.");
    // Takes unit 6, where the message went, and the same code 1 that the argument checks in
    // nose_hoover_init pass.
    mexit(6, 1);
}

void pimd_full_spring_force(const double*, double*, const double*, double&, double&, double&) {
    not_implemented("pimd_full_spring_force", "path integrals");
}

} // namespace kestro

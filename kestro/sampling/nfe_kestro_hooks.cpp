/*
 * Fans each event of a run out to the four biasing methods, steered MD, PMD, ABMD and STSM, and
 * collects their energies. Set-up must come before the force calls, and the multi-replica exit
 * comes last because it drops the remembered atom names.
 */
#include "kestro/sampling/nfe_kestro_hooks.h"

#include "kestro/sampling/nfe_abmd_hooks.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_pmd_hooks.h"
#include "kestro/sampling/nfe_smd_hooks.h"
#include "kestro/sampling/nfe_stsm_hooks.h"

namespace kestro::nfe_kestro_hooks {
namespace proxy = nfe_kestro_proxy;

// The replica type and atom names are stored first so that they are in place while the methods set
// themselves up.
void on_kestro_init(std::span<const Fixed_text<4>> ih, std::span<const double> amass,
                    std::span<const double> x, std::int32_t rem) {
    proxy::remember_rem(rem);
    proxy::remember_atom_names(ih);
    nfe_smd_hooks::on_kestro_init(my_unit, amass, x);
    nfe_pmd_hooks::on_kestro_init(my_unit, amass);
    nfe_abmd_hooks::on_kestro_init(my_unit, amass);
    nfe_stsm_hooks::on_kestro_init(my_unit, amass);
}

void on_force(const double* x, double* f, double& energy) {
    proxy::Nfe_pot_ene_rec& e = proxy::nfe_pot_ene;
    // Cleared on every call, so no energy of an earlier evaluation can enter the total.
    e = proxy::null_nfe_pot_ene_rec;
    const auto n = 3 * static_cast<std::size_t>(proxy::kestro_natoms());
    nfe_smd_hooks::on_force({x, n}, {f, n}, wdriven, udriven, e.smd);
    nfe_pmd_hooks::on_force({x, n}, {f, n}, e.pmd);
    nfe_abmd_hooks::on_force({x, n}, {f, n}, wdriven, udriven, e.abmd);
    nfe_stsm_hooks::on_force({x, n}, {f, n}, e.stsm);
    // Cleared only after all four methods have run, since they share the flag. Until it is set
    // again, further force calls still apply the bias but apply_and_record neither writes a line
    // nor advances its step counter.
    proxy::nfe_real_mdstep = false;
    e.total = e.smd + e.pmd + e.abmd + e.bbmd + e.stsm;
    energy = e.total;
}

void on_mdwrit() {
    nfe_abmd_hooks::on_mdwrit();
}

void on_kestro_exit() {
    nfe_smd_hooks::on_kestro_exit();
    nfe_pmd_hooks::on_kestro_exit();
    nfe_abmd_hooks::on_kestro_exit();
    nfe_stsm_hooks::on_kestro_exit();
}

void on_multikestro_exit() {
    nfe_pmd_hooks::on_multikestro_exit();
    nfe_abmd_hooks::on_multikestro_exit();
    nfe_stsm_hooks::on_multikestro_exit();
    proxy::proxy_finalize();
}

} // namespace kestro::nfe_kestro_hooks

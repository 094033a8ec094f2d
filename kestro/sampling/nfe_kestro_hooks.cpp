#include "kestro/sampling/nfe_kestro_hooks.h"

#include "kestro/core/fatal.h"
#include "kestro/core/nmlsrc.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_pmd_hooks.h"
#include "kestro/sampling/nfe_smd_hooks.h"
#include "kestro/sampling/nfe_stsm_hooks.h"
#include "lib/units.h"

namespace kestro::nfe_kestro_hooks {
namespace {

namespace proxy = nfe_kestro_proxy;

// The methods not in this engine yet, in the order the hooks call them: a run whose option file
// asks for one stops rather than running without its bias.
struct Method {
    const char* group;
    const char* what;
};
constexpr Method methods[] = {{"abmd", "adaptively biased MD (&abmd)"}};

void refuse_method_groups() {
    if (!units::is_open(my_unit))
        return;
    for (const Method& m : methods) {
        units::rewind(my_unit);
        int found = 0;
        nmlsrc(m.group, my_unit, found, nmlsrc_whole_file);
        units::rewind(my_unit);
        if (found != 0)
            not_implemented("on_kestro_init", m.what);
    }
}

} // namespace

void on_kestro_init(std::span<const Fixed_text<4>> ih, std::span<const double> amass,
                    std::span<const double> x, std::int32_t rem) {
    proxy::remember_rem(rem);
    proxy::remember_atom_names(ih);
    refuse_method_groups();
    nfe_smd_hooks::on_kestro_init(my_unit, amass, x);
    nfe_pmd_hooks::on_kestro_init(my_unit, amass);
    nfe_stsm_hooks::on_kestro_init(my_unit, amass);
}

void on_force(const double* x, double* f, double& energy) {
    proxy::Nfe_pot_ene_rec& e = proxy::nfe_pot_ene;
    e = proxy::null_nfe_pot_ene_rec;
    const auto n = 3 * static_cast<std::size_t>(proxy::kestro_natoms());
    nfe_smd_hooks::on_force({x, n}, {f, n}, wdriven, udriven, e.smd);
    nfe_pmd_hooks::on_force({x, n}, {f, n}, e.pmd);
    nfe_stsm_hooks::on_force({x, n}, {f, n}, e.stsm);
    proxy::nfe_real_mdstep = false;
    e.total = e.smd + e.pmd + e.abmd + e.bbmd + e.stsm;
    energy = e.total;
}

void on_mdwrit() {
    if (abmd_on_mdwrit != nullptr)
        abmd_on_mdwrit();
}

void on_kestro_exit() {
    nfe_smd_hooks::on_kestro_exit();
    nfe_pmd_hooks::on_kestro_exit();
    nfe_stsm_hooks::on_kestro_exit();
}

void on_multikestro_exit() {
    nfe_pmd_hooks::on_multikestro_exit();
    nfe_stsm_hooks::on_multikestro_exit();
    proxy::proxy_finalize();
}

} // namespace kestro::nfe_kestro_hooks

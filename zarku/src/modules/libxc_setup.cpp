/*
 * Wraps the libxc C interface in C++ types: lookups between functional names and numbers, and an
 * object that owns one initialised functional and evaluates it point by point. The constructor
 * sets up the library's structure, the queries read from it, and the destructor releases it.
 */
#include "zarku/src/modules/libxc_setup.h"

#include <xc.h>

#include <algorithm>
#include <cstdlib>

namespace zarku::libxc {

Version version() {
    Version v;
    xc_version(&v.major, &v.minor, &v.micro);
    return v;
}

std::optional<std::string> functional_name(int id) {
    char* name = xc_functional_get_name(id);
    if (name == nullptr)
        return std::nullopt;
    std::string s(name);
    std::free(name); // the library hands out its own copy
    return s;
}

int functional_number(std::string_view name) {
    // The view need not end in a null character, so the C call gets a terminated copy.
    return xc_functional_get_number(std::string(name).c_str());
}

struct Functional::State {
    xc_func_type f{};
};

Functional::Functional(int id, bool polarized) : state_(std::make_unique<State>()) {
    // xc_func_init returns 0 on success; the destructor relies on ok_ to release only an
    // initialised structure.
    ok_ = xc_func_init(&state_->f, id, polarized ? XC_POLARIZED : XC_UNPOLARIZED) == 0;
}

Functional::~Functional() {
    if (ok_)
        xc_func_end(&state_->f);
}

std::string Functional::info_name() const {
    const char* n = xc_func_info_get_name(state_->f.info);
    return n ? std::string(n) : std::string();
}

int Functional::family() const {
    return xc_func_info_get_family(state_->f.info);
}

int Functional::kind() const {
    return xc_func_info_get_kind(state_->f.info);
}

double Functional::exx_coef() const {
    return xc_hyb_exx_coef(&state_->f);
}

void Functional::exc_vxc(const double* rho, const double* sigma, double& zk, double* vrho,
                         double* vsigma) const {
    const bool polarized = state_->f.nspin == XC_POLARIZED;
    if (family() == family_lda) {
        xc_lda_exc_vxc(&state_->f, 1, rho, &zk, vrho);
        // An LDA does not depend on sigma, so its derivatives are zero: three values when
        // polarized, otherwise one.
        std::fill_n(vsigma, polarized ? 3 : 1, 0.0);
    } else {
        xc_gga_exc_vxc(&state_->f, 1, rho, sigma, &zk, vrho, vsigma);
    }
}

} // namespace zarku::libxc

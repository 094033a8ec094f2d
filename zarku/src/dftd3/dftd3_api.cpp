#include "zarku/src/dftd3/dftd3_api.h"

#include <cmath>
#include <string>

#include "lib/mexit.h"
#include "lib/units.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::dftd3_api {

namespace {

[[noreturn]] void refuse(const std::string& text) {
    zarku_exception_module::stop_with_error("Dispersion correction: " + text);
}

bool any(const std::vector<bool>& v) {
    for (bool b : v)
        if (b)
            return true;
    return false;
}

std::vector<bool> first_elements(const std::vector<bool>& v) {
    std::vector<bool> out(dftd3_core::max_elements, false);
    for (std::size_t z = 0; z < v.size() && z < out.size(); ++z)
        out[z] = v[z];
    return out;
}

} // namespace

void dftd3_init(Dftd3_calc& calc, const Dftd3_input& input) {
    calc.no_three_body = !input.three_body;
    calc.numerical_gradient = input.numerical_gradient;
    const std::vector<bool> min_list = first_elements(input.min_c6_elements);
    const std::vector<bool> max_list = first_elements(input.max_c6_elements);
    const bool min_mode = any(min_list), max_mode = any(max_list);
    if (min_mode || max_mode) {
        // std::vector<bool> has no contiguous storage: hand the flags over as bytes.
        const std::unique_ptr<bool[]> mn(new bool[min_list.size()]), mx(new bool[max_list.size()]);
        for (std::size_t z = 0; z < min_list.size(); ++z) {
            mn[z] = min_list[z];
            mx[z] = max_list[z];
        }
        calc.tables = std::make_shared<const dftd3_core::Reference_tables>(dftd3_core::copyc6(
            min_mode, {mn.get(), min_list.size()}, max_mode, {mx.get(), max_list.size()}));
    } else {
        calc.tables = dftd3_core::default_tables();
    }
    calc.pair_cutoff2 = input.pair_cutoff * input.pair_cutoff;
    calc.cn_cutoff2 = input.cn_cutoff * input.cn_cutoff;
    calc.r0_pair = &dftd3_core::default_r0();
}

void dftd3_set_functional(Dftd3_calc& calc, std::string_view func, int version, bool tz,
                          int& ierr) {
    calc.version = version;
    dftd3_core::setfuncpar(func, version, tz, calc.s6, calc.sr6, calc.s8, calc.sr8, calc.alpha,
                           ierr);
}

void dftd3_set_params(Dftd3_calc& calc, std::span<const double> params, int version) {
    if (params.size() != 5) {
        kestro::units::write_list(kestro::units::run_log,
                                  {std::string("Invalid number of custom parameters")});
        kestro::mexit(kestro::units::run_log, 1);
    }
    calc.s6 = params[0];
    calc.sr6 = params[1];
    calc.s8 = params[2];
    calc.sr8 = params[3];
    calc.alpha = params[4];
    calc.version = version;
}

void dftd3_dispersion(const Dftd3_calc& calc, std::span<const double> coords,
                      std::span<const int> izp, double& disp, std::span<double> grads) {
    if (!calc.tables || !calc.r0_pair)
        refuse("the calculator is not initialised");
    const std::size_t n = coords.size() / 3;
    if (coords.size() != 3 * n || izp.size() < n)
        refuse("the coordinates hold " + std::to_string(coords.size()) + " values for " +
               std::to_string(izp.size()) + " atomic numbers");
    if (!grads.empty() && grads.size() < 3 * n)
        refuse("the gradient array holds " + std::to_string(grads.size()) + " values for " +
               std::to_string(n) + " atoms");
    for (std::size_t a = 0; a < n; ++a) {
        if (izp[a] < 1 || izp[a] > dftd3_core::max_elements)
            refuse("atom " + std::to_string(a + 1) + " has atomic number " +
                   std::to_string(izp[a]) + "; the reference data cover 1 to 94");
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(coords[3 * a + c]))
                refuse("atom " + std::to_string(a + 1) + " has a coordinate that is not finite");
    }
    dftd3_core::Settings s;
    s.tables = calc.tables.get();
    s.r0 = calc.r0_pair->data();
    s.s6 = calc.s6;
    s.s8 = calc.s8;
    s.sr6 = calc.sr6;
    s.sr8 = s.sr10 = calc.sr8;
    s.alpha6 = calc.alpha;
    s.alpha8 = s.alpha6 + 2.0;
    s.alpha10 = s.alpha8 + 2.0;
    s.version = calc.version;
    s.no_three_body = calc.no_three_body;
    s.pair_cutoff2 = calc.pair_cutoff2;
    s.cn_cutoff2 = calc.cn_cutoff2;
    const int na = static_cast<int>(n);
    const dftd3_core::Energy_terms e = dftd3_core::edisp(s, na, coords, izp);
    disp = -calc.s6 * e.e6 - calc.s8 * e.e8 - e.e3body;
    if (grads.empty())
        return;
    std::fill(grads.begin(), grads.begin() + 3 * n, 0.0);
    double own = 0.0, gnorm = 0.0;
    dftd3_core::gdisp(s, na, coords, izp, calc.numerical_gradient, false, grads, own, gnorm, {});
}

int get_atomic_number(std::string_view species) {
    int z = 0;
    dftd3_core::elem(species, z);
    return z;
}

} // namespace zarku::dftd3_api

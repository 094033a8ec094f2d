/*
 * Computes a dispersion energy, with optional gradients and stress, for isolated or periodic sets
 * of atoms by checking the input and handing the sums to dftd3_core. A calculator is first given
 * its reference data and cut-offs by dftd3_init, then its scaling parameters either from a
 * functional name or from five explicit numbers. The energy calls take it as const, validate the
 * atoms, flatten it into a core Settings object and combine the returned sums with the scaling
 * factors. The periodic path also derives from the cell how many repetitions to sum. Input that
 * fails validation ends in an error stop instead of a returned status.
 */
#include "zarku/src/dftd3/dftd3_api.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>

#include "lib/mexit.h"
#include "lib/units.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::dftd3_api {

namespace {

// Callers rely on this not returning: they index arrays straight after their checks, with no
// fallback branch.
[[noreturn]] void refuse(const std::string& text) {
    zarku_exception_module::stop_with_error("Dispersion correction: " + text);
}

bool any(const std::vector<bool>& v) {
    for (bool b : v)
        if (b)
            return true;
    return false;
}

// Brings a flag list of whatever length to exactly max_elements entries: missing ones become false
// and surplus ones are dropped. An empty list therefore selects nothing.
std::vector<bool> first_elements(const std::vector<bool>& v) {
    std::vector<bool> out(dftd3_core::max_elements, false);
    for (std::size_t z = 0; z < v.size() && z < out.size(); ++z)
        out[z] = v[z];
    return out;
}

} // namespace

// Sets the reference data, switches and cut-offs, but leaves s6, sr6, s8, sr8, alpha and version
// to dftd3_set_functional or dftd3_set_params.
void dftd3_init(Dftd3_calc& calc, const Dftd3_input& input) {
    calc.no_three_body = !input.three_body;
    calc.numerical_gradient = input.numerical_gradient;
    const std::vector<bool> min_list = first_elements(input.min_c6_elements);
    const std::vector<bool> max_list = first_elements(input.max_c6_elements);
    const bool min_mode = any(min_list), max_mode = any(max_list);
    if (min_mode || max_mode) {
        // std::vector<bool> has no contiguous storage: hand the flags over as bytes.
        const std::unique_ptr<bool[]> mn(new bool[min_list.size()]), mx(new bool[max_list.size()]);
        // One loop bound serves both lists because first_elements gives them equal length.
        for (std::size_t z = 0; z < min_list.size(); ++z) {
            mn[z] = min_list[z];
            mx[z] = max_list[z];
        }
        // A selection in either list needs tables of its own; without one, the default tables are
        // used. The calculator holds them through a shared pointer to const, so copies of it share
        // one set.
        calc.tables = std::make_shared<const dftd3_core::Reference_tables>(dftd3_core::copyc6(
            min_mode, {mn.get(), min_list.size()}, max_mode, {mx.get(), max_list.size()}));
    } else {
        calc.tables = dftd3_core::default_tables();
    }
    // Cut-offs are kept squared, so an input of 10 is stored as 100; image_range takes the root
    // again only for its message.
    calc.pair_cutoff2 = input.pair_cutoff * input.pair_cutoff;
    calc.cn_cutoff2 = input.cn_cutoff * input.cn_cutoff;
    calc.r0_pair = &dftd3_core::default_r0();
}

// An unsuccessful lookup is reported only through ierr, so the caller has to test it before
// computing an energy. The version is stored before the lookup, whatever ierr then says.
void dftd3_set_functional(Dftd3_calc& calc, std::string_view func, int version, bool tz,
                          int& ierr) {
    calc.version = version;
    dftd3_core::setfuncpar(func, version, tz, calc.s6, calc.sr6, calc.s8, calc.sr8, calc.alpha,
                           ierr);
}

// The order is fixed: s6, sr6, s8, sr8, alpha. Exactly five values are required, and the reads
// below depend on the exit call not returning.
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

namespace {

// Refuses a calculator that was not prepared and atoms the arrays or the reference data do not
// cover; returns the atom count.
int checked_atoms(const Dftd3_calc& calc, std::span<const double> coords,
                  std::span<const int> izp) {
    if (!calc.tables || !calc.r0_pair)
        refuse("the calculator is not initialised");
    // Integer division exposes a partial triple: 7 values give n = 2, and 7 != 6 is refused. Extra
    // atomic numbers are tolerated, and empty coordinates pass as zero atoms.
    const std::size_t n = coords.size() / 3;
    if (coords.size() != 3 * n || izp.size() < n)
        refuse("the coordinates hold " + std::to_string(coords.size()) + " values for " +
               std::to_string(izp.size()) + " atomic numbers");
    for (std::size_t a = 0; a < n; ++a) {
        if (izp[a] < 1 || izp[a] > dftd3_core::max_elements)
            refuse("atom " + std::to_string(a + 1) + " has atomic number " +
                   std::to_string(izp[a]) + "; the reference data cover 1 to 94");
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(coords[3 * a + c]))
                refuse("atom " + std::to_string(a + 1) + " has a coordinate that is not finite");
    }
    return static_cast<int>(n);
}

// The result borrows raw pointers to the tables and radii owned elsewhere, so the calculator must
// outlive it and keep its tables meanwhile.
dftd3_core::Settings settings_of(const Dftd3_calc& calc) {
    dftd3_core::Settings s;
    s.tables = calc.tables.get();
    s.r0 = calc.r0_pair->data();
    s.s6 = calc.s6;
    s.s8 = calc.s8;
    s.sr6 = calc.sr6;
    // The calculator has no separate tenth-order radius scaling, so sr8 serves both orders.
    s.sr8 = s.sr10 = calc.sr8;
    s.alpha6 = calc.alpha;
    // The damping exponents rise by 2 per order: alpha = 14 gives 14, 16 and 18.
    s.alpha8 = s.alpha6 + 2.0;
    s.alpha10 = s.alpha8 + 2.0;
    s.version = calc.version;
    s.no_three_body = calc.no_three_body;
    s.pair_cutoff2 = calc.pair_cutoff2;
    s.cn_cutoff2 = calc.cn_cutoff2;
    return s;
}

std::string number(double v) {
    std::ostringstream o;
    o.precision(6);
    o << v;
    return o.str();
}

std::string cell_text(std::span<const double> cell) {
    std::string t;
    for (int k = 0; k < 3; ++k) {
        t += (k ? ", a" : "a") + std::to_string(k + 1) + " = (";
        for (int r = 0; r < 3; ++r)
            t += number(cell[3 * k + r]) + (r < 2 ? " " : ")");
    }
    return t;
}

// The repetitions for the squared cut-off, widened where the atoms spread over more than one
// cell along a direction (an atom given outside the cell would otherwise lose images).
dftd3_core::Reps image_range(double r2cut, const char* which, std::span<const double> cell,
                             const std::array<double, 3>& spread) {
    std::array<double, 3> reach{};
    dftd3_core::set_criteria(r2cut, cell, reach);
    dftd3_core::Reps reps{};
    for (int k = 0; k < 3; ++k) {
        // Atoms spanning up to one cell need nothing extra; a spread of 2.3 adds ceil(1.3) = 2
        // repetitions.
        const double extra = spread[k] > 1.0 ? std::ceil(spread[k] - 1.0) : 0.0;
        // Counted in double so that a huge or infinite reach is refused before the integer casts
        // below. A reach of 3.4 with extra = 1 gives 2 * (3 + 1 + 1) + 1 = 11 images, and reps
        // becomes 5 on each side.
        const double images = 2.0 * (std::floor(reach[k]) + 1.0 + extra) + 1.0;
        if (!std::isfinite(images) || images > 1000.0)
            refuse("the cell " + cell_text(cell) + " needs " +
                   (std::isfinite(images) ? std::to_string(static_cast<long long>(images))
                                          : std::string("unbounded")) +
                   " images along lattice vector " + std::to_string(k + 1) + " for the " + which +
                   " cut-off of " + number(std::sqrt(r2cut)) + " bohr; at most 1000 are summed");
        reps[k] = static_cast<int>(reach[k]) + 1 + static_cast<int>(extra);
    }
    return reps;
}

} // namespace

// An empty grads asks for the energy only. Otherwise the first 3n entries are overwritten and
// later ones stay untouched.
void dftd3_dispersion(const Dftd3_calc& calc, std::span<const double> coords,
                      std::span<const int> izp, double& disp, std::span<double> grads) {
    const int na = checked_atoms(calc, coords, izp);
    const auto n = static_cast<std::size_t>(na);
    if (!grads.empty() && grads.size() < 3 * n)
        refuse("the gradient array holds " + std::to_string(grads.size()) + " values for " +
               std::to_string(n) + " atoms");
    const dftd3_core::Settings s = settings_of(calc);
    const dftd3_core::Energy_terms e = dftd3_core::edisp(s, na, coords, izp);
    // The three-body sum is subtracted without a scaling factor, unlike the other two.
    disp = -calc.s6 * e.e6 - calc.s8 * e.e8 - e.e3body;
    if (grads.empty())
        return;
    std::fill(grads.begin(), grads.begin() + 3 * n, 0.0);
    double own = 0.0, gnorm = 0.0;
    dftd3_core::gdisp(s, na, coords, izp, calc.numerical_gradient, false, grads, own, gnorm, {});
}

void dftd3_pbc_dispersion(const Dftd3_calc& calc, std::span<const double> xyz,
                          std::span<const int> iz, std::span<const double> cell, double& energy,
                          std::span<double> grads, std::span<double> stress) {
    namespace u = kestro::units;
    // Gradients and stress come as a pair, which lets the later grads.empty() test decide for
    // both.
    if (grads.empty() != stress.empty()) {
        u::write_list(u::run_log, {std::string("!!! Error in dftd3_pbc_dispersion")});
        refuse("Either both grads and stress must be present or none of them");
    }
    const int na = checked_atoms(calc, xyz, iz);
    const auto n = static_cast<std::size_t>(na);
    if (!grads.empty() && (grads.size() < 3 * n || stress.size() < 9))
        refuse("the gradient array holds " + std::to_string(grads.size()) + " values for " +
               std::to_string(n) + " atoms and the stress array " + std::to_string(stress.size()) +
               " of 9");
    if (cell.size() < 9)
        refuse("the cell holds " + std::to_string(cell.size()) + " values instead of 9");
    for (int k = 0; k < 9; ++k)
        if (!std::isfinite(cell[k]))
            refuse("the cell has a component that is not finite");
    // The determinant is compared with the product of the vector lengths, which makes the test
    // independent of cell size: a cube of side 10 has det 1000 and a threshold of 1e-7. The
    // negated comparison also refuses NaN and a zero-length vector, and must precede the
    // inversion.
    const double det = dftd3_core::determinant(cell);
    double scale = 1.0;
    for (int k = 0; k < 3; ++k)
        scale *= dftd3_core::vectorsize(cell.subspan(3 * k, 3));
    if (!(std::abs(det) > 1e-10 * scale))
        refuse("the cell " + cell_text(cell) +
               " is singular: its lattice vectors are not "
               "linearly independent");
    // Spread of the atoms in fractional coordinates along each lattice vector.
    double inv[9];
    dftd3_core::inv_cell(cell, inv);
    std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300}, spread{};
    for (std::size_t a = 0; a < n; ++a)
        for (int k = 0; k < 3; ++k) {
            // Fractional coordinate k of the atom, with the inverse read in steps of three.
            const double f =
                inv[k] * xyz[3 * a] + inv[k + 3] * xyz[3 * a + 1] + inv[k + 6] * xyz[3 * a + 2];
            lo[k] = std::min(lo[k], f);
            hi[k] = std::max(hi[k], f);
        }
    // Without atoms lo and hi still hold their start values, so the spread is set to 0.
    for (int k = 0; k < 3; ++k)
        spread[k] = n ? hi[k] - lo[k] : 0.0;
    // The two cut-offs get separate repetition counts, both widened by the same spread.
    const dftd3_core::Reps reps_pair = image_range(calc.pair_cutoff2, "pair", cell, spread);
    const dftd3_core::Reps reps_cn =
        image_range(calc.cn_cutoff2, "coordination-number", cell, spread);
    const dftd3_core::Settings s = settings_of(calc);
    const dftd3_core::Pbc_sums e =
        dftd3_core::pbcedisp(s, na, xyz, iz, cell.first(9), reps_pair, reps_cn);
    energy = -(calc.s6 * e.sum_c6) - calc.s8 * e.sum_c8 - e.sum_3b;
    if (grads.empty())
        return;
    std::fill(grads.begin(), grads.begin() + 3 * n, 0.0);
    double own = 0.0, gnorm = 0.0, dedcell[9];
    dftd3_core::pbcgdisp(s, na, xyz, iz, calc.numerical_gradient, false, grads, own, gnorm, dedcell,
                         cell.first(9), reps_pair, reps_cn);
    // A left-handed cell has a negative determinant, hence the absolute value.
    const double volume = std::abs(det);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Contracts dedcell with the cell over the lattice vectors k, then divides by minus
            // the volume. For i = 0, j = 1 this sums dedcell[0] * cell[1], dedcell[3] * cell[4]
            // and dedcell[6] * cell[7] into stress[3].
            double v = 0.0;
            for (int k = 0; k < 3; ++k)
                v += dedcell[i + 3 * k] * cell[j + 3 * k];
            stress[i + 3 * j] = -v / volume;
        }
}

// Returns 0 if elem leaves z unset, a value that checked_atoms refuses as an atomic number.
int get_atomic_number(std::string_view species) {
    int z = 0;
    dftd3_core::elem(species, z);
    return z;
}

} // namespace zarku::dftd3_api

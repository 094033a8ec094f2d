/*
 * Gives the energy and state records two matching views: access to one field by 1-based position,
 * and the whole record as a flat array of 70 reals. The arithmetic converts its operands to flat
 * arrays, works element by element and converts back, so each operation covers totals, energies
 * and self-guided quantities alike. Results are built in copies, so a result may be assigned to
 * one of its own operands.
 */
#include "kestro/core/state.h"

#include <bit>
#include <cassert>
#include <type_traits>

#include "kestro/core/vector_math.h"

namespace kestro::state {

namespace {

using P = Potential_energy_rec;
// The order must follow the member declarations, so that position i here and element i - 1 of the
// flat array are the same field. A new term needs its place in both lists, and the position ranges
// in State_rec move with it.
constexpr std::array<double P::*, P::count> pot_fields = {
    &P::tot,    &P::vdw,     &P::elec,       &P::gb,    &P::bond,      &P::angle, &P::dihedral,
    &P::vdw_14, &P::elec_14, &P::constraint, &P::polar, &P::hbond,     &P::surf,  &P::scf,
    &P::disp,   &P::dvdl,    &P::angle_ub,   &P::imp,   &P::cmap,      &P::emap,  &P::les,
    &P::noe,    &P::pb,      &P::rism,       &P::ct,    &P::amd_boost, &P::ml};

using S = Sgld_rec;
constexpr std::array<double S::*, 7> sgld_fields = {
    &S::sggamma, &S::templf, &S::temphf, &S::epotlf, &S::epothf, &S::epotllf, &S::sgwt};

// std::bit_cast in values and from_values requires this, along with equal sizes on both sides.
static_assert(std::is_trivially_copyable_v<State_rec>);

template <class F> State_rec map2(const State_rec& a, const State_rec& b, F f) {
    const State_values va = values(a), vb = values(b);
    State_values out;
    for (int i = 0; i < State_rec::count; ++i)
        out[i] = f(va[i], vb[i]);
    return from_values(out);
}

template <class F> State_rec map1(const State_rec& a, F f) {
    State_values v = values(a);
    for (double& e : v)
        e = f(e);
    return from_values(v);
}

} // namespace

double& Potential_energy_rec::operator()(int i) {
    assert(i >= 1 && i <= count);
    return this->*pot_fields[i - 1];
}
double Potential_energy_rec::operator()(int i) const {
    assert(i >= 1 && i <= count);
    return this->*pot_fields[i - 1];
}

// Position 34, for example, is pot(10), the constraint energy, and also element 33 of values().
// Positions 52 and 64 are tail[0] and sggamma. The range 1..70 is a precondition, tested by assert
// alone.
double& State_rec::operator()(int i) {
    assert(i >= 1 && i <= count);
    if (i <= 24)
        return head[i - 1];
    if (i <= 51)
        return pot(i - 24);
    if (i <= 63)
        return tail[i - 52];
    return sgld.*sgld_fields[i - 64];
}
double State_rec::operator()(int i) const {
    // Casting const away is harmless here because the reference is only read and the value is
    // returned as a copy.
    return const_cast<State_rec&>(*this)(i);
}

// The layout is asserted to be 70 contiguous reals, so the object representation is the values.
State_values values(const State_rec& r) {
    return std::bit_cast<State_values>(r);
}
State_rec from_values(const State_values& v) {
    return std::bit_cast<State_rec>(v);
}

State_rec add_state(const State_rec& a, const State_rec& b) {
    return map2(a, b, [](double p, double q) { return p + q; });
}
State_rec sub_state(const State_rec& a, const State_rec& b) {
    return map2(a, b, [](double p, double q) { return p - q; });
}
State_rec mul_state(const State_rec& a, const State_rec& b) {
    return map2(a, b, [](double p, double q) { return p * q; });
}
State_rec div_state(const State_rec& a, const State_rec& b) {
    State_values inv = values(b);
    vdinv(State_rec::count, inv.data(), inv.data());
    return mul_state(a, from_values(inv));
}
State_rec mul_state_by_float(const State_rec& a, double x) {
    return map1(a, [x](double p) { return p * x; });
}
// The type of the divisor picks the overload of operator/: r / 3.0 comes here, r / 3 goes to
// div_state_by_int. The two can differ in the last bit, since the reciprocal is rounded first: 49
// * (1 / 49.0) falls just below 1, while 49 / 49.0 is exactly 1.
State_rec div_state_by_float(const State_rec& a, double x) {
    const double r = 1.0 / x;
    return map1(a, [r](double p) { return p * r; });
}
State_rec div_state_by_int(const State_rec& a, std::int32_t n) {
    const double d = static_cast<double>(n);
    return map1(a, [d](double p) { return p / d; });
}
State_rec sqrt_state(const State_rec& a) {
    State_values v = values(a);
    vdsqrt(State_rec::count, v.data(), v.data());
    return from_values(v);
}
void zero_neg_values_state(State_rec& r) {
    r = map1(r, [](double p) { return p < 0.0 ? 0.0 : p; });
}
void assign_state_with_float(State_rec& r, double x) {
    r = map1(r, [x](double) { return x; });
}
void zero_pot_energy(Potential_energy_rec& p) {
    p = Potential_energy_rec{};
}

} // namespace kestro::state

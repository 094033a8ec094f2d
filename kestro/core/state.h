// Energy and run-quantity records shared by the force routine, the integrators and the output,
// with the element-wise arithmetic of running averages and fluctuations. Records are plain values
// addressed by position, so member order and size are fixed and checked here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestro::state {

// The 27 potential-energy terms (kcal/mol).
struct Potential_energy_rec {
    double tot = 0;
    double vdw = 0;
    double elec = 0;
    double gb = 0;
    double bond = 0;
    double angle = 0;
    double dihedral = 0;
    double vdw_14 = 0;
    double elec_14 = 0;
    double constraint = 0;
    double polar = 0;
    double hbond = 0;
    double surf = 0;
    double scf = 0;
    double disp = 0;
    double dvdl = 0;
    double angle_ub = 0;
    double imp = 0;
    double cmap = 0;
    double emap = 0;
    double les = 0;
    double noe = 0;
    double pb = 0;
    double rism = 0;
    double ct = 0;
    double amd_boost = 0;
    double ml = 0;

    static constexpr int count = 27;
    // Field by 1-based position.
    double& operator()(int i);
    double operator()(int i) const;
};
static_assert(sizeof(Potential_energy_rec) == Potential_energy_rec::count * 8);
static_assert(offsetof(Potential_energy_rec, constraint) == 9 * 8);
static_assert(offsetof(Potential_energy_rec, dvdl) == 15 * 8);
static_assert(offsetof(Potential_energy_rec, ml) == 26 * 8);

struct Kinetic_energy_rec {
    std::array<double, 7> v{};
};
static_assert(sizeof(Kinetic_energy_rec) == 7 * 8);

// The self-guided Langevin quantities; the last seven positions of State_rec.
struct Sgld_rec {
    double sggamma = 0;
    double templf = 0;
    double temphf = 0;
    double epotlf = 0;
    double epothf = 0;
    double epotllf = 0;
    double sgwt = 0;
};
static_assert(sizeof(Sgld_rec) == 7 * 8);

// 70 run quantities by 1-based position: 1..24 totals, kinetic terms, box, pressure, virial
// (positions 17..20) and centre-of-mass kinetic energy; 25..51 the potential-energy record;
// 52..63 dipoles, X-ray terms, density, Ewald error, dipole convergence, surface tension;
// 64..70 the self-guided quantities.
struct State_rec {
    std::array<double, 24> head{};
    Potential_energy_rec pot;
    std::array<double, 12> tail{};
    Sgld_rec sgld;

    static constexpr int count = 70;
    double& operator()(int i);
    double operator()(int i) const;
    // The four virial reals from position 17, handed to the force routine as one array.
    double* virial() { return &head[16]; }
};
static_assert(sizeof(State_rec) == State_rec::count * 8);
static_assert(offsetof(State_rec, pot) == 24 * 8);
static_assert(offsetof(State_rec, tail) == 51 * 8);
static_assert(offsetof(State_rec, sgld) == 63 * 8);

using State_values = std::array<double, State_rec::count>;
State_values values(const State_rec& r);
State_rec from_values(const State_values& v);

State_rec add_state(const State_rec& a, const State_rec& b);
State_rec sub_state(const State_rec& a, const State_rec& b);
State_rec mul_state(const State_rec& a, const State_rec& b);
// a(i) * (1 / b(i)), the reciprocals formed first.
State_rec div_state(const State_rec& a, const State_rec& b);
State_rec mul_state_by_float(const State_rec& a, double x);
// a(i) * r with r = 1 / x formed once.
State_rec div_state_by_float(const State_rec& a, double x);
// a(i) / n, one true division per element.
State_rec div_state_by_int(const State_rec& a, std::int32_t n);
State_rec sqrt_state(const State_rec& a);
// In place: values below zero become zero; zero, -0.0, positive values and NaN stay.
void zero_neg_values_state(State_rec& r);
void assign_state_with_float(State_rec& r, double x);
void zero_pot_energy(Potential_energy_rec& p);

inline State_rec operator+(const State_rec& a, const State_rec& b) {
    return add_state(a, b);
}
inline State_rec operator-(const State_rec& a, const State_rec& b) {
    return sub_state(a, b);
}
inline State_rec operator*(const State_rec& a, const State_rec& b) {
    return mul_state(a, b);
}
inline State_rec operator/(const State_rec& a, const State_rec& b) {
    return div_state(a, b);
}
inline State_rec operator*(const State_rec& a, double x) {
    return mul_state_by_float(a, x);
}
inline State_rec operator/(const State_rec& a, double x) {
    return div_state_by_float(a, x);
}
inline State_rec operator/(const State_rec& a, std::int32_t n) {
    return div_state_by_int(a, n);
}

} // namespace kestro::state

// SEBOMD's semi-empirical parameters: the seven built-in tables (one per Hamiltonian), the working
// copy every later routine reads, the overlap normalisation data and the element data.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::sebomd {

inline constexpr int nelem = 83; // H to Bi

// Per element Z = 1..83, a leading slot index running fastest.
template <int N> struct Per_element {
    std::array<double, N * nelem> v{};
    double& operator()(int slot, int z) {
        return v[static_cast<std::size_t>((z - 1) * N + slot - 1)];
    }
    double operator()(int slot, int z) const {
        return v[static_cast<std::size_t>((z - 1) * N + slot - 1)];
    }
};
struct Per_element1 {
    std::array<double, nelem> v{};
    double& operator()(int z) { return v[static_cast<std::size_t>(z - 1)]; }
    double operator()(int z) const { return v[static_cast<std::size_t>(z - 1)]; }
};

// Storage order of the working record and the built-in tables.
struct Se_param {
    Per_element<4> gauss_k, gauss_l, gauss_m; // eV·Å, 1/Å², Å
    Per_element<3> ucore;                     // Uss, Upp, Udd (eV)
    Per_element<3> zeta;                      // s, p, d exponents (1/bohr)
    Per_element<3> addterm;                   // monopole, dipole, quadrupole (atomic units)
    Per_element<3> beta;                      // eV
    Per_element<2> dd;                        // D1, D2 (bohr)
    Per_element1 gss, gpp, gsp, gp2, hsp, alpha, eisol, eheat;
};
static_assert(sizeof(Se_param) == 2822 * sizeof(double));

// The PDDG terms that stay with the PM3PDDG table.
struct Se_pddg {
    Per_element<2> pddg_pa; // eV
    Per_element<2> pddg_da; // Å
};

enum class Hamiltonian { mndo, am1, pm3, rm1, am1dphot, pm3pddg, am1dcb1 };

// The built-in table of a Hamiltonian (an element has parameters when its Uss is non-zero).
const Se_param& builtin_table(Hamiltonian h);
const Se_pddg& se_param7_pddg();

inline Se_param se_param;
inline Per_element<3> se_ovraux;

// Element data by atomic number Z = 0..83 (entry 0 a placeholder).
struct Se_elemnt {
    std::array<double, nelem + 1> atmass{}, zcore{};
    std::array<std::int32_t, nelem + 1> natorb{}, nvalel{}, nqn{};
    std::array<std::array<char, 2>, nelem + 1> elsymb{};
};
const Se_elemnt& se_elemnt();

// The table of the Hamiltonian switch that is set into se_param, and se_ovraux from it.
void se_getpar();
// Ends the run at the first atom whose element has no parameters in se_param.
void se_check_parameters(std::int32_t natoms, const std::int32_t* atnum);

} // namespace kestro::sebomd

// Isotropic periodic sums: the interactions beyond the cut-off are replaced by pair functions
// that vanish at the IPS radius plus constant system terms for the homogeneous surroundings. This
// file holds the radius, the polynomial coefficients the pair kernels use, the system sums set up
// once per system, and the self and excluded-pair terms added at every evaluation. Charges are in
// the internal unit (q_i q_j / r in kcal/mol), distances in A.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kestro/core/nbips.h"
#include "kestro/ewald/short_ene_pair.h"
#include "kestro/ewald/vdw_terms.h"

namespace kestro::nbips {

inline std::int32_t do_ele_ips = 0; // electrostatic IPS of AMOEBA multipoles
inline std::int32_t tipsfin = 0;    // finite (non-periodic) system
inline std::int32_t tipsupd = 0;    // the last update rescaled a periodic system
inline std::int32_t ipssiz = 0;     // size of the grid part's kernel arrays (0: none)
inline std::int32_t alloc_err = 0;

// The IPS radius and its powers.
inline double rips = 0, rips2 = 0, ripsr = 0, rips2r = 0, rips6r = 0, rips12r = 0;

// Polynomial coefficients: a for the functions, b for r d/dr of them, p for the shifts that make
// each function vanish at the radius.
inline std::array<double, 4> aipse{}, aipsvc{}, aipsva{};
inline std::array<double, 3> bipse{}, bipsvc{}, bipsva{};
inline double pipsec = 0, pipse0 = 0, pipsvcc = 0, pipsvc0 = 0, pipsvac = 0, pipsva0 = 0;

// The AMOEBA electrostatic polynomial and its successive (1/r d/dr) derivatives.
inline std::array<double, 6> amips0{};
inline std::array<double, 5> amips1{};
inline std::array<double, 4> amips2{};
inline std::array<double, 3> amips3{};
inline std::array<double, 2> amips4{};
inline std::array<double, 1> amips5{};

// System sums and terms.
inline double cgsum = 0, aijsum = 0, cijsum = 0;
inline std::int64_t nnbipst = 0; // reference pair count (natom^2 at set-up)
inline std::int64_t nnbips = 0;  // pairs counted in the last evaluation
inline double eipssnb = 0, eipssel = 0, virips = 0, vboxips = 0;
inline std::array<double, 9> virexips{}; // (a, b) at 3 b + a; self and excluded-pair virial
inline std::vector<double> wnb;          // per-atom dispersion weights of the grid part

// Tables and type indices of the van der Waals pairs (1-based type indices; ico holds the 1-based
// pair index into cn1/cn2 of type pair (t, t') at ntypes (t - 1) + t' - 1; <= 0: none).
struct Ips_types {
    std::int32_t ntypes = 0;
    const std::int32_t* iac = nullptr;
    const std::int32_t* ico = nullptr;
    const double* cn1 = nullptr;
    const double* cn2 = nullptr;
};

// The fixed coefficients of the pair functions.
void set_ips_coefficients();
// The AMOEBA tables amips0..amips5.
void set_amoeba_coefficients();

// Set-up once per system: the radius from cut2, the coefficients, the system terms, wnb, the
// reference volume or pair count, and the report on unit 6. ntb 0 is a finite system.
void ipssys(std::int32_t natom, std::int32_t ntb, const double* charge, double cut2,
            const Ips_types& types, const double* x);

// Rescales the system terms when the volume (periodic) or the pair count (finite) changed by
// more than dvbips.
void ipsupdate(std::int32_t ntb);

// The system, self and excluded-pair terms of atoms first..last (1-based): energies into e_vdw
// and e_elec, forces added to f, virial into virexips. iblo holds the exclusion counts, inb the
// excluded partners (entries <= 0 are placeholders).
void eexips(double& e_vdw, double& e_elec, std::int32_t first, std::int32_t last, std::int32_t ntb,
            std::int32_t ntypes, const std::int32_t* iac, const std::int32_t* ico,
            const std::int32_t* iblo, const std::int32_t* inb, const double* charge,
            const double* cn1, const double* cn2, double* f, const double* x);

// The AMOEBA functions at r = 0, and (1/r d/dr)^m of f/r + P0(r^2/rips^2)/rips for m = 0..5.
void fipsmdq0(double& e0, double& e1, double& e2);
void fipsmdq(double r, double f, double& e0, double& e1, double& e2, double& e3, double& e4,
             double& e5);

// The coefficients the direct-space kernels take.
ewald::Ips_elec_constants elec_constants();
ewald::Ips_vdw_constants vdw_constants();

} // namespace kestro::nbips

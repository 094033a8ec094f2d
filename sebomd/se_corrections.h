// The intermolecular pair corrections (PIF and MAIS potentials in place of the first two
// Gaussian core-core terms) and the amide torsion correction laid on top of the NDDO energy:
// their parameter sets, the molecule numbering and pair typing done at set-up, and their energy
// and gradient at every energy call.
#pragma once

#include <array>
#include <cstdint>

#include "lib/fixed_text.h"
#include "sebomd/se_params.h"

namespace kestro::sebomd {

namespace se_corrections_params {
struct Pif {
    double a = 0, b = 0, c6 = 0, c8 = 0, c10 = 0;
};
struct Mais {
    std::array<double, 3> a{}, b{}, c{};
};
void initpifparams();
void initmaisparams();
// 1 when both elements are typed in the set and their pair is defined, else 0; a set outside
// 1..3 (PIF) or 1..2 (MAIS) prints a problem line and gives 0.
std::int32_t checkpif(std::int32_t z1, std::int32_t z2, std::int32_t set);
std::int32_t checkmais(std::int32_t z1, std::int32_t z2, std::int32_t set);
// The pair's parameters (hartree-based units, bohr); the pair must pass the check.
Pif getpifparams(std::int32_t z1, std::int32_t z2, std::int32_t set);
Mais getmaisparams(std::int32_t z1, std::int32_t z2, std::int32_t set);
} // namespace se_corrections_params

namespace se_inter {
// Molecule numbers of the atoms (negative for water), made once for the system from the
// molecule sizes and the atom types; the count line is printed on every call. Only with a PIF
// model (ctype 1 or 2). Sizes that do not add up to the atom count set ierror.
void se_inter_init(std::int32_t natoms, std::int32_t nmol, const std::int32_t* molsize,
                   const Word4* types, std::int32_t& ierror);
// 0 same molecule, 1 two waters, 2 water and solute; two solute molecules end the run.
std::int32_t se_interres(std::int32_t i, std::int32_t j);
std::int32_t molnum(std::int32_t i);
} // namespace se_inter

namespace se_corrections_tools {
struct Constants {
    double hartree2ev = 0, bohr2ang = 0, ev2kcal = 0;
};
void putconstants(double hartree2ev, double bohr2ang, double ev2kcal);
const Constants& constants();
double k_pep(); // eV

void initpif(std::int32_t natoms, std::int32_t ctype, std::int32_t let_pm3, const Word4* types,
             const Per_element<4>& k, const Per_element<4>& l, const Per_element<4>& m,
             std::int32_t& ierror);
void initmais(std::int32_t natoms, std::int32_t ctype, std::int32_t let_pm3,
              const Per_element<4>& k, const Per_element<4>& l, const Per_element<4>& m,
              const Word4* types, std::int32_t& ierror);
// Appends two torsion entries per amide N; more than the list holds sets ierror.
void lookfor_pep(std::int32_t natoms, const double* xyz, double peptk, std::int32_t pbc,
                 const Word4* types, std::int32_t& npep, std::int32_t& ierror);
// r = |r_i - r_j'| and u = (r_i - r_j') / r, r_j' the image of j seen from i when periodic.
void getrij(std::int32_t i, std::int32_t j, const double* xyz, std::int32_t pbc, double& r,
            double u[3]);

struct Term {
    double e = 0;  // eV
    double de = 0; // dE/dr, kcal/(mol·Å)
};
Term computegauss(std::int32_t i, std::int32_t j, double r);
Term computepif(std::int32_t i, std::int32_t j, double r, std::int32_t set);
Term computemais(std::int32_t i, std::int32_t j, double r, std::int32_t set);
// Adds entry p's k_pep sin^2(phi) to epep (eV) and its gradient (kcal/(mol·Å)) by central
// differences; each displaced coordinate is put back exactly.
void comppep(std::int32_t p, std::int32_t pbc, double* xyz, double& epep, double* grad);
} // namespace se_corrections_tools

namespace se_corrections_module {
struct State {
    std::int32_t natoms = 0, if_pbc = 0, dopif = 0, domais = 0, dopep = 0, npep = 0;
};
const State& state();

void secorr_init(std::int32_t natoms, std::int32_t ctype, std::int32_t pepcorr, double peptk,
                 std::int32_t let_pm3, const std::int32_t* atnum, const double* zcore_of_z,
                 const Word4* types, const Per_element<4>& k, const Per_element<4>& l,
                 const Per_element<4>& m, std::int32_t pbc, const double* xyz, double hartree2ev,
                 double bohr2ang, double ev2kcal, std::int32_t& ierror);
// Pair and peptide energies (eV), their gradient (kcal/(mol·Å), 3 per atom) and the pair
// virial diagonal (kcal/mol). xyz is SEBOMD's coordinate array: the peptide gradient moves
// and restores its entries.
void apply_se_corrections(double* xyz, double& epair, double& epep, double* grad, double vir[3]);
} // namespace se_corrections_module

// The peptide switch, ctype and peptk of the run options.
void se_corrections_info_from_kestro(std::int32_t& pepcorr, std::int32_t& ctype, double& peptk);
// The set-up of the corrections for the atoms of the SEBOMD records (every start-up call).
void setupsecorrections(const Word4* types, std::int32_t& ierror);
// Back to the state before any set-up (a new system).
void se_corrections_reset();

} // namespace kestro::sebomd

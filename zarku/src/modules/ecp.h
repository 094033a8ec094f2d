// Effective core potentials: the reader of the ECP file (per atom the highest angular momentum,
// the replaced core electrons and the terms of the potential; it lowers the atoms' nuclear
// charges), the ECP tables the basis reader sizes and fills per shell, the hand-over of the
// normalised contraction coefficients, the packed-triangle index and the integral hooks.
//
// ECP file, line by line (first 80 columns, free format): an entry is a header "<symbol> 0"
// (symbol as in the element table, capitals, compared as written), a size line "lmax ncore",
// then at most 6 blocks, each a line "n label" and n term lines "power exponent coefficient".
// The entry ends at the first line in block position that is not a block line.
#pragma once

#include <vector>

#include "lib/view.h"

namespace zarku::zarku_ecp_module {

inline constexpr int max_blocks = 6;

extern std::vector<int> nelecp;  // natom: core electrons replaced
extern std::vector<int> lmaxecp; // natom: highest angular momentum of the potential
extern int necprim;              // terms over all atoms
extern std::vector<int> nlp;     // necprim: power of r
extern std::vector<double> zlp;  // necprim: exponent
extern std::vector<double> clp;  // necprim: coefficient
extern std::vector<int> kfirst;  // 6 x natom: first term of block j of atom i (0: none)
extern std::vector<int> klast;   // 6 x natom: last term
kestro::View2<int> kfirst_view();
kestro::View2<int> klast_view();

extern int nbf12;                            // nbasis (nbasis+1) / 2
extern std::vector<int> kvett;               // nbf12: i (i-1) / 2
extern std::vector<double> ecp_int;          // nbf12: packed ECP integrals
extern std::vector<int> kmin, kmax, ktypecp; // nshell: per-shell component codes (SP: 0)
extern std::vector<double> eta;              // nprim: coefficients of each shell's first function
// Work tables of the ECP integrals (zeroed only).
extern std::vector<double> gout, zlm, flmtx, dfac, dfaci, factorial, fprod;
extern std::vector<int> lf, lmf, lml, lmx, lmy, lmz, mc, mr;
extern int itolecp;
extern double tolecp, thrshecp;

// Reads the ECP file (ecpfilename, unit 2026) for the atoms of the molecule record, fills the
// term tables and subtracts each atom's core electrons from its nuclear charge. The unit stays
// open at its start. A second call replaces the tables of the first.
void readecp();

// The tables sized by the basis: nbf12, kvett and the zeroed rest for nbasis functions, nshell
// shells and nprim primitive functions.
void allocate_ecp_tables(int nbasis, int nshell, int nprim);

// Copies dcoeff(1..kprim(s), first function of s) of every shell s, in order, into eta.
void store_basis_to_ecp();

// Position of element (i, j) of a packed lower triangle.
int kp2(int i, int j);

// The ECP integrals are not computed by this engine: a job that asks for them stops here with
// a message instead of running on without the potential.
void ecpint();

// Adds the packed ECP integrals to the nbasis x nbasis operator matrix `o`.
void ecpoperator(kestro::View2<double> o);

} // namespace zarku::zarku_ecp_module

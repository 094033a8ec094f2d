// Set-up of the generalized Born code: the module's work arrays, the GBn neck indices, the
// nucleic-acid test that picks the igb 8 parameters, and the per-atom pwSASA parameters.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/terms/gb_kernels.h"
#include "lib/fixed_text.h"

namespace kestro::genborn {

// Process-wide arrays of the one system that is set up. The kernels' per-call scratch
// (r2x, rjx, vectmp1..5, sumdeijda, psi, temp_jj, skipv) lives in `scratch`.
struct Genborn_arrays {
    bool allocated = false;
    Gb_scratch scratch;
    std::vector<int> k_vals, j_vals, neckidx;
    std::vector<double> agsuminvrn, sigmanp, epsilonnp, radiusnp, maxsasanp;
    std::vector<int> atm_residue, bond_partner, total_bond_partner;
};
inline Genborn_arrays gb_arrays;

// Sizes every array for natom atoms; a second call without deallocate_gb is fatal. The
// status argument is not used.
void allocate_gb(std::int32_t natom, int& ier);
void deallocate_gb();
// The arrays of the standard build sized for natom atoms (allocate_gb of both builds); fatal
// when they are allocated already or natom is negative.
void allocate_standard_gb(std::int32_t natom);

// neckidx(i) = nint((rho_i - 1)*20); a radius outside 1.0..2.0 Angstrom stops the run.
void igb7_init(std::int32_t natom, const double* radii);

// flag = 1 when the residue of `atom` (1-based) carries one of the nucleic-acid labels.
// residue_pointer has nres + 1 entries (first atom of each residue, 1-based).
void isnucat(int& flag, int atom, int nres, int nnucat, const int* residue_pointer,
             const Word4* residue_label);

// pwSASA parameters (gbsa 3) from elements, bond counts, residue labels and atom names. The
// bond lists hold coordinate offsets 3*(atom - 1).
void gbsa3_init(std::int32_t natom, int nres, const int* residue_pointer, int nbona, int nbonh,
                const int* ibh, const int* jbh, const int* iba, const int* jba,
                const int* atomicnumber, const Word4* residue_label, const Word4* atom_name);

} // namespace kestro::genborn

// Superposition-of-atomic-densities initial guess: every element kind of the molecule computed
// once as a free neutral atom in the job's basis by an atomic unrestricted Hartree-Fock SCF (or
// read from its element density file), its total density kept as the element's block, and the
// molecular starting density assembled from the blocks on each atom's basis functions.
//
// Element density file: n x n lines "row column value" in row order for an element of n basis
// functions, no header, named by the element symbol ("H", "HE", "C"), in the basis set's SAD
// folder (sadguessdir). "RDSAD" reads it from there, "WRSAD" writes it there.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "zarku/src/modules/zarku_constants.h"

namespace zarku::zarku_constants_module {
// Ground-state spin multiplicities of the neutral atoms by atomic number (entry 0 unused).
extern const std::array<int, max_atomic_number + 1> spinmult;
} // namespace zarku::zarku_constants_module

namespace zarku::zarku_basis_module {
// Rows and columns of one element block.
inline constexpr int sad_block_size = 100;
// Element blocks, (kind, row, column) with the kind fastest; absent (empty) until getmolsad.
extern std::vector<double> atomdens;
// Basis functions of each element kind.
extern std::vector<int> atombasis;
} // namespace zarku::zarku_basis_module

namespace zarku::zarku_sad_guess_module {

// Computes (or reads) the block of every element kind of the molecule record. The job card,
// the molecule record, the atom count, the positions and the parallel switch are as on entry
// afterwards; the SCF record, the basis arrays and the integral work arrays are released. A
// basis-reader status ends the job; an element without basis functions, more than 100 of them
// or an element the guess does not know is refused with a message. With "READ" and an existing
// density file the guess stops at the first element and leaves no store.
void getmolsad(int& ierr);

// Puts the blocks on the diagonal of the SCF record's density (allocated for the molecule and
// zeroed by the caller), atom by atom, then frees the store. Without a store it does nothing.
// Blocks that would pass the molecule's basis size are refused.
void get_sad_density_matrix();

// Block element (kind, i, j) of the store.
double& atomdens_at(int kind, int i, int j);

// The element density file of `symbol` in the SAD folder.
std::string sad_file_path(std::string_view symbol);
// Writes block `kind` (n x n) to `path`; reads it back into the store. A line that is not two
// indices within 1..n and a value, or a file with fewer than n x n lines, is refused naming the
// file and line.
void write_sad_file(const std::string& path, int kind, int n);
void read_sad_file(const std::string& path, int kind, int n);

// The atomic SCF: the operators and energy of the current alpha and beta densities, and the
// DIIS iteration (cyc counts its cycles; on return dense and denseb hold the last densities).
void sad_uscf_operator();
void sad_uelectdiis(int& cyc, int& ierr);

} // namespace zarku::zarku_sad_guess_module

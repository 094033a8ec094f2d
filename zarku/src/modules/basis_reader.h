// The basis-set reader: turns the job's basis-set file (basisfilename) into the contracted
// Cartesian Gaussian basis of the molecule record's atoms (zarku_basis_module).
//
// File layout (first 80 columns of each line, free format): an element block is a header
// "<symbol> 0" (symbol in any case) followed by shells, each a line "<label> <n> <scale>"
// (labels S, P, SP, D, F, G in capitals) and n primitive lines "exponent coefficient"
// ("exponent s-coefficient p-coefficient" for SP). A block ends at the first line in shell
// position that is not a shell line (a separator such as "****"); a header right after the last
// primitive line ends the block before it, so that element is not found. An element may have
// several blocks; their shells are appended in file order.
#pragma once

namespace zarku {

// Reads the basis for atoms 1..natom of the molecule record: sets the counts, the basis record
// and the per-function tables (coefficients as in the file; normalize_basis normalises them),
// allocates the shell-pair screening arrays, the integral work arrays and the scratch matrices.
// When an atom's index is first_atom, first_function receives its first function; when it is
// last_atom, last_function its last one. ierr: 36 when the basis has F shells (the reader then
// stops after the record is filled), 37 for a G shell; otherwise unchanged. Refused with a
// message: a basis file that cannot be opened, an element of the molecule without a block (and,
// with ECPs, without one in the custom basis file), a shell of fewer than 1 or more than 14
// primitives (naming the element and the shell), an unreadable or missing primitive line. A
// one-atom read that stands for atom job_atom of the job (the initial guess of an element) names
// that atom in its messages.
void readbasis(int natom, int first_atom, int last_atom, int& first_function, int& last_function,
               int& ierr, int job_atom = 0);

} // namespace zarku

// Debug printouts of the QM engine ("DEBUG" on the keyword line): the basis as read, the
// overlap and orthogonaliser, the initial density, and the density, operator, orbital energies,
// coefficients and electron count of an SCF cycle. Everything goes to the job output file and
// only reads the records.
#pragma once

namespace zarku {

// Every function's type, primitives (exponents and coefficients as in dcoeff), cons and KLMN;
// every atom's function range; every shell's indexing. Called before the coefficients are
// normalised, so they show as in the basis file.
void debugbasis();
// "THE OVERLAP MATRIX" and s, "THE X MATRIX" and x, as lower triangles.
void debugfullx();
// The density after the initial guess.
void debuginitialguess();
// Density, operator, orbital energies, coefficients and the electron count sum dense S of an
// SCF cycle, with S formed anew from the basis primitives.
void debug_scf(int cycle);
// Operator and density of a cycle.
void debugelecdii(int cycle);
// Electron normalisation of the full system and of the divide-and-conquer subsystems (there
// are none in this engine, so only the full system is listed).
void debugdivconnorm();

} // namespace zarku

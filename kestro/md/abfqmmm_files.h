// Region files of adaptive QM/MM: the atom-id file and the region PDB frames.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::abfqmmm_module {

// Writes every atom's names, residue number, user id and id to write_idrst_file when qmstep is
// a multiple of ntwidrst (ntwidrst not 0) or the last step; the file is replaced each time.
void abfqmmm_write_idrst();
// Reads the atoms' names, residue numbers, user ids and ids from read_idrst_file; false (and
// the ids untouched) when no file is named. A missing line or an id outside 1-7 stops the run.
bool abfqmmm_read_idrst();
// A region frame of coordinates `x` when due by ntwpdb (every call when it is negative); the
// copy is wrapped as the run wraps, using the atom counts of the molecules.
void abfqmmm_write_pdb(std::span<const double> x, std::span<const std::int32_t> molecule_natom);

} // namespace kestro::abfqmmm_module

// The X-ray term of an outside refinement program: the coordinates go out in a copy of a
// template PDB file, the program (cns_solve) runs on its own input script, and its energy and
// gradient files come back through a mapping of its atom records to the system's atoms.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kestro/core/state.h"
#include "lib/fixed_text.h"

namespace kestro::cns_xref {

inline bool is_xref_on = false;

constexpr std::int32_t max_mapping = 20000;

// The mapping, built on the first exchange and kept for the process: template atom record k
// (from 1) is system atom medcns[k - 1] (0: none).
struct Xref_state {
    std::int32_t itimes = 0;
    std::string fcnsgen = "generate_easy.pdb";
    std::int32_t natcns = 0;
    std::array<std::int32_t, max_mapping> medcns{};
};
inline Xref_state xref;

// The exchange on every energy evaluation while the term is on; it ends the run after the first
// one. Nothing while the term is off.
void cns_xref_run(std::int32_t natom, const Word4* atom_name, const double* x, double* f,
                  state::State_rec& ener);

// The steps of the exchange: the mapping from xref.in (explicit, or by matching the template's
// coordinates to x), cnsin.pdb written, and the energy and gradient read back.
void rdxrefin(std::int32_t natom, const double* x);
void wrtpdbcns(const double* x);
// v receives the two energies and R, R-free; v[0] is added to the first real of ener and the
// gradient taken from f of the mapped atoms.
void rdxraycns(state::State_rec& ener, std::array<double, 4>& v, double* f);

// The X-ray lines of the minimisation and MD energy reports; nothing while the term is off.
void write_cns_xref_min_energies(const state::State_rec& ener);
void write_cns_xref_md_energies(const state::State_rec& ener);

// Kept for callers of the secondary-structure hook; it does nothing.
void dssp();

} // namespace kestro::cns_xref

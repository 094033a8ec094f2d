// Switches and entry points of the NMR-type, targeted-MD, density-map and X-ray restraint terms
// that the force routine reads and calls before the subsystem is built. Each switch starts off; a
// call made with its switch on stops the run naming the missing method (not_implemented) and never
// returns zeros as if it had computed. Building the subsystem replaces these.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kestro/core/state.h"
#include "kestro/restraints/restraint_tables.h"
#include "lib/fixed_text.h"

namespace kestro::restraints {

// Alignment-tensor options; freezemol > 0 keeps the molecule fixed.
struct Align_rec {
    std::int32_t freezemol = 0;
};
inline Align_rec align;

} // namespace kestro::restraints

namespace kestro::cns_xref {

inline bool is_xref_on = false;

} // namespace kestro::cns_xref

namespace kestro {

// NMR restraints: "WEIT" updates the weights of the step, "CALC" adds energies and forces.
void nmrcal(const double* x, double* f, const Word4* atom_name, const Word4* residue_label,
            const std::int32_t* residue_pointer, const double* massinv, std::array<double, 6>& enmr,
            double* nmr_work, std::int32_t* nmr_iwork, const double* charge, std::int32_t natom,
            std::int32_t nres, std::string_view action);

} // namespace kestro

namespace kestro::emap {

void emapforce(std::int32_t natom, double& e, const double* mass, const double* x, double* f);

} // namespace kestro::emap

namespace kestro {

// Multiple targeted MD; "CALC" puts the restraint energy into e and adds forces.
void mtmdcall(double& e, const double* x, double* f, const Word4* atom_name,
              const Word4* residue_label, const std::int32_t* residue_pointer,
              const Word4* atom_type, const double* mass, std::int32_t natom, std::int32_t nres,
              std::string_view action);

// Chemical-shift, pseudocontact-shift, CSA and residual-dipolar restraints; each leaves its
// energy in wremar.
void cshf(std::int32_t natom, const double* x, double* f);

void pcshift(std::int32_t natom, const double* x, double* f);

void csa1(std::int32_t natom, const double* x, double* f);

void align1(std::int32_t natom, const double* x, double* f, const double* mass);

} // namespace kestro

namespace kestro::relax_mat {

void noecalc(const double* x, double* f, double* xx, std::int32_t* ix);

} // namespace kestro::relax_mat

namespace kestro {

// The NMR restraint summary on `unit`; nothing to write while nmropt is 0.
void nmrptx(std::int32_t unit);

} // namespace kestro

namespace kestro::cns_xref {

// The X-ray term's lines of the MD energy block; nothing while the term is off.
void write_cns_xref_md_energies(const state::State_rec& ener);
// The same for the minimisation energy block.
void write_cns_xref_min_energies(const state::State_rec& ener);

// Returns at once unless the X-ray term is on.
void cns_xref_run(std::int32_t natom, const Word4* atom_name, const double* x, double* f,
                  state::State_rec& ener);

} // namespace kestro::cns_xref

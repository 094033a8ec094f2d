// Linear interaction energies of one solute group (a ligand, say) during a periodic run: half the
// electrostatic interaction with its environment, the van der Waals interaction and the solute's
// own surface, every lrt_interval force calls, with their means and fluctuations at the end. The
// options `ilrt`, `lrt_interval` and `lrtmask` live in kestro/core/linear_response.h.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kestro/core/linear_response.h"
#include "lib/fixed_text.h"

namespace kestro::linear_response {

inline std::vector<std::int32_t> nlrt; // 1 for solute atoms
inline std::int32_t numlrt = 0;
// Charges of the environment alone and of the solute alone (internal unit).
inline std::vector<double> crg_m0, crg_w0;
// Forces of the extra evaluations: written, never read.
inline std::vector<double> f_scratch;
// The Lennard-Jones tables without the solute-environment type pairs.
inline std::vector<double> cn1_lrt, cn2_lrt;
inline bool do_lrt = false; // this force call evaluates
inline std::int32_t calls = 0, evals = 0;
inline double energy_m0 = 0, energy_w0 = 0, energy_vdw0 = 0; // kcal/mol
inline double sasa = 0;                                      // A^2
// Sums and sums of squares; after the final report, means and fluctuations.
inline double elrt = 0, elrtvdw = 0, lrtsasa = 0;
inline double elrt2 = 0, elrtvdw2 = 0, lrtsasa2 = 0;
inline std::int32_t ier_alloc = 0;

// Once at set-up when ilrt is on. Names, types, residue pointers (nres + 1) and residue labels
// select the solute by lrtmask; iac: the type of each atom; ico: the ntypes x ntypes pair index;
// cn1, cn2: the Lennard-Jones tables (ntypes (ntypes + 1) / 2); charge: natom charges.
void setup_linear_response(std::int32_t natom, std::int32_t nres, std::span<const Word4> igraph,
                           std::span<const Word4> isymbl, std::span<const std::int32_t> ipres,
                           std::span<const Word4> lbres, std::span<const double> crd,
                           std::span<const double> charge, std::int32_t ntypes,
                           std::span<const std::int32_t> iac, std::span<const std::int32_t> ico,
                           std::span<const double> cn1, std::span<const double> cn2, bool master);

// Every force call on the Ewald road: accumulates and reports an evaluation call (e_elec is the
// regular electrostatic energy) and schedules the next one.
void ee_linear_response(double e_elec, bool master);

// The solute's surface without solvent probe, from its atoms alone brought into one image; sets
// sasa. radii: one per atom.
void lrt_solute_sasa(const double* x, std::int32_t natom, const double* radii);

// The final report (means and fluctuations) and the arrays released.
void cleanup_linear_response(bool master);

} // namespace kestro::linear_response

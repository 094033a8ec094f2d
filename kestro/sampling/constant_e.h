// Constant-redox-potential titration: the module's tables, the readers of the redox input, the
// Monte Carlo attempt (one residue per move) and the output and restart files. The twin of the
// constant-pH module without proton counts, pKa terms or pair moves; with the combined input the
// constant-pH module titrates the redox states itself and this one stays idle.
//
// Residue and state numbers are 0-based; atom numbers 1-based. Charges are stored in the
// internal unit (e x 18.2223).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kestro/core/option_group.h"
#include "kestro/methods/constant_ph.h"
#include "kestro/sampling/constant_ph.h"
#include "lib/fixed_text.h"
#include "lib/random.h"

namespace kestro::constante {

// The five integers per residue of the constant-pH record.
using Const_e_info = constantph::Const_ph_info;

inline constexpr int input_unit = 20, output_unit = 22, dump_unit = 23;

// Capacities (cnstphe_limits group: ntres, ntstates, natchrg; maxh is read and ignored).
inline std::int32_t titr_res_c = 50, titr_states_c = 200, atom_chrg_c = 1000;
inline constexpr std::int32_t stateinf_fld_c = 5;

inline std::vector<Const_e_info> stateinf;     // ntres
inline std::vector<Fixed_text<40>> resname;    // ntres + 1
inline std::vector<std::int32_t> resstate;     // ntres
inline std::vector<double> chrgdat_e;          // natchrg, internal units
inline std::vector<double> statene;            // ntstates, kcal/mol
inline std::vector<double> eo_corr;            // ntstates, V
inline std::vector<std::int32_t> eleccnt;      // ntstates
inline std::vector<std::int32_t> iselres;      // ntres + 1: count, then the residue of the move
inline std::array<std::int32_t, 3> iselstat{}; // 1: trial state of the move's residue
inline std::vector<std::int32_t> mobile_atoms; // explicit solvent: 0 solute, 1 solvent
inline std::vector<double> frac_pop;           // explicit solvent with dump: occupancy counts

inline std::int32_t trescnt = 0;
inline std::int32_t cefirst_sol = 0;
inline double ce_intdiel = 1.0;
inline bool first = false;      // the next output record is a full one
inline bool ce_success = false; // an attempt was accepted
inline std::int32_t relaxations_e = 0, tot_relax_e = 0;
inline random::Rand_gen_state ce_gen; // the redox stream, seeded with ig

bool tables_allocated();
void cnsteallocate();
void cnste_finalize();
void total_reduction(std::int32_t& n);

// The cnste group over the module's tables, chrgdat bound to `charges` (natchrg entries).
option_group::Group input_group(std::span<double> charges);

// Start of the MD run: seeds the redox stream and marks the next record full.
void cnsteinit(const double* x, std::int32_t ig);
// Chooses one residue and another of its states (two draws) and writes the trial charges into
// dcharge (atom a at dcharge[a - 1]).
void cnstebeginstep(double* dcharge);
// The next uniform deviate of the redox stream.
double next_uniform();
// The trial state of `residue` (one draw) and its charges into dcharge.
void choose_trial(std::int32_t residue, double* dcharge);
// Metropolis test of the move at redox potential e (V); one draw. The trial array equals the
// charge array afterwards.
void cnsteendstep(double* dcharge, double* charge, double& dvdl, double temp, double e);

// One output record (step number and time in ps); the annotation as for constant pH.
void cnstewrite(std::int32_t step, double time, std::int32_t selector,
                std::span<const std::int32_t> kinds = {},
                std::span<const std::int32_t> replica_indexes = {});
void cnstewriterestart(std::int32_t step, std::span<const double> charges);
void cnstewriterestart_reset();

} // namespace kestro::constante

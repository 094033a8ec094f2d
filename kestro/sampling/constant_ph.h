// Constant-pH titration: the module's tables, the readers of the titration input, the Monte
// Carlo attempt (move selection and acceptance) and the output and restart files.
//
// Every state of a titratable residue is one complete set of charges of a run of consecutive
// atoms; a state change copies another set into the charge array. Residue and state numbers are
// 0-based; atom numbers 1-based. Charges are stored in the internal unit (e x 18.2223).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kestro/methods/constant_ph.h"
#include "lib/fixed_text.h"
#include "lib/random.h"

namespace kestro::constantph {

// Five 32-bit integers per residue, in this order (the input and restart files rely on it).
struct Const_ph_info {
    std::int32_t num_states = 0;
    std::int32_t first_atom = 0;   // 1-based
    std::int32_t num_atoms = 0;    // consecutive atoms whose charges change
    std::int32_t first_state = 0;  // index of state 0 in the per-state tables
    std::int32_t first_charge = 0; // index in chrgdat of the first charge of state 0
};
static_assert(sizeof(Const_ph_info) == 5 * sizeof(std::int32_t));

inline constexpr double charge_unit = 18.2223;
inline constexpr double boltzmann = 0.0019872158728366637; // kcal/(mol K)
inline constexpr double ln10 = 2.302585092994046;
inline constexpr double faraday = 23.060548782348633; // kcal/(mol V)

// Units of the titration files.
inline constexpr int input_unit = 18, output_unit = 19, dump_unit = 21;

// Capacities (cnstphe_limits group: ntres, ntstates, natchrg, maxh).
inline std::int32_t titr_res_c = 50, titr_states_c = 200, atom_chrg_c = 1000, max_h_count = 4;
inline constexpr std::int32_t stateinf_fld_c = 5;

// Tables (0-based), sized by cnstphallocate.
inline std::vector<Const_ph_info> stateinf;    // ntres
inline std::vector<Fixed_text<40>> resname;    // ntres + 1
inline std::vector<std::int32_t> resstate;     // ntres
inline std::vector<double> chrgdat;            // natchrg, internal units
inline std::vector<double> statene;            // ntstates, kcal/mol
inline std::vector<double> pka_corr;           // ntstates
inline std::vector<double> eo_corr;            // ntstates, V
inline std::vector<std::int32_t> protcnt;      // ntstates
inline std::vector<std::int32_t> eleccnt;      // ntstates
inline std::vector<std::int32_t> hindex;       // (maxh + 1) ntres: offsets, then proton atoms
inline std::vector<std::int32_t> tpair;        // 4 ntres + 1: offsets, then neighbours
inline std::vector<std::int32_t> iselres;      // ntres + 1: count, then the residues of the move
inline std::array<std::int32_t, 3> iselstat{}; // 1, 2: trial states of the move's residues
inline std::vector<std::int32_t> mobile_atoms; // explicit solvent: 0 solute, 1 solvent
inline std::vector<double> frac_pop;           // explicit solvent with dump: occupancy counts

inline std::int32_t trescnt = 0;
inline double cph_intdiel = 1.0;
inline std::int32_t cphfirst_sol = 0;
inline std::int32_t cphe_igb = 0, cphefirst_sol = 0;
inline double cphe_intdiel = 1.0;
inline bool first = false;       // the next output record is a full one
inline bool cph_success = false; // an attempt was accepted
inline std::int32_t relaxations = 0, tot_relax = 0;
inline random::Rand_gen_state cph_gen; // the titration stream, seeded with ig

// True while the tables exist (between cnstphallocate and cnstph_finalize).
bool tables_allocated();
void cnstphallocate();
void cnstph_finalize();
void total_protonation(std::int32_t& n);
void total_reduction2(std::int32_t& n);

// The titrating-proton atoms of residue r: its atoms whose charge is exactly 0.0 in some state,
// in increasing order.
std::vector<std::int32_t> titrating_protons(std::int32_t r);

// Start of the MD run: seeds the generator, builds hindex and the neighbour lists. x holds
// 3 reals per atom (atom 1 first).
void cnstphinit(const double* x, std::int32_t ig);
void cnstphupdatepairs(const double* x);
// Chooses a move and writes its trial charges into dcharge (atom a at dcharge[a - 1]).
void cnstphbeginstep(double* dcharge);
// The next uniform deviate of the titration stream.
double next_uniform();
// The rest of a move on `residue` once the move kind and residue are drawn: its trial state and,
// for a pair move, a neighbour and its trial state (a residue without neighbours makes a
// one-residue move), with the trial charges into dcharge.
void choose_trial(std::int32_t residue, bool pair, double* dcharge);
// Metropolis test of the move; dvdl (in: trial minus current electrostatic energy) holds the
// move's corrected energy on return. The trial array equals the charge array afterwards.
void cnstphendstep(double* dcharge, double* charge, double& dvdl, double temp, double ph, double e);

// One output record for the step (step number and time in ps); selector, kinds and
// replica_indexes choose the annotation of the residue lines (0: none).
void cnstphwrite(std::int32_t step, double time, std::int32_t selector,
                 std::span<const std::int32_t> kinds = {},
                 std::span<const std::int32_t> replica_indexes = {});
// The restart file (and its numbered copy when ntwr < 0); charges are natchrg internal values.
void cnstphwriterestart(std::int32_t step, std::span<const double> charges);
// The restart writer's first-call flag back to "not written yet" (a new run in this process).
void cnstphwriterestart_reset();

} // namespace kestro::constantph

// Global searches for low-energy minima over a population of geometries: the genetic algorithm
// (iopt 52) and the stochastic search (iopt 51). Both run their own cycles of energy
// evaluations instead of the main loop's steps, report every cycle, write best.xyz and
// best_active.xyz, and continue from vnt_parallel_opt.chk when glob.restart is 1. The genetic
// algorithm also keeps a list of its lowest distinct minima.
//
// Members are points in the optimiser's variables (glob.icoords, N of them); each is evaluated
// at its Cartesian geometry. Member tables are stored with the member varying fastest, as the
// checkpoint file writes them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>

#include "lib/random.h"
#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnt_parallel_opt {

// A failed member's energy and gradient, and an empty slot of the minima list.
inline constexpr double huge = std::numeric_limits<double>::max();

struct Po_type {
    std::int32_t members = 0;                 // P, the working population
    std::int32_t initial_members = 0;         // P0, the initial population (genetic algorithm)
    std::int32_t nivar = 0;                   // N, variables of a member
    std::int32_t nvar = 0;                    // Cartesian values of a geometry (3 per atom)
    vnt_allocate::Real2 population;           // (P, N)
    vnt_allocate::Real1 population_energies;  // (P)
    vnt_allocate::Real2 population_gradients; // (P, nvar): member, then axis and atom
    vnt_allocate::Real2 initial_population;   // (P0, N)
    vnt_allocate::Real1 initial_energies;     // (P0)
    vnt_allocate::Real2 initial_gradients;    // (P0, nvar)
    double best_energy = huge;
    vnt_allocate::Real1 best_icoords;   // (N)
    vnt_allocate::Real1 best_xcoords;   // (nvar), bohr
    vnt_allocate::Real1 best_igradient; // (N)
    // Lowest minima found, ascending; K = glob.po_minima_stored slots.
    vnt_allocate::Real1 minima_energies; // (K), huge when empty
    vnt_allocate::Real2 minima_xcoords;  // (nvar, K), one geometry per column
    vnt_allocate::Int1 minima_calls;     // (K), evaluations after which each was found
    vnt_allocate::Real1 gradient_buffer; // (nvar), the engine's gradient of one member
    vnt_allocate::Real1 cumulative;      // (P), the survivors' cumulative shares
    std::int32_t cycle = 0;
    std::int32_t nresets = 0;
    std::int32_t noffspring = 0;
    std::int32_t nmutations = 0;
    std::int32_t first_evaluated = 1;
    bool diversity_flag = false;
    bool stop_flag = false;
    // Evaluations this search asked for (all members, whatever their task farm).
    std::int64_t requested = 0;
    kestro::random::Rand_gen_state random;
};

// The state of the running search; allocated at its start, released when it returns.
extern Po_type po;

// Sizes the tables of a search (the minima list only when minima > 0, the initial tables only
// when initial_members > 0), every value zero, the minima slots empty.
void po_allocate(std::int32_t members, std::int32_t initial_members, std::int32_t nivar,
                 std::int32_t nvar, std::int32_t minima);
// Frees every table; load values.
void po_release();

// One search, called by the main loop for iopt 50-59. trestarted is handed to the run report
// when the stochastic start point fails; tconverged is true when the search converged (the
// genetic algorithm in at least one cycle). ierr goes unchanged to the engine.
void vnt_parallel_opt(bool trestarted, bool& tconverged, int& ierr);

// Offspring and mutations per genetic cycle for P members of N variables.
struct Genetic_counts {
    std::int32_t noffspring = 0;
    std::int32_t nmutations = 0;
};
Genetic_counts genetic_counts(std::int32_t members, std::int32_t nivar, double death_rate,
                              double mutation_rate);

// The clock's date and time: year, month, day, minutes from UTC, hour, minute, second,
// millisecond.
using Date_time = std::array<std::int32_t, 8>;
// Where the search reads the clock; an empty function restores the system clock.
void set_date_time_source(std::function<Date_time()> source);
Date_time date_and_time();
// The generator seed of a clock reading, for a generator taking seed.size() 32-bit integers.
void seed_from_clock(const Date_time& v, std::span<std::int32_t> seed);

// The crossing component j (1-based) of parents p and q (rows of `population`) for the draw u,
// moved on cyclically from an end component where both parents agree, and the difference d
// of the parents there.
struct Crossing {
    std::int32_t j = 1;
    double d = 0.0;
};
Crossing crossing_point(const vnt_allocate::Real2& population, std::int32_t p, std::int32_t q,
                        double u);

// Largest absolute component, NaNs skipped; NaN when every component is one (or none exist).
double max_abs_component(std::span<const double> values);

// Report steps and files of the search, on po and the run record.
void initial_population_report();
void genetic_cycle_report();
void genetic_convergence();
// Files the best point in the minima list (unique to 1e-12 relative, ascending, at most K).
void insert_minimum(double energy, std::span<const double> xcoords, std::int32_t calls);
void stochastic_cycle_line();
void stochastic_convergence();
void stochastic_radius_stop();
void stochastic_cycle_report();
// The stop of either search when glob.max_energies is reached.
void evaluation_limit_stop();
void periodic_checkpoint();
void final_minima_list();
// Energy evaluations of the search after po.cycle cycles, as the reports count them.
std::int32_t evaluation_count();

// vnt_parallel_opt.chk of the running variant; only the master writes. The reader never ends
// the run: it writes a "Checkpoint reading WARNING: " line and returns ok false.
void vnt_checkpoint_po_write();
void vnt_checkpoint_po_read(bool& ok);

} // namespace zarku::vnt_parallel_opt

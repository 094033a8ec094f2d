// Nose-Hoover chain thermostats of the MD loop: one chain of up to nine links per Cartesian
// degree of freedom (a massive chain), in two families. The plain chain (ntt 4) advances half of
// its links in each of thermostat_integrate_1 and _2 while the MD loop applies the first link's
// friction to the velocities; the adaptive family (ntt 5 to 8) moves the velocities itself in
// sub-step 1, optionally with a Langevin term on the last link (or on the velocities when the
// chain is empty) and an adaptive variable in link nchain+1. Units: kcal/mol, internal time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kestro/core/md_options.h"

namespace kestro::nose_hoover_module {

inline constexpr int max_links = 9;
inline constexpr int max_chain_plain = 8;    // plain and Langevin chains
inline constexpr int max_chain_adaptive = 7; // link nchain+1 holds the adaptive variable

// Nine link values addressed 1..9 as the chain formulas number them; links past the chain are 0.
struct Link_values {
    std::array<double, max_links> value{};
    double& operator()(int j) { return value[j - 1]; }
    double operator()(int j) const { return value[j - 1]; }
};

// One linked system degree of freedom: its atom's mass and references into the MD loop's
// velocity (read and written) and force (read) arrays.
struct Systemcoordinate_type {
    double mass = 0;
    double* v = nullptr;
    const double* f = nullptr;
};

struct Thermostat_type {
    Link_values x;          // chain positions
    Link_values x_old;      // saved positions
    Link_values v;          // chain velocities
    Link_values v_old;      // saved velocities
    Link_values f;          // link accelerations
    Link_values q;          // link masses
    Link_values q_qm;       // link masses of the adaptive QM/MM quantum region
    Link_values q_inv;      // 1/q on the links in use, else 0
    Link_values q_qm_inv;   // 1/q_qm on the links in use, else 0
    double friction = 0;    // Langevin friction 1/tau
    double friction_qm = 0; // 1/tau_qm
    double heat = 0;        // kinetic energy put in (or taken out) by the Langevin terms
    double kt = 0;
    double nkt = 0; // n_free * kT
    double mv2 = 0; // last sum of mass * v^2 over the linked coordinates
    // Copies of a record share the linked coordinates, as a copied Fortran pointer would.
    std::shared_ptr<std::vector<Systemcoordinate_type>> system_coords;
    std::int32_t num_system_coords = 0;
    std::int32_t num_linked = 0;
    std::int32_t active = 0;
    std::int32_t initialized = 0;
    std::int32_t langevin = 0;
    std::int32_t adaptive = 0;
    std::int32_t atom_index = 0; // atom whose region label picks q or q_qm
};

// Module state. nchain lives in md_options.h, filled by the option passes.
inline std::int32_t nthermo = 0;
// thermo(j, i) thermostats component j of atom i: element 3*(i-1) + (j-1).
inline std::vector<Thermostat_type> thermo;
inline double tau = 0;
inline double tau_qm = 0;
inline std::int32_t print_level = 0;
inline std::int32_t module_init = 0;
inline constexpr std::int32_t file_nhc = 1001; // "NHC.dat"
// The barostat volume variable of path-integral constant-pressure runs and its chain.
inline Thermostat_type thermo_lnv;
inline double v_lnv = 0, mass_lnv = 0;
inline double f_lnv_v = 0, f_lnv_p = 0;
inline double x_lnv = 0, x_lnv_old = 0, c2_lnv = 0;
inline double econserved = 0;

// Optional arguments of thermostat_init.
struct Thermostat_start {
    const double* x_init = nullptr; // every link position
    const double* v_init = nullptr; // every link velocity
    const std::int32_t* active = nullptr;
};

void nose_hoover_module_init();

// Sets up one record: link masses from tau and kT, chain velocities drawn from the engine's
// Gaussian stream (nchain deviates, nchain+1 with the adaptive variable).
void thermostat_init(std::int32_t nchain, Thermostat_type& thermo, std::int32_t num_system_coords,
                     std::int32_t num_constraints, double kt, double tau, bool langevin,
                     bool adaptive, const Thermostat_start& start, double tau_qm,
                     std::int32_t atom_index);
// A new target temperature: kT (and n kT) of every record and of the cell's chain times ratio;
// the link masses stay as set up.
void retarget(std::span<Thermostat_type> thermo, double ratio);
void thermostat_link(Thermostat_type& thermo, double mass, double& v, const double& f);
void thermostat_switch(Thermostat_type& thermo, bool active);

// The two halves of the plain chain step; dt is the full step in internal time units.
void thermostat_integrate_1(std::int32_t nchain, std::span<Thermostat_type> thermo,
                            std::int32_t nthermo, double dt, std::int32_t ntp);
void thermostat_integrate_2(std::int32_t nchain, std::span<Thermostat_type> thermo,
                            std::int32_t nthermo, double dt, std::int32_t ntp);
// Conserved-energy term of the plain chains over the 3*natom records of the run.
double thermostat_hamiltonian(std::int32_t nchain, std::span<const Thermostat_type> thermo,
                              std::int32_t nthermo);

// Sub-step istep (1 or 2) of the adaptive family; sub-step 1 also moves the system velocities.
void adaptive_thermostat_integrate(std::int32_t nchain, std::span<Thermostat_type> thermo,
                                   std::int32_t nthermo, double dt, std::int32_t ntp,
                                   std::int32_t istep);
// Conserved-energy term of the adaptive family, Langevin heat subtracted.
double adaptive_thermostat_hamiltonian(std::int32_t nchain, std::span<const Thermostat_type> thermo,
                                       std::int32_t nthermo);

namespace detail {
// Both set-ups: natom and the arrays they are handed agree, else " <routine>: natom = ..." and
// status 1.
void check_set_up_arrays(const char* routine, std::span<const double> mass,
                         std::span<const double> v, std::span<const double> f);
} // namespace detail

} // namespace kestro::nose_hoover_module

namespace kestro {

// Sets up the chains of a run (ntt 4 to 8) over the MD loop's own arrays: masses (natom),
// velocities and forces (3*natom), which the records keep references into. A second call
// releases the records of the first.
void nose_hoover_init(std::span<const double> mass, std::span<double> v, std::span<const double> f);
// The LES build's set-up of ntt 4 over the same arrays: each atom's coupling time follows its
// copy number (the frequency of its normal mode, or of its bead; a plain atom the centroid's).
void nose_hoover_init_les(std::span<const double> mass, std::span<double> v,
                          std::span<const double> f);

} // namespace kestro

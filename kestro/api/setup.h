// Set-up of one system on the library road: the caller's topology, coordinates, box and option
// records become the engine's process-wide state, ready for the energy call. The steps are named
// and shared; only the two topology steps differ between a file and an in-memory record.
//
// Every fatal condition inside a set-up is caught: its message is written, everything the set-up
// allocated is released, the topology unit is closed and the error flag is 1; a later set-up
// starts clean. A set-up while a system is set up is refused and leaves that system intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/api/kestro_input.h"

namespace kestro::kestro_api {

// A file name as it crosses the interface: the field cut at its first NUL, then trailing blanks
// removed.
// The isotropic-periodic-sum set-up of the system in memory (the set-up's step when ips > 0).
void setup_ips();

std::string file_name_from_field(const char* field, std::size_t length = 256);

// Set-up from the topology file `prmname` (256-character field). coordinates: 3 * natom reals;
// box: a, b, c, alpha, beta, gamma; qmmm_options may be null. ierr 0 on success, else 1.
void kestro_setup(const char* prmname, const double* coordinates, const double* box,
                  const Kestro_input& input, const qmmm_module::Qmmm_input_options* qmmm_options,
                  std::int32_t& ierr);

// kestro_setup for callers that know the length of their coordinate array: `ncoord` values must be
// exactly 3 * natom of the topology, else the set-up is refused (ierr 1, message on standard
// error) before anything is allocated. `prmname` is used as given (after trailing blanks go).
void kestro_setup_checked(std::string_view prmname, const double* coordinates, std::int64_t ncoord,
                          const double* box, const Kestro_input& input,
                          const qmmm_module::Qmmm_input_options* qmmm_options, std::int32_t& ierr);

// The two topology steps of a road: the title and counts (before the layout), then every section
// (after the work arrays are allocated). Each sets ierr non-zero on a failure that returns. A file
// road names its file (stored as the run's topology name); an in-memory road keeps the old name.
struct Topology_road {
    std::optional<std::string> topology_file;
    std::function<void(std::int32_t& ierr)> read_head;
    std::function<void(std::int32_t& ierr)> read_sections;
};

// The road of a topology file (trailing blanks of `name` removed).
Topology_road file_topology_road(std::string name);

// The set-up steps in their fixed order around the two option passes, for any topology road.
// `ncoord`, when given, is checked against 3 * natom once the counts are known.
void setup_system(const Topology_road& road, const double* coordinates,
                  std::optional<std::int64_t> ncoord, const double* box, const Kestro_input& input,
                  const qmmm_module::Qmmm_input_options* qmmm_options, std::int32_t& ierr);

// The named steps of a set-up that both roads take (the option-file road of the engine program
// uses them around its own option passes, topology unit and coordinate reader).
namespace setup_steps {
// Fresh records of a new system, silent section locators, the topology name (when given), the
// first-call state.
void start_new_system(const std::optional<std::string>& topology_file);
// A periodic run needs the topology's box (message on standard error otherwise).
bool box_data_present();
// Layout, molecule record, work arrays, views, parameter tables and the GB arrays.
bool allocate_system();
// With QM/MM on: first-call state, the QM/MM options read and the QM region selected (masks
// measure on `coordinates`, copied into the coordinate view), link atoms and element types, the
// gradient and charge arrays, and the QM region's MM charges taken out of the classical
// electrostatics. The library road takes the caller's record; the option-file road reads the
// "qmmm" group on unit 5 and measures on the coordinates already in the view.
void qmmm_setup(const qmmm_module::Qmmm_input_options& qmmm_options, const double* coordinates);
void qmmm_setup_from_option_file();
// The set-up pass of every adaptive QM/MM evaluation after the first, on the system in place:
// the previous system's QM/MM state released, the regions updated from the coordinates (for the
// extended system), the QM atoms of the system selected and its QM/MM options read again, the
// topology terms taken back from the store and filtered for the new QM region.
void abfqmmm_setup_pass();
// The seed, and ntp with a box that does not change refused.
bool seed_and_check_pressure();
// An AMOEBA system of am_nbead beads: the atom counts multiplied by the bead count, which becomes
// the copy count, and every bead given the masses of the first (its positions are already in
// place, one bead after another).
void multiply_amoeba_beads();
// The atoms of one AMOEBA bead (all the atoms without beads), once the beads are multiplied.
std::int32_t amoeba_bead_atoms();
// After the positions and velocities are in their views, the AMOEBA beads multiplied: the
// induced-dipole restart, initial velocities at tempi for the kinds without them, the belly's
// frozen velocities, the hydrogen-bond constants.
void after_coordinates();
// 3D-RISM's timers and report units; with irism on, its options, bulk solvent and solute from
// the topology's charges, masses and Lennard-Jones tables (after the second option pass).
void rism_parameters();
// With irism on, the 3D-RISM solver and the solvation force's work arrays (once rigid water and
// the QM region are set up); always the timers and report units.
void rism_initialisation();
// Rigid water, the QM region's bonded terms out of the classical lists, 3D-RISM's solver, the net
// charge of explicit solvent, the second seed, scratch stacks, GB neck indices, self-guided
// Langevin, the isotropic periodic sum and the Monte-Carlo barostat's stream.
void finish_setup();
} // namespace setup_steps

} // namespace kestro::kestro_api

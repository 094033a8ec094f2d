// Per-atom parameters of the implicit-solvent terms, filled by the second option pass of either
// road once the topology is in the work arrays: GB screening factors and neck-model constants,
// the scaled screening radii with their maximum, the Debye-Hueckel factor, and the surface radii
// with the LCPO coefficients. The tables are plain functions of an atom's element, residue class,
// type and bond counts, so they can be checked row by row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestro::gb_sa_params {

// Atomic numbers used by the tables.
inline constexpr int hydrogen = 1, carbon = 6, nitrogen = 7, oxygen = 8, phosphorus = 15,
                     sulfur = 16;

// The element look-up from an atom's name and mass that the per-atom tables use; a test may put
// a counting wrapper in its place.
using Element_lookup = void (*)(std::string_view name, double mass, std::int32_t& atomic_number,
                                std::int32_t* error);
extern Element_lookup element_lookup;

// The element of an atom with no topology atomic number: the look-up from its name and mass, and
// when that finds none, once more with the mass times `self_factor`; a second miss ends the run
// with the look-up's message.
int guessed_element(std::string_view name, double mass, double self_factor);

// Screening factor of the igb 7 model.
double igb7_screen(int element);
// Screening factor of the igb 8 model, from the element parameters of mdr.
double igb8_screen(int element, bool nucleic);
// alpha, beta, gamma of the igb 8 model, from the element parameters of mdr.
std::array<double, 3> igb8_constants(int element, bool nucleic);

struct Lcpo_row {
    double radius; // surface radius plus the 1.4 A probe
    double p1, p2, p3, p4;
};
// The LCPO row of an atom: element, its two-character type (already upper-cased), its bond counts
// to heavy atoms and to any atom. Unusual counts and unknown types take the default row and write
// their notice line on unit 6, naming `atom` (1-based).
Lcpo_row lcpo_row(int element, std::string_view type, int heavy, int total, int atom);
// Surface radius (plus probe) of the icosahedral surface term; none for an element it lacks.
std::optional<double> icosa_radius(int element);

// Surface radius (plus probe) of the linear-response surface: by element, a type "EP" (compared
// as it stands) taking the hydrogen radius; none for any other atom.
std::optional<double> lie_radius(int element, std::string_view type);

// Debye-Hueckel screening constant (1/A) of a salt concentration (M).
double debye_kappa(double saltcon);

// The whole stage on the shared state, for a run whose GB set-up is on (the caller checks the
// condition). Returns false after "bad atom type: " and the type on standard error when gbsa is 2
// and an atom's element has no icosahedral radius; the caller decides what the failure does.
// The largest scaled screening radius of mdr is reset before the scan.
bool set_gb_sa_parameters();

// The surface-area gates before any per-atom array is written: gbsa > 0 without a GB model, and
// (when `single_point_rule`, as on the option-file road) gbsa 2 beyond a single-point run. A
// refusal writes its message on standard error and returns false; gbsa 3 writes its note on
// unit 6.
bool surface_area_gates(bool single_point_rule);

// The linear-response surface radii of every atom. Returns false after "bad atom type: ", the type
// and " cannot perform SASA calculation" on standard error for an atom outside the table.
bool set_lie_radii();

// True when the run has a GB set-up (its arrays are allocated and its parameters filled).
bool gb_setup_wanted();

} // namespace kestro::gb_sa_params

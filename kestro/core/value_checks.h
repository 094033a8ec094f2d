// Checks of the numbers callers and files hand to the engine, made where they enter (set-up,
// positions, box, topology reals, option values) before they reach a kernel: finite positions
// with no two atoms at one point, a usable box, finite option and parameter values. Each check
// writes one line naming the atom, option or entry on the unit it is given and notes the
// refusal, so that a library entry point can tell a refused value (nothing was changed) from an
// engine stop.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/point_checks.h"

namespace kestro::value_checks {

// Writes `line` on `unit`, notes the refusal and returns false.
bool refuse(int unit, std::string_view line);
// Notes a refusal whose lines the caller writes (the option range reports).
void note_refusal();
// Whether a value was refused since the last call, which clears the note.
bool take_refusal();

// A number as the refusal lines write it ("nan", "-inf", "1e+06", "-5").
std::string number_text(double v);

// The largest coordinate magnitude (Angstrom) a coordinate file or caller may give: far beyond
// any molecular system, far inside what the cell and pair-list grids' arithmetic can index.
inline constexpr double coordinate_limit = point_checks::coordinate_limit;

// The speed of light in A/ps and in the engine's velocity unit (A per 1/20.455 ps): no velocity
// of a file or a step is above it.
inline constexpr double light_speed_a_per_ps = 2.99792458e6;
inline constexpr double light_speed_internal = light_speed_a_per_ps / 20.455;

// natom positions (x, y, z of each atom): each coordinate finite and within coordinate_limit,
// and no two atoms at the same point (every force term divides by their distance). `copies`,
// when given, holds a copy number for each atom (0 for an atom present once): LES copies of one
// atom (two different copy numbers above 0) never meet, so they may share a point.
bool positions_usable(int unit, std::span<const double> xyz, std::int32_t natom,
                      std::span<const std::int32_t> copies = {});

// Atoms closer than this (Angstrom) to a periodic image of one another lie on one point:
// coordinate files hold 7 decimals, so an atom written on another's image along a cell vector
// that is not along x lands some 1e-7 A off it, far closer than any force field lets atoms come.
inline constexpr double image_distance = point_checks::image_distance;

// positions_usable in a periodic cell, and no atom on a periodic image of another: the pair list
// measures the distance to the nearest image. `recip` maps a position to fractional coordinates
// (fractional j = sum over i of x_i recip[i + 3 j]). An atom lies on an image of another when,
// along every cell axis, their fractional coordinates reduced into the cell agree to within
// image_distance measured across that axis's planes.
bool positions_usable(int unit, std::span<const double> xyz, std::int32_t natom,
                      std::span<const double, 9> recip, std::span<const std::int32_t> copies = {});

// positions_usable under the run's box: in a periodic run (ntb not 0) no atom on an image of
// another either, in the current cell. In the LES build the topology's copies of one atom may
// share a point where they never meet: without a periodic cell, or in one with path integrals
// over the copies (`beads`), whose pair list keeps different beads apart; in a periodic cell
// without them only copies whose pair factor is 0 both ways, at one point of their stored
// positions and not on each other's images (the adjust sum pairs the stored positions). Before
// the LES sections are read, atoms may share a point.
bool run_positions_usable(int unit, std::span<const double> xyz, std::int32_t natom,
                          bool beads = false);

// run_positions_usable for positions a caller hands in call after call, copied to `to` when
// usable: in a periodic cell without LES copies, positions each a little moved from the last
// that passed with room to spare pass after one vector pass (point_checks::Moved_points_check),
// with the same refusals.
bool given_positions_usable(int unit, std::span<const double> xyz, std::int32_t natom, bool beads,
                            std::span<double> to);

// natom positions read from `file`: each coordinate finite and within coordinate_limit. The
// refusal names the atom and the file.
bool positions_readable(int unit, std::span<const double> xyz, std::int32_t natom,
                        std::string_view file);

// natom velocities read from `file` (internal unit): each component finite and the speed below
// that of light. The refusal names the atom and the file.
bool velocities_readable(int unit, std::span<const double> v, std::int32_t natom,
                         std::string_view file);

// a, b, c, alpha, beta, gamma: every value finite and no length negative; for a periodic run the
// lengths positive and each angle strictly between 0 and 180 degrees.
bool box_usable(int unit, std::span<const double, 6> box, bool periodic);

// One real option: finite, and at least `lo` (or above it when `lo_excluded`).
bool option_usable(int unit, std::string_view name, double value, double lo, bool lo_excluded);

} // namespace kestro::value_checks

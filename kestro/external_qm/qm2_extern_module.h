// The one entry of the QM/MM driver into the outside QM programs: on its first call it picks
// the program by the first of its option groups found in the option file (unit 5), decides
// whether gradients are wanted and prints the citations and unit constants; every call hands the
// QM region and the point charges to that program's interface.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestro/qmmm/disabled_engines.h"

namespace kestro::qm2_extern_module {

inline constexpr double A_TO_BOHRS = 1.8897261328727875;
inline constexpr double AU_TO_KCAL = 627.509469433585;
inline constexpr double AU_TO_DEBYE = 2.5417462295304265;

// The program keys in the order they are searched; each names the program's option group.
inline constexpr std::array<std::string_view, 13> programs = {
    "adf", "gms", "tc", "gau", "orc", "nw", "qc", "genmpi", "lio", "mrcc", "fb", "zarku", "reaxff"};

// One force evaluation. `call` holds the QM atoms (link atoms included: coordinates in Å,
// atomic numbers), the point charges (x, y, z in Å and charge), the energy (kcal/mol) and the
// two gradients (kcal/(mol·Å)) to fill; qmcharges and cltypes reach only the ReaxFF entry.
// `id` is blank or a three-digit bead number.
void qm2_extern_get_qm_forces(std::int32_t nstep, const Qm_engine_call& call,
                              std::span<const double> qmcharges,
                              std::span<const std::int32_t> cltypes, std::string_view id);

// For outside drivers: selects the program again and ends it.
void qm2_extern_finalize();

// The key of the first program whose group opens on a line of its own in the option file, or
// "none"; stops for "genmpi".
std::string select_program();

// Stops when point charges are handed to a program that cannot take them.
void check_electrostatic_embedding(std::int32_t nclatoms, std::int32_t qmmm_int,
                                   std::string_view program);

void print_citation_information(std::string_view program);
void print_constants();

// The selected key ("none" before the first call) and the gradient switch.
const std::string& extern_program();
bool do_gradient();

// A new run in this process: the next call selects again, and every program interface and
// history file starts afresh.
void reset();

} // namespace kestro::qm2_extern_module

// The engine as a force client of an i-PI server: init_ipi connects, each loop_ipi call handles
// one message of the server. The protocol is in atomic units (bohr, hartree); the engine works
// in Å and kcal/mol.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kestro/core/state.h"
#include "lib/export.h"

namespace kestro::ipimod {

inline constexpr double bohr_per_angstrom_msg = 1.8897261; // positions and cell as received
inline constexpr double bohr_per_angstrom = 1.8897259885789233;
inline constexpr double force_to_au = 0.0008433268813701164;
inline constexpr double energy_to_au = 0.0015936567245923236;
inline constexpr double degrees_to_radians = 0.017453292519943295;
inline constexpr std::size_t init_text_length = 4096;

struct Ipi_client_state {
    int socket = 0;
    bool isinit = false;
    bool hasdata = false;
    bool have_positions = false; // a position message has been evaluated
    std::int32_t nstep = 0;
    std::array<double, 3> oldbox{};
    state::State_rec myener;
    std::vector<double> msgbuffer;
    std::int32_t natom_msg = 0;
};
inline Ipi_client_state ipi;

// A position message as received (bohr).
struct Posdata {
    std::array<double, 9> cell{};
    std::array<double, 9> inverse{};
    std::int32_t n = 0;
    std::vector<double> positions; // 3 n
};

// What a message asks of the engine. The library's own engine (engine_hooks()) works on the
// set-up system; tests put their own in its place.
struct Engine_hooks {
    std::function<std::int32_t()> natom;
    std::function<void()> init;                       // the INIT message
    std::function<void(const Posdata&)> evaluate;     // energy and forces at the positions
    // The reply: energy (hartree), forces (3 natom, hartree/bohr), virial (9, hartree).
    std::function<void(double&, std::span<double>, std::array<double, 9>&)> results;
};
Engine_hooks engine_hooks(std::int32_t* pairlist);

void init_ipi();
void loop_ipi(std::int32_t* pairlist);
// One message with the given engine.
void loop_ipi_with(const Engine_hooks& engine);

// Moves every atom of each molecule but its first to the periodic image nearest to an earlier
// atom of the molecule (the earliest winning ties). ucell, recip: lattice columns, as the cell
// record holds them; x: 3 natom (Å).
void repair_molwrap(std::int32_t nmol, std::span<const std::int32_t> natmol,
                    const std::array<double, 9>& ucell, const std::array<double, 9>& recip,
                    std::int32_t natom, std::span<double> x);

} // namespace kestro::ipimod

extern "C" {
KESTRO_EXPORT void init_ipi_();
// One server message, with the library's pair list.
KESTRO_EXPORT void loop_ipi_();
}

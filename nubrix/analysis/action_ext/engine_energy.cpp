// The engine's energy calls handed to the analysis library: libkestro's guarded entry points, so
// an engine stop becomes a failed command instead of the end of the interpreter.
#include "nubrix/analysis/action_ext/engine_energy.h"

#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/exports_python.h"
#include "lorimax/actions.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace nubrix::engine_energy {

namespace {
// Asks twice: the first call, with a null buffer and capacity 0, yields only the length, and the
// second fills a string of that size. A 40-character message moves capacity from 0 to 40. Length 0
// gives the fallback text, because an empty string from setup or energy means success.
std::string last_message() {
    std::int64_t capacity = 0, length = 0;
    ext_last_engine_message_(nullptr, &capacity, &length);
    std::string text(static_cast<std::size_t>(length), '\0');
    capacity = length;
    ext_last_engine_message_(text.data(), &capacity, &length);
    return text.empty() ? std::string("the engine stopped") : text;
}

std::string setup(const std::string& topology, const double* xyz, std::size_t natom,
                  const double* box, int igb, bool pme, double cut) {
    std::array<char, 256> name{};
    // The zero-filled array ends the copied name with a null: 255 characters leave one zero byte,
    // 256 would leave none.
    if (topology.size() >= name.size())
        return "the topology's file name is 256 characters or longer";
    std::memcpy(name.data(), topology.data(), topology.size());
    kestro::kestro_api::Kestro_input input{};
    if (pme) {
        ext_pme_kestro_input_(&input);
    } else {
        const std::int32_t gb = igb;
        ext_gas_kestro_input_(&input, &gb);
    }
    // Applied after the input is filled in, so a positive cut has the last word; zero or a
    // negative value keeps what is there.
    if (cut > 0.0)
        input.cut = cut;
    const std::int64_t count = 3 * static_cast<std::int64_t>(natom);
    // Starts at 1 so that success needs the engine to write 0 itself.
    std::int32_t ierr = 1;
    ext_kestro_setup_guarded_(name.data(), xyz, &count, box, &input, nullptr, &ierr);
    return ierr == 0 ? std::string() : last_message();
}

std::string energy(const double* xyz, std::size_t natom, const double* box, bool pme,
                   double* terms) {
    std::int32_t ierr = 1;
    ext_set_positions_guarded_(xyz, &ierr);
    if (ierr != 0)
        return last_message();
    if (pme) {
        ext_set_box_guarded_(&box[0], &box[1], &box[2], &box[3], &box[4], &box[5], &ierr);
        if (ierr != 0)
            return last_message();
    }
    // The engine call takes a force array of three values per atom; only the energies go back to
    // the caller.
    std::vector<double> forces(3 * natom);
    kestro::state::Potential_energy_rec e;
    ext_energy_forces_guarded_(&e, forces.data(), &ierr);
    if (ierr != 0)
        return last_message();
    // terms must have room for 27 doubles, 216 bytes. A record of another size stops the build
    // here.
    static_assert(sizeof(e) == 27 * sizeof(double));
    std::memcpy(terms, &e, sizeof(e));
    return {};
}

void cleanup() {
    std::int32_t ierr = 0;
    ext_kestro_cleanup_guarded_(&ierr);
}

bool busy() {
    std::int32_t flag = 0;
    ext_is_setup_(&flag);
    return flag != 0;
}

// Filled by position, so the order must follow the fields of Engine_energy_calls. Static storage
// keeps the pointer passed on by hand_over valid after that function returns.
const lorimax::Engine_energy_calls calls = {setup, energy, cleanup, busy};
} // namespace

void hand_over() {
    lorimax::set_engine_energy(&calls);
}

} // namespace nubrix::engine_energy

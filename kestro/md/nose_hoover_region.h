// Which masses and friction a chain record uses: the quantum-region set when adaptive QM/MM is
// on and the record's atom carries a quantum-region label, else the ordinary set. Shared by the
// record set-up and the adaptive family; the plain chain always takes the ordinary set.
#pragma once

#include <initializer_list>

#include "kestro/md/nose_hoover.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "lib/ffmt.h"

namespace kestro::nose_hoover_module::detail {

inline bool adaptive_qmmm_on() {
    return abfqmmm_module::abfqmmm_param.abfqmmm == 1;
}

inline bool in_quantum_region(const Thermostat_type& t) {
    if (!adaptive_qmmm_on())
        return false;
    const auto& id = abfqmmm_module::abfqmmm_param.id;
    return t.atom_index >= 1 && t.atom_index <= id.size() && id(t.atom_index) < 5;
}

struct Region_set {
    const Link_values& q;
    const Link_values& q_inv;
    double friction;
};

inline Region_set region_set(const Thermostat_type& t) {
    if (in_quantum_region(t))
        return {t.q_qm, t.q_qm_inv, t.friction_qm};
    return {t.q, t.q_inv, t.friction};
}

// Ends the run after the given list-directed lines on unit 6.
[[noreturn]] void stop(std::initializer_list<std::initializer_list<ffmt::Arg>> lines);

// The checks every integration makes of a record before touching it.
void check_ready(const Thermostat_type& t);

// The chain length and record count a routine is handed must fit the records: links up to
// nchain+1 are addressed.
void check_arguments(std::int32_t nchain, std::span<const Thermostat_type> thermo,
                     std::int32_t nthermo);

// The records a conserved-energy sum covers: 3*natom of the run, whatever count the caller holds.
std::span<const Thermostat_type> run_records(std::span<const Thermostat_type> thermo);

} // namespace kestro::nose_hoover_module::detail

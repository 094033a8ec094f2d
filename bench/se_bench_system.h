// SEBOMD benchmarks' set-up: a system's records ready for its first energy call under PM3 by
// divide and conquer with one-residue cores, and one energy call's partition and SCF.
#pragma once

#include <cstdint>

#include "sebomd/se_driver.h"
#include "sebomd/se_records.h"
#include "sebomd/se_scf.h"
#include "sebomd/se_subsystems.h"
#include "sebomd/tests/se_system.h"

namespace kestro::sebomd::bench {

// false when the set-up refused the system. whole_system: one SCF over every atom instead.
inline bool dc_setup(const testing::Se_system& system, double dbuff1, std::int32_t solver,
                     double dpmax, std::int32_t charge, bool whole_system = false) {
    reset_records();
    testing::load(system);
    se_logic.resclust = se_logic.sub = whole_system ? 0 : 1;
    se_logic.stand = whole_system ? 1 : 0;
    se_logic.pm3 = 1;
    se_subpar.ncore = 1;
    se_subpar.dbuff1 = dbuff1;
    se_opt_i.diag_routine = solver;
    se_opt_d.dpmax = dpmax;
    se_esave.netchg = charge;
    std::int32_t ierror = 0;
    se_setup(ierror);
    return ierror == 0;
}

// The heat (kcal/mol) of the current coordinates.
inline double energy_call() {
    std::int32_t ierror = 0;
    se_setbox();
    se_gensub(ierror);
    double hof = 0;
    se_energy(1, hof, ierror);
    return hof;
}

} // namespace kestro::sebomd::bench

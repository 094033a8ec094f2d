// What the engine's 3D-RISM tests share: the solvent files written by the fixtures' set-up step,
// and the release of a system set up with 3D-RISM on the program's road.
#pragma once

#include <string>

#include "kestro/api/tests/program_road.h"
#include "rism/rism_report.h"
#include "rism/velmo_rism_interface.h"

namespace kestro::testing {

inline std::string rism_solvent_file(const std::string& name) {
    return std::string(RISM_XVV_DIR) + "/" + name;
}

// Tears 3D-RISM down (when a set-up switched it on), forgets its options and the system.
inline void release_rism_system() {
    if (velmo_rism_interface::rismprm.irism == 1)
        exit_status_of([] { kestro_rism_interface::rism_finalize(); });
    velmo_rism_interface::rismprm = {};
    rism_report_c::rism_report_seteunit(0);
    kestro_api::release_system();
    process_env::reset();
}

} // namespace kestro::testing

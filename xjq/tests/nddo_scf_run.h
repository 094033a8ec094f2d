// Test support: a QM region (optionally in the field of point charges) from elements and
// coordinates, set up for the SCF with the set-up's stops caught.
#pragma once

#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "xjq/tests/nddo_scf_setup.h"

namespace kestro::qmmm_test {

// Sets up the region (the set-up's log in *log when it stops); mm_xyzq: x, y, z (A) and charge
// per point charge. Options may be changed between this and the first heat().
inline bool scf_region(const std::vector<std::int32_t>& z, const std::vector<double>& xyz,
                       const std::string& method, std::int32_t charge = 0,
                       const std::vector<double>& mm_xyzq = {}, std::string* log = nullptr) {
    if (!set_region(z, xyz, method, charge))
        return false;
    scf_defaults();
    testing::Unit_capture quiet(6);
    const int status = testing::exit_status_of([] { qm2_load_params_and_allocate(1); });
    if (log)
        *log = quiet.text();
    if (status != -1)
        return false;
    set_charges(mm_xyzq);
    qmmm_module::qmmm_struct.num_qmmm_calls = 0;
    return true;
}

} // namespace kestro::qmmm_test

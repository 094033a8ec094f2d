// Test helper: run a call that must end through the 3D-RISM error channel and get its exit
// status and the text the channel wrote.
#pragma once

#include <functional>
#include <string>

#include "lib/tests/unit_capture.h"
#include "rism/rism_report.h"

namespace kestro::testing {

struct Fatal_report {
    int status; // -1 when the call returned
    std::string text;
};

inline Fatal_report fatal_report(const std::function<void()>& call) {
    constexpr int unit = 39;
    Unit_capture err(unit);
    const int before = rism_report_c::rism_report_geteunit();
    rism_report_c::rism_report_seteunit(unit);
    const int status = exit_status_of(call);
    rism_report_c::rism_report_seteunit(before);
    return {status, err.text()};
}

} // namespace kestro::testing

// Test support for the optimiser: runs a call that may end the run, with the report stream and
// the run log captured.
#pragma once

#include <functional>
#include <string>

#include "lib/mexit.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/vantor/vnt_global.h"

namespace zarku::testing {

struct Outcome {
    int status = 0; // 0 when the call returned
    std::string report;
    std::string log;
};

inline Outcome run_guarded(const std::string& name, const std::function<void()>& f) {
    Captured_unit report(vnt_global::stdout_unit, name + ".report");
    Captured_unit log(kestro::units::run_log, name + ".log");
    Outcome o;
    try {
        kestro::Mexit_guard guard;
        f();
    } catch (const kestro::Fatal_exit& e) {
        o.status = e.status;
    }
    o.report = report.text();
    o.log = log.text();
    return o;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace zarku::testing

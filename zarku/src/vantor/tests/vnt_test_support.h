// Test support for the optimiser: runs a call that may end the run, with the report stream and
// the run log captured.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

// Rows of an XYZ table (a symbol and three numbers a line) after `skip` lines.
inline std::vector<std::vector<double>> xyz_rows(const std::filesystem::path& file, int skip) {
    std::ifstream in(file);
    std::vector<std::vector<double>> rows;
    std::string line;
    for (int k = 0; k < skip && std::getline(in, line); ++k) {
    }
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string symbol;
        std::vector<double> v(3);
        if (f >> symbol >> v[0] >> v[1] >> v[2])
            rows.push_back(v);
    }
    return rows;
}

} // namespace zarku::testing

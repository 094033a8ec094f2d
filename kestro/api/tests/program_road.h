// The engine program's set-up run in this process on an option file over a test system (the
// gas-phase dipeptide unless named), and one force evaluation of the system it set up: for tests
// that check forces against differences of the total energy on the program's road.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/api/engine_program.h"
#include "kestro/api/lifecycle.h"
#include "kestro/core/memory.h"
#include "kestro/md/force.h"
#include "lib/process_env.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro::testing {

inline std::string ala2_gas(const std::string& file) {
    return std::string(KESTRO_TEST_DATA) + "/ala2_gas/" + file;
}

// Writes qm.in (a title, then `options`) and runs the program's set-up on it with the run log
// qm.out, which `log` receives. -1 when the set-up succeeded, 0 when it returned failure, else
// the exit status. `environment` answers the run's environment look-ups (none by default);
// `system` names the test system (the gas-phase dipeptide by default); `more_args` follow the
// file names on the command line.
inline int
set_up_program(const std::string& options, std::string& log,
               std::function<std::optional<std::string>(std::string_view)> environment = {},
               const std::string& system = "ala2_gas",
               const std::vector<std::string>& more_args = {}) {
    std::ofstream("qm.in") << "QM/MM set-up\n" << options;
    const std::string folder = std::string(KESTRO_TEST_DATA) + "/" + system + "/";
    std::vector<std::string> args = {"kestro", "-O",
                                     "-i",     "qm.in",
                                     "-o",     "qm.out",
                                     "-p",     folder + "system.top",
                                     "-c",     folder + "system.crd"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    if (!environment)
        environment = [](std::string_view) { return std::optional<std::string>(); };
    process_env::install({[args] { return args; },
                          [] { return process_env::Local_time{2026, 3, 7, 9, 5, 1}; },
                          [] { return std::string("/work/run"); }, environment});
    bool returned = false;
    const int status = exit_status_of([&] { returned = setup_program_system(); });
    if (units::is_open(6))
        units::flush_all();
    std::ifstream in("qm.out");
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status == -1 && !returned ? 0 : status;
}

// Closes the units of a set-up and releases its system and environment.
inline void release_program_system() {
    for (const int unit : {5, 6, 7, 8})
        if (units::is_open(unit))
            units::close(unit);
    kestro_api::release_system();
    process_env::reset();
}

struct Evaluation {
    double total;
    std::vector<double> f;
};

// The total energy and the forces at coordinates x of the set-up system. `first` marks the
// first force call of a run, which starts the periodic sums up.
inline Evaluation evaluate_program_system(std::vector<double> x, bool first = false) {
    namespace mm = memory_module;
    Evaluation r{0, std::vector<double>(x.size() + 3)};
    state::State_rec e;
    bool qsetup = first, update = true;
    force(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(), x.data(),
          r.f.data(), e, e.virial(), mm::screen.data(), mm::radii.data(), mm::reff.data(),
          mm::onereff.data(), qsetup, update, 1);
    r.total = e.pot.tot;
    r.f.resize(x.size());
    return r;
}

// Minus the central difference of the set-up system's total energy in coordinate k of x.
inline double central_difference_force(const std::vector<double>& x, std::size_t k, double h) {
    std::vector<double> p = x, m = x;
    p[k] += h;
    m[k] -= h;
    return -(evaluate_program_system(p).total - evaluate_program_system(m).total) / (2 * h);
}

// Every force at x of the set-up system against central differences of its total energy
// (step 1e-5 A, 2e-5 relative to the larger of 1 and the difference).
inline void expect_central_differences(const std::vector<double>& x, const std::vector<double>& f) {
    const double h = 1e-5;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double fd = central_difference_force(x, k, h);
        EXPECT_NEAR(f[k], fd, 2e-5 * std::max(1.0, std::abs(fd)))
            << "atom " << k / 3 + 1 << " direction " << k % 3;
    }
}

} // namespace kestro::testing

// Shared set-up of the outside-program tests: a scratch working directory, the run log captured,
// an option file on unit 5, the stand-in programs first on the look-up PATH, and fresh module
// state with the run and QM/MM options a test sets.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "kestro/external_qm/qm2_extern_module.h"
#include "kestro/external_qm/qm2_extern_nw_module.h"
#include "kestro/external_qm/qm2_extern_util_module.h"
#include "kestro/qmmm/disabled_engines.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/process_env.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro::extqm_testing {

inline std::string standin_dir() {
    return std::string(KESTRO_TEST_DATA) + "/../../platform/extqm";
}

// PATH for the program look-up: the stand-ins first, then the process's own; without them a
// PATH where no QM program can be found, whatever this machine has installed.
inline void use_path(bool with_standins) {
    const char* own = std::getenv("PATH");
    const std::string path = with_standins
                                 ? standin_dir() + ":" + (own ? std::string(own) : "/usr/bin:/bin")
                                 : std::string("/nonexistent");
    process_env::install({{}, {}, {}, [path](std::string_view name) -> std::optional<std::string> {
                              if (name == "PATH")
                                  return path;
                              const char* v = std::getenv(std::string(name).c_str());
                              return v ? std::optional<std::string>(v) : std::nullopt;
                          }});
}

inline void reset_modules() {
    qm2_extern_module::reset();
    qm2_extern_nw_module::reset();
    qm2_extern_util_module::reset();
}

// One stop of a program module: its option-group lines, the stand-in's fault, an energy and
// gradient step or an energy-only one, the first QM atom's number and the run log's last lines.
struct Stop_case {
    const char* name;
    std::string options;
    const char* fault;
    bool gradient;
    std::int32_t z;
    std::string stop;
};

// A water and its point charges as the QM/MM driver hands them over.
struct Region {
    std::vector<double> qm = {0.0, 0.0, 0.1173, 0.0, 0.7572, -0.4692, 0.0, -0.7572, -0.4692};
    std::vector<std::int32_t> z = {8, 1, 1};
    std::vector<double> cl = {2.5, 0.3, -0.4, -0.8, -1.9, 1.2, 2.2, 0.4};
    double escf = 0;
    std::vector<double> gqm = std::vector<double>(9, 0.0);
    std::vector<double> gcl = std::vector<double>(6, 0.0);

    std::int32_t nqm() const { return static_cast<std::int32_t>(z.size()); }
    std::int32_t ncl() const { return static_cast<std::int32_t>(cl.size() / 4); }
    Qm_engine_call call() {
        gqm.resize(qm.size());
        gcl.resize(3 * cl.size() / 4);
        return {nqm(), qm, z, ncl(), cl, &escf, gqm, gcl};
    }
};

// The stand-ins' model of the Region's water: the partial charges of its O and H and its dipole
// along z in Debye.
inline constexpr double model_q_o = -0.4 + 0.2 / 3, model_q_h = 0.1 + 0.2 / 3;
inline constexpr double model_dipole_z = (model_q_o * 0.1173 + 2 * model_q_h * -0.4692) *
                                         qm2_extern_module::A_TO_BOHRS *
                                         qm2_extern_module::AU_TO_DEBYE;

// The stand-ins' model energy of the water and its point charges, by hand (hartree): the atoms'
// own terms, springs towards the sums of covalent radii, nuclei against the charges.
inline double model_energy(const Region& r) {
    const double radius[] = {0.66, 0.31, 0.31};
    double e = -0.5 * (64 + 1 + 1);
    const auto dist = [](const double* a, const double* b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                         (a[2] - b[2]) * (a[2] - b[2])) *
               qm2_extern_module::A_TO_BOHRS;
    };
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            const double d = dist(&r.qm[3 * i], &r.qm[3 * j]) -
                             (radius[i] + radius[j]) * qm2_extern_module::A_TO_BOHRS;
            e += 0.05 * d * d;
        }
        for (std::size_t k = 0; k < r.cl.size() / 4; ++k)
            e += r.z[i] * r.cl[4 * k + 3] / dist(&r.qm[3 * i], &r.cl[4 * k]);
    }
    return e;
}

// Central differences (step h, Å) of the energy that energy_of returns for shifted copies of r
// against the gradients gqm and gcl at r, each within tol; returns the largest difference.
template <class Energy>
double expect_central_differences(const Region& r, const std::vector<double>& gqm,
                                  const std::vector<double>& gcl, double h, double tol,
                                  Energy energy_of) {
    double worst = 0;
    const auto check = [&](bool charge, std::size_t k, double g) {
        const auto at = [&](double d) {
            Region s = r;
            (charge ? s.cl : s.qm)[k] += d;
            return energy_of(s);
        };
        const double fd = (at(h) - at(-h)) / (2 * h);
        worst = std::max(worst, std::abs(fd - g));
        const std::size_t per = charge ? 4 : 3;
        EXPECT_NEAR(fd, g, tol) << (charge ? "point charge " : "QM atom ") << k / per + 1
                                << " direction " << k % per;
    };
    for (std::size_t k = 0; k < r.qm.size(); ++k)
        check(false, k, gqm[k]);
    for (std::size_t i = 0; i < r.cl.size() / 4; ++i)
        for (std::size_t d = 0; d < 3; ++d)
            check(true, 4 * i + d, gcl[3 * i + d]);
    return worst;
}

class Extqm_test : public ::testing::Test {
protected:
    void SetUp() override {
        reset_modules();
        use_path(true);
        run_options::mdi.nstlim = 10;
        run_options::mdi.maxcyc = 1;
        file_io_dat::ntpr = 50;
        auto& q = qmmm_module::qmmm_nml;
        q.qmcharge = 0;
        q.spin = 1;
        q.qmmm_int = 1;
        ::unsetenv("KESTRO_STANDIN_FAULT");
        log_ = std::make_unique<kestro::testing::Unit_capture>(6);
    }
    void TearDown() override {
        options_.reset();
        log_.reset();
        if (units::is_open(5))
            units::close(5);
        reset_modules();
        process_env::reset();
        ::unsetenv("KESTRO_STANDIN_FAULT");
    }
    void options(const std::string& text) {
        options_.reset();
        options_ = std::make_unique<kestro::testing::Unit_input>(5, text);
    }
    // The run log so far; a fresh log for what follows (a stop closes the old one).
    std::string take_log() {
        const std::string t = log_->text();
        log_.reset();
        log_ = std::make_unique<kestro::testing::Unit_capture>(6);
        return t;
    }
    std::string log() const { return log_->text(); }
    // The stand-ins imitate the fault named in what follows; none when empty.
    static void fault(std::string_view name) {
        if (name.empty())
            ::unsetenv("KESTRO_STANDIN_FAULT");
        else
            ::setenv("KESTRO_STANDIN_FAULT", std::string(name).c_str(), 1);
    }
    // One row of a table of stops: fresh modules, the option file, the stand-ins' fault; `run`
    // must end the process with status 1 and the run log end in `stop`.
    template <class Run>
    void expect_stop(std::string_view name, const std::string& option_text,
                     std::string_view fault_name, Run run, const std::string& stop) {
        reset_modules();
        options(option_text);
        fault(fault_name);
        EXPECT_EQ(run(), 1) << name;
        const std::string text = take_log();
        EXPECT_TRUE(text.ends_with(stop)) << name << "\n" << text;
        fault("");
    }

    // A table of stops of the program whose option group is `tag`: `step(region, gradient)` makes
    // one QM step on the water of each row with its first atomic number.
    template <class Step>
    void expect_stops(std::string_view tag, const std::vector<Stop_case>& cases, Step step) {
        for (const Stop_case& c : cases) {
            Region r;
            r.z[0] = c.z;
            expect_stop(
                c.name, " &" + std::string(tag) + "\n  " + c.options + "\n /\n", c.fault,
                [&] { return step(r, c.gradient); }, c.stop);
        }
    }

    kestro::testing::Scratch_folder scratch_{"extqm"};
    std::unique_ptr<kestro::testing::Unit_capture> log_;
    std::unique_ptr<kestro::testing::Unit_input> options_;
};

// The fixture of a program module whose force routine takes (gradient, step, ntpr, id, call,
// charge, spin): one step under the fatal-exit guard (-1 when it returned, else the exit status)
// and the energy of an energy-only step.
template <auto Forces> class Program_test : public Extqm_test {
protected:
    int step(Region& r, bool gradient = true, std::int32_t nstep = 1, std::string_view id = "   ") {
        return kestro::testing::exit_status_of(
            [&] { Forces(gradient, nstep, file_io_dat::ntpr, id, r.call(), 0, 1); });
    }
    double energy(Region r) {
        EXPECT_EQ(step(r, false), -1) << log();
        return r.escf;
    }
};

// A QM atom line of the inputs: symbol in 2 columns, then x, y, z as 3f25.16.
inline std::string atom_line(const char* symbol, double x, double y, double z) {
    char text[100];
    std::snprintf(text, sizeof text, "%-2s %25.16f%25.16f%25.16f", symbol, x, y, z);
    return text;
}

inline std::string bomb(std::string_view routine, std::string_view l1, std::string_view l2) {
    return " KESTRO BOMB in subroutine " + std::string(routine) + "\n " + std::string(l1) + "\n " +
           std::string(l2) + "\n";
}

// The stops every program's option group `tag` (read by `module`) shares.
inline std::vector<Stop_case> shared_group_stops(std::string_view tag, std::string_view module) {
    const std::string names = "get_namelist (" + std::string(module) + ")";
    const std::string group = "&" + std::string(tag);
    const std::string deprecated =
        "Please specify charge (qmcharge) and spin multiplicity (spin) in the &qmmm namelist.";
    return {
        {"charge given", "charge = 0", "", true, 8,
         bomb(names, "The charge and spin keywords are deprecated", deprecated)},
        {"spinmult given", "spinmult = 1", "", true, 8,
         bomb(names, "The charge and spin keywords are deprecated", deprecated)},
        {"unknown key", "methd = 'hf'", "", true, 8,
         bomb(names, group + " namelist read error", "Please check your input.")},
        {"dipole 2", "dipole = 2", "", true, 8,
         bomb(names, group + " dipole value not allowed",
              "Please check your input. dipole can only be 0 or 1.")},
        {"use_template 3", "use_template = 3", "", true, 8,
         bomb(names, group + " use_template value not allowed",
              "Please check your input. use_template can only be 0 or 1.")},
        {"atomic number 87", "", "", true, 87,
         bomb("get_" + std::string(tag) + "_forces (" + std::string(module) + ")",
              "QM atom 1 has atomic number 87 (1 to 86 are known)", "Will quit now.")},
    };
}

} // namespace kestro::extqm_testing

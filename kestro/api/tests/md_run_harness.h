// Test support for dynamics through the engine program's option-file road: one run of a shipped
// system with given cntrl options, the energy file read back, and small statistics.
#pragma once

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/engine_program.h"
#include "kestro/api/lifecycle.h"
#include "kestro/api/tests/cntrl_entries.h"
#include "kestro/core/memory.h"
#include "kestro/md/trajene.h"
#include "kestro/output/commandline.h"
#include "kestro/output/dump_files.h"
#include "lib/process_env.h"
#include "lib/stop_message.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro::testing {

inline std::string data(const std::string& system, const std::string& file) {
    return std::string(KESTRO_TEST_DATA) + "/" + system + "/" + file;
}

inline int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Numbers following each occurrence of `label` in `text`.
inline std::vector<double> values_after(const std::string& text, const std::string& label) {
    std::vector<double> v;
    for (std::size_t at = text.find(label); at != std::string::npos;
         at = text.find(label, at + 1)) {
        std::istringstream s(text.substr(at + label.size(), 40));
        double x = 0;
        s >> x;
        v.push_back(x);
    }
    return v;
}

// The frames of variable `name` (frame, atom, spatial) of a NetCDF file, as stored; none when
// the file cannot be opened.
inline std::vector<std::vector<double>> netcdf_frames(const std::string& path,
                                                      const std::string& name, int natom) {
    int id = 0, var = 0, dim = 0;
    std::size_t len = 0;
    std::vector<std::vector<double>> frames;
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR)
        return frames;
    nc_inq_dimid(id, "frame", &dim);
    nc_inq_dimlen(id, dim, &len);
    EXPECT_EQ(nc_inq_varid(id, name.c_str(), &var), NC_NOERR);
    for (std::size_t k = 0; k < len; ++k) {
        std::vector<double> x(3 * static_cast<std::size_t>(natom));
        const std::size_t start[3] = {k, 0, 0}, count[3] = {1, static_cast<std::size_t>(natom), 3};
        EXPECT_EQ(nc_get_vara_double(id, var, start, count, x.data()), NC_NOERR);
        frames.push_back(x);
    }
    nc_close(id);
    return frames;
}

// The energy file's L0 records: step, time, total and kinetic energy.
struct Eng {
    int nstep;
    double t, etot, ekin;
};
inline std::vector<Eng> energy_file(const std::string& path) {
    std::vector<Eng> r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("L0 ") || line.find("Nsteps") != std::string::npos)
            continue;
        std::istringstream s(line.substr(3));
        Eng e{};
        s >> e.nstep >> e.t >> e.etot >> e.ekin;
        r.push_back(e);
    }
    return r;
}

// Every record of the energy file: the values of lines L0 to L10 in order.
using Energy_record = std::map<int, std::vector<double>>;
inline std::vector<Energy_record> energy_records(const std::string& path) {
    std::vector<Energy_record> r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("L"))
            continue;
        std::istringstream s(line.substr(1));
        int label = -1;
        s >> label;
        if (line.find("Nsteps") != std::string::npos || (r.empty() && label != 0))
            continue;
        std::vector<double> values;
        for (std::string word; s >> word;)
            values.push_back(std::stod(word));
        if (values.empty())
            continue; // a header line
        if (label == 0)
            r.emplace_back();
        r.back()[label] = values;
    }
    return r;
}

// Least-squares slope of y against x.
inline double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The total-energy drift (kcal/mol/ns) of an energy file's records from step `from` on, and
// how many records it was taken over.
struct Drift {
    double per_ns;
    std::size_t records;
};
inline Drift energy_drift(const std::string& path, int from) {
    std::vector<double> t, e;
    for (const Eng& rec : energy_file(path))
        if (rec.nstep >= from) {
            t.push_back(rec.t);
            e.push_back(rec.etot);
        }
    return {slope(t, e) * 1000.0, e.size()};
}

inline double mean_of(const std::vector<double>& y) {
    double m = 0;
    for (const double v : y)
        m += v;
    return m / static_cast<double>(y.size());
}

inline double rms_about_mean(const std::vector<double>& y) {
    const double m = mean_of(y);
    double s = 0;
    for (const double v : y)
        s += (v - m) * (v - m);
    return std::sqrt(s / static_cast<double>(y.size()));
}

// Mean of y and the standard error of the mean from `blocks` consecutive blocks.
inline void block_mean(const std::vector<double>& y, int blocks, double& mean, double& error) {
    const std::size_t n = y.size() / blocks;
    std::vector<double> b;
    for (int k = 0; k < blocks; ++k)
        b.push_back(mean_of({y.begin() + k * n, y.begin() + (k + 1) * n}));
    mean = mean_of(b);
    error = rms_about_mean(b) * std::sqrt(blocks / (blocks - 1.0)) / std::sqrt(blocks);
}

// Trajectory re-evaluation of the system set up last (trajmd when md, else trajene into ener)
// with the run log captured; the exit status (-1 when it returned).
inline int trajectory_run(bool md, state::State_rec& ener, std::string& log, std::int32_t& done) {
    namespace mm = memory_module;
    Unit_capture capture(6);
    std::int32_t qsetup = 1;
    const int status = exit_status_of([&] {
        open_dump_files();
        if (md)
            trajenemod::trajmd(mm::x.data(), mm::ix.data(), mm::ih.data(),
                               kestro_api::ipairs.data(), done, qsetup);
        else
            trajenemod::trajene(mm::x.data(), mm::ix.data(), mm::ih.data(),
                                kestro_api::ipairs.data(), ener, done, qsetup);
        close_dump_files();
    });
    log = capture.text();
    return status;
}

// A fixture running the engine program in a scratch folder of its own.
class Engine_runs : public ::testing::Test {
protected:
    void TearDown() override {
        kestro_api::release_system();
        process_env::reset();
    }

    struct Run {
        int status;
        std::string log;
    };
    // One engine run; `coords` is the starting coordinate file (the system's own by default),
    // `after` what the option file holds after the cntrl group.
    Run run(const std::string& system, const std::string& options, const std::string& tag = "md",
            const std::string& coords = "", const std::string& after = "") {
        kestro_api::release_system();
        // Each run reads a command line of its own: no file named by an earlier one counts.
        commandline_module::forget_given_names();
        before_run();
        std::ofstream(tag + ".in") << "dynamics\n &cntrl\n  " << last_of_each(options) << ",\n /\n"
                                   << after;
        std::vector<std::string> args = {
            "kestro", "-O",
            "-i",     tag + ".in",
            "-o",     tag + ".out",
            "-p",     topology_.empty() ? data(system, "system.top") : topology_,
            "-c",     coords.empty() ? data(system, "system.crd") : coords,
            "-r",     tag + ".rst",
            "-x",     tag + ".crd",
            "-v",     tag + ".vel",
            "-e",     tag + ".en",
            "-inf",   tag + ".info"};
        args.insert(args.end(), extra_args_.begin(), extra_args_.end());
        process_env::install({[args] { return args; },
                              [] { return process_env::Local_time{2026, 3, 7, 9, 5, 1}; },
                              [] { return std::string("/work/run"); },
                              [env = environment_](std::string_view name) {
                                  const auto at = env.find(std::string(name));
                                  return at == env.end() ? std::optional<std::string>()
                                                         : std::optional<std::string>(at->second);
                              }});
        // A run refused before its first step writes no log: its reason is the stop's message.
        std::filesystem::remove(tag + ".out");
        int returned = -2;
        const int status =
            kestro::testing::exit_status_of([&] { returned = run_engine_program(); });
        for (const int unit : {5, 6, 7, 8, 12, 13, 14, 15, 1001})
            if (units::is_open(unit))
                units::close(unit);
        const std::string stop = take_guarded_stop_message();
        return {status == -1 ? returned : status,
                std::filesystem::exists(tag + ".out") ? slurp(tag + ".out") : stop};
    }
    virtual void before_run() {}
    std::vector<std::string> extra_args_; // further command-line arguments of every run
    std::string topology_;                // the topology of every run instead of the system's
    std::map<std::string, std::string> environment_; // the variables every run sees

    kestro::testing::Scratch_folder scratch_{"mdruns"};
};

} // namespace kestro::testing

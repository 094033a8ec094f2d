// Test support: the option-file road of one run in a directory of its own — the command line, the
// first option pass on an option file, the topology read on unit 8 and the second option pass —
// with what the run wrote on the run log and on standard error.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/input/mdread1.h"
#include "kestro/input/mdread2.h"
#include "kestro/input/tests/topology_setup.h"
#include "kestro/methods/constant_ph.h"
#include "kestro/output/commandline.h"
#include "kestro/qmmm/external_options.h"
#include "lib/process_env.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro::testing {

struct Road_run {
    int status = -1; // -1: the second pass returned
    std::string log; // the run log (unit 6)
    std::string err; // standard error
};

inline std::string data_file(const std::string& system, const std::string& name) {
    return std::string(KESTRO_TEST_DATA) + "/" + system + "/" + name;
}

// The bonded lists as the belly filter leaves them.
struct Lists {
    std::vector<int> counts, belly;
    bool operator==(const Lists&) const = default;
};
inline Lists bonded_lists() {
    namespace mm = memory_module;
    const auto& m = mm::memory;
    Lists l;
    l.counts = {m.nbonh, m.nbona, m.ntheth, m.ntheta, m.nphih, m.nphia, m.natbel};
    for (int i = 1; i <= m.natom; ++i)
        l.belly.push_back(mm::belly_group(i));
    for (int b = 1; b <= m.nbona; ++b)
        l.counts.push_back(mm::bonds_without_hydrogen_1(b));
    return l;
}

class File_road : public ::testing::Test {
protected:
    void SetUp() override {
        old_dir_ = std::filesystem::current_path();
        dir_ = temp_path("file_road");
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        release_topology();
        process_env::reset();
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }

    static void write(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }

    // The road up to the end of the second pass. `after_pass1` runs between the first pass and
    // the topology (options no option group can set), `before_pass2` just before the second pass.
    // `extra_args` are added to the command line.
    Road_run run(const std::string& mdin, const std::string& system = "ala2_gas",
                 const std::function<void()>& after_pass1 = {},
                 const std::function<void()>& before_pass2 = {},
                 const std::vector<std::string>& extra_args = {}) {
        namespace mm = memory_module;
        write("mdin", mdin);
        std::filesystem::remove("mdout");
        std::vector<std::string> args = {"kestro", "-O",
                                         "-i",     "mdin",
                                         "-o",     "mdout",
                                         "-p",     data_file(system, "system.top"),
                                         "-c",     data_file(system, "system.crd")};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        process_env::install(
            {[args] { return args; }, [] { return process_env::Local_time{2026, 3, 7, 9, 5, 1}; },
             [] { return std::string("/work/run"); },
             [](std::string_view) -> std::optional<std::string> { return std::nullopt; }});
        fresh_state();
        Road_run r;
        ::testing::internal::CaptureStderr();
        r.status = exit_status_of([&] {
            std::int32_t done = 0;
            commandline_module::forget_given_names();
            commandline_module::mdfil(std::nullopt, done);
            mdread1();
            if (after_pass1)
                after_pass1();
            std::int32_t ierr = 0;
            if (!units::open(topology_unit, std::string(file_io_dat::parm.trimmed()),
                             units::Status::old_file, units::Form::formatted,
                             units::Position::rewind))
                FAIL() << "topology not opened";
            rdparm1(topology_unit, ierr);
            ASSERT_EQ(ierr, 0);
            ASSERT_TRUE(lay_out_and_allocate());
            rdparm2({mm::x.data(), static_cast<std::size_t>(mm::x.size())},
                    {mm::ix.data(), static_cast<std::size_t>(mm::ix.size())},
                    {mm::ih.data(), static_cast<std::size_t>(mm::ih.size())}, topology_unit, ierr);
            ASSERT_EQ(ierr, 0);
            if (before_pass2)
                before_pass2();
            mdread2(mm::x.data(), mm::ix.data(), mm::ih.data());
        });
        units::flush_all();
        r.err = ::testing::internal::GetCapturedStderr();
        for (int u : {5, 6, topology_unit})
            if (units::is_open(u))
                units::close(u);
        std::ifstream in("mdout", std::ios::binary);
        r.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return r;
    }

private:
    // The records no option group resets start from a fresh process's values.
    static void fresh_state() {
        release_topology();
        memory_module::memory = {};
        run_options::mdi = {};
        run_options::mdr = {};
        run_options::mds = {};
        run_options::boxi = {};
        run_options::boxr = {};
        fr_ptr = {};
        ewald::ewcntrl = {};
        ewald::inddipi = {};
        ewald::inddipr = {};
        parms::nttyp = 0;
        charmm_mod::charmm_active = 0;
        ff11_mod::cmap_active = 0;
        constantph::cph_igb = 0;
        constante::ce_igb = 0;
        external_module::extprog = "";
        molecule::iwrap_mask_atoms.release();
        molecule::n_iwrap_mask_atoms = 0;
        nxtsec_silence();
    }

    std::filesystem::path old_dir_;
    std::string dir_;
};

} // namespace kestro::testing

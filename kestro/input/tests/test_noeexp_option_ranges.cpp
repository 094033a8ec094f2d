// The &noeexp keys of a NOESY volume file: the D2O switch takes 0 or 1, the times, the frequency
// and the volume scale must be above 0 and the weight bounds and flat-bottom widths at least 0;
// each refusal names the key and the value, and the everyday values still read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/input/noeread.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;

struct Read {
    int status;
    std::string log;
};

class NoeexpRanges : public ::testing::Test {
protected:
    void SetUp() override {
        memory_module::memory.natom = 4;
        restraints::nmr1 = {};
        restraints::nmr1.nmropt = 2;
        restraints::methylr = {};
        restraints::methyli = {};
        restraints::methylr.omega = 500.0;
        restraints::methylr.taumet = 1.0e-4;
    }
    void TearDown() override {
        memory_module::memory = {};
        restraints::nmr1 = {};
        file_io_dat::iredir.fill(0);
        if (units::is_open(relax_mat::noesy_input_unit))
            units::close(relax_mat::noesy_input_unit);
    }
    // The file holds one group whose first mixing time has no peaks: the group is read and
    // judged, then ends the input, so no atom is looked at.
    Read read(const std::string& keys) {
        std::ofstream("noesy.in") << " &noeexp npeak = -1, " << keys << " /\n";
        file_io_dat::redir[3] = "noesy.in";
        file_io_dat::iredir[3] = 8;
        kestro::testing::Unit_capture out(6);
        const int status = kestro::testing::exit_status_of(
            [] { relax_mat::noeread(nullptr, nullptr, nullptr); });
        if (units::is_open(relax_mat::noesy_input_unit))
            units::close(relax_mat::noesy_input_unit);
        return {status, out.text()};
    }
    kestro::testing::Scratch_folder dir_{"noeexp_ranges"};
};

TEST_F(NoeexpRanges, RefusalsNameTheKeyAndValue) {
    const std::pair<std::string, std::string> cases[] = {
        {"id2o = 2", "&noeexp: id2o = 2 must be 0 or 1"},
        {"id2o = -1", "&noeexp: id2o = -1 must be 0 or 1"},
        {"emix = 0.1, -0.2", "&noeexp: emix(2) = -0.2 must be at least 0"},
        {"taurot = 0", "&noeexp: taurot = 0 must be above 0"},
        {"taumet = -1e-4", "&noeexp: taumet = -0.0001 must be above 0"},
        {"omega = 0", "&noeexp: omega = 0 must be above 0"},
        {"oscale = 0", "&noeexp: oscale = 0 must be above 0"},
        {"invwt1 = -1", "&noeexp: invwt1 = -1 must be at least 0"},
        {"invwt2 = -0.5", "&noeexp: invwt2 = -0.5 must be at least 0"},
        {"arange(1,2) = -0.1", "&noeexp: arange(1,2) = -0.1 must be at least 0"},
    };
    for (const auto& [keys, message] : cases) {
        SCOPED_TRACE(keys);
        const Read r = read(keys);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find("Namelist reports error in reading noeexp"), std::string::npos)
            << r.log;
        EXPECT_NE(r.log.find(message), std::string::npos) << r.log;
    }
}

TEST_F(NoeexpRanges, EverydayValuesRead) {
    const char* const cases[] = {
        "id2o = 0", "id2o = 1, iroesy = 1",
        "emix = 0, 0.1, taurot = 1.5, taumet = 1e-4, omega = 600, oscale = 2.5",
        "invwt1 = 0, invwt2 = 0, arange(1,1) = 0, iroesy = -1"};
    for (const char* keys : cases) {
        SCOPED_TRACE(keys);
        const Read r = read(keys);
        EXPECT_EQ(r.status, -1) << r.log;
        EXPECT_NE(r.log.find("Read     0 mixing times"), std::string::npos) << r.log;
    }
}

} // namespace

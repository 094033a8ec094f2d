// The &shf residue range and flat-bottom widths and the &csa weights: a value outside its range
// stops the reader naming the key and the value; values inside it pass the read and reach the
// reader's later checks (whose messages show that the group was taken).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/chemical_shifts.h"
#include "kestro/restraints/csa.h"
#include "kestro/restraints/observable_input.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;

struct Outcome {
    int status;
    std::string log;
};

Outcome read_shifts(const std::string& group) {
    std::ofstream("shifts.in") << group;
    file_io_dat::redir[nmr_obs::shifts_slot] = "shifts.in";
    file_io_dat::iredir[nmr_obs::shifts_slot] = 9;
    restraints::nmr1 = {};
    restraints::nmr1.ipnlty = 1;
    cshf_reset();
    std::vector<double> x(9, 0.0), f(9, 0.0);
    kestro::testing::Unit_capture out(6);
    const int status = kestro::testing::exit_status_of([&] { cshf(3, x.data(), f.data()); });
    cshf_reset();
    file_io_dat::iredir.fill(0);
    return {status, out.text()};
}

Outcome read_csa(const std::string& group) {
    std::ofstream("csa.in") << group;
    file_io_dat::redir[nmr_obs::csa_slot] = "csa.in";
    file_io_dat::iredir[nmr_obs::csa_slot] = 6;
    memory_module::memory.natom = 5;
    kestro::testing::Unit_capture out(6);
    const int status = kestro::testing::exit_status_of([] { csaread(); });
    file_io_dat::iredir.fill(0);
    memory_module::memory = {};
    return {status, out.text()};
}

struct Case {
    std::string group, message;
};

TEST(ShiftRanges, ChemicalShiftGroup) {
    kestro::testing::Scratch_folder dir("shift_ranges");
    // nring = 0 stops right after the read: the message shows the values were taken.
    const std::string taken = "Errors in nring or nprot";
    const Case cases[] = {
        {" &shf nring=0, nprot=1, nter=-1, cter=3 /\n", "&shf: nter = -1 must be between 0 and 9999"},
        {" &shf nring=0, nprot=1, nter=1, cter=10000 /\n",
         "&shf: cter = 10000 must be between 0 and 9999"},
        {" &shf nring=0, nprot=1, nter=1, cter=2147483647 /\n",
         "&shf: cter = 2147483647 must be between 0 and 9999"},
        {" &shf nring=0, nprot=2, shrang=0.5, -0.5, nter=1, cter=3 /\n",
         "&shf: shrang(2) = -0.5 must be at least 0"},
        {" &shf nring=0, nprot=1, nter=1, cter=9999, shrang=0, 1.5 /\n", taken},
        {" &shf nring=0, nprot=1, nter=0, cter=0, wt=-1, obs=-3, shcut=-1 /\n", taken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const Outcome r = read_shifts(c.group);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

TEST(ShiftRanges, AnisotropyGroup) {
    kestro::testing::Scratch_folder dir("csa_ranges");
    // Without an alignment input the reader stops after the read: the group was taken.
    const std::string taken = "need the alignment tensors of a DIPOLE input";
    const Case cases[] = {
        {" &csa ncsa=2, icsa=1,1, jcsa=2,2, kcsa=3,3, cwt=1.0, -1.0 /\n",
         "&csa: cwt(2) = -1 must be at least 0"},
        {" &csa ncsa=1, icsa=1, jcsa=2, kcsa=3, cwt=-1e-3 /\n",
         "&csa: cwt(1) = -0.001 must be at least 0"},
        {" &csa ncsa=2, icsa=1,1, jcsa=2,2, kcsa=3,3, cwt=0, 2.5, cobsl=-4, ccut=-1 /\n", taken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const Outcome r = read_csa(c.group);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

} // namespace

// The X-ray exchange through the engine program on the gas-phase dipeptide with the stand-in
// refinement program on the PATH: "-cns" runs one exchange and stops; without it the run
// touches none of the exchange's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/restraints/cns_xref.h"
#include "kestro/restraints/tests/restraint_fixture.h"
#include "lib/ffmt.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace fs = std::filesystem;

const std::string options = "igb=6, cut=999.0, ntb=0, imin=1, maxcyc=1, ntpr=1";

// Both tests share the input files written before the run and differ only in the "-cns" argument,
// so any difference in files or log comes from that flag.
class Xref_runs : public Engine_runs {
protected:
    void before_run() override {
        // getenv gives null when PATH is unset, hence the fallback; the test directory goes first
        // so that its program is found before any other of the same name.
        const char* own = std::getenv("PATH");
        environment_["PATH"] = std::string(KESTRO_TEST_DATA) +
                               "/../../platform/extqm:" + (own ? own : "/usr/bin:/bin");
        // The dipeptide as the refinement program sees it, in its own order.
        const std::vector<double> x = restraint_test::ala2().x;
        std::ofstream pdb("generate_easy.pdb");
        // Counts down over an unsigned index: the test sees a before the decrement, so the body
        // runs from the last atom to 0 and then stops. All records share one atom name and
        // residue, so names cannot tell the atoms apart.
        for (std::size_t a = x.size() / 3; a-- > 0;)
            pdb << ffmt::format("(A6,I5,1X,A4,1X,A3,1X,A1,I4,4X,3F8.3,2F6.2)",
                                {"ATOM  ", static_cast<int>(a + 1), " X  ", "ALA", "A", 1, x[3 * a],
                                 x[3 * a + 1], x[3 * a + 2], 1.0, 0.0})
                << "\n";
        pdb << "END\n";
        std::ofstream("xref.in") << "";
        std::ofstream("minimize.inp") << "{ script }\n";
    }
    // The exchange's switch and state are globals that outlive a test, so they are reset before
    // the base class tears down.
    void TearDown() override {
        cns_xref::is_xref_on = false;
        cns_xref::xref = cns_xref::Xref_state{};
        Engine_runs::TearDown();
    }
};

TEST_F(Xref_runs, OneExchangeThenTheStop) {
    extra_args_ = {"-cns"};
    const Run r = run("ala2_gas", options, "min");
    // The stop comes after the exchange, so status 1 goes together with filled state and written
    // files.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find(" KESTRO BOMB in subroutine cns_xref_run\n XREF calculations are "
                         "currently disabled due to their incompatibility with the new state "
                         "module structure.\n Code updates and test cases are required to for "
                         "this to work.\n"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("WARNING: NO MATCH"), std::string::npos);
    // Template record k is atom 23 - k.
    ASSERT_EQ(cns_xref::xref.natcns, 22);
    // The template was written in reverse: record 1 is atom 22 and record 22 is atom 1, with
    // record k stored at index k - 1.
    for (int k = 1; k <= 22; ++k)
        EXPECT_EQ(cns_xref::xref.medcns[static_cast<std::size_t>(k - 1)], 23 - k);
    for (const char* file : {"cnsin.pdb", "cnsout.pdb", "cnsout.ene", "cnsout.grd", "minimize.out"})
        EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(Xref_runs, WithoutTheFlagNoFileIsTouched) {
    const Run r = run("ala2_gas", options, "min");
    ASSERT_EQ(r.status, 0) << r.log;
    for (const char* file : {"cnsin.pdb", "cnsout.pdb", "cnsout.ene", "minimize.out"})
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_EQ(r.log.find("EXRAY"), std::string::npos);
}

} // namespace

// A PME grid, a 3D-RISM solvation box or a PB grid whose arrays the machine cannot hold is
// refused at set-up, before it is allocated, with the size it would need; a grid of no points
// names the option that sized it. The machine is made small for the
// program by an address-space limit, as `ulimit -v` sets it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/program/tests/program_process.h"
#include "lib/tests/temp_files.h"

namespace {

using kestro::testing::slurp;
using kestro::testing::spit;

class ProgramMemory : public kestro::testing::Temp_dir_test {};

TEST_F(ProgramMemory, ArraysLargerThanTheMachineAreRefusedWithTheirSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's reserve of address space does not start under a limit of it";
#endif
    struct Case {
        const char* name;
        const char* system;
        const char* input;
        std::vector<std::string> more;
        const char* refusal;
        const char* box = nullptr; // the coordinates' box line replaced by this one
    };
    const Case cases[] = {
        {"PME grid",
         "ala2_water",
         "water box\n &cntrl imin = 0, nstlim = 1, ntb = 1, cut = 8.0 /\n",
         {},
         "the reciprocal grid of 1000 x 1000 x 1000 points needs 16.1 GB of memory; this "
         "machine has 3.00 GB",
         "1000.0000000 1000.0000000 1000.0000000  90.0000000  90.0000000  90.0000000"},
        {"3D-RISM box",
         "ala2_gas",
         "dipeptide in solvent\n &cntrl imin = 0, nstlim = 0, ntb = 0, cut = 999.0, irism = 1 /\n"
         " &rism buffer = -1, solvbox = 64, 64, 64, ng3 = 512, 512, 512 /\n",
         {"-xvv", std::string(RISM_XVV_DIR) + "/lj_kh.xvv"},
         "RISM3D: a solvation box of 512 x 512 x 512 grid points (from ng3 = 512 x 512 x 512) "
         "for 1 solvent sites with mdiis_nvec = 5 and npropagate = 5 needs "},
        {"PB grid of the finest spacing",
         "ala2_gas",
         "dipeptide in PB\n &cntrl imin = 1, maxcyc = 1, ntb = 0, igb = 10, ipb = 2, cut = 999.0 "
         "/\n"
         " &pb space = 0.1, nfocus = 1, fillratio = 3.5 /\n",
         {},
         "PB bomb in pb_setgrd(): the maps of a grid of 405 x 265 x 219 points (space = 0.1, "
         "fillratio = 3.5) needs 4.73 GB of memory; this machine has 3.00 GB"},
        {"PB grid of a large fill ratio",
         "ala2_gas",
         "dipeptide in PB\n &cntrl imin = 1, maxcyc = 1, ntb = 0, igb = 10, ipb = 2, cut = 999.0 "
         "/\n"
         " &pb fillratio = 1e6 /\n",
         {},
         "PB Bomb in setgrd(): a grid of 2876195 x 1888521 x 1556645 points at level 1 (space = "
         "0.5, fillratio = 1000000) needs 1.01e+03 EB of memory; this machine has 3.00 GB"},
        {"a negative probe of the solvent-accessible volume, refused by its row",
         "ala2_gas",
         "dipeptide in PB\n &cntrl imin = 1, maxcyc = 1, ntb = 0, igb = 10, ipb = 2, inp = 2, "
         "cut = 999.0 /\n &pb vprob = -5000 /\n",
         {},
         "&pb: vprob = -5000 must be at least 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(path("big.in"), c.input);
        std::vector<std::string> args{"-O",
                                      "-i",
                                      "big.in",
                                      "-o",
                                      "big.out",
                                      "-p",
                                      kestro::testing::topology_of(c.system),
                                      "-c",
                                      kestro::testing::system_dir(c.system) + "/system.crd"};
        if (c.box != nullptr) {
            // A grid sized from this box, beyond what the machine holds.
            std::string crd = slurp(kestro::testing::system_dir(c.system) + "/system.crd");
            crd.erase(crd.find_last_of('\n', crd.size() - 2) + 1);
            spit(path("big.crd"), crd + c.box + "\n");
            args[8] = path("big.crd");
        }
        args.insert(args.end(), c.more.begin(), c.more.end());
        const pid_t pid = kestro::testing::start_program(
            dir.string(), args, kestro::testing::limit(RLIMIT_AS, 3'000'000'000));
        ASSERT_GT(pid, 0);
        const kestro::testing::Ended end = kestro::testing::wait_for(pid);
        // Without the bound the allocation fails and the program dies of it.
        ASSERT_TRUE(end.exited) << "ended by signal " << end.status << "\n"
                                << slurp(path("stderr"));
        EXPECT_NE(end.status, 0);
        EXPECT_NE(end.status, kestro::testing::child_set_up_failed);
        const std::string said = slurp(path("stderr")) + slurp(path("big.out"));
        EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
    }
}

} // namespace

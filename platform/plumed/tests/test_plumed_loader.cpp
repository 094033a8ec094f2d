// The loader over the recording kernel: commands reach the kernel in order with their values,
// the kernel's results come back through the pointers, and files that are no kernel are refused
// with a reason.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "plumed_loader/plumed_loader.h"
#include "recording_kernel_client.h"

namespace {

using plumed_testing::Recording_kernel;

// Runs one instance from create to finalize, then checks both what the kernel wrote back and what
// it recorded.
TEST(PlumedLoader, CommandsReachTheKernelAndResultsComeBack) {
    ASSERT_EQ(plumed_loader_open(PLUMED_TEST_KERNEL), 0) << plumed_loader_error();
    Recording_kernel k(PLUMED_TEST_KERNEL);
    // Clears the records, so the list checked below starts at "create". Version 3 differs from the
    // kernel's default of 4, and stop step 7 equals the step sent below.
    k.configure(3, {0.5, -1.0, 2.0}, 0.25, 7);
    plumed_f_gcreate();
    ASSERT_EQ(plumed_f_ginitialized(), 1);
    // Two atoms make the kernel read six force values, so "setNatoms" has to go before
    // "setForces".
    int version = 0, natoms = 2, step = 7, stop = 0;
    plumed_f_gcmd("getApiVersion", &version);
    plumed_f_gcmd("setNatoms", &natoms);
    // Commands take a plain void pointer; the kernel only reads this text.
    plumed_f_gcmd("setMDEngine", const_cast<char*>("engine"));
    std::array<double, 6> f = {1, 2, 3, 4, 5, 6};
    std::array<double, 9> virial{};
    plumed_f_gcmd("setStep", &step);
    plumed_f_gcmd("setForces", f.data());
    plumed_f_gcmd("setVirial", virial.data());
    plumed_f_gcmd("setStopFlag", &stop);
    plumed_f_gcmd("calc", nullptr);
    plumed_f_gfinalize();
    EXPECT_EQ(plumed_f_ginitialized(), 0);
    // After finalize nothing more reaches the kernel.
    plumed_f_gcmd("calc", nullptr);

    EXPECT_EQ(version, 3);
    EXPECT_EQ(stop, 1);
    // The bias is added per atom: 1 + 0.5, 2 - 1, 3 + 2, then 4 + 0.5, 5 - 1, 6 + 2.
    EXPECT_EQ(f, (std::array<double, 6>{1.5, 1, 5, 4.5, 4, 8}));
    // Elements 0, 4 and 8 are the diagonal, which alone receives the 0.25.
    EXPECT_EQ(virial[0], 0.25);
    EXPECT_EQ(virial[4], 0.25);
    EXPECT_EQ(virial[8], 0.25);
    EXPECT_EQ(virial[1], 0.0);
    const auto r = k.records();
    std::vector<std::string> keys;
    for (const auto& x : r)
        keys.push_back(x.key);
    // A single "calc" shows that the one sent after finalize was dropped by the loader.
    EXPECT_EQ(keys, (std::vector<std::string>{"create", "getApiVersion", "setNatoms", "setMDEngine",
                                              "setStep", "setForces", "setVirial", "setStopFlag",
                                              "calc", "finalize"}));
    EXPECT_EQ(r[3].text, "engine");
    // Still the values before the bias, since the kernel copied them when "setForces" arrived.
    EXPECT_EQ(r[5].values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

// No instance may be live here, or the loader would refuse every named file for that reason before
// trying it.
TEST(PlumedLoader, FilesThatAreNoKernelAreRefusedWithAReason) {
    const std::string not_library = ::testing::TempDir() + "not_a_kernel.so";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the loader opens it.
    std::ofstream(not_library) << "text";
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {{"missing file", "/nonexistent/kernel.so"},
                 {"not a library", not_library},
                 {"empty name", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plumed_loader_open(c.path.c_str()), 1);
        EXPECT_STRNE(plumed_loader_error(), "");
    }
    std::remove(not_library.c_str());
    // A library without the kernel's functions: the loader itself.
    EXPECT_EQ(plumed_loader_open("libplumed_loader.so"), 1);
    // The create function is looked up first, so its name is the one in the message.
    EXPECT_NE(std::string(plumed_loader_error()).find("plumed_kernel_create"), std::string::npos)
        << plumed_loader_error();
}

} // namespace

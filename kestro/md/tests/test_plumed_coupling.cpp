// The commands one force evaluation sends to the kernel: the cell vectors of each supported box
// type, the virial handed over doubled and taken back halved, the kernel's bias in the forces,
// the stop flag, and the refusal of other box types.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/md/plumed_coupling.h"
#include "lib/process_env.h"
#include "lib/tests/unit_capture.h"
#include "platform/plumed/tests/recording_kernel_client.h"

namespace {

using namespace kestro;
using plumed_testing::Kernel_record;
using plumed_testing::Recording_kernel;

// The order matters here: the environment goes in first because open_kernel reads the library's
// path from it, and each test then configures the recorder, starts the coupling and makes its
// evaluation.
class PlumedCoupling : public ::testing::Test {
protected:
    void SetUp() override {
        // Only PLUMED_KERNEL has a value; every other name reads as unset.
        process_env::install({{}, {}, {}, [](std::string_view name) {
                                  return name == "PLUMED_KERNEL"
                                             ? std::optional<std::string>(PLUMED_TEST_KERNEL)
                                             : std::nullopt;
                              }});
        plumed_coupling::open_kernel();
    }
    // A test may already have called finish itself, so finish has to accept a repeated call.
    void TearDown() override {
        plumed_coupling::finish();
        process_env::reset();
    }
    Recording_kernel kernel{PLUMED_TEST_KERNEL};
};

// Searches from the end, so the latest command with that key wins. The result refers into r, which
// must outlive it. A missing key fails the test and yields an empty static record, so the caller's
// comparison still has a valid object.
const Kernel_record& last(const std::vector<Kernel_record>& r, const std::string& key) {
    for (auto it = r.rbegin(); it != r.rend(); ++it)
        if (it->key == key)
            return *it;
    static const Kernel_record none;
    ADD_FAILURE() << "no " << key;
    return none;
}

TEST_F(PlumedCoupling, OneEvaluationHandsOverTheStateAndTakesBackTheBias) {
    // Three different lengths, so that exchanged axes would show in the orthorhombic cell. The
    // octahedron's expected vectors use a alone: its second one is (-10, 28.28, 0), of length 30.
    // The cells are compared exactly, so the constants' digits matter.
    const double a = 30.0, b = 31.0, c = 32.0;
    struct Case {
        const char* name;
        std::int32_t box_type;
        std::vector<double> cell;
    } cases[] = {
        {"no box", 0, std::vector<double>(9, 0.0)},
        {"orthorhombic", 1, {a, 0, 0, 0, b, 0, 0, 0, c}},
        {"truncated octahedron",
         2,
         {a, 0, 0, -a / 3, 0.9428090453147888 * a, 0, -a / 3, -0.4714045226573944 * a,
          0.8164966106414795 * a}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        kernel.configure(4, {0.5, -0.25, 1.0}, 3.0, 5);
        plumed_coupling::start(2, 0.002, 300.0);
        std::vector<double> x = {0, 0, 0, 1, 2, 3}, f = {1, 1, 1, -1, -1, -1};
        const std::vector<double> mass = {12.0, 1.0}, charge = {0.5, -0.5};
        state::State_rec ener;
        ener.pot.tot = -12.5;
        ener.virial()[0] = 1.0;
        ener.virial()[1] = 2.0;
        ener.virial()[2] = 3.0;
        ener.virial()[3] = 6.0;
        const std::int32_t stop =
            plumed_coupling::after_force({5, x, f, mass, charge, ener, {a, b, c}, t.box_type});
        // Must come before the records are read, or the closing finalize would be absent from the
        // list.
        plumed_coupling::finish();
        EXPECT_EQ(stop, 1);
        // Both atoms get the same bias: 1 + 0.5 = 1.5 on the first, -1 + 0.5 = -0.5 on the second.
        EXPECT_EQ(f, (std::vector<double>{1.5, 0.75, 2, -0.5, -1.25, 0}));
        // Half the returned diagonal; the sum slot is the loop's.
        EXPECT_EQ(ener.virial()[0], 2.5);
        // Slot 0 goes out as 2 and comes back as 2 + 3 = 5, half of which is 2.5. Slot 3 stays at
        // 6 although the diagonal now sums to 10.5.
        EXPECT_EQ(ener.virial()[1], 3.5);
        EXPECT_EQ(ener.virial()[2], 4.5);
        EXPECT_EQ(ener.virial()[3], 6.0);

        const auto r = kernel.records();
        std::vector<std::string> keys;
        // Both loops advance the same k, so everything from the first setStep to the end is taken
        // once and the set-up commands before it are left out. A record left from an earlier case
        // would lengthen the list.
        for (std::size_t k = 0; k < r.size(); ++k)
            if (r[k].key == "setStep")
                for (; k < r.size(); ++k)
                    keys.push_back(r[k].key);
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"setStep", "setPositions", "setMasses", "setCharges",
                                            "setEnergy", "setForces", "setStopFlag", "setVirial",
                                            "setBox", "calc", "finalize"}));
        EXPECT_EQ(last(r, "setStep").values, std::vector<double>{5});
        EXPECT_EQ(last(r, "setPositions").values, x);
        EXPECT_EQ(last(r, "setMasses").values, mass);
        EXPECT_EQ(last(r, "setCharges").values, charge);
        EXPECT_EQ(last(r, "setEnergy").values, std::vector<double>{-12.5});
        // These are the forces before the bias, so the recorder must have copied them when the
        // command arrived; f itself has changed by now.
        EXPECT_EQ(last(r, "setForces").values, (std::vector<double>{1, 1, 1, -1, -1, -1}));
        EXPECT_EQ(last(r, "setVirial").values, (std::vector<double>{2, 0, 0, 0, 4, 0, 0, 0, 6}));
        // Without a box the kernel gets nine zeros, even though the lengths are passed in.
        EXPECT_EQ(last(r, "setBox").values, t.cell);
    }
}

TEST_F(PlumedCoupling, OtherBoxTypesStopTheRun) {
    kernel.configure(4);
    plumed_coupling::start(1, 0.001, 300.0);
    std::vector<double> x(3), f(3);
    const std::vector<double> m = {1.0}, q = {0.0};
    state::State_rec ener;
    kestro::testing::Unit_capture log(6);
    const int status = kestro::testing::exit_status_of([&] {
        plumed_coupling::after_force({0, x, f, m, q, ener, {10, 10, 10}, 3});
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(log.text(), "!!!!! PLUMED ERROR: Only orthorhombic and truncted octahedron cells "
                          "are supported in this release.\n!!!!! ABORTING RUN\n");
    // Asked directly, box_matrix reports the unsupported type by returning false and the run goes
    // on.
    std::array<double, 9> cell{};
    EXPECT_FALSE(plumed_coupling::box_matrix(3, {10, 10, 10}, cell));
}

// Uses no fixture, whose set-up would already have opened a working kernel.
TEST(PlumedKernel, AnUnsetOrUnloadableKernelStopsNamingTheVariableAndTheFile) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        // Matched as a part of the log; the last message stops at the colon because the reason
        // after it depends on the system's loader.
        std::string message;
    } cases[] = {
        {"unset", std::nullopt, "PLUMED_KERNEL, which is not set"},
        {"empty", std::string(), "PLUMED_KERNEL, which is not set"},
        {"missing file", std::string("/nonexistent/kernel.so"),
         "the kernel PLUMED_KERNEL = /nonexistent/kernel.so cannot be loaded: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        process_env::install({{}, {}, {}, [&](std::string_view) { return c.value; }});
        kestro::testing::Unit_capture log(6);
        EXPECT_EQ(kestro::testing::exit_status_of([] { plumed_coupling::open_kernel(); }), 1);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        process_env::reset();
    }
}

} // namespace

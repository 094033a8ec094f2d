// QM/MM on the engine program's road with the QM region's energy from an outside program: the
// capped dipeptide's ACE methyl group (capped by a link atom) among the MM point charges of the
// rest, through the Q-Chem stand-in and through the QM engine run as a program (HF/STO-3G).
// Sampled forces equal central differences of the total energy, and the engine program's forces
// equal those of the in-process QM engine.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/api/lifecycle.h"
#include "kestro/api/tests/program_road.h"
#include "kestro/core/memory.h"
#include "kestro/external_qm/qm2_extern_module.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/qmmm/zarku_module.h"
#include "lib/process_env.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace mm = memory_module;

const std::string cntrl =
    " &cntrl\n  imin = 1, maxcyc = 1, ntb = 0, igb = 6, cut = 999.0, ifqnt = 1,\n /\n";
std::string qmmm(const char* theory) {
    return " &qmmm\n  qmmask = '@1-4', qm_theory = '" + std::string(theory) +
           "', qmcut = 99.0,\n /\n";
}
// One keyword line for both roads of the QM engine, so that they run the same job: integrals and
// density converged tightly, so that every displaced SCF ends where its geometry puts it (at the
// default integral cutoff the screening of the first cycles stays in the energy, some 1e-9 Eh).
const std::string engine_job =
    "HF BASIS=STO-3G SCF=200 DENSERMS=0.0000000010 CUTOFF=1.0E-12 CHARGE=0 MULT=1";

class Qmmm_programs : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy(std::filesystem::path(KESTRO_TEST_DATA) / "basis", "basis",
                              std::filesystem::copy_options::recursive);
        ::setenv("ZARKU_BASIS", (std::filesystem::current_path() / "basis").c_str(), 1);
    }
    void TearDown() override {
        release();
        ::unsetenv("ZARKU_BASIS");
    }
    // The system and every QM road back to a fresh process's state.
    void release() {
        if (zarku_module::job.job_open())
            zarku_module::zarku_finalize();
        zarku_module::zarku_reset();
        qm2_extern_module::reset();
        for (const int unit : {5, 6, 7, 8})
            if (units::is_open(unit))
                units::close(unit);
        kestro_api::release_system();
        process_env::reset();
    }

    // The set-up on the option file with the stand-ins and the QM engine's program on PATH.
    void set_up(const std::string& options) {
        const std::string path = std::string(KESTRO_TEST_DATA) +
                                 "/../../platform/extqm:" + ZARKU_TEST_PROGRAM_DIR +
                                 ":/usr/bin:/bin";
        std::string log;
        ASSERT_EQ(kestro::testing::set_up_program(
                      options, log,
                      [path](std::string_view name) -> std::optional<std::string> {
                          if (name == "PATH")
                              return path;
                          return std::nullopt;
                      }),
                  -1)
            << log;
        const auto& s = qmmm_module::qmmm_struct;
        ASSERT_EQ(s.nquant, 4);
        ASSERT_EQ(s.nlink, 1);
        x = std::vector<double>(mm::coordinate.data(),
                                mm::coordinate.data() + 3 * mm::memory.natom);
    }

    // Forces of the QM atoms, the link partner and its neighbours and two distant MM atoms
    // against central differences of the total energy by the five-point rule; returns the
    // forces at x. The bound: an error d in each energy moves the difference by at most
    // (8 + 8 + 1 + 1) d / (12 h) = 1.5 d / h. The programs give the energy to 9 decimals of Eh
    // or better (d = 5e-10 Eh = 3.1e-7 kcal/mol, their SCF converged far below that), so at
    // h = 4e-3 A the noise is at most 1.2e-4 kcal/(mol A); the rule's own error, h^4 / 30 times
    // the fifth derivative, is below 1e-6 for derivatives up to 1e5 kcal/(mol A^5). 1e-3 leaves
    // room for both.
    std::vector<double> expect_sampled_central_differences() {
        const kestro::testing::Evaluation e = kestro::testing::evaluate_program_system(x);
        const double h = 4e-3;
        double worst = 0;
        for (const int atom : {1, 2, 3, 4, 5, 6, 7, 9, 15, 20}) {
            for (int d = 0; d < 3; ++d) {
                const std::size_t k = static_cast<std::size_t>(3 * (atom - 1) + d);
                const auto total = [&](double step) {
                    std::vector<double> p = x;
                    p[k] += step;
                    return kestro::testing::evaluate_program_system(p).total;
                };
                const double fd =
                    -(8 * (total(h) - total(-h)) - (total(2 * h) - total(-2 * h))) / (12 * h);
                worst = std::max(worst, std::abs(fd - e.f[k]));
                EXPECT_NEAR(e.f[k], fd, 1e-3) << "atom " << atom << " direction " << d;
            }
        }
        RecordProperty("largest_force_difference", std::to_string(worst));
        return e.f;
    }

    kestro::testing::Scratch_folder scratch_{"qmmm_programs"};
    std::vector<double> x;
};

TEST_F(Qmmm_programs, QchemForcesEqualDifferencesOfTheTotalEnergy) {
    set_up(cntrl + qmmm("EXTERN") + " &qc\n  method = 'hf', basis = 'sto-3g',\n /\n");
    expect_sampled_central_differences();
    EXPECT_EQ(qm2_extern_module::extern_program(), "qc");
}

TEST_F(Qmmm_programs, EngineProgramForcesEqualDifferencesAndTheInProcessEngine) {
    std::ofstream("ZARKU_job.tpl") << engine_job << "\n";
    set_up(cntrl + qmmm("EXTERN") + " &zarku\n  use_template = 1,\n /\n");
    const std::vector<double> f = expect_sampled_central_differences();
    EXPECT_EQ(qm2_extern_module::extern_program(), "zarku");
    release();

    set_up(cntrl + qmmm("ZARKU") + " &zarku\n  keywords = '" + engine_job +
           " GRADIENT EXTCHARGES', reuse_dmx = .false.,\n /\n");
    const kestro::testing::Evaluation in_process = kestro::testing::evaluate_program_system(x);
    double worst = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        worst = std::max(worst, std::abs(f[k] - in_process.f[k]));
        EXPECT_NEAR(f[k], in_process.f[k], 1e-4) << "atom " << k / 3 + 1 << " direction " << k % 3;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", worst);
    RecordProperty("largest_difference_to_in_process", text);
}

} // namespace

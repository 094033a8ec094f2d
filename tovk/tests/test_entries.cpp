// The two plain entries, driven through libtovk.so: set-up message, energy and forces added to
// the caller's, and the TI gradient log.
#include "tovk/context.h"
#include "tovk/kernel.h"

#include "files.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tovk_test;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Both streams are captured, and stdout is flushed while the capture still holds so buffered text
// lands in it. The stderr text is dropped but must still be fetched: gtest allows one capture per
// stream at a time.
std::string quiet_init(const char* path) {
    CaptureStdout();
    CaptureStderr();
    tovk_init_(path);
    std::fflush(stdout);
    GetCapturedStderr();
    return GetCapturedStdout();
}

// Eight dihedrals: the four of the peptide, each also under a key with a doubled blank.
Control_text eight_dihedrals() {
    // The doubled blank makes the last four keys different strings, so they don't overwrite the
    // first four, yet they resolve to the same atoms. The entry at index 7 closes the JSON list,
    // so the 7 must follow the array length.
    Control_text c;
    c.byres.clear();
    const char* keys[8] = {"psi 1",  "phi 2",  "psi 2",  "phi 3",
                           "psi  1", "phi  2", "psi  2", "phi  3"};
    for (int i = 0; i < 8; ++i)
        c.byres += std::string("  \"") + keys[i] + "\": \"\"" + (i == 7 ? " ],\n" : ",\n");
    return c;
}

TEST(TovkEntries, EnergyAndForcesAreAddedToTheCallers) {
    Scratch dir;
    const Peptide p;
    write_file("ref.pdb", pdb_text(p));
    write_file("control.json", eight_dihedrals().text());
    const Training_files t = write_training(p, 15, false, 21);
    const std::string out = quiet_init("control.json");
    // 0.1 from the control text times sqrt(2 * 8 dihedrals) = 4 gives 0.4.
    EXPECT_NE(out.find("Initialised TOVK, was called from fortran code: start sigma2=4.0000e-01\n"),
              std::string::npos);
    ASSERT_TRUE(tovk::TOVK);
    const tovk::tovkHostContext& c = *tovk::TOVK;
    EXPECT_EQ(c.n_dh, 8);
    // Eight dihedrals of four atoms make 32 indices; the second 16 repeat the first because the
    // keys repeat in the same order.
    EXPECT_EQ(std::vector<int>(c.dh_atoms.begin(), c.dh_atoms.begin() + 16),
              std::vector<int>(c.dh_atoms.begin() + 16, c.dh_atoms.end()));

    // Adding one constant to each component is a rigid translation, so the dihedral angles stay
    // those of snapshot 4.
    std::vector<double> crd = t.coords[4];
    for (double& x : crd)
        x += 0.05;
    // Non-zero starting values (1.0 and 5.0) tell adding from overwriting; the direct call below
    // starts from zero and gives the bare contribution.
    std::vector<double> frc(crd.size(), 1.0), alone(crd.size(), 0.0);
    double ene = 5.0;
    tovk_frccalc_(crd.data(), frc.data(), &ene);
    const double e = tovk::TOVK_point_ene_host(c, crd.data(), alone.data());
    EXPECT_DOUBLE_EQ(ene, 5.0 + e);
    for (std::size_t n = 0; n < frc.size(); ++n)
        EXPECT_DOUBLE_EQ(frc[n], 1.0 + alone[n]) << n;
    // Index 27 is x of atom 9, the final O; the dihedrals use atoms 0 to 8.
    EXPECT_EQ(frc[27], 1.0) << "an atom of no dihedral keeps its force";
    EXPECT_FALSE(exists("TOVK_ti_gradients.txt"));
}

TEST(TovkEntries, TiLogAveragesItsSteps) {
    for (int steps : {1, 10}) {
        Scratch dir;
        const Peptide p;
        write_file("ref.pdb", pdb_text(p));
        // With 25 calls, steps of 1 leave no remainder and steps of 10 leave five calls pending,
        // so both paths of the accumulator are seen.
        Control_text ct;
        ct.extra = "  \"acc_dvdl_steps\": " + std::to_string(steps) + ",\n";
        write_file("control.json", ct.text());
        const Training_files t = write_training(p, 9, true, 4);
        quiet_init("control.json");
        const tovk::tovkHostContext& c = *tovk::TOVK;
        ASSERT_TRUE(c.train_wgrads);

        std::vector<double> dvdl;
        for (int call = 0; call < 25; ++call) {
            std::vector<double> crd = t.coords[call % 9], frc(crd.size(), 0.0);
            // Moves x of atom 4, which the dihedrals use, by 0.01 per call, so that a snapshot
            // coming round again after nine calls gives a new geometry.
            crd[3 * 4] += 0.01 * call;
            double ene = 0, d = 0;
            std::vector<double> scratch(crd.size(), 0.0);
            // Gets this step's gradient straight from the kernel, without touching the entry's
            // accumulator; the entry then sees the same coordinates.
            tovk::point_ene_host(c.train_dof.data(), c.train_weights.data(), c.train_wgrads->data(),
                                 &d, c.train_deltaene.data(), c.dh_atoms.data(), c.sigma2,
                                 crd.data(), scratch.data(), c.n_dh, c.n_train, "test_Ext");
            dvdl.push_back(d);
            tovk_frccalc_(crd.data(), frc.data(), &ene);
        }
        // Read while the model is still alive, so finished lines must already have reached the
        // file.
        const std::vector<std::string> log = lines_of(read_file("TOVK_ti_gradients.txt"));
        ASSERT_EQ(log.size(), static_cast<std::size_t>(25 / steps)) << "steps " << steps;
        for (std::size_t l = 0; l < log.size(); ++l) {
            double mean = 0;
            for (int i = 0; i < steps; ++i)
                mean += dvdl[l * steps + i];
            mean /= steps;
            char want[64];
            std::snprintf(want, sizeof want, "%.12f", mean);
            EXPECT_EQ(log[l], want) << "line " << l << ", steps " << steps;
        }
        // 25 % 10 = 5 calls wait for a line that is not yet due.
        EXPECT_EQ(c.dvdl_count, 25 % steps);
    }
}

TEST(TovkEntries, SecondInitReplacesTheModelAndItsLog) {
    Scratch dir;
    const Peptide p;
    write_file("ref.pdb", pdb_text(p));
    Control_text ct;
    ct.extra = "  \"dvdl_logfile\": \"first.log\",\n";
    write_file("control.json", ct.text());
    const Training_files t = write_training(p, 6, true, 2);
    quiet_init("control.json");
    std::vector<double> frc(p.crd.size(), 0.0);
    double ene = 0;
    tovk_frccalc_(t.coords[0].data(), frc.data(), &ene);
    EXPECT_EQ(lines_of(read_file("first.log")).size(), 1u);

    ct.extra = "  \"dvdl_logfile\": \"second.log\",\n";
    ct.sigma2 = 0.3;
    write_file("control.json", ct.text());
    quiet_init("control.json");
    // Two dihedrals scale by sqrt(2 * 2) = 2.
    EXPECT_DOUBLE_EQ(tovk::TOVK->sigma2, 0.3 * 2);
    tovk_frccalc_(t.coords[0].data(), frc.data(), &ene);
    // Still one line: after the second set-up the gradient goes to the new log alone.
    EXPECT_EQ(lines_of(read_file("first.log")).size(), 1u);
    EXPECT_EQ(lines_of(read_file("second.log")).size(), 1u);
}

TEST(TovkEntriesDeathTest, FrccalcBeforeInitStops) {
    double crd[12] = {}, frc[12] = {}, ene = 0;
    // The inner parentheses keep the comma expression a single macro argument. The reset runs in
    // the death test's child process, so a model left by another test can't let the call through,
    // and the parent keeps its own.
    EXPECT_EXIT((tovk::TOVK.reset(), tovk_frccalc_(crd, frc, &ene)), testing::ExitedWithCode(1),
                "^tovk_frccalc_ called before tovk_init_\n");
}

} // namespace

/*
 * Runs the closed-shell SCF on small molecules and checks energies, printed table, convergence
 * rules and the operator build. The code under test works on global records, so prepare_job comes
 * first in each test, then changes to zarku_method, then the run; results are read back from
 * zarku_qm_struct. run_energy wraps a whole evaluation and captures its output, which table_rows
 * splits into fields. The operator tests skip the driver and fill the density themselves, and two
 * independent references are built from the full integral table.
 */
#include "zarku/src/subs/scf_closed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/tests/random_density.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/diis.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/scf_closed_operator.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku::zarku_scf_module {
namespace {

namespace bas = zarku_basis_module;
using testing::Matrix;
using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;

const std::vector<testing::Atom> h2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}};

// Total energy of one evaluation; the job output goes to `text`.
double run_energy(std::string* text = nullptr) {
    // The capture has to be open before getenergy runs, since the output is read from it
    // afterwards.
    testing::Captured_unit out(zarku_files_module::ioutfile);
    int ierr = 0;
    getenergy(false, ierr);
    // ierr stays 0 even when the cycles run out, so callers must look at scfconverged to learn
    // whether the energy is settled.
    EXPECT_EQ(ierr, 0);
    if (text)
        *text = out.text();
    return zarku_qm_struct.total_energy;
}

// Rows of the SCF table: the cycle number and the columns after it.
std::vector<std::vector<std::string>> table_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    // After the bar come three blanks or digits and a space. This passes a row such as |  1 but
    // not the heading | NCYC or a cutoff notice, whose letters or dashes fall within those three
    // places.
    const std::regex row("^\\|[ 0-9]{3} .*");
    while (std::getline(in, line)) {
        if (!std::regex_match(line, row))
            continue;
        // The bar is cut off first; otherwise a cycle number that fills its field would stick to
        // it as one word.
        std::istringstream fields(line.substr(1));
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        rows.push_back(f);
    }
    return rows;
}

struct Energy_case {
    const char* name;
    const char* basis;
    std::vector<testing::Atom> atoms;
    int nelec;
    double energy;
    double tol;
};

TEST(ClosedShellScf, ReferenceEnergies) {
    // The H2 value is known to five decimals, hence its looser tolerance of 1e-5; the water
    // reference is held to 1e-8.
    const std::vector<Energy_case> cases = {
        {"H2 STO-3G at 1.4 bohr (textbook)", "STO-3G.BAS", h2, 2, -1.11671, 1e-5},
        {"water STO-3G", "STO-3G.BAS", testing::reference_water, 10,
         testing::reference_water_sto3g_energy, 1e-8},
    };
    for (const Energy_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::prepare_job(c.basis, c.atoms, c.nelec);
        EXPECT_NEAR(run_energy(), c.energy, c.tol);
        EXPECT_TRUE(zarku_method.scfconverged);
        // The closing density holds the electrons: tr(P S) = nelec.
        EXPECT_NEAR(linear_algebra::sum2mat(zarku_qm_struct.dense.data(), zarku_qm_struct.s.data(),
                                            bas::nbasis),
                    c.nelec, 1e-9);
    }
}

// Screening leaves no mark on the energy: tightening the integral and primitive cutoffs tenfold
// from those of the reference energies (and from 1e-10, the SCF's own middle level) moves it by
// less than 1e-10 Eh.
TEST(ClosedShellScf, TenfoldTighterIntegralCutoffsLeaveTheEnergy) {
    for (const char* basis : {"STO-3G.BAS", "6-31GS.BAS"}) {
        for (double cutoff : {1e-12, 1e-10}) {
            SCOPED_TRACE(std::string(basis) + ", cutoff " + std::to_string(cutoff));
            double e[2];
            for (int tighter = 0; tighter < 2; ++tighter) {
                // The job is prepared again for the second run, so both start alike and the later
                // one does not begin from the density the first one left.
                testing::prepare_job(basis, testing::reference_water, 10);
                // Both cutoffs get the same value: 1e-12 against 1e-13 in one round, 1e-10 against
                // 1e-11 in the other.
                zarku_method.integralcutoff = zarku_method.primitivecutoff =
                    tighter ? 0.1 * cutoff : cutoff;
                e[tighter] = run_energy();
                EXPECT_TRUE(zarku_method.scfconverged);
            }
            EXPECT_NEAR(e[1], e[0], 1e-10);
        }
    }
}

// Plain Roothaan iterations on the full integral table from the core guess: an SCF that shares
// nothing with the driver but the one-electron matrix, overlap and orthogonaliser.
double brute_force_scf_energy(int nelec) {
    const int n = bas::nbasis;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    const testing::Eri_table eri;
    const auto& q = zarku_qm_struct;
    // H and X are copied from the global record, so an SCF must have run for this job before the
    // function is called.
    const Matrix H(q.h1e.begin(), q.h1e.end()), X(q.x.begin(), q.x.end());
    Matrix D(nn, 0.0), F(nn), XF(nn), XFX(nn), e(n), V(nn), C(nn);
    double energy = 0.0, last = 1.0;
    // With D = 0 the first pass gives energy 0, equal to the starting value of energy, and the
    // difference test alone would stop there. The condition it < 2 forces a second pass, the first
    // with a real density. After 500 passes the loop gives up and the check below it reports the
    // failure.
    for (int it = 0; it < 2 || (it < 500 && std::abs(energy - last) > 1e-13); ++it) {
        // The density goes in as it stands, electron pairs included, so exchange carries the
        // factor one half. In the first pass G is zero and F is the bare core matrix.
        const Matrix G = testing::coulomb_exchange(eri, D, D, 0.5);
        for (std::size_t p = 0; p < nn; ++p)
            F[p] = H[p] + G[p];
        last = energy;
        energy = 0.0;
        // The energy belongs to the density that F was built from, so it is summed before D is
        // replaced further down.
        for (std::size_t p = 0; p < nn; ++p)
            energy += 0.5 * D[p] * (H[p] + F[p]);
        // F is taken into the orthogonal basis, where an ordinary eigenvalue problem remains;
        // multiplying the eigenvectors by X afterwards brings the orbitals back to the original
        // basis.
        gemm(n, n, F.data(), X.data(), XF.data());
        gemm(n, n, X.data(), XF.data(), XFX.data());
        int info = 0;
        linear_algebra::diagmkl(n, XFX.data(), e.data(), V.data(), info);
        gemm(n, n, X.data(), V.data(), C.data());
        // Only the first nelec / 2 orbitals enter, which relies on eigenvalues in ascending order.
        // For 10 electrons these are 5 orbitals, and the loop below doubles D because each holds
        // two electrons.
        gemm(n, nelec / 2, C.data(), C.data(), D.data(), true);
        for (double& d : D)
            d *= 2.0;
    }
    EXPECT_LT(std::abs(energy - last), 1e-12) << "Roothaan iterations did not settle";
    return energy;
}

TEST(ClosedShellScf, Water631GsMatchesPlainRoothaanOnTheFullIntegralTable) {
    testing::prepare_job("6-31GS.BAS", testing::reference_water, 10);
    run_energy();
    // ASSERT ends the test here if the run did not converge, as the comparison would then mean
    // nothing.
    ASSERT_TRUE(zarku_method.scfconverged);
    // The electronic energy is compared, not the total, because the plain iterations leave out the
    // repulsion of the nuclei.
    EXPECT_NEAR(zarku_qm_struct.electronic_energy, brute_force_scf_energy(10), 1e-9);
}

TEST(ClosedShellScf, TableConvergenceBlockAndEnergyBlock) {
    testing::prepare_job("STO-3G.BAS", testing::reference_water, 10);
    // The gap line looked for below depends on this switch, which must be set after prepare_job
    // and before the run.
    zarku_method.printgap = true;
    std::string text;
    run_energy(&text);
    EXPECT_NE(text.find(std::string(40, ' ') + " SCF ENERGY\n"), std::string::npos);
    EXPECT_NE(text.find("| NCYC       ENERGY         DELTA_E      SCF_TIME  DII_CYC   DII_TIME   "
                        "O_TIME  DIAG_TIME    MAX_ERR    RMS_CHG    MAX_CHG\n"),
              std::string::npos);
    const auto rows = table_rows(text);
    // Four rows are also what a start from a converged density takes. ASSERT is needed because
    // rows[0] is read next.
    ASSERT_GE(rows.size(), 4u);
    // The first cycle has no earlier energy to subtract, so dashes stand in the column for the
    // change.
    EXPECT_EQ(rows[0][2], "------");
    // Columns: cycle, energy, change, SCF time, DII_CYC, ...; DII_CYC wraps after 10.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Eleven matches the number of headings checked above, and ASSERT guards the access to
        // field 4.
        ASSERT_EQ(rows[r].size(), 11u) << "row " << r + 1;
        EXPECT_EQ(rows[r][0], std::to_string(r + 1));
        EXPECT_EQ(rows[r][4], std::to_string(r % 10 + 1)) << "row " << r + 1;
    }
    char line[64];
    // The count in the closing message is right-aligned in three places and must equal the number
    // of rows printed.
    std::snprintf(line, sizeof line, "| REACH CONVERGENCE AFTER %3zu CYCLES\n", rows.size());
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_NE(text.find(" HOMO-LUMO GAP (EV) ="), std::string::npos);
    EXPECT_EQ(text.find("RAN OUT OF CYCLES"), std::string::npos);
    EXPECT_NE(text.find(" TOTAL ENERGY         =    -74.942079"), std::string::npos);
    EXPECT_NE(text.find(" CORE_CORE REPULSION  = "), std::string::npos);
    // The lines for external charges and dispersion must be absent for this job, not printed with
    // a zero.
    EXPECT_EQ(text.find("EXT CHARGE"), std::string::npos);
    EXPECT_EQ(text.find("DISPERSION"), std::string::npos);
}

TEST(ClosedShellScf, CycleLimitEndsTheIterationUnconverged) {
    testing::prepare_job("STO-3G.BAS", testing::reference_water, 10);
    zarku_method.maxscf = 5;
    std::string text;
    run_energy(&text);
    EXPECT_FALSE(zarku_method.scfconverged);
    // A limit of 5 yields 4 rows: the pass that reaches the limit ends the loop without printing
    // one.
    EXPECT_EQ(table_rows(text).size(), 4u);
    EXPECT_NE(text.find(" RAN OUT OF CYCLES.  NO CONVERGENCE.\n"), std::string::npos);
    EXPECT_EQ(text.find("REACH CONVERGENCE"), std::string::npos);
}

TEST(ClosedShellScf, ConvergingOnTheLastAllowedCycleCountsAsConverged) {
    testing::prepare_job("STO-3G.BAS", testing::reference_water, 10);
    std::string text;
    run_energy(&text);
    const int cycles = static_cast<int>(table_rows(text).size());
    // Without a new preparation the second run would start from the converged density and need
    // fewer cycles than the first.
    testing::prepare_job("STO-3G.BAS", testing::reference_water, 10);
    // Since a limit of M allows M - 1 rows, cycles + 1 is the smallest limit that still lets the
    // last needed cycle finish.
    zarku_method.maxscf = cycles + 1;
    run_energy(&text);
    EXPECT_TRUE(zarku_method.scfconverged);
    EXPECT_EQ(static_cast<int>(table_rows(text).size()), cycles);
    EXPECT_EQ(text.find("RAN OUT OF CYCLES"), std::string::npos);
}

TEST(ClosedShellScf, CutoffNoticeInTheCycleThatLowersIt) {
    // From the default integral cutoff 1e-7 down to 1e-11 as the density settles; the notice
    // follows the row of the cycle that lowered it and shows the new value.
    testing::prepare_job("STO-3G.BAS", testing::reference_water, 10);
    zarku_method.integralcutoff = 1e-7;
    zarku_method.primitivecutoff = 1e-8;
    std::string text;
    EXPECT_NEAR(run_energy(&text), testing::reference_water_sto3g_energy, 1e-8);
    // The SCF writes the lowered cutoffs into zarku_method itself, so they remain there after the
    // run; a later job has to set them again.
    EXPECT_DOUBLE_EQ(zarku_method.integralcutoff, 1e-11);
    EXPECT_LE(zarku_method.primitivecutoff, 1e-11);
    std::istringstream in(text);
    std::string line, previous, last_notice;
    while (std::getline(in, line)) {
        // rfind with position 0 can only match at the start of the line, so this is a prefix test.
        if (line.rfind("| -------------- 2E-INT CUTOFF CHANGE TO ", 0) == 0) {
            EXPECT_TRUE(std::regex_match(previous, std::regex("^\\|[ 0-9]{3} .*"))) << previous;
            // The first and the last occurrence coincide only if the line appears once in the
            // whole output.
            EXPECT_EQ(text.find(line), text.rfind(line)) << "printed twice: " << line;
            last_notice = line;
        }
        // Updated for every line, notice or not, so that previous is the line directly above the
        // next one read.
        previous = line;
    }
    // 0.1000E-10 is 0.1 times 1e-10, that is 1e-11, the value found in zarku_method above. With no
    // notice at all last_notice would be empty and fail here.
    EXPECT_EQ(last_notice, "| -------------- 2E-INT CUTOFF CHANGE TO 0.1000E-10 ------------");
    EXPECT_LT(text.find(last_notice), text.find("| REACH CONVERGENCE"));
}

TEST(ClosedShellScf, SubspaceOfOneAndTwoStillConverge) {
    for (int m : {1, 2}) {
        SCOPED_TRACE("maxdiis " + std::to_string(m));
        testing::prepare_job("STO-3G.BAS", testing::reference_water, 10);
        zarku_method.maxdiis = m;
        std::string text;
        EXPECT_NEAR(run_energy(&text), testing::reference_water_sto3g_energy, 1e-8);
        // The DII_CYC column counts within the subspace: with m = 1 it reads 1 in each row, with m
        // = 2 it goes 1, 2, 1, 2.
        const auto rows = table_rows(text);
        for (std::size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(rows[r][4], std::to_string(static_cast<int>(r) % m + 1)) << r + 1;
    }
}

TEST(ClosedShellScf, SecondScfStartsFromTheFirstDensity) {
    testing::prepare_job("STO-3G.BAS", testing::reference_water, 10);
    const double first = run_energy();
    std::string text;
    // No prepare_job stands between the two runs, so the second one finds the density that the
    // first left in zarku_qm_struct.
    EXPECT_NEAR(run_energy(&text), first, 1e-10);
    // Converged from the start: the fewest cycles the test allows.
    EXPECT_EQ(table_rows(text).size(), 4u);
}

TEST(ClosedShellScf, DivideAndConquerRunsNoCycle) {
    testing::prepare_job("STO-3G.BAS", h2, 2);
    zarku_method.divcon = true;
    // A recognisable value is planted in the density; finding it unchanged, together with empty
    // output, shows that scf returned without doing a cycle.
    zarku_qm_struct.dense(1, 1) = 0.25;
    int ierr = 0;
    testing::Captured_unit out(zarku_files_module::ioutfile);
    scf(ierr);
    EXPECT_EQ(zarku_qm_struct.dense(1, 1), 0.25);
    EXPECT_EQ(out.text(), "");
}

TEST(ClosedShellScf, SubspaceBelowOneIsRefused) {
    // The job is prepared inside the callable, so the setup and the failing call run together
    // under output_of_failed_job.
    const std::string text = testing::output_of_failed_job("maxdiis", [] {
        testing::prepare_job("STO-3G.BAS", h2, 2);
        zarku_method.maxdiis = 0;
        int cyc = 0, ierr = 0;
        // electdiis is called directly, so the refusal has to come from there and not from an
        // earlier check in getenergy.
        electdiis(cyc, ierr);
    });
    EXPECT_NE(text.find("| Error: MAXDIIS must be at least 1, not 0"), std::string::npos);
}

// The operator build: full and incremental builds agree, the energy is (tr PH + tr PF) / 2.
TEST(ClosedShellOperator, IncrementalBuildEqualsTheFullBuild) {
    testing::prepare_job("6-31GS.BAS", testing::reference_water, 10);
    // The driver does not run here, so the overlap step is called by hand before the first
    // operator build.
    zarku_overlap_module::fullx();
    auto& q = zarku_qm_struct;
    const int n = bas::nbasis;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    const Matrix d1 = testing::random_symmetric(n, 21, 0.5);
    Matrix d2 = d1;
    // A small symmetric change, so that d1 and d2 resemble the densities of two successive cycles.
    const Matrix delta = testing::random_symmetric(n, 22, 0.01);
    for (std::size_t p = 0; p < nn; ++p)
        d2[p] += delta[p];
    const testing::Eri_table eri;

    // Set once, before the first build; the later builds in the test do not set it again and must
    // still contain the same one-electron part.
    zarku_oei_module::bcalc1e = 1;
    std::copy(d2.begin(), d2.end(), q.dense.begin());
    zarku_scf_operator_module::scf_operator(false);
    // Copies are taken because the next builds overwrite the operator and the energy in the global
    // record.
    const Matrix full(q.o.begin(), q.o.end());
    const double full_energy = q.electronic_energy;
    const Matrix H(q.h1e.begin(), q.h1e.end());

    // The incremental build needs the operator of the old density, so d1 is built in full first.
    // Only then do d1 move to dense_prev and d2 to dense; the build adds the two-electron part of
    // d2 - d1 to the earlier operator.
    std::copy(d1.begin(), d1.end(), q.dense.begin());
    zarku_scf_operator_module::scf_operator(false);
    std::copy(d1.begin(), d1.end(), q.dense_prev.begin());
    std::copy(d2.begin(), d2.end(), q.dense.begin());
    zarku_scf_operator_module::scf_operator(true);
    testing::expect_near_matrices(Matrix(q.o.begin(), q.o.end()), full, n, 1e-11);
    EXPECT_NEAR(q.electronic_energy, full_energy, 1e-10);
    // The density must come back as d2 and not as the difference, and o_prev must hold the new
    // operator, or the next incremental build would start from the wrong pair.
    EXPECT_EQ(Matrix(q.dense.begin(), q.dense.end()), d2);
    EXPECT_EQ(Matrix(q.o_prev.begin(), q.o_prev.end()), Matrix(q.o.begin(), q.o.end()));

    // Against the integral table: F = H + J - K/2 and the energy of the density.
    const Matrix G = testing::coulomb_exchange(eri, d2, d2, 0.5);
    Matrix F(nn);
    double energy = 0.0;
    // Summed with the H copied after the first build, so only the two-electron part is compared
    // with an independent calculation.
    for (std::size_t p = 0; p < nn; ++p) {
        F[p] = H[p] + G[p];
        energy += 0.5 * d2[p] * (H[p] + F[p]);
    }
    testing::expect_near_matrices(full, F, n, 1e-10);
    EXPECT_NEAR(full_energy, energy, 1e-9);
}

TEST(ClosedShellOperator, EnergySwitchOffLeavesTheEnergyZero) {
    testing::prepare_job("STO-3G.BAS", h2, 2);
    zarku_overlap_module::fullx();
    auto& q = zarku_qm_struct;
    zarku_oei_module::bcalc1e = 1;
    std::fill(q.dense.begin(), q.dense.end(), 0.3);
    zarku_scf_operator_module::scf_operator(false);
    const Matrix with(q.o.begin(), q.o.end());
    // Switched off only after the first build, which serves as the reference for the operator.
    zarku_method.printenergy = false;
    // The planted 5.0 tells a reset from a mere skip: the build must set the energy to 0 and leave
    // the operator exactly as before.
    q.electronic_energy = 5.0;
    zarku_scf_operator_module::scf_operator(false);
    EXPECT_EQ(q.electronic_energy, 0.0);
    EXPECT_EQ(Matrix(q.o.begin(), q.o.end()), with);
}

} // namespace
} // namespace zarku::zarku_scf_module

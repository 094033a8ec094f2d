/*
 * Checks the helpers of asm_utilities against small files and matrices whose results are worked
 * out by hand or follow from a defining identity. Tests that need input write it with written()
 * and hand the path to the routine, while text sent to unit 6 is caught by a Unit_capture that
 * must be in place before the call. The coordinate writer takes its atom count and cell from
 * global module state, which its test saves and restores. The error exits are gathered in one
 * table and run through exit_status_of.
 */
#include "kestro/sampling/asm_utilities.h"

#include "kestro/core/memory.h"
#include "kestro/core/unitcell_rec.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace au = kestro::asm_utilities;
using kestro::testing::exit_status_of;
using kestro::testing::slurp;
using kestro::testing::temp_path;
using kestro::testing::Unit_capture;

namespace {

// Binary mode keeps "\n" as one byte, and the temporary stream is closed at the end of its
// statement, so the file is complete before the path is returned.
std::string written(const std::string& text, const char* tag) {
    const std::string path = temp_path(tag);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

} // namespace

TEST(AsmUtilities, NextUnitSkipsOpenUnits) {
    namespace units = kestro::units;
    EXPECT_EQ(au::next_unit(), 20);
    ASSERT_TRUE(units::open(20, "", units::Status::scratch, units::Form::formatted,
                            units::Position::rewind));
    ASSERT_TRUE(units::open(21, "", units::Status::scratch, units::Form::formatted,
                            units::Position::rewind));
    EXPECT_EQ(au::next_unit(), 22);
    units::close(20);
    // Unit 21 is still open here, so 20 shows that the search gives the lowest free unit, not the
    // one after the highest in use.
    EXPECT_EQ(au::next_unit(), 20);
    units::close(21);
}

TEST(AsmUtilities, LineCounts) {
    const std::string empty = written("", "asm_empty"), three = written("a\nb b\nc", "asm_three");
    EXPECT_EQ(au::lines(empty), 0);
    EXPECT_EQ(au::lines(three), 3);
    EXPECT_EQ(au::lines(written("x\n\n", "asm_blank")), 2);
    Unit_capture log(6);
    // The last line of "a\nb b\nc" has no newline: lines() counts it and gives 3, lines2() gives
    // 2. The blanks around the path must be ignored.
    EXPECT_EQ(au::lines2("  " + three + "  "), 2);
    EXPECT_EQ(log.text(), "           2\n");
}

TEST(AsmUtilities, ReadStringFillsColumnsInOrder) {
    // Blanks, a comma and line ends all separate values. Six are wanted, so reading stops at -6
    // and leaves 7 and 8.
    const std::string file = written("1.5 2\n3,4.25\n 5e-1\n-6 7 8\n", "asm_path");
    std::vector<double> path(6);
    au::read_string(file + "   ", path); // 2 x 3, column-major
    EXPECT_EQ(path, (std::vector<double>{1.5, 2, 3, 4.25, 0.5, -6}));
}

TEST(AsmUtilities, CoordinatesWriteLayout) {
    auto& mem = kestro::memory_module::memory;
    auto& uc = kestro::ewald::unitcell;
    const auto saved_natom = mem.natom;
    const auto saved_cell = uc;
    uc.a = 10, uc.b = 11, uc.c = 12.5, uc.alpha = 90, uc.beta = 90, uc.gamma = 109.4712206;
    const std::string file = temp_path("asm_crd");
    struct Case {
        int natom;
        std::vector<double> x;
        std::string body;
    };
    // Six numbers go on a line: one atom leaves a short line, three atoms give 6 + 3. Seven
    // decimals turn 9.123456789 into 9.1234568.
    const Case cases[] = {
        {1, {1, 2, 3}, "   1.0000000   2.0000000   3.0000000\n"},
        {3,
         {1, 2, 3, -4.5, 0.25, 6, 7, 8, 9.123456789},
         "   1.0000000   2.0000000   3.0000000  -4.5000000   0.2500000   6.0000000\n"
         "   7.0000000   8.0000000   9.1234568\n"},
    };
    for (const Case& c : cases) {
        mem.natom = c.natom;
        au::coordinates_write(c.x, file);
        EXPECT_EQ(slurp(file), "default\n" + std::string(5, ' ') + std::to_string(c.natom) + "\n" +
                                   c.body +
                                   "  10.0000000  11.0000000  12.5000000  90.0000000  90.0000000 "
                                   "109.4712206\n")
            << c.natom << " atoms";
    }
    mem.natom = saved_natom;
    uc = saved_cell;
}

TEST(AsmUtilities, MatinvInvertsPackedSpdMatrices) {
    std::vector<double> inv(3);
    // The packed lower triangle {4, 2, 3} is [[4, 2], [2, 3]] with determinant 8, so the inverse
    // is 3/8, -2/8, 4/8.
    au::matinv(std::vector<double>{4, 2, 3}, inv);
    EXPECT_NEAR(inv[0], 0.375, 1e-15);
    EXPECT_NEAR(inv[1], -0.25, 1e-15);
    EXPECT_NEAR(inv[2], 0.5, 1e-15);
    // Random SPD matrices A = G G^T + n I: A A^-1 = I.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {1, 3, 6}) {
        std::vector<double> g(n * n), a(n * n, 0.0);
        for (double& v : g)
            v = u(gen);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                for (int k = 0; k < n; ++k)
                    a[i * n + j] += g[i * n + k] * g[j * n + k];
                // Adding n to the diagonal keeps the eigenvalues at n or above, so the
                // factorization cannot fail on an unlucky draw.
                a[i * n + j] += (i == j) ? n : 0;
            }
        std::vector<double> packed(n * (n + 1) / 2), pinv(packed.size());
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= i; ++j)
                packed[i * (i - 1) / 2 + j - 1] = a[(i - 1) * n + j - 1];
        au::matinv(packed, pinv);
        // An element above the diagonal is read from its mirror: at(0, 2) uses slot 3, as at(2, 0)
        // does.
        auto at = [&](int i, int j) { // full inverse from the packed lower triangle, 0-based
            return i >= j ? pinv[(i + 1) * i / 2 + j] : pinv[(j + 1) * j / 2 + i];
        };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = 0;
                for (int k = 0; k < n; ++k)
                    s += a[i * n + k] * at(k, j);
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12)
                    << "n " << n << " (" << i << "," << j << ")";
            }
    }
}

TEST(AsmUtilities, FailuresEndWithStatusOneAfterTheirMessage) {
    struct Case {
        const char* message;
        void (*call)();
    };
    const Case cases[] = {
        {" stop here\n", [] { au::write_error("stop here"); }},
        {" matinv: size mismatch\n",
         [] {
             std::vector<double> out(1);
             au::matinv(std::vector<double>{4, 2, 3}, out);
         }},
        {" matinv: packed length is not n*(n+1)/2\n",
         [] {
             // Length 4 lies between 3 (n = 2) and 6 (n = 3); out has 4 as well, so the size check
             // passes first.
             std::vector<double> out(4);
             au::matinv(std::vector<double>{4, 2, 3, 1}, out);
         }},
        {" dpotrf in matinv failed:            2\n",
         [] {
             // [[1, 2], [2, 1]] is not positive definite: the second pivot is 1 - 2*2 = -3, hence
             // the 2 in the message.
             std::vector<double> out(3);
             au::matinv(std::vector<double>{1, 2, 1}, out);
         }},
        {" read_string: ffmt: end of file after 2 of 3 values",
         [] {
             std::vector<double> out(3);
             au::read_string(written("1 2\n", "asm_short"), out);
         }},
        {" lines: cannot open", [] { au::lines(temp_path("asm_missing")); }},
        {" lines2: cannot read",
         [] {
             const std::string folder = temp_path("asm_folder");
             std::filesystem::create_directories(folder);
             au::lines2(folder);
         }},
    };
    for (const Case& c : cases) {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.call), 1) << c.message;
        // Searching back from position 0 is a prefix test, so a message may go on after the
        // expected text.
        EXPECT_EQ(log.text().rfind(c.message, 0), 0u) << log.text();
    }
    EXPECT_EXIT(au::write_error("stop here"), ::testing::ExitedWithCode(1), "");
}

/*
 * Runs whole jobs with Molden export switched on and reads the written file back as text.
 * read_molden rebuilds a normalised Cartesian basis and the orbitals from that text, and
 * orthonormality_error then tests the orbitals against an overlap matrix computed from the rebuilt
 * basis alone, so a wrong component order or normalisation shows up as lost orthonormality. The
 * fixture sets the global file name, step number and flags before each job and resets them
 * afterwards, which keeps one job's options out of the next. The last two tests work without it
 * and call the energy record and the coefficient reordering directly.
 */
#include "zarku/src/modules/molden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/optimizer_builtin.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/dipole.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku {
namespace {

namespace files = zarku_files_module;
using zarku_method_module::zarku_method;

// A Molden file read back: its section headers, the basis rebuilt from "[GTO] (AU)" and the
// last "[MO]" section's orbitals (coefficients in the file's order).
struct Molden_file {
    // One contracted Cartesian function. expo and coef run in parallel, one entry per primitive,
    // and atom keeps the file's 1-based number, which is why primitive_overlap subtracts one
    // before indexing atoms.
    struct Function {
        int atom;
        int l[3];
        std::vector<double> expo, coef; // coefficients of unit-normalised functions
    };
    std::vector<std::string> headers;
    std::vector<std::vector<double>> atoms; // bohr
    std::vector<Function> basis;
    // mo[a][i] is the coefficient of basis[i] in orbital a. occupation runs parallel to mo,
    // because both grow by one entry at each "Occup=" line.
    std::vector<std::vector<double>> mo;
    std::vector<double> occupation;
    std::vector<std::string> lines;
};

// Cartesian components of a shell in the file's order.
std::vector<std::array<int, 3>> components(char kind) {
    switch (kind) {
    case 's':
        return {{0, 0, 0}};
    case 'p':
        return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    case 'd':
        return {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    default:
        return {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {1, 2, 0}, {2, 1, 0},
                {2, 0, 1}, {1, 0, 2}, {0, 1, 2}, {0, 2, 1}, {1, 1, 1}};
    }
}

// With the three moment powers after the angular momenta set to zero, the moment integral reduces
// to the plain overlap of two unnormalised primitives, so the origin passed last has no influence.
double primitive_overlap(const Molden_file& m, const Molden_file::Function& f, std::size_t i,
                         const Molden_file::Function& g, std::size_t j) {
    const auto& A = m.atoms[static_cast<std::size_t>(f.atom - 1)];
    const auto& B = m.atoms[static_cast<std::size_t>(g.atom - 1)];
    return xmoment(f.expo[i], g.expo[j], f.l[0], f.l[1], f.l[2], g.l[0], g.l[1], g.l[2], 0, 0, 0,
                   A[0], A[1], A[2], B[0], B[1], B[2], 0, 0, 0);
}

double overlap(const Molden_file& m, const Molden_file::Function& f,
               const Molden_file::Function& g) {
    double s = 0.0;
    for (std::size_t i = 0; i < f.expo.size(); ++i)
        for (std::size_t j = 0; j < g.expo.size(); ++j)
            s += f.coef[i] * g.coef[j] * primitive_overlap(m, f, i, g, j);
    return s;
}

Molden_file read_molden(const std::string& path) {
    Molden_file m;
    std::ifstream in(path);
    std::string line, section;
    // All lines are loaded before parsing because the basis branch below has to step ahead through
    // the primitive lines of a shell. The stored lines also let the tests compare exact text.
    while (std::getline(in, line))
        m.lines.push_back(line);
    for (std::size_t k = 0; k < m.lines.size(); ++k) {
        const std::string& t = m.lines[k];
        if (!t.empty() && t[0] == '[') {
            m.headers.push_back(t);
            section = t;
            // A repeated "[MO]" section drops the orbitals read so far, so the last one wins,
            // while headers still records every occurrence.
            if (t == "[MO]") {
                m.mo.clear();
                m.occupation.clear();
            }
            continue;
        }
        std::istringstream s(t);
        if (section == "[Atoms] (AU)") {
            std::string sym;
            int i, z;
            double x, y, zc;
            s >> sym >> i >> z >> x >> y >> zc;
            m.atoms.push_back({x, y, zc});
        } else if (section == "[GTO] (AU)") {
            // The atom number has to outlive one pass of the loop: a line starting with a digit
            // sets it, and the shell lines that follow use it until the next such line.
            static int atom = 0;
            std::string w;
            if (!(s >> w))
                continue;
            if (std::isdigit(static_cast<unsigned char>(w[0]))) {
                atom = std::stoi(w);
                continue;
            }
            int np;
            s >> np;
            std::vector<double> e(np), c(np);
            for (int j = 0; j < np; ++j) {
                // Advancing k here consumes the primitive lines, so the outer loop resumes at the
                // line after the shell and never mistakes an exponent line for an atom number.
                std::istringstream p(m.lines[++k]);
                p >> e[j] >> c[j];
            }
            // One shell line expands into 1, 3, 6 or 10 functions with the same exponents. Each is
            // normalised separately, since xx and xy of one d shell have different norms.
            for (const auto& l : components(w[0])) {
                Molden_file::Function f{atom, {l[0], l[1], l[2]}, e, c};
                // Coefficients of normalised primitives; the component then made unit-normalised.
                const int lt = l[0] + l[1] + l[2];
                // The norm of a primitive grows with its exponent as e^((2l+3)/4); for a d
                // function with exponent 4 the factor is 4^1.75, about 11.31. The constant part is
                // left out because it is common to all primitives of the component and cancels in
                // the division by n.
                for (int j = 0; j < np; ++j)
                    f.coef[j] *= std::pow(e[j], (2.0 * lt + 3.0) / 4.0);
                // The self overlap looks up the function's centre in m.atoms, so the "[Atoms]
                // (AU)" section must come before the basis in the file.
                const double n = std::sqrt(overlap(m, f, f));
                for (double& x : f.coef)
                    x /= n;
                m.basis.push_back(f);
            }
        } else if (section == "[MO]") {
            // The prefix is nine characters long, hence substr(9). This line also opens a new
            // orbital, so it has to stand before the orbital's first coefficient, which is
            // appended to mo.back().
            if (t.rfind("  Occup= ", 0) == 0) {
                m.occupation.push_back(std::stod(t.substr(9)));
                m.mo.emplace_back();
            } else if (t.find('=') == std::string::npos) {
                int idx;
                double c;
                // The index is read only to reach the value; coefficients are placed by position.
                // An orbital must therefore list every basis function, zeros included, or later
                // coefficients would shift.
                if (s >> idx >> c)
                    m.mo.back().push_back(c);
            }
        }
    }
    return m;
}

// max |C^T S C - I| over the file's orbitals of one spin (orbitals first .. first+n-1).
double orthonormality_error(const Molden_file& m, std::size_t first, std::size_t n) {
    const std::size_t nb = m.basis.size();
    std::vector<double> s(nb * nb);
    for (std::size_t i = 0; i < nb; ++i)
        for (std::size_t j = 0; j < nb; ++j)
            s[i + nb * j] = overlap(m, m.basis[i], m.basis[j]);
    double worst = 0.0;
    // Both indices stay within one spin block, because alpha and beta orbitals are each
    // orthonormal among themselves but need not be orthogonal to each other.
    for (std::size_t a = first; a < first + n; ++a)
        for (std::size_t b = first; b < first + n; ++b) {
            double v = 0.0;
            for (std::size_t i = 0; i < nb; ++i)
                for (std::size_t j = 0; j < nb; ++j)
                    v += m.mo[a][i] * s[i + nb * j] * m.mo[b][j];
            worst = std::max(worst, std::abs(v - (a == b ? 1.0 : 0.0)));
        }
    return worst;
}

class MoldenExport : public ::testing::Test {
protected:
    // The export opens its file under a relative name built from baseinfilename and wrtstep, so
    // the test moves into a scratch directory first. With these values the file is job.molden.3,
    // the name run_step reads.
    void SetUp() override {
        dir_ = testing::scratch_dir("molden");
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        files::baseinfilename = "job";
        files::wrtstep = 3;
        files::write_molden = true;
    }
    // The Molden unit is finalised while the scratch directory is still current. The method flags
    // are cleared here even though only some tests set them, so that an optimisation or open-shell
    // job leaves nothing behind for the next test.
    void TearDown() override {
        int ierr = 0;
        zarku_molden_module::finalize_molden(zarku_molden_module::zarku_molden, ierr);
        files::write_molden = false;
        files::wrtstep = 0;
        zarku_method.unrst = false;
        zarku_method.opt = zarku_method.grad = false;
        std::filesystem::current_path(old_);
    }
    Molden_file run_step() {
        testing::Captured_unit out(files::ioutfile);
        run_job_step();
        // The unit stays open until TearDown, so without the flush the end of the file could still
        // sit in a buffer and read_molden would see a truncated text.
        kestro::units::flush(zarku_molden_module::zarku_molden.iunit);
        return read_molden("job.molden.3");
    }
    std::filesystem::path dir_, old_;
};

TEST_F(MoldenExport, ClosedShellSinglePointRebuildsOrthonormalOrbitals) {
    testing::prepare_job("6-31GS.BAS", testing::asymmetric_water, 10);
    const Molden_file m = run_step();
    EXPECT_EQ(m.headers,
              (std::vector<std::string>{"[Molden Format]", "[Atoms] (AU)", "[GTO] (AU)", "[MO]"}));
    ASSERT_EQ(m.basis.size(), static_cast<std::size_t>(zarku_basis_module::nbasis));
    ASSERT_EQ(m.mo.size(), m.basis.size());
    double electrons = 0.0;
    for (double o : m.occupation)
        electrons += o;
    // Ten electrons in a closed shell fill five orbitals with 2.0 each; the remaining orbitals are
    // written too, with occupation zero, which the "Occup= 0.00000000" check below relies on.
    EXPECT_NEAR(electrons, 10.0, 1e-12);
    EXPECT_LT(orthonormality_error(m, 0, m.mo.size()), 1e-8);
    EXPECT_EQ(m.lines[2], "  O         1      8          0.0500000000         -0.1200000000"
                          "          0.0300000000");
    EXPECT_EQ(m.lines[1], "[Atoms] (AU)");
    auto has = [&](const std::string& l) {
        return std::find(m.lines.begin(), m.lines.end(), l) != m.lines.end();
    };
    EXPECT_TRUE(has("    Sym= a1"));
    EXPECT_TRUE(has("  Spin= Alpha"));
    EXPECT_TRUE(has("  Occup= 2.00000000"));
    EXPECT_TRUE(has("  Occup= 0.00000000"));
    EXPECT_TRUE(has("  d     1"));
    EXPECT_TRUE(has("      1"));
}

TEST_F(MoldenExport, OptimisationAddsTheHistories) {
    testing::prepare_job("STO-3G.BAS", testing::asymmetric_water, 10);
    // The gradient is switched on together with the optimiser, and any gradient array left by an
    // earlier job in the same process is released before the run.
    zarku_method.opt = zarku_method.grad = true;
    zarku_method.vantor = false;
    zarku_method.maxopt = 40;
    zarku_calculated_module::zarku_qm_struct.gradient.release();
    const Molden_file m = run_step();
    EXPECT_EQ(m.headers,
              (std::vector<std::string>{"[Molden Format]", "[Atoms] (AU)", "[GTO] (AU)", "[MO]",
                                        "[SCFCONV]", "[GEOCONV]", "[GEOMETRIES] (XYZ)"}));
    // The counter stands one past the last stored snapshot. Five snapshots, for example, must give
    // one scf-first, one scf-last and three plain scf blocks, which is why at least two are
    // required before counting.
    const int snapshots = zarku_molden_module::zarku_molden.iexport_snapshot - 1;
    ASSERT_GT(snapshots, 1);
    int first = 0, last = 0, middle = 0, energies = 0;
    bool in_geoconv = false;
    for (const auto& l : m.lines) {
        // rfind with position 0 tests whether the line starts with the text, and the comparison
        // adds 0 or 1. The blank after "scf" in the third pattern keeps it from matching the
        // scf-first and scf-last lines.
        first += l.rfind("  scf-first    1  THROUGH", 0) == 0;
        last += l.rfind("  scf-last    1  THROUGH", 0) == 0;
        middle += l.rfind("  scf    1  THROUGH", 0) == 0;
        // Counting starts after the "energy" line and stops at the next section header, so every
        // line in between counts as one energy.
        if (l == "energy")
            in_geoconv = true;
        else if (!l.empty() && l[0] == '[')
            in_geoconv = false;
        else if (in_geoconv)
            ++energies;
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(middle, snapshots - 2);
    EXPECT_EQ(energies, snapshots);
    // The last geometry in Angstrom is the last one evaluated; the final coordinates lie one
    // converged step (below the geometry criterion) beyond it.
    const auto& xyz = zarku_molspec_module::xyz;
    // The geometries are the last section, so the final line of the file is the third atom of the
    // last frame. Its coordinates start at xyz[6], in bohr, and need the conversion to Angstrom.
    const std::string& h = m.lines[m.lines.size() - 1];
    std::istringstream s(h);
    std::string sym;
    double x, y, z;
    s >> sym >> x >> y >> z;
    EXPECT_EQ(sym, "H");
    EXPECT_NEAR(x, xyz[6] * 0.52917720859, zarku_method.maxgeochange);
    EXPECT_NEAR(z, xyz[8] * 0.52917720859, zarku_method.maxgeochange);
}

TEST_F(MoldenExport, OpenShellWritesAlphaThenBeta) {
    testing::prepare_job("6-31GS.BAS", testing::asymmetric_water, 9, true);
    // For an unrestricted job nelec holds the alpha count and nelecb the beta count, here 5 + 4 =
    // 9 electrons.
    zarku_molspec_module::zarku_molspec.nelec = 5;
    zarku_molspec_module::zarku_molspec.nelecb = 4;
    const Molden_file m = run_step();
    const std::size_t n = static_cast<std::size_t>(zarku_basis_module::nbasis);
    ASSERT_EQ(m.mo.size(), 2 * n);
    double electrons = 0.0;
    for (double o : m.occupation)
        electrons += o;
    EXPECT_NEAR(electrons, 9.0, 1e-12);
    // The file holds n alpha orbitals followed by n beta orbitals, so the second block starts at
    // index n.
    EXPECT_LT(orthonormality_error(m, 0, n), 1e-8);
    EXPECT_LT(orthonormality_error(m, n, n), 1e-8);
    bool beta = false;
    for (const auto& l : m.lines)
        beta = beta || l == "  Spin= Beta";
    EXPECT_TRUE(beta);
}

// An SCF that records into a Molden record that was never started is stopped, not let write.
TEST(MoldenRecord, EnergyOutsideTheRecordIsRefused) {
    // failure_of hands back the exit status and the output of the stopped call. The snapshot
    // number is left out of the two matched pieces, so the test does not depend on the counter's
    // value.
    const testing::Failure f =
        testing::failure_of([] { zarku_molden_module::store_scf_energy(1, -1.0); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("| Error: store_scf_energy: SCF cycle 1 of snapshot "),
              std::string::npos);
    EXPECT_NE(f.output.find(" is outside the Molden record"), std::string::npos) << f.output;
}

TEST(MoldenOrder, DAndFBlocksAreReordered) {
    testing::prepare_job("6-31GS.BAS", testing::asymmetric_water, 10);
    const int n = zarku_basis_module::nbasis;
    zarku_calculated_module::Qm_array<double> co;
    co.allocate(n, n);
    // Each coefficient equals its own 1-based index, so the reordered values show directly which
    // position they came from.
    for (int k = 1; k <= n; ++k)
        co(k, 2) = k;
    std::vector<double> out;
    zarku_molden_module::reorder_mo_coeffs(co, 2, out);
    const auto itype = zarku_basis_module::itype_view();
    // The first function with x power 2 is the xx that opens a d block; the s and p functions
    // before it must keep their places. For a block starting at k = 5, output positions 5 to 10
    // must hold 5, 7, 10, 6, 8 and 9.
    for (int k = 1; k <= n; ++k)
        if (itype(1, k) == 2) {
            // Engine xx, xy, yy, xz, yz, zz to xx, yy, zz, xy, xz, yz.
            const double want[6] = {1, 3, 6, 2, 4, 5};
            for (int p = 0; p < 6; ++p)
                EXPECT_EQ(out[k - 1 + p], k - 1 + want[p]);
            break;
        } else {
            EXPECT_EQ(out[k - 1], k);
        }
}

} // namespace
} // namespace zarku

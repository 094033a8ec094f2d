/*
 * Checks the basis reader and the basis record against counts, layouts and norms that can be
 * worked out by hand, using the basis files of the test data and small files written on the spot.
 * The reader works on process-wide records, so a test first sets the molecule, the job card and
 * the file name, then reads, then inspects the globals. Reads that must end the run go through
 * failure_of, which hands back the exit status and the job output. Raw vectors are indexed from 0,
 * while functions, shells and primitives in the views count from 1.
 */
#include "zarku/src/modules/basis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/basis_reader.h"
#include "zarku/src/modules/ecp.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/qm_job_support.h"

namespace zarku::zarku_basis_module {
namespace {

using zarku::testing::Captured_unit;
using zarku::testing::failure_of;
using zarku::testing::scratch_dir;
using zarku::testing::write_file;

const std::string basis_dir = std::string(KESTRO_TEST_DATA) + "/basis/";

// Points the molecule record at the module's own natom and xyz, with all atoms at the origin.
// Nuclear charges start equal to the atomic numbers, which lets the ECP test see the reader lower
// one of them.
void set_molecule(const std::vector<int>& elements) {
    auto& mol = zarku_molspec_module::zarku_molspec;
    zarku_molspec_module::natom = static_cast<int>(elements.size());
    mol.natom = &zarku_molspec_module::natom;
    mol.atomicno = elements;
    mol.nuccharge.assign(elements.begin(), elements.end());
    zarku_molspec_module::xyz.assign(3 * elements.size(), 0.0);
    mol.xyz = &zarku_molspec_module::xyz;
}

// Reads `file` for a molecule of these elements; returns the reader's status.
int read_basis(const std::string& file, const std::vector<int>& elements) {
    set_molecule(elements);
    // Drops switches left by an earlier test, such as ecp or hasffunctions.
    zarku_method_module::zarku_method = {};
    zarku_files_module::basisfilename = file;
    int ierr = 0, first = 0, last = 0;
    readbasis(static_cast<int>(elements.size()), 0, 0, first, last, ierr);
    return ierr;
}

// Returns the path and not the text, because the reader opens its basis by file name.
std::string synthetic(const std::string& text) {
    const auto path = scratch_dir("basis") / "TEST.BAS";
    write_file(path, text);
    return path.string();
}

// Self-overlap of sum_j c_j x^l y^m z^n exp(-a_j r^2) from the Gaussian moments
// int x^(2l) exp(-p x^2) dx = Gamma(l + 1/2) / p^(l + 1/2).
double self_overlap(const std::array<int, 3>& powers, const std::vector<double>& c,
                    const std::vector<double>& a) {
    // The double sum visits each pair of different primitives twice, as the square of a sum
    // requires. A single s primitive with exponent 0.5 and coefficient 1 gives p = 1 and
    // Gamma(1/2)^3 = pi^1.5, about 5.568.
    double s = 0.0;
    for (std::size_t j = 0; j < c.size(); ++j)
        for (std::size_t k = 0; k < c.size(); ++k) {
            double term = c[j] * c[k];
            for (const int l : powers)
                term *= std::tgamma(l + 0.5) / std::pow(a[j] + a[k], l + 0.5);
            s += term;
        }
    return s;
}

// Water is small enough to count by hand: oxygen has an S and an SP shell in STO-3G, and S, SP, SP
// and D in 6-31G*.
TEST(BasisReader, WaterFunctionCountsAndShellLayout) {
    struct Case {
        const char* file;
        // jbasis sums the primitives over shells, nprim over functions. For STO-3G these are 4 x 3
        // = 12 and 7 x 3 = 21, since an SP shell counts its three primitives once in the first and
        // four times in the second.
        int nbasis, nshell, jbasis, nprim, maxcontract;
        // First function of each shell, closed by nbasis + 1, so that the difference of neighbours
        // is a shell's size.
        std::vector<int> ksumtype;
        // Functions on oxygen, from which the expected atom ranges below are derived.
        int o_functions;
    };
    for (const Case& c : {
             Case{"STO-3G.BAS", 7, 4, 12, 21, 3, {1, 2, 6, 7, 8}, 5},
             Case{"6-31GS.BAS",
                  19,
                  8,
                  19,
                  6 + 4 * 3 + 4 * 1 + 6 + 2 * (3 + 1),
                  6,
                  {1, 2, 6, 10, 16, 17, 18, 19, 20},
                  15},
         }) {
        ASSERT_EQ(read_basis(basis_dir + c.file, {8, 1, 1}), 0) << c.file;
        EXPECT_EQ(nbasis, c.nbasis) << c.file;
        EXPECT_EQ(nshell, c.nshell) << c.file;
        EXPECT_EQ(jshell, c.nshell) << c.file;
        EXPECT_EQ(jbasis, c.jbasis) << c.file;
        EXPECT_EQ(nprim, c.nprim) << c.file;
        EXPECT_EQ(maxcontract, c.maxcontract) << c.file;
        EXPECT_EQ(zarku_basis.ksumtype, c.ksumtype) << c.file;
        // Shell 2 of oxygen is SP: s then x, y, z, sharing the exponents.
        EXPECT_EQ(zarku_basis.ktype[1], 4);
        EXPECT_EQ(zarku_basis.qnumber[1], 1);
        // qsbasis and qfbasis give, for a shell and a momentum, the first and last offset from the
        // shell's first function, both inclusive. In the SP shell s is offset 0 and p covers
        // offsets 1 to 3.
        EXPECT_EQ(zarku_basis.qsbasis(2, 0), 0);
        EXPECT_EQ(zarku_basis.qfbasis(2, 0), 0);
        EXPECT_EQ(zarku_basis.qsbasis(2, 1), 1);
        EXPECT_EQ(zarku_basis.qfbasis(2, 1), 3);
        // Functions per hydrogen. For 6-31G* this is (19 - 15) / 2 = 2, so the atoms start at
        // functions 1, 16 and 18 and end at 15, 17 and 19.
        const int h = (c.nbasis - c.o_functions) / 2;
        EXPECT_EQ(zarku_basis.first_basis,
                  (std::vector<int>{1, c.o_functions + 1, c.o_functions + h + 1}))
            << c.file;
        EXPECT_EQ(zarku_basis.last_basis,
                  (std::vector<int>{c.o_functions, c.o_functions + h, c.nbasis}))
            << c.file;
        EXPECT_EQ(zarku_basis.basis_atom.front(), 1);
        EXPECT_EQ(zarku_basis.basis_atom.back(), 3);
    }
    // The counting pass counts every element block of the file.
    EXPECT_EQ(zarku_basis.element_nshell[1], 2);
    EXPECT_EQ(zarku_basis.element_nshell[8], 4);
    // Carbon is not in the molecule, so its count can only come from the pass over the whole file.
    EXPECT_EQ(zarku_basis.element_nshell[6], 4);
    // 6-31G* oxygen d shell: Cartesian order and factors.
    const int d = zarku_basis.ksumtype[3];
    EXPECT_EQ(zarku_basis.ktype[3], 6);
    // KLMN holds three powers per function. With the d shell starting at function 10, the slice
    // runs from element 27 up to 45 and gives xx, xy, yy, xz, yz, zz.
    const std::vector<int> klmn(zarku_basis.KLMN.begin() + 3 * (d - 1),
                                zarku_basis.KLMN.begin() + 3 * (d + 5));
    EXPECT_EQ(klmn, (std::vector<int>{2, 0, 0, 1, 1, 0, 0, 2, 0, 1, 0, 1, 0, 1, 1, 0, 0, 2}));
    const double r3 = std::sqrt(3.0);
    // A mixed function such as xy needs sqrt(3) times the factor of xx to reach the same norm,
    // because its double-factorial product is 1 instead of 3.
    const std::vector<double> cons(zarku_basis.cons.begin() + d - 1,
                                   zarku_basis.cons.begin() + d + 5);
    for (int j = 0; j < 6; ++j)
        EXPECT_DOUBLE_EQ(cons[j], (std::vector<double>{1, r3, 1, r3, r3, 1})[j]) << j;
    // The xz, yz, zz columns take the (1,1,0) contraction factor: sqrt(3) over xy, yy.
    auto norm = zarku_basis.norm_coeff_view();
    EXPECT_NEAR(norm(1, d + 5) / norm(1, d + 2), r3, 1e-12);
    EXPECT_NEAR(norm(1, d + 3) / norm(1, d + 1), r3, 1e-12);
    // dcoeff holds the file coefficients until normalize_basis.
    EXPECT_EQ(dcoeff_view()(1, d + 5), 1.0);
}

// Every normalised function has unit self-overlap; so has every function built the way the
// integral code builds it, from its shell's representative norm_coeff column times cons.
TEST(BasisReader, NormalisedFunctionsHaveUnitSelfOverlap) {
    // Carbon and nitrogen join the water atoms so that more element blocks of each file are
    // covered.
    for (const char* file : {"STO-3G.BAS", "6-31GS.BAS", "6-31GSS.BAS", "CC-PVDZ.BAS"}) {
        ASSERT_EQ(read_basis(basis_dir + file, {8, 1, 1, 6, 7}), 0) << file;
        auto norm = zarku_basis.norm_coeff_view();
        for (int s = 1; s <= nshell; ++s) {
            const int first = zarku_basis.ksumtype[s - 1];
            // An SP shell passes through this loop twice, once for s and once for p, with the same
            // exponents but different coefficients.
            for (int l = zarku_basis.qstart[s - 1]; l <= zarku_basis.qfinal[s - 1]; ++l) {
                // The offset l lands on a function whose power lies along one axis: s at 0, x at
                // 1, yy at 2. For a d shell starting at function 10 the column is 12, the yy
                // function.
                const int rep = first + l;
                for (int f = first + zarku_basis.qsbasis(s, l);
                     f <= first + zarku_basis.qfbasis(s, l); ++f) {
                    std::vector<double> c, a;
                    for (int k = 1; k <= zarku_basis.kprim[s - 1]; ++k) {
                        // cons turns the representative's coefficient into that of function f; for
                        // xy it supplies the sqrt(3) that the yy column lacks.
                        c.push_back(norm(k, rep) * zarku_basis.cons[f - 1]);
                        a.push_back(zarku_basis.prim_expo_view()(k, f));
                    }
                    const std::array<int, 3> pw = {zarku_basis.klmn_view()(1, f),
                                                   zarku_basis.klmn_view()(2, f),
                                                   zarku_basis.klmn_view()(3, f)};
                    EXPECT_NEAR(self_overlap(pw, c, a), 1.0, 1e-12)
                        << file << " shell " << s << " function " << f;
                }
            }
        }
        // Comes after the shell check because it rewrites dcoeff, which the loop below reads;
        // until this call dcoeff still holds the file's numbers.
        normalize_basis();
        for (int f = 1; f <= nbasis; ++f) {
            std::vector<double> c, a;
            for (int k = 1; k <= ncontract[f - 1]; ++k) {
                c.push_back(dcoeff_view()(k, f));
                a.push_back(aexp_view()(k, f));
            }
            const std::array<int, 3> pw = {itype_view()(1, f), itype_view()(2, f),
                                           itype_view()(3, f)};
            EXPECT_NEAR(self_overlap(pw, c, a), 1.0, 1e-12) << file << " function " << f;
        }
    }
}

// With one primitive the size of the coefficient is normalised away and only its sign remains:
// -3.0 at exponent 0.5 becomes -(1 / pi)^0.75, about -0.424.
TEST(BasisReader, SinglePrimitiveKeepsItsSignAfterNormalisation) {
    ASSERT_EQ(read_basis(synthetic("H 0\nS 1 1.00\n 0.5 -3.0\n****\n"), {1}), 0);
    normalize_basis();
    EXPECT_DOUBLE_EQ(dcoeff_view()(1, 1), -std::pow(2.0 * 0.5 / M_PI, 0.75));
}

// Accepted but unusual layouts. Where a line ends a block early, the shells read before it still
// count, and the read returns 0.
TEST(BasisReader, FileLayoutCases) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<int> elements;
        int nbasis;
        int h_shells; // element_nshell of H
    };
    // In the first case each H atom gets one s and three p functions, so two atoms give 8. The
    // second lists helium before hydrogen in the molecule but not in the file, so blocks have to
    // be found by symbol, not by position.
    const Case cases[] = {
        {"repeated block appends its shells",
         "H 0\nS 1 1.0\n 1.0 1.0\n****\nH 0\nP 1 1.0\n 0.5 1.0\n****\n",
         {1, 1},
         8,
         2},
        {"lower-case symbols are found",
         "h 0\nS 1 1.0\n 1.0 1.0\n****\nHe 0\nS 1 1.0\n 2.0 1.0\n****\n",
         {2, 1},
         2,
         1},
        {"lower-case label ends the block",
         "H 0\nS 1 1.0\n 1.0 1.0\nsp 1 1.0\n 1.0 1.0 1.0\n****\n",
         {1},
         1,
         1},
        {"shell line without scale ends the block",
         "H 0\nS 1 1.0\n 1.0 1.0\nP 1\n 1.0 1.0\n****\n",
         {1},
         1,
         1},
        {"comma separated, D exponents",
         "! comment\nH,0\nS,2,1.0\n 1.0D+00,0.5D0\n 2.5d-01, 0.5\n****\n",
         {1},
         1,
         1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(read_basis(synthetic(c.text), c.elements), 0) << c.name;
        EXPECT_EQ(nbasis, c.nbasis) << c.name;
        EXPECT_EQ(zarku_basis.element_nshell[1], c.h_shells) << c.name;
        // The closing entry has to follow the functions actually kept, also when a block was cut
        // short.
        EXPECT_EQ(zarku_basis.ksumtype.back(), nbasis + 1) << c.name;
    }
    // The repeated block's shells come in file order: S then P, for each H atom.
    ASSERT_EQ(read_basis(synthetic(cases[0].text), {1, 1}), 0);
    // ktype is the number of functions in a shell: 1 for S, 3 for P.
    EXPECT_EQ(zarku_basis.ktype, (std::vector<int>{1, 3, 1, 3}));
    // Function 2 is the first p function of the first atom, so its exponent comes from the second
    // H block.
    EXPECT_DOUBLE_EQ(zarku_basis.prim_expo_view()(1, 2), 0.5);
    ASSERT_EQ(read_basis(synthetic(cases[4].text), {1}), 0);
    // The second primitive is written 2.5d-01, so this also covers the lower-case exponent letter.
    EXPECT_DOUBLE_EQ(aexp_view()(2, 1), 0.25);
}

// Each of these files must end the run with status 1. The expected texts are fragments, because
// the full message also contains the path of the test file.
TEST(BasisReader, RefusedFiles) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<int> elements;
        const char* message;
    };
    // All fifteen primitive lines are readable, so only their number can be the reason for
    // refusal. The string is a named constant because the table below keeps a bare pointer into
    // it.
    const std::string fifteen = [] {
        std::string s = "O 0\nS 15 1.0\n";
        for (int k = 0; k < 15; ++k)
            s += " 1.0 1.0\n";
        return s + "****\n";
    }();
    const Case cases[] = {
        {"element absent",
         "H 0\nS 1 1.0\n 1.0 1.0\n****\n",
         {1, 2},
         "| Error: No basis functions for element HE (atom 2) in basis file "},
        {"block without separator hides the next element",
         "H 0\nS 1 1.0\n 1.0 1.0\nO 0\nS 1 1.0\n 1.0 1.0\n****\n",
         {8, 1},
         "| Error: No basis functions for element O (atom 1)"},
        {"too many primitives",
         fifteen.c_str(),
         {8},
         "| Error: Shell 1 (S) of element O in basis file "},
        {"no primitives",
         "H 0\nS 1 1.0\n 1.0 1.0\nP 0 1.0\n****\n",
         {1},
         "| Error: Shell 2 (P) of element H in basis file "},
        {"unreadable primitive",
         "H 0\nS 2 1.0\n 1.0 1.0\n 1.0 x\n****\n",
         {1},
         "| Error: Unreadable primitive line 4 of basis file "},
        {"file ends inside a shell",
         "H 0\nS 3 1.0\n 1.0 1.0\n",
         {1},
         "ends before its 3 primitive lines"},
    };
    for (const Case& c : cases) {
        // Written outside failure_of, so that the exit caught there comes from the read alone.
        const std::string file = synthetic(c.text);
        const auto f = failure_of([&] { read_basis(file, c.elements); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.output.find(c.message), std::string::npos) << c.name << "\n" << f.output;
    }
    // The file path stands between the two parts of this message, so the part with the limits is
    // looked for separately.
    const auto f = failure_of([&] { read_basis(synthetic(fifteen), {8}); });
    EXPECT_NE(f.output.find("has 15 primitives; 1 to 14 are supported"), std::string::npos)
        << f.output;
    const auto missing = failure_of([&] { read_basis(basis_dir + "NO-SUCH.BAS", {1}); });
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("| Error: Failed to open basis file."), std::string::npos);
}

TEST(BasisReader, FAndGShells) {
    // Status 36 reports the F shell but does not stop the read: the record is filled, with 1 + 10
    // = 11 functions.
    ASSERT_EQ(
        read_basis(synthetic("H 0\nS 1 1.0\n 1.0 1.0\nF 2 1.0\n 1.0 0.5\n 0.3 0.5\n****\n"), {1}),
        36);
    EXPECT_TRUE(zarku_method_module::zarku_method.hasffunctions);
    EXPECT_EQ(nbasis, 11);
    EXPECT_EQ(zarku_basis.ktype[1], 10);
    EXPECT_EQ(zarku_basis.qsbasis(2, 3), 0);
    EXPECT_EQ(zarku_basis.qfbasis(2, 3), 9);
    // The factor of a mixed f function is the root of 15 over the double factorials of its powers:
    // sqrt(15 / 3) = sqrt(5) for xxy and sqrt(15) for xyz.
    const double r5 = std::sqrt(5.0), r15 = std::sqrt(15.0);
    const std::vector<double> cons(zarku_basis.cons.begin() + 1, zarku_basis.cons.end());
    const std::vector<double> want = {1, r5, r5, 1, r5, r15, r5, r5, r5, 1};
    for (int j = 0; j < 10; ++j)
        EXPECT_NEAR(cons[j], want[j], 1e-15) << j;
    // yyy is the axial representative of the shell.
    EXPECT_EQ(zarku_basis.klmn_view()(2, 2 + 3), 3);

    // The G shell is reported by status 37 and gets no entry of its own, so the P shell behind it
    // becomes shell 2.
    EXPECT_EQ(
        read_basis(
            synthetic("H 0\nS 1 1.0\n 1.0 1.0\nG 1 1.0\n 1.0 1.0\nP 1 1.0\n 0.5 1.0\n****\n"), {1}),
        37);
    // The rest of the block is still read.
    EXPECT_EQ(zarku_basis.ktype[1], 3);
}

// The counts passed are atoms, shells and functions. The sizes follow from them: 3 + 1 = 4 for
// ksumtype, 3 x 4 = 12 for Qsbasis, and 14 primitives x 5 functions = 70 for norm_coeff.
TEST(BasisRecord, AllocationFollowsTheCounts) {
    Zarku_basis_type rec;
    allocate_zarku_basis(rec, 2, 3, 5);
    EXPECT_EQ(rec.ksumtype.size(), 4u);
    EXPECT_EQ(rec.Qsbasis.size(), 12u);
    EXPECT_EQ(rec.norm_coeff.size(), 70u);
    rec.cons[0] = 7.0;
    rec.kstart[0] = 9;
    allocate_zarku_basis(rec, 2, 3, 5);
    EXPECT_EQ(rec.cons[0], 0.0); // zeroed on every call
    EXPECT_EQ(rec.kstart[0], 9); // kept for the same counts
    // Larger counts get larger arrays, never a reuse of the small ones.
    allocate_zarku_basis(rec, 4, 6, 10);
    EXPECT_EQ(rec.first_basis.size(), 4u);
    EXPECT_EQ(rec.Qfbasis.size(), 24u);
    EXPECT_EQ(rec.KLMN.size(), 30u);
    // Set by hand because no basis file is read here. The pair factors then take 3 x 3 primitives
    // times 4 x 4 momenta, 144 in all.
    jbasis = 3;
    allocate_basis(rec);
    EXPECT_EQ(rec.prim_pair_factor.size(), 144u);
    EXPECT_EQ(ppri.size(), 27u);
    rec.pair_factor(3, 2, 1, 3) = 5.0;
    // The two primitive indices count from 1 and the two momenta from 0, with the first index
    // running fastest: 2 + 3 x (1 + 3 x 13) = 122.
    EXPECT_EQ(rec.prim_pair_factor[2 + 3 * (1 + 3 * (1 + 4 * 3))], 5.0);
    deallocate_zarku_basis(rec);
    EXPECT_TRUE(rec.ksumtype.empty());
    EXPECT_TRUE(apri.empty());
    // A negative count gives an empty array, yet ksumtype keeps one entry, the closing one of a
    // basis without shells.
    allocate_zarku_basis(rec, -1, 0, 0);
    EXPECT_TRUE(rec.first_basis.empty());
    EXPECT_EQ(rec.ksumtype.size(), 1u);

    // The arrays made below take their length from this global, not from the record passed in.
    nbasis = 4;
    allocate_host_xc_basis(rec, 0);
    EXPECT_TRUE(phiwupa.empty());
    allocate_host_xc_basis(rec, 1);
    EXPECT_EQ(dphidzwupa.size(), 4u);
    deallocate_host_xc_basis(rec, 1);
    EXPECT_TRUE(phiwupa.empty());
}

TEST(BasisRecord, IntegralWorkIsSizedFromTheBasis) {
    ASSERT_EQ(read_basis(basis_dir + "6-31GS.BAS", {8, 1, 1}), 0);
    // 56 = 1 + 3 + 6 + 10 + 15 + 21, the Cartesian functions of momenta 0 through 5.
    EXPECT_EQ(ncart_work, 56);
    EXPECT_EQ(boys_order_work, 10);
    EXPECT_EQ(attrawupaopt.size(), 3u * 56 * 56 * 6);
    // Reading a smaller basis after a larger one shows that the work arrays shrink as well.
    ASSERT_EQ(read_basis(basis_dir + "STO-3G.BAS", {1, 1}), 0);
    EXPECT_EQ(ncart_work, 4); // s shells only: momenta 0 and 1
    EXPECT_EQ(attrawupa.size(), 4u * 4 * 3);
    EXPECT_EQ(ycutoff.size(), 4u);
}

TEST(BasisRecord, SummaryPrintout) {
    ASSERT_EQ(read_basis(basis_dir + "STO-3G.BAS", {8, 1, 1}), 0);
    print_zarku_basis(zarku_basis, 0); // nothing to write to
    // Unit 77 is bound only after the call with unit 0, so the captured text holds a single
    // summary.
    Captured_unit out(77);
    print_zarku_basis(zarku_basis, 77);
    EXPECT_EQ(out.text(), "\n============== BASIS INFOS ==============\n BASIS FUNCTIONS =    7\n"
                          " NSHELL =    4 NPRIM  =   21\n JSHELL =    4 JBASIS =   12\n\n");
}

// Calls the reader directly, since read_basis passes 0 for both ends of the atom range. Atoms 2
// and 3 are the hydrogens with two functions each, so behind oxygen's 15 functions they cover 16
// to 19.
TEST(BasisReader, FirstAndLastFunctionOfChosenAtoms) {
    set_molecule({8, 1, 1});
    zarku_method_module::zarku_method = {};
    zarku_files_module::basisfilename = basis_dir + "6-31GS.BAS";
    int ierr = 0, first = 0, last = 0;
    readbasis(3, 2, 3, first, last, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(first, 16);
    EXPECT_EQ(last, 19);
}

// With ECPs, elements missing from the basis file come from the custom basis file; every shell
// gets its ECP component codes, and the normalised coefficients go to the ECP tables.
TEST(BasisReader, EcpRoadTakesMissingElementsFromTheCustomFile) {
    const auto dir = scratch_dir("ecp");
    write_file(dir / "main.bas", "H 0\nS 2 1.0\n 1.0 0.5\n 0.2 0.5\n****\n");
    write_file(dir / "custom.bas", "I 0\nSP 1 1.0\n 0.3 1.0 1.0\nD 1 1.0\n 0.4 1.0\n****\n");
    // The 46 in this block is what lowers iodine's charge from 53 to the 7 expected below.
    write_file(dir / "test.ecp", "I 0\n3 46\n1 ul\n2 1.0 -1.0\n****\n");
    set_molecule({53, 1});
    zarku_method_module::zarku_method = {};
    zarku_method_module::zarku_method.ecp = true;
    // ECP and custom file names hold 80 characters: read from inside the folder.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    zarku_files_module::basisfilename = "main.bas";
    zarku_files_module::basiscustname = "custom.bas";
    zarku_files_module::ecpfilename = "test.ecp";
    // Has to exist before the read, because the warning about hydrogen is written while the reader
    // runs.
    Captured_unit out(zarku_files_module::ioutfile);
    int ierr = 0, first = 0, last = 0;
    readbasis(2, 0, 0, first, last, ierr);
    // The unit is closed and the folder restored ahead of the ASSERT below, so a failed read does
    // not leave later tests in the wrong folder.
    kestro::units::close(zarku_files_module::iecpfile);
    std::filesystem::current_path(old);
    EXPECT_EQ(out.text(), "  \nWARNING: NO ECP FOR ATOM H    2\n");
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(nbasis, 11);
    // Shells follow the atoms of the molecule, not the files: SP and D of iodine from the custom
    // file, then S of hydrogen from the main one.
    EXPECT_EQ(zarku_basis.ktype, (std::vector<int>{4, 6, 1}));
    EXPECT_EQ(zarku_ecp_module::kmin, (std::vector<int>{0, 5, 1}));
    // The D shell spans codes 5 to 10, one for each of its six Cartesian components.
    EXPECT_EQ(zarku_ecp_module::kmax, (std::vector<int>{0, 10, 1}));
    EXPECT_EQ(zarku_ecp_module::ktypecp, (std::vector<int>{0, 3, 1}));
    // 66 = 11 x 12 / 2, the number of function pairs when each pair counts once.
    EXPECT_EQ(zarku_ecp_module::nbf12, 66);
    EXPECT_EQ(zarku_molspec_module::zarku_molspec.nuccharge, (std::vector<double>{7, 1}));
    // The order matters: the ECP table takes whatever dcoeff holds at the time of the copy.
    normalize_basis();
    zarku_ecp_module::store_basis_to_ecp();
    // The table runs shell by shell over primitives: slot 0 is the SP shell, slot 1 the D shell,
    // which starts at function 5, and slots 2 and 3 are the two primitives of hydrogen, function
    // 11.
    EXPECT_EQ(zarku_ecp_module::eta[0], dcoeff_view()(1, 1));
    EXPECT_EQ(zarku_ecp_module::eta[1], dcoeff_view()(1, 5));
    EXPECT_EQ(zarku_ecp_module::eta[3], dcoeff_view()(2, 11));
}

} // namespace
} // namespace zarku::zarku_basis_module

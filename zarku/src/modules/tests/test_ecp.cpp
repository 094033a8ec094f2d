/*
 * Checks how ECP files are read into the module's term tables, and how the tables that take over
 * basis and operator data are laid out. The reader tests write a small text to a scratch file, set
 * a molecule, run readecp and then inspect module-level variables. That state outlives a test, so
 * the molecule is set afresh for the reads, and the table tests fill in the basis data they use.
 * The last tests cover the refusal of ecpint and the expansion of repeat counts such as 3*1.5.
 */
#include "zarku/src/modules/ecp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/basis_text.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/qm_job_support.h"

namespace zarku::zarku_ecp_module {
namespace {

using zarku::testing::Captured_unit;
using zarku::testing::failure_of;
using zarku::testing::scratch_dir;
using zarku::testing::write_file;

// Charges are reset to the atomic numbers because readecp lowers them by the core electrons:
// iodine goes from 53 to 7 when 46 are removed. Without the reset a second read would start from
// the lowered value. mol.natom is a pointer aimed at the module's own count, so both give the same
// number.
void set_molecule(const std::vector<int>& elements) {
    auto& mol = zarku_molspec_module::zarku_molspec;
    zarku_molspec_module::natom = static_cast<int>(elements.size());
    mol.natom = &zarku_molspec_module::natom;
    mol.atomicno = elements;
    mol.nuccharge.assign(elements.begin(), elements.end());
}

// Reads an ECP file of this text for the molecule; returns what the job output received.
void prepare(const std::string& text, const std::vector<int>& elements) {
    // Kept apart from the read so that a test can set everything up first and run only readecp
    // under failure_of.
    const auto path = scratch_dir("ecp") / "test.ecp";
    write_file(path, text);
    zarku_files_module::ecpfilename = path.string();
    set_molecule(elements);
}

std::string read_ecp(const std::string& text, const std::vector<int>& elements) {
    prepare(text, elements);
    Captured_unit out(zarku_files_module::ioutfile);
    readecp();
    // Detaches the unit from this scratch file before another call prepares the next text.
    kestro::units::close(zarku_files_module::iecpfile);
    return out.text();
}

// Iodine (Z 53) with two blocks of 3 and 2 terms, chlorine (Z 17) with one block.
const std::string two_entries = "! synthetic ECP\n"
                                "I 0\n"
                                "3 46\n"
                                "3 ul\n"
                                "2 1.5 -10.0\n"
                                "1 2.5 -20.0\n"
                                "0 3.5 -30.0\n"
                                "2 s-ul\n"
                                "2 4.5 40.0\n"
                                "2 5.5 50.0\n"
                                "****\n"
                                "CL 0\n"
                                "2 10\n"
                                "1 ul\n"
                                "2 0.7 -1.0\n"
                                "****\n";

// Two iodine atoms take 5 terms each, so necprim is 10; the chlorine entry adds nothing because no
// atom uses it. Term ranges are 1-based, inclusive and run on from atom to atom: atom 1 holds 1-3
// and 4-5, atom 3 holds 6-8 and 9-10. Hydrogen has no entry, so its ranges stay 0, its charge
// stays 1 and the warning gives its position, 2.
TEST(EcpReader, TermsBlocksAndChargesPerAtom) {
    const std::string out = read_ecp(two_entries, {53, 1, 53});
    EXPECT_EQ(necprim, 10);
    EXPECT_EQ(nelecp, (std::vector<int>{46, 0, 46}));
    EXPECT_EQ(lmaxecp, (std::vector<int>{3, 0, 3}));
    EXPECT_EQ(zarku_molspec_module::zarku_molspec.nuccharge, (std::vector<double>{7, 1, 7}));
    const auto first = kfirst_view();
    const auto last = klast_view();
    EXPECT_EQ(first(1, 1), 1);
    EXPECT_EQ(first(2, 1), 4);
    EXPECT_EQ(last(1, 1), 3);
    EXPECT_EQ(last(2, 1), 5);
    EXPECT_EQ(first(1, 3), 6);
    EXPECT_EQ(first(2, 3), 9);
    EXPECT_EQ(last(1, 3), 8);
    EXPECT_EQ(last(2, 3), 10);
    for (int j = 1; j <= max_blocks; ++j) {
        EXPECT_EQ(first(j, 2), 0) << j;
        EXPECT_EQ(last(j, 2), 0) << j;
    }
    EXPECT_EQ(nlp, (std::vector<int>{2, 1, 0, 2, 2, 2, 1, 0, 2, 2}));
    // The vectors count from 0: zlp[4] is term 5, the last of atom 1, and clp[7] is term 8, the
    // third of atom 3.
    EXPECT_DOUBLE_EQ(zlp[4], 5.5);
    EXPECT_DOUBLE_EQ(clp[7], -30.0);
    EXPECT_EQ(out, "  \nWARNING: NO ECP FOR ATOM H    2\n");
}

TEST(EcpReader, ElementsWithoutEntries) {
    struct Case {
        const char* name;
        const char* text;
    };
    // Neither text ends with ****, so skipping an entry must also stop at the end of the file.
    for (const Case c : {Case{"other elements only", "CL 0\n2 10\n1 ul\n2 0.7 -1.0\n"},
                         Case{"small letters are not converted", "h 0\n1 0\n1 ul\n2 0.7 -1.0\n"}}) {
        const std::string out = read_ecp(c.text, {1, 1});
        EXPECT_EQ(necprim, 0) << c.name;
        EXPECT_TRUE(clp.empty()) << c.name;
        // Six block slots for each of the 2 atoms give 12 zeros.
        EXPECT_EQ(kfirst, std::vector<int>(12, 0)) << c.name;
        EXPECT_EQ(zarku_molspec_module::zarku_molspec.nuccharge, (std::vector<double>{1, 1}));
        EXPECT_EQ(out, "  \nWARNING: NO ECP FOR ATOM H    1\n  \nWARNING: NO ECP FOR ATOM H    2\n")
            << c.name;
    }
}

TEST(EcpReader, SecondReadReplacesTheTables) {
    read_ecp(two_entries, {53, 53});
    // The molecule shrinks from two atoms to one and the terms from 10 to 1, so anything left from
    // the first read would show in the sizes.
    read_ecp(two_entries, {17});
    EXPECT_EQ(necprim, 1);
    EXPECT_EQ(nelecp, (std::vector<int>{10}));
    EXPECT_EQ(kfirst.size(), 6u);
}

TEST(EcpReader, RefusedFiles) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    std::string seven = "I 0\n3 46\n";
    for (int j = 0; j < 7; ++j)
        seven += "1 ul\n2 1.0 1.0\n";
    // The second case announces 4 terms and supplies 1. In the third the x stands on the fourth
    // line of the text, which fixes that the message counts lines from 1.
    const Case cases[] = {
        {"more than six blocks", seven,
         "| Error: More than 6 ECP blocks of element I in ECP file "},
        {"terms cut short", "I 0\n3 46\n4 ul\n2 1.0 1.0\n", "ECP block 1 of element I"},
        {"unreadable term", "I 0\n3 46\n1 ul\n2 x 1.0\n****\n",
         "| Error: Unreadable ECP term on line 4 of "},
    };
    for (const Case& c : cases) {
        prepare(c.text, {53});
        const auto f = failure_of([] { readecp(); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.output.find(c.message), std::string::npos) << c.name << "\n" << f.output;
    }
    zarku_files_module::ecpfilename = (scratch_dir("none") / "missing.ecp").string();
    const auto f = failure_of([] { readecp(); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("| Error: Failed to open ECP file "), std::string::npos);
}

TEST(EcpTables, PackedIndexOperatorAndCoefficientHandOver) {
    allocate_ecp_tables(5, 2, 5);
    // The triangle of 5 functions is packed into 5*6/2 = 15 entries. The pair (3,5) has index
    // 5*4/2 + 3 = 13 in either order, and gout holds 5^4 = 625 values.
    EXPECT_EQ(nbf12, 15);
    EXPECT_EQ(kp2(3, 5), 13);
    EXPECT_EQ(kp2(5, 3), 13);
    EXPECT_EQ(kp2(1, 1), 1);
    EXPECT_EQ(kp2(2, 1), 2);
    EXPECT_EQ(gout.size(), 625u);
    EXPECT_EQ(fprod.size(), 81u);

    namespace b = zarku_basis_module;
    b::nbasis = 2;
    std::vector<double> o = {1, 2, 3, 4};
    ecpoperator({o.data(), 2, 2});
    EXPECT_EQ(o, (std::vector<double>{1, 2, 3, 4})); // integrals all zero
    ecp_int[0] = 10;
    ecp_int[1] = 20;
    ecp_int[2] = 30;
    // The packed values belong to (1,1), (2,1) and (2,2). They are added, not assigned, and the
    // off-diagonal 20 goes to both halves: 2 becomes 22 and 3 becomes 23.
    ecpoperator({o.data(), 2, 2});
    EXPECT_EQ(o, (std::vector<double>{11, 22, 23, 34}));

    // An S shell of 3 primitives, then a P shell of 2.
    b::nshell = 2;
    b::maxcontract = 3;
    b::zarku_basis.kprim = {3, 2};
    b::zarku_basis.ktype = {1, 3};
    // Each function has maxcontract = 3 slots, so the P shell's functions start at 4, 7 and 9.
    // Only the first function of a shell is taken, and only its kprim values, so the padding zero
    // must not reach eta.
    b::dcoeff = {1, 2, 3, 4, 5, 0, 7, 8, 0, 9, 9, 9};
    store_basis_to_ecp();
    EXPECT_EQ(eta, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(EcpTables, IntegralsAreNotComputedSilently) {
    const auto f = failure_of([] { ecpint(); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("| Error: ECP integrals are not available"), std::string::npos);
}

} // namespace
} // namespace zarku::zarku_ecp_module

namespace zarku::basis_text {
namespace {

TEST(BasisText, RepeatCountsExpandNoFurtherThanALineHoldsValues) {
    // Found by fuzzing the ECP reader: "55555552*0" filled memory with copies of one value.
    const auto v = items("2*7 55555552*0 3");
    // The two sevens leave line_width - 2 places, which the zeros fill; the closing 3 no longer
    // fits.
    ASSERT_EQ(v.size(), line_width);
    EXPECT_EQ(v[0], "7");
    EXPECT_EQ(v[1], "7");
    EXPECT_EQ(v[2], "0");
    EXPECT_EQ(items("3*1.5 2"), (std::vector<std::string>{"1.5", "1.5", "1.5", "2"}));
}

} // namespace
} // namespace zarku::basis_text

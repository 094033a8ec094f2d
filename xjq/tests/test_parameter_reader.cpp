// The user's parameter file: reading its lines and writing them into the chosen method's tables.
#include "xjq/parameter_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kestro/qmmm/tests/method_flags.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_parameters.h"
#include "xjq/tests/qmmm_test_system.h"

namespace kestro {
namespace {

using namespace qm2_parameters;
using qmmm_qmtheorymodule::Qmtheorytype;

using qmmm_test::method;

// Reads a parameter file of `text`, then fills the tables for `name`.
void with_file(const std::string& text, std::string_view name) {
    // The temporary stream is closed at the end of its statement, so the text is on disk before
    // the read. Reading only fills the entry list; initializeparameter applies it to the tables,
    // so it has to come second. The file can go in between because the list is held in memory.
    const std::string path = testing::temp_path("params");
    std::ofstream(path) << text;
    parameterreader::readparameterfile(path);
    std::remove(path.c_str());
    initializeparameter(method(name));
}

class User_parameters : public ::testing::Test {
protected:
    // The list and the tables outlive a test. The empty path drops the entries first, then the
    // refill restores the tables; in the other order the entries would be applied once more.
    void TearDown() override {
        parameterreader::readparameterfile("");
        initializeparameter(Qmtheorytype{});
    }
};

TEST_F(User_parameters, EntriesWriteTheChosenMethodsTables) {
    initializeparameter(Qmtheorytype{});
    // A copy taken while no entries are held, used below as the reference for values that must
    // stay unchanged.
    const Tables built_in = tables;

    // The lower-case line counts and the one after END does not, hence one entry and -52.5 instead
    // of 1.0.
    with_file("uss c -52.5\nEND\nUSS C 1.0\n", "MNDO");
    EXPECT_EQ(parameterreader::getnumberparameterentries(), 1);
    EXPECT_EQ(tables.mndo.uss(6), -52.5);
    EXPECT_EQ(tables.mndo.uss(1), built_in.mndo.uss(1));
    EXPECT_EQ(tables.am1.uss(6), built_in.am1.uss(6));
    EXPECT_EQ(tables.mndo.upp(6), built_in.mndo.upp(6));
    // The same list is applied again for another method without a new read. Each fill starts from
    // the built-in values, so the MNDO change disappears.
    initializeparameter(method("AM1"));
    EXPECT_EQ(tables.am1.uss(6), -52.5);
    EXPECT_EQ(tables.mndo.uss(6), built_in.mndo.uss(6));

    struct Case {
        const char* name;
        std::string file;
        const char* method;
        // A function and not a value, because the tables are refilled for each case and must be
        // read after that.
        std::function<double()> value;
        double expected;
    };
    // In an FN key the first digit picks the array and the second the term: FN34 for oxygen lands
    // in fn3(4, 8). The NUM_FN pair places the rounding limit between 2.7 and 2.8, where rounding
    // to nearest would give 3 for both. An unknown element costs only its own line, whereas an
    // unreadable value or a blank line drops everything after it; the following USS line in each
    // file shows which happened.
    const Case cases[] = {
        {"the later line wins", "ZS H 1.2\nZS H 1.3\n", "PM3",
         [] { return tables.pm3.s_orb_exp(1); }, 1.3},
        {"NUM_FN 2.8 rounds up", "NUM_FN C 2.8\n", "AM1",
         [] { return double(tables.am1.num_fn(6)); }, 3},
        {"NUM_FN 2.7 rounds down", "NUM_FN C 2.7\n", "AM1",
         [] { return double(tables.am1.num_fn(6)); }, 2},
        {"FN12 is K of term 2", "FN12 O 0.5\n", "PM3", [] { return tables.pm3.fn1(2, 8); }, 0.5},
        {"FN34 is M of term 4", "fn34 o 2.25\n", "AM1", [] { return tables.am1.fn3(4, 8); }, 2.25},
        {"OPNQ keys act under RM1", "QXD_S N 25.0\nUSS N 1.0\n", "RM1",
         [] { return tables.qxd_s(7); }, 25.0},
        {"RM1 takes no method key", "QXD_S N 25.0\nUSS N 1.0\n", "RM1",
         [] { return tables.rm1.uss(7); }, built_in.rm1.uss(7)},
        {"a key is compared on its first 8 characters", "QXD_NEFFX H 0.5\n", "PM3",
         [] { return tables.qxd_neff(1); }, 0.5},
        {"Fortran exponent and comma separators", "USS, C, -5.25d1\n", "MNDO",
         [] { return tables.mndo.uss(6); }, -52.5},
        {"an unknown element is skipped", "USS Xx 1.0\nUSS C -1.0\n", "MNDO",
         [] { return tables.mndo.uss(6); }, -1.0},
        {"a value that cannot be read ends the list", "USS C abc\nUSS C -1.0\n", "MNDO",
         [] { return tables.mndo.uss(6); }, built_in.mndo.uss(6)},
        {"a blank line ends the list", "UPP C -2.0\n\nUSS C -1.0\n", "MNDO",
         [] { return tables.mndo.uss(6); }, built_in.mndo.uss(6)},
        {"lines before the blank one stand", "UPP C -2.0\n\nUSS C -1.0\n", "MNDO",
         [] { return tables.mndo.upp(6); }, -2.0},
        {"no END: read to the end", "USS C -1.0\nUSS C -3.0", "MNDO",
         [] { return tables.mndo.uss(6); }, -3.0},
        {"another method's key has no effect", "UDD C -1.0\n", "MNDO",
         [] { return tables.mndo.udd(6); }, 0.0},
        {"GNN under AM1/D", "GNN P 0.5\n", "AM1/D", [] { return tables.am1d.gnn(15); }, 0.5},
        {"PDDG terms under PDDG/PM3", "PDDGE1 H 0.7\n", "PDDG-PM3",
         [] { return tables.pddgpm3.pddge1(1); }, 0.7},
        {"POCORD under PM6", "POCORD Fe 1.5\n", "PM6", [] { return tables.pm6.rho_core(26); }, 1.5},
        {"an unsupported element still takes the value", "USS Sn -1.0\n", "MNDO",
         [] { return tables.mndo.uss(50); }, -1.0},
    };
    for (const Case& c : cases) {
        with_file(c.file, c.method);
        EXPECT_EQ(c.value(), c.expected) << c.name;
    }
    // Relies on the last case above, which wrote a value for element 50: storing a parameter does
    // not make the element supported.
    EXPECT_FALSE(tables.mndo.supported(50));
}

TEST_F(User_parameters, ListRulesAndLargeFiles) {
    parameterreader::readparameterfile("");
    EXPECT_EQ(parameterreader::getnumberparameterentries(), 0);
    EXPECT_FALSE(parameterreader::parameterfileexisting);
    parameterreader::readparameterfile("/no/such/parameter/file");
    EXPECT_EQ(parameterreader::getnumberparameterentries(), 0);
    // Entries count from one. An index past the end gives a placeholder with key Empty and atomic
    // number -1 in place of an error.
    const auto none = parameterreader::getparameterentry(1);
    EXPECT_EQ(none.key.trimmed(), "Empty");
    EXPECT_EQ(none.atomic_number, -1);

    // 1500 entries, all applied: ALP of every PM6 element, the last lines winning.
    std::string text;
    // Line i + 1 carries the value i, so entry 2 holds 1.0 and the last line, which wins, 1499.0.
    for (int i = 0; i < 1500; ++i)
        text += "ALP Fe " + std::to_string(i) + ".0\n";
    with_file(text, "PM6");
    EXPECT_EQ(parameterreader::getnumberparameterentries(), 1500);
    EXPECT_EQ(tables.pm6.alp(26), 1499.0);
    const auto e = parameterreader::getparameterentry(2);
    EXPECT_EQ(e.key.trimmed(), "ALP");
    EXPECT_EQ(e.symbol.view(), "Fe");
    EXPECT_EQ(e.atomic_number, 26);
    EXPECT_EQ(e.value, 1.0);
    EXPECT_EQ(parameterreader::getparameterentry(1501).atomic_number, -1);

    // A second read replaces the list held; a file that is empty or starts with END holds none.
    with_file("END\nUSS C 1.0\n", "MNDO");
    EXPECT_EQ(parameterreader::getnumberparameterentries(), 0);
    initializeparameter(method("PM6"));
    // The built-in value is back, so none of the 1500 earlier entries survived the second read.
    EXPECT_EQ(tables.pm6.alp(26), 1.3);
}

TEST_F(User_parameters, TheOptionReaderReadsTheNamedFile) {
    const std::string path = testing::temp_path("params");
    std::ofstream(path) << "GSS H 11.0\nEND\n";
    const auto r = qmmm_test::read_options(
        qmmm_test::qmmm_group("iqmatoms = 1, parameter_file = '" + path + "',"), {});
    // Removing the file before the tables are filled shows that the option reader has already
    // taken in its entries.
    std::remove(path.c_str());
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_EQ(parameterreader::getnumberparameterentries(), 1);
    // The method is chosen here, after the options were read, so the entry goes into the PM3
    // table.
    initializeparameter(method("PM3"));
    EXPECT_EQ(tables.pm3.gss(1), 11.0);
    qmmm_test::release_qmmm();
}

} // namespace
} // namespace kestro

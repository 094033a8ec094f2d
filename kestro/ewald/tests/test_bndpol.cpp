/*
 * Checks how ew_bndpol turns bond lists and a file of one polarizability per bond into partner
 * tables by atom, and how bond_pol turns such tables and a field into dipoles. The reader tests
 * supply input on unit 100, build a System from atom pairs and look at the exit status and log
 * that its run method returns. Results are left in nbnd, ibnd and pbnd, which belong to the
 * namespace and keep their contents between calls, so they are checked right after the run that
 * filled them. The projection test fills the same tables by hand and needs no file.
 */
#include "kestro/ewald/bndpol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"

namespace kestro::bndpol {
namespace {

using testing::exit_status_of;
using testing::slurp;
using testing::spit;

// status is -1 when the call returned normally and 1 when it stopped with a fatal message; log is
// what was written to unit 6 meanwhile.
struct Outcome {
    int status;
    std::string log;
};

// A system given by its bonds (1-based atom pairs); names A1.., types T1...
struct System {
    int natom;
    std::vector<std::pair<int, int>> hbonds, abonds;
    std::vector<Word4> names, types;
    explicit System(int n, std::vector<std::pair<int, int>> h, std::vector<std::pair<int, int>> a)
        : natom(n), hbonds(std::move(h)), abonds(std::move(a)) {
        for (int i = 1; i <= n; ++i) {
            names.emplace_back("A" + std::to_string(i));
            types.emplace_back("T" + std::to_string(i));
        }
    }
    Outcome run() const {
        std::vector<std::int32_t> ih, jh, ia, ja;
        for (auto [i, j] : hbonds) {
            // The routine takes bonds as offsets into a coordinate array rather than atom numbers:
            // atom 1 becomes 0 and atom 3 becomes 6.
            ih.push_back(3 * (i - 1));
            jh.push_back(3 * (j - 1));
        }
        for (auto [i, j] : abonds) {
            ia.push_back(3 * (i - 1));
            ja.push_back(3 * (j - 1));
        }
        // The capture has to be in place before the call, because the message of a fatal stop is
        // part of what the tests compare.
        testing::Unit_capture log(6);
        Outcome r;
        r.status = exit_status_of([&] {
            ew_bndpol(natom, static_cast<int>(hbonds.size()), static_cast<int>(abonds.size()),
                      ih.data(), jh.data(), ia.data(), ja.data(), names.data(), types.data());
        });
        r.log = log.text();
        return r;
    }
};

// The reader opens fort.100 and fort.200 by relative name, so each test works in its own temporary
// directory and finds no file of another.
class BondPol : public testing::Temp_dir_test {
protected:
    void SetUp() override {
        Temp_dir_test::SetUp();
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        // The old directory is restored first, so the process is not standing in the temporary one
        // when the base class finishes with it.
        std::filesystem::current_path(old);
        Temp_dir_test::TearDown();
    }
    std::filesystem::path old;
};

TEST_F(BondPol, WaterListsBothEndsAndWritesTheListing) {
    // Each count stands on its own line; a list may run over several lines.
    spit("fort.100", "2\n0.5,\n 0.75\n0\n");
    // Bond 1-2 has 0.5 and bond 1-3 has 0.75, and each is stored under both of its atoms. The
    // partners of atom a begin at (a - 1) * maxbnd, so the only partner of atom 3 is at 2 *
    // maxbnd.
    const System water(3, {{1, 2}, {1, 3}}, {});
    const Outcome r = water.run();
    ASSERT_EQ(r.status, -1) << r.log;
    EXPECT_EQ(nbnd, (std::vector<std::int32_t>{2, 1, 1}));
    EXPECT_EQ(ibnd[0], 2);
    EXPECT_EQ(ibnd[1], 3);
    EXPECT_EQ(pbnd[1], 0.75);
    EXPECT_EQ(ibnd[maxbnd], 1);
    EXPECT_EQ(pbnd[2 * maxbnd], 0.75);
    // The listing must be closed before it is read back, or buffered lines could be absent from
    // the file.
    units::close(200);
    EXPECT_EQ(slurp("fort.200"), "    BND POL:     1        T1          A1          ::::\n"
                                 "   bonded to     2        T2          A2         0.500000\n"
                                 "   bonded to     3        T3          A3         0.750000\n"
                                 "    BND POL:     2        T2          A2          ::::\n"
                                 "   bonded to     1        T1          A1         0.500000\n"
                                 "    BND POL:     3        T3          A3          ::::\n"
                                 "   bonded to     1        T1          A1         0.750000\n");
}

TEST_F(BondPol, CallerOpenedUnitsAreUsed) {
    testing::Unit_input in(100, "0\n1\n2.5\n");
    testing::Unit_capture out(200);
    // With no bonds in the first list, the file gives a count of 0 there and 2.5 belongs to the
    // second. The bond is written as 2, 1, and the listing must still show atom 1 as a partner.
    const System pair(2, {}, {{2, 1}});
    ASSERT_EQ(pair.run().status, -1);
    EXPECT_FALSE(std::filesystem::exists("fort.200"));
    EXPECT_NE(out.text().find("   bonded to     1        T1          A1         2.500000"),
              std::string::npos);
}

TEST_F(BondPol, EightPartnersAcceptedANinthStops) {
    // Atom 1 is bonded to atoms 2 to 10, nine bonds in all. The first run drops the last bond and
    // passes the eight through the second list; the other passes all nine through the first list
    // and stops at bond 1 10.
    std::vector<std::pair<int, int>> star;
    for (int j = 2; j <= 10; ++j)
        star.emplace_back(1, j);
    spit("fort.100", "0\n8\n1 1 1 1 1 1 1 1\n");
    System eight(10, {}, {star.begin(), star.end() - 1});
    ASSERT_EQ(eight.run().status, -1);
    EXPECT_EQ(nbnd[0], 8);
    units::close(200);

    spit("fort.100", "9\n1 1 1 1 1 1 1 1 1\n0\n");
    const System nine(10, star, {});
    const Outcome r = nine.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.log, " FATAL in EW_BNDPOL: MAXBND breached at bond I/J 1 10\n");
}

TEST_F(BondPol, BadInputStopsNamingIt) {
    const System water(3, {{1, 2}, {1, 3}}, {});
    struct Case {
        const char* name;
        const char* file; // nullptr: no file
        const char* message;
    } cases[] = {
        {"missing file", nullptr, "\"fort.100\""},
        {"nbonh mismatch", "3\n1 1 1\n0\n", " FATAL in EW_BNDPOL: mismatch in nbonh\n"},
        {"nbona mismatch", "2\n1 1\n1\n0.5\n", " FATAL in EW_BNDPOL: mismatch in nbona\n"},
        {"short list", "2\n0.5\n", "fort.100"},
        {"bad number", "2\n0.5 x\n0\n", "fort.100"},
        {"not finite", "2\n0.5 nan\n0\n", "not finite"},
    };
    for (const Case& c : cases) {
        // The file of the previous case is removed, so the case with a null file really finds
        // none.
        std::filesystem::remove("fort.100");
        if (c.file)
            spit("fort.100", c.file);
        const Outcome r = water.run();
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << c.name << ": " << r.log;
        // Unit 100 must be closed even after a fatal stop; otherwise the next case would go on
        // reading the old input.
        EXPECT_FALSE(units::is_open(100)) << c.name;
    }
    // The counts agree with the file here, so the stop can only come from the bond naming atom 3
    // in a system of two atoms.
    spit("fort.100", "1\n0.5\n0\n");
    const System outside(2, {{1, 3}}, {});
    const Outcome r = outside.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("names no atom"), std::string::npos) << r.log;
}

TEST(BondDipoles, ProjectFieldOnEachBond) {
    nbnd = {2, 1, 1};
    ibnd.assign(3 * maxbnd, 0);
    pbnd.assign(3 * maxbnd, 0.0);
    ibnd[0] = 2;
    ibnd[1] = 3;
    ibnd[maxbnd] = 1;
    ibnd[2 * maxbnd] = 1;
    pbnd[0] = pbnd[maxbnd] = 2.0;
    pbnd[1] = pbnd[2 * maxbnd] = 3.0;
    // O at the origin, H along x (length 2) and along y (length 0.5).
    const double crd[9] = {0, 0, 0, 2, 0, 0, 0, 0.5, 0};
    const double field[9] = {1, 4, 7, -2, 5, 9, 0.5, 3, 1};
    double dip[9];
    // The fill value shows that bond_pol overwrites the dipoles and does not add to them.
    std::fill(dip, dip + 9, 99.0);
    bond_pol(1, 3, crd, field, dip);
    // Each bond adds its polarizability times the field component along the bond, whatever the
    // bond's length. Atom 1 gets 2 * 1 along x and 3 * 4 along y, and its z field of 7 has no bond
    // to act on; atom 2 gets 2 * -2 along x only.
    const double expected[9] = {2.0 * 1, 3.0 * 4, 0, 2.0 * -2, 0, 0, 0, 3.0 * 3, 0};
    for (int k = 0; k < 9; ++k)
        EXPECT_DOUBLE_EQ(dip[k], expected[k]) << k;
}

} // namespace
} // namespace kestro::bndpol

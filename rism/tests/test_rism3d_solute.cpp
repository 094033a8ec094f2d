/*
 * Checks how a Rism3d_solute is built, placed, copied and stripped of its charges. Solutes are
 * built from engine arrays or from a topology file, and the two routes must agree exactly.
 * Coordinates then come from a plain array, a formatted file or a PDB file, which also sets the
 * centre of mass. Refused input is run inside fatal_report, which hands back the exit status and
 * message instead of ending the test run. Small builders generate the input files from the same
 * arrays, so a case is usually a good input with one thing changed.
 */
#include "rism/rism3d_solute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/tests/unit_capture.h"
#include "rism/tests/error_capture.h"

namespace so = kestro::rism3d_solute_c;
using kestro::testing::fatal_report;
using kestro::testing::temp_path;
using so::Rism3d_solute;

namespace {

// Multiplied by the temperature this gives the kT that energies are divided by: at 300 K it is
// 0.59616, the divisor written out in the charge check below.
constexpr double kb = 0.0019872158728366637;

// Copies the tracked array into a plain vector so that whole arrays can be compared with one
// EXPECT_EQ.
std::vector<double> flat(const kestro::safemem::Tracked1<double>& a) {
    return {a.flat().begin(), a.flat().end()};
}

// A one-atom solute of one Lennard-Jones type.
Rism3d_solute one_atom(double q, double a, double b, double temperature) {
    Rism3d_solute s;
    // With one type, the pair table has a single entry, 1, which picks the only A and B
    // coefficient.
    const std::vector<std::int32_t> type{1}, pair{1};
    const std::vector<double> charge{q}, lja{a}, ljb{b}, mass{12.0};
    so::rism3d_solute_new_kestro(s, 1, 1, type, pair, charge, lja, ljb, mass, temperature);
    return s;
}

TEST(Rism3dSolute, ChargesAndLennardJonesInSolventUnits) {
    const Rism3d_solute s = one_atom(18.2223, 1.0, 2.0, 300.0);
    EXPECT_NEAR(s.charge(1), 23.6008, 5e-5);
    // Charges are stored already divided by the square root of kT, so the product of two charges
    // is an energy in units of kT.
    EXPECT_DOUBLE_EQ(s.charge(1), std::sqrt(332.0637790571078 / 0.5961647618509991));
    EXPECT_EQ(s.totalCharge, s.charge(1));
    EXPECT_TRUE(s.hasCharge);

    const double kt = kb * 300.0;
    // With these, 2A/B is Rmin^6 and B^2/(4A) is the depth, so the last case must return sig_s =
    // 3.4/2 = 1.7 and eps = 0.2/kT.
    const double rmin = 3.4, depth = 0.2; // A = eps Rmin^12, B = 2 eps Rmin^6
    // The formulas divide by B and by A, so a zero coefficient needs a fallback. B = 0 gives sig_s
    // 0.7 and eps 0; A = 0 gives sig_s 0 and eps 0.01/kT. With A = 1 and B = 2 the ordinary
    // formulas apply: half of (2/2)^(1/6) is 0.5, and 4/4 is 1.
    const struct {
        const char* name;
        double a, b, sig_s, eps;
    } cases[] = {
        {"no dispersion", 5.0, 0.0, 0.7, 0.0},
        {"no repulsion", 0.0, 3.0, 0.0, 0.01 / kt},
        {"A 1, B 2", 1.0, 2.0, 0.5, 1.0 / kt},
        {"6-12 pair", depth * std::pow(rmin, 12), 2 * depth * std::pow(rmin, 6), rmin / 2,
         depth / kt},
    };
    for (const auto& c : cases) {
        const Rism3d_solute t = one_atom(0.0, c.a, c.b, 300.0);
        EXPECT_NEAR(t.sig_s(1), c.sig_s, 1e-14) << c.name;
        // The tolerance is relative, so the case without dispersion must give an eps of exactly
        // zero.
        EXPECT_NEAR(t.eps(1), c.eps, 1e-12 * c.eps) << c.name;
        EXPECT_FALSE(t.hasCharge) << c.name;
    }
}

// Two types: each atom takes its own type's diagonal pair through the pair index.
struct Two_types {
    std::vector<std::int32_t> type{2, 1, 2};
    // A 2 by 2 table of 1-based coefficient numbers. The diagonal entries are 1 and 3; the mixed
    // pair is number 2, whose values 500 and 15 must not turn up in any atom's own parameters.
    std::vector<std::int32_t> pair{1, 2, 2, 3};
    std::vector<double> charge{-8.0, 4.0, 4.0};
    std::vector<double> lja{1000.0, 500.0, 200.0};
    std::vector<double> ljb{20.0, 15.0, 10.0};
    std::vector<double> mass{16.0, 1.0, 1.0};
};

TEST(Rism3dSolute, AtomsTakeTheirOwnTypesPair) {
    const Two_types t;
    Rism3d_solute s;
    so::rism3d_solute_new_kestro(s, 3, 2, t.type, t.pair, t.charge, t.lja, t.ljb, t.mass, 298.0);
    const double kt = kb * 298.0;
    for (int i = 1; i <= 3; ++i) {
        // Type 1 uses coefficient 0 and type 2 uses coefficient 2, counting from zero. Type 1
        // gives B^2/(4A) = 400/4000 = 0.1, type 2 gives 100/800 = 0.125, so a mix-up of types
        // would show.
        const std::size_t k = t.type[i - 1] == 1 ? 0 : 2;
        EXPECT_DOUBLE_EQ(s.sig_s(i), 0.5 * std::pow(2 * t.lja[k] / t.ljb[k], 1.0 / 6));
        EXPECT_DOUBLE_EQ(s.eps(i), t.ljb[k] * t.ljb[k] / (4 * t.lja[k]) / kt);
        EXPECT_EQ(s.mass(i), t.mass[i - 1]);
    }
    EXPECT_NEAR(s.totalCharge, 0.0, 1e-14);
    // The charges -8, 4 and 4 cancel, yet the flag is set: it depends on the single charges, not
    // on their sum.
    EXPECT_TRUE(s.hasCharge);
    EXPECT_EQ(s.translation, (std::array<double, 3>{}));
}

TEST(Rism3dSolute, BadEngineArraysAreRefused) {
    // Each edit spoils one input of an otherwise valid set. Messages count atoms and types from 1,
    // so type[1] is reported as atom 2, and pair[3] is the diagonal entry of type 2.
    const struct {
        const char* name;
        std::function<void(Two_types&, int&, double&)> edit;
        const char* says;
    } cases[] = {
        {"10-12 type", [](Two_types& t, int&, double&) { t.pair[3] = -1; },
         "Lennard-Jones type 2 has no 6-12 pair of its own (type-pair index -1)"},
        {"type out of range", [](Two_types& t, int&, double&) { t.type[1] = 3; },
         "atom 2 has Lennard-Jones type 3, outside 1..2"},
        {"pair beyond the tables", [](Two_types& t, int&, double&) { t.pair[0] = 4; },
         "Lennard-Jones type 1 has type-pair index 4, beyond the 3 coefficients"},
        {"short charges", [](Two_types& t, int&, double&) { t.charge.pop_back(); },
         "the charge array holds 2 values, not 3"},
        {"non-finite charge", [](Two_types& t, int&, double&) { t.charge[2] = NAN; },
         "the charge of atom 3 is not a finite number"},
        {"no types", [](Two_types&, int& ntypes, double&) { ntypes = 0; },
         "type count must be at least 1, not 0"},
        {"zero temperature", [](Two_types&, int&, double& temp) { temp = 0.0; },
         "the temperature must be a finite number above 0 K"},
    };
    for (const auto& c : cases) {
        Two_types t;
        int ntypes = 2;
        double temperature = 300.0;
        c.edit(t, ntypes, temperature);
        Rism3d_solute s;
        const auto r = fatal_report([&] {
            so::rism3d_solute_new_kestro(s, 3, ntypes, t.type, t.pair, t.charge, t.lja, t.ljb,
                                         t.mass, temperature);
        });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.text.find(c.says), std::string::npos) << c.name << ": " << r.text;
        // A refused call must leave the solute empty, without even the atom count filled in.
        EXPECT_EQ(s.natom, 0) << c.name;
    }
}

// The same format string is written in the header and used to print the values, so the two can't
// disagree.
std::string section(const std::string& flag, const std::string& fmt,
                    const std::vector<kestro::ffmt::Arg>& values) {
    return "%FLAG " + flag + "\n%FORMAT" + fmt + "\n" +
           kestro::ffmt::format(fmt, std::span<const kestro::ffmt::Arg>(values)) + "\n";
}

// A topology file of the Two_types arrays; `pointers` replaces the POINTERS values, sections in
// `drop` are left out.
std::string topology_text(const Two_types& t, std::vector<int> pointers = {},
                          const std::vector<std::string>& drop = {}) {
    if (pointers.empty())
        pointers = {3, 2};
    // Only the first two values matter here: the atom count and the type count. The rest are
    // padded with zeros to 32 entries.
    pointers.resize(32, 0);
    const auto args = [](const auto& v) {
        return std::vector<kestro::ffmt::Arg>(v.begin(), v.end());
    };
    std::map<std::string, std::string> body{
        {"POINTERS", section("POINTERS", "(10I8)", args(pointers))},
        {"ATOM_TYPE_INDEX", section("ATOM_TYPE_INDEX", "(10I8)", args(t.type))},
        {"NONBONDED_PARM_INDEX", section("NONBONDED_PARM_INDEX", "(10I8)", args(t.pair))},
        {"CHARGE", section("CHARGE", "(5E16.8)", args(t.charge))},
        {"LENNARD_JONES_ACOEF", section("LENNARD_JONES_ACOEF", "(5E16.8)", args(t.lja))},
        {"LENNARD_JONES_BCOEF", section("LENNARD_JONES_BCOEF", "(5E16.8)", args(t.ljb))},
        {"MASS", section("MASS", "(5E16.8)", args(t.mass))},
    };
    std::string text = "%VERSION  VERSION_STAMP = V0001.000  DATE = 01/01/27  00:00:00\n";
    text += "%FLAG TITLE\n%FORMAT(20a4)\nsmall solute\n";
    // This list fixes the order of the sections in the file; the map itself would sort them by
    // name.
    for (const char* flag : {"POINTERS", "CHARGE", "MASS", "ATOM_TYPE_INDEX",
                             "NONBONDED_PARM_INDEX", "LENNARD_JONES_ACOEF", "LENNARD_JONES_BCOEF"})
        if (std::find(drop.begin(), drop.end(), flag) == drop.end())
            text += body[flag];
    return text;
}

std::string write_file(const std::string& text, const char* tag) {
    const std::string path = temp_path(tag);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned.
    std::ofstream(path) << text;
    return path;
}

TEST(Rism3dSolute, TopologyFileGivesTheArraysSolute) {
    const Two_types t;
    Rism3d_solute from_arrays, from_file;
    so::rism3d_solute_new_kestro(from_arrays, 3, 2, t.type, t.pair, t.charge, t.lja, t.ljb, t.mass,
                                 300.0);
    so::rism3d_solute_new_parm7(from_file, write_file(topology_text(t), "solute_top"), 300.0);
    ASSERT_EQ(from_file.natom, 3);
    // Exact equality is possible because the values in Two_types print without loss in the E16.8
    // format.
    EXPECT_EQ(flat(from_file.charge), flat(from_arrays.charge));
    EXPECT_EQ(flat(from_file.sig_s), flat(from_arrays.sig_s));
    EXPECT_EQ(flat(from_file.eps), flat(from_arrays.eps));
    EXPECT_EQ(flat(from_file.mass), flat(from_arrays.mass));
}

TEST(Rism3dSolute, BadTopologyFilesAreRefused) {
    Two_types nan_charge;
    nan_charge.charge[1] = NAN;
    // The count of 40000 types needs a table of 40000 x 40000 = 1600000000 entries, which still
    // fits a 32-bit integer, so it is the comparison with the file size that must refuse it. The
    // last case cuts the text after its first newline to drop the %VERSION line.
    const struct {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"missing section", topology_text(Two_types{}, {}, {"MASS"}), "MASS"},
        {"no atoms", topology_text(Two_types{}, {0, 2}),
         "the atom count must be at least 1, not 0"},
        {"no types", topology_text(Two_types{}, {3, -1}), "type count must be at least 1, not -1"},
        {"count beyond the file", topology_text(Two_types{}, {3, 40000}),
         "the type-pair table of 1600000000 is more than the file can hold"},
        {"non-finite charge", topology_text(nan_charge), "CHARGE: value 2 is not a finite number"},
        {"no version line",
         topology_text(Two_types{}).substr(topology_text(Two_types{}).find('\n') + 1),
         "missing %VERSION line"},
    };
    for (const auto& c : cases) {
        Rism3d_solute s;
        const std::string path = write_file(c.text, "bad_top");
        // Some messages may go to unit 6 rather than into the fatal report, so it is captured
        // before the call and both texts are searched.
        kestro::testing::Unit_capture out(6);
        const auto r = fatal_report([&] { so::rism3d_solute_new_parm7(s, path, 300.0); });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE((r.text + out.text()).find(c.says), std::string::npos)
            << c.name << ": " << r.text << out.text();
    }
}

// Three coordinates per atom, atom after atom. No value has more than three decimals, so each
// survives both the F12.7 and the narrower f8.3 fields unchanged.
const std::vector<double> xyz{1.5, -2.25, 0.125, 10.0, 20.5, -30.75, 0.0, 0.001, 99.999};

std::string crd_text(int natom) {
    std::vector<kestro::ffmt::Arg> values(xyz.begin(), xyz.end());
    return "title line\n" + kestro::ffmt::format("(i5)", {natom}) + "\n" +
           kestro::ffmt::format("(6F12.7)", std::span<const kestro::ffmt::Arg>(values)) + "\n";
}

std::string pdb_line(const char* record, int serial, int atom) {
    // The first three fields take 6 + 5 + 19 = 30 characters, which puts x, y and z in the PDB
    // columns 31 to 54.
    return kestro::ffmt::format("(a6,i5,a19,3f8.3,a)",
                                {record, serial, "  CA  ALA A   1    ", xyz[3 * atom],
                                 xyz[3 * atom + 1], xyz[3 * atom + 2], "  1.00  0.00"}) +
           "\n";
}

std::string pdb_text(int atoms) {
    std::string text = "REMARK  written by hand\n";
    for (int i = 0; i < atoms; ++i) {
        // The third atom is a HETATM and a TER record precedes it, so the reader must count the
        // one and skip the other. The index wraps at three, so a fourth atom reuses the first
        // one's coordinates.
        text += pdb_line(i == 2 ? "HETATM" : "ATOM  ", i + 1, i % 3);
        if (i == 1)
            text += "TER       3      ALA A   1\n";
    }
    return text + "END\n";
}

Rism3d_solute three_atoms() {
    const Two_types t;
    Rism3d_solute s;
    so::rism3d_solute_new_kestro(s, 3, 2, t.type, t.pair, t.charge, t.lja, t.ljb, t.mass, 300.0);
    return s;
}

TEST(Rism3dSolute, FormattedAndPdbCoordinatesAgree) {
    Rism3d_solute a = three_atoms(), b = three_atoms();
    so::rism3d_solute_setcoord_crd(a, write_file(crd_text(3), "crd"));
    // The same call takes both formats. The refusal cases below write both kinds under one file
    // tag, so the content has to tell them apart.
    so::rism3d_solute_setcoord_crd(b, write_file(pdb_text(3), "pdb"));
    const std::vector<double> got_a(a.ratu.flat().begin(), a.ratu.flat().end());
    const std::vector<double> got_b(b.ratu.flat().begin(), b.ratu.flat().end());
    EXPECT_EQ(got_a, xyz);
    EXPECT_EQ(got_b, xyz);
    const std::vector<double> m{16.0, 1.0, 1.0};
    for (int k = 0; k < 3; ++k) {
        // The masses 16, 1 and 1 add up to 18; for x this is (16 * 1.5 + 10 + 0) / 18 = 1.889.
        const double com = (m[0] * xyz[k] + m[1] * xyz[3 + k] + m[2] * xyz[6 + k]) / 18.0;
        EXPECT_NEAR(a.centerOfMass[k], com, 1e-12);
        EXPECT_NEAR(b.centerOfMass[k], com, 1e-12);
    }
}

TEST(Rism3dSolute, BadCoordinateFilesAreRefused) {
    std::string bad_field = pdb_text(3);
    // The x field starts 30 characters into the record, so offset 32 lands inside it and turns "
    // 1.500" into "  x.y500".
    bad_field.replace(bad_field.find("ATOM  ") + 32, 3, "x.y");
    const struct {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"more PDB atoms", pdb_text(4),
         "RISM3D_SOLUTE: more PDB atoms than present in parameter file (     3)"},
        {"fewer PDB atoms", pdb_text(2), "RISM3D_SOLUTE: failed reading coordinate file"},
        {"unreadable PDB field", bad_field, "RISM3D_SOLUTE: failed on reading PDB"},
        {"formatted file without its last line",
         crd_text(3).substr(0, crd_text(3).rfind('\n', crd_text(3).size() - 2) + 1),
         "failed reading coordinate file"},
    };
    // The truncated formatted file comes from searching backwards from just before the final
    // newline, which leaves six of the nine values.
    for (const auto& c : cases) {
        Rism3d_solute s = three_atoms();
        const std::string path = write_file(c.text, "bad_crd");
        const auto r = fatal_report([&] { so::rism3d_solute_setcoord_crd(s, path); });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.text.find(c.says), std::string::npos) << c.name << ": " << r.text;
        // Nothing of a refused file reaches the solute.
        EXPECT_EQ(s.ratu(1, 1), 0.0) << c.name;
    }
    Rism3d_solute s = three_atoms();
    // Six values cover two atoms, while the solute has three and needs nine.
    const std::vector<double> short_set(6, 1.0);
    const auto r = fatal_report([&] { so::rism3d_solute_setcoord_ratu(s, short_set); });
    EXPECT_NE(r.text.find("solute size and coordinate array do not match"), std::string::npos);
}

TEST(Rism3dSolute, ChargesSwitchOffAndBackExactly) {
    Rism3d_solute s = three_atoms();
    const std::vector<double> before = flat(s.charge);
    const double total = s.totalCharge;
    ASSERT_TRUE(so::rism3d_solute_charged(s));
    so::rism3d_solute_unsetcharges(s);
    EXPECT_FALSE(so::rism3d_solute_charged(s));
    EXPECT_EQ(flat(s.charge), std::vector<double>(3, 0.0));
    EXPECT_EQ(s.totalCharge, 0.0);
    EXPECT_FALSE(s.hasCharge);

    Rism3d_solute copy;
    so::rism3d_solute_clone(s, copy);
    EXPECT_EQ(flat(copy.charge), std::vector<double>(3, 0.0));
    EXPECT_FALSE(copy.hasCharge);
    // This call tells whether charges are switched off, not whether any is non-zero. The clone
    // takes over the zero charges but not the switched-off state, so it answers true.
    EXPECT_TRUE(so::rism3d_solute_charged(copy));

    // If the second call saved the current charges again, the zeros would replace the originals
    // and the reset below could not restore them.
    so::rism3d_solute_unsetcharges(s); // a second switch-off keeps what the first saved
    so::rism3d_solute_resetcharges(s);
    EXPECT_TRUE(so::rism3d_solute_charged(s));
    EXPECT_EQ(flat(s.charge), before);
    EXPECT_EQ(s.totalCharge, total);
    EXPECT_TRUE(s.hasCharge);
}

TEST(Rism3dSolute, CloneAndTranslate) {
    Rism3d_solute s = three_atoms();
    so::rism3d_solute_setcoord_ratu(s, xyz);
    Rism3d_solute copy;
    so::rism3d_solute_clone(s, copy);
    EXPECT_EQ(flat(copy.charge), flat(s.charge));
    EXPECT_EQ(flat(copy.eps), flat(s.eps));
    EXPECT_EQ(copy.centerOfMass, s.centerOfMass);
    const std::array<double, 3> t{0.5, -1.0, 2.0};
    // The comparison with s also shows that the clone owns its coordinates: shared storage would
    // move both. Atom 1 goes in x from 1.5 to 2.0 to 2.5.
    so::rism3d_solute_translate(copy, t);
    so::rism3d_solute_translate(copy, t);
    for (int i = 1; i <= 3; ++i)
        for (int k = 1; k <= 3; ++k)
            EXPECT_DOUBLE_EQ(copy.ratu(k, i), s.ratu(k, i) + 2 * t[k - 1]);
    // After two equal shifts the field holds one of them, so it records the latest shift and not
    // the sum. The centre of mass keeps the value it had when the coordinates were set.
    EXPECT_EQ(copy.translation, t);
    EXPECT_EQ(copy.centerOfMass, s.centerOfMass);
}

} // namespace

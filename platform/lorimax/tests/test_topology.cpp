// Topology files, atom masks against brute-force selections, stripped and copied topologies.
#include "live_counts.h"
#include "lorimax/options.h"
#include "lorimax/parm_file.h"
#include "lorimax/topology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace lorimax;

namespace {
// KESTRO_TEST_DATA must be defined by the build as a string literal; `rel` is a path below that
// directory, without a leading slash.
std::string data(const std::string& rel) {
    return std::string(KESTRO_TEST_DATA) + "/" + rel;
}

// A file that cannot be opened gives an empty string and no error, so a wrong path shows up only
// in the checks that follow.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string scratch(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed to a reader. A file of the same name is overwritten, so the
    // cases of one loop can share one name.
    std::ofstream(path) << text;
    return path;
}

// Counts newline characters: a message without a closing newline counts as no line, so a check for
// 1 also requires that the error line is ended.
int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

Topology read(const std::string& path) {
    Topology t;
    ParmFile pf;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failed read the caller still gets `t` and goes on.
    EXPECT_EQ(pf.ReadTopology(t, FileName(path)), 0) << path;
    return t;
}

// Coordinates of a restart written as title, count line and 6F12.7 records.
std::vector<double> restart_coordinates(const std::string& path, int natom) {
    std::ifstream in(path);
    std::string line;
    // The title and the count line are skipped unread; the number of atoms comes from the caller.
    std::getline(in, line);
    std::getline(in, line);
    std::vector<double> x;
    // Both loops stop at 3 * natom values, so lines after the coordinates, such as velocities or a
    // box, are not taken for positions. A full line of 72 characters gives six values, at columns
    // 0, 12, ... 60; a rest shorter than 12 characters is ignored. A short file returns fewer
    // values, which the caller has to check.
    while (static_cast<int>(x.size()) < 3 * natom && std::getline(in, line))
        for (std::size_t c = 0; c + 12 <= line.size() && static_cast<int>(x.size()) < 3 * natom;
             c += 12)
            x.push_back(std::stod(line.substr(c, 12)));
    return x;
}
} // namespace

TEST(Topology, ShippedSystems) {
    struct Case {
        const char* system;
        int natom, nres, nmol;
        double charge;
        bool box;
    };
    // The solvated counts follow from the gas ones: 22 + 732 * 3 = 2218 atoms, 3 + 732 = 735
    // residues and 1 + 732 = 733 molecules.
    const std::vector<Case> cases = {{"ala2_gas", 22, 3, 1, 0.0, false},
                                     {"ala2_water", 2218, 735, 733, 0.0, true},
                                     {"villin_gas", 582, 35, 1, 2.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        const Topology t = read(data(std::string(c.system) + "/system.top"));
        EXPECT_EQ(t.Natom(), c.natom);
        EXPECT_EQ(t.Nres(), c.nres);
        EXPECT_EQ(t.Nmol(), c.nmol);
        EXPECT_NEAR(t.TotalCharge(), c.charge, 1e-4);
        EXPECT_EQ(t.ParmBox().HasBox(), c.box);
        // Every atom has its residue and molecule, and each bond is known to both ends.
        for (int i = 0; i < t.Natom(); ++i) {
            // ResNum() is a zero-based index into the residues, and LastAtom() is one past the
            // residue's last atom, hence the strict comparison.
            const Residue& r = t.Res(t[i].ResNum());
            EXPECT_TRUE(i >= r.FirstAtom() && i < r.LastAtom());
            EXPECT_GE(t[i].MolNum(), 0);
        }
        for (const BondType& b : t.BondsH())
            EXPECT_TRUE(t[b.A1()].IsBondedTo(b.A2()) && t[b.A2()].IsBondedTo(b.A1()));
    }
    const Topology w = read(data("ala2_water/system.top"));
    EXPECT_EQ(w.ParmBox().CellShape(), Box::CUBIC);
    for (int k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(w.ParmBox()[k], 28.694);
    EXPECT_EQ(w.Nsolvent(), 732);
    // Indices count from zero: 0 to 2 are the solute's residues, so 3 is the first water.
    EXPECT_EQ(w.Res(3).Name(), "WAT");
    EXPECT_EQ(w[0].Element(), Atom::CARBON);
    EXPECT_EQ(w[1].Element(), Atom::HYDROGEN);
    EXPECT_NEAR(w[0].Mass(), 12.01078, 1e-9);
    // 2 O-H bonds per water plus the dipeptide's 21.
    EXPECT_EQ(w.BondsH().size() + w.Bonds().size(), 732u * 2 + 21u);
    EXPECT_NE(w.Brief(nullptr).find("2218 atoms"), std::string::npos);
}

// Each case damages the text of one good file in one place, so the refusal can be tied to that
// damage. The reader has to return 1, print one error line naming both the file and the reason,
// and leave the topology it was given as it was.
TEST(Topology, DamagedFilesAreRefused) {
    const std::string good = slurp(data("ala2_gas/system.top"));
    // `nth` counts data lines from 0. The nth + 2 newlines passed are those of the %FLAG line, the
    // %FORMAT line and the data lines before the wanted one. The flag must exist in the file and
    // end directly with a newline. The line's own newline stays, so only its contents change.
    auto replace_line_after = [&](const std::string& flag, int nth, const std::string& text) {
        std::string s = good;
        std::size_t at = s.find("%FLAG " + flag + "\n");
        for (int k = 0; k < nth + 2; ++k)
            at = s.find('\n', at) + 1;
        const std::size_t end = s.find('\n', at);
        return s.substr(0, at) + text + s.substr(end);
    };
    // Leaves the first `skip` data lines and removes the next `count` with their newlines. For
    // CHARGE, 22 values at five to a line fill five lines; skipping 2 and dropping 3 leaves 10
    // values, too few for NATOM.
    auto drop_lines_after = [&](const std::string& flag, int skip, int count) {
        std::string s = good;
        std::size_t at = s.find("%FLAG " + flag + "\n");
        for (int k = 0; k < skip + 2; ++k)
            at = s.find('\n', at) + 1;
        std::size_t end = at;
        for (int k = 0; k < count; ++k)
            end = s.find('\n', end) + 1;
        return s.substr(0, at) + s.substr(end);
    };
    // The section's last data line cut `keep` characters into its last field.
    auto cut_last_line = [&](const std::string& flag, std::size_t keep) {
        std::string s = good;
        // The search starts one character past the section's own flag, so it finds the flag of the
        // section behind it; there must be one.
        const std::size_t next = s.find("%FLAG", s.find("%FLAG " + flag + "\n") + 1);
        const std::size_t end = next - 1; // the newline of the last data line
        const std::size_t start = s.rfind('\n', end - 1) + 1;
        const std::size_t fields = (end - start) / 16;
        // The extra 2 covers the blank and sign columns in front of the digits of a 16-column
        // field. With two charges on the last line and keep = 2, the line is cut to 16 + 2 + 2 =
        // 20 characters: one whole field, then the second as far as its first digit and the point.
        return s.substr(0, start + (fields - 1) * 16 + keep + 2) + s.substr(end);
    };
    struct Case {
        const char* name;
        std::string text;
        const char* expect; // part of the error line
    };
    // Replacement lines keep the column widths of the section, so the reader sees a wrong value
    // and not a shifted line. Bond entries are atom indices times three: 999 means index 333, far
    // beyond 22 atoms. In the twin counts, the eighth value of the first POINTERS line stays 19
    // while the fifth of the second line becomes 18. The control byte in the format must appear in
    // the message as the visible text \x01.
    const std::vector<Case> cases = {
        {"short section", drop_lines_after("CHARGE", 2, 3), "CHARGE"},
        {"NATOM too large",
         replace_line_after(
             "POINTERS", 0,
             "99999999       8      12       9      25      11      39      19       "
             "0       0"),
         "NATOM"},
        {"negative count",
         replace_line_after(
             "POINTERS", 0,
             "      22      -8      12       9      25      11      39      19       "
             "0       0"),
         "NTYPES"},
        {"residue pointer out of range",
         replace_line_after("RESIDUE_POINTER", 0, "       1       7      40"), "RESIDUE_POINTER"},
        {"bond atom out of range",
         replace_line_after("BONDS_INC_HYDROGEN", 0,
                            "     999       3       1       0       6"
                            "       1       0       9       1      12"),
         "BONDS_INC_HYDROGEN"},
        {"missing section", std::string(good).replace(good.find("%FLAG MASS"), 10, "%FLAG MASZ"),
         "MASS"},
        {"not a number", replace_line_after("MASS", 0, "  x.20107800E+01"), "MASS"},
        {"no version line", good.substr(good.find('\n') + 1), "VERSION"},
        // As the engine reads them: no negative mass, no number cut by the end of its line.
        {"a negative mass",
         replace_line_after(
             "MASS", 0,
             " -1.00800000E+00  1.20100000E+01  1.00800000E+00  1.00800000E+00  1.20100000E+01"),
         "MASS entry 1 = -1.008 is not a finite number of 0 or more"},
        {"the last charge cut inside its digits", cut_last_line("CHARGE", 2),
         "is cut by the end of its line"},
        // Counts and sections the analyses do not use, refused as the engine refuses them.
        {"twin counts that differ",
         replace_line_after(
             "POINTERS", 1,
             "      99       3       9      11      18       7      11      51       1       0"),
         "MPHIA = 19 but NPHIA = 18"},
        {"perturbed terms without a perturbation topology",
         replace_line_after(
             "POINTERS", 2,
             "       0       0       1       0       0       0       0       0      10       0"),
         "(NBPER = 0, NGPER = 1, NDPER = 0) must be 0 when IFPERT is 0"},
        {"extra points counted but none named", replace_line_after("POINTERS", 3, "       1"),
         "NUMEXTRA = 1 but 0 atoms are named EP"},
        {"a join-array value that is no number",
         replace_line_after(
             "JOIN_ARRAY", 1,
             "       0       0       0       0       0       0       +       0       0       0"),
         "JOIN_ARRAY"},
        {"a format with a control byte",
         std::string(good).replace(good.find("%FORMAT", good.find("%FLAG IROTAT")), 13,
                                   "%FORMAT(10\x01I8)"),
         "section IROTAT: layout (10\\x01I8)"},
        {"a text line a column long",
         replace_line_after("TREE_CHAIN_CLASSIFICATION", 0,
                            "BLA BLA  BLA BLA BLA BLA BLA BLA BLA BLA BLA BLA BLA BLA BLA BLA BLA "
                            "BLA BLA BLA "),
         "TREE_CHAIN_CLASSIFICATION line 256 is 81 columns long"},
        {"a section one value long",
         replace_line_after("RESIDUE_POINTER", 0, "       1       7      17      23"),
         "RESIDUE_POINTER holds 4 values, 3 expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch("damaged.top", c.text);
        Topology t;
        Atom a;
        // One atom is put in before the read: a reader that cleared or half filled the topology
        // before failing would change the count, which an empty topology could not show for a
        // clearing.
        t.AddTopAtom(a, Residue("XXX", 1, ' ', ' '));
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(ParmFile().ReadTopology(t, FileName(path)), 1);
        // Fetching the text also ends the capture. Both streams must be fetched in each round,
        // since a second capture of a stream cannot start while the first is active.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(lines(err), 1) << err;
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
        EXPECT_NE(err.find(path), std::string::npos) << err;
        EXPECT_EQ(t.Natom(), 1); // unchanged
    }
    // One capture spans the three reads below. The missing file and the refused format print a
    // line each, and the suppressed read prints none, which gives the two lines expected.
    testing::internal::CaptureStderr();
    Topology t;
    EXPECT_EQ(ParmFile().ReadTopology(t, FileName("/nonexistent/x.top")), 1);
    // The file itself is good here; the format asked for is what gets refused.
    EXPECT_EQ(ParmFile().ReadTopology(t, FileName(data("ala2_gas/system.top")), ParmFile::PDBFILE),
              1);
    SuppressErrorMsg(true);
    EXPECT_EQ(ParmFile().ReadTopology(t, FileName("/nonexistent/x.top")), 1);
    // The switch outlives the call, so it is set back before later checks that count error lines.
    SuppressErrorMsg(false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines(err), 2) << err;
    EXPECT_NE(err.find("PDBFILE: topology format not available in this build"), std::string::npos);
}

// The data lines of section `flag` replaced by `lines`; a section appended when there is none.
std::string with_section(std::string text, const std::string& flag, const std::string& format,
                         const std::vector<std::string>& lines) {
    // The body carries its own flag and format lines, so a replaced section may get another layout
    // than it had.
    std::string body = "%FLAG " + flag + "\n%FORMAT(" + format + ")\n";
    for (const std::string& l : lines)
        body += l + "\n";
    const std::size_t at = text.find("%FLAG " + flag + "\n");
    // An appended section needs `text` to end with a newline, or its %FLAG would not start a line.
    if (at == std::string::npos)
        return text + body;
    // Searching from at + 1 passes over the section's own flag. When it is the last section there
    // is no next flag, and the replacement runs to the end of the text.
    const std::size_t end = text.find("%FLAG", at + 1);
    return text.replace(at, (end == std::string::npos ? text.size() : end) - at, body);
}

// Values in fields of `width`, `per_line` to a line.
template <class T>
std::vector<std::string> fields(const std::vector<T>& v, int per_line, const char* form) {
    // 22 values at 10 to a line give lines of 10, 10 and 2; an empty vector gives no line at all.
    // `form` must fit T, since snprintf cannot check it: %8lld for long long, an E form for
    // double.
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (k % static_cast<std::size_t>(per_line) == 0)
            lines.emplace_back();
        // Room for the widest field in use, 24 columns, and the closing null. A NaN prints as the
        // padded word NAN, which is how the cases below get a value that is no number into a file.
        char f[32];
        std::snprintf(f, sizeof f, form, v[k]);
        lines.back() += f;
    }
    return lines;
}

// The engine's rules on the sections no analysis uses (the type count of SOLTY, the LES copies
// and pair factors, the Gaussian multipoles' partners, widths and polarizabilities) refuse a file
// here for the engine's reason; GB radii, which the engine reads only for the runs that use
// them, are left out with a word instead.
TEST(Topology, TheEngineRulesHoldOnSectionsNoAnalysisUses) {
    const std::string gas = slurp(data("ala2_gas/system.top"));
    const std::string les = slurp(data("les/ala2_gas_les3/system.top"));
    // Adds `delta` to one count of POINTERS; `slot` counts from 1.
    const auto pointer = [](std::string text, int slot, int delta) {
        const std::size_t at =
            text.find('\n', text.find("%FORMAT", text.find("%FLAG POINTERS"))) + 1;
        // A full line is ten fields of 8 characters and a newline, 81 in all. Slot 19 lies at 1 *
        // 81 + 8 * 8 = 145 from the start of the data, slot 32 at 3 * 81 + 1 * 8 = 251.
        const std::size_t field = at + static_cast<std::size_t>((slot - 1) / 10) * 81 +
                                  static_cast<std::size_t>((slot - 1) % 10) * 8;
        const int v = std::stoi(text.substr(field, 8)) + delta;
        char f[16];
        std::snprintf(f, sizeof f, "%8d", v);
        // The new number takes exactly the 8 columns of the old one, so nothing behind it moves.
        return text.replace(field, 8, f);
    };
    const auto les_fac = [&](int entry, double value) {
        // A symmetric matrix of four types, stored row by row, with `entry` counted from 1. Entry
        // 2 is types (1, 2) and has its mirror in entry 5, so changing it alone breaks the
        // symmetry. Entry 6 is the diagonal (2, 2): a negative value there stays symmetric and can
        // fail only for its sign.
        std::vector<double> f = {1, 1, 1, 1, 1, 3, 0, 0, 1, 0, 3, 0, 1, 0, 0, 3};
        f.at(static_cast<std::size_t>(entry - 1)) = value;
        return with_section(les, "LES_FAC", "5E16.8", fields(f, 5, "%16.8E"));
    };
    // Moments along the bond of atoms 1 and 2, both ways; the rest none.
    const auto pgm = [&](std::vector<long long> partners, double radius, double polarizability) {
        std::vector<long long> counts(22, 0);
        // Atoms 1 and 2 have one partner each and the other 20 none, so the partner list holds two
        // entries: first atom 1's, then atom 2's. {2, 1} is the bond seen from both ends.
        counts[0] = counts[1] = 1;
        std::vector<double> radii(22, 0.7), pol(22, 1.0);
        // Index 2 is atom 3 and, below, index 1 is atom 2: the numbers the error lines must name.
        radii[2] = radius;
        pol[1] = polarizability;
        std::string t = with_section(gas, "POL_GAUSS_COVALENT_POINTERS_LIST", "10I8",
                                     fields(counts, 10, "%8lld"));
        t = with_section(t, "POL_GAUSS_COVALENT_ATOMS_LIST", "10I8", fields(partners, 10, "%8lld"));
        t = with_section(t, "POL_GAUSS_RADII_LIST", "3E24.16", fields(radii, 3, "%24.16E"));
        return with_section(t, "POL_GAUSS_POLARIZABILITY_LIST", "3E24.16",
                            fields(pol, 3, "%24.16E"));
    };
    struct Case {
        const char* name;
        std::string text;
        const char* expect; // part of the error line; empty: read
    };
    // The unchanged LES file and the valid moments must be read. They show that the refusals next
    // to them come from the altered value and not from the sections being there.
    const std::vector<Case> cases = {
        {"NATYP one more", pointer(gas, 19, 1), "SOLTY holds"},
        {"NATYP one less", pointer(gas, 19, -1), "SOLTY holds"},
        {"NCOPY one more", pointer(les, 32, 1),
         "POINTERS count ncopy = 4 but the copy numbers of LES_CNUM run to 3"},
        {"LES_FAC asymmetric", les_fac(2, 2.0),
         "LES_FAC is not symmetric: entry 2 (types 1, 2) = 2 but entry 5 (types 2, 1) = 1"},
        {"LES_FAC negative", les_fac(6, -3.0),
         "LES_FAC entry 6 = -3 is not a finite number of 0 or more"},
        {"the LES file as it is", les, ""},
        {"pGM moments both ways", pgm({2, 1}, 0.45, 1.0), ""},
        {"a pGM partner 0", pgm({0, 1}, 0.45, 1.0),
         "POL_GAUSS_COVALENT_ATOMS_LIST: atom 1: partner 0 is outside 1..22"},
        {"a pGM partner 999", pgm({999, 1}, 0.45, 1.0),
         "POL_GAUSS_COVALENT_ATOMS_LIST: atom 1: partner 999 is outside 1..22"},
        {"a negative pGM radius", pgm({2, 1}, -0.45, 1.0),
         "POL_GAUSS_RADII_LIST: atom 3: the radius -0.450000 is negative"},
        {"a pGM radius that is no number", pgm({2, 1}, std::nan(""), 1.0),
         "POL_GAUSS_RADII_LIST: atom 3: the value is not a finite number"},
        {"a negative polarizability", pgm({2, 1}, 0.45, -0.5),
         "POL_GAUSS_POLARIZABILITY_LIST: atom 2: the polarizability -0.5 is negative"},
        {"a polarizability that is no number", pgm({2, 1}, 0.45, std::nan("")),
         "POL_GAUSS_POLARIZABILITY_LIST: atom 2: the value is not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch("rules.top", c.text);
        Topology t;
        testing::internal::CaptureStderr();
        // The status is kept until the capture has ended, so that a failed check can print the
        // reader's message.
        const int status = ParmFile().ReadTopology(t, FileName(path));
        const std::string err = testing::internal::GetCapturedStderr();
        if (*c.expect == '\0') {
            EXPECT_EQ(status, 0) << err;
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    }
    // Radii that are no radii, or none: read, with a word where there are some.
    std::vector<double> radii(22, 1.5);
    // Index 4 is the entry 5 that the message names.
    radii[4] = -1.5;
    const std::vector<std::pair<const char*, std::string>> taken = {
        {"a negative radius", with_section(gas, "RADII", "5E16.8", fields(radii, 5, "%16.8E"))},
        {"no RADII", [&] {
             std::string t = gas;
             const std::size_t at = t.find("%FLAG RADII\n");
             // Removes the flag, the format and the data up to the next flag, so the section is
             // absent rather than empty.
             return t.erase(at, t.find("%FLAG", at + 1) - at);
         }()}};
    for (const auto& [name, text] : taken) {
        SCOPED_TRACE(name);
        Topology t;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParmFile().ReadTopology(t, FileName(scratch("radii.top", text))), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.Natom(), 22);
        // The word about entry 5 must appear for the negative radius and must not appear when the
        // section is missing; the read succeeds in both cases.
        EXPECT_EQ(err.find("RADII entry 5 = -1.5") != std::string::npos,
                  std::string(name) == "a negative radius")
            << err;
    }
}

// Each mask is paired with a predicate written directly on atoms and residues, and both mask types
// must select exactly the atoms for which it holds.
TEST(Topology, MasksAgainstBruteForce) {
    const Topology t = read(data("ala2_water/system.top"));
    const int n = t.Natom();
    const std::vector<double> x = restart_coordinates(data("ala2_water/system.crd"), n);
    // ASSERT, because the copy below writes all of `x` into a frame made for n atoms: more values
    // would run past its end, fewer would leave positions unset.
    ASSERT_EQ(static_cast<int>(x.size()), 3 * n);
    Frame f(n);
    std::copy(x.begin(), x.end(), f.xAddress());

    // Residue numbers in masks count from 1, ResNum() from 0.
    auto res_of = [&](int i) { return t[i].ResNum() + 1; };
    auto name = [&](int i) { return t[i].Name().Truncated(); };
    auto res_name = [&](int i) { return t.Res(t[i].ResNum()).Name().Truncated(); };
    // Residue 2 and whole residues with an atom within 3 A of it.
    std::vector<bool> near_res(static_cast<std::size_t>(t.Nres()) + 1, false);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Only distances to atoms of residue 2 count. They are plain differences of the
            // coordinates, without periodic images. Residue 2 itself is marked too, as its atoms
            // lie at distance 0 from themselves.
            if (res_of(j) != 2)
                continue;
            double r2 = 0;
            for (int k = 0; k < 3; ++k)
                r2 += std::pow(x[3 * i + k] - x[3 * j + k], 2);
            // Squares are compared: 9.0 is the 3.0 of the mask squared. The table is indexed by
            // the residue number from 1, which is why it has one slot more than there are
            // residues.
            if (r2 < 9.0)
                near_res[static_cast<std::size_t>(res_of(i))] = true;
        }
    struct Case {
        const char* mask;
        std::function<bool(int)> in;
        bool frame;
    };
    // A residue part followed by an atom part selects the atoms in both. Atom numbers run over the
    // whole topology, not within a residue: ":1-2,4@1-3,7" takes atoms 1, 2, 3 and 7 as far as
    // they lie in residues 1, 2 or 4.
    const std::vector<Case> cases = {
        {":1-3", [&](int i) { return res_of(i) <= 3; }, false},
        {":WAT", [&](int i) { return res_name(i) == "WAT"; }, false},
        {"@H=", [&](int i) { return name(i)[0] == 'H'; }, false},
        {"@%HW", [&](int i) { return t[i].Type().Truncated() == "HW"; }, false},
        {"!:WAT", [&](int i) { return res_name(i) != "WAT"; }, false},
        {":WAT & !@H=", [&](int i) { return res_name(i) == "WAT" && name(i)[0] != 'H'; }, false},
        {":1-3 | :10@O",
         [&](int i) { return res_of(i) <= 3 || (res_of(i) == 10 && name(i) == "O"); }, false},
        {"@CA,CB", [&](int i) { return name(i) == "CA" || name(i) == "CB"; }, false},
        {":2 <:3.0", [&](int i) { return near_res[static_cast<std::size_t>(res_of(i))]; }, true},
        {"*", [](int) { return true; }, false},
        {":1-2,4@1-3,7",
         [&](int i) {
             const int r = res_of(i);
             return (r <= 2 || r == 4) && (i + 1 <= 3 || i + 1 == 7);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        AtomMask m(c.mask);
        CharMask cm(c.mask);
        // Masks with a distance need coordinates and go through the overload that takes the frame.
        ASSERT_EQ(c.frame ? t.SetupIntegerMask(m, f) : t.SetupIntegerMask(m), 0);
        ASSERT_EQ(c.frame ? t.SetupCharMask(cm, f) : t.SetupCharMask(cm), 0);
        std::vector<int> want;
        for (int i = 0; i < n; ++i)
            if (c.in(i))
                want.push_back(i);
        // `want` is built in rising order, so this also checks that the selection is sorted and
        // holds no atom twice.
        EXPECT_EQ(m.Selected(), want);
        EXPECT_EQ(cm.Nselected(), static_cast<int>(want.size()));
        // The size of the topology the mask was set up for, not the number selected.
        EXPECT_EQ(m.NmaskAtoms(), n);
        for (const int i : want)
            EXPECT_TRUE(cm.AtomInCharMask(i));
        // A case that selects nothing would agree with a mask that never matches, so each case
        // must have atoms.
        EXPECT_FALSE(want.empty());
    }

    // Bad masks: failure, one error line naming the text, nothing on standard output.
    // Number lists with a gap would select residue or atom 1 (or the number before the gap).
    for (const char* bad : {":1-3 & (", "@#", ":2 <:3.0", ":2 <:x", ":-", ":1-", ":-3", "@5,",
                            ":1,,3", ":1--3", ":2-4@1-", ":WAT | :3-"}) {
        SCOPED_TRACE(bad);
        AtomMask m(bad);
        // An atom selected beforehand shows that a failed setup empties the mask and does not
        // leave the old selection in use.
        m.AddSelectedAtom(5);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // ":2 <:x" gets the frame, so its failure comes from the distance that is no number. ":2
        // <:3.0" is well formed and fails here for want of coordinates.
        EXPECT_EQ(std::string(bad) == ":2 <:x" ? t.SetupIntegerMask(m, f) : t.SetupIntegerMask(m),
                  1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(lines(err), 1) << err;
        EXPECT_NE(err.find(bad), std::string::npos) << err;
        EXPECT_EQ(m.Nselected(), 0);
    }
    SuppressErrorMsg(true);
    testing::internal::CaptureStderr();
    AtomMask m("((");
    EXPECT_EQ(t.SetupIntegerMask(m), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    SuppressErrorMsg(false);
}

TEST(Topology, StripAndCopy) {
    // The count is taken before the inner block and compared after it, when the topologies made
    // inside must all be gone, including the two returned as raw pointers.
    const long before = live::topologies;
    {
        const Topology w = read(data("ala2_water/system.top"));
        const Topology gas = read(data("ala2_gas/system.top"));
        AtomMask keep("!:WAT");
        ASSERT_EQ(w.SetupIntegerMask(keep), 0);
        // The result is a new topology that belongs to the caller, who must delete it; `w` is
        // const and stays whole.
        Topology* s = w.ModifyStateByMask(keep);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Natom(), 22);
        EXPECT_EQ(s->Nres(), 3);
        EXPECT_EQ(s->Nmol(), 1);
        EXPECT_EQ(s->Nsolvent(), 0);
        EXPECT_TRUE(s->ParmBox().HasBox());
        EXPECT_EQ(s->BondsH().size() + s->Bonds().size(), 21u);
        EXPECT_EQ(s->Angles().size() + s->AnglesH().size(), 36u);
        // The gas file describes the same solute without water, so its terms are the ones that
        // must be left.
        EXPECT_EQ(s->Dihedrals().size() + s->DihedralsH().size(),
                  gas.Dihedrals().size() + gas.DihedralsH().size());
        // The solute comes first in the solvated file, so atoms 0 to 21 have the same index in the
        // stripped topology, in `w` and in `gas`.
        for (int i = 0; i < 22; ++i) {
            EXPECT_EQ(s->operator[](i).Name(), w[i].Name());
            EXPECT_EQ(s->operator[](i).Nbonds(), gas[i].Nbonds());
        }
        // Every kept bond is one of the source's between the same atoms.
        for (const BondType& b : s->BondsH())
            EXPECT_TRUE(w[b.A1()].IsBondedTo(b.A2()));
        delete s;

        // The solute and each water's oxygen: residues and molecules rebuilt.
        AtomMask some(":1-3 | :4-735@O");
        ASSERT_EQ(w.SetupIntegerMask(some), 0);
        Topology* o = w.ModifyStateByMask(some);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->Natom(), 22 + 732);
        EXPECT_EQ(o->Nres(), 735);
        EXPECT_EQ(o->Nmol(), 733);
        EXPECT_EQ(o->Nsolvent(), 732);
        // Both O-H bonds of a water lose their hydrogen and must go with it, which leaves the
        // solute's 21. The lone oxygens still count as residues, molecules and solvent.
        EXPECT_TRUE(o->BondsH().size() + o->Bonds().size() == 21u);
        delete o;

        // The copy starts as the large topology and is then assigned the small one, so anything
        // left of the old contents would show in the counts.
        Topology copy = w;
        Topology source = gas;
        copy = source;
        // The source is changed after the assignment; if the copy shared its name, atoms, residues
        // or bond parameters, the checks below would see it.
        source.SetParmName("changed");
        Atom extra;
        source.AddTopAtom(extra, Residue("NEW", 99, ' ', ' '));
        source.AddBondParm(BondParmType(1, 1));
        EXPECT_EQ(copy.Natom(), 22);
        EXPECT_EQ(copy.Nres(), 3);
        EXPECT_EQ(copy.BondParm().size(), gas.BondParm().size());
        EXPECT_EQ(copy.ParmName(), gas.ParmName());
        const auto& same = copy;
        // Assignment to itself, reached through a reference, must keep the contents.
        copy = same;
        EXPECT_EQ(copy.Natom(), 22);
        AtomMask outside;
        // Index 50 is beyond the 22 atoms: the strip must return null with one error line.
        outside.AddSelectedAtom(50);
        testing::internal::CaptureStderr();
        EXPECT_EQ(copy.ModifyStateByMask(outside), nullptr);
        EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
    }
    EXPECT_EQ(live::topologies, before);
}

// Selections are kept between calls: after each change of the names, types or residues a mask
// reads, and for each text, the atoms are those the topology has then, as a pass over its atoms
// finds them.
TEST(Topology, MaskSelectionsFollowTheTopology) {
    Topology t = read(data("ala2_gas/system.top"));
    const Topology water = read(data("ala2_water/system.top"));
    // Puts a new atom in the place of atom i. The residue number has to be carried over by hand,
    // or the residue masks would change along with the name or type.
    auto renamed = [&](int i, const char* name, const char* type) {
        Atom a(name, t[i].Charge(), t[i].Mass(), type);
        a.SetResNum(t[i].ResNum());
        // SetAtom() hands out a reference, and the new atom is written only after the call has
        // returned.
        t.SetAtom(i) = a;
    };
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    // The changes build on one another, so their order matters: the renamed atoms and the residue
    // NEW last until the solvated topology is assigned, and the strip to residues 1-3 needs that
    // topology's waters to have something to remove.
    const std::vector<Change> changes = {
        {"nothing", [] {}},
        {"an atom renamed CA", [&] { renamed(0, "CA", t[0].Type().Truncated().c_str()); }},
        {"a CA renamed", [&] { renamed(8, "CX", t[8].Type().Truncated().c_str()); }},
        {"a type changed", [&] { renamed(3, t[3].Name().Truncated().c_str(), "ZZ"); }},
        {"an atom and residue added",
         [&] { t.AddTopAtom(Atom("CA", 0.0, 12.0, "CT"), Residue("NEW", 99, ' ', ' ')); }},
        {"the solvated topology assigned", [&] { t = water; }},
        {"stripped to the solute",
         [&] {
             AtomMask keep(":1-3");
             ASSERT_EQ(t.SetupIntegerMask(keep), 0);
             // The stripped part is owned here and freed when the lambda ends, so `t` has to hold
             // its own copy by then.
             std::unique_ptr<Topology> part(t.ModifyStateByMask(keep));
             t = *part;
         }},
    };
    auto res_name = [&](int i) { return t.Res(t[i].ResNum()).Name().Truncated(); };
    // The predicates read `t` through a reference when they are called, so they follow each
    // change. A mask may rightly select nothing here, as @%ZZ does where no atom has that type.
    const std::vector<std::pair<const char*, std::function<bool(int)>>> masks = {
        {"@CA", [&](int i) { return t[i].Name().Truncated() == "CA"; }},
        {"@%ZZ", [&](int i) { return t[i].Type().Truncated() == "ZZ"; }},
        {":NEW,WAT", [&](int i) { return res_name(i) == "NEW" || res_name(i) == "WAT"; }},
        {":2", [&](int i) { return t[i].ResNum() == 1; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.make();
        // Each text twice: once perhaps made, once kept.
        for (int round = 0; round < 2; ++round)
            for (const auto& [text, in] : masks) {
                SCOPED_TRACE(text);
                AtomMask m(text);
                ASSERT_EQ(t.SetupIntegerMask(m), 0);
                std::vector<int> want;
                for (int i = 0; i < t.Natom(); ++i)
                    if (in(i))
                        want.push_back(i);
                EXPECT_EQ(m.Selected(), want);
            }
    }
    // More texts than are kept, then the first again.
    for (int k = 1; k <= 80; ++k) {
        // The text counts atoms from 1, the selection from 0. With the 22 atoms left by the strip,
        // k = 21 gives @22 and index 21, and k = 22 wraps round to @1 and index 0.
        AtomMask m("@" + std::to_string(k % t.Natom() + 1));
        ASSERT_EQ(t.SetupIntegerMask(m), 0);
        EXPECT_EQ(m.Selected(), std::vector<int>{k % t.Natom()});
    }
}

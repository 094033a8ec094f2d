// Names, atoms, residues, molecules and file names.
#include "live_counts.h"
#include "lorimax/atom.h"
#include "lorimax/coordinate_info.h"
#include "lorimax/file_name.h"
#include "lorimax/name_type.h"
#include "lorimax/options.h"
#include "lorimax/residue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lorimax::Atom;
using lorimax::NameType;

// Checks the small records a topology is built from, mostly through tables of inputs and expected
// fields. Names come first, since atoms and residues are constructed from them and the element and
// solvent tests depend on how they are read. Copies are changed apart from their originals to show
// that they share no state. Refused input must return a status or print one line and leave a
// usable value. The last test compares global instance counters before, during and after a scope.
TEST(NameType, BlankPaddedCompareTruncatedAndLongNames) {
    EXPECT_TRUE(NameType("WAT") == "WAT ");
    EXPECT_TRUE(NameType("WAT  ") == NameType("WAT"));
    EXPECT_FALSE(NameType("WAT") == "WATX");
    // Trailing blanks do not count in a comparison, but leading ones do.
    EXPECT_FALSE(NameType(" WAT") == "WAT");
    EXPECT_TRUE(NameType() == "");
    EXPECT_EQ(NameType("CA  ").Truncated(), "CA");
    EXPECT_STREQ(*NameType("N1"), "N1");

    testing::internal::CaptureStderr();
    // A name that is too long is cut to max_chars with one line on stderr, rather than refused.
    const NameType longname(std::string(20, 'x'));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(longname.Truncated(), std::string(NameType::max_chars, 'x'));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    NameType a("HOH"), b(a);
    // Assigning an object to itself through a reference must keep the name.
    const NameType& same = a;
    a = same;
    EXPECT_TRUE(a == b);
}

TEST(Atom, ElementsFromNamesAndNumbers) {
    struct Case {
        const char* name;
        Atom::AtomicElementType element;
        int z;
    };
    // Leading digits are skipped, so "1HG1" is hydrogen, and "12" has no letter to go by. "CA"
    // reads as carbon rather than calcium, while "NA" is sodium although "N" alone is nitrogen.
    // Case does not matter for chlorine.
    const std::vector<Case> cases = {
        {"CA", Atom::CARBON, 6},        {"HB2", Atom::HYDROGEN, 1},
        {"1HG1", Atom::HYDROGEN, 1},    {"OW", Atom::OXYGEN, 8},
        {"Cl", Atom::CHLORINE, 17},     {"CL", Atom::CHLORINE, 17},
        {"Na+", Atom::SODIUM, 11},      {"NA", Atom::SODIUM, 11},
        {"N", Atom::NITROGEN, 7},       {"Zn", Atom::ZINC, 30},
        {"SG", Atom::SULFUR, 16},       {"Xq", Atom::UNKNOWN_ELEMENT, 0},
        {"", Atom::UNKNOWN_ELEMENT, 0}, {"12", Atom::UNKNOWN_ELEMENT, 0},
    };
    for (const auto& c : cases) {
        const Atom a(c.name, -0.5, 12.0, "CT");
        EXPECT_EQ(a.Element(), c.element) << c.name;
        EXPECT_EQ(a.AtomicNumber(), c.z) << c.name;
        EXPECT_EQ(a.Charge(), -0.5) << c.name;
        EXPECT_TRUE(a.Type() == "CT") << c.name;
    }
    // Every numbered element maps back from its atomic number.
    for (int e = 1; e < Atom::element_count; ++e) {
        const int z = Atom::AtomicElementNum_[e];
        // Entries such as EXTRAPT have atomic number 0 and cannot be mapped back, so they are
        // passed over.
        if (z > 0) {
            EXPECT_EQ(Atom::ElementFromAtomicNumber(z), e) << e;
        }
    }
    EXPECT_EQ(Atom::AtomicElementNum_[Atom::LUTETIUM], 71);
    EXPECT_EQ(Atom::AtomicElementNum_[Atom::EXTRAPT], 0);

    Atom a;
    EXPECT_EQ(a.SetElementFromAtomicNumber(26), 0);
    EXPECT_EQ(a.Element(), Atom::IRON);
    testing::internal::CaptureStderr();
    // A number that is refused, too high or negative, returns 1, prints one line and leaves the
    // element at iron.
    EXPECT_EQ(a.SetElementFromAtomicNumber(118), 1);
    EXPECT_EQ(a.SetElementFromAtomicNumber(-1), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(a.Element(), Atom::IRON);
}

TEST(Atom, BondsAndBondLengths) {
    Atom a("C1", 0, 12, "C");
    // Bonds are kept sorted and without duplicates: 7, 3, 7, 5 becomes 3, 5, 7.
    for (int i : {7, 3, 7, 5})
        a.AddBondToIdx(i);
    EXPECT_EQ(a.Nbonds(), 3);
    EXPECT_EQ(std::vector<int>(a.bondbegin(), a.bondend()), (std::vector<int>{3, 5, 7}));
    EXPECT_TRUE(a.IsBondedTo(5));
    EXPECT_FALSE(a.IsBondedTo(4));
    Atom copy(a);
    a.AddBondToIdx(9);
    EXPECT_EQ(copy.Nbonds(), 3);

    // The order of the two elements makes no difference to the length.
    EXPECT_EQ(Atom::GetBondLength(Atom::CARBON, Atom::HYDROGEN), 1.09);
    EXPECT_EQ(Atom::GetBondLength(Atom::HYDROGEN, Atom::CARBON), 1.09);
    EXPECT_EQ(Atom::GetBondLength(Atom::OXYGEN, Atom::HYDROGEN),
              Atom::GetBondLength(Atom::HYDROGEN, Atom::OXYGEN));
    EXPECT_EQ(Atom::GetBondLength(Atom::GOLD, Atom::IRON), 1.6);
}

TEST(ResidueMolecule, RangesSolventAndCopies) {
    lorimax::Residue r("WAT", 12, 'A', 'B');
    // Until a range is set, both ends are -1.
    EXPECT_EQ(r.FirstAtom(), -1);
    EXPECT_EQ(r.LastAtom(), -1);
    EXPECT_EQ(r.OriginalResNum(), 12);
    EXPECT_EQ(r.Icode(), 'A');
    EXPECT_TRUE(r.NameIsSolvent());
    r.SetFirstAtom(3);
    // The last atom is one past the end, so 3 to 6 is three atoms; the molecule's 4 to 10 is six
    // in the same way.
    r.SetLastAtom(6);
    EXPECT_EQ(r.NumAtoms(), 3);
    for (const char* n : {"HOH", "TIP3", "SOL"})
        EXPECT_TRUE(lorimax::Residue(n, 1, 0, 0).NameIsSolvent()) << n;
    EXPECT_FALSE(lorimax::Residue("ALA", 1, 0, 0).NameIsSolvent());

    lorimax::Molecule empty, m(4, 10);
    EXPECT_EQ(empty.NumAtoms(), 0);
    EXPECT_EQ(m.NumAtoms(), 6);
    EXPECT_FALSE(m.IsSolvent());
    m.SetSolvent();
    // The copy is taken while the solvent flag is set and must keep it after the original is
    // cleared.
    lorimax::Molecule copy(m);
    m.SetNoSolvent();
    EXPECT_TRUE(copy.IsSolvent());
    EXPECT_EQ(copy.NumAtoms(), 6);
}

TEST(FileName, PartsOfNames) {
    struct Case {
        const char* full;
        const char* dir;
        const char* base;
        const char* ext;
        const char* compress;
    };
    // A compression suffix is split off first and the extension is then sought in what remains:
    // "c.pdb.gz" gives ".gz", then ".pdb". A dot that starts the base name or stands in the
    // directory makes no extension. Base keeps both suffixes.
    const std::vector<Case> cases = {
        {"run/traj.nc", "run/", "traj.nc", ".nc", ""},
        {"/a/b/c.pdb.gz", "/a/b/", "c.pdb.gz", ".pdb", ".gz"},
        {"plain", "", "plain", "", ""},
        {".hidden", "", ".hidden", "", ""},
        {"dir.d/file", "dir.d/", "file", "", ""},
        {"x.tar.bz2", "", "x.tar.bz2", ".tar", ".bz2"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const lorimax::FileName f(c.full);
        EXPECT_EQ(f.Full(), c.full);
        EXPECT_EQ(f.DirPrefix(), c.dir) << c.full;
        EXPECT_EQ(f.Base(), c.base) << c.full;
        EXPECT_EQ(f.Ext(), c.ext) << c.full;
        EXPECT_EQ(f.Compress(), c.compress) << c.full;
    }
    EXPECT_TRUE(lorimax::FileName().empty());
}

TEST(LiveCounts, RecordsMadeAreCountedUntilReleased) {
    // The counters are global, so the test compares differences from these starting values and not
    // absolute counts.
    const long atoms = lorimax::live::atoms, mols = lorimax::live::molecules,
               infos = lorimax::live::coordinate_infos;
    {
        // This atom lives on the heap so that it can be released before the scope ends; copies
        // count like any other instance, which gives two of each record.
        auto* a = new Atom("CA", 0, 12, "CT");
        Atom copy(*a);
        lorimax::Molecule m(0, 3), m2(m);
        lorimax::CoordinateInfo ci, ci2(ci);
        EXPECT_EQ(lorimax::live::atoms, atoms + 2);
        EXPECT_EQ(lorimax::live::molecules, mols + 2);
        EXPECT_EQ(lorimax::live::coordinate_infos, infos + 2);
        delete a;
        EXPECT_EQ(lorimax::live::atoms, atoms + 1);
    }
    EXPECT_EQ(lorimax::live::atoms, atoms);
    EXPECT_EQ(lorimax::live::molecules, mols);
    EXPECT_EQ(lorimax::live::coordinate_infos, infos);
}

/*
 * Builds a Topology from a topology file made of named sections. ReadTopology opens the file and
 * hands it to read_sectioned, which asks a Reader for one section after another and checks the
 * values before using them as sizes or indices. POINTERS has to come first, since its counts size
 * nearly all the other sections; atoms, parameters, bonded terms, nonbonded tables, box and
 * molecules follow. A refusal is thrown as an exception that names the section. The result is
 * built in a separate object and reaches the caller's Topology only after everything has
 * succeeded.
 */
#include "lorimax/parm_file.h"

#include "engine_calls.h"
#include "lib/cell_checks.h"
#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/nxtsec.h"
#include "lib/section_data.h"
#include "lib/topology_rules.h"
#include "lib/unit_lines.h"
#include "lib/units.h"
#include "messages.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lorimax {

namespace {
// Charges are stored in the file multiplied by this (electron charge to the engine's units).
constexpr double charge_factor = 18.2223;

// Values of POINTERS, in file order.
enum Pointer {
    // The enumerators are zero-based positions in the section: NATOM is 0, IFBOX 27, NUMEXTRA 30,
    // and so pointer_count is 31. A name inserted in the middle would shift the meaning of all
    // that follow it.
    NATOM,
    NTYPES,
    NBONH,
    MBONA,
    NTHETH,
    MTHETA,
    NPHIH,
    MPHIA,
    NHPARM,
    NPARM,
    NNB,
    NRES,
    NBONA,
    NTHETA,
    NPHIA,
    NUMBND,
    NUMANG,
    NPTRA,
    NATYP,
    NPHB,
    IFPERT,
    NBPER,
    NGPER,
    NDPER,
    MBPER,
    MGPER,
    MDPER,
    IFBOX,
    NMXRS,
    IFCAP,
    NUMEXTRA,
    pointer_count
};
// Indexed by Pointer for the messages, so the order must stay that of the enumeration.
const char* const pointer_names[pointer_count] = {
    "NATOM",  "NTYPES", "NBONH", "MBONA", "NTHETH", "MTHETA", "NPHIH",   "MPHIA",
    "NHPARM", "NPARM",  "NNB",   "NRES",  "NBONA",  "NTHETA", "NPHIA",   "NUMBND",
    "NUMANG", "NPTRA",  "NATYP", "NPHB",  "IFPERT", "NBPER",  "NGPER",   "NDPER",
    "MBPER",  "MGPER",  "MDPER", "IFBOX", "NMXRS",  "IFCAP",  "NUMEXTRA"};

// Being noreturn, a call ends the check it stands in: the code after it may rely on the refused
// condition being false.
[[noreturn]] void bad(const std::string& section, const std::string& what) {
    throw std::runtime_error("section " + section + ": " + what);
}

// A refusal by the rules the engine's reader meets too, with the engine's reason.
void rules(const std::string& section, const std::string& why) {
    // An empty reason means that the rule holds.
    if (!why.empty())
        bad(section, why);
}

// The sections of one open file, each read with the layout its %FORMAT line gives.
class Reader {
public:
    // The units are borrowed: the reader closes neither, so the file's unit must stay open as long
    // as sections are read through it.
    Reader(int unit, int message_unit, std::uintmax_t file_bytes)
        : unit_(unit), message_unit_(message_unit), file_bytes_(file_bytes),
          locator_("PARM", "PARM") {
        locator_.silence();
    }

    // Whether the section is there; leaves the unit on its data.
    bool find(const char* flag, bool required) {
        // The search also fills format_, from which the next read takes its layout. A read must
        // therefore directly follow the find of its own section; another find in between would
        // leave the wrong layout and position.
        const int status =
            locator_.search(unit_, message_unit_, required ? 0 : 1, "", flag, format_);
        if (status == kestro::Section_locator::old_style_file)
            bad(flag, "the file has no %VERSION line (old-style topology files are not read)");
        return status == kestro::Section_locator::found;
    }

    // A count that sizes what is read next: not negative and not more values than the file has
    // characters.
    std::size_t count(const std::string& section, const std::string& name, long long n) const {
        // A value takes at least one character, so a count above the file's size cannot be true: a
        // 5000-byte file claiming 1000000 atoms is refused before memory is taken for them. The
        // sign is tested first, because a negative number cast to unsigned would be huge.
        if (n < 0 || static_cast<std::uintmax_t>(n) > file_bytes_)
            bad(section, name + " = " + std::to_string(n) + " is out of range for a file of " +
                             std::to_string(file_bytes_) + " bytes");
        return static_cast<std::size_t>(n);
    }

    // `whole`: the section holds exactly n values; else up to n, the rest 0 (POINTERS may hold
    // more or fewer than are read).
    std::vector<int> ints(const char* flag, std::size_t n, bool required = true,
                          bool whole = true) {
        std::vector<int> v(n);
        // An optional section is excused only when no values are expected. With NPHB = 0 the HBOND
        // sections may be missing; with NPHB = 3 they are searched for as required ones. A caller
        // that wants to accept a missing section despite n > 0 must call find itself first.
        if (!find(flag, required || n > 0))
            return {};
        // A negative expected count lifts the demand for exactly n values; v starts as zeros,
        // which is what a value not held by the section keeps.
        read(flag, whole ? static_cast<long long>(n) : -1, [&](kestro::ffmt::Line_source& src) {
            if (whole)
                kestro::ffmt::read_ints(layout(), src, v);
            else
                kestro::read_held_ints(layout(), src, flag, v, IFCAP + 1);
        });
        return v;
    }
    // `checked`: held to the section's real rule here (else the caller applies its own).
    std::vector<double> reals(const char* flag, std::size_t n, bool required = true,
                              bool checked = true) {
        std::vector<double> v(n);
        if (!find(flag, required || n > 0))
            return {};
        read(flag, static_cast<long long>(n),
             [&](kestro::ffmt::Line_source& src) { kestro::ffmt::read_reals(layout(), src, v); });
        // The section's name selects its limits, so a flag passed here decides both what is read
        // and how it is checked.
        const auto rule = kestro::topology_rules::real_rule(flag);
        if (checked)
            rules(flag, kestro::topology_rules::reals(flag, v, rule.non_negative, rule.largest));
        return v;
    }
    std::vector<kestro::Word4> words(const char* flag, std::size_t n, bool required = true) {
        std::vector<kestro::Word4> v(n);
        if (!find(flag, required || n > 0))
            return {};
        read(flag, static_cast<long long>(n), [&](kestro::ffmt::Line_source& src) {
            // Names keep their four-character width with the padding blanks, which comparisons
            // with fixed text such as "EP  " depend on.
            kestro::read_names(layout(), src, flag, std::span<kestro::Word4>(v));
        });
        return v;
    }
    // Takes the first line of a text section as it stands, without its layout, and cuts trailing
    // blanks only. A missing or blank section gives an empty string.
    std::string line(const char* flag) {
        if (!find(flag, false))
            return {};
        kestro::Unit_line_source src(unit_);
        // The line is looked at before it is taken: if the next section's %FLAG comes at once,
        // this one is empty, and that header must not be returned as its text.
        const std::string* l = src.peek();
        if (l == nullptr || l->rfind("%FLAG", 0) == 0)
            return {};
        std::string s = *src.next();
        const auto end = s.find_last_not_of(' ');
        return end == std::string::npos ? std::string() : s.substr(0, end + 1);
    }

private:
    std::string layout() const { return std::string(format_.trimmed()); }

    // The engine's section reader: exactly `expected` values (any when negative), and no number
    // cut by the end of its line.
    template <class F> void read(const char* flag, long long expected, F&& f) {
        // Two failures are given the section's name: a value that cannot be read, and a layout
        // that is not accepted, which is shown in the message. Other exceptions pass through
        // unchanged.
        try {
            kestro::Section_source src(unit_, layout(), flag, expected);
            src.run(f);
        } catch (const kestro::ffmt::Read_error& e) {
            bad(flag, e.what());
        } catch (const std::invalid_argument& e) {
            bad(flag, "layout " + kestro::ffmt::printable(layout()) + ": " + e.what());
        }
    }

    int unit_;
    int message_unit_;
    std::uintmax_t file_bytes_;
    kestro::Section_locator locator_;
    kestro::Section_format format_;
};

std::string number(double v) {
    // The longest form, such as -1.234567891e-308, has 17 characters and fits. Unlike
    // std::to_string, the format drops trailing zeros, so 90 prints as 90.
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

NameType name_of(const kestro::Word4& w) {
    return NameType(w.str());
}

// Coordinate index (3 * atom) of a bonded term, checked.
int atom_of(const char* section, long long term, int value, int natom, bool may_be_negative) {
    // The file stores 3 * (atom - 1), so 6 gives index 2; with three atoms, 9 is refused because 9
    // / 3 is not below 3. Where a sign is allowed it is only a mark, and -6 gives 2 as well;
    // elsewhere a negative value stays negative and fails. Widening before the negation keeps the
    // smallest int from overflowing.
    const long long v = may_be_negative && value < 0 ? -static_cast<long long>(value) : value;
    if (v < 0 || v % 3 != 0 || v / 3 >= natom)
        bad(section, "term " + std::to_string(term) + ": atom index " + std::to_string(value) +
                         " is not 3 * (an atom of 1 to " + std::to_string(natom) + ") - 3");
    return static_cast<int>(v / 3);
}

// Turns the file's index from 1 into a position from 0: with four parameters, 4 gives 3, while 0
// and 5 are refused. With no parameters at all, no index passes.
int parm_of(const char* section, long long term, int value, std::size_t nparm) {
    if (value < 1 || static_cast<std::size_t>(value) > nparm)
        bad(section, "term " + std::to_string(term) + ": parameter index " + std::to_string(value) +
                         " is outside 1 to " + std::to_string(nparm));
    return value - 1;
}

// Fills top in the order the checks need: counts, atoms with their residues, parameters before the
// terms that point at them, then tables, and molecules last because they may be derived from the
// bonds. A throw leaves top partly filled, so the caller must discard it then.
void read_sectioned(Reader& r, Topology& top, const std::string& path) {
    const std::vector<int> ptr = r.ints("POINTERS", pointer_count, true, false);
    // The pointers are all range-checked here, even those not used below, so that P can later cast
    // one to an unsigned size without a negative value turning into a huge one.
    for (int k = 0; k < pointer_count; ++k)
        r.count("POINTERS", pointer_names[k], ptr[static_cast<std::size_t>(k)]);
    rules("POINTERS", kestro::topology_rules::box_kind(ptr[IFBOX]));
    // No perturbation topologies: the engine refuses them and perturbed terms without one.
    if (ptr[IFPERT] != 0)
        bad("POINTERS", "IFPERT = " + std::to_string(ptr[IFPERT]) +
                            ": perturbation topologies are not read; IFPERT must be 0");
    if (ptr[NBPER] != 0 || ptr[NGPER] != 0 || ptr[NDPER] != 0)
        bad("POINTERS", "counts of perturbed bonds, angles and dihedrals (NBPER = " +
                            std::to_string(ptr[NBPER]) + ", NGPER = " + std::to_string(ptr[NGPER]) +
                            ", NDPER = " + std::to_string(ptr[NDPER]) +
                            ") must be 0 when IFPERT is 0");
    // Constraint terms are retired: the engine refuses a file whose twin counts differ.
    for (const auto& [m, twin] : {std::pair{MBONA, NBONA}, {MTHETA, NTHETA}, {MPHIA, NPHIA}})
        if (ptr[m] != ptr[twin])
            bad("POINTERS", std::string(pointer_names[m]) + " = " + std::to_string(ptr[m]) +
                                " but " + pointer_names[twin] + " = " + std::to_string(ptr[twin]) +
                                ": constraint terms are not read, the two must be equal");
    const auto P = [&](Pointer p) { return static_cast<std::size_t>(ptr[p]); };
    const std::size_t natom = P(NATOM), nres = P(NRES), ntypes = P(NTYPES);
    // A residue needs at least one atom, and atoms need a residue to belong to; a file with
    // neither passes.
    if (nres > natom || (natom > 0 && nres == 0))
        bad("POINTERS",
            "NRES = " + std::to_string(nres) + " does not fit NATOM = " + std::to_string(natom));
    // The product sizes NONBONDED_PARM_INDEX. It is formed in long long because 50000 types
    // already give 2500000000, more than a 32-bit int holds.
    r.count("POINTERS", "NTYPES * NTYPES",
            static_cast<long long>(ntypes) * static_cast<long long>(ntypes));

    top.SetFileName(path);
    top.SetParmName(r.line("TITLE"));
    const auto names = r.words("ATOM_NAME", natom);
    const auto charges = r.reals("CHARGE", natom);
    const auto z = r.ints("ATOMIC_NUMBER", natom, false);
    const auto masses = r.reals("MASS", natom);
    rules("MASS", kestro::topology_rules::masses(masses, ptr[NUMEXTRA], names));
    // As the engine's extra-point set-up: NUMEXTRA counts the atoms named EP.
    long long named_ep = 0;
    // The comparison is with the padded name, so an atom named EPW is not counted.
    for (const kestro::Word4& w : names)
        named_ep += w.view() == "EP  " ? 1 : 0;
    if (named_ep != ptr[NUMEXTRA])
        bad("POINTERS", "NUMEXTRA = " + std::to_string(ptr[NUMEXTRA]) + " but " +
                            std::to_string(named_ep) + " atoms are named EP (extra points)");
    const auto type_index = r.ints("ATOM_TYPE_INDEX", natom, false);
    // Types count from 1 in the file and are shifted to 0 when the atom is built; the upper limit
    // keeps them inside the ntypes by ntypes index table.
    for (std::size_t i = 0; i < type_index.size(); ++i)
        if (type_index[i] < 1 || static_cast<std::size_t>(type_index[i]) > ntypes)
            bad("ATOM_TYPE_INDEX", "atom " + std::to_string(i + 1) + ": type " +
                                       std::to_string(type_index[i]) + " is outside 1 to " +
                                       std::to_string(ntypes));
    const auto nb_index = r.ints("NONBONDED_PARM_INDEX", ntypes * ntypes, false);
    const auto labels = r.words("RESIDUE_LABEL", nres);
    const auto res_ptr = r.ints("RESIDUE_POINTER", nres);
    // The first residue must start at atom 1 and each later one after the start before it, at most
    // at natom. With 10 atoms, starts 1, 4, 4 fail at the third, whose range is 5 to 10. So no
    // residue is empty, and the residue lookup below can rely on rising starts.
    for (std::size_t k = 0; k < nres; ++k) {
        const long long lo = k == 0 ? 1 : static_cast<long long>(res_ptr[k - 1]) + 1;
        const long long hi = k == 0 ? 1 : static_cast<long long>(natom);
        if (res_ptr[k] < lo || res_ptr[k] > hi)
            bad("RESIDUE_POINTER", "residue " + std::to_string(k + 1) + " starts at atom " +
                                       std::to_string(res_ptr[k]) + ", outside " +
                                       std::to_string(lo) + " to " + std::to_string(hi));
    }
    const auto types = r.words("VELMO_ATOM_TYPE", natom, false);
    // NATYP counts the SOLTY values, as the engine reads them.
    (void)r.reals("SOLTY", P(NATYP), false);
    const std::string radius_set = r.line("RADIUS_SET");
    // The engine reads GB radii only for the runs that use them (a PME or pGM run takes a file
    // whose radii are missing or no radii); no analysis here uses them, so radii the engine would
    // refuse are left out with a word, and the file is read.
    std::vector<double> radii;
    // The section is looked for first because reals would treat it as required when there are
    // atoms. The reader's own check is turned off, since values that break the rule should cost
    // only the radii; text that cannot be read as numbers still refuses the file.
    if (r.find("RADII", false)) {
        radii = r.reals("RADII", natom, false, false);
        const auto rule = kestro::topology_rules::real_rule("RADII");
        if (const std::string why =
                kestro::topology_rules::reals("RADII", radii, rule.non_negative, rule.largest);
            !why.empty()) {
            error_line("Warning: topology file '" + path + "': " + why +
                       "; the atoms are read without GB radii.");
            radii.clear();
        }
    }
    // Sections the analyses do not use, read all the same so that one the engine refuses (a
    // value that is no number, a text line a column off) is refused here too.
    (void)r.ints("JOIN_ARRAY", natom, false);
    (void)r.ints("IROTAT", natom, false);
    (void)r.words("TREE_CHAIN_CLASSIFICATION", natom, false);

    for (std::size_t i = 0; i < natom; ++i) {
        const NameType type = types.empty() ? NameType() : name_of(types[i]);
        // A stored charge of -9.11115 becomes -0.5 here.
        Atom a(name_of(names[i]), charges[i] / charge_factor, masses[i], type);
        // An atomic number that maps to no known element is passed over, leaving the atom the
        // element it was constructed with.
        if (!z.empty() && Atom::ElementFromAtomicNumber(z[i]) != Atom::UNKNOWN_ELEMENT)
            a.SetElementFromAtomicNumber(z[i]);
        if (!radii.empty())
            a.SetGBradius(radii[i]);
        if (!type_index.empty())
            a.SetTypeIndex(type_index[i] - 1);
        // Finds the last residue that starts at or before atom i + 1. With starts 1, 4 and 9 and i
        // = 4, start 4 is not above 5 and is passed, 9 is, and res stays 1, stored as residue
        // number 2.
        std::size_t res = 0;
        while (res + 1 < nres && static_cast<std::size_t>(res_ptr[res + 1]) <= i + 1)
            ++res;
        top.AddTopAtom(a, Residue(name_of(labels[res]), static_cast<int>(res) + 1, ' ', ' '));
    }
    top.SetGBradiiSet(radius_set);

    const auto bk = r.reals("BOND_FORCE_CONSTANT", P(NUMBND), false);
    const auto beq = r.reals("BOND_EQUIL_VALUE", P(NUMBND), false);
    // Parameters are added in file order because the terms refer to them by position: file index
    // 1, made 0 by parm_of, means the first one here.
    for (std::size_t k = 0; k < bk.size() && k < beq.size(); ++k)
        top.AddBondParm(BondParmType(bk[k], beq[k]));
    const auto tk = r.reals("ANGLE_FORCE_CONSTANT", P(NUMANG), false);
    const auto teq = r.reals("ANGLE_EQUIL_VALUE", P(NUMANG), false);
    for (std::size_t k = 0; k < tk.size() && k < teq.size(); ++k)
        top.AddAngleParm(AngleParmType(tk[k], teq[k]));
    const std::size_t ndih = P(NPTRA);
    const auto pk = r.reals("DIHEDRAL_FORCE_CONSTANT", ndih, false);
    const auto pn = r.reals("DIHEDRAL_PERIODICITY", ndih, false);
    rules("DIHEDRAL_PERIODICITY", kestro::topology_rules::periodicities(pn));
    const auto phase = r.reals("DIHEDRAL_PHASE", ndih, false);
    auto scee = r.reals("SCEE_SCALE_FACTOR", ndih, false);
    auto scnb = r.reals("SCNB_SCALE_FACTOR", ndih, false);
    for (std::size_t k = 0; k < pk.size() && k < pn.size() && k < phase.size(); ++k)
        top.AddDihedralParm(DihedralParmType(pk[k], pn[k], phase[k], scee.empty() ? 1.2 : scee[k],
                                             scnb.empty() ? 2.0 : scnb[k]));

    const int n = static_cast<int>(natom);
    // The terms are kept as the file has them, entry 0 with hydrogen and entry 1 without, because
    // the rules further down judge both lists together after the terms have been added.
    std::vector<int> bond_terms[2], dihedral_terms[2];
    // Each term is three integers, two atoms and a parameter: 0 3 1 joins atoms 0 and 1 with
    // parameter 0. The tripled count is checked before it sizes the vector.
    auto bonds = [&](const char* flag, std::size_t nterm, std::vector<int>& v) {
        r.count(flag, "3 * count", 3 * static_cast<long long>(nterm));
        v = r.ints(flag, 3 * nterm, false);
        for (std::size_t t = 0; t < v.size() / 3; ++t) {
            const long long term = static_cast<long long>(t) + 1;
            const int a1 = atom_of(flag, term, v[3 * t], n, false);
            const int a2 = atom_of(flag, term, v[3 * t + 1], n, false);
            const int p = parm_of(flag, term, v[3 * t + 2], P(NUMBND));
            if (top.AddBond(a1, a2, p) != 0)
                bad(flag, "term " + std::to_string(term) + " joins an atom to itself");
        }
    };
    bonds("BONDS_INC_HYDROGEN", P(NBONH), bond_terms[0]);
    // MBONA can stand for NBONA because the twin counts were found equal above; the same holds for
    // MTHETA and MPHIA.
    bonds("BONDS_WITHOUT_HYDROGEN", P(MBONA), bond_terms[1]);
    std::vector<int> angle_terms[2];
    // Four integers a term, three atoms and a parameter: 0 3 6 2 is the angle of atoms 0, 1 and 2
    // with parameter 1.
    auto angles = [&](const char* flag, std::size_t nterm, std::vector<int>& v) {
        r.count(flag, "4 * count", 4 * static_cast<long long>(nterm));
        v = r.ints(flag, 4 * nterm, false);
        for (std::size_t t = 0; t < v.size() / 4; ++t) {
            const long long term = static_cast<long long>(t) + 1;
            const int a1 = atom_of(flag, term, v[4 * t], n, false);
            const int a2 = atom_of(flag, term, v[4 * t + 1], n, false);
            const int a3 = atom_of(flag, term, v[4 * t + 2], n, false);
            const int p = parm_of(flag, term, v[4 * t + 3], P(NUMANG));
            if (top.AddAngle(a1, a2, a3, p) != 0)
                bad(flag, "term " + std::to_string(term) + " repeats an atom");
        }
    };
    angles("ANGLES_INC_HYDROGEN", P(NTHETH), angle_terms[0]);
    angles("ANGLES_WITHOUT_HYDROGEN", P(MTHETA), angle_terms[1]);
    {
        // The bond lengths were read long before, but their rule takes the bond and angle terms
        // too, so it has to wait until all four lists are filled.
        const kestro::topology_rules::Term_list bond_lists[] = {
            {"BONDS_INC_HYDROGEN", bond_terms[0]}, {"BONDS_WITHOUT_HYDROGEN", bond_terms[1]}};
        const kestro::topology_rules::Term_list angle_lists[] = {
            {"ANGLES_INC_HYDROGEN", angle_terms[0]}, {"ANGLES_WITHOUT_HYDROGEN", angle_terms[1]}};
        rules("BOND_EQUIL_VALUE",
              kestro::topology_rules::bond_lengths(beq, bond_lists, angle_lists));
    }
    // Five integers a term, four atoms and a parameter. Only the third and fourth atoms may carry
    // a sign; a negative first or second is refused by atom_of.
    auto dihedrals = [&](const char* flag, std::size_t nterm, std::vector<int>& v) {
        r.count(flag, "5 * count", 5 * static_cast<long long>(nterm));
        v = r.ints(flag, 5 * nterm, false);
        for (std::size_t t = 0; t < v.size() / 5; ++t) {
            const long long term = static_cast<long long>(t) + 1;
            const int a1 = atom_of(flag, term, v[5 * t], n, false);
            const int a2 = atom_of(flag, term, v[5 * t + 1], n, false);
            const int a3 = atom_of(flag, term, v[5 * t + 2], n, true);
            const int a4 = atom_of(flag, term, v[5 * t + 3], n, true);
            const int p = parm_of(flag, term, v[5 * t + 4], ndih);
            // The signs are taken from the raw values, as atom_of has dropped them. In 0 3 -6 -9 2
            // both are negative, so atoms 0, 1, 2, 3 get type BOTH with parameter 1; only the
            // third negative gives END, only the fourth IMPROPER. Index 0 cannot carry a sign, so
            // the first atom cannot mark a term this way.
            const bool end = v[5 * t + 2] < 0, improper = v[5 * t + 3] < 0;
            const auto type = end ? (improper ? DihedralType::BOTH : DihedralType::END)
                                  : (improper ? DihedralType::IMPROPER : DihedralType::NORMAL);
            if (top.AddDihedral(DihedralType(a1, a2, a3, a4, type, p)) != 0)
                bad(flag, "term " + std::to_string(term) + " repeats an atom");
        }
    };
    dihedrals("DIHEDRALS_INC_HYDROGEN", P(NPHIH), dihedral_terms[0]);
    dihedrals("DIHEDRALS_WITHOUT_HYDROGEN", P(MPHIA), dihedral_terms[1]);
    {
        const kestro::topology_rules::Dihedral_list lists[] = {
            {"DIHEDRALS_INC_HYDROGEN", dihedral_terms[0]},
            {"DIHEDRALS_WITHOUT_HYDROGEN", dihedral_terms[1]}};
        rules("SCEE_SCALE_FACTOR", kestro::topology_rules::scale_factors(scee, scnb, lists));
        rules("DIHEDRAL_PERIODICITY", kestro::topology_rules::periodicity_chains(pn, lists));
    }
    // The exclusions, as the engine takes them.
    const auto excluded_counts = r.ints("NUMBER_EXCLUDED_ATOMS", natom, false);
    // The exclusions are only checked, not stored in top. The counts are held against NNB before
    // the list of that length is read, and the list is then judged with them.
    if (!excluded_counts.empty()) {
        rules("NUMBER_EXCLUDED_ATOMS",
              kestro::topology_rules::exclusion_counts(excluded_counts, ptr[NNB]));
        const auto excluded = r.ints("EXCLUDED_ATOMS_LIST", P(NNB), true);
        rules("EXCLUDED_ATOMS_LIST",
              kestro::topology_rules::exclusion_list(excluded_counts, excluded, n));
    }

    // Lennard-Jones tables: one entry per type pair i <= j.
    if (!nb_index.empty()) {
        // With three types there are 6 pairs, while the index table has 9 entries, one for each
        // ordered pair.
        const std::size_t npair = ntypes * (ntypes + 1) / 2;
        // A positive entry points into the Lennard-Jones tables and a negative one into the HBOND
        // tables, both counted from 1. With 6 pairs and NPHB = 1, entries 6 and -1 pass while 7,
        // -2 and 0 are refused. The negation is done in long long so that the smallest int does
        // not overflow.
        for (std::size_t k = 0; k < nb_index.size(); ++k)
            if (nb_index[k] == 0 ||
                (nb_index[k] > 0 && static_cast<std::size_t>(nb_index[k]) > npair) ||
                (nb_index[k] < 0 &&
                 static_cast<std::size_t>(-static_cast<long long>(nb_index[k])) > P(NPHB)))
                bad("NONBONDED_PARM_INDEX", "entry " + std::to_string(k + 1) + " = " +
                                                std::to_string(nb_index[k]) +
                                                " points outside the tables");
        const auto acoef = r.reals("LENNARD_JONES_ACOEF", npair, false);
        const auto bcoef = r.reals("LENNARD_JONES_BCOEF", npair, false);
        std::vector<NonbondType> nb;
        for (std::size_t k = 0; k < acoef.size() && k < bcoef.size(); ++k)
            nb.emplace_back(acoef[k], bcoef[k]);
        const auto asol = r.reals("HBOND_ACOEF", P(NPHB), false);
        const auto bsol = r.reals("HBOND_BCOEF", P(NPHB), false);
        const auto hbcut = r.reals("HBCUT", P(NPHB), false);
        std::vector<HB_ParmType> hb;
        for (std::size_t k = 0; k < asol.size() && k < bsol.size(); ++k)
            hb.emplace_back(asol[k], bsol[k], k < hbcut.size() ? hbcut[k] : 0.0);
        // The index table goes in with the file's signs and counting from 1, unlike the atoms'
        // type indices, which were shifted to start at 0.
        top.SetNonbond().SetNtypes(static_cast<int>(ntypes), nb_index);
        top.SetNonbond().SetNBarray(std::move(nb));
        top.SetNonbond().SetHBarray(std::move(hb));
    }

    // LES copies: a type, copy number (0 for an atom not multiplied) and subspace an atom, the
    // factors of the type pairs, and NCOPY the pointer after NUMEXTRA.
    if (r.find("LES_NTYP", false)) {
        const auto nt = r.ints("LES_NTYP", 1);
        const std::size_t nles = r.count("LES_NTYP", "NLESTY", nt[0]);
        if (nles < 1 || nles > natom + 1)
            bad("LES_NTYP", "NLESTY = " + std::to_string(nles) + " is outside 1 to NATOM + 1");
        // POINTERS is read a second time with room for one more value, found at position 31. If
        // the section ends earlier that value is 0, which the next test refuses.
        const auto ncopy = r.ints("POINTERS", pointer_count + 1, true, false);
        const int copies = ncopy[pointer_count];
        if (copies < 1 || static_cast<std::size_t>(copies) > natom)
            bad("POINTERS", "NCOPY = " + std::to_string(copies) + " is outside 1 to NATOM");
        const auto les_types = r.ints("LES_TYPE", natom);
        const auto fac = r.reals("LES_FAC", nles * nles);
        const auto cnum = r.ints("LES_CNUM", natom);
        const auto ids = r.ints("LES_ID", natom);
        std::vector<LES_AtomType> les;
        les.reserve(natom);
        for (std::size_t i = 0; i < natom; ++i) {
            // The three values are stored as read, so type stays in 1 to NLESTY and copy in 0 to
            // NCOPY.
            if (les_types[i] < 1 || static_cast<std::size_t>(les_types[i]) > nles)
                bad("LES_TYPE", "atom " + std::to_string(i + 1) + ": type " +
                                    std::to_string(les_types[i]) + " is outside 1 to NLESTY");
            if (cnum[i] < 0 || cnum[i] > copies)
                bad("LES_CNUM", "atom " + std::to_string(i + 1) + ": copy " +
                                    std::to_string(cnum[i]) + " is outside 0 to NCOPY");
            if (ids[i] < 0)
                bad("LES_ID", "atom " + std::to_string(i + 1) + ": subspace " +
                                  std::to_string(ids[i]) + " is negative");
            les.emplace_back(les_types[i], cnum[i], ids[i]);
        }
        rules("POINTERS", kestro::topology_rules::les_copies(cnum, copies));
        rules("LES_FAC", kestro::topology_rules::les_factors(fac, static_cast<long long>(nles)));
        top.SetLES(LES_ParmType(copies, std::move(les), fac));
    }

    // Polarizable Gaussian multipoles: the moments' partners, the widths and polarizabilities
    // held to the engine's rules.
    if (r.find("POL_GAUSS_COVALENT_POINTERS_LIST", false)) {
        // These sections are checked and then dropped; nothing of them is put into top.
        const auto counts = r.ints("POL_GAUSS_COVALENT_POINTERS_LIST", natom);
        rules("POL_GAUSS_COVALENT_POINTERS_LIST",
              kestro::topology_rules::pgm_moment_counts(counts));
        // The sum is taken in long long and passes through count before it sizes the partner list,
        // so many large counts can neither overflow an int nor ask for more values than the file
        // could hold.
        long long moments = 0;
        for (const int c : counts)
            moments += c;
        const auto partners =
            r.ints("POL_GAUSS_COVALENT_ATOMS_LIST",
                   r.count("POL_GAUSS_COVALENT_POINTERS_LIST", "moments", moments));
        rules("POL_GAUSS_COVALENT_ATOMS_LIST",
              kestro::topology_rules::pgm_partners(counts, partners, n));
        rules("POL_GAUSS_RADII_LIST", kestro::topology_rules::pgm_radii(
                                          r.reals("POL_GAUSS_RADII_LIST", natom, true, false)));
        rules("POL_GAUSS_POLARIZABILITY_LIST",
              kestro::topology_rules::pgm_polarizabilities(
                  r.reals("POL_GAUSS_POLARIZABILITY_LIST", natom, true, false)));
    }

    // Molecules and box of periodic files; molecules from the bonds otherwise.
    std::vector<int> per_molecule;
    // A value of -1 means that no solvent pointers were read; the solvent search by residue name
    // at the end depends on it.
    int first_solvent = -1;
    if (ptr[IFBOX] > 0) {
        const auto sp = r.ints("SOLVENT_POINTERS", 3, false);
        if (!sp.empty()) {
            const std::size_t nspm = r.count("SOLVENT_POINTERS", "NSPM", sp[1]);
            per_molecule = r.ints("ATOMS_PER_MOLECULE", nspm, false);
            // One more than the number of molecules is allowed: with NSPM = 3, NSPSOL = 4 gives
            // first_solvent 3, just past the last molecule, so none is solvent.
            if (sp[2] < 1 || static_cast<std::size_t>(sp[2]) > nspm + 1)
                bad("SOLVENT_POINTERS", "NSPSOL = " + std::to_string(sp[2]) + " is outside 1 to " +
                                            std::to_string(nspm + 1));
            first_solvent = sp[2] - 1;
        }
        const auto b = r.reals("BOX_DIMENSIONS", 4);
        Box box;
        // The section holds beta, a, b, c in that order. With IFBOX 2 the one stored angle serves
        // for all three; otherwise alpha and gamma are 90 and only beta comes from the file.
        const double alpha = ptr[IFBOX] == 2 ? b[0] : 90.0;
        if (const std::string why = kestro::cell_fault(b[1], b[2], b[3], alpha, b[0], alpha);
            !why.empty())
            bad("BOX_DIMENSIONS", "the box (beta " + number(b[0]) + ", a " + number(b[1]) + ", b " +
                                      number(b[2]) + ", c " + number(b[3]) + ") " + why);
        if (box.SetupFromXyzAbg(b[1], b[2], b[3], alpha, b[0], alpha) != 0)
            bad("BOX_DIMENSIONS", "the values do not make a cell");
        top.SetParmBox(box);
    }
    // The bonds must be in place by now, because an empty size list leaves the molecules to be
    // found from them.
    if (top.DetermineMolecules(per_molecule, first_solvent) != 0)
        bad("ATOMS_PER_MOLECULE", "the molecule sizes do not add up to NATOM");
    if (first_solvent < 0)
        for (int m = 0; m < top.Nmol(); ++m) {
            // Without solvent pointers, a molecule of one solvent residue is solvent.
            const Segment& s = top.Mol(m).MolUnit().Segments().front();
            // The residue of the molecule's first atom is taken; equal atom counts then show that
            // the molecule has no atoms beyond it.
            const Residue& res = top.Res(top[s.Begin()].ResNum());
            if (top.Mol(m).NumAtoms() == res.NumAtoms() && res.NameIsSolvent())
                top.SetMol(m).SetSolvent();
        }
}
} // namespace

// The table is indexed by the format's value, so it must follow the order of ParmFormatType; a
// value outside the range gets the last name instead of reading past the table.
const char* ParmFile::FormatName(ParmFormatType f) {
    static const char* const names[] = {"VELMOPARM", "PDBFILE", "MOL2FILE",
                                        "CHARMMPSF", "CIFFILE", "GMXTOP",
                                        "SDFFILE",   "TINKER",  "UNKNOWN_PARM"};
    return f >= VELMOPARM && f <= UNKNOWN_PARM ? names[f] : "UNKNOWN_PARM";
}

// Without a stated format the file is taken as VELMOPARM; its contents are not examined to find
// out.
int ParmFile::ReadTopology(Topology& top, const FileName& name, int debug) {
    return ReadTopology(top, name, VELMOPARM, debug);
}

// Returns 0 on success. On a failure top keeps what it held before.
int ParmFile::ReadTopology(Topology& top, const FileName& name, ParmFormatType format, int) {
    if (format != VELMOPARM)
        return refuse(std::string(FormatName(format)) +
                      ": topology format not available in this build");
    const std::string& path = name.Full();
    std::error_code ec;
    // The error_code forms report a missing file without throwing. The size is kept as the upper
    // limit for the counts read later.
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec || !std::filesystem::is_regular_file(path, ec))
        return refuse("Error: topology file '" + path + "' cannot be read.");
    Topology fresh;
    const int status = run_engine_call("Error: topology file '" + path + "'", [&](int msg_unit) {
        // The search starts above the message unit so that the two cannot be the same.
        const int unit = kestro::units::first_free_unit(msg_unit + 1);
        std::string why;
        if (!kestro::units::open(unit, path, kestro::units::Status::old_file,
                                 kestro::units::Form::formatted, kestro::units::Position::rewind,
                                 &why))
            throw std::runtime_error(why);
        // Closes the unit however the lambda is left, also when a section is refused by an
        // exception. It is set up only after the open has succeeded, so a failed open closes
        // nothing.
        struct Closer {
            int u;
            ~Closer() { kestro::units::close(u); }
        } closer{unit};
        Reader reader(unit, msg_unit, bytes);
        read_sectioned(reader, fresh, path);
    });
    if (status != 0)
        return 1;
    // Reached only with a complete topology; a partly filled one is dropped with fresh.
    top = fresh;
    return 0;
}

} // namespace lorimax

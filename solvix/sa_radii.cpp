/*
 * Assigns a radius to each atom from its type. pb_aaradi works in passes that each may replace the
 * result of the one before: type and charge, attached hydrogens, residue and atom names, and last
 * the input radii for lower-case types. Their order therefore decides which rule wins, and a
 * non-hydrogen atom left at 0 stops the run. phi_aaradi is independent of these passes: it uses
 * one table on the type alone, then takes 0.1 off each radius.
 */
#include "solvix/sa_radii.h"

#include <cmath>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::solvent_accessibility {

namespace {

// One-letter types keep their padding blank, so they are compared as "C " or "N ", which keeps
// them apart from longer types with the same first letter.
std::string_view two(const Word4& w) {
    return w.view().substr(0, 2);
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> set) {
    for (std::string_view t : set)
        if (s == t)
            return true;
    return false;
}

// Upper case only. A type starting with 'h' is not caught here and needs a radius from rin like
// the other lower-case types.
bool hydrogen(const Word4& type) {
    return type.view()[0] == 'H';
}

bool aliphatic_carbon(std::string_view t) {
    return one_of(t, {"CT", "XC", "2C", "3C", "C8", "CX"});
}

bool aromatic_carbon(std::string_view t) {
    return one_of(t, {"CA", "CB", "CC", "CK", "CM", "CN", "CQ", "CR", "CV", "CW", "C*"});
}

[[noreturn]] void unassigned(std::size_t atom, const Word4& name, const Word4& type) {
    units::write(6, "(a,i6,2(2x,a4))",
                 {"PB Bomb in pb_aaradi(): No radius assigned for atom", static_cast<int>(atom + 1),
                  name.view(), type.view()});
    mexit(6, 1);
}

// Pass 2: the radius from the type and the neighbourhood charge c (0: no rule).
double first_radius(const Word4& type, double c) {
    // Letter case separates types here: "CA" is an aromatic carbon while "Ca2+" is matched on all
    // four characters, and "NA" is left for the next pass while "Na" gets 1.875.
    const std::string_view t = two(type);
    const std::string_view t4 = type.view();
    if (aliphatic_carbon(t))
        return 2.0;
    // The charge picks between two sizes: 0.6 gives 1.85, while 0.5 exactly still gives 1.75.
    if (aromatic_carbon(t))
        return c > 0.5 ? 1.85 : 1.75;
    if (one_of(t, {"C ", "CO"}))
        return c < -0.5 ? 1.65 : 2.0;
    if (one_of(t, {"NB", "NC", "N*"}))
        return c > 0.5 ? 1.8 : 1.7;
    if (t == "N ")
        return 1.7;
    if (t == "O ")
        return 1.57;
    if (t == "O2")
        return 1.25;
    if (t == "OS")
        return 1.3;
    if (t[0] == 'S')
        return c < -0.5 ? 1.45 : 2.0;
    if (t[0] == 'P')
        return 1.95;
    if (t == "Li")
        return 1.481;
    if (one_of(t, {"Na", "IP"}))
        return 1.875;
    if (one_of(t, {"K ", "K+"}))
        return 2.288;
    if (t == "Rb")
        return 2.448;
    if (t == "Cs")
        return 2.712;
    if (t == "F ")
        return 1.223;
    if (t == "Cl")
        return 1.516;
    if (t == "IM")
        return 1.815;
    if (t == "Br")
        return 1.745;
    if (t == "I ")
        return 1.87;
    if (t == "MG" || t4 == "Mg2+")
        return 1.515;
    if (t == "C0" || t4 == "Ca2+")
        return 2.126;
    if (t == "Zn")
        return 1.469;
    // Not yet an error: types such as NA, OH and OW receive their radius in second_radius, and
    // lower-case types from rin.
    return 0.0;
}

// Pass 3: charge and hydrogen-count rules; the pass-2 radius when none applies.
double second_radius(const Word4& type, double r, double c, bool charged_h, int h) {
    const std::string_view t = two(type);
    if (aliphatic_carbon(t)) {
        // With charged hydrogens a strongly positive group, say 1.0, gives 2.5, a strongly
        // negative one 2.1 and anything between 2.25.
        if (charged_h)
            return c > 0.9 ? 2.5 : (c < -0.9 ? 2.1 : 2.25);
        return r;
    }
    if (aromatic_carbon(t))
        return charged_h ? 2.15 : r;
    if (t == "NA")
        return c > 0.5 ? 2.15 : 2.1;
    if (one_of(t, {"N ", "N2", "N3"})) {
        // Without a counted bond the earlier radius stands. That is 1.7 for "N ", but 0 for N2 and
        // N3, which then end in unassigned unless a later rule sets them.
        if (h <= 0)
            return r;
        // The sign and size of the charge are tested before the hydrogen count, so the count
        // matters only from 0.0 to 0.8.
        if (c < 0.0)
            return 1.8;
        if (c > 0.8)
            return 2.5;
        if (h == 2 || h == 3)
            return 2.1;
        return h == 1 ? 1.95 : r;
    }
    if (t == "OH")
        return 1.925;
    if (t == "OW")
        return 1.85;
    if (t == "SH" && charged_h)
        return 2.3;
    return r;
}

} // namespace

// Fills radi for atoms 1 to natom and leaves upper-case hydrogens at 0. With natom below 1 it
// returns without touching or checking the arrays.
void pb_aaradi(std::int32_t natom, std::int32_t nbonh, std::span<const std::int32_t> ibh,
               std::span<const std::int32_t> jbh, std::span<double> radi, const Aaradi_atoms& a) {
    if (natom < 1)
        return;
    const auto n = static_cast<std::size_t>(natom);
    const auto nb = static_cast<std::size_t>(std::max(0, nbonh));
    if (radi.size() < n || a.acrg.size() < n || a.ucrgh.size() < n || a.ucrga.size() < n ||
        a.resname.size() < n || a.igraph.size() < n || a.isymbl.size() < n || a.rin.size() < n ||
        ibh.size() < nb || jbh.size() < nb) {
        units::write_line(6, " PB Bomb in pb_aaradi(): atom arrays shorter than the atom count");
        mexit(6, 1);
    }
    std::vector<int> hcount(n, 0);
    for (std::size_t b = 0; b < nb; ++b)
        for (std::int32_t v : {ibh[b], jbh[b]}) {
            // Bond entries are coordinate offsets, three per atom, so 12 means the 0-based atom 4.
            // A value that is negative, no multiple of 3 or past the last atom stops the run
            // before it can be used as an index.
            const std::int64_t atom = v / 3;
            if (v < 0 || v % 3 != 0 || atom >= natom) {
                units::write_line(6, " PB Bomb in pb_aaradi(): bond " + std::to_string(b + 1) +
                                         " names atom entry " + std::to_string(v) +
                                         ", outside the atoms");
                mexit(6, 1);
            }
            // Only nitrogen types need the count, so each bond adds one to whichever of its ends
            // is a nitrogen.
            if (a.isymbl[static_cast<std::size_t>(atom)].view()[0] == 'N')
                ++hcount[static_cast<std::size_t>(atom)];
        }

    for (std::size_t i = 0; i < n; ++i)
        radi[i] = hydrogen(a.isymbl[i]) ? 0.0 : first_radius(a.isymbl[i], a.ucrga[i]);
    for (std::size_t i = 0; i < n; ++i) {
        if (hydrogen(a.isymbl[i]))
            continue;
        // True when adding the hydrogens changes the atom's charge by more than 0.0001, a margin
        // that absorbs rounding.
        const bool charged_h = std::abs(a.ucrgh[i] - a.acrg[i]) > 0.0001;
        radi[i] = second_radius(a.isymbl[i], radi[i], a.ucrga[i], charged_h, hcount[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (hydrogen(a.isymbl[i]))
            continue;
        const std::string_view t = two(a.isymbl[i]);
        // Names are cut to their leading characters, so an atom name that continues after O5 or O4
        // still matches below.
        const std::string_view res = a.resname[i].view().substr(0, 3);
        const std::string_view name = two(a.igraph[i]);
        if (res == "HIP" && one_of(t, {"CW", "CR", "NA"}))
            radi[i] = 2.65;
        // Replaces the 1.925 that second_radius gives each OH type.
        if (t == "OH" && (res == "SER" || res == "THR" || name == "O5"))
            radi[i] = 1.79;
        if (t == "OS" && name == "O4")
            radi[i] = 1.25;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (std::string_view("bcfhinops").find(a.isymbl[i].view()[0]) != std::string_view::npos)
            radi[i] = a.rin[i];
    for (std::size_t i = 0; i < n; ++i)
        if (!hydrogen(a.isymbl[i]) && radi[i] == 0.0)
            unassigned(i, a.igraph[i], a.isymbl[i]);
}

// Sets radi for every atom, hydrogens included, from the type's first two characters. A type that
// matches no entry stops the run.
void phi_aaradi(std::int32_t natom, std::span<const Word4> isymbl, std::span<double> radi) {
    const auto n = static_cast<std::size_t>(std::max(0, natom));
    if (isymbl.size() < n || radi.size() < n) {
        units::write_line(6, " SA Bomb in phi_aaradi(): atom arrays shorter than the atom count");
        mexit(6, 1);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view t = two(isymbl[i]);
        const char f = t[0];
        // Matches the first letter in either case. The chain relies on order: two-letter types
        // such as "Cl" or "Na" must be tested before the rule for their first letter, or they
        // would be taken for plain carbon or nitrogen.
        auto first = [f](char upper) { return f == upper || f == upper - 'A' + 'a'; };
        double r = 0.0;
        if (t == "Br" || t == "br")
            r = 1.85;
        else if (t == "C0")
            r = 1.8;
        else if (t == "Cl" || t == "cl")
            r = 1.75;
        else if (t == "CU")
            r = 1.4;
        else if (t == "Cs")
            r = 1.8;
        else if (first('C'))
            r = 1.7;
        else if (t == "FE")
            r = 1.8;
        else if (first('F'))
            r = 1.47;
        else if (first('H'))
            r = 1.2;
        else if (t == "IB" || t == "IP")
            r = 2.27;
        else if (t == "IM")
            r = 1.75;
        else if (first('I'))
            r = 1.98;
        else if (t == "K ")
            r = 2.75;
        else if (t == "Li")
            r = 1.8;
        else if (t == "LP")
            r = 1.2;
        else if (t == "Mg" || t == "Mn")
            r = 1.73;
        else if (t == "Na")
            r = 2.27;
        else if (first('P'))
            r = 1.8;
        else if (first('O'))
            r = 1.52;
        else if (first('N'))
            r = 1.55;
        else if (t == "Rb")
            r = 1.8;
        else if (first('S'))
            r = 1.8;
        else if (t == "Zn")
            r = 1.39;
        else {
            units::write(6, "(a,i6,2x,a4)",
                         {"SA Bomb in phi_aaradi(): No radius assigned for atom",
                          static_cast<int>(i + 1), isymbl[i].view()});
            mexit(6, 1);
        }
        radi[i] = r;
    }
    // Applied once after the table, so the values above are 0.1 larger than those returned:
    // carbon's 1.7 comes back as 1.6.
    for (std::size_t i = 0; i < n; ++i)
        radi[i] -= 0.1;
}

} // namespace kestro::solvent_accessibility

/*
 * Reads the NOESY input file one sub-spectrum at a time and turns each group into proton and peak
 * records for the relaxation matrix. noeread ties the group's keys to the shared records methyli
 * and methylr once, then loops: it reads a group, counts mixing times and peaks, has check_group
 * test the values, and has select_protons read the atom cards that follow on the same unit. Each
 * pass overwrites those records, so save_subspectrum must copy them into xx and ix before the next
 * group is read. Bad input ends in stop or in nmr_obs::refuse.
 */
#include "kestro/input/noeread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/option_group.h"
#include "kestro/input/rgroup.h"
#include "kestro/restraints/noesy.h"
#include "kestro/restraints/observable_input.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::relax_mat {

namespace {

using restraints::methyli;
using restraints::methylr;
using restraints::noesy_max_mix;
using restraints::noesy_max_peaks;
using restraints::noesy_max_protons;

constexpr int out = 6;
constexpr std::string_view term = "noeread";
constexpr int noesy_slot = 3;

// Relies on mexit not coming back: callers carry on as if the tested condition now holds, for
// example that the next proton slot exists.
[[noreturn]] void stop(std::initializer_list<ffmt::Arg> words) {
    units::write_list(out, words);
    mexit(out, 1);
}

// The atom name (characters 1-4) and residue name (6-9) of atom a's label, blank-padded.
struct Label {
    // Both keep their blanks to a width of four, and the name tests below depend on them.
    // Character 5 of the label lies between the two parts and belongs to neither.
    std::string name, residue;
};
Label label_of(std::int32_t a) {
    const std::string l = nmr_obs::label13(a);
    return {l.substr(0, 4), l.substr(5, 4)};
}

// A text shorter than the prefix gives false rather than an exception, because substr cuts at the
// end of s.
bool starts(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Exchangeable protons, dropped from D2O samples.
bool exchangeable(const Label& l) {
    const std::string_view n = l.name, r = l.residue;
    // The blank matters: it limits the match to the atom named H alone, so "H1" or "HA" go on to
    // the tests below.
    if (starts(n, "H "))
        return true;
    // Decides every name that begins with HO, so the residue lists below never see one. In TYR the
    // answer is no.
    if (starts(n, "HO"))
        return !starts(r, "TYR");
    const auto named = [&](std::initializer_list<std::string_view> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](std::string_view x) { return starts(n, x); });
    };
    // Prefixes let DG also cover longer residue names that start with it. The blank in "H1 " keeps
    // the sugar proton H1' out, as the blank in "H3 " does for thymine.
    if (starts(r, "GUA") || starts(r, "DG"))
        return named({"H1 ", "H21", "H22"});
    if (starts(r, "CYT") || starts(r, "DC"))
        return named({"H41", "H42"});
    if (starts(r, "THY") || starts(r, "DT"))
        return named({"H3 "});
    if (starts(r, "ADE") || starts(r, "DA"))
        return named({"H61", "H62"});
    return false;
}

// The class of a proton by its atom and residue names.
int proton_class(const Label& l) {
    // Class 2 is a proton that stands for itself. In a methyl group two protons are class 1 and
    // the last is class 3, which stands for all three; in a ring pair class 4 comes first and
    // class 5 stands for both. The first two name lists hold for any residue, so they win over the
    // residue tests further down.
    const std::string_view n4 = std::string_view(l.name).substr(0, 4);
    for (std::string_view x :
         {"HD11", "HD12", "HG21", "HG22", "H71 ", "H72 ", "HNZ1", "HNZ2", "HD21", "HD22"})
        if (n4 == x)
            return 1;
    for (std::string_view x : {"HD13", "HD23", "HNZ3", "HG23", "H73 "})
        if (n4 == x)
            return 3;
    const std::string_view n3 = n4.substr(0, 3), r3 = std::string_view(l.residue).substr(0, 3);
    struct Methyl {
        std::string_view residue, first, second, third;
    };
    // The last name of a row is the one that stands for the methyl: in ALA, HB1 and HB2 give 1 and
    // HB3 gives 3. Other protons of a listed residue, such as HA, are single.
    static constexpr Methyl methyls[] = {{"ACE", "H1 ", "H2 ", "H3 "}, {"ALA", "HB1", "HB2", "HB3"},
                                         {"ILE", "HD1", "HD2", "HD3"}, {"THR", "HG1", "HG2", "HG3"},
                                         {"MET", "HE1", "HE2", "HE3"}};
    for (const Methyl& m : methyls)
        if (r3 == m.residue) {
            if (n3 == m.first || n3 == m.second)
                return 1;
            if (n3 == m.third)
                return 3;
            return 2;
        }
    // HG11 to HG13 form a methyl in valine but not in isoleucine, where HG12 gets class 2 from the
    // table above. That is why these names are missing from the general lists.
    if (r3 == "VAL") {
        if (n4 == "HG11" || n4 == "HG12")
            return 1;
        return n4 == "HG13" ? 3 : 2;
    }
    // HD1 and HE1 open a pair, HD2 and HE2 close it. The para proton and those outside the ring
    // fall through to class 2.
    if (r3 == "PHE" || r3 == "TYR") {
        if (n3 == "HD1" || n3 == "HE1")
            return 4;
        if (n3 == "HE2" || n3 == "HD2")
            return 5;
    }
    return 2;
}

// The weight is the square root of the number of protons the entry stands for: 1, 3 or 2. Classes
// 1 and 4 weigh 0 because their group's standing proton already counts them.
double class_weight(int c) {
    switch (c) {
    case 2:
        return 1.0;
    case 3:
        return std::sqrt(3.0);
    case 5:
        return std::sqrt(2.0);
    default:
        return 0.0;
    }
}

// The residue part (characters 6-13) of atom a's label.
std::string residue_part(std::int32_t a) {
    // Residue name and number together, so equal strings mean the same residue and not just the
    // same kind.
    return nmr_obs::label13(a).substr(5);
}

// The selected protons of one sub-spectrum, classified, with their rows.
void select_protons(std::int32_t natom) {
    auto& r = methyli;
    // Must come before the span below, which covers natom entries of the fixed array r.selected.
    if (natom > restraints::max_labelled_atoms)
        stop({"MATOM is not big enough!"});
    // The records still hold the previous sub-spectrum, whose marks and counts would otherwise mix
    // with this one.
    r.nath = 0;
    r.ngroups = 0;
    r.selected.fill(0);
    r.group_of_atom.fill(0);
    Group_tables tables;
    // rgroup works directly on r.selected through this view, so its marks are in place for the
    // loop below without a copy.
    tables.igroup = std::span(r.selected.data(), static_cast<std::size_t>(natom));
    Group_modes modes;
    modes.in_unit = noesy_input_unit;
    rgroup(memory_group_topology(), modes, tables);
    for (std::int32_t a = 1; a <= natom; ++a) {
        const std::size_t ia = static_cast<std::size_t>(a - 1);
        if (r.selected[ia] != 1)
            continue;
        const Label l = label_of(a);
        // A hydrogen is known by the first letter of its name alone, so selecting whole residues
        // is fine: the heavy atoms drop out here.
        if (l.name[0] != 'H')
            continue;
        if (r.id2o == 1 && exchangeable(l))
            continue;
        // Tested before the append, since nath is also the index of the next free slot.
        if (r.nath >= noesy_max_protons)
            stop({"Maximum allowed value for nath is ", noesy_max_protons});
        const int c = proton_class(l);
        const int n = r.nath++;
        r.proton_atom[n] = a;
        r.proton_class[n] = c;
        methylr.proton_weight[n] = class_weight(c);
        // One weight for each group, added when its standing proton arrives. An alanine with H,
        // HA, HB1, HB2 and HB3 selected gives five protons but three groups, weighing 1, 1 and the
        // square root of 3.
        if (c == 2 || c == 3 || c == 5)
            methylr.group_weight[static_cast<std::size_t>(r.ngroups++)] = class_weight(c);
        r.group_of_atom[ia] = r.ngroups;
        const std::string_view r3 = std::string_view(l.residue).substr(0, 3);
        if (std::string_view(l.name).substr(0, 3) == "HD2" && (r3 == "PHE" || r3 == "TYR")) {
            // The ring: HD1, HE1, para, HE2 become para, HE1, HE2, HD1, so that each pair of
            // ring protons stands as (class 4, class 5) next to each other.
            const std::string home = residue_part(a);
            // The count is tested first, because the iterators would otherwise start before the
            // array.
            if (n < 4 || std::any_of(r.proton_atom.begin() + (n - 4), r.proton_atom.begin() + n,
                                     [&](std::int32_t b) { return residue_part(b) != home; }))
                nmr_obs::refuse(term, "ring proton " + nmr_obs::label13(a) + " (atom " +
                                          std::to_string(a) +
                                          ") needs the four ring protons before it selected "
                                          "from its own residue");
            // Copied out first, as the loop below overwrites the same four slots.
            const std::int32_t old[4] = {r.proton_atom[n - 4], r.proton_atom[n - 3],
                                         r.proton_atom[n - 2], r.proton_atom[n - 1]};
            // With atoms 10 (HD1), 11 (HE1), 12 (para), 13 (HE2) and 14 (HD2), the slots become
            // 12, 11, 13, 10, 14 with classes 2, 4, 5, 4, 5. The group weights need no change:
            // both orders give 1 and twice the square root of 2.
            const std::int32_t order[4] = {old[2], old[1], old[3], old[0]};
            const int classes[4] = {2, 4, 5, 4};
            for (int k = 0; k < 4; ++k) {
                r.proton_atom[n - 4 + k] = order[k];
                r.proton_class[n - 4 + k] = classes[k];
                methylr.proton_weight[n - 4 + k] = class_weight(classes[k]);
            }
        }
    }
    // A group's standing proton reads its other protons from the entries just before it.
    for (int i = 0; i < r.nath; ++i) {
        const int c = r.proton_class[i];
        // Class 3 needs two class 1 entries before it and class 5 one class 4 entry; other classes
        // need none. The test on i below keeps i - k from going under 0.
        const int before = c == 3 ? 2 : c == 5 ? 1 : 0;
        const int member_class = c == 3 ? 1 : 4;
        bool whole = i >= before;
        for (int k = 1; whole && k <= before; ++k)
            whole = r.proton_class[i - k] == member_class;
        if (!whole)
            nmr_obs::refuse(term, "proton " + nmr_obs::label13(r.proton_atom[i]) + " (atom " +
                                      std::to_string(r.proton_atom[i]) + ") stands for a " +
                                      (c == 3 ? "methyl group" : "ring pair") +
                                      " whose other protons are not selected just before it");
    }
    // Rows count from 1 and move on after a standing proton, so the members of a group share its
    // row. For H, HA, HB1, HB2, HB3 the rows are 1, 2, 3, 3, 3.
    int row = 1;
    for (int i = 0; i < r.nath; ++i) {
        r.matrix_row[i] = row;
        const int c = r.proton_class[i];
        if (c == 2 || c == 3 || c == 5)
            ++row;
    }
}

// The keys of the group that the file may give, with their checks.
void check_group(std::int32_t natom) {
    const auto& r = methyli;
    const auto& q = methylr;
    for (int j = 0; j < r.nmix; ++j) {
        // Not negative for j below nmix, since the count in noeread stops at the first negative
        // npeak. Peaks beyond this number are not looked at.
        const auto n = static_cast<std::size_t>(r.npeak[j]);
        // The mixing time runs fastest in these arrays, so peak k of time j sits at j +
        // noesy_max_mix * k. The messages give both subscripts from 1, as the file does.
        for (std::size_t k = 0; k < n; ++k)
            for (const auto& [key, v] :
                 {std::pair{"ihp", r.ihp[j + noesy_max_mix * k]}, {"jhp", r.jhp[j + noesy_max_mix * k]}})
                if (v < 1 || v > natom)
                    nmr_obs::refuse(term, std::string(key) + "(" + std::to_string(j + 1) + "," +
                                              std::to_string(k + 1) + ") = " + std::to_string(v) +
                                              " is not an atom of the system (1 to " +
                                              std::to_string(natom) + ")");
        // The finite test is needed for NaN, which compares false with 0 and would pass the second
        // half.
        if (!std::isfinite(q.emix[j]) || q.emix[j] < 0)
            nmr_obs::refuse(term, "emix(" + std::to_string(j + 1) +
                                      ") must be a finite mixing time of zero or more seconds");
        for (std::size_t k = 0; k < n; ++k)
            for (const auto& [key, v] :
                 {std::pair{"aexp", q.aexp[j + noesy_max_mix * k]},
                  {"awt", q.awt[j + noesy_max_mix * k]}, {"arange", q.arange[j + noesy_max_mix * k]}})
                if (!std::isfinite(v))
                    nmr_obs::refuse(term, std::string(key) + "(" + std::to_string(j + 1) + "," +
                                              std::to_string(k + 1) + ") is not a finite number");
    }
    for (const auto& [key, v] : {std::pair{"oscale", q.oscale}, {"omega", q.omega},
                                 {"invwt1", q.invwt1}, {"invwt2", q.invwt2}})
        if (!std::isfinite(v))
            nmr_obs::refuse(term, std::string(key) + " is not a finite number");
    for (const auto& [key, v] : {std::pair{"taurot", q.taurot}, {"taumet", q.taumet}})
        if (!std::isfinite(v) || v <= 0)
            nmr_obs::refuse(term, std::string(key) + " must be a finite correlation time above 0 ns");
}

} // namespace

void noeread(double* xx, std::int32_t* ix, Word4* /*ih*/) {
    auto& r = methyli;
    auto& q = methylr;
    auto& nmr1 = restraints::nmr1;
    // Set before the early return, so these values also hold in a run that names no NOESY file.
    q.taurot = 1.0;
    q.invwt1 = 1.0;
    q.invwt2 = 1.0;
    q.oscale = 1.0;
    r.id2o = 0;
    r.iroesy = 0;
    std::int32_t hetero = 0;
    nmr1.noesy_subspectra = 0;
    if (file_io_dat::iredir[noesy_slot] == 0)
        return;
    if (nmr1.nmropt < 2)
        nmr_obs::refuse(term, "NOESY volumes need nmropt = 2 or more (nmropt = " +
                                  std::to_string(nmr1.nmropt) + ")");
    const std::int32_t natom = memory_module::memory.natom;
    const int mxsub = memory_module::memory.mxsub;
    nmr_obs::open_input(noesy_input_unit, noesy_slot,
                        "(' Noesy volumes will be read from file: ',a)");
    units::write_list(out, {"Here are comments from the NOEsy input file:"});
    if (nmr_obs::echo_comments(noesy_input_unit))
        units::write(out, "()", {});
    // The keys are bound to the record's own storage, so each read in the loop fills r and q
    // directly.
    option_group::Group g("noeexp");
    g.add_array("npeak", std::span(r.npeak))
        .add_array("emix", std::span(q.emix))
        .add_array2("ihp", r.ihp.data(), noesy_max_mix, noesy_max_peaks)
        .add_array2("jhp", r.jhp.data(), noesy_max_mix, noesy_max_peaks)
        .add_array2("aexp", q.aexp.data(), noesy_max_mix, noesy_max_peaks)
        .add_array2("awt", q.awt.data(), noesy_max_mix, noesy_max_peaks)
        .add_array2("arange", q.arange.data(), noesy_max_mix, noesy_max_peaks)
        .add("id2o", r.id2o)
        .add("oscale", q.oscale)
        .add("taumet", q.taumet)
        .add("omega", q.omega)
        .add("invwt1", q.invwt1)
        .add("invwt2", q.invwt2)
        .add_logical("hetero", hetero)
        .add("iroesy", r.iroesy)
        .add("taurot", q.taurot)
        .add_array("peakid", std::span(r.peakid));
    for (int m = 1;; ++m) {
        // Cleared for each group, so peak counts and ranges left by the group before cannot be
        // taken for this one's.
        r.npeak.fill(0);
        q.arange.fill(0.0);
        const option_group::Result res = option_group::read(noesy_input_unit, g);
        if (res.status == option_group::Status::not_found)
            break;
        if (!res.ok()) {
            units::write_list(out, {"Namelist reports error in reading noeexp"});
            units::write_list(out, {"-- Subscript out of range implies dimensioning problem"});
            units::write_list(out, {"-- (see nmr)"});
            if (!res.message.empty())
                units::write_list(out, {res.message});
            mexit(out, 1);
        }
        r.hetero = hetero != 0 ? 1 : 0;
        int nmix = 0, total = 0;
        // The first negative npeak ends the list: 5, 3, -1 gives nmix 2 and total 8. Zeros count
        // as mixing times without peaks, so without a negative entry nmix reaches noesy_max_mix.
        for (; nmix < noesy_max_mix && r.npeak[nmix] >= 0; ++nmix) {
            if (r.npeak[nmix] > noesy_max_peaks)
                stop({"Npeak is too big."});
            total += r.npeak[nmix];
        }
        r.nmix = nmix;
        units::write(out, "(1x,'Read ', i5,' mixing times with ', i5, ' total peaks.')",
                     {nmix, total});
        // A group that opens with a negative npeak ends the reading, and is neither saved nor
        // counted.
        if (nmix < 1)
            break;
        check_group(natom);
        // With hetero set no atom cards are read, so the file must not hold any after such a
        // group.
        if (r.hetero == 0)
            select_protons(natom);
        // Must stand before the save, which writes block m.
        if (m > mxsub)
            stop({"Too many sub-molecules!"});
        save_subspectrum(xx, ix, m);
        // Raised after the save, so it counts finished sub-spectra.
        nmr1.noesy_subspectra = m;
    }
    units::close(noesy_input_unit);
}

} // namespace kestro::relax_mat

// Oxidation numbers of adaptive QM/MM: a rule table by residue name (or every residue), residue
// number or atom number, with atom-name prefixes; the atoms the distance selection takes into a
// quantum region bring their oxidation number into its charge.
#include <string>
#include <vector>

#include "kestro/qmmm/abfqmmm_internal.h"
#include "kestro/qmmm/abfqmmm_module.h"

namespace kestro::abfqmmm_module {

namespace {

constexpr int oxidation_unit = 1985;
const std::string cannot_identify = "ERROR: oxidation number cannot be identified from this line:";

// What a rule selects atoms by. The declaration order carries no priority: oxidation_of lets
// residue names yield to residue numbers, and both to atom numbers.
enum class Kind { residue_number, atom_number, residue_name };

// One parsed line of the rule file. A residue_number rule fills residue_number and atom, a
// residue_name rule residue and atom, and an atom_number rule atom_number, with the word "atom" in
// residue; fields foreign to the kind keep their defaults.
struct Ox_rule {
    Kind kind = Kind::residue_name;
    Word4 residue; // residue name, "all" or "atom"
    Word4 atom;    // atom name or pattern
    std::int32_t residue_number = 0;
    std::int32_t atom_number = 0;
    std::int32_t oxidation = 0;
};

// Prefix length of a pattern: the position of its first '*' when that is 2, 3 or 4, less one;
// 0 for a plain name, -1 for a field that matches nothing ('*' first).
int prefix_length(const Word4& f) {
    const std::size_t star = f.view().find('*');
    if (star == std::string_view::npos)
        return 0;
    return star == 0 ? -1 : static_cast<int>(star);
}

// True only when the pattern's own prefix length is the one asked for, so a pattern counts in one
// prefix pass of its group at most. With prefix 2, "CL*" matches the name "CLA"; with 1 or 3 it
// does not. A field starting with a star has length -1, which no pass asks for.
bool matches(const Word4& field, int prefix, const Word4& name) {
    const int p = prefix_length(field);
    if (p != prefix)
        return false;
    if (p == 0)
        return field == name;
    return field.view().substr(0, static_cast<std::size_t>(p)) ==
           name.view().substr(0, static_cast<std::size_t>(p));
}

std::string values_record(std::string_view label, const std::string& first,
                          const std::string& second, std::int32_t ox, int ios) {
    return std::string(label) + " " + first + " " + second + " " + std::to_string(ox) + " " +
           std::to_string(ios);
}

// Ends the run after printing the offending line and what was read from it. Callers rely on it not
// returning, since parse_line has no error result.
[[noreturn]] void unidentified(const std::string& values, const std::string& line,
                               bool line_first) {
    units::write_line(6, cannot_identify);
    units::write_line(6, line_first ? line : values);
    units::write_line(6, line_first ? values : line);
    mexit(6, 1);
}

// Tries three readings in turn, and the first that fits sets the kind: "12 FE 2" is a residue
// number, "atom 345 -1" an atom number, "HEM FE 3" a residue name. The numeric forms must come
// first because a number could also be read as a name. A key already in earlier stops the run.
Ox_rule parse_line(const std::string& line, const std::vector<Ox_rule>& earlier) {
    const auto& p = abfqmmm_param;
    Ox_rule r;
    {
        int resid = 0, ox = 0;
        Word4 atom;
        // A zero residue number counts as no match and falls through to the next reading; another
        // value outside 1 to nres ends the run.
        if (detail::read_items(line, {&resid, &atom, &ox}) && resid != 0) {
            if (resid < 1 || resid > p.nres)
                unidentified(values_record("    resid, atomtype, oxnum, ios:",
                                           std::to_string(resid), atom.str(), ox, 0),
                             line, false);
            // The atom field is compared as written, so "C*" and "CA*" for one residue are
            // different keys and may both stand.
            for (const Ox_rule& e : earlier)
                if (e.kind == Kind::residue_number && e.residue_number == resid && e.atom == atom)
                    detail::stop("ERROR: oxidation number of atomtype " + atom.str() +
                                 " in residue " + std::to_string(resid) +
                                 " is defined more than once!");
            r.kind = Kind::residue_number;
            r.residue_number = resid;
            r.atom = atom;
            r.oxidation = ox;
            return r;
        }
    }
    {
        int atomid = 0, ox = 0;
        Word4 word;
        if (detail::read_items(line, {&word, &atomid, &ox}) && atomid != 0) {
            // Once the second item reads as a nonzero integer the line must be an atom rule, so a
            // first word other than "atom" is refused, not retried as a residue name.
            if (!(word == "atom") || atomid < 1 || atomid > p.natom)
                unidentified(values_record("    resname, atomid, oxnum, ios:", word.str(),
                                           std::to_string(atomid), ox, 0),
                             line, false);
            for (const Ox_rule& e : earlier)
                if (e.kind == Kind::atom_number && e.atom_number == atomid)
                    detail::stop("ERROR: oxidation number of atom " + std::to_string(atomid) +
                                 " is defined more than once!");
            r.kind = Kind::atom_number;
            r.residue = word;
            r.atom_number = atomid;
            r.oxidation = ox;
            return r;
        }
    }
    Word4 residue, atom;
    int ox = 0;
    const int ios = detail::read_status(line, {&residue, &atom, &ox});
    if (ios != 0)
        unidentified(
            values_record("    resname, atomtype, oxnum, ios:", residue.str(), atom.str(), ox, ios),
            line, true);
    for (const Ox_rule& e : earlier)
        if (e.kind == Kind::residue_name && e.residue == residue && e.atom == atom)
            detail::stop("ERROR: oxidation number of atomtype " + atom.str() + " in residue type " +
                         residue.str() + " is defined more than once!");
    r.kind = Kind::residue_name;
    r.residue = residue;
    r.atom = atom;
    r.oxidation = ox;
    return r;
}

// Pads on the left to fill the a6 field, so "HEM" gets three blanks. A Word4 holds at most four
// characters, which keeps the blank count from going below 2.
std::string right_in_6(const Word4& w) {
    const std::string_view t = w.trimmed();
    return std::string(6 - t.size(), ' ') + std::string(t);
}

void echo(const std::vector<Ox_rule>& rules) {
    units::write_line(6, "");
    units::write_line(6, "Oxidation numbers");
    units::write_line(6, "Residue type/id      Atom type/id       Ox. number ");
    units::write_line(6, "---------------      ------------      ------------");
    for (const Ox_rule& r : rules) {
        switch (r.kind) {
        case Kind::residue_number:
            units::write(6, "(4x,i6,15x,a4,14x,i4)",
                         {r.residue_number, std::string(r.atom.view()), r.oxidation});
            break;
        case Kind::atom_number:
            units::write(6, "(4x,a6,11x,i8,14x,i4)", {"  atom", r.atom_number, r.oxidation});
            break;
        case Kind::residue_name:
            units::write(6, "(4x,a6,15x,a4,14x,i4)",
                         {right_in_6(r.residue), std::string(r.atom.view()), r.oxidation});
            break;
        }
    }
}

// The first rule of `rules` in file order for which `take` holds, or nullptr.
template <class Pred> const Ox_rule* first_rule(const std::vector<Ox_rule>& rules, Pred take) {
    for (const Ox_rule& r : rules)
        if (take(r))
            return &r;
    return nullptr;
}

// Runs passes from the weakest rule group to the strongest, each hit replacing the last, so the
// group outranks the pattern. For CLA in residue LIG, "all C* 4" sets 4, "all CL* -1" sets -1,
// then "LIG C* 2" sets 2, which stands. An atom no rule fits gets 0.
std::int32_t oxidation_of(std::int32_t j, const std::vector<Ox_rule>& rules) {
    const auto& p = abfqmmm_param;
    const Word4& n = p.atom_name(j);
    const Word4& res = p.residue_label(j);
    const std::int32_t k = p.residue_number(j);
    std::int32_t ox = 0;
    const auto pass = [&](auto take) {
        if (const Ox_rule* r = first_rule(rules, take))
            ox = r->oxidation;
    };
    const auto all = [](const Ox_rule& r) {
        return r.kind == Kind::residue_name && r.residue == "all";
    };
    const auto named = [&](const Ox_rule& r) {
        return r.kind == Kind::residue_name && !(r.residue == "all") && r.residue == res;
    };
    const auto numbered = [&](const Ox_rule& r) {
        return r.kind == Kind::residue_number && r.residue_number == k;
    };
    const auto by_prefix = [&](auto group) {
        // Longer prefixes run later and the plain name last, so the closest fit within a group
        // wins.
        for (int prefix = 1; prefix <= 3; ++prefix)
            pass([&](const Ox_rule& r) { return group(r) && matches(r.atom, prefix, n); });
        pass([&](const Ox_rule& r) { return group(r) && matches(r.atom, 0, n); });
    };
    by_prefix(all);
    by_prefix(named);
    by_prefix(numbered);
    pass([&](const Ox_rule& r) { return r.kind == Kind::atom_number && r.atom_number == j; });
    return ox;
}

} // namespace

void abfqmmm_oxidation_number_list() {
    auto& p = abfqmmm_param;
    if (p.natom < 0)
        detail::stop("ERROR: abfqmmm_oxidation_number_list: natom is negative");
    p.oxidation_number.release();
    // Allocated before the file name is tested, so the array has natom entries even when the
    // routine returns early without rules.
    if (!p.oxidation_number.allocate(p.natom))
        aass("ier==0", __FILE__, __LINE__);
    if (p.oxidation_number_list_file.blank()) {
        units::write_line(6, "WARNING: oxidation_number_list_file is not specified!");
        units::write_line(6, "WARNING: all atom oxidation numbers are assumed to be 0");
        units::write_line(6, "         and only region specified charges are applied!");
        units::write_line(6, "");
        return;
    }
    if (p.atom_name.size() < p.natom || p.residue_label.size() < p.natom ||
        p.residue_number.size() < p.natom)
        detail::stop("ERROR: abfqmmm_oxidation_number_list: the atom names and residues are not "
                     "set");
    const auto lines = detail::rule_lines(oxidation_unit, p.oxidation_number_list_file,
                                          "ERROR: cannot open oxidation_number_list_file: ");
    std::vector<Ox_rule> rules;
    rules.reserve(lines.size());
    // Each line is checked against those before it only, which is enough to catch every duplicate
    // pair.
    for (const std::string& line : lines)
        rules.push_back(parse_line(line, rules));
    echo(rules);
    // Summed in 64 bits, so adding many 32-bit numbers cannot overflow.
    std::int64_t total = 0;
    for (std::int32_t j = 1; j <= p.natom; ++j) {
        p.oxidation_number(j) = oxidation_of(j, rules);
        total += p.oxidation_number(j);
    }
    units::write(6, "(a,i4)", {"Total charge of system according to oxidation numbers: ", total});
}

} // namespace kestro::abfqmmm_module

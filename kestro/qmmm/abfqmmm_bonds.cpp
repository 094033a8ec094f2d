// Bond tables of adaptive QM/MM: who is bonded to whom, and which bonds the labelling along
// bonds must not cross from their quantum side.
#include <string>
#include <vector>

#include "kestro/qmmm/abfqmmm_internal.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "lib/ffmt_read.h"

namespace kestro::abfqmmm_module {

namespace detail {

// Turns two columns of bonds into a partner table per atom, then takes chosen partners out of it
// by the rules of a text file. abfqmmm_connection_list has to run first, as abfqmmm_cut_bond_list
// stops on a named rule file without the table. Slots of connect_list and cut_list lie natom
// entries apart, with their fill counts in nconnect and ncut. A rule acts one way: the first atom
// loses the second from its connections, while the second keeps the first. The pair is then noted
// in cut_list from both sides.
std::vector<std::string> rule_lines(int unit, const Name256& name, std::string_view open_error) {
    const std::string path(name.trimmed());
    if (!units::open(unit, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind))
        stop(std::string(open_error) + std::string(trim(path)));
    std::vector<std::string> lines;
    std::string line;
    while (units::read_line(unit, line)) {
        // The cut comes before the shift to the left, so leading blanks count towards the 256
        // characters.
        if (line.size() > 256)
            line.resize(256);
        const std::size_t first = line.find_first_not_of(" \t");
        line.erase(0, first == std::string::npos ? line.size() : first);
        if (!line.empty() && (line[0] == '!' || line[0] == '#'))
            continue;
        // A blank line is kept as an empty string; the caller decides what it means.
        lines.push_back(line);
    }
    units::close(unit);
    return lines;
}

} // namespace detail

namespace {

constexpr int cut_bond_unit = 1983;

// One direction of a breakable bond: atom a loses partner b. by_number tells whether the atom
// numbers or the names are compared; the other pair is then unused.
struct Cut_rule {
    bool by_number = false;
    Word4 name_a, name_b;
    std::int32_t atom_a = 0, atom_b = 0;
};

void allocate_table(Ints& table, std::int64_t n) {
    table.release();
    if (!table.allocate(n))
        aass("ier==0", __FILE__, __LINE__);
}

// Appends b to a's slots of `table` (count in `count`).
void add_partner(Ints& count, Ints& table, std::int32_t a, std::int32_t b) {
    auto& p = abfqmmm_param;
    // Tested before the count grows, since one partner too many would land beyond the slots of
    // this table.
    if (count(a) >= p.max_bonds_per_atom)
        detail::stop("ERROR: atom " + std::to_string(a) + " has more than max_bonds_per_atom = " +
                     std::to_string(p.max_bonds_per_atom) + " bonded partners");
    count(a) += 1;
    // With natom = 10, the second partner of atom 3 goes to entry 3 + 1 * 10 = 13. The product is
    // formed in 64 bits because atoms times slots can exceed 32 bits.
    table(a + std::int64_t{count(a) - 1} * p.natom) = b;
}

// Takes slot k out of a's connection list: the later partners move down one slot.
void remove_partner(std::int32_t a, std::int32_t k) {
    auto& p = abfqmmm_param;
    const std::int32_t n = p.nconnect(a);
    // Partners 5, 8, 9 with k = 1 become 8, 9, and the old last slot is cleared below. For k = n
    // the loop does nothing and the clearing alone removes the partner.
    for (std::int32_t s = k; s < n; ++s)
        p.connect(a, s) = p.connect(a, s + 1);
    p.connect(a, n) = 0;
    p.nconnect(a) = n - 1;
}

// Looking through a's list is enough to find a duplicate, because both sides are written together.
// The second half of a "<=>" rule meets this case: its pair was recorded by the first half.
void record_cut(std::int32_t a, std::int32_t b) {
    auto& p = abfqmmm_param;
    for (std::int32_t k = 1; k <= p.ncut(a); ++k)
        if (p.cut(a, k) == b)
            return;
    add_partner(p.ncut, p.cut_list, a, b);
    add_partner(p.ncut, p.cut_list, b, a);
}

void apply(const Cut_rule& r) {
    auto& p = abfqmmm_param;
    if (r.by_number) {
        // A numbered rule for two atoms that are not bonded changes nothing and records no cut.
        for (std::int32_t k = 1; k <= p.nconnect(r.atom_a); ++k) {
            if (p.connect(r.atom_a, k) == r.atom_b) {
                remove_partner(r.atom_a, k);
                record_cut(r.atom_a, r.atom_b);
                return;
            }
        }
        return;
    }
    for (std::int32_t a = 1; a <= p.natom; ++a) {
        if (!(p.atom_name(a) == r.name_a))
            continue;
        std::int32_t k = 1;
        // The slot number stays put after a removal, because the next partner has just moved into
        // slot k. The count is read anew on each turn since remove_partner lowers it.
        while (k <= p.nconnect(a)) {
            const std::int32_t b = p.connect(a, k);
            if (p.atom_name(b) == r.name_b) {
                remove_partner(a, k);
                record_cut(a, b);
            } else {
                ++k;
            }
        }
    }
}

// Rules of one line; false when it parses in neither form.
bool parse_cut_line(const std::string& line, std::vector<Cut_rule>& rules) {
    Cut_rule r;
    Fixed_text<3> sep;
    int a = 0, b = 0;
    // Numbers are tried first, so a line is read as names only when it does not fit two integers
    // around a separator.
    if (detail::read_items(line, {&a, &sep, &b})) {
        r.by_number = true;
    } else {
        // The second attempt starts from an empty separator, so nothing of the failed one can
        // remain in it.
        sep = Fixed_text<3>();
        if (!detail::read_items(line, {&r.name_a, &sep, &r.name_b}))
            return false;
    }
    // With another separator the line yields no rule but still counts as parsed, and its atom
    // numbers are not checked.
    const bool makes_rule = sep == "=>" || sep == "<=" || sep == "<=>";
    const std::int32_t natom = abfqmmm_param.natom;
    if (r.by_number && makes_rule)
        for (const int atom : {a, b})
            if (atom < 1 || atom > natom)
                detail::stop("ERROR: breakable bond atom " + std::to_string(atom) +
                             " is not an atom of the system (1 to " + std::to_string(natom) +
                             "): " + line);
    // The mirrored rule. For "12 <= 40" only this one is kept, with atom_a = 40 and atom_b = 12,
    // so atom 40 loses partner 12.
    Cut_rule back = r;
    std::swap(back.name_a, back.name_b);
    r.atom_a = a;
    r.atom_b = b;
    back.atom_a = b;
    back.atom_b = a;
    if (sep == "=>") {
        rules.push_back(r);
    } else if (sep == "<=") {
        rules.push_back(back);
    } else if (sep == "<=>") {
        rules.push_back(r);
        rules.push_back(back);
    }
    return true;
}

void echo(const std::vector<Cut_rule>& rules) {
    units::write_line(6, "");
    units::write_line(6, "Breakable bonds");
    units::write_line(6, "QM atom type/index  =>  MM atom type/index");
    units::write_line(6, "------------------      ------------------");
    for (const Cut_rule& r : rules) {
        if (r.by_number)
            units::write(6, "(4x,i6,18x,i6)", {r.atom_a, r.atom_b});
        else
            units::write(6, "(6x,a4,20x,a4)",
                         {detail::right_adjusted(r.name_a), detail::right_adjusted(r.name_b)});
    }
}

} // namespace

// Rebuilds all four tables from scratch, so a repeated call also discards earlier cuts. Each bond
// is entered under both of its atoms.
void abfqmmm_connection_list(std::int32_t natom, std::int32_t nbonh, std::int32_t nbona,
                             std::span<const std::int32_t> bonh_1,
                             std::span<const std::int32_t> bonh_2,
                             std::span<const std::int32_t> bona_1,
                             std::span<const std::int32_t> bona_2) {
    auto& p = abfqmmm_param;
    if (natom < 1 || natom != p.natom)
        detail::stop("ERROR: abfqmmm_connection_list: natom = " + std::to_string(natom) +
                     " is not the adaptive QM/MM atom count " + std::to_string(p.natom));
    if (p.max_bonds_per_atom < 1)
        detail::stop("ERROR: max_bonds_per_atom must be at least 1, not " +
                     std::to_string(p.max_bonds_per_atom));
    if (nbonh < 0 || nbona < 0 || bonh_1.size() < static_cast<std::size_t>(nbonh) ||
        bonh_2.size() < static_cast<std::size_t>(nbonh) ||
        bona_1.size() < static_cast<std::size_t>(nbona) ||
        bona_2.size() < static_cast<std::size_t>(nbona))
        detail::stop("ERROR: abfqmmm_connection_list: the bond counts " + std::to_string(nbonh) +
                     " and " + std::to_string(nbona) + " do not fit the bond columns");
    const std::int64_t slots = std::int64_t{natom} * p.max_bonds_per_atom;
    allocate_table(p.nconnect, natom);
    allocate_table(p.connect_list, slots);
    allocate_table(p.ncut, natom);
    allocate_table(p.cut_list, slots);
    const auto atom_of = [&](std::int32_t entry, const char* group, std::int32_t k) {
        // An entry is an offset into the coordinates, not an atom number: 0 is atom 1 and 27 is
        // atom 27 / 3 + 1 = 10. The bound is tested before the result serves as an index.
        if (entry < 0 || entry / 3 >= natom)
            detail::stop("ERROR: abfqmmm_connection_list: bond " + std::to_string(k) + " " + group +
                         " names atom entry " + std::to_string(entry) + ", outside the system");
        return entry / 3 + 1;
    };
    const auto add = [&](std::span<const std::int32_t> c1, std::span<const std::int32_t> c2,
                         std::int32_t n, const char* group) {
        for (std::int32_t k = 0; k < n; ++k) {
            const std::int32_t a = atom_of(c1[k], group, k + 1);
            const std::int32_t b = atom_of(c2[k], group, k + 1);
            add_partner(p.nconnect, p.connect_list, a, b);
            add_partner(p.nconnect, p.connect_list, b, a);
        }
    };
    // This order puts partners from the list without hydrogen into the lower slots. Bond walks
    // visit slots in ascending order, so swapping the two calls can change which partner they meet
    // first.
    add(bona_1, bona_2, nbona, "without hydrogen");
    add(bonh_1, bonh_2, nbonh, "with hydrogen");
}

// A blank file name is not an error: the warning is logged and the connection table stays whole.
void abfqmmm_cut_bond_list() {
    const auto& p = abfqmmm_param;
    if (p.cut_bond_list_file.blank()) {
        units::write_line(6, "WARNING: cut_bond_list_file is not specified!");
        units::write_line(6, "");
        return;
    }
    if (p.nconnect.size() < p.natom || p.atom_name.size() < p.natom)
        detail::stop("ERROR: abfqmmm_cut_bond_list: the connection table is not built");
    const auto lines = detail::rule_lines(cut_bond_unit, p.cut_bond_list_file,
                                          "ERROR: cannot open cut_bond_list_file: ");
    std::vector<Cut_rule> rules;
    // The whole file is parsed before a rule is applied, so a bad line ends the run with the
    // tables still untouched.
    for (const std::string& line : lines)
        if (!parse_cut_line(line, rules))
            detail::stop("ERROR: wrong definition of cut bond: " +
                         std::string(Fixed_text<256>(line).view()));
    echo(rules);
    for (const Cut_rule& r : rules)
        apply(r);
}

} // namespace kestro::abfqmmm_module

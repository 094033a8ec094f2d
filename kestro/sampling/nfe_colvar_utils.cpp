/*
 * Checks the atom lists of collective variables, reduces atom groups to weighted centres and back,
 * and prints the lists. A grouped list is one flat array with zeros between the groups, and the
 * record's real list runs parallel to it, holding a weight at each atom's position. com_check_i
 * has to accept such a list before com_init_weights normalises its weights, and both come before
 * the walks of group_com and group_com_d. Those two share walk_group, so a gradient reaches the
 * same atoms, with the same weights, that formed the centre.
 */
#include "kestro/sampling/nfe_colvar_utils.h"

#include <cmath>
#include <string>

#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_colvar_utils {
namespace {

namespace proxy = nfe_kestro_proxy;
using nfe_utils::i0;

// rest has to begin with the parenthesis that closes the type key, as in "CV #2 (ANGLE) : no
// integers found".
[[noreturn]] void list_error(std::int32_t cvno, std::string_view name, std::string_view rest) {
    nfe_utils::fatal("CV #" + i0(cvno) + " (" + std::string(name) + std::string(rest));
}

bool in_range(std::int32_t a) {
    return a >= 1 && a <= proxy::kestro_natoms();
}

// "<n> [<name>]" of one atom.
std::string atom_label(std::int32_t a) {
    NFE_ASSERT(in_range(a));
    return i0(a) + " [" + std::string(proxy::kestro_atom_name(a).trimmed()) + "]";
}

void write_line(int lun, const std::string& line) {
    units::write(lun, "(a)", {line});
}

// One group's walk: the positions p = pos, pos + 1, ... while i(p) >= 1.
template <class F> void walk_group(const nfe_colvar_type::Colvar_t& cv, std::int32_t& pos, F&& f) {
    // Positions index both lists, so the real list must be at least as long as the atom list.
    NFE_ASSERT(cv.i.has_value() && cv.r.has_value() && cv.r->size() >= cv.i->size());
    const auto& list = *cv.i;
    const auto n = static_cast<std::int32_t>(list.size());
    std::int32_t p = pos;
    for (; p <= n && list[static_cast<std::size_t>(p - 1)] >= 1; ++p) {
        const std::int32_t a = list[static_cast<std::size_t>(p - 1)];
        NFE_ASSERT(in_range(a));
        f(a, (*cv.r)[static_cast<std::size_t>(p - 1)]);
    }
    // Skips the separator, so the caller can pass pos straight to the next walk. For the list 5 7
    // 0 9, a walk from 1 visits 5 and 7 and leaves pos at 4; the next visits 9 and leaves it at 6,
    // beyond the end.
    pos = p + 1;
}

} // namespace

void check_i(const List& list, std::int32_t cvno, std::string_view name,
             std::optional<std::int32_t> expected) {
    NFE_ASSERT(cvno >= 1);
    if (!list.has_value())
        list_error(cvno, name, ") : no integers found");
    const auto n = static_cast<std::int32_t>(list->size());
    if (expected.has_value() && n != *expected)
        list_error(cvno, name,
                   ") : unexpected number of integers (" + i0(n) + " instead of " + i0(*expected) +
                       ")");
    for (std::int32_t j = 1; j <= n; ++j) {
        const std::int32_t a = (*list)[static_cast<std::size_t>(j - 1)];
        if (!in_range(a))
            list_error(cvno, name,
                       ") : integer #" + i0(j) + " (" + i0(a) + ") is out of range [1, " +
                           i0(proxy::kestro_natoms()) + "]");
    }
    // Each pair is compared once, with the earlier position first: 4 9 4 is reported as integers
    // #1 and #3. The cost grows with the square of the list length.
    for (std::int32_t j = 1; j <= n; ++j)
        for (std::int32_t k = j + 1; k <= n; ++k)
            if ((*list)[static_cast<std::size_t>(j - 1)] ==
                (*list)[static_cast<std::size_t>(k - 1)])
                list_error(cvno, name,
                           ") : integers #" + i0(j) + " and #" + i0(k) + " are equal (" +
                               i0((*list)[static_cast<std::size_t>(j - 1)]) + ")");
}

void com_check_i(const List& list, std::int32_t cvno, std::string_view name,
                 std::int32_t& ngroups) {
    NFE_ASSERT(cvno >= 1);
    if (!list.has_value())
        list_error(cvno, name, ") : no integers found");
    const auto n = static_cast<std::int32_t>(list->size());
    // Two groups need at least three entries, such as 1 0 2.
    if (n <= 2)
        list_error(cvno, name, ") : too few integers");
    ngroups = 0;
    std::int32_t start = 1;
    for (std::int32_t j = 1; j <= n; ++j) {
        const std::int32_t a = (*list)[static_cast<std::size_t>(j - 1)];
        if (a == 0) {
            ++ngroups;
            // start is the position where the current group should begin. A zero found there means
            // an empty group, which happens with a leading zero or with two zeros in a row.
            if (j == start)
                list_error(cvno, name, ") : unexpected zero (integer #" + i0(j) + ")");
            start = j + 1;
        } else if (!in_range(a)) {
            list_error(cvno, name,
                       ") : integer #" + i0(j) + " (" + i0(a) + ") is out of range [1, " +
                           i0(proxy::kestro_natoms()) + "]");
        }
    }
    // Zeros are counted as group ends, so a last group without one is added here. Both 1 2 0 3 and
    // 1 2 0 3 0 give two groups. Unlike check_i, this check accepts an atom that occurs more than
    // once.
    if (list->back() != 0)
        ++ngroups;
}

void com_init_weights(std::optional<std::vector<double>>& w) {
    NFE_ASSERT(w.has_value());
    NFE_ASSERT(w->size() > 2);
    std::vector<double>& v = *w;
    std::size_t start = 0;
    double sum = 0;
    for (std::size_t p = 0; p < v.size(); ++p) {
        sum += v[p];
        // The weights alone mark the group ends here, without the atom list. Masses 12 4 0 16
        // become 0.75 0.25 0 1: the separator is divided along with its group and stays 0, and the
        // last entry closes its group even when it is an atom.
        if (std::fabs(v[p]) < 1.0e-10 || p + 1 == v.size()) {
            // An empty group would have a zero sum and turn its weights into NaN.
            NFE_ASSERT(sum > 0);
            for (std::size_t q = start; q <= p; ++q)
                v[q] /= sum;
            start = p + 1;
            sum = 0;
        }
    }
}

void group_com(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x, std::int32_t& pos,
               nfe_colvar_math::Vec3& com) {
    // The weights of a group already sum to 1, so the sum below is the centre itself and needs no
    // division.
    com = {0, 0, 0};
    walk_group(cv, pos, [&](std::int32_t a, double w) {
        const nfe_colvar_math::Vec3 r = atom(x, a);
        for (std::size_t c = 0; c < 3; ++c)
            com[c] += w * r[c];
    });
}

void group_com_d(const nfe_colvar_type::Colvar_t& cv, std::span<double> f,
                 const nfe_colvar_math::Vec3& d, std::int32_t& pos) {
    // The centre is the sum of w * r over the atoms, so by the chain rule each atom receives w *
    // d. Contributions are added, so whatever f already holds is kept.
    walk_group(cv, pos, [&](std::int32_t a, double w) { add_to_atom(f, a, w, d); });
}

void print_i(const List& list, int lun) {
    NFE_ASSERT(proxy::is_master());
    NFE_ASSERT(list.has_value() && !list->empty());
    print_atoms(*list, lun, "  atoms = (", 10);
}

void print_atoms(std::span<const std::int32_t> atoms, int lun, std::string_view head,
                 std::size_t indent) {
    NFE_ASSERT(!atoms.empty());
    std::string line = std::string(nfe_utils::info_prefix) + std::string(head);
    const std::size_t n = atoms.size();
    for (std::size_t j = 1; j <= n; ++j) {
        line += atom_label(atoms[j - 1]);
        // The end of the list is tested before the line break, so a list of exactly five atoms
        // closes on its first line and leaves no empty continuation line.
        if (j == n) {
            line += ")";
        } else if (j % 5 == 0) {
            line += ",";
            write_line(lun, line);
            line = std::string(nfe_utils::info_prefix) + std::string(indent, ' ');
        } else {
            line += ", ";
        }
    }
    write_line(lun, line);
}

void print_reference(std::span<const std::int32_t> atoms, std::span<const double> r, int lun) {
    units::write_line(lun, std::string(nfe_utils::info_prefix) + "reference coordinates :");
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        // r is indexed by position in the list, not by atom number: for atoms 10 and 20, r[0..2]
        // belongs to 10 and r[3..5] to 20.
        NFE_ASSERT(3 * k + 3 <= r.size());
        units::write(lun, "(a,3x,i5,a,f8.3,a,f8.3,a,f8.3)",
                     {nfe_utils::info_prefix, atoms[k], " : ", r[3 * k], ", ", r[3 * k + 1], ", ",
                      r[3 * k + 2]});
    }
}

void com_print_i(const List& list, int lun) {
    NFE_ASSERT(proxy::is_master());
    NFE_ASSERT(list.has_value() && !list->empty());
    const std::vector<std::int32_t>& v = *list;
    std::size_t n = v.size();
    if (v.back() == 0)
        --n; // a trailing separator is not printed
    const auto group_head = [](std::int32_t g) {
        return std::string(nfe_utils::info_prefix) + "  group #" + i0(g) + " = (";
    };
    std::int32_t group = 1, in_group = 0;
    std::string line = group_head(group);
    for (std::size_t j = 0; j < n; ++j) {
        if (v[j] == 0) {
            ++group;
            in_group = 0;
            line = group_head(group);
            continue;
        }
        ++in_group;
        line += atom_label(v[j]);
        // A group's line is closed when the next entry is a separator or the list ends. The
        // separator itself then only starts the heading of the next group.
        const bool more = j + 1 < n && v[j + 1] != 0;
        if (!more) {
            line += ")";
            write_line(lun, line);
            line.clear();
        } else if (in_group % 5 == 0) {
            line += ",";
            write_line(lun, line);
            // Fourteen blanks match the width of "  group #1 = (", so continuation lines start
            // under the first atom while the group number has one digit.
            line = std::string(nfe_utils::info_prefix) + std::string(14, ' ');
        } else {
            line += ", ";
        }
    }
}

void print_pca(const List& list, int lun) {
    NFE_ASSERT(proxy::is_master());
    // The three integers are atom counts, not atom numbers, which is why they are printed without
    // names.
    NFE_ASSERT(list.has_value() && list->size() == 3);
    const char* labels[] = {
        "     solute part total atom number = ", "        ref part total atom number = ",
        "        pca part total atom number = "};
    for (std::size_t k = 0; k < 3; ++k)
        units::write(lun, "(a,a,i5)", {nfe_utils::info_prefix, labels[k], (*list)[k]});
}

} // namespace kestro::nfe_colvar_utils

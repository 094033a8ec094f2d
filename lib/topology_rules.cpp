/*
 * Checks the raw arrays of a molecular topology and turns the first violation found into a text
 * that names the section, the entry and the value; an empty string means the values passed. No
 * state is kept between calls, but some rules lean on others: exclusion_list and pgm_partners
 * treat a negative count as 0 without reporting it, which is left to exclusion_counts and
 * pgm_moment_counts. real_rule supplies the limits that reals takes as arguments. Loops run on
 * 0-based indices, while the texts count from 1 as the file does.
 */
#include "lib/topology_rules.h"

#include "lib/ffmt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace kestro::topology_rules {
namespace {

// Ten significant digits keep the texts short: 0.5 prints as "0.5" and 1e20 as "1e+20". With sign,
// point and exponent the result stays under 20 characters, so the buffer cannot cut it.
std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Takes the 0-based index and prints it 1-based: k = 0 with flag "MASS" and value "0" gives "MASS
// entry 1 = 0". Callers append their reason directly, which is why those texts begin with a blank.
std::string entry(std::string_view flag, std::size_t k, const std::string& value) {
    return std::string(flag) + " entry " + std::to_string(k + 1) + " = " + value;
}

} // namespace

std::string box_kind(std::int64_t ifbox) {
    if (ifbox >= 0 && ifbox <= 3)
        return {};
    return "IFBOX = " + std::to_string(ifbox) +
           " is not a box kind (0 none, 1 rectangular, 2 truncated octahedron, 3 general)";
}

Real_rule real_rule(std::string_view flag) {
    // The flag must match exactly. A charge may have either sign, so its limit applies to the
    // magnitude alone.
    if (flag == "CHARGE")
        return {false, largest_charge};
    if (flag == "MASS")
        return {true, largest_mass};
    // A negative radius, screening factor or spring constant has no system: a bond or angle
    // that pushes its atoms apart without end.
    for (const std::string_view f :
         {"RADII", "SCREEN", "BOND_FORCE_CONSTANT", "ANGLE_FORCE_CONSTANT"})
        if (flag == f)
            return {true, largest_parameter};
    // A section not listed above gets the default members: either sign, magnitude up to
    // largest_parameter.
    return {};
}

std::string reals(std::string_view flag, std::span<const double> values, bool non_negative,
                  double largest) {
    for (std::size_t k = 0; k < values.size(); ++k) {
        const double v = values[k];
        // The isfinite test has to be there for its own sake: a NaN would fail the comparisons
        // too, but the branches below need to tell it from a number that is merely too large.
        if (std::isfinite(v) && (!non_negative || v >= 0) && std::abs(v) <= largest)
            continue;
        // Reached after the test above failed, so a finite value with an allowed sign can have
        // failed on magnitude alone. A MASS of 2e6 gets this text, a MASS of -1 the one below.
        if (std::isfinite(v) && (!non_negative || v >= 0))
            return entry(flag, k, number_text(v)) + " is larger than any such parameter (at most " +
                   number_text(largest) + ")";
        return entry(flag, k, number_text(v)) + " is not " +
               (non_negative ? "a finite number of 0 or more" : "a finite number");
    }
    return {};
}

std::string masses(std::span<const double> mass, std::int64_t numextra,
                   std::span<const Fixed_text<4>> names) {
    // Works in two passes: count the zero masses first, and look for one to blame only if there
    // are more than numextra. Negative masses are not noticed here; reals refuses those when asked
    // for non-negative values.
    std::int64_t massless = 0;
    for (const double m : mass)
        massless += m == 0 ? 1 : 0;
    if (massless <= numextra)
        return {};
    // More massless atoms than extra points: name the first that is not named as one.
    std::size_t k = mass.size();
    for (std::size_t i = 0; i < mass.size(); ++i) {
        if (mass[i] != 0)
            continue;
        // k follows the latest massless atom, so if all of them are named "EP  " the last one is
        // reported. With numextra = 1 and zero masses at entry 3 (named "EP  ") and entry 7 (named
        // otherwise), the loop stops with k = 6 and the text names entry 7. An atom beyond the end
        // of names counts as not named. The comparison needs the two trailing blanks, since the
        // names are four characters wide.
        k = i;
        if (i >= names.size() || names[i].view() != "EP  ")
            break;
    }
    return "MASS entry " + std::to_string(k + 1) +
           " = 0 is not a mass above 0: only the NUMEXTRA = " + std::to_string(numextra) +
           " extra points may be massless, " + std::to_string(massless) + " atoms are";
}

std::string periodicities(std::span<const double> pn) {
    // The terms are cos(n phi) with n whole: the integer periodicity the forces take is |n|
    // truncated after adding 0.001, so a periodicity further from a whole number than that (or
    // below 1) gives energies and forces of two different terms.
    constexpr double whole_tolerance = 0.001;
    for (std::size_t t = 0; t < pn.size(); ++t) {
        const double n = std::abs(pn[t]);
        if (!std::isfinite(n)) // named with the other parameters that are not numbers
            continue;
        // The sign is dropped before the test, as it marks a further term and is no part of the
        // periodicity. 2.0005 passes, 2.002 is refused for its distance from 2, and 0 is refused
        // by the lower bound although it is whole.
        if (n < 1 - whole_tolerance || std::abs(n - std::round(n)) > whole_tolerance)
            return entry("DIHEDRAL_PERIODICITY", t, number_text(pn[t])) +
                   " is not a whole periodicity of 1 or more (negative when a further term "
                   "follows)";
    }
    // A negative value at type t announces type t + 1, so the last type must not be negative. The
    // empty test comes first because back() on an empty span is undefined.
    if (!pn.empty() && pn.back() < 0)
        return "DIHEDRAL_PERIODICITY of the last type " + std::to_string(pn.size()) +
               " is negative: a further term of a type that does not exist";
    return {};
}

std::string periodicity_chains(std::span<const double> pn, std::span<const Dihedral_list> lists) {
    // A type that continues a chain is a further term of the dihedrals of the type before it:
    // one that is a dihedral's own type too would add a term to dihedrals it does not belong to.
    for (const Dihedral_list& d : lists)
        for (std::size_t n = 0; n + 5 <= d.tuples.size(); n += 5) {
            const std::int64_t t = d.tuples[n + 4];
            // Type t is stored at pn[t - 1] and its predecessor at pn[t - 2], so t = 3 looks at
            // pn[1], the value of type 2. Type 1 has no predecessor, and a type beyond the table
            // is passed over here instead of being read out of bounds. Written as !(x < 0), the
            // test also passes over a NaN.
            if (t < 2 || static_cast<std::size_t>(t) > pn.size() ||
                !(pn[static_cast<std::size_t>(t - 2)] < 0))
                continue;
            const auto before = static_cast<std::size_t>(t - 2);
            return entry("DIHEDRAL_PERIODICITY", before, number_text(pn[before])) +
                   " is not a periodicity of 1 or more: negative, it adds type " +
                   std::to_string(t) + " as a further term to each dihedral of type " +
                   std::to_string(t - 1) + ", and type " + std::to_string(t) +
                   " is the own type of " + std::string(d.flag) + " term " +
                   std::to_string(n / 5 + 1);
        }
    return {};
}

std::string scale_factors(std::span<const double> scee, std::span<const double> scnb,
                          std::span<const Dihedral_list> lists) {
    // The 1-4 pair of a dihedral is divided by its type's factors; a factor of 0 would drop it.
    for (const Dihedral_list& d : lists) {
        // Tuples are read five at a time, and a tail of fewer than five values is left out.
        for (std::size_t n = 0; n + 5 <= d.tuples.size(); n += 5) {
            // A negative third or fourth offset marks a term without a 1-4 pair, whose factors are
            // not used and may therefore be 0.
            if (d.tuples[n + 2] < 0 || d.tuples[n + 3] < 0)
                continue;
            const std::int64_t t = d.tuples[n + 4];
            for (const auto& [flag, factors] :
                 {std::pair{"SCEE_SCALE_FACTOR", scee}, std::pair{"SCNB_SCALE_FACTOR", scnb}}) {
                // An absent section is an empty span, so any t exceeds its size and nothing is
                // refused. For t = 2 the factor read is factors[1]; 0, a negative value and NaN
                // all fail the > 0 test and reach the refusal.
                if (t < 1 || static_cast<std::size_t>(t) > factors.size() ||
                    factors[static_cast<std::size_t>(t - 1)] > 0)
                    continue;
                return entry(flag, static_cast<std::size_t>(t - 1),
                             number_text(factors[static_cast<std::size_t>(t - 1)])) +
                       " is not a factor above 0, and " + std::string(d.flag) + " term " +
                       std::to_string(n / 5 + 1) + " of that type has a 1-4 pair";
            }
        }
    }
    return {};
}

std::string exclusion_counts(std::span<const std::int32_t> counts, std::int64_t nnb) {
    // Summed in 64 bits, since many 32-bit counts together could exceed the range of one.
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] < 0)
            return entry("NUMBER_EXCLUDED_ATOMS", i, std::to_string(counts[i])) +
                   " is not a count of 0 or more";
        sum += counts[i];
    }
    // Fewer would leave list entries that belong to no atom, and the atoms after them with the
    // exclusions of others.
    if (sum != nnb)
        return "NUMBER_EXCLUDED_ATOMS entries add up to " + std::to_string(sum) + ", " +
               (sum > nnb ? "more" : "fewer") + " than the " + std::to_string(nnb) +
               " entries of EXCLUDED_ATOMS_LIST";
    return {};
}

std::string exclusion_list(std::span<const std::int32_t> counts, std::span<const std::int32_t> list,
                           std::int64_t natom) {
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k] < 0 || list[k] > natom)
            return entry("EXCLUDED_ATOMS_LIST", k, std::to_string(list[k])) +
                   " is not an atom 0 to " + std::to_string(natom);
    // Each pair once, under either atom: the Ewald and LES adjustments take every listed pair,
    // so a pair listed twice is corrected twice, and an atom listed as its own partner is a
    // self pair the sums never hold. A 0 among real partners would leave that pair interacting
    // in full.
    struct Entry {
        std::int64_t low, high; // the pair's atoms
        std::int64_t owner;     // the atom whose list holds it
        std::size_t at;         // its position in the list, from 0
    };
    std::vector<Entry> pairs;
    pairs.reserve(list.size());
    // Walks the flat list with a running start: atom a owns the counts[a] entries from at onwards.
    // With counts {2, 1, 1}, atom 1 owns entries 1 to 2, atom 2 entry 3 and atom 3 entry 4.
    std::size_t at = 0;
    for (std::size_t a = 0; a < counts.size(); ++a) {
        const auto i = static_cast<std::int64_t>(a) + 1;
        // A negative count is taken as 0, because converted to an unsigned size it would become a
        // huge one.
        const auto n = static_cast<std::size_t>(std::max(counts[a], 0));
        const std::string span = " (NUMBER_EXCLUDED_ATOMS gives it entries " +
                                 std::to_string(at + 1) + " to " + std::to_string(at + n) + ")";
        // The second bound keeps the walk inside the list when the counts add up to more than it
        // holds.
        for (std::size_t k = at; k < at + n && k < list.size(); ++k) {
            const std::int64_t j = list[k];
            if (j == i)
                return entry("EXCLUDED_ATOMS_LIST", k, std::to_string(j)) + " excludes atom " +
                       std::to_string(i) + " from itself" + span;
            // With n == 1 the 0 is the regular placeholder; it passes this test and is then kept
            // out of pairs below.
            if (j == 0 && n > 1)
                return entry("EXCLUDED_ATOMS_LIST", k, "0") + " stands among the " +
                       std::to_string(n) + " exclusions of atom " + std::to_string(i) + span +
                       ": 0 is only the place holder of an atom with none, its sole entry";
            // Stored with the lower atom first, so that 2 under atom 1 and 1 under atom 2 both
            // become (1, 2) and can be recognized as the same pair.
            if (j > 0)
                pairs.push_back({std::min(i, j), std::max(i, j), i, k});
        }
        at += n;
    }
    // Sorting brings equal pairs next to each other, so comparing neighbours finds any repeat
    // without testing all pairs against all. The position breaks ties, which makes the text name
    // the earlier list entry first. With counts {2, 1, 1} and list {2, 3, 1, 0}, pair (1, 2)
    // occurs at positions 0 and 2, reported as entry 1 (of atom 1) and entry 3 (of atom 2).
    std::sort(pairs.begin(), pairs.end(), [](const Entry& a, const Entry& b) {
        return a.low != b.low ? a.low < b.low : a.high != b.high ? a.high < b.high : a.at < b.at;
    });
    for (std::size_t p = 1; p < pairs.size(); ++p) {
        const Entry& first = pairs[p - 1];
        const Entry& second = pairs[p];
        if (first.low != second.low || first.high != second.high)
            continue;
        const auto under = [](const Entry& e) {
            return "entry " + std::to_string(e.at + 1) + " (of atom " + std::to_string(e.owner) +
                   ")";
        };
        return "EXCLUDED_ATOMS_LIST excludes the pair of atoms " + std::to_string(first.low) +
               " and " + std::to_string(first.high) + " twice: " + under(first) + " and " +
               under(second);
    }
    return {};
}

std::string bond_lengths(std::span<const double> req, std::span<const Term_list> bonds,
                         std::span<const Term_list> angles) {
    // Negative lengths are refused for all types, whether or not a bond uses them; a zero length
    // depends on the bonds and angles examined below. With the default empty lists this loop is
    // the whole check.
    for (std::size_t t = 0; t < req.size(); ++t)
        if (req[t] < 0)
            return entry("BOND_EQUIL_VALUE", t, number_text(req[t])) +
                   " is not a bond length of 0 or more";
    // A bond of length 0 pulls its atoms onto one point: a spring between two atoms, but an
    // angle with that bond as an arm has no direction there.
    struct Arm {
        std::int64_t low, high;
        std::string_view flag;
        std::size_t term;
    };
    std::vector<Arm> arms;
    for (const Term_list& a : angles)
        for (std::size_t n = 0; n + 4 <= a.tuples.size(); n += 4)
            for (std::size_t k = 0; k < 2; ++k) {
                // Offsets are 3 (i - 1), so dividing the magnitude by 3 gives a 0-based atom. An
                // angle {0, 3, 6, 1} joins atoms 0, 1 and 2 and yields the arms (0, 1) and (1, 2);
                // k = 0 and 1 select the two arms, which share the middle atom.
                const std::int64_t i = std::abs(a.tuples[n + k]) / 3,
                                   j = std::abs(a.tuples[n + k + 1]) / 3;
                arms.push_back({std::min(i, j), std::max(i, j), a.flag, n / 4 + 1});
            }
    // Compares the atoms alone, so a key without flag or term can be searched for. The sort and
    // the search below must use the same order.
    const auto less = [](const Arm& x, const Arm& y) {
        return x.low != y.low ? x.low < y.low : x.high < y.high;
    };
    std::sort(arms.begin(), arms.end(), less);
    for (const Term_list& b : bonds)
        for (std::size_t n = 0; n + 3 <= b.tuples.size(); n += 3) {
            const std::int64_t t = b.tuples[n + 2];
            // Only bonds whose type exists and has a length of exactly 0 go on to the search.
            if (t < 1 || static_cast<std::size_t>(t) > req.size() ||
                req[static_cast<std::size_t>(t - 1)] != 0)
                continue;
            const std::int64_t i = std::abs(b.tuples[n]) / 3, j = std::abs(b.tuples[n + 1]) / 3;
            const Arm key{std::min(i, j), std::max(i, j), {}, 0};
            // lower_bound gives the first arm not below the key, which may be a different pair or
            // the end, hence the test that follows. A bond {3, 0, 2} with req[1] = 0 becomes the
            // key (0, 1) and matches the arm of the angle {0, 3, 6, 1}.
            const auto at = std::lower_bound(arms.begin(), arms.end(), key, less);
            if (at == arms.end() || at->low != key.low || at->high != key.high)
                continue;
            return entry("BOND_EQUIL_VALUE", static_cast<std::size_t>(t - 1), "0") +
                   " is not a bond length above 0, and " + std::string(b.flag) + " term " +
                   std::to_string(n / 3 + 1) + " of that type (atoms " + std::to_string(i + 1) +
                   " and " + std::to_string(j + 1) + ") is an arm of " + std::string(at->flag) +
                   " term " + std::to_string(at->term) + ", an angle without a direction there";
        }
    return {};
}

std::string les_copies(std::span<const std::int32_t> cnum, std::int64_t ncopy) {
    if (ncopy < 1)
        return "POINTERS count ncopy = " + std::to_string(ncopy) +
               " is not a copy count of 1 or more";
    const std::int64_t highest = cnum.empty() ? 0 : *std::max_element(cnum.begin(), cnum.end());
    // A highest copy number of 0 means no atom is multiplied, and goes with ncopy = 1. Otherwise
    // the two must be equal: copy numbers running to 4 need ncopy = 4.
    if (highest != ncopy && !(highest == 0 && ncopy == 1))
        return "POINTERS count ncopy = " + std::to_string(ncopy) +
               " but the copy numbers of LES_CNUM run to " + std::to_string(highest);
    return {};
}

std::string les_factors(std::span<const double> fac, std::int64_t ntyp) {
    // Finite, non-negative values are a precondition of the comparison below: a NaN would be
    // reported there as an asymmetry.
    if (std::string why = reals("LES_FAC", fac, true); !why.empty())
        return why;
    const auto types = static_cast<std::size_t>(std::max<std::int64_t>(ntyp, 0));
    // Visits the pairs above the diagonal, as an entry on it is its own mirror. With b > a, b *
    // types + a is the larger of the two indices, so bounding it covers both reads when fac is
    // shorter than the full square.
    for (std::size_t a = 0; a < types; ++a)
        for (std::size_t b = a + 1; b < types && b * types + a < fac.size(); ++b) {
            const double ab = fac[a * types + b];
            const double ba = fac[b * types + a];
            // The tolerance is relative to the larger factor, so rounding in the file's text is
            // accepted: 1.0 and 1.0000005 pass, 1.0 and 1.00001 do not. Two zeros pass because the
            // comparison is <=.
            if (std::abs(ab - ba) <= 1e-6 * std::max(std::abs(ab), std::abs(ba)))
                continue;
            const auto at = [&](std::size_t i, std::size_t j, double v) {
                return "entry " + std::to_string(i * types + j + 1) + " (types " +
                       std::to_string(i + 1) + ", " + std::to_string(j + 1) +
                       ") = " + number_text(v);
            };
            return "LES_FAC is not symmetric: " + at(a, b, ab) + " but " + at(b, a, ba);
        }
    return {};
}

namespace {

// Unlike entry, this takes the atom already counted from 1. The stem ends in an underscore, so
// "POL_GAUSS_RADII_" and atom 3 give "POL_GAUSS_RADII_LIST: atom 3: ".
std::string pgm_refusal(std::string_view stem, std::size_t atom, const std::string& what) {
    return std::string(stem) + "LIST: atom " + std::to_string(atom) + ": " + what;
}

// Per-atom values finite and not negative; `what` names one in the refusal ("radius").
std::string pgm_values(std::string_view stem, std::span<const double> v, std::string_view what,
                       const std::function<std::string(double)>& text) {
    // A separate pass over all atoms, so a non-finite value at atom 9 is reported ahead of a
    // negative one at atom 2.
    for (std::size_t k = 0; k < v.size(); ++k)
        if (!std::isfinite(v[k]))
            return pgm_refusal(stem, k + 1, "the value is not a finite number");
    for (std::size_t k = 0; k < v.size(); ++k)
        if (v[k] < 0.0)
            return pgm_refusal(stem, k + 1,
                               "the " + std::string(what) + " " + text(v[k]) + " is negative");
    return {};
}

} // namespace

std::string pgm_moment_counts(std::span<const std::int32_t> counts) {
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] < 0)
            return pgm_refusal("POL_GAUSS_COVALENT_POINTERS_", i + 1,
                               "moment count " + std::to_string(counts[i]) + " is negative");
    return {};
}

std::string pgm_partners(std::span<const std::int32_t> counts,
                         std::span<const std::int32_t> partners, std::int64_t natom) {
    constexpr std::string_view atoms = "POL_GAUSS_COVALENT_ATOMS_";
    // first[i]: where atom i's (from 0) moments start.
    std::vector<std::size_t> first(counts.size() + 1, 0);
    // Running sums: counts {2, 1, 1} give first = {0, 2, 3, 4}, so atom i owns the half-open range
    // first[i] to first[i + 1] and the last element is the number of partners needed.
    for (std::size_t i = 0; i < counts.size(); ++i)
        first[i + 1] = first[i] + static_cast<std::size_t>(std::max(counts[i], 0));
    // Must precede the loops, which index partners up to first.back(). Surplus partners beyond
    // that are not looked at.
    if (first.back() > partners.size())
        return std::string(atoms) + "LIST holds " + std::to_string(partners.size()) +
               " partners, " + std::to_string(first.back()) + " expected";
    for (std::size_t i = 0; i < counts.size(); ++i)
        for (std::size_t p = first[i]; p < first[i + 1]; ++p) {
            const std::int64_t j = partners[p];
            // The second pass uses the partner as an index into first, so it must lie within
            // counts as well as within natom. This is why the first pass finishes over all atoms
            // before the second starts.
            if (j < 1 || j > natom || static_cast<std::size_t>(j) > counts.size())
                return pgm_refusal(atoms, i + 1,
                                   "partner " + std::to_string(j) + " is outside 1.." +
                                       std::to_string(natom));
            if (j == static_cast<std::int64_t>(i + 1))
                return pgm_refusal(atoms, i + 1,
                                   "partner " + std::to_string(j) + " is the atom itself");
        }
    // Every moment i -> j with exactly one moment j -> i: the bond-direction forces pair the two.
    for (std::size_t i = 0; i < counts.size(); ++i)
        for (std::size_t p = first[i]; p < first[i + 1]; ++p) {
            const auto j = static_cast<std::size_t>(partners[p] - 1);
            // Counts how often atom i + 1 appears among the partners of j. 0 means a one-way
            // moment. If atom 1 names atom 2 twice and atom 2 names atom 1 once, the moment from
            // atom 1 passes, but the one from atom 2 finds 2 and is refused.
            const auto back =
                std::count(partners.begin() + static_cast<std::ptrdiff_t>(first[j]),
                           partners.begin() + static_cast<std::ptrdiff_t>(first[j + 1]),
                           static_cast<std::int32_t>(i + 1));
            if (back != 1)
                return pgm_refusal(atoms, i + 1,
                                   "the moment to atom " + std::to_string(j + 1) + " has " +
                                       std::to_string(back) +
                                       " reverse moments on that atom (1 expected)");
        }
    return {};
}

std::string pgm_radii(std::span<const double> radii) {
    return pgm_values("POL_GAUSS_RADII_", radii, "radius",
                      [](double v) { return ffmt::format("(f0.6)", {v}); });
}

std::string pgm_polarizabilities(std::span<const double> polarizability) {
    return pgm_values("POL_GAUSS_POLARIZABILITY_", polarizability, "polarizability", [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6g", v);
        return std::string(buf);
    });
}

} // namespace kestro::topology_rules

/*
 * Judges what the topology readers took from a file before the engine relies on it, and stops the
 * read with one message at the first thing it cannot use. The checks read shared state, mainly
 * memory_module, parms and run_options, so the counts, views and tables a check looks at must be
 * filled before it is called. Many of them pass spans to topology_rules, which answers with an
 * empty string for usable data or with the reason for refusing it. A refusal writes to the run log
 * and returns false; those that take ierr also set it to 1, and nothing here sets it back to 0, so
 * the caller has to start it at 0. Three functions also change state: store_terms fills the term
 * columns once they pass, and the last two set the box lengths and the masses at the current
 * lambda.
 */
#include "kestro/input/topology_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/core/parms.h"
#include "kestro/core/pointer_words.h"
#include "kestro/core/run_options.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/rdparm2.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/terms/extra_pts.h"
#include "kestro_build_config.h"
#include "lib/topology_rules.h"
#include "lib/units.h"

namespace kestro::topology_checks {
namespace {

namespace mm = memory_module;

constexpr int out = units::run_log;
// Held as a 64-bit value so that block sizes worked out in 64 bits are compared with it without
// narrowing.
constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();

// The result is false in every case, so a check can log, set the flag and leave in a single return
// statement.
bool refuse_pointers(std::int32_t& ierr, const std::string& message) {
    units::write_line(out, "ERROR: POINTERS " + message);
    ierr = 1;
    return false;
}

} // namespace

// Settles which meaning the words shared between pair lists and the LES or C4 counts have. Without
// pair lists both counts stay as they were read. With pair lists, a file that also holds LES or C4
// sections is refused, because the same words would then be read two ways.
bool pair_list_words(const Word_32_sections& held, std::int32_t& ncopy, std::int32_t& c4pairwise,
                     std::int32_t& ierr) {
    if (!held.pair_lists)
        return true;
    if (held.les || held.c4)
        return refuse_pointers(ierr, pointer_words::read_two_ways(held.les));
    // With only pair lists present the words are no copy count and no C4 count. Leaving the values
    // in place would let later checks and array sizes take them for real counts.
    ncopy = 0;
    c4pairwise = 0;
    return true;
}

namespace {

// The POINTERS counts that give the lengths of topology sections.
std::array<Named_count, 19> table_counts() {
    // The values are copied at the time of the call, so a count changed afterwards, such as
    // c4pairwise in pair_list_words, is seen only by a new call. The order of the table decides
    // which count is named when several are bad.
    const auto& m = mm::memory;
    return {{{"natom", m.natom},
             {"ntypes", m.ntypes},
             {"nbonh", m.nbonh},
             {"ntheth", m.ntheth},
             {"nphih", m.nphih},
             {"nnb", m.nnb},
             {"nres", m.nres},
             {"nbona", m.nbona},
             {"ntheta", m.ntheta},
             {"nphia", m.nphia},
             {"numbnd", parms::numbnd},
             {"numang", parms::numang},
             {"nptra", parms::nptra},
             {"nsolty", m.nsolty},
             {"nphb", parms::nphb},
             {"nbond_pert", m.nbond_pert},
             {"nangle_pert", m.nangle_pert},
             {"ndihed_pert", m.ndihed_pert},
             {"c4pairwise", parms::c4pairwise}}};
}

// Takes the zero-based index k and prints the one-based entry number, so k = 0 is reported as
// entry 1. Callers that loop from 1 must subtract 1 first.
bool bad_entry(std::int32_t& ierr, std::string_view flag, std::size_t k, std::int64_t value,
               const std::string& what) {
    return refuse(ierr, std::string(flag) + " entry " + std::to_string(k + 1) + " = " +
                            std::to_string(value) + " is not " + what);
}

std::string range(std::int64_t lo, std::int64_t hi) {
    return std::to_string(lo) + " to " + std::to_string(hi);
}

} // namespace

bool nparm_supported(std::int32_t& ierr) {
    // NPARM 1 marks a topology prepared for locally enhanced sampling: the LES build takes only
    // those, the standard build refuses exactly those.
    const bool les_topology = mm::memory.nparm == 1;
    // Any NPARM other than 1 counts as a topology without LES, so the standard build takes 0 and 2
    // alike while the LES build refuses both.
    if (les_topology == build::les)
        return true;
    if constexpr (build::les) {
        units::write_list(out, {" *** THIS VERSION ONLY ACCEPTS TOPOLOGY FILES"});
        units::write_list(out, {"     THAT WERE CREATED BY TREVOK, WITH NPARM=1"});
        units::write_list(out, {"     USE A VERSION COMPILED WITHOUT -DLES "});
    } else {
        units::write_list(out, {" *** THIS VERSION WILL NOT ACCEPT TOPOLOGY FILES"});
        units::write_list(out, {"     THAT WERE CREATED BY TREVOK, WITH NPARM=1"});
        units::write_list(out, {"     USE A VERSION COMPILED WITH -DLES "});
    }
    units::write(out, "(a,i0,a)",
                 {" -- the topology has NPARM = ", mm::memory.nparm, " in its POINTERS section"});
    ierr = 1;
    return false;
}

// An array that is absent and not required passes without a look at its length. One that is
// present must hold exactly the expected number of entries, even when it is optional; both a
// shorter and a longer one are refused.
bool record_arrays_usable(std::span<const Record_array> arrays, std::int32_t& ierr) {
    for (const Record_array& a : arrays) {
        if (!a.present && a.required) {
            units::write(out, "(3a)",
                         {"ERROR: Flag \"", a.flag, "\" not found in the topology record"});
            ierr = 1;
            return false;
        }
        if (a.present && a.size != a.length) {
            units::write_line(out, "ERROR: topology record array \"" + std::string(a.flag) +
                                       "\" holds " + std::to_string(a.size) + " entries, not " +
                                       std::to_string(a.length));
            ierr = 1;
            return false;
        }
    }
    return true;
}

// The order of the checks matters: negative counts go first, so the comparisons and products
// further down work on values of 0 or more. Only the first problem found is reported.
bool pointer_counts_usable(std::int32_t& ierr) {
    const auto& m = mm::memory;
    const Named_count others[] = {{"ifbox", run_options::boxi.ifbox},
                                  {"nresmax", m.nresmax},
                                  {"numextra", fr_ptr.numextra},
                                  {"ncopy", m.ncopy}};
    // Returns true for a negative count, having already logged it and set ierr: refuse_pointers
    // gives false, and the negation turns that into the signal to stop. The && keeps the message
    // from being written for a usable count.
    const auto negative = [&](const Named_count& c) {
        return c.value < 0 && !refuse_pointers(ierr, "count " + std::string(c.name) + " = " +
                                                         std::to_string(c.value) + " is negative");
    };
    for (const Named_count& c : table_counts())
        if (negative(c))
            return false;
    for (const Named_count& c : others)
        if (negative(c))
            return false;
    // Box kinds: none, rectangular, truncated octahedron, general.
    if (const std::string why = topology_rules::box_kind(run_options::boxi.ifbox); !why.empty())
        return refuse_pointers(ierr, why);
    // No reader takes the perturbed sections: such a topology would run unperturbed.
    if (m.pert_flag != 0)
        return refuse_pointers(ierr, "IFPERT = " + std::to_string(m.pert_flag) +
                                         ": perturbation topologies are not read (their "
                                         "perturbed sections would be ignored); IFPERT must be 0");
    if (m.nres > m.natom)
        return refuse_pointers(ierr, "count nres = " + std::to_string(m.nres) +
                                         " is larger than natom = " + std::to_string(m.natom));
    // Perturbed terms are read only from a perturbation topology (IFPERT 1); without it their
    // counts would size lists that nothing fills.
    if (m.pert_flag == 0 && (m.nbond_pert != 0 || m.nangle_pert != 0 || m.ndihed_pert != 0))
        return refuse_pointers(ierr, "counts of perturbed bonds, angles and dihedrals (NBPER = " +
                                         std::to_string(m.nbond_pert) +
                                         ", NGPER = " + std::to_string(m.nangle_pert) +
                                         ", NDPER = " + std::to_string(m.ndihed_pert) +
                                         ") must be 0 when IFPERT is 0");
    // Extra points are atoms of the topology: the count sizes their tables before they are found.
    if (fr_ptr.numextra > m.natom)
        return refuse_pointers(ierr, "count numextra = " + std::to_string(fr_ptr.numextra) +
                                         " is larger than natom = " + std::to_string(m.natom));

    using I = std::int64_t;
    // The first operand is widened to 64 bits so that the whole sum is. Three 32-bit counts, each
    // valid alone, could otherwise wrap to a small or negative total and slip past the size test
    // below.
    const I bonds = I{m.nbonh} + m.nbona + m.nbond_pert;
    const I angles = I{m.ntheth} + m.ntheta + m.nangle_pert;
    const I dihedrals = I{m.nphih} + m.nphia + m.ndihed_pert;
    struct Sized {
        const char* what;
        I value;
        I largest_block;
    };
    // Each row pairs a count with the length of the largest block derived from it, which must fit
    // a 32-bit size. With 59651767 dihedrals the block is 36 * 59651767 + 20000 = 2147483612 and
    // passes; one more gives 2147483648, one above the limit, and is refused. For ntypes the last
    // value that passes is 46340, whose square is 2147395600.
    const Sized sized[] = {
        {"count natom", m.natom, 6 * (3 * I{m.natom} + 50000)},
        {"count ntypes", m.ntypes, I{m.ntypes} * m.ntypes},
        {"count nnb", m.nnb, 4 * I{m.nnb}},
        {"count c4pairwise", parms::c4pairwise, 3 * I{parms::c4pairwise}},
        {"bond count nbonh + nbona + nbond_pert", bonds, 4 * bonds},
        {"angle count ntheth + ntheta + nangle_pert", angles, 5 * angles},
        {"dihedral count nphih + nphia + ndihed_pert", dihedrals, 36 * dihedrals + 5 * 4000},
    };
    for (const Sized& s : sized) {
        if (s.largest_block > int32_max)
            return refuse_pointers(ierr, std::string(s.what) + " = " + std::to_string(s.value) +
                                             " is too large for 32-bit array sizes");
    }
    return true;
}

// Applies the size test to the POINTERS counts as they stand now; the overload below takes a list
// of the caller's own.
bool counts_fit_file(std::int32_t& ierr, std::int64_t file_bytes) {
    const auto counts = table_counts();
    return counts_fit_file(ierr, file_bytes, counts);
}

// A table entry takes at least one byte of the file, so a count above the file size cannot be
// true, and a corrupt count is caught without reading the section. This is only an upper bound: a
// count equal to the file size still passes.
bool counts_fit_file(std::int32_t& ierr, std::int64_t file_bytes,
                     std::span<const Named_count> counts) {
    for (const Named_count& c : counts) {
        // the Lennard-Jones index table holds ntypes squared entries
        const bool types = std::string_view(c.name) == "ntypes";
        // With ntypes = 100 the table needs 10000 entries, so a 9999-byte file is refused although
        // the count itself is small.
        const std::int64_t entries = types ? c.value * c.value : c.value;
        if (entries > file_bytes)
            return refuse_pointers(ierr, "count " + std::string(c.name) +
                                             (types ? " squared" : "") + " = " +
                                             std::to_string(entries) + " is more than the " +
                                             std::to_string(file_bytes) + "-byte file can hold");
    }
    return true;
}

// Counterpart of refuse_pointers for faults in the sections themselves; it too returns false in
// every case.
bool refuse(std::int32_t& ierr, const std::string& message) {
    units::write_line(out, "ERROR: Bad topology file. " + message);
    ierr = 1;
    return false;
}

// The limits come from the caller and the test itself is made in topology_rules, which also words
// the message with the flag in it. An empty reason means that the values pass.
bool reals_usable(std::int32_t& ierr, std::string_view flag, std::span<const double> values,
                  bool non_negative, double largest) {
    const std::string why = topology_rules::reals(flag, values, non_negative, largest);
    if (why.empty())
        return true;
    value_checks::refuse(out, "ERROR: Bad topology file. " + why);
    ierr = 1;
    return false;
}

// Runs each real table through the range rule registered for its flag and stops at the first that
// fails. The mass span is cut to the smaller of the view's size and natom, with a negative natom
// taken as 0, because first() on a span has no defined result beyond its length. At this stage
// massinv holds the masses themselves, not their inverses.
bool parameter_reals_usable(std::int32_t& ierr) {
    const auto all = [](const auto& a) {
        return std::span<const double>(a.data(), static_cast<std::size_t>(a.size()));
    };
    using namespace parms;
    struct Named {
        const char* flag;
        std::span<const double> values;
    };
    // The mass view holds every AMOEBA bead; the topology gives the first.
    const auto mass =
        all(mm::massinv)
            .first(std::min<std::size_t>(mm::massinv.size(),
                                         static_cast<std::size_t>(std::max(mm::memory.natom, 0))));
    const Named tables[] = {
        {"CHARGE", all(mm::charge)},          {"MASS", mass},
        {"BOND_FORCE_CONSTANT", all(rk)},     {"BOND_EQUIL_VALUE", all(req)},
        {"ANGLE_FORCE_CONSTANT", all(tk)},    {"ANGLE_EQUIL_VALUE", all(teq)},
        {"DIHEDRAL_FORCE_CONSTANT", all(pk)}, {"DIHEDRAL_PERIODICITY", all(pn)},
        {"DIHEDRAL_PHASE", all(phase)},       {"SCEE_SCALE_FACTOR", all(one_scee)},
        {"SCNB_SCALE_FACTOR", all(one_scnb)}, {"LENNARD_JONES_ACOEF", all(cn1)},
        {"LENNARD_JONES_BCOEF", all(cn2)},    {"HBOND_ACOEF", all(asol)},
        {"HBOND_BCOEF", all(bsol)},           {"RADII", all(mm::radii)},
        {"SCREEN", all(mm::screen)},
    };
    for (const Named& t : tables)
        if (const auto r = topology_rules::real_rule(t.flag);
            !reals_usable(ierr, t.flag, t.values, r.non_negative, r.largest))
            return false;
    // The masses get a second test because the general range rule sees only numbers, while this
    // one also takes the extra point count and the atom names into account.
    return masses_usable(ierr, mass);
}

// Works on the masses passed in, and needs numextra and the atom names to be read already. The ||
// makes refuse run only when there is a reason to report.
bool masses_usable(std::int32_t& ierr, std::span<const double> mass) {
    const auto names = std::span<const Word4>(mm::atom_name.data(),
                                              static_cast<std::size_t>(mm::atom_name.size()));
    const std::string why = topology_rules::masses(mass, fr_ptr.numextra, names);
    return why.empty() || refuse(ierr, why);
}

namespace {

// The terms of a list as the file holds them, from the columns they were spread over.
template <std::size_t N>
std::vector<std::int32_t> tuples_of(std::int32_t count,
                                    const std::array<const mm::Int_view*, N>& columns) {
    // Puts the columns back into file order, one term after another. Two bonds with the columns
    // (0, 6), (3, 9) and (1, 2) become 0, 3, 1, 6, 9, 2. The views count from 1. A negative count
    // is taken as 0 for the reserve, since converted to an unsigned size it would ask for an
    // enormous block; the loop then does not run and the result is empty.
    std::vector<std::int32_t> t;
    t.reserve(static_cast<std::size_t>(std::max(count, 0)) * N);
    for (std::int32_t n = 1; n <= count; ++n)
        for (const mm::Int_view* c : columns)
            t.push_back((*c)(n));
    return t;
}

} // namespace

// Must run after both dihedral lists are stored and the factors are inverted. The two tests look
// at the same lists: first the scale factors the terms use, then their periodicity chains.
bool scale_factors_usable(std::int32_t& ierr) {
    const auto& m = mm::memory;
    const auto inc =
        tuples_of<5>(m.nphih, {&mm::dihedrals_inc_hydrogen_1, &mm::dihedrals_inc_hydrogen_2,
                               &mm::dihedrals_inc_hydrogen_3, &mm::dihedrals_inc_hydrogen_4,
                               &mm::dihedrals_inc_hydrogen_type});
    const auto without =
        tuples_of<5>(m.nphia, {&mm::dihedrals_without_hydrogen_1, &mm::dihedrals_without_hydrogen_2,
                               &mm::dihedrals_without_hydrogen_3, &mm::dihedrals_without_hydrogen_4,
                               &mm::dihedrals_without_hydrogen_type});
    const topology_rules::Dihedral_list lists[] = {{"DIHEDRALS_INC_HYDROGEN", inc},
                                                   {"DIHEDRALS_WITHOUT_HYDROGEN", without}};
    // The engine holds the factors' inverses (0 for a factor of 0).
    const auto factors = [](const parms::Real_table& inverse) {
        // Inverts back to the numbers the file gives, so a stored 0.8333 is tested as about 1.2. A
        // stored 0 stands for a factor of 0 and stays 0, which avoids a division by zero.
        std::vector<double> f(static_cast<std::size_t>(inverse.size()));
        for (std::size_t t = 0; t < f.size(); ++t) {
            const double v = inverse.data()[t];
            f[t] = v == 0 ? 0.0 : 1.0 / v;
        }
        return f;
    };
    // The vectors made by factors are temporaries that last until this statement ends, so the rule
    // may look at them but the result has to be a string of its own.
    std::string why =
        topology_rules::scale_factors(factors(parms::one_scee), factors(parms::one_scnb), lists);
    // The chains are tested only when the factors passed, so an earlier reason is not overwritten.
    // Only the first nptra periodicities are handed over, so pn must hold at least that many.
    if (why.empty())
        why = topology_rules::periodicity_chains(
            std::span<const double>(parms::pn.data(),
                                    static_cast<std::size_t>(std::max(parms::nptra, 0))),
            lists);
    return why.empty() || refuse(ierr, why);
}

// Rebuilds the bond and angle lists and hands them with the equilibrium lengths to one rule, as it
// needs them together. The lists must have gone through store_terms first. Bonds have three words
// a term and angles four, the last being the type.
bool bond_lengths_usable(std::int32_t& ierr) {
    const auto& m = mm::memory;
    const auto bonds_h =
        tuples_of<3>(m.nbonh, {&mm::bonds_inc_hydrogen_1, &mm::bonds_inc_hydrogen_2,
                               &mm::bonds_inc_hydrogen_type});
    const auto bonds_a =
        tuples_of<3>(m.nbona, {&mm::bonds_without_hydrogen_1, &mm::bonds_without_hydrogen_2,
                               &mm::bonds_without_hydrogen_type});
    const auto angles_h =
        tuples_of<4>(m.ntheth, {&mm::angles_inc_hydrogen_1, &mm::angles_inc_hydrogen_2,
                                &mm::angles_inc_hydrogen_3, &mm::angles_inc_hydrogen_type});
    const auto angles_a =
        tuples_of<4>(m.ntheta, {&mm::angles_without_hydrogen_1, &mm::angles_without_hydrogen_2,
                                &mm::angles_without_hydrogen_3, &mm::angles_without_hydrogen_type});
    const topology_rules::Term_list bonds[] = {{"BONDS_INC_HYDROGEN", bonds_h},
                                               {"BONDS_WITHOUT_HYDROGEN", bonds_a}};
    const topology_rules::Term_list angles[] = {{"ANGLES_INC_HYDROGEN", angles_h},
                                                {"ANGLES_WITHOUT_HYDROGEN", angles_a}};
    const std::string why = topology_rules::bond_lengths(
        std::span<const double>(parms::req.data(), static_cast<std::size_t>(parms::req.size())),
        bonds, angles);
    return why.empty() || refuse(ierr, why);
}

// Both limits are allowed values, and an empty span passes. The first entry outside is reported
// with the range added to the caller's words, so what should read well in front of text such as 1
// to 12.
bool in_range(std::int32_t& ierr, std::string_view flag, std::span<const std::int32_t> values,
              std::int64_t lo, std::int64_t hi, const std::string& what) {
    for (std::size_t k = 0; k < values.size(); ++k)
        if (values[k] < lo || values[k] > hi)
            return bad_entry(ierr, flag, k, values[k], what + " " + range(lo, hi));
    return true;
}

// Checks a flat list of terms and then spreads it over one column for each word of a term, the
// last word being the parameter type. Nothing is written until the whole list has passed, so a
// refused list leaves the columns as they were. Each column must have room for as many entries as
// there are terms.
bool store_terms(std::int32_t& ierr, std::string_view flag, std::span<const std::int32_t> tuples,
                 std::initializer_list<mm::Int_view> columns, std::int32_t ntypes) {
    // Used as a divisor below, so at least one column has to be given.
    const std::size_t width = columns.size();
    const std::int64_t natom = mm::memory.natom;
    for (std::size_t k = 0; k < tuples.size(); ++k) {
        const std::size_t c = k % width;
        const std::int64_t v = tuples[k];
        if (c + 1 == width) {
            if (v < 1 || v > ntypes)
                return bad_entry(ierr, flag, k, v, "a type " + range(1, ntypes));
            continue;
        }
        // From the third atom on, a word may carry a minus sign, and only its size is tested; the
        // sign is kept when the word is stored. The first two atoms must not be negative. With
        // natom = 10 the offsets 0, 3, up to 27 are valid: 28 is no multiple of 3, and 30 would be
        // atom 11. The value is already 64-bit, so taking the absolute value of the smallest
        // 32-bit integer does not overflow.
        const std::int64_t a = c >= 2 ? std::abs(v) : v;
        if (a < 0 || a % 3 != 0 || a >= 3 * natom)
            return bad_entry(ierr, flag, k, v,
                             "an atom offset 3*(i-1) of an atom i = " + range(1, natom));
        // A term over one atom twice has no geometry: a zero length, an undefined angle.
        for (std::size_t e = k - c; e < k; ++e)
            if (std::abs(tuples[e]) == a)
                return refuse(ierr, std::string(flag) + " term " + std::to_string(k / width + 1) +
                                        " names atom " + std::to_string(a / 3 + 1) +
                                        " twice (entries " + std::to_string(e + 1) + " and " +
                                        std::to_string(k + 1) + ")");
    }
    // The second pass walks column by column: word c of term t sits at t * width + c in the flat
    // list and goes to entry t + 1 of its column, as the views count from 1.
    const std::size_t count = tuples.size() / width;
    std::size_t c = 0;
    for (const mm::Int_view& col : columns) {
        for (std::size_t t = 0; t < count; ++t)
            col(static_cast<std::int64_t>(t) + 1) = tuples[t * width + c];
        ++c;
    }
    return true;
}

// The first residue must start at atom 1 and each later one after the start of the one before, so
// no residue is empty. With natom = 10 the pointers 1, 4, 4 are refused at entry 3, which must be
// 5 to 10. Once a residue starts at the last atom, the range for the next is empty and any value
// fails.
bool residue_pointers_usable(std::int32_t& ierr) {
    const auto& m = mm::memory;
    const auto& rp = mm::residue_pointer;
    for (std::int32_t r = 1; r <= m.nres; ++r) {
        const std::int32_t lo = r == 1 ? 1 : rp(r - 1) + 1;
        const std::int32_t hi = r == 1 ? 1 : m.natom;
        if (rp(r) < lo || rp(r) > hi)
            return bad_entry(ierr, "RESIDUE_POINTER", r - 1, rp(r),
                             r == 1 ? std::string("1") : "an atom " + range(lo, hi));
    }
    return true;
}

// Tests the per-atom counts against nnb, the length of the exclusion list. A negative natom gives
// an empty span instead of a huge one.
bool exclusion_counts_usable(std::int32_t& ierr) {
    const std::string why = topology_rules::exclusion_counts(
        std::span<const std::int32_t>(mm::number_excluded_atoms.data(),
                                      static_cast<std::size_t>(std::max(mm::memory.natom, 0))),
        mm::memory.nnb);
    return why.empty() || refuse(ierr, why);
}

// Looks at the list entries together with the per-atom counts, so both sections must be read by
// now.
bool exclusion_list_usable(std::int32_t& ierr) {
    const std::string why = topology_rules::exclusion_list(
        std::span<const std::int32_t>(mm::number_excluded_atoms.data(),
                                      static_cast<std::size_t>(std::max(mm::memory.natom, 0))),
        std::span<const std::int32_t>(mm::excluded_atoms_list.data(),
                                      static_cast<std::size_t>(mm::excluded_atoms_list.size())),
        mm::memory.natom);
    return why.empty() || refuse(ierr, why);
}

// A positive entry selects a Lennard-Jones pair type and a negative one a 10-12 type; 0 selects
// neither and is refused. With nttyp = 6 and nphb = 2 the accepted values are 1 to 6, -1 and -2.
// Both counts must be set before this runs.
bool pair_index_usable(std::int32_t& ierr) {
    const auto& v = mm::nonbonded_parm_index;
    for (std::int64_t k = 1; k <= v.size(); ++k) {
        const std::int32_t p = v(k);
        if (p == 0 || p > parms::nttyp || p < -parms::nphb)
            return bad_entry(ierr, "NONBONDED_PARM_INDEX", static_cast<std::size_t>(k - 1), p,
                             "a pair type " + range(1, parms::nttyp) + " or a 10-12 type " +
                                 range(-1, -parms::nphb));
    }
    return true;
}

// Tests the periodicities one by one, without the dihedral lists; how they follow each other in a
// chain is left to scale_factors_usable.
bool periodicities_usable(std::int32_t& ierr) {
    const std::string why = topology_rules::periodicities(std::span<const double>(
        parms::pn.data(), static_cast<std::size_t>(std::max(parms::nptra, 0))));
    return why.empty() || refuse(ierr, why);
}

// The hydrogen-bond tables have a fixed capacity, so a count above it would run past their end; a
// count equal to it still fits.
bool hbond_type_count_usable(std::int32_t& ierr) {
    if (parms::nphb > max_hbond_types)
        return refuse(ierr, "POINTERS count nphb = " + std::to_string(parms::nphb) +
                                " is more than the " + std::to_string(max_hbond_types) +
                                " hydrogen-bond types the tables hold");
    return true;
}

// There must be at least one molecule and no more than there are atoms, so with natom = 0 no count
// passes.
bool molecule_count_usable(std::int32_t& ierr, std::int32_t nspm, std::int32_t natom) {
    if (nspm < 1 || nspm > natom)
        return refuse(ierr, "SOLVENT_POINTERS molecule count nspm = " + std::to_string(nspm) +
                                " is not " + range(1, natom) + " (natom)");
    return true;
}

// Sizes may be 0 but not negative, so the running sum never falls and the loop can stop as soon as
// it passes natom. With natom = 10 the sizes 3, 3, 5 are refused at entry 3, where the sum is 11.
// Sizes 3, 3 fall short: they are refused here when ntp is 0, and otherwise pass and are left to
// molecule_sum_matches. The sum is 64-bit, so large entries cannot wrap it.
bool molecule_sizes_usable(std::int32_t& ierr, std::span<const std::int32_t> sizes,
                           std::int32_t natom) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        if (sizes[k] < 0)
            return bad_entry(ierr, "ATOMS_PER_MOLECULE", k, sizes[k], "a size of 0 or more");
        sum += sizes[k];
        if (sum > natom)
            return refuse(ierr, "ATOMS_PER_MOLECULE entries 1 to " + std::to_string(k + 1) +
                                    " add up to " + std::to_string(sum) +
                                    ", more than natom = " + std::to_string(natom));
    }
    // The atoms after the last molecule would belong to none and never be imaged; under
    // pressure control the reader's own line refuses them.
    if (sum != natom && run_options::mdi.ntp == 0)
        return refuse(ierr, "ATOMS_PER_MOLECULE entries 1 to " + std::to_string(sizes.size()) +
                                " add up to " + std::to_string(sum) +
                                ", not natom = " + std::to_string(natom));
    return true;
}

// Demands an exact sum whatever ntp is. Unlike the other checks it has no ierr to set, so the
// caller must act on the result.
bool molecule_sum_matches(std::span<const std::int32_t> sizes, std::int32_t natom) {
    std::int64_t sum = 0;
    for (std::int32_t n : sizes)
        sum += n;
    if (sum == natom)
        return true;
    units::write(out, "(a)",
                 {"Error: Bad topology file. Sum of ATOMS_PER_MOLECULE does not equal NATOM."});
    return false;
}

// The lengths are copied from the unit cell only for a periodic run with igb and ipb both 0;
// otherwise they are zeroed so that no old box is left behind. The unit cell must be set up first.
void set_periodic_box_lengths() {
    const auto& o = run_options::mdi;
    auto& lengths = run_options::boxr.box;
    if (o.igb != 0 || o.ipb != 0 || run_options::boxi.ntb == 0)
        lengths = {0, 0, 0};
    else
        lengths = ewald::unitcell.cell_lengths;
}

// On entry dmdlm holds each atom's mass at the other end state; on return massinv holds the mass
// at the current lambda and dmdlm the mass derivative divided by that mass. For 12 and 14 at
// lambda 0.5 the difference is 2, the mass becomes 13 and dmdlm 2/13, about 0.154. Call it once
// for each read: a second call would take the scaled derivatives for masses.
void interpolate_ti_masses() {
    const std::int32_t natom = mm::memory.natom;
    auto& dmdlm = pimd_vars::dmdlm;
    const double lambda = run_options::mdr.clambda;
    for (std::int32_t i = 1; i <= natom; ++i) {
        const double m = mm::massinv(i);
        // The difference has to be taken before massinv is overwritten, as both the new mass and
        // the derivative depend on the original one.
        const double d = dmdlm(i) - m;
        const double now = m + lambda * d;
        mm::massinv(i) = now;
        // A massless atom (extra point) has no derivative to scale.
        dmdlm(i) = now != 0 ? d / now : 0;
    }
}

} // namespace kestro::topology_checks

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
#include "lib/units.h"

namespace kestro::topology_checks {
namespace {

namespace mm = memory_module;

constexpr int out = units::run_log;
constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();

bool refuse_pointers(std::int32_t& ierr, const std::string& message) {
    units::write_line(out, "ERROR: POINTERS " + message);
    ierr = 1;
    return false;
}

} // namespace

bool pair_list_words(const Word_32_sections& held, std::int32_t& ncopy, std::int32_t& c4pairwise,
                     std::int32_t& ierr) {
    if (!held.pair_lists)
        return true;
    if (held.les || held.c4)
        return refuse_pointers(ierr, pointer_words::read_two_ways(held.les));
    ncopy = 0;
    c4pairwise = 0;
    return true;
}

namespace {

// The POINTERS counts that give the lengths of topology sections.
std::array<Named_count, 19> table_counts() {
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

bool pointer_counts_usable(std::int32_t& ierr) {
    const auto& m = mm::memory;
    const Named_count others[] = {{"ifbox", run_options::boxi.ifbox},
                                  {"nresmax", m.nresmax},
                                  {"numextra", fr_ptr.numextra},
                                  {"ncopy", m.ncopy}};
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
    if (run_options::boxi.ifbox > 3)
        return refuse_pointers(ierr, "IFBOX = " + std::to_string(run_options::boxi.ifbox) +
                                         " is not a box kind (0 none, 1 rectangular, 2 truncated "
                                         "octahedron, 3 general)");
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
                                         std::to_string(m.nbond_pert) + ", NGPER = " +
                                         std::to_string(m.nangle_pert) + ", NDPER = " +
                                         std::to_string(m.ndihed_pert) +
                                         ") must be 0 when IFPERT is 0");
    // Extra points are atoms of the topology: the count sizes their tables before they are found.
    if (fr_ptr.numextra > m.natom)
        return refuse_pointers(ierr, "count numextra = " + std::to_string(fr_ptr.numextra) +
                                         " is larger than natom = " + std::to_string(m.natom));

    using I = std::int64_t;
    const I bonds = I{m.nbonh} + m.nbona + m.nbond_pert;
    const I angles = I{m.ntheth} + m.ntheta + m.nangle_pert;
    const I dihedrals = I{m.nphih} + m.nphia + m.ndihed_pert;
    struct Sized {
        const char* what;
        I value;
        I largest_block;
    };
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

bool counts_fit_file(std::int32_t& ierr, std::int64_t file_bytes) {
    const auto counts = table_counts();
    return counts_fit_file(ierr, file_bytes, counts);
}

bool counts_fit_file(std::int32_t& ierr, std::int64_t file_bytes,
                     std::span<const Named_count> counts) {
    for (const Named_count& c : counts) {
        // the Lennard-Jones index table holds ntypes squared entries
        const bool types = std::string_view(c.name) == "ntypes";
        const std::int64_t entries = types ? c.value * c.value : c.value;
        if (entries > file_bytes)
            return refuse_pointers(ierr, "count " + std::string(c.name) +
                                             (types ? " squared" : "") + " = " +
                                             std::to_string(entries) + " is more than the " +
                                             std::to_string(file_bytes) + "-byte file can hold");
    }
    return true;
}

bool refuse(std::int32_t& ierr, const std::string& message) {
    units::write_line(out, "ERROR: Bad topology file. " + message);
    ierr = 1;
    return false;
}

bool reals_usable(std::int32_t& ierr, std::string_view flag, std::span<const double> values,
                  bool non_negative, double largest) {
    for (std::size_t k = 0; k < values.size(); ++k) {
        const double v = values[k];
        if (std::isfinite(v) && (!non_negative || v >= 0) && std::abs(v) <= largest)
            continue;
        const std::string entry = "ERROR: Bad topology file. " + std::string(flag) + " entry " +
                                  std::to_string(k + 1) + " = " + value_checks::number_text(v);
        if (std::isfinite(v) && (!non_negative || v >= 0))
            value_checks::refuse(out, entry + " is larger than any such parameter (at most " +
                                          value_checks::number_text(largest) + ")");
        else
            value_checks::refuse(
                out, entry + " is not " +
                         (non_negative ? "a finite number of 0 or more" : "a finite number"));
        ierr = 1;
        return false;
    }
    return true;
}

bool parameter_reals_usable(std::int32_t& ierr) {
    const auto all = [](const auto& a) {
        return std::span<const double>(a.data(), static_cast<std::size_t>(a.size()));
    };
    using namespace parms;
    struct Named {
        const char* flag;
        std::span<const double> values;
        bool non_negative;
        // Far beyond any force field, short of what overflows the energy sums: a charge of
        // 1000 e (in the file's units of e times 18.2223) and 1e6 amu; 1e20 for the rest.
        double largest = 1e20;
    };
    // The mass view holds every AMOEBA bead; the topology gives the first.
    const auto mass =
        all(mm::massinv)
            .first(std::min<std::size_t>(mm::massinv.size(),
                                         static_cast<std::size_t>(std::max(mm::memory.natom, 0))));
    const Named tables[] = {
        {"CHARGE", all(mm::charge), false, 18222.3}, {"MASS", mass, true, 1e6},
        {"BOND_FORCE_CONSTANT", all(rk), false},     {"BOND_EQUIL_VALUE", all(req), false},
        {"ANGLE_FORCE_CONSTANT", all(tk), false},    {"ANGLE_EQUIL_VALUE", all(teq), false},
        {"DIHEDRAL_FORCE_CONSTANT", all(pk), false}, {"DIHEDRAL_PERIODICITY", all(pn), false},
        {"DIHEDRAL_PHASE", all(phase), false},       {"SCEE_SCALE_FACTOR", all(one_scee), false},
        {"SCNB_SCALE_FACTOR", all(one_scnb), false}, {"LENNARD_JONES_ACOEF", all(cn1), false},
        {"LENNARD_JONES_BCOEF", all(cn2), false},    {"HBOND_ACOEF", all(asol), false},
        {"HBOND_BCOEF", all(bsol), false},           {"RADII", all(mm::radii), true},
        {"SCREEN", all(mm::screen), false},
    };
    for (const Named& t : tables)
        if (!reals_usable(ierr, t.flag, t.values, t.non_negative, t.largest))
            return false;
    return masses_usable(ierr, mass);
}

bool masses_usable(std::int32_t& ierr, std::span<const double> mass) {
    std::int64_t massless = 0;
    for (const double m : mass)
        massless += m == 0 ? 1 : 0;
    if (massless <= fr_ptr.numextra)
        return true;
    // More massless atoms than extra points: name the first that is not named as one.
    std::size_t k = mass.size();
    for (std::size_t i = 0; i < mass.size(); ++i) {
        if (mass[i] != 0)
            continue;
        k = i;
        if (static_cast<std::int64_t>(i) >= mm::atom_name.size() ||
            mm::atom_name(static_cast<std::int64_t>(i) + 1) != std::string_view("EP  "))
            break;
    }
    return refuse(ierr, "MASS entry " + std::to_string(k + 1) +
                            " = 0 is not a mass above 0: only the NUMEXTRA = " +
                            std::to_string(fr_ptr.numextra) + " extra points may be massless, " +
                            std::to_string(massless) + " atoms are");
}

bool scale_factors_usable(std::int32_t& ierr) {
    const auto& m = mm::memory;
    struct List {
        const char* flag;
        std::int32_t count;
        const mm::Int_view &k, &l, &type;
    };
    const List lists[] = {{"DIHEDRALS_INC_HYDROGEN", m.nphih, mm::dihedrals_inc_hydrogen_3,
                           mm::dihedrals_inc_hydrogen_4, mm::dihedrals_inc_hydrogen_type},
                          {"DIHEDRALS_WITHOUT_HYDROGEN", m.nphia, mm::dihedrals_without_hydrogen_3,
                           mm::dihedrals_without_hydrogen_4, mm::dihedrals_without_hydrogen_type}};
    // The 1-4 pair of a dihedral is divided by its type's factors; a factor of 0 would drop it.
    for (const List& d : lists) {
        for (std::int32_t n = 1; n <= d.count; ++n) {
            if (d.k(n) < 0 || d.l(n) < 0)
                continue;
            const std::int32_t t = d.type(n);
            for (const auto& [flag, inverse] : {std::pair{"SCEE_SCALE_FACTOR", parms::one_scee(t)},
                                                {"SCNB_SCALE_FACTOR", parms::one_scnb(t)}}) {
                if (inverse > 0)
                    continue;
                const double factor = inverse == 0 ? 0.0 : 1.0 / inverse;
                return refuse(ierr, std::string(flag) + " entry " + std::to_string(t) + " = " +
                                        value_checks::number_text(factor) +
                                        " is not a factor above 0, and " + d.flag + " term " +
                                        std::to_string(n) + " of that type has a 1-4 pair");
            }
        }
    }
    return true;
}

bool in_range(std::int32_t& ierr, std::string_view flag, std::span<const std::int32_t> values,
              std::int64_t lo, std::int64_t hi, const std::string& what) {
    for (std::size_t k = 0; k < values.size(); ++k)
        if (values[k] < lo || values[k] > hi)
            return bad_entry(ierr, flag, k, values[k], what + " " + range(lo, hi));
    return true;
}

bool store_terms(std::int32_t& ierr, std::string_view flag, std::span<const std::int32_t> tuples,
                 std::initializer_list<mm::Int_view> columns, std::int32_t ntypes) {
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
    const std::size_t count = tuples.size() / width;
    std::size_t c = 0;
    for (const mm::Int_view& col : columns) {
        for (std::size_t t = 0; t < count; ++t)
            col(static_cast<std::int64_t>(t) + 1) = tuples[t * width + c];
        ++c;
    }
    return true;
}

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

bool exclusion_counts_usable(std::int32_t& ierr) {
    const auto& m = mm::memory;
    std::int64_t sum = 0;
    for (std::int32_t i = 1; i <= m.natom; ++i) {
        const std::int32_t n = mm::number_excluded_atoms(i);
        if (n < 0)
            return bad_entry(ierr, "NUMBER_EXCLUDED_ATOMS", i - 1, n, "a count of 0 or more");
        sum += n;
    }
    // Fewer would leave list entries that belong to no atom, and the atoms after them with the
    // exclusions of others.
    if (sum != m.nnb)
        return refuse(ierr, "NUMBER_EXCLUDED_ATOMS entries add up to " + std::to_string(sum) +
                                ", " + (sum > m.nnb ? "more" : "fewer") + " than the " +
                                std::to_string(m.nnb) + " entries of EXCLUDED_ATOMS_LIST");
    return true;
}

bool exclusion_list_usable(std::int32_t& ierr) {
    const auto& m = mm::memory;
    const auto list = std::span<const std::int32_t>(
        mm::excluded_atoms_list.data(), static_cast<std::size_t>(mm::excluded_atoms_list.size()));
    if (!in_range(ierr, "EXCLUDED_ATOMS_LIST", list, 0, m.natom, "an atom"))
        return false;
    // Each pair once, under either atom: the Ewald and LES adjustments take every listed pair,
    // so a pair listed twice is corrected twice, and an atom listed as its own partner is a
    // self pair the sums never hold.
    struct Entry {
        std::int32_t low, high; // the pair's atoms
        std::int32_t owner;     // the atom whose list holds it
        std::size_t at;         // its position in the list, from 0
    };
    std::vector<Entry> pairs;
    pairs.reserve(list.size());
    std::size_t at = 0;
    for (std::int32_t i = 1; i <= m.natom; ++i) {
        const auto n = static_cast<std::size_t>(mm::number_excluded_atoms(i));
        for (std::size_t k = at; k < at + n && k < list.size(); ++k) {
            const std::int32_t j = list[k];
            if (j == i)
                return refuse(ierr, "EXCLUDED_ATOMS_LIST entry " + std::to_string(k + 1) + " = " +
                                        std::to_string(j) + " excludes atom " + std::to_string(i) +
                                        " from itself (NUMBER_EXCLUDED_ATOMS gives it entries " +
                                        std::to_string(at + 1) + " to " + std::to_string(at + n) +
                                        ")");
            if (j > 0)
                pairs.push_back({std::min(i, j), std::max(i, j), i, k});
        }
        at += n;
    }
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
        return refuse(ierr, "EXCLUDED_ATOMS_LIST excludes the pair of atoms " +
                                std::to_string(first.low) + " and " + std::to_string(first.high) +
                                " twice: " + under(first) + " and " + under(second));
    }
    return true;
}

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

bool periodicities_usable(std::int32_t& ierr) {
    // The terms are cos(n phi) with n whole: the integer periodicity the forces take is |n|
    // truncated after adding 0.001, so a periodicity further from a whole number than that (or
    // below 1) gives energies and forces of two different terms.
    constexpr double whole_tolerance = 0.001;
    for (std::int32_t t = 1; t <= parms::nptra; ++t) {
        const double n = std::abs(parms::pn(t));
        if (!std::isfinite(n)) // named with the other parameters that are not numbers
            continue;
        if (n < 1 - whole_tolerance || std::abs(n - std::round(n)) > whole_tolerance)
            return refuse(ierr, "DIHEDRAL_PERIODICITY entry " + std::to_string(t) + " = " +
                                    value_checks::number_text(parms::pn(t)) +
                                    " is not a whole periodicity of 1 or more (negative when a "
                                    "further term follows)");
    }
    if (parms::nptra > 0 && parms::pn(parms::nptra) < 0)
        return refuse(ierr, "DIHEDRAL_PERIODICITY of the last type " +
                                std::to_string(parms::nptra) +
                                " is negative: a further term of a type that does not exist");
    return true;
}

bool hbond_type_count_usable(std::int32_t& ierr) {
    if (parms::nphb > max_hbond_types)
        return refuse(ierr, "POINTERS count nphb = " + std::to_string(parms::nphb) +
                                " is more than the " + std::to_string(max_hbond_types) +
                                " hydrogen-bond types the tables hold");
    return true;
}

bool molecule_count_usable(std::int32_t& ierr, std::int32_t nspm, std::int32_t natom) {
    if (nspm < 1 || nspm > natom)
        return refuse(ierr, "SOLVENT_POINTERS molecule count nspm = " + std::to_string(nspm) +
                                " is not " + range(1, natom) + " (natom)");
    return true;
}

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

void set_periodic_box_lengths() {
    const auto& o = run_options::mdi;
    auto& lengths = run_options::boxr.box;
    if (o.igb != 0 || o.ipb != 0 || run_options::boxi.ntb == 0)
        lengths = {0, 0, 0};
    else
        lengths = ewald::unitcell.cell_lengths;
}

void interpolate_ti_masses() {
    const std::int32_t natom = mm::memory.natom;
    auto& dmdlm = pimd_vars::dmdlm;
    const double lambda = run_options::mdr.clambda;
    for (std::int32_t i = 1; i <= natom; ++i) {
        const double m = mm::massinv(i);
        const double d = dmdlm(i) - m;
        const double now = m + lambda * d;
        mm::massinv(i) = now;
        // A massless atom (extra point) has no derivative to scale.
        dmdlm(i) = now != 0 ? d / now : 0;
    }
}

} // namespace kestro::topology_checks

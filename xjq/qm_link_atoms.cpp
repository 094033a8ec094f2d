/*
 * Finds the bonds that join a QM atom to an MM atom and handles the link atom that stands in for
 * the MM end. identify_link_atoms comes first: it stores sorted pairs of MM atom number and
 * position in the QM list, and appends the link atoms after the nquant QM entries, where the other
 * functions look for them. During a step position_link_atoms extends the QM coordinates and
 * distribute_lnk_f splits the resulting gradient. adj_mm_link_pair_crd and rst_mm_link_pair_crd
 * are called in turn on the same array, with a flag in qmmm_struct recording which is due. A
 * negative lnk_dis puts the link atom exactly on its MM atom.
 */
#include "xjq/qm_link_atoms.h"

#include <algorithm>
#include <cmath>

#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::qmmm_module {
namespace {

constexpr int out = units::run_log;

// Position (1..nquant) of atom a in the QM list, 0 when a is not a QM atom.
std::int32_t qm_position(const Qmmm_struct_type& s, std::int32_t a) {
    // Only the first nquant entries are searched, since those after them hold the MM atom numbers
    // of link atoms.
    for (std::int32_t k = 1; k <= s.nquant; ++k)
        if (s.qm_atom_number_list(k) == a)
            return k;
    return 0;
}

// Atom number of the QM partner of link atom i.
std::int32_t qm_partner(const Qmmm_struct_type& s, std::int32_t i) {
    // Entry 2*i of the pairs is a position in the QM list, not an atom number, hence the second
    // lookup.
    return s.qm_atom_number_list(s.link_atom_pairs(2 * i));
}

const double* at(const double* x, std::int32_t atom) {
    // Widened before the multiplication, so the offset does not overflow 32 bits in a very large
    // system.
    return x + 3 * static_cast<std::int64_t>(atom - 1);
}

void check_atom(std::int32_t atom, std::int32_t natom) {
    if (atom < 1 || atom > natom)
        kestro_bomb("identify_link_atoms", "A bond names an atom outside the topology.",
                    "Cannot continue.");
}

} // namespace

void qmsort_link_pairs(std::span<std::int32_t> pairs, std::int32_t n) {
    if (n < 0 || 2 * static_cast<std::size_t>(n) > pairs.size())
        aass("pair array holds n pairs", __FILE__, __LINE__);
    // Exchange sort: after pass j, slot j holds the smallest MM number of those left. Both members
    // of a pair move together, so a QM position stays with its MM atom. The cost is quadratic,
    // which suits a short list of cut bonds; n of 0 or 1 does nothing.
    for (std::int32_t j = 0; j + 1 < n; ++j)
        for (std::int32_t k = j + 1; k < n; ++k)
            if (pairs[2 * k] < pairs[2 * j]) {
                std::swap(pairs[2 * k], pairs[2 * j]);
                std::swap(pairs[2 * k + 1], pairs[2 * j + 1]);
            }
}

void identify_link_atoms(std::int32_t nbona, std::span<const std::int32_t> bond_1,
                         std::span<const std::int32_t> bond_2) {
    auto& s = qmmm_struct;
    const auto& nml = qmmm_nml;
    if (nbona < 0 || static_cast<std::size_t>(nbona) > std::min(bond_1.size(), bond_2.size()))
        kestro_bomb("identify_link_atoms", "The bond count exceeds the bond lists.",
                    "Cannot continue.");
    const auto flags = qm_atom_flags(s.natom);
    const auto is_qm = [&](std::int32_t a) { return flags[static_cast<std::size_t>(a - 1)] != 0; };
    std::vector<std::int32_t> pairs;
    for (std::int32_t k = 0; k < nbona; ++k) {
        // A bond entry is the offset of the atom's x coordinate, so 0 means atom 1 and 27 means
        // atom 10.
        const std::int32_t a = bond_1[k] / 3 + 1, b = bond_2[k] / 3 + 1;
        check_atom(a, s.natom);
        check_atom(b, s.natom);
        // Equal flags put both ends on the same side of the boundary, so only a bond that crosses
        // it yields a pair.
        if (is_qm(a) == is_qm(b))
            continue;
        const std::int32_t mm = is_qm(a) ? b : a, qm = is_qm(a) ? a : b;
        pairs.insert(pairs.end(), {mm, qm_position(s, qm)});
    }
    s.nlink = static_cast<std::int32_t>(pairs.size() / 2);
    // Released even when no link is found, so that a repeated call for another QM region does not
    // keep the old pairs.
    s.link_atom_pairs.release();
    if (s.nlink > 0) {
        if (!s.link_atom_pairs.allocate(2 * std::int64_t{s.nlink}))
            aass("ier == 0", "qm_link_atoms", __LINE__);
        std::copy(pairs.begin(), pairs.end(), s.link_atom_pairs.begin());
        qmsort_link_pairs({s.link_atom_pairs.data(), pairs.size()}, s.nlink);
    }
    s.nquant_plus_nlink = s.nquant + s.nlink;
    // Cleared ahead of the early return for nlink 0, so marks from an earlier region do not
    // survive.
    std::fill(s.link_partner_mask.begin(), s.link_partner_mask.end(), 0);
    // After the sort, a repeated MM atom shows up as equal neighbours: pairs (12, 3) and (12, 5)
    // stop the run at j = 1. Uniqueness matters later, because adj_mm_link_pair_crd would
    // otherwise save, for the second link, coordinates it had already moved.
    for (std::int32_t j = 1; j < s.nlink; ++j) {
        if (s.link_atom_pairs(2 * j - 1) < s.link_atom_pairs(2 * j + 1))
            continue;
        units::write_list(out, {"QMMM: ERROR with link atom ", j});
        units::write_list(out, {"QMMM: MM id is: ", s.link_atom_pairs(2 * j - 1)});
        units::write_list(out, {"QMMM: id of next MM atom is: ", s.link_atom_pairs(2 * j + 1)});
        kestro_bomb("identify_link_atoms", "Illegal Link Atom Specification.",
                    "either a MM atom has been substituted by more than one link atom or the "
                    "list of MM link pairs is not in numerical order. Cannot continue.");
    }
    if (s.nlink == 0)
        return;
    // Called with nquant_plus_nlink already set; the loop below writes list entries up to that
    // count.
    qmmm_struct_module::new_qmmm_struct_type(s, nml.qmmm_int, nml.qmmm_switch);
    for (std::int32_t i = 1; i <= s.nlink; ++i) {
        const std::int32_t mm = s.link_atom_pairs(2 * i - 1);
        s.qm_atomic_number_list(s.nquant + i) = nml.lnk_atomic_no;
        // A link entry carries its MM partner's atom number, so a loop meant for real QM atoms has
        // to stop at nquant.
        s.qm_atom_number_list(s.nquant + i) = mm;
        s.link_partner_mask(mm) = 1;
    }
    if (nml.qmgb == 1)
        kestro_bomb("identify_link_atoms", "Link atoms are not currently available for qm_gb=1",
                    "No resp charges for link atoms - abort");
}

// Numbers the distinct elements in order of first appearance: atomic numbers 6, 1, 6, 8 give the
// indices 1, 2, 1, 3 and the table 6, 1, 8. Link atoms count too, so identify_link_atoms must have
// run before.
void qm_assign_atom_types() {
    auto& s = qmmm_struct;
    s.qm_atom_type_index.release();
    if (!s.qm_atom_type_index.allocate(s.nquant_plus_nlink))
        aass("ier == 0", "qm_link_atoms", __LINE__);
    s.qm_type_count = 0;
    s.qm_type_atomic_numbers.fill(0);
    for (std::int32_t k = 1; k <= s.nquant_plus_nlink; ++k) {
        const std::int32_t z = s.qm_atomic_number_list(k);
        std::int32_t j = 1;
        while (j <= s.qm_type_count && s.qm_type_atomic_numbers[j - 1] != z)
            ++j;
        if (j > s.qm_type_count) {
            // The table takes at most 86 elements, and the run stops before one more would be
            // written.
            if (s.qm_type_count == 86)
                aass("qm_type_count < 86", __FILE__, __LINE__);
            s.qm_type_atomic_numbers[static_cast<std::size_t>(s.qm_type_count++)] = z;
        }
        s.qm_atom_type_index(k) = j;
    }
}

// Needs this step's QM atoms in qm_positions already. The bond vector comes from x but is applied
// at the QM atom's entry there, so the link atom lands in the frame of the QM positions even when
// that frame is shifted from x.
void position_link_atoms(const double* x) {
    auto& s = qmmm_struct;
    const double lnk_dis = qmmm_nml.lnk_dis;
    for (std::int32_t i = 1; i <= s.nlink; ++i) {
        const double* m = at(x, s.link_atom_pairs(2 * i - 1));
        const double* q = at(x, qm_partner(s, i));
        const double* p = s.qm_positions.data() + 3 * (s.link_atom_pairs(2 * i) - 1);
        double* l = s.qm_positions.data() + 3 * (s.nquant + i - 1);
        const double d[3] = {m[0] - q[0], m[1] - q[1], m[2] - q[2]};
        if (lnk_dis < 0) {
            for (int c = 0; c < 3; ++c)
                l[c] = d[c] + p[c];
            continue;
        }
        // Rescales the bond vector to length lnk_dis: a bond of 1.5 with lnk_dis 1.09 gives about
        // 0.727, so the link atom lies 1.09 from the QM atom, towards the MM atom.
        const double f = lnk_dis / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int c = 0; c < 3; ++c)
            l[c] = p[c] + f * d[c];
    }
}

// Applies the chain rule to a link atom held at a fixed distance from the QM atom. Moving the MM
// atom along the bond does not move the link atom, so that part of g is removed, and the rest is
// scaled by lnk_dis over the bond length. With bond (1.5, 0, 0), lnk_dis 1.09 and g (3, 3, 0),
// share is (0, 2.18, 0); the remaining (3, 0.82, 0) is left for the caller to give to the QM atom.
void distribute_lnk_f(double* share, const double* g, const double* mm, const double* qm,
                      double lnk_dis) {
    if (lnk_dis < 0) {
        std::copy_n(g, 3, share);
        return;
    }
    const double d[3] = {mm[0] - qm[0], mm[1] - qm[1], mm[2] - qm[2]};
    const double rho = 1.0 / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double u[3] = {rho * d[0], rho * d[1], rho * d[2]};
    const double gu = g[0] * u[0] + g[1] * u[1] + g[2] * u[2];
    for (int c = 0; c < 3; ++c)
        share[c] = lnk_dis * rho * (g[c] - gu * u[c]);
}

// Overwrites the MM partners in x with link positions worked out in the frame of x, not that of
// qm_positions. The originals are saved by link index, so the pairs must stay unchanged until
// rst_mm_link_pair_crd puts them back.
void adj_mm_link_pair_crd(double* x) {
    auto& s = qmmm_struct;
    const double lnk_dis = qmmm_nml.lnk_dis;
    if (lnk_dis < 0)
        return;
    // The store is sized for nlink while the first-call flag is up. Otherwise a second call
    // without a restore stops the run, since it would save moved coordinates over the originals.
    if (s.link_coords_first_call != 0) {
        s.link_coords_first_call = 0;
        s.link_coords_adjusted = 0;
        s.link_partner_saved_coords.release();
        if (s.nlink > 0 && !s.link_partner_saved_coords.allocate(3 * std::int64_t{s.nlink}))
            aass("ier == 0", "qm_link_atoms", __LINE__);
    } else if (s.link_coords_adjusted != 0) {
        kestro_bomb("adj_mm_link_pair_crd",
                    "Call to set the mm link pair atom coordinates to be link atom coords",
                    "when the main velmo coordinate array already contains the link atom "
                    "coordinates.");
    }
    // Raises the flag again, so the next call allocates a store for the nlink of that time.
    if (s.qm_report_switch == 1)
        s.link_coords_first_call = 1;
    for (std::int32_t i = 1; i <= s.nlink; ++i) {
        double* m = x + 3 * static_cast<std::int64_t>(s.link_atom_pairs(2 * i - 1) - 1);
        const double* q = at(x, qm_partner(s, i));
        std::copy_n(m, 3, s.link_partner_saved_coords.data() + 3 * (i - 1));
        const double d[3] = {m[0] - q[0], m[1] - q[1], m[2] - q[2]};
        const double f = lnk_dis / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int c = 0; c < 3; ++c)
            m[c] = q[c] + f * d[c];
    }
    // Set even when there are no link atoms, so the matching restore call passes its check.
    s.link_coords_adjusted = 1;
}

// Copies the saved coordinates back and lowers the flag, which lets the next adjustment go ahead.
// With a negative lnk_dis neither function touches x or the flag.
void rst_mm_link_pair_crd(double* x) {
    auto& s = qmmm_struct;
    if (qmmm_nml.lnk_dis < 0)
        return;
    if (s.link_coords_adjusted == 0)
        kestro_bomb("rst_mm_link_pair_crd",
                    "Call to restore the mm link pair atom coordinates with the mm coords",
                    "when the main velmo coordinate array does not contain link atom "
                    "coordinates.");
    for (std::int32_t i = 1; i <= s.nlink; ++i)
        std::copy_n(s.link_partner_saved_coords.data() + 3 * (i - 1), 3,
                    x + 3 * static_cast<std::int64_t>(s.link_atom_pairs(2 * i - 1) - 1));
    s.link_coords_adjusted = 0;
}

// qm_positions must include the link columns that follow the nquant QM ones, while labels are
// looked up by atom number.
void print_link_atom_info(std::span<const double> qm_positions, const Word4* labels) {
    const auto& s = qmmm_struct;
    if (s.qm_report_switch == 1)
        return;
    const std::string dashes = "QMMM: " + std::string(72, '-');
    units::write(out, "(a)", {""});
    units::write(out, "(a)", {"QMMM: Link Atom Information"});
    units::write(out, "(a)", {dashes});
    if (s.nlink < 1) {
        units::write(out, "('QMMM: nlink = ',i5)", {s.nlink});
    } else {
        units::write(out,
                     "('QMMM:  nlink = ',i5,'                   Link Coords              Resp "
                     "Charges')",
                     {s.nlink});
        units::write(out, "(a)",
                     {"QMMM:    MM(typ)  -  QM(typ)      X         Y         Z         MM        "
                      "QM"});
        // Charges are stored scaled: a stored 18.2223 prints as 1.000.
        constexpr double to_e = 1.0 / 18.2223;
        for (std::int32_t i = 1; i <= s.nlink; ++i) {
            const std::int32_t m = s.link_atom_pairs(2 * i - 1);
            const std::int32_t qpos = s.link_atom_pairs(2 * i);
            const std::int32_t q = s.qm_atom_number_list(qpos);
            // Start of the link atom's column, counted from zero: with nquant 10, link 1 begins at
            // real 30.
            const std::size_t c = 3 * static_cast<std::size_t>(s.nquant + i - 1);
            // Either charge array may be unallocated, and 0 is printed then. The MM charge is
            // indexed by link, the QM charge by position in the QM list.
            const double mm_q =
                s.link_partner_charges.allocated() ? s.link_partner_charges(i) * to_e : 0.0;
            const double qm_q =
                s.qm_topology_charges.allocated() ? s.qm_topology_charges(qpos) * to_e : 0.0;
            units::write(out, "('QMMM:',i6,' ',A4,' ',i6,' ',A4,5F10.3)",
                         {m, labels[m - 1].view(), q, labels[q - 1].view(), qm_positions[c],
                          qm_positions[c + 1], qm_positions[c + 2], mm_q, qm_q});
        }
    }
    units::write(out, "(a)", {dashes});
}

} // namespace kestro::qmmm_module

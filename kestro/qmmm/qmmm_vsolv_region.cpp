/*
 * Chooses which solvent residues belong to the QM region and writes their atoms behind the fixed
 * QM atoms in the QM list. qmmm_vsolv_setup runs first: it finds the candidate residues, sizes the
 * ranking lists and fills them in topology order. rank_nearest_solvent then reorders the ranking
 * from coordinates, check_match_partition tells whether two rankings name different residues, and
 * qmmm_vsolv_update_iqmatoms turns a ranking into atom numbers. Atoms, residues and record lists
 * count from 1 while the spans count from 0, hence the many "- 1" indices. Rankings have one slot
 * more than the region uses.
 */
#include "kestro/qmmm/qmmm_vsolv_region.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::qmmm_vsolv_module {
namespace {

constexpr int out = units::run_log;
constexpr const char* setup_routine = "qm2_setup_vsolv";
// Starting value for a residue's squared distance. It lies above far_limit, so a residue for which
// nothing nearer was measured is not picked by the search.
constexpr double no_distance = 100000.0;
// Compared with squared distances, so the search reaches to about 316.2 length units, the root of
// 99999.
constexpr double far_limit = 99999.0;

// True when one of the fixed QM atoms lies in first .. last.
bool holds_qm_atom(std::span<const std::int32_t> fixed, std::int32_t first, std::int32_t last) {
    return std::any_of(fixed.begin(), fixed.end(),
                       [&](std::int32_t a) { return a >= first && a <= last; });
}

// Expects ascending pointers. With first atoms 1, 4, 7 and closing entry 10, atom 5 finds 7 as the
// first larger entry, at index 2, which is residue 2; atom 4 gives residue 2 as well.
std::int32_t residue_of(std::int32_t atom, std::span<const std::int32_t> residue_pointers) {
    // residue_pointers(r) is the first atom of residue r; the extra last entry closes the list.
    const auto it = std::upper_bound(residue_pointers.begin(), residue_pointers.end(), atom);
    return static_cast<std::int32_t>(it - residue_pointers.begin());
}

// The root is left out because squares rank in the same order; it is taken only when distances are
// printed. These are plain coordinate differences, with no periodic image applied.
double squared(const double* a, const double* b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

// `nquant` enters as the number of fixed QM atoms and leaves as the total with solvent. A repeated
// call must be given the fixed count again, or the solvent atoms added earlier would be saved as
// fixed ones.
void qmmm_vsolv_setup(Qmmm_vsolv_type& v, std::int32_t& nquant, std::int32_t max_qm_atoms,
                      std::span<std::int32_t> iqmatoms, std::int32_t nres,
                      std::span<const Word4> residue_names,
                      std::span<const std::int32_t> residue_pointers) {
    // The sign tests come first, so the cast to an unsigned size never sees a negative
    // max_qm_atoms.
    if (nquant < 0 || nquant > max_qm_atoms ||
        static_cast<std::size_t>(max_qm_atoms) > iqmatoms.size())
        aass("nquant <= max_qm_atoms <= size(iqmatoms)", "qmmm_vsolv_setup", __LINE__);
    // One entry more than nres is needed, because the end of residue r is read from the start of
    // residue r + 1.
    if (nres < 0 || residue_names.size() < static_cast<std::size_t>(nres) ||
        residue_pointers.size() < static_cast<std::size_t>(nres) + 1)
        aass("residue tables hold nres entries", "qmmm_vsolv_setup", __LINE__);

    // 1: the fixed QM atoms.
    v.fixed_nquant = nquant;
    v.fixed_iqmatoms.release();
    if (!v.fixed_iqmatoms.allocate(nquant))
        aass("ier==0", "qmmm_vsolv_setup", __LINE__);
    // The ranking needs the fixed atoms later without depending on the caller's list, so the
    // record keeps its own copy.
    std::copy_n(iqmatoms.begin(), nquant, v.fixed_iqmatoms.begin());
    const std::span<const std::int32_t> fixed(v.fixed_iqmatoms.data(),
                                              static_cast<std::size_t>(nquant));

    // The residues named like the solvent that hold no fixed QM atom, in topology order; the
    // excluded ones are reported on each pass.
    const auto candidates = [&](auto&& take) {
        // Both the counting pass and the storing pass go through this one filter, so they select
        // the same residues. A change to the selection rule belongs here and not in the callbacks.
        for (std::int32_t r = 1; r <= nres; ++r) {
            if (residue_names[static_cast<std::size_t>(r - 1)] != v.nearest_qm_solvent_resname)
                continue;
            const std::int32_t first = residue_pointers[static_cast<std::size_t>(r - 1)];
            // First atom of the following residue. With starts 4 and 7 the residue holds atoms 4
            // to 6, and its size is 7 - 4 = 3.
            const std::int32_t next = residue_pointers[static_cast<std::size_t>(r)];
            if (holds_qm_atom(fixed, first, next - 1)) {
                units::write(out, "(a,i0,a)", {"RESIDUE ", r, " IS IN QM REGION"});
                continue;
            }
            take(r, first, next - first);
        }
    };

    // 2: count the candidates; all must have one size.
    v.nsolv_res = 0;
    v.natom_solv_res = 0;
    candidates([&](std::int32_t r, std::int32_t, std::int32_t c) {
        ++v.nsolv_res;
        // The first candidate sets the size and later ones must match it. Ranking and list
        // building use this single number as the length of each residue, so a mixed set would pick
        // up atoms of neighbouring residues.
        if (v.nsolv_res == 1) {
            v.natom_solv_res = c;
        } else if (c != v.natom_solv_res) {
            units::write(
                out, "(a,i0,a,i0,a)",
                {"QMMM: Error - Residue ", r, " has a different number of atoms (", c, ")"});
            units::write(out, "(a,i0,a)",
                         {"QMMM: Error - than the first selected solvent residue which has ",
                          v.natom_solv_res, " atoms."});
            kestro_bomb(setup_routine,
                        "Selected solvent residues for variable QM region do not have constant "
                        "atom count.",
                        "It is a requirement that all selected solvent molecules have constant "
                        "atom counts.");
        }
        // The id is a position within the residue: with 3 atoms, 3 passes and 4 ends the run. The
        // special values 0 and -1 pass this test.
        if (c < v.nearest_qm_solvent_center_id) {
            units::write(out, "(a)", {"QMMM: Error - nearest_qm_solvent_center_id"});
            units::write(out, "(a)", {"                > number of atoms in the solvent residue"});
            kestro_bomb(setup_routine, "nearest_qm_solvent_center_id has to be small or",
                        "equal to the number of atoms in the residue.");
        }
    });

    // 3: enough of them.
    const std::int32_t n = v.nearest_qm_solvent;
    // Having exactly as many candidates as requested is enough, although the extra ranking slot
    // then has no residue of its own.
    if (v.nsolv_res < n) {
        units::write(out, "(a,i0,a,a)",
                     {"QMMM: Error - Found only ", v.nsolv_res, " solvent residues of name ",
                      v.nearest_qm_solvent_resname.view()});
        units::write(
            out, "(a,i0,a)",
            {"QMMM: Error - but you requested ", n, " solvent residues to be in the QM region."});
        kestro_bomb(setup_routine, "The requested number of solvent molecules in the QM region",
                    "must be the same or smaller than the total number of solvent molecules in "
                    "the simulation.");
    }

    // 4: their first atoms.
    v.solvent_pointers.release();
    if (!v.solvent_pointers.allocate(v.nsolv_res))
        aass("ier==0", "qmmm_vsolv_setup", __LINE__);
    std::int32_t loop_count = 0;
    candidates([&](std::int32_t, std::int32_t first, std::int32_t) {
        // The guard keeps a surplus candidate from being written past the end, while the counter
        // still advances so that the test after the loop notices the difference.
        if (loop_count < v.nsolv_res)
            v.solvent_pointers(loop_count + 1) = first;
        ++loop_count;
    });
    if (loop_count != v.nsolv_res)
        aass("loop_count == qmmm_vsolv%nsolv_res", "qmmm_vsolv_setup", __LINE__);

    // 5: the first ranking is the topology order.
    for (auto* l : {&v.nearest_solvent_pointers, &v.nearest_solvent_pointers_old})
        l->release();
    v.nearest_solvent_distances.release();
    // Slots 1 to n form the QM solvent, and slot n + 1 holds the next residue in the ranking, the
    // first one outside the region.
    if (!v.nearest_solvent_pointers.allocate(n + 1) ||
        !v.nearest_solvent_pointers_old.allocate(n + 1) ||
        !v.nearest_solvent_distances.allocate(n + 1))
        aass("ier==0", "qmmm_vsolv_setup", __LINE__);
    // Clearing first matters when there are only n candidates: slot n + 1 is then not filled below
    // and stays 0. The distances stay 0 until rank_nearest_solvent runs.
    std::fill(v.nearest_solvent_pointers.begin(), v.nearest_solvent_pointers.end(), 0);
    std::fill(v.nearest_solvent_distances.begin(), v.nearest_solvent_distances.end(), 0.0);
    for (std::int32_t k = 1; k <= std::min(n + 1, v.nsolv_res); ++k)
        v.nearest_solvent_pointers(k) = v.solvent_pointers(k);
    // Starting both lists equal makes the old ranking describe the residues placed in the QM list
    // below.
    std::copy(v.nearest_solvent_pointers.begin(), v.nearest_solvent_pointers.end(),
              v.nearest_solvent_pointers_old.begin());

    // 6: the QM list grows by the solvent atoms; the list itself must hold them.
    const std::int64_t grown = std::int64_t{nquant} + std::int64_t{n} * v.natom_solv_res;
    // The range routine takes an int, so the total is capped at the largest 32-bit value before
    // being reported. Past this check the total fits in nquant.
    if (grown > max_qm_atoms)
        int_legal_range("QMMM: (number of quantum atoms) ",
                        static_cast<int>(std::min<std::int64_t>(grown, 2147483647)), 1,
                        max_qm_atoms);
    // Updated before the next call, which uses the new total as the length of its listing.
    nquant = static_cast<std::int32_t>(grown);
    qmmm_vsolv_update_iqmatoms(v.fixed_nquant, n,
                               {v.nearest_solvent_pointers.data(),
                                static_cast<std::size_t>(v.nearest_solvent_pointers.size())},
                               v.natom_solv_res, nquant, iqmatoms, v.verbosity, v);

    // 7: the summary.
    const std::string rule = "QMMM: " + std::string(54, '-');
    units::write(out, "(a)", {" "});
    units::write(out, "(a)", {"QMMM:         Variable QM Solvent Region is Active"});
    units::write(out, "(a)", {rule});
    units::write(out, "(a,a)",
                 {"QMMM:             Residue name of solvent molecules : ",
                  v.nearest_qm_solvent_resname.trimmed()});
    // nquant is already the grown total, so the variable part is the difference: 25 - 10 = 15 in
    // the example above.
    const std::pair<const char*, std::int32_t> rows[] = {
        {"QMMM:                    Atoms per solvent molecule : ", v.natom_solv_res},
        {"QMMM: Total number of solvent molecules to consider : ", v.nsolv_res},
        {"QMMM:                      Atoms in fixed QM region : ", v.fixed_nquant},
        {"QMMM:           Atoms in variable QM solvent region : ", nquant - v.fixed_nquant},
        {"QMMM:                      Total atoms in QM region : ", nquant},
        {"QMMM:    QM Solvent region update frequency (steps) : ", v.nearest_qm_solvent_fq}};
    for (const auto& [label, value] : rows)
        units::write(out, "(a,i6)", {label, value});
    units::write(out, "(a)", {rule});
    units::write(out, "(a)", {""});
}

// Overwrites only the solvent part of the QM list and leaves the first fixed_nquant entries alone,
// so it can be repeated after each new ranking. `nquant` affects only the bounds check and the
// listing.
void qmmm_vsolv_update_iqmatoms(std::int32_t fixed_nquant, std::int32_t nearest_qm_solvent,
                                std::span<const std::int32_t> nearest_solvent_pointers,
                                std::int32_t natom_solv_res, std::int32_t nquant,
                                std::span<std::int32_t> iqmatoms, std::int32_t verbosity,
                                const Qmmm_vsolv_type& v) {
    (void)v;
    const std::int64_t last =
        std::int64_t{fixed_nquant} + std::int64_t{nearest_qm_solvent} * natom_solv_res;
    // Negative counts are rejected before they are cast to unsigned sizes. The ranking may be
    // longer than needed; only its first nearest_qm_solvent entries are read.
    if (fixed_nquant < 0 || nearest_qm_solvent < 0 || natom_solv_res < 0 ||
        nearest_solvent_pointers.size() < static_cast<std::size_t>(nearest_qm_solvent) ||
        last > static_cast<std::int64_t>(iqmatoms.size()) || nquant < 0 ||
        static_cast<std::size_t>(nquant) > iqmatoms.size())
        aass("the QM list holds the fixed and solvent atoms", "qmmm_vsolv_update_iqmatoms",
             __LINE__);
    // Atoms of a residue are numbered consecutively, so its first atom is enough to list them all.
    // With 10 fixed atoms and 3 per residue, a second residue starting at atom 40 puts 40, 41 and
    // 42 at indices 13 to 15.
    for (std::int32_t k = 1; k <= nearest_qm_solvent; ++k)
        for (std::int32_t a = 0; a < natom_solv_res; ++a)
            iqmatoms[static_cast<std::size_t>(fixed_nquant + (k - 1) * natom_solv_res + a)] =
                nearest_solvent_pointers[static_cast<std::size_t>(k - 1)] + a;
    if (verbosity < 2)
        return;
    units::write(out, "(a)", {"QMMM:"});
    units::write(out, "(a)", {"QMMM: New iqmatoms listing:"});
    for (std::int32_t i = 1; i <= nquant; ++i)
        units::write(out, "(a,i6,5x,i6)", {"QMMM: ", i, iqmatoms[static_cast<std::size_t>(i - 1)]});
    units::write(out, "(a)", {"QMMM:"});
}

// Rewrites the ranking and its distances in place, and needs the lists made by qmmm_vsolv_setup.
// nearest_solvent_pointers_old is not touched, so a caller that wants to compare must save the
// previous ranking first.
void rank_nearest_solvent(Qmmm_vsolv_type& v, std::span<const double> x,
                          std::span<const double> mass, const std::array<double, 3>& centre,
                          std::span<const std::int32_t> residue_pointers) {
    const std::int32_t n = v.nearest_qm_solvent;
    const std::int32_t nsolv = v.nsolv_res;
    const std::int32_t per = v.natom_solv_res;
    // Taking the smaller of the two lengths keeps an accepted atom number valid in both the
    // coordinates and the masses.
    const std::size_t natom = std::min(x.size() / 3, mass.size());
    if (n < 0 || v.nearest_solvent_pointers.size() < n + 1 ||
        v.nearest_solvent_distances.size() < n + 1 || v.solvent_pointers.size() < nsolv ||
        v.fixed_iqmatoms.size() < v.fixed_nquant)
        aass("the solvent lists are laid out", "qmmm_vsolv_identify_nearest_solvent", __LINE__);
    const auto in_system = [&](std::int64_t a) { return a >= 1 && a <= std::int64_t(natom); };
    // Checking the first and last atom covers the whole residue, because its atoms are
    // consecutive. The loops below then index without further tests.
    for (std::int32_t r = 1; r <= nsolv; ++r)
        if (!in_system(v.solvent_pointers(r)) || !in_system(v.solvent_pointers(r) + per - 1))
            aass("solvent residues lie in the system", "qmmm_vsolv_identify_nearest_solvent",
                 __LINE__);
    // Coordinates are packed as x, y, z per atom, so atom 4 starts at offset 9.
    const auto at = [&](std::int32_t a) { return x.data() + 3 * static_cast<std::size_t>(a - 1); };

    // QM reference points.
    std::vector<const double*> qm_points;
    // The id selects the reference: 0 measures from each fixed QM atom, -1 from the point passed
    // as `centre`, and a positive id from that single atom. Pointers into the caller's arrays are
    // stored, not copies.
    if (v.qm_center_atom_id == 0) {
        for (std::int32_t i = 1; i <= v.fixed_nquant; ++i) {
            if (!in_system(v.fixed_iqmatoms(i)))
                aass("fixed QM atoms lie in the system", "qmmm_vsolv_identify_nearest_solvent",
                     __LINE__);
            qm_points.push_back(at(v.fixed_iqmatoms(i)));
        }
    } else if (v.qm_center_atom_id == -1) {
        qm_points.push_back(centre.data());
    } else {
        if (!in_system(v.qm_center_atom_id))
            aass("qm_center_atom_id lies in the system", "qmmm_vsolv_identify_nearest_solvent",
                 __LINE__);
        qm_points.push_back(at(v.qm_center_atom_id));
    }

    // Squared distance of each residue's reference points to the nearest QM reference point.
    const std::int32_t sid = v.nearest_qm_solvent_center_id;
    if (sid > per)
        aass("nearest_qm_solvent_center_id <= natom_solv_res",
             "qmmm_vsolv_identify_nearest_solvent", __LINE__);
    // Total mass of the first candidate, used below as the divisor for all of them. This relies on
    // the candidates having the same total mass.
    double first_mass = 0;
    if (nsolv > 0)
        for (std::int32_t a = 0; a < per; ++a)
            first_mass += mass[static_cast<std::size_t>(v.solvent_pointers(1) + a - 1)];
    std::vector<double> d(static_cast<std::size_t>(nsolv), no_distance);
    for (std::int32_t r = 1; r <= nsolv; ++r) {
        const std::int32_t p = v.solvent_pointers(r);
        double& best = d[static_cast<std::size_t>(r - 1)];
        // Folds one solvent point into the residue's minimum. Called for several points, it leaves
        // the smallest squared distance over all pairs of solvent and QM points.
        const auto closest = [&](const double* s) {
            for (const double* q : qm_points)
                best = std::min(best, squared(q, s));
        };
        if (sid == 0) {
            for (std::int32_t a = 0; a < per; ++a)
                closest(at(p + a));
        } else if (sid == -1) {
            // Centre of mass of the residue. Masses 16, 1 and 1 at x = 0, 0.9 and 0 give 0.9 / 18
            // = 0.05.
            double c[3] = {0, 0, 0};
            for (std::int32_t a = 0; a < per; ++a) {
                const double m = mass[static_cast<std::size_t>(p + a - 1)];
                for (int k = 0; k < 3; ++k)
                    c[k] += m * at(p + a)[k];
            }
            for (double& ck : c)
                ck /= first_mass;
            closest(c);
        } else {
            // The id counts from 1 within the residue, so id 1 of a residue starting at atom 40 is
            // atom 40 itself.
            closest(at(p + sid - 1));
        }
    }

    // Slots 1 .. n + 1: nearest first, each residue once; strict comparison keeps the lower
    // residue on ties.
    std::vector<char> taken(static_cast<std::size_t>(nsolv), 0);
    std::int32_t previous = 0;
    // Each pass scans the residues for the nearest one not yet taken, which avoids a full sort
    // when only n + 1 places are needed. Squared distances 9, 4, 4, 25 with n = 2 give residues 2,
    // 3, 1. Without candidates the lists stay as they were.
    for (std::int32_t k = 1; k <= n + 1 && nsolv > 0; ++k) {
        double best = far_limit;
        std::int32_t chosen = 0;
        for (std::int32_t r = 1; r <= nsolv; ++r) {
            const double dr = d[static_cast<std::size_t>(r - 1)];
            if (!taken[static_cast<std::size_t>(r - 1)] && dr < far_limit && dr < best) {
                best = dr;
                chosen = r;
            }
        }
        // Nothing was left within reach: slot 1 falls back to residue 1, and a later slot repeats
        // the one before it. With two candidates in reach and n = 2, slot 3 repeats slot 2, so the
        // extra slot always names a real residue.
        if (chosen == 0)
            chosen = k == 1 ? 1 : previous;
        taken[static_cast<std::size_t>(chosen - 1)] = 1;
        v.nearest_solvent_pointers(k) = v.solvent_pointers(chosen);
        // Stored as a square; code that reads this list must take the root itself, as the listing
        // below does.
        v.nearest_solvent_distances(k) = d[static_cast<std::size_t>(chosen - 1)];
        previous = chosen;
    }

    if (v.verbosity <= 0)
        return;
    units::write(out, "(a)", {"QMMM: New solvent residue list is:"});
    units::write(out, "(a)", {"QMMM: Nearest ID    Res ID     Distance(A)"});
    // Stops at n, so the spare slot is ranked but not shown.
    for (std::int32_t k = 1; k <= n; ++k)
        units::write(out, "(a,i6,4x,i6,8x,f8.3)",
                     {"QMMM:     ", k, residue_of(v.nearest_solvent_pointers(k), residue_pointers),
                      std::sqrt(v.nearest_solvent_distances(k))});
    units::write(out, "(a)", {"QMMM:"});
}

// Compares the first `n` entries as sets, ignoring order, so a mere swap of ranks does not count
// as a change. The flag is only ever raised here; the caller has to clear it beforehand.
void check_match_partition(bool& list_changed, std::span<const std::int32_t> new_list,
                           std::span<const std::int32_t> old_list, std::int32_t n) {
    const auto fail = [] {
        kestro_bomb("check_match_partition (qmmm_vsolv)",
                    "Encountered error in comparing QM/MM partitioning..", "Will stop now.");
    };
    if (n < 0)
        fail();
    if (n == 0)
        return;
    if (new_list.size() < static_cast<std::size_t>(n) ||
        old_list.size() < static_cast<std::size_t>(n))
        aass("both rankings hold n entries", "check_match_partition", __LINE__);
    // Counts equal pairs. New 4, 7 against old 7, 4 gives 2 matches and no change; new 4, 10 gives
    // 1 match, which is below 2 and marks a change. The count is 64-bit because n times n pairs
    // may exceed 32 bits.
    std::int64_t matches = 0;
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j < n; ++j)
            if (new_list[static_cast<std::size_t>(i)] == old_list[static_cast<std::size_t>(j)])
                ++matches;
    // More than n matches require a value repeated in both lists: 4, 4 against 4, 4 gives 4
    // matches for n = 2. Rankings of distinct residues cannot reach this.
    if (matches > n)
        fail();
    if (matches < n)
        list_changed = true;
}

} // namespace kestro::qmmm_vsolv_module

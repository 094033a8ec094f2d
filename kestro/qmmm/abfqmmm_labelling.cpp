// Region labelling of adaptive QM/MM: the core, quantum and buffer regions grown by distance,
// along bonds and over solvent residues, with a band between an inner and an outer radius in
// which an atom keeps its label; and the QM atoms and charge of each of the two evaluations.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestro/qmmm/abfqmmm_internal.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"

namespace kestro::abfqmmm_module {

namespace {

// Grows the core, quantum and buffer regions in that order, giving the labels 2, 4 and 6; the
// atoms gathered by one stage serve as reference for the next. Without a fixed atom list, a stage
// labels heavy atoms by distance, spreads the label along bonds and then lets light atoms copy a
// heavy one; with it, whole solvent residues are labelled. Labels stay in p.id between updates,
// which is what makes the band between the radii work. abfqmmm_select_system_qmatoms reads these
// labels, so it belongs after abfqmmm_label_regions.
const Abfqmmm_parameters& rec() {
    return abfqmmm_param;
}

Vec position(std::int32_t a, std::span<const double> x) {
    // Atoms count from 1 and the span from 0: atom 3 starts at entry 6.
    const auto k = 3 * static_cast<std::size_t>(a - 1);
    return {x[k], x[k + 1], x[k + 2]};
}

std::int32_t first_atom(std::int32_t r) {
    return rec().residue_pointer(r);
}

// For a residue without atoms this is one less than its first atom, so loops from first to last do
// nothing.
std::int32_t last_atom(std::int32_t r) {
    return rec().residue_pointer(r) + rec().residue_natom(r) - 1;
}

bool solvent_candidate(std::int32_t r, std::int32_t bound) {
    const auto& p = rec();
    if (p.residue_natom(r) > p.solvent_atom_number)
        return false;
    // The first atom's id speaks for the residue, because residue labelling writes all its atoms
    // together. An empty residue passes without the look-up, as its pointer may name an atom of
    // the next residue.
    return p.residue_natom(r) < 1 || p.id(first_atom(r)) >= bound;
}

// The smallest dist(a) over the heavy atoms a of residue r: -1 when r is no solvent candidate
// for `bound`, 0 when it has no heavy atom.
template <class F> double residue_min(std::int32_t r, std::int32_t bound, F dist) {
    if (!solvent_candidate(r, bound))
        return -1;
    double best = std::numeric_limits<double>::infinity();
    for (std::int32_t a = first_atom(r); a <= last_atom(r); ++a)
        if (abfqmmm_heavy(a))
            best = std::min(best, dist(a));
    return std::isinf(best) ? 0.0 : best;
}

// n_recursive is shared by both bond walks and is set back to 0 before each start, so the limit
// applies to a single start atom and not to the whole update.
void check_recursion(std::string_view what) {
    const auto& p = rec();
    if (p.n_recursive > p.n_max_recursive) {
        units::write(6, "(a,i0)", {what, p.n_max_recursive});
        mexit(6, 1);
    }
}

constexpr std::string_view labelling_limit =
    "ERROR: number of recursive labelling reached the maximum number: ";
constexpr std::string_view search_limit =
    "ERROR: number of recursive labelling of nonheavy atom reached the maximum number: ";

// The list of `n` entries must name atoms (or residues) 1..top.
void check_list(const Ints& list, std::int32_t n, std::int32_t top, std::string_view what) {
    // The length is tested first, since the loop below indexes the list up to n.
    if (n < 0 || list.size() < n)
        detail::stop("ERROR: adaptive QM/MM " + std::string(what) + " holds fewer than " +
                     std::to_string(n) + " entries");
    for (std::int32_t k = 1; k <= n; ++k)
        if (list(k) < 1 || list(k) > top)
            detail::stop("ERROR: adaptive QM/MM " + std::string(what) + " entry " +
                         std::to_string(k) + " = " + std::to_string(list(k)) + " lies outside 1.." +
                         std::to_string(top));
}

// What the update reads must be in place before it indexes anything.
void check_record(std::span<const double> x) {
    const auto& p = rec();
    const bool atom_mode = p.fix_atom_list == 0;
    if (p.natom < 1 || x.size() < 3 * static_cast<std::size_t>(p.natom))
        detail::stop("ERROR: adaptive QM/MM region update: the coordinates do not cover the " +
                     std::to_string(p.natom) + " atoms");
    if (p.id.size() < p.natom || p.user_id.size() < p.natom || p.mass.size() < p.natom)
        detail::stop("ERROR: adaptive QM/MM region update: ids and masses are not set");
    // The connection table is needed only when atoms are labelled singly; residue labelling does
    // not follow bonds.
    if (atom_mode && (p.nconnect.size() < p.natom ||
                      p.connect_list.size() < std::int64_t{p.natom} * p.max_bonds_per_atom))
        detail::stop("ERROR: adaptive QM/MM region update: the connection table is not built");
    // The hot spot measures residues in both modes, so it needs their bounds even when labelling
    // goes by atoms.
    if (!atom_mode || p.hot_spot == 1) {
        if (p.nres < 0 || p.residue_pointer.size() < std::int64_t{p.nres} + 1 ||
            p.residue_natom.size() < p.nres)
            detail::stop("ERROR: adaptive QM/MM region update: the residues are not set");
        for (std::int32_t r = 1; r <= p.nres; ++r)
            if (p.residue_natom(r) < 0 || p.residue_pointer(r) < 1 ||
                std::int64_t{p.residue_pointer(r)} + p.residue_natom(r) - 1 > p.natom)
                detail::stop("ERROR: adaptive QM/MM region update: residue " + std::to_string(r) +
                             " lies outside the atoms");
    }
    // The subsets hold atom numbers in atom mode and residue numbers otherwise, which decides
    // their upper limit.
    const std::int32_t subset_top = atom_mode ? p.natom : p.nres;
    check_list(p.core_list, p.ncore, p.natom, "core list");
    check_list(p.qm_list, p.nqm, p.natom, "quantum list");
    check_list(p.center_list, p.ncenter, p.natom, "centre list");
    check_list(p.core_subset, p.ncore_subset, subset_top, "core subset");
    check_list(p.qm_subset, p.nqm_subset, subset_top, "quantum subset");
    check_list(p.buffer_subset, p.nbuffer_subset, subset_top, "buffer subset");
}

enum class Step { pass, descend, end_level };

// Depth-first along the connection table from `atom`, partners in slot order, with a stack of
// its own so that a long chain cannot exhaust the call stack; `step(partner, path)` says whether
// to pass the partner by, descend to it, or end the scan of the current atom.
template <class F> void walk_bonds(std::int32_t atom, F step) {
    const auto& p = abfqmmm_param;
    // The two stacks grow and shrink together: slot[i] is the next slot to visit in the partner
    // list of path[i].
    std::vector<std::int32_t> path{atom}, slot{1};
    while (!path.empty()) {
        const std::int32_t a = path.back();
        if (slot.back() > p.nconnect(a)) {
            path.pop_back();
            slot.pop_back();
            continue;
        }
        // The slot moves on before step runs, so a return from a deeper atom resumes at the next
        // partner. Advancing later would descend into the same partner again. With natom = 10,
        // slot 2 of atom 4 is entry 14.
        const std::int32_t b = p.connect_list(a + std::int64_t{slot.back()++ - 1} * p.natom);
        switch (step(b, std::span<const std::int32_t>(path))) {
        case Step::descend:
            path.push_back(b);
            slot.push_back(1);
            break;
        // Ends the current atom alone; the walk goes on with the remaining partners of the atom
        // below it on the stack.
        case Step::end_level:
            path.pop_back();
            slot.pop_back();
            break;
        case Step::pass:
            break;
        }
    }
}

// Input of one growth stage. The subset is held by reference, so the list has to outlive the call.
struct Stage {
    std::int32_t label; // the extended id this stage gives
    double r_in, r_out; // the region's radii
    const Ints& subset; // candidates
    std::int32_t nsubset;
    double fixed_sphere_extra; // added to R of the fixed-sphere selection
};

// The sphere a stage measured from. With selection_type 1 it stays at the origin with radius 0, as
// distances are then taken to the reference atoms themselves.
struct Reference {
    Vec centre{};
    double radius = 0;
};

// Runs one stage: choose the reference, set the two radii, label by distance, and in atom mode
// carry the labels over the bonds. The reference is returned because the hot spot reuses the
// buffer's.
Reference stage(const Stage& s, std::span<const std::int32_t> refs, std::span<const double> x) {
    auto& p = abfqmmm_param;
    const auto centres = detail::first(p.center_list, p.ncenter);
    Reference ref;
    switch (p.selection_type) {
    case 1:
        break;
    // The sphere is drawn around the centre atoms and reaches the farthest heavy reference atom,
    // so it grows and shrinks with the inner region.
    case 2:
        abfqmmm_center_and_radius_of_atom_list(p.center_type, centres, refs, x, ref.centre,
                                               ref.radius, "the centre list");
        break;
    // The radius comes from the centre atoms alone and does not follow the inner region;
    // fixed_sphere_extra makes room for that region instead.
    case 3:
        abfqmmm_center_and_radius_of_atom_list(p.center_type, centres, centres, x, ref.centre,
                                               ref.radius, "the centre list");
        ref.radius += s.fixed_sphere_extra;
        break;
    default:
        detail::stop("ERROR: selection_type must be 1, 2 or 3, not " +
                     std::to_string(p.selection_type));
    }
    const double R = ref.radius;
    bool cut = true;
    double r_in = R + s.r_in, r_out = R + s.r_out;
    // On a first step without a restart file there are no earlier labels to keep, so the band
    // shrinks to a single radius. With R = 2, s.r_in = 3 and s.r_out = 5, initial_selection_type 0
    // gives 6, 1 gives 7 and -1 gives 5.
    if (p.read_idrst_file.blank() && p.qmstep == 1) {
        double r0 = 0;
        switch (p.initial_selection_type) {
        case 0:
            r0 = (s.r_in + s.r_out) / 2;
            break;
        case 1:
            r0 = s.r_out;
            break;
        case -1:
            r0 = s.r_in;
            break;
        default:
            // Other values switch the distance test off for this step; in atom mode the labels
            // already present still spread along the bonds.
            cut = false;
        }
        r_in = r_out = R + r0;
    }
    const std::int32_t L = s.label;
    const bool by_distance = p.selection_type == 1;
    if (p.fix_atom_list == 0) {
        if (cut)
            for (std::int32_t k = 1; k <= s.nsubset; ++k) {
                const std::int32_t a = s.subset(k);
                // Atoms with a lower id belong to an inner region and keep it. Light atoms are
                // left to the last loop.
                if (p.id(a) <= L - 1 || !abfqmmm_heavy(a))
                    continue;
                const double d = by_distance ? abfqmmm_atom_group_min_distance(a, refs, x)
                                             : abfqmmm_point_atom_dist(ref.centre, a, x);
                abfqmmm_atom_labelling_by_cutoff(a, L, d, r_in, r_out);
            }
        // Runs after the whole distance pass, because that pass can also withdraw the label from
        // atoms which would otherwise be starting points.
        for (std::int32_t a = 1; a <= p.natom; ++a)
            if (abfqmmm_heavy(a) && p.id(a) == L) {
                p.n_recursive = 0;
                abfqmmm_recursive_labelling(a, L);
            }
        // Comes last so that light atoms copy final labels of the heavy ones.
        for (std::int32_t a = 1; a <= p.natom; ++a)
            if (!abfqmmm_heavy(a)) {
                p.n_recursive = 0;
                // The search starts from the atom's own label, which it keeps when no heavy atom
                // can be reached.
                std::int32_t found = p.id(a);
                abfqmmm_recursive_find_label_heavy_atom(a, found);
                p.id(a) = found;
            }
    } else if (cut) {
        for (std::int32_t k = 1; k <= s.nsubset; ++k) {
            const std::int32_t r = s.subset(k);
            const double d = by_distance ? abfqmmm_residue_group_min_distance(r, L, refs, x)
                                         : abfqmmm_point_res_dist(ref.centre, r, L, x);
            // A negative distance marks a residue that is too large for solvent or already in an
            // inner region.
            if (d >= 0)
                abfqmmm_res_labelling_by_cutoff(r, L, d, r_in, r_out);
        }
    }
    return ref;
}

// The list is allocated even when no atom qualifies, so later code finds an empty list.
std::int32_t ext_list(Ints& list, std::int32_t lo, std::int32_t hi) {
    return detail::fill_list(
        list, [=](std::int32_t i) { return i >= lo && i <= hi; }, true);
}

// Sets the radii and residue distances from which abfqmmm_combine_forces weights the buffer atoms.
// It relies on the buffer stage having just run.
void hot_spot(const Reference& buffer, std::span<const double> x) {
    auto& p = abfqmmm_param;
    p.hot_spot_r_in = buffer.radius;
    p.hot_spot_r_out = buffer.radius + p.r_buffer_out;
    Vec c = buffer.centre;
    if (p.selection_type == 1) {
        // No sphere is drawn in this selection: the residues are measured from the centre atoms.
        const auto centres = detail::first(p.center_list, p.ncenter);
        double unused = 0;
        abfqmmm_center_and_radius_of_atom_list(p.center_type, centres, centres, x, c, unused,
                                               "the centre list");
    }
    p.residue_distance.release();
    if (!p.residue_distance.allocate(p.nres))
        detail::stop("ERROR: cannot allocate the residue distances of adaptive QM/MM");
    std::vector<std::int32_t> atoms;
    for (std::int32_t r = 1; r <= p.nres; ++r) {
        atoms.clear();
        // The residue's centre is taken over its heavy atoms. A residue without one stops the run
        // in the centre routine, with its number in the message.
        for (std::int32_t a = first_atom(r); a <= last_atom(r); ++a)
            atoms.push_back(a);
        Vec cr{};
        double unused = 0;
        abfqmmm_center_and_radius_of_atom_list(p.center_type, atoms, atoms, x, cr, unused,
                                               "residue " + std::to_string(r));
        p.residue_distance(r) = abfqmmm_point_point_dist(c, cr);
    }
}

} // namespace

// The single test of what counts as heavy in this labelling; distances, centres and both bond
// walks depend on it.
bool abfqmmm_heavy(std::int32_t atom) {
    return rec().mass(atom) >= rec().min_heavy_mass;
}

double abfqmmm_point_point_dist(const Vec& p, const Vec& q) {
    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double abfqmmm_point_atom_dist(const Vec& p, std::int32_t atom, std::span<const double> x) {
    return abfqmmm_point_point_dist(p, position(atom, x));
}

double abfqmmm_atom_atom_dist(std::int32_t a, std::int32_t b, std::span<const double> x) {
    return abfqmmm_point_point_dist(position(a, x), position(b, x));
}

// Light list members are ignored. A list without heavy atoms gives 0 rather than infinity, and a
// cutoff then takes the atom as inside.
double abfqmmm_atom_group_min_distance(std::int32_t atom, std::span<const std::int32_t> list,
                                       std::span<const double> x) {
    double best = std::numeric_limits<double>::infinity();
    for (const std::int32_t b : list)
        if (abfqmmm_heavy(b))
            best = std::min(best, abfqmmm_atom_atom_dist(atom, b, x));
    return std::isinf(best) ? 0.0 : best;
}

// Shortest distance between a heavy atom of the residue and a heavy atom of the list; -1 tells the
// caller to leave the residue alone.
double abfqmmm_residue_group_min_distance(std::int32_t residue, std::int32_t bound,
                                          std::span<const std::int32_t> list,
                                          std::span<const double> x) {
    return residue_min(residue, bound,
                       [&](std::int32_t a) { return abfqmmm_atom_group_min_distance(a, list, x); });
}

double abfqmmm_point_res_dist(const Vec& point, std::int32_t residue, std::int32_t bound,
                              std::span<const double> x) {
    return residue_min(residue, bound,
                       [&](std::int32_t a) { return abfqmmm_point_atom_dist(point, a, x); });
}

// list_a fixes the centre and list_b the radius, which is the distance to its farthest heavy atom.
// Passing one list twice gives the sphere around that list.
void abfqmmm_center_and_radius_of_atom_list(std::int32_t center_type,
                                            std::span<const std::int32_t> list_a,
                                            std::span<const std::int32_t> list_b,
                                            std::span<const double> x, Vec& centre, double& radius,
                                            std::string_view what) {
    if (center_type != 1 && center_type != 2)
        detail::stop("ERROR: center_type must be 1 or 2, not " + std::to_string(center_type));
    Vec sum{};
    double weight = 0;
    for (const std::int32_t a : list_a) {
        if (!abfqmmm_heavy(a))
            continue;
        // Type 1 weights by mass, type 2 counts atoms equally. For masses 12 and 4 at x = 0 and x
        // = 4 the centre lies at 1 or at 2.
        const double w = center_type == 1 ? rec().mass(a) : 1.0;
        const Vec r = position(a, x);
        for (std::size_t k = 0; k < 3; ++k)
            sum[k] += w * r[k];
        weight += w;
    }
    // Written as a negation so that an undefined weight stops the run too, ahead of the division.
    if (!(weight > 0))
        detail::stop("ERROR: " + std::string(what) +
                     " holds no heavy atom (with mass) to take the centre of");
    for (std::size_t k = 0; k < 3; ++k)
        centre[k] = sum[k] / weight;
    radius = 0;
    for (const std::int32_t b : list_b)
        if (abfqmmm_heavy(b))
            radius = std::max(radius, abfqmmm_point_atom_dist(centre, b, x));
}

// Between the radii nothing changes, so an atom near the boundary does not flip at each step. With
// 3 and 5, an atom at 4 stays labelled if it was and unlabelled if it was not. Beyond r_out just
// this stage's own label is withdrawn, in favour of the user's id.
void abfqmmm_atom_labelling_by_cutoff(std::int32_t atom, std::int32_t id, double distance,
                                      double r_in, double r_out) {
    auto& p = abfqmmm_param;
    if (distance <= r_in)
        p.id(atom) = id;
    else if (distance > r_out && p.id(atom) == id)
        p.id(atom) = p.user_id(atom);
}

void abfqmmm_res_labelling_by_cutoff(std::int32_t residue, std::int32_t id, double distance,
                                     double r_in, double r_out) {
    auto& p = abfqmmm_param;
    // The first atom of an empty residue may belong to its neighbour, so it must not be read
    // below.
    if (p.residue_natom(residue) < 1)
        return;
    // All atoms change together, which keeps the first atom's id valid for the whole residue.
    if (distance <= r_in) {
        for (std::int32_t a = first_atom(residue); a <= last_atom(residue); ++a)
            p.id(a) = id;
    } else if (distance > r_out && p.id(first_atom(residue)) == id) {
        for (std::int32_t a = first_atom(residue); a <= last_atom(residue); ++a)
            p.id(a) = p.user_id(a);
    }
}

// Gives id to all atoms reachable over connect_list through atoms of a higher id. Partners removed
// by a cut rule are not crossed from the side that lost them.
void abfqmmm_recursive_labelling(std::int32_t atom, std::int32_t id) {
    auto& p = abfqmmm_param;
    check_recursion(labelling_limit);
    walk_bonds(atom, [&](std::int32_t b, std::span<const std::int32_t>) {
        // This test also ends the walk in rings: an atom is lowered to id before the walk enters
        // it, so it is passed over when met again.
        if (p.id(b) <= id)
            return Step::pass;
        p.n_recursive += 1;
        p.id(b) = id;
        check_recursion(labelling_limit);
        return Step::descend;
    });
}

// A light partner is searched in turn and the scan goes on; a heavy partner ends the scan of
// its level. A partner already on the search path is passed over: walking back to it would
// repeat the same search without end.
void abfqmmm_recursive_find_label_heavy_atom(std::int32_t atom, std::int32_t& id) {
    auto& p = abfqmmm_param;
    check_recursion(search_limit);
    walk_bonds(atom, [&](std::int32_t b, std::span<const std::int32_t> path) {
        if (abfqmmm_heavy(b)) {
            // A later find overwrites an earlier one. When a light partner in slot 1 leads to one
            // heavy atom and slot 2 holds another, the label of the second remains.
            id = p.id(b);
            return Step::end_level;
        }
        if (std::find(path.begin(), path.end(), b) != path.end())
            return Step::pass;
        p.n_recursive += 1;
        check_recursion(search_limit);
        return Step::descend;
    });
}

// If one atom of a solvent-sized residue carries id, the whole residue takes it, including atoms
// that had a lower id. Larger residues are left alone.
void abfqmmm_residue_labelling(std::int32_t residue, std::int32_t id) {
    auto& p = abfqmmm_param;
    if (p.residue_natom(residue) > p.solvent_atom_number)
        return;
    bool holds = false;
    for (std::int32_t a = first_atom(residue); a <= last_atom(residue); ++a)
        holds = holds || p.id(a) == id;
    if (holds)
        for (std::int32_t a = first_atom(residue); a <= last_atom(residue); ++a)
            p.id(a) = id;
}

void abfqmmm_label_regions(std::span<const double> x) {
    auto& p = abfqmmm_param;
    check_record(x);
    // The middle of the core band stands for the core's thickness in fixed-sphere selection.
    // Without core atoms it is 0.
    const double core_mid = p.ncore > 0 ? (p.r_core_in + p.r_core_out) / 2 : 0.0;
    if (p.ncore > 0) {
        stage({2, p.r_core_in, p.r_core_out, p.core_subset, p.ncore_subset, 0.0},
              detail::first(p.core_list, p.ncore), x);
        p.ncore_ext = ext_list(p.core_ext_list, 1, 2);
    }
    // Ids 1 to 3 are the core and the user's quantum atoms, without label 4 from the last update.
    // Leaving those in would let the region grow from its own earlier extension.
    p.nqm_ext = ext_list(p.qm_ext_list, 1, 3);
    stage({4, p.r_qm_in, p.r_qm_out, p.qm_subset, p.nqm_subset, core_mid},
          detail::first(p.qm_ext_list, p.nqm_ext), x);
    // The list is built again because the buffer is measured from the quantum region including the
    // atoms just labelled 4.
    p.nqm_ext = ext_list(p.qm_ext_list, 1, 4);
    // With core radii 2 and 4 and quantum radii 3 and 5 the fixed sphere gains 3 + 4 = 7 here,
    // against 3 in the quantum stage.
    const Reference buffer = stage({6, p.r_buffer_in, p.r_buffer_out, p.buffer_subset,
                                    p.nbuffer_subset, core_mid + (p.r_qm_in + p.r_qm_out) / 2},
                                   detail::first(p.qm_ext_list, p.nqm_ext), x);
    p.nbuffer_ext = ext_list(p.buffer_ext_list, 5, 6);
    if (p.hot_spot == 1)
        hot_spot(buffer, x);
}

// Turns the labels into qm_mask, the QM charge and ifqnt for the evaluation named by p.system: ids
// up to 6 for system 1, up to 2 for system 2. Another system value leaves all three as they are.
void abfqmmm_select_system_qmatoms(std::int32_t natom) {
    auto& p = abfqmmm_param;
    if (p.system != 1 && p.system != 2)
        return;
    if (natom != p.natom || p.id.size() < natom || p.user_id.size() < natom)
        detail::stop("ERROR: abfqmmm_select_system_qmatoms: natom = " + std::to_string(natom) +
                     " does not match the adaptive QM/MM record");
    if (p.qm_mask.size() < natom) {
        p.qm_mask.release();
        if (!p.qm_mask.allocate(natom))
            aass("ier==0", __FILE__, __LINE__);
    }
    const bool atom_mode = p.fix_atom_list == 0;
    if (atom_mode && p.oxidation_number.size() < natom)
        detail::stop("ERROR: abfqmmm_select_system_qmatoms: the oxidation numbers are not set");
    auto& ifqnt = qmmm_module::qmmm_nml.ifqnt;
    std::int64_t charge = 0;
    if (p.system == 1) {
        for (std::int32_t a = 1; a <= natom; ++a) {
            p.qm_mask(a) = p.id(a) <= 6 ? 1 : 0;
            const std::int32_t u = p.user_id(a);
            // Atoms the user assigned with ids 1, 3 and 5 are left out here, as corecharge,
            // qmcharge and buffercharge are added for them below. With charges -1, 0 and 0 and one
            // added atom of oxidation number 1 the total is 0. In residue mode the three charges
            // are the whole sum.
            if (atom_mode && p.qm_mask(a) == 1 && u != 1 && u != 3 && u != 5)
                charge += p.oxidation_number(a);
        }
        charge += std::int64_t{p.corecharge} + p.qmcharge + p.buffercharge;
    } else {
        const bool unbuffered =
            p.ncore == p.nqm && p.nbuffer == 0 && p.r_qm_out == 0.0 && p.r_buffer_out == 0.0;
        // The second evaluation has no QM part here, so the mask is cleared and ifqnt switched
        // off. system_charge keeps its earlier value.
        if (unbuffered || p.ncore == 0) {
            std::fill(p.qm_mask.begin(), p.qm_mask.end(), 0);
            ifqnt = 0;
            return;
        }
        for (std::int32_t a = 1; a <= natom; ++a) {
            p.qm_mask(a) = p.id(a) <= 2 ? 1 : 0;
            if (atom_mode && p.qm_mask(a) == 1 && p.user_id(a) != 1)
                charge += p.oxidation_number(a);
        }
        charge += p.corecharge;
    }
    // The sum is kept in 64 bits and tested before it is narrowed, so a large total stops the run
    // instead of wrapping round.
    if (charge < std::numeric_limits<std::int32_t>::min() ||
        charge > std::numeric_limits<std::int32_t>::max())
        detail::stop("ERROR: the QM charge of adaptive QM/MM system " + std::to_string(p.system) +
                     " is out of range: " + std::to_string(charge));
    p.system_charge = static_cast<std::int32_t>(charge);
    ifqnt = 1;
}

} // namespace kestro::abfqmmm_module

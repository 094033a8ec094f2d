/*
 * Divides the system into subsystems that may overlap, each a core of residues with an inner and
 * an outer buffer of atoms around it, and stores them end to end in the global lists of atoms,
 * layers and start positions. se_gensub resets the count and chooses between one core of all
 * orbital atoms, a build on atom positions and a build on residue centres. Both builds run the
 * same routine: grow a core, collect buffers by distance, close bonds and contacts in the residue
 * case, then sort and store. Atoms, residues and subsystems count from 1. The working arrays sit
 * in one static state that successive builds reuse.
 */
#include "sebomd/se_subsystems.h"

#include <array>
#include <vector>

#include "lib/units.h"
#include "sebomd/se_params.h"
#include "sebomd/se_pbc.h"
#include "sebomd/se_records.h"
#include "xjq/qm2_pm6_hof_module.h"

namespace kestro::sebomd {
namespace {

// The orbital count is looked up by atomic number. Atoms with a count of zero are skipped
// throughout, so they never enter a core, a buffer, a bond or a contact.
std::int32_t natorb_of(std::int32_t atom) {
    return se_elemnt()
        .natorb[static_cast<std::size_t>(se_fulsys.atnum[static_cast<std::size_t>(atom - 1)])];
}

// Classical heapsort on 1-based arrays: the right child is taken only when strictly greater,
// and an element stops sinking when no child is strictly greater.
template <class K> void heapsort(std::int32_t n, K* keys, std::int32_t* comp) {
    // Zero or one element is already in order, and leaving here also keeps the shifted pointers
    // below from being used on an empty array.
    if (n < 2)
        return;
    // Shifting both pointers back by one gives 1-based indices, so the children of element i are
    // 2i and 2i + 1.
    K* a = keys - 1;
    std::int32_t* c = comp - 1;
    // The sinking element is held in key and cv while larger children move up, and it is written
    // once where it comes to rest. The companion makes the same moves as its key, which keeps the
    // pairs together.
    const auto sift = [&](std::int32_t i, std::int32_t end) {
        const K key = a[i];
        const std::int32_t cv = c[i];
        while (2 * i <= end) {
            std::int32_t j = 2 * i;
            // The test on end comes first, because with an even element count the last parent has
            // no right child to read.
            if (j < end && a[j + 1] > a[j])
                ++j;
            if (!(a[j] > key))
                break;
            a[i] = a[j];
            c[i] = c[j];
            i = j;
        }
        a[i] = key;
        c[i] = cv;
    };
    // Heap building starts at the last parent, n / 2, and works back to the root, so both subtrees
    // are already heaps when an element is sifted. Keys 2, 3, 1 become 3, 2, 1.
    for (std::int32_t s = n / 2; s >= 1; --s)
        sift(s, n);
    // The root holds the largest key left, so swapping it to the end fixes its final place and
    // gives ascending order. From 3, 2, 1 the first swap gives 1, 2, 3 and the sift over two
    // elements 2, 1, 3; the second swap ends at 1, 2, 3.
    for (std::int32_t end = n; end >= 2; --end) {
        std::swap(a[1], a[end]);
        std::swap(c[1], c[end]);
        sift(1, end - 1);
    }
}

void blank_line(std::int32_t out) {
    units::write_line(out, "");
}

// The working state of one build, kept from one build to the next and grown with the system.
struct Build_state {
    // used and in_core go by the residue's local number within the current definition,
    // in_core_global by its number in the whole system. used lasts for a whole definition, while
    // the other two are cleared for each new core.
    std::vector<std::int32_t> used, in_core, scan, in_core_global;
    // The neighbours of local residue r are entries nbr_start[r - 1] + 1 to nbr_start[r]. The
    // stored start is therefore one before the first entry.
    std::vector<std::int32_t> nbr_start; // entries 0..n
    std::vector<std::int32_t> core_res;  // local numbers, in order of entry
    std::vector<std::int32_t> core_atoms;
    // Index 0 is the inner layer and 1 the outer. Only the first nbuf entries of each are valid;
    // the rest is left from earlier subsystems.
    std::array<std::vector<std::int32_t>, 2> buffer;
    // The bonds, per atom (from 1): partners bond_partner[bond_start[a - 1] .. bond_start[a] - 1].
    std::vector<std::int32_t> bond_start, bond_partner;
    // The same for the contacts: atoms of other residues within se_contact_radius.
    std::vector<std::int32_t> contact_start, contact_partner;
    // Zero for an atom that belongs to no residue.
    std::vector<std::int32_t> residue_of; // per atom (from 1)
    // Layers are 0 for the core, 1 for the inner and 2 for the outer buffer. Between two
    // subsystems every entry has to be back at -1, or atoms of the last one would be taken for
    // members of the next.
    std::vector<std::int32_t> member;     // per atom: layer in the subsystem being built, or -1
    std::vector<std::int32_t> queue;      // atoms whose bonds are still to be looked at
    // Residue lists for nres residues, atom lists for natoms atoms.
    void fit(std::int32_t nres, std::int32_t natoms) {
        // Residue lists get one element more than there are residues, since some are indexed from
        // 1 and nbr_start needs a closing entry. The lists only ever grow; their old contents do
        // not matter, as each is filled before it is read.
        const auto r = static_cast<std::size_t>(nres) + 1, a = static_cast<std::size_t>(natoms);
        for (auto* v : {&used, &in_core, &scan, &in_core_global, &nbr_start, &core_res})
            if (v->size() < r)
                v->resize(r);
        for (auto* v : {&core_atoms, &buffer[0], &buffer[1]})
            if (v->size() < a)
                v->resize(a);
        // Refilled in full at every build, so marks left by a build that returned early on a
        // failure are gone.
        member.assign(a + 1, -1);
    }
};

// Per-atom lists (CSR, atoms from 1) of the pairs (i, j) given.
void pair_lists(const std::vector<std::array<std::int32_t, 2>>& pairs, std::int32_t natoms,
                std::vector<std::int32_t>& start, std::vector<std::int32_t>& partner) {
    // Each pair is counted for both its atoms, and the running sum then turns the counts into
    // ends. For 3 atoms and the pairs (2, 1) and (3, 1) the counts 0, 2, 1, 1 become 0, 2, 3, 4,
    // so atom 1 owns places 0 and 1.
    start.assign(static_cast<std::size_t>(natoms) + 1, 0);
    for (const auto& [i, j] : pairs) {
        ++start[static_cast<std::size_t>(i)];
        ++start[static_cast<std::size_t>(j)];
    }
    for (std::size_t a = 1; a < start.size(); ++a)
        start[a] += start[a - 1];
    // A separate copy of the starts serves as the write positions, because start itself must stay
    // unchanged for the readers. In the example above partner ends as 2, 3, 1, 1.
    std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
    partner.resize(2 * pairs.size());
    for (const auto& [i, j] : pairs) {
        partner[static_cast<std::size_t>(fill[static_cast<std::size_t>(i - 1)]++)] = j;
        partner[static_cast<std::size_t>(fill[static_cast<std::size_t>(j - 1)]++)] = i;
    }
}

// The bonds and contacts at the current coordinates, and each atom's residue. Bonds: two atoms
// with orbitals closer than 1.1 times the sum of their covalent radii (the NDDO engine's rule);
// contacts: two atoms with orbitals of different residues within se_contact_radius. Across the
// box by the images of the other records. One pass over all pairs, as the pair list makes.
void find_bonds(Build_state& w) {
    const std::int32_t natoms = se_fulsys.natoms;
    // A radius of zero marks an atom without orbitals, which the pair loops below pass over.
    std::vector<double> radius(static_cast<std::size_t>(natoms) + 1, 0.0);
    for (std::int32_t a = 1; a <= natoms; ++a)
        if (natorb_of(a) > 0)
            radius[static_cast<std::size_t>(a)] = qm2_pm6_hof_module::covalentatomradius(
                se_fulsys.atnum[static_cast<std::size_t>(a - 1)]);
    w.residue_of.assign(static_cast<std::size_t>(natoms) + 1, 0);
    // An atom range ends where the next residue starts, so residue_first must also answer for the
    // number after the last residue.
    for (std::int32_t r = 1; r <= se_resdef.res_count; ++r)
        for (std::int32_t a = residue_first(r); a < residue_first(r + 1); ++a)
            w.residue_of[static_cast<std::size_t>(a)] = r;
    const double contact2 = se_contact_radius * se_contact_radius;
    std::vector<std::array<std::int32_t, 2>> bonded, contacts;
    for (std::int32_t i = 2; i <= natoms; ++i) {
        const double ri = radius[static_cast<std::size_t>(i)];
        if (ri <= 0)
            continue;
        const std::int32_t res_i = w.residue_of[static_cast<std::size_t>(i)];
        // With j below i each pair is met once; pair_lists enters it under both atoms. The cost
        // grows with the square of the number of atoms.
        for (std::int32_t j = 1; j < i; ++j) {
            const double rj = radius[static_cast<std::size_t>(j)];
            if (rj <= 0)
                continue;
            double d[3];
            se_pair_vector(i, j, d);
            // Two radii of 0.7 Å give a cut of 1.54 Å. The comparison is made on squares to save a
            // root for each pair.
            const double cut = 1.1 * (ri + rj);
            const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (d2 < cut * cut)
                bonded.push_back({i, j});
            // Pairs inside one residue are left out because residues join a buffer whole, so such
            // a contact could add nothing.
            if (d2 < contact2 && w.residue_of[static_cast<std::size_t>(j)] != res_i)
                contacts.push_back({i, j});
        }
    }
    pair_lists(bonded, natoms, w.bond_start, w.bond_partner);
    pair_lists(contacts, natoms, w.contact_start, w.contact_partner);
}

// The squared distance from atom a to the nearest of the core atoms.
double core_distance2(const Build_state& w, std::int32_t a, std::int32_t ncore_atoms) {
    // With no core atoms this large value is returned, which counts as out of reach for any
    // ordinary buffer radius. The distance is between the atoms themselves, unlike the residue
    // centres by which the buffers were first chosen.
    double best = 1.0e10;
    for (std::int32_t m = 0; m < ncore_atoms; ++m) {
        double d[3];
        se_pair_vector(a, w.core_atoms[static_cast<std::size_t>(m)], d);
        best = std::min(best, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    return best;
}

// Closure of a subsystem whose core and buffers (by distance) are marked in w.member. A residue
// joins the inner buffer whole when it holds an atom in contact with a core atom, or a bonded
// partner that a core atom, or an atom lying within dbuff1 of the core, lacks; the atoms that
// join are looked at in turn for their bonds. Residue centres alone leave both behind: a bond
// cut right beside the core (a helix folds the chain back onto it) leaves a dangling orbital at
// the common Fermi level, and a contact (a hydrogen bond from the tip of a side chain) whose
// atoms no subsystem holds together leaves that pair's density block at zero. A core atom's
// partner in the outer buffer moves to the inner one, where the density assembly counts the
// pair. Appends to the inner buffer list, from nbuf[0] on; the outer list is left holding moved
// atoms, which the caller drops by their layer.
void close_subsystem(Build_state& w, std::int32_t ncore_atoms, std::int32_t* nbuf, double r1sq) {
    w.queue.clear();
    // Brings in the whole residue of atom b. Atoms already in layer 0 or 1 are skipped, so each
    // atom is appended at most once and the inner list cannot outgrow its natoms places. Atoms of
    // the outer buffer change their layer here but stay in the outer list.
    const auto join = [&](std::int32_t b) {
        const std::int32_t r = w.residue_of[static_cast<std::size_t>(b)];
        for (std::int32_t t = residue_first(r); t < residue_first(r + 1); ++t) {
            auto& lt = w.member[static_cast<std::size_t>(t)];
            if (natorb_of(t) <= 0 || lt == 0 || lt == 1)
                continue;
            lt = 1;
            w.buffer[0][static_cast<std::size_t>(nbuf[0]++)] = t;
            // Newly joined atoms are queued because their own bonds may lead out of the subsystem
            // again.
            w.queue.push_back(t);
        }
    };
    // Contacts are followed from core atoms only. An atom drawn in by a contact does not pull in
    // its own contacts, which keeps the closure from spreading through the system.
    for (std::int32_t m = 0; m < ncore_atoms; ++m) {
        const std::int32_t a = w.core_atoms[static_cast<std::size_t>(m)];
        for (std::int32_t e = w.contact_start[static_cast<std::size_t>(a - 1)];
             e < w.contact_start[static_cast<std::size_t>(a)]; ++e) {
            const std::int32_t b = w.contact_partner[static_cast<std::size_t>(e)];
            const std::int32_t lb = w.member[static_cast<std::size_t>(b)];
            if (lb != 0 && lb != 1)
                join(b);
        }
    }
    // Members with at least one bond are queued after those that the contacts brought in. An atom
    // may then stand in the queue twice, which costs a second look but adds nothing, as its
    // partners were dealt with at the first.
    for (std::int32_t a = 1; a <= se_fulsys.natoms; ++a)
        if (w.member[static_cast<std::size_t>(a)] >= 0 &&
            w.bond_start[static_cast<std::size_t>(a)] >
                w.bond_start[static_cast<std::size_t>(a - 1)])
            w.queue.push_back(a);
    // Indexing is needed here because join appends to the queue while it is being read, which
    // could invalidate iterators. The loop ends because an atom can join only once.
    for (std::size_t q = 0; q < w.queue.size(); ++q) {
        const std::int32_t a = w.queue[q];
        const bool core = w.member[static_cast<std::size_t>(a)] == 0;
        // A core atom needs no distance test. For the others the distance is worked out only when
        // a partner is really missing, since it runs over all core atoms.
        bool near = core;
        bool near_known = core;
        for (std::int32_t e = w.bond_start[static_cast<std::size_t>(a - 1)];
             e < w.bond_start[static_cast<std::size_t>(a)]; ++e) {
            const std::int32_t b = w.bond_partner[static_cast<std::size_t>(e)];
            const std::int32_t lb = w.member[static_cast<std::size_t>(b)];
            // A partner in the outer buffer is enough for a buffer atom, but a core atom needs its
            // partner in the inner one.
            if (lb == 0 || lb == 1 || (lb == 2 && !core))
                continue;
            if (!near_known) {
                near = core_distance2(w, a, ncore_atoms) <= r1sq;
                near_known = true;
            }
            // The distance belongs to atom a and not to the partner, so once it is too large none
            // of the remaining bonds can qualify either. This is where the walk along a bonded
            // chain stops.
            if (!near)
                break;
            join(b);
        }
    }
}
Build_state& build_state() {
    // One instance serves all builds, so two builds must not run at the same time.
    static Build_state s;
    return s;
}

void write_atoms(std::int32_t out, const std::int32_t* atoms, std::int32_t n) {
    std::vector<ffmt::Arg> args(atoms, atoms + n);
    units::write(out, "(16i5)", std::span<const ffmt::Arg>(args));
}

// A failure: its two lines after a blank one.
void fail(std::int32_t& error_flag, std::string_view fmt1, std::initializer_list<ffmt::Arg> a1,
          std::string_view line2) {
    const std::int32_t out = se_parproc.iout;
    blank_line(out);
    units::write(out, fmt1, a1);
    units::write_line(out, line2);
    error_flag = 1;
}

// needed is the value the named limit must reach for this subsystem; a later subsystem may ask for
// more.
void limit_fail(std::int32_t& error_flag, std::string_view what, std::string_view constant,
                std::int32_t sub, std::int32_t needed) {
    const std::int32_t out = se_parproc.iout;
    blank_line(out);
    units::write(out, "(a,a,i4)", {what, " storage limit reached at subsystem", sub});
    units::write(out, "(a,a,a,i7)",
                 {" -- increase ", constant, " parameter in sebomd.dim to at least ", needed});
    error_flag = 1;
}

// The common algorithm of the two builders; by_residue places every atom at its residue centre.
void build(bool by_residue, std::int32_t& list_pos, std::int32_t& size_sum, std::int32_t& size_max,
           std::int32_t& size_max_sub, std::int32_t& error_flag, std::int32_t& built,
           std::int32_t& built_sum, std::int32_t& built_max, std::int32_t& built_max_sub) {
    const std::int32_t out = se_parproc.iout;
    const Se_limits& lim = se_limits;
    Se_subpar& def = se_subpar;
    Se_subsys& ss = se_subsys;
    Se_clst& nb = se_clst;
    Build_state& w = build_state();
    const std::int32_t nres_all = se_resdef.res_count;
    w.fit(nres_all, se_fulsys.natoms);
    // Coordinates are packed as x, y, z per atom, so atom 3 starts at offset 6.
    const auto pos = [&](std::int32_t atom) {
        const auto& a = by_residue ? se_pbcbox.atcentre : se_xyzcrd.xyz;
        return &a[static_cast<std::size_t>(3 * (atom - 1))];
    };
    const auto first_atom = [](std::int32_t res) { return residue_first(res); };
    const auto dist2 = [](const double* a, const double* b) {
        const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        return dx * dx + dy * dy + dz * dz;
    };

    // Bonds and contacts are read only by the closure, which the build on atom positions does not
    // run.
    if (by_residue)
        find_bonds(w);
    if (se_logic.screen2 != 0)
        units::write_line(out, " subsystem definitions:");
    const double r1sq = def.dbuff1 * def.dbuff1;
    // The outer layer is measured from the core and not from the inner layer. With dbuff1 = 4 and
    // dbuff2 = 2 the two squared limits are 16 and 36.
    const double r2sq = (def.dbuff1 + def.dbuff2) * (def.dbuff1 + def.dbuff2);

    // Each definition covers a group of n residues and asks for cores of c residues. Its residues
    // are addressed by local numbers 1 to n, which residue() turns into numbers of the whole
    // system.
    for (std::int32_t d = 1; d <= def.def_count; ++d) {
        const std::int32_t base = def.def_start(d);
        const std::int32_t n = def.def_start(d + 1) - base;
        const std::int32_t c = def.def_core_size(d);
        const auto residue = [&](std::int32_t local) { return def.def_residue(base + local - 1); };

        // Residue neighbour list: closest orbital-atom distances below 7 Å, no images.
        if (c != 1 && c != n) {
            // The counter starts at 1 and is raised before each store, so entries begin at 2 and
            // entry 0 can later stand for nothing found. If residue 1 has three neighbours they
            // fill entries 2 to 4, with nbr_start[0] = 1 and nbr_start[1] = 4.
            std::int32_t counter = 1;
            w.nbr_start[0] = 1;
            for (std::int32_t a = 1; a <= n; ++a) {
                w.nbr_start[static_cast<std::size_t>(a - 1)] = counter;
                const std::int32_t ra = residue(a);
                for (std::int32_t b = 1; b <= n; ++b) {
                    const std::int32_t rb = residue(b);
                    if (rb == ra)
                        continue;
                    // A residue without orbital atoms keeps this value and so never becomes a
                    // neighbour.
                    double best = 1.0e10;
                    for (std::int32_t ia = first_atom(ra); ia < first_atom(ra + 1); ++ia) {
                        if (natorb_of(ia) <= 0)
                            continue;
                        for (std::int32_t ib = first_atom(rb); ib < first_atom(rb + 1); ++ib)
                            if (natorb_of(ib) > 0)
                                best = std::min(best, dist2(pos(ia), pos(ib)));
                    }
                    if (best < 49.0) {
                        if (counter + 1 > lim.mxpres) {
                            fail(error_flag, "(a)",
                                 {" maximum storage for residue-based pairlist exceeded"},
                                 " -- increase mxpres parameter in sebomd.dim and recompile");
                            return;
                        }
                        ++counter;
                        nb.res_nbr(counter) = b;
                        nb.res_nbr_dist2(counter) = best;
                    }
                }
                // Each residue's entries are sorted by distance on their own, with the residue
                // numbers moved along, so that a scan from the front meets nearer residues first.
                const std::int32_t first = w.nbr_start[static_cast<std::size_t>(a - 1)] + 1;
                if (counter >= first)
                    se_rsort(counter - first + 1, &nb.res_nbr_dist2(first), &nb.res_nbr(first));
            }
            w.nbr_start[static_cast<std::size_t>(n)] = counter;
        }
        // Gives the place just before the first entry, the right starting value for a scan that
        // looks at the next place.
        const auto nbr_first = [&](std::int32_t r) {
            return w.nbr_start[static_cast<std::size_t>(r - 1)];
        };
        const auto nbr_last = [&](std::int32_t r) {
            return w.nbr_start[static_cast<std::size_t>(r)];
        };

        // The marks start afresh because local numbers mean other residues in every definition.
        for (std::int32_t r = 1; r <= n; ++r)
            w.used[static_cast<std::size_t>(r)] = 0;
        std::int32_t nused = 0;
        std::int32_t seed_pos = 1;
        // Each pass makes one subsystem, until every residue of the definition has been in a core.
        // With c = 1 that takes n passes, with c = n a single one.
        for (std::int32_t s = 1; nused < n && s <= n; ++s) {
            // Core of the next subsystem.
            if (ss.subsys_count + 2 > lim.mxsub) {
                limit_fail(error_flag, " subsystem list", "mxsub", ss.subsys_count + 1,
                           ss.subsys_count + 2);
                return;
            }
            ++ss.subsys_count;
            const std::int32_t k = ss.subsys_count;
            for (std::int32_t r = 1; r <= n; ++r)
                w.in_core[static_cast<std::size_t>(r)] = 0;
            for (std::int32_t r = 1; r <= nres_all; ++r)
                w.in_core_global[static_cast<std::size_t>(r)] = 0;
            // nused rises only the first time a residue enters a core. A residue shared with an
            // earlier core is therefore not counted twice, and the loop over subsystems ends at
            // the right point.
            const auto take = [&](std::int32_t r) {
                w.in_core[static_cast<std::size_t>(r)] = 1;
                w.in_core_global[static_cast<std::size_t>(residue(r))] = 1;
                if (w.used[static_cast<std::size_t>(r)] == 0) {
                    w.used[static_cast<std::size_t>(r)] = 1;
                    ++nused;
                }
            };
            std::int32_t ncore_res = 0;
            if (c == 1) {
                w.core_res[0] = s;
                ncore_res = 1;
                take(s);
            } else if (c == n) {
                for (std::int32_t r = 1; r <= n; ++r) {
                    w.core_res[static_cast<std::size_t>(r - 1)] = r;
                    take(r);
                }
                ncore_res = n;
            } else {
                // The seed is the first residue not yet in a core. seed_pos can move past the last
                // seed for good, since every residue before it is already used.
                std::int32_t seed = 0, seed_at = 0;
                for (std::int32_t p = seed_pos; p <= n && seed == 0; ++p)
                    if (w.used[static_cast<std::size_t>(p)] == 0)
                        seed = p, seed_at = p;
                if (seed == 0)
                    break; // every residue is in a core
                bool complete = false;
                // The first attempt takes only residues that are in no core yet. If these run out
                // before the core has c members, the second also accepts residues of earlier
                // cores, so cores may share residues. With c = 3 and a single free residue in
                // reach of the seed, the first attempt stops at two and the second starts again
                // from the seed.
                for (int attempt = 0; attempt < 2 && !complete; ++attempt) {
                    const bool strict = attempt == 0;
                    ncore_res = 1;
                    w.core_res[0] = seed;
                    take(seed);
                    w.scan[static_cast<std::size_t>(seed)] = nbr_first(seed);
                    complete = true;
                    for (std::int32_t slot = 2; slot <= c; ++slot) {
                        std::int32_t best_entry = 0;
                        for (std::int32_t m = 0; m < ncore_res; ++m) {
                            const std::int32_t r = w.core_res[static_cast<std::size_t>(m)];
                            std::int32_t& p = w.scan[static_cast<std::size_t>(r)];
                            std::int32_t e = p + 1;
                            for (; e <= nbr_last(r); ++e) {
                                const std::int32_t b = nb.res_nbr(e);
                                const bool eligible =
                                    strict ? w.used[static_cast<std::size_t>(b)] == 0
                                           : w.in_core[static_cast<std::size_t>(b)] == 0;
                                if (eligible)
                                    break;
                            }
                            if (e > nbr_last(r)) {
                                p = nbr_last(r);
                                continue;
                            }
                            p = e;
                            if (best_entry == 0 ||
                                nb.res_nbr_dist2(e) < nb.res_nbr_dist2(best_entry))
                                best_entry = e;
                        }
                        if (best_entry == 0) {
                            complete = false;
                            break;
                        }
                        const std::int32_t winner = nb.res_nbr(best_entry);
                        w.core_res[static_cast<std::size_t>(ncore_res++)] = winner;
                        w.scan[static_cast<std::size_t>(winner)] = nbr_first(winner);
                        take(winner);
                    }
                    if (!complete) {
                        // Give the residues of this attempt back before the loose one.
                        for (std::int32_t m = 0; m < ncore_res; ++m) {
                            const std::int32_t r = w.core_res[static_cast<std::size_t>(m)];
                            w.in_core[static_cast<std::size_t>(r)] = 0;
                            w.in_core_global[static_cast<std::size_t>(residue(r))] = 0;
                            // The first attempt took unused residues only, so each one given back
                            // lowers nused by one. In the second some may belong to earlier cores,
                            // whose marks have to stay.
                            if (strict) {
                                w.used[static_cast<std::size_t>(r)] = 0;
                                --nused;
                            }
                        }
                    }
                }
                if (!complete) {
                    fail(error_flag, "(a,i4)", {" cannot build core for subsystem ", residue(s)},
                         " -- try increasing cutoff value in clustsub");
                    return;
                }
                seed_pos = seed_at + 1;
            }

            // Core atoms, residue by residue in core order.
            std::int32_t ncore_atoms = 0;
            // The core is stored as atoms from here on; residues without orbital atoms add nothing
            // to it.
            for (std::int32_t m = 0; m < ncore_res; ++m) {
                const std::int32_t r = residue(w.core_res[static_cast<std::size_t>(m)]);
                for (std::int32_t a = first_atom(r); a < first_atom(r + 1); ++a) {
                    if (natorb_of(a) <= 0)
                        continue;
                    // Storing stops at the limit but counting goes on, so the message can name the
                    // size that is really needed.
                    if (ncore_atoms < lim.mxcore)
                        w.core_atoms[static_cast<std::size_t>(ncore_atoms)] = a;
                    ++ncore_atoms;
                }
            }
            if (ncore_atoms > lim.mxcore) {
                limit_fail(error_flag, " core atom list", "mxcore", k, ncore_atoms);
                return;
            }

            // Buffer atoms by distance to the nearest core atom (its image with a box).
            std::int32_t nbuf[2] = {0, 0};
            // A core that holds every residue of the system leaves nothing for a buffer, so the
            // search and the closure are skipped and both counts stay at zero.
            if (c != nres_all) {
                for (std::int32_t r = 1; r <= nres_all; ++r) {
                    if (w.in_core_global[static_cast<std::size_t>(r)] != 0)
                        continue;
                    for (std::int32_t a = first_atom(r); a < first_atom(r + 1); ++a) {
                        if (natorb_of(a) <= 0)
                            continue;
                        const double* pa = pos(a);
                        double d2 = 1.0e10;
                        for (std::int32_t m = 0; m < ncore_atoms; ++m) {
                            const std::int32_t ca = w.core_atoms[static_cast<std::size_t>(m)];
                            double img[3];
                            // Atom a stays in place and the core atom is moved to its image. In
                            // the residue build without a box all atoms of a residue share one
                            // centre, so they get the same distance and fall into the same layer.
                            if (se_logic.pbc == 0) {
                                const double* pc = pos(ca);
                                img[0] = pc[0], img[1] = pc[1], img[2] = pc[2];
                            } else if (by_residue) {
                                se_pbcgcres(a, ca, img[0], img[1], img[2]);
                            } else {
                                se_pbcxyz(a, ca, img[0], img[1], img[2]);
                            }
                            d2 = std::min(d2, dist2(pa, img));
                        }
                        // Both limits are inclusive. With the squared limits 16 and 36, a squared
                        // distance of 25 gives layer 1, the outer buffer, and 40 leaves the atom
                        // out. member holds the layer plus one, because 0 stands for the core
                        // there.
                        const int layer = d2 <= r1sq ? 0 : d2 <= r2sq ? 1 : -1;
                        if (layer < 0)
                            continue;
                        w.buffer[static_cast<std::size_t>(layer)]
                                [static_cast<std::size_t>(nbuf[layer])] = a;
                        ++nbuf[layer];
                        w.member[static_cast<std::size_t>(a)] = layer + 1;
                    }
                }
                const auto mark = [&](const std::vector<std::int32_t>& atoms, std::int32_t count,
                                      std::int32_t layer) {
                    for (std::int32_t t = 0; t < count; ++t)
                        w.member[static_cast<std::size_t>(atoms[static_cast<std::size_t>(t)])] =
                            layer;
                };
                // The core has to be marked before the closure, which tells core atoms from buffer
                // atoms by this layer alone.
                mark(w.core_atoms, ncore_atoms, 0);
                if (by_residue) {
                    close_subsystem(w, ncore_atoms, nbuf, r1sq);
                    // Drop the outer atoms that moved inward.
                    std::int32_t kept = 0;
                    // Atoms that the closure moved now carry layer 1 and are in the inner list as
                    // well. Packing the outer list in place removes them, so no atom is stored
                    // twice.
                    for (std::int32_t t = 0; t < nbuf[1]; ++t) {
                        const std::int32_t a = w.buffer[1][static_cast<std::size_t>(t)];
                        if (w.member[static_cast<std::size_t>(a)] == 2)
                            w.buffer[1][static_cast<std::size_t>(kept++)] = a;
                    }
                    nbuf[1] = kept;
                }
                // Puts member back to -1 through the three lists, which costs less than clearing
                // the whole array for each subsystem. Atoms dropped from the outer list are
                // covered by the inner one.
                mark(w.core_atoms, ncore_atoms, -1);
                mark(w.buffer[0], nbuf[0], -1);
                mark(w.buffer[1], nbuf[1], -1);
            }
            // Checked only after the closure, since that can lengthen the inner list. The work
            // arrays hold natoms entries, so they could take the atoms before this test.
            for (int layer = 0; layer < 2; ++layer)
                if (nbuf[layer] > lim.mxbuff) {
                    limit_fail(error_flag,
                               layer == 0 ? " inner buffer layer" : " outer buffer layer", "mxbuff",
                               k, nbuf[layer]);
                    return;
                }

            if (se_logic.screen2 != 0) {
                blank_line(out);
                units::write(out, "(a,i4)", {" subsystem ", k});
                units::write_line(out, " --------------");
                units::write_line(out, " core atoms:");
                write_atoms(out, w.core_atoms.data(), ncore_atoms);
                if (nbuf[0] > 0) {
                    units::write_line(out, " inner buffer layer:");
                    write_atoms(out, w.buffer[0].data(), nbuf[0]);
                }
                if (nbuf[1] > 0) {
                    units::write_line(out, " outer buffer layer:");
                    write_atoms(out, w.buffer[1].data(), nbuf[1]);
                }
                blank_line(out);
            }

            // Store, sorted by atom number with the layers moved along.
            const std::int32_t size = ncore_atoms + nbuf[0] + nbuf[1];
            // Tested before anything is written, so a subsystem that does not fit leaves the
            // global atom list as it was.
            if (list_pos + size > lim.mslist - 1) {
                fail(error_flag, "(a,a,i4)",
                     {" atom list storage limit reached ", "at subsystem", k},
                     " -- increase mslist parameter in dicon.dim and recompile");
                return;
            }
            ss.subsys_atom_start(k) = list_pos;
            std::int32_t e = list_pos;
            // e runs on through the three calls, so core, inner and outer atoms lie in one block
            // with their layer beside them.
            const auto put = [&](const std::int32_t* atoms, std::int32_t cnt, std::int32_t layer) {
                for (std::int32_t t = 0; t < cnt; ++t, ++e) {
                    ss.subsys_atom(e) = atoms[t];
                    ss.subsys_layer(e) = layer;
                }
            };
            put(w.core_atoms.data(), ncore_atoms, 0);
            put(w.buffer[0].data(), nbuf[0], 1);
            put(w.buffer[1].data(), nbuf[1], 2);
            if (size > 0)
                se_bsort(size, &ss.subsys_atom(list_pos), &ss.subsys_layer(list_pos));
            list_pos += size;

            // The size_ values build on what the caller passed in, while the built_ values cover
            // this call alone.
            size_sum += size;
            built_sum += size;
            ++built;
            // size_max is never below built_max after a subsystem has been counted, so a new
            // overall maximum is always a new maximum of this call too and the inner test is
            // enough. Among equal sizes the first subsystem is kept.
            if (size > built_max) {
                built_max = size;
                built_max_sub = k;
                if (size > size_max) {
                    size_max = size;
                    size_max_sub = k;
                }
            }
        }
    }
    // This closing entry gives the last subsystem its end: subsystem k holds entries start(k) to
    // start(k + 1) - 1.
    ss.subsys_atom_start(ss.subsys_count + 1) = list_pos;
}

void run_builder(bool by_residue, std::int32_t& list_pos, std::int32_t& size_sum,
                 std::int32_t& size_max, std::int32_t& size_max_sub, std::int32_t& error_flag) {
    std::int32_t built = 0, built_sum = 0, built_max = 0, built_max_sub = 0;
    // A local flag, so that the caller's error_flag is raised on failure but never cleared on
    // success.
    std::int32_t failed = 0;
    build(by_residue, list_pos, size_sum, size_max, size_max_sub, failed, built, built_sum,
          built_max, built_max_sub);
    if (failed != 0) {
        error_flag = 1;
        return;
    }
    if (by_residue || se_logic.screen2 == 0)
        return;
    const std::int32_t out = se_parproc.iout;
    blank_line(out);
    blank_line(out);
    units::write_line(out, " summary of cluster based subsetting:");
    units::write_line(out, " -----------------------------------");
    blank_line(out);
    units::write(out, "(a,i4)", {" number of subsystems   =  ", built});
    // With no subsystem there is no average to show.
    if (built > 0)
        units::write(out, "(a,i4)", {" average subsystem size =  ", built_sum / built});
    // Sizes count atoms of the core and both buffers together, as stored.
    units::write(out, "(a,i4)", {" maximum subsystem size =  ", built_max});
    units::write(out, "(a,i4)", {" largest subsystem      = #", built_max_sub});
}

} // namespace

// Sorts in place in ascending order. Companions of equal keys may end up in any order, so callers
// must not depend on it.
void se_bsort(std::int32_t n, std::int32_t* keys, std::int32_t* companions) {
    heapsort(n, keys, companions);
}

void se_rsort(std::int32_t n, double* keys, std::int32_t* companions) {
    heapsort(n, keys, companions);
}

void se_clustsub(std::int32_t& list_pos, std::int32_t& size_sum, std::int32_t& size_max,
                 std::int32_t& size_max_sub, std::int32_t& error_flag) {
    run_builder(false, list_pos, size_sum, size_max, size_max_sub, error_flag);
}

void se_resclustsub(std::int32_t& list_pos, std::int32_t& size_sum, std::int32_t& size_max,
                    std::int32_t& size_max_sub, std::int32_t& error_flag) {
    run_builder(true, list_pos, size_sum, size_max, size_max_sub, error_flag);
}

// Any earlier division is dropped by setting the count to zero. error_flag is only ever set to 1
// here, so the caller has to clear it beforehand.
void se_gensub(std::int32_t& error_flag) {
    Se_subsys& ss = se_subsys;
    ss.subsys_count = 0;
    if (se_logic.stand != 0) {
        // All orbital atoms form one core without buffers. They are visited in ascending order, so
        // the list needs no sorting. With 5 atoms, one of them without orbitals, e ends at 5 and
        // the closing start gives a size of 4.
        std::int32_t e = 1;
        for (std::int32_t a = 1; a <= se_fulsys.natoms; ++a)
            if (natorb_of(a) > 0) {
                ss.subsys_atom(e) = a;
                ss.subsys_layer(e) = 0;
                ++e;
            }
        ss.subsys_count = 1;
        ss.subsys_atom_start(1) = 1;
        ss.subsys_atom_start(2) = e;
        return;
    }
    std::int32_t list_pos = 1, size_sum = 0, size_max = 0, size_max_sub = 0;
    // The cluster build takes precedence when both switches are on. With neither there are no
    // subsystems, and the first start is still set so that the lists read as empty.
    if (se_logic.clust != 0)
        se_clustsub(list_pos, size_sum, size_max, size_max_sub, error_flag);
    else if (se_logic.resclust != 0)
        se_resclustsub(list_pos, size_sum, size_max, size_max_sub, error_flag);
    else
        ss.subsys_atom_start(1) = 1;
}

// Merges intervals stored as pairs of first and last number, both inclusive, and shortens list_len
// to match. overlap tells whether any two shared a number; touching intervals are merged without
// setting it. The list 1-4, 10-12, 5-7, 11-15 becomes 1-7, 10-15 with list_len 4 and overlap 1,
// caused by 11-15.
void se_bovsort1(std::int32_t& list_len, std::int32_t* intervals, std::int32_t& overlap) {
    overlap = 0;
    const std::int32_t n = list_len / 2;
    // A single interval cannot overlap, so the list and its length stay as they are; overlap has
    // already been set to 0.
    if (n < 2)
        return;
    // Working on copies lets the merged intervals be written back over the input while it is still
    // being read.
    std::vector<std::int32_t> first(static_cast<std::size_t>(n)), last(first.size());
    for (std::int32_t t = 0; t < n; ++t) {
        first[static_cast<std::size_t>(t)] = intervals[2 * t];
        last[static_cast<std::size_t>(t)] = intervals[2 * t + 1];
    }
    se_bsort(n, first.data(), last.data());
    std::int32_t merged = 0;
    // lo and hi are the interval still open. As the firsts are in ascending order, a later
    // interval can extend only its upper end.
    std::int32_t lo = first[0], hi = last[0];
    for (std::int32_t t = 1; t < n; ++t) {
        const std::int32_t f = first[static_cast<std::size_t>(t)];
        const std::int32_t l = last[static_cast<std::size_t>(t)];
        if (f <= hi)
            overlap = 1;
        // The added one joins neighbours: 5-7 follows 1-4 directly, since 5 <= 4 + 1.
        if (f <= hi + 1) {
            // The maximum is needed because an interval can lie inside the open one: 3-5 after
            // 1-10 must leave hi at 10.
            hi = std::max(hi, l);
            continue;
        }
        intervals[2 * merged] = lo;
        intervals[2 * merged + 1] = hi;
        ++merged;
        lo = f;
        hi = l;
    }
    // The last open interval has no successor to close it and is written here. Values beyond the
    // new list_len are left over from the input and no longer count.
    intervals[2 * merged] = lo;
    intervals[2 * merged + 1] = hi;
    list_len = 2 * (merged + 1);
}

} // namespace kestro::sebomd

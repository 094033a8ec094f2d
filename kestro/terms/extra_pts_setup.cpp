// One-time set-up of the extra points: neighbour tables, frames, bonded pair lists, exclusions,
// the 1-4 list, and with frames on the massless extra points and trimmed bonded lists.
#include <cstdlib>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/terms/extra_pts.h"
#include "kestro/terms/nb14.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

[[noreturn]] void stop(std::initializer_list<std::string> lines) {
    for (const auto& l : lines)
        units::write_line(6, l);
    mexit(6, 1);
}

std::string list_line(std::initializer_list<ffmt::Arg> args) {
    return ffmt::list_directed(args);
}

bool is_ep(const Word4& name) {
    return name == std::string_view("EP  ");
}

// Scratch neighbour tables of one set-up (0-based by atom).
struct Neighbours {
    std::int32_t natom;
    // The first four tables hold max_nghbrs slots per atom, so the second heavy partner of atom 5
    // is heavy[max_nghbrs * 4 + 1]. count holds three numbers per atom, one for each kind, and
    // epowner the 1-based parent of an extra point or 0 for a real atom.
    std::vector<std::int32_t> heavy, hydrogen, extra, ep_bond_type, count, epowner;
    explicit Neighbours(std::int32_t n)
        : natom(n), heavy(max_nghbrs * std::size_t(n)), hydrogen(max_nghbrs * std::size_t(n)),
          extra(max_nghbrs * std::size_t(n)), ep_bond_type(max_nghbrs * std::size_t(n)),
          count(3 * std::size_t(n)), epowner(std::size_t(n)) {}
    // kind 0 heavy, 1 hydrogen, 2 extra point
    void append(int kind, std::int32_t atom, std::int32_t partner, std::int32_t type = 0) {
        std::int32_t& c = count[3 * (atom - 1) + kind];
        if (c >= max_nghbrs)
            stop({"EXTRA_PTS: atom " + std::to_string(atom) + " has more than " +
                  std::to_string(max_nghbrs) + " neighbours of one kind"});
        auto& table = kind == 0 ? heavy : kind == 1 ? hydrogen : extra;
        table[max_nghbrs * (atom - 1) + c] = partner;
        if (kind == 2)
            ep_bond_type[max_nghbrs * (atom - 1) + c] = type;
        ++c;
    }
    std::int32_t n(int kind, std::int32_t atom) const { return count[3 * (atom - 1) + kind]; }
    // Whether a bond already joins the two atoms (the extra point's table is its parent's).
    bool joined(std::int32_t a, std::int32_t b) const {
        // Both rows are searched because a bond to an extra point is filed on one side only: with
        // extra point 7 on parent 5, row 7 is empty and row 5 gives the match.
        for (std::int32_t atom : {a, b}) {
            const std::int32_t other = atom == a ? b : a;
            for (int kind = 0; kind < 3; ++kind) {
                const auto& table = kind == 0 ? heavy : kind == 1 ? hydrogen : extra;
                for (std::int32_t c = 0; c < n(kind, atom); ++c)
                    if (table[max_nghbrs * (atom - 1) + c] == other)
                        return true;
            }
        }
        return false;
    }
    Ep_attach attach() const { return {epowner.data(), count.data(), extra.data()}; }
};

// List entries are coordinate offsets, 3 * (atom - 1), so 12 means atom 5 and 0 means atom 1. The
// absolute value makes a negative entry, -12 for instance, name the same atom.
std::int32_t atom_of(std::int32_t entry) {
    return std::abs(entry) / 3 + 1;
}

// With 10 atoms the largest entry that passes is 27. The test comes before the tables are indexed,
// where a larger atom number would reach outside them.
void check_atom(std::int32_t entry, std::int32_t natom) {
    if (entry % 3 != 0 || atom_of(entry) > natom)
        stop({"EXTRA_PTS: bonded-list entry " + std::to_string(entry) + " is not an atom"});
}

std::string topology_named() {
    const std::string file(file_io_dat::parm.trimmed());
    return file.empty() ? "the topology" : "topology file '" + file + "'";
}

std::string atom_named(const Extra_pts_system& s, std::int32_t atom) {
    return std::to_string(atom) + " (" + std::string(s.atom_name[atom - 1].trimmed()) + ")";
}

// A bond given twice would count its partner twice and give the atom a frame it does not have.
void refuse_repeated_bond(const Extra_pts_lists& l, const Extra_pts_system& s, bool hydrogen,
                          std::int32_t k, std::int32_t a, std::int32_t b) {
    const auto list = [](bool h) {
        return std::string(h ? "BONDS_INC_HYDROGEN" : "BONDS_WITHOUT_HYDROGEN");
    };
    std::string first;
    const auto same = [&](std::int32_t p, std::int32_t q) {
        return (atom_of(p) == a && atom_of(q) == b) || (atom_of(p) == b && atom_of(q) == a);
    };
    // Bond k is left out in its own list only, since bond k of the other list is a different bond.
    // The lists are searched in the order get_nghbrs reads them, so the match found is the earlier
    // one.
    for (std::int32_t j = 0; j < l.nbona + l.nbond_pert && first.empty(); ++j)
        if (same(l.ba1[j], l.ba2[j]) && !(j == k && !hydrogen))
            first = list(false) + " bond " + std::to_string(j + 1);
    for (std::int32_t j = 0; j < l.nbonh && first.empty(); ++j)
        if (same(l.bh1[j], l.bh2[j]) && !(j == k && hydrogen))
            first = list(true) + " bond " + std::to_string(j + 1);
    stop({"EXTRA_PTS: " + topology_named() + " gives the bond of atoms " + atom_named(s, a) +
          " and " + atom_named(s, b) + " twice: " + first + " and " + list(hydrogen) + " bond " +
          std::to_string(k + 1)});
}

// Files each bond in the rows of both atoms, except that in the list without hydrogen a bond with
// an extra point goes only into the parent's row and sets epowner. The test for a repeated bond
// has to precede the filing, or the bond would match itself.
void get_nghbrs(const Extra_pts_lists& l, const Extra_pts_system& s, Neighbours& nb) {
    // Perturbed bonds follow the nbona ordinary ones in the same arrays, so one loop over the sum
    // takes both.
    const std::int32_t nba = l.nbona + l.nbond_pert;
    for (std::int32_t k = 0; k < nba; ++k) {
        check_atom(l.ba1[k], s.natom);
        check_atom(l.ba2[k], s.natom);
        const std::int32_t a = atom_of(l.ba1[k]), b = atom_of(l.ba2[k]);
        if (nb.joined(a, b))
            refuse_repeated_bond(l, s, false, k, a, b);
        if (is_ep(s.atom_name[a - 1])) {
            nb.append(2, b, a, l.ba_type[k]);
            nb.epowner[a - 1] = b;
        } else if (is_ep(s.atom_name[b - 1])) {
            nb.append(2, a, b, l.ba_type[k]);
            nb.epowner[b - 1] = a;
        } else {
            nb.append(0, a, b);
            nb.append(0, b, a);
        }
    }
    // Both ends are filed as kind 1, so the kind tells which list a bond came from and not what
    // the partner is: a hydrogen atom finds its heavy partner in its own hydrogen row.
    for (std::int32_t k = 0; k < l.nbonh; ++k) {
        check_atom(l.bh1[k], s.natom);
        check_atom(l.bh2[k], s.natom);
        const std::int32_t a = atom_of(l.bh1[k]), b = atom_of(l.bh2[k]);
        if (nb.joined(a, b))
            refuse_repeated_bond(l, s, true, k, a, b);
        nb.append(1, a, b);
        nb.append(1, b, a);
    }
}

// Writable frame tables in the work arrays.
struct Frame_out {
    // eps has two slots per frame and the other integer tables one; local has six reals, the x, y
    // and z of the first extra point and then of the second.
    std::int32_t *frtype, *parent, *numep, *eps, *fa1, *fa2, *fa3;
    double* local;
};

// Gives each atom that carries extra points one frame: three frame atoms, a type, and the local
// position of each point, worked out from its bond length. nb must be filled and the table offsets
// set beforehand.
void define_frames(const Extra_pts_system& s, const Neighbours& nb, double* x, std::int32_t* ix) {
    const auto& f = fr_ptr;
    const auto iv = [&](std::int32_t off) { return ix + (off - 1); };
    Frame_out o{iv(f.frtype_off),      iv(f.parent_off),
                iv(f.numep_off),       iv(f.extra_points_off),
                iv(f.frame_atom1_off), iv(f.frame_atom2_off),
                iv(f.frame_atom3_off), x + (f.local_coords_off - 1)};
    // sn and cs are the sine and cosine of one angle of about 54.74 degrees, and c30 is the cosine
    // of 30 degrees. Each pair of factors, sn with cs and c30 with 0.5, has squares that add up to
    // 1, so a point keeps its bond length as its distance.
    const double sn = 0.8164904309201172, cs = 0.5773589665155304, c30 = 0.8660254037844386;
    std::int32_t nf = 0;
    for (std::int32_t i = 1; i <= s.natom; ++i) {
        const std::int32_t h = nb.n(0, i), hy = nb.n(1, i), n = nb.n(2, i);
        if (n == 0)
            continue;
        if (h + hy > 2) {
            std::string partners;
            for (int kind = 0; kind < 2; ++kind) {
                const auto& table = kind == 0 ? nb.heavy : nb.hydrogen;
                for (std::int32_t c = 0; c < nb.n(kind, i); ++c)
                    partners += (partners.empty() ? "" : ", ") +
                                atom_named(s, table[max_nghbrs * (i - 1) + c]);
            }
            stop({"EXTRA_PTS: too many nghbrs!! Atom " + atom_named(s, i) + " of " +
                      topology_named() + " carries " + std::to_string(n) +
                      " extra point(s) and is bonded to " + std::to_string(h + hy) + " atoms (" +
                      partners + ")",
                  "           an extra point's frame is built from at most 2 bonded atoms"});
        }
        if (n > 2)
            stop({"EXTRA_PTS: unexpected numep value: " + list_line({n})});
        // The tables were laid out for numextra frames, and one more would write beyond them. Two
        // points on one parent share a frame, so fewer may be used.
        if (nf >= f.numextra)
            stop({"EXTRA_PTS: more frames than extra points"});
        const std::int32_t k = nf++;
        const std::int32_t* heavy = nb.heavy.data() + max_nghbrs * (i - 1);
        const std::int32_t* hyd = nb.hydrogen.data() + max_nghbrs * (i - 1);
        const std::int32_t* eps = nb.extra.data() + max_nghbrs * (i - 1);
        o.parent[k] = i;
        o.numep[k] = n;
        o.eps[2 * k] = eps[0];
        o.eps[2 * k + 1] = n == 2 ? eps[1] : 0;
        std::int32_t type = 0, a1 = 0, a2 = i, a3 = 0;
        // The numbers of heavy and hydrogen partners choose the frame. With two partners the
        // parent is the middle atom: an oxygen bonded to a carbon and a hydrogen gets the carbon
        // as a1 and the hydrogen as a3.
        if (h == 1 && hy == 1) {
            type = 1, a1 = heavy[0], a3 = hyd[0];
        } else if (h == 2 && hy == 0) {
            type = 1, a1 = heavy[0], a3 = heavy[1];
        } else if (h == 0 && hy == 2) {
            // Type 3 is a passing mark for a single point on an atom with two hydrogens; it turns
            // the sign of the position further down and is then stored as type 1.
            type = n == 1 ? 3 : 1, a1 = hyd[0], a3 = hyd[1];
        } else if (h == 1 && hy == 0) {
            // With one heavy partner j the frame is centred on j, which must have exactly three
            // heavy partners and no hydrogen. If atom 4 is bonded to atom 2, and atom 2 to 1, 3
            // and 4, the frame atoms are 1, 2 and 3.
            type = 2;
            const std::int32_t j = heavy[0];
            a2 = j;
            if (nb.n(0, j) != 3 || nb.n(1, j) != 0)
                stop({"EXTRA_PTS: frtype 2 Should not be here",
                      list_line({i, j, nb.n(0, j), nb.n(1, j)})});
            const std::int32_t* jh = nb.heavy.data() + max_nghbrs * (j - 1);
            for (int m = 0; m < 3; ++m) {
                // The parent itself is passed over; a1 takes the first other partner and a3 the
                // next, with 0 standing for not yet set because atom numbers start at 1.
                if (jh[m] == i)
                    continue;
                (a1 == 0 ? a1 : a3) = jh[m];
            }
            if (a1 == 0 || a3 == 0)
                stop({"EXTRA_PTS: cannot find first or third frame point ",
                      list_line({"define: ", i, h, hy, n, a1, a3})});
        } else {
            stop({"EXTRA_PTS: unexpected numnghbr array: ", list_line({"define: ", i, h, hy, n})});
        }
        o.fa1[k] = a1;
        o.fa2[k] = a2;
        o.fa3[k] = a3;
        const std::int32_t* bt = nb.ep_bond_type.data() + max_nghbrs * (i - 1);
        // Bond types count from 1. The distances come from the bond parameters, not from the
        // coordinates.
        const double d1 = s.req[bt[0] - 1], d2 = n == 2 ? s.req[bt[1] - 1] : 0.0;
        double* l = o.local + 6 * k;
        std::fill(l, l + 6, 0.0);
        if (n == 1) {
            // A single point lies on the local z axis: a bond length of 0.15 gives z = 0.15, or z
            // = -0.15 for type 3.
            l[2] = type == 3 ? -d1 : d1;
            if (type == 3)
                type = 1;
        } else if (type == 1) {
            const Word4& name = s.atom_name[a2 - 1];
            // For these two names the points lie along y, on opposite sides of the parent. For
            // others they are also raised along z: with both lengths 0.7, y is 0.572 and -0.572
            // and z is 0.404 for both.
            if (name == std::string_view("S   ") || name == std::string_view("SH  ")) {
                l[1] = d1, l[4] = -d2;
            } else {
                l[1] = d1 * sn, l[2] = d1 * cs, l[4] = -d2 * sn, l[5] = d2 * cs;
            }
        } else {
            // Two points on a type 2 frame lie in the local x-z plane, mirrored in x: lengths of
            // 0.35 give x = 0.303 and -0.303, with z = 0.175.
            l[0] = d1 * c30, l[2] = d1 * 0.5, l[3] = -d2 * c30, l[5] = d2 * 0.5;
        }
        o.frtype[k] = type;
    }
    fr_ptr.number_of_frames = nf;
    if (ewald::ewcntrl.verbose > 3) {
        units::write_line(6, "frames:");
        for (std::int32_t k = 0; k < nf; ++k) {
            units::write(6, "(1x,2i7,1x,a4,7i7)",
                         {k + 1, o.parent[k], s.atom_name[o.parent[k] - 1].view(), o.numep[k],
                          o.eps[2 * k], o.eps[2 * k + 1], o.frtype[k], o.fa1[k], o.fa2[k],
                          o.fa3[k]});
            const double* l = o.local + 6 * k;
            units::write(6, "(1x,6(1x,f10.4))", {l[0], l[1], l[2], l[3], l[4], l[5]});
        }
    }
}

// The atoms of terms as 1-based numbers: first entries, and the absolute value of `last`.
struct Ends {
    std::vector<std::int32_t> first, last;
    void add(const std::int32_t* a, const std::int32_t* b, std::int32_t n) {
        for (std::int32_t k = 0; k < n; ++k) {
            first.push_back(atom_of(a[k]));
            last.push_back(atom_of(b[k]));
        }
    }
};

struct Bonded_pairs {
    std::vector<std::int32_t> lists[4]; // 1-1, 1-2, 1-3, 1-4: 2 per pair
    std::int32_t counts[4] = {};
};

void pairs_of(const Ends& e, std::int32_t capacity, const Neighbours& nb,
              std::vector<std::int32_t>& out, std::int32_t& n, const char* name) {
    out.assign(2 * std::size_t(capacity), 0);
    bool overflow = false;
    do_pairs(e.first.data(), e.last.data(), std::int32_t(e.first.size()), out.data(), n, capacity,
             nb.attach(), overflow);
    if (overflow)
        stop({std::string("fill_bonded: ") + name + " exceeded!!"});
    sort_pairs(out.data(), n, nb.natom);
}

// Builds the 1-1 pairs directly from the neighbour tables and the other three lists from the end
// atoms of bonds, angles and dihedrals. It must run before the term lists are trimmed, or the
// dropped terms would be missing from the pairs.
Bonded_pairs fill_bonded(const Extra_pts_lists& l, const Neighbours& nb) {
    Bonded_pairs p;
    const std::int32_t natom = nb.natom;
    const std::int32_t max11 = natom + fr_ptr.numextra;
    p.lists[0].assign(2 * std::size_t(max11), 0);
    std::int32_t& n11 = p.counts[0];
    const auto put11 = [&](std::int32_t a, std::int32_t b) {
        if (n11 >= max11)
            stop({"fill_bonded: max11 exceeded!!"});
        p.lists[0][2 * n11] = a;
        p.lists[0][2 * n11 + 1] = b;
        ++n11;
    };
    // Each parent is paired with its points, and two points on one parent with each other: parent
    // 5 with points 6 and 7 gives 5-6, 5-7 and 6-7.
    for (std::int32_t i = 1; i <= natom; ++i) {
        const std::int32_t n = nb.n(2, i);
        const std::int32_t* e = nb.extra.data() + max_nghbrs * (i - 1);
        for (std::int32_t k = 0; k < n; ++k)
            put11(i, e[k]);
        if (n == 2)
            put11(e[0], e[1]);
    }
    Ends b12, b13, b14;
    b12.add(l.bh1, l.bh2, l.nbonh);
    b12.add(l.ba1, l.ba2, l.nbona + l.nbond_pert);
    b13.add(l.th1, l.th3, l.ntheth);
    b13.add(l.ta1, l.ta3, l.ntheta + l.nangle_pert);
    b14.add(l.ph1, l.ph4, l.nphih);
    b14.add(l.pa1, l.pa4, l.nphia + l.ndihed_pert);
    pairs_of(b12, 3 * std::int32_t(b12.first.size()), nb, p.lists[1], p.counts[1], "max12");
    pairs_of(b13, 3 * std::int32_t(b13.first.size()), nb, p.lists[2], p.counts[2], "max13");
    pairs_of(b14, 12 * std::int32_t(b14.first.size()), nb, p.lists[3], p.counts[3], "max14");
    const std::int32_t verbose = ewald::ewcntrl.verbose;
    if (verbose >= 1)
        units::write(6, "(a,4i6)",
                     {"| EXTRA PTS fill_bonded: num11-14 = ", p.counts[0], p.counts[1], p.counts[2],
                      p.counts[3]});
    if (verbose >= 4)
        for (int k = 0; k < 4; ++k) {
            units::write_line(6, "$$$$$$$$$$$$$$$$$ 1-" + std::to_string(k + 1) +
                                     " pairs $$$$$$$$$$$$$$$$$$$$$$$$");
            for (std::int32_t m = 0; m < p.counts[k]; ++m)
                units::write(6, "(1x,i5,':',3x,'i,j = ',i5,1x,i5)",
                             {m + 1, p.lists[k][2 * m], p.lists[k][2 * m + 1]});
            units::write_line(6, std::string(52, '$'));
        }
    return p;
}

bool real(const std::vector<std::int32_t>& epowner, std::int32_t entry) {
    return epowner[atom_of(entry) - 1] == 0;
}

// Compacts a term list in place, keeping the terms whose end atoms are real.
void trim(std::int32_t* const atoms[], int natoms, std::int32_t* type, std::int32_t& count,
          const std::vector<std::int32_t>& epowner) {
    // kept never passes k, so a term is copied down only onto slots already read. If the second of
    // three terms ends on an extra point, the third moves into its place and count drops to 2.
    std::int32_t kept = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        if (!real(epowner, atoms[0][k]) || !real(epowner, atoms[natoms - 1][k]))
            continue;
        for (int a = 0; a < natoms; ++a)
            atoms[a][kept] = atoms[a][k];
        type[kept] = type[k];
        ++kept;
    }
    count = kept;
}

} // namespace

// The steps depend on their order. The neighbour tables come first, as the later steps read their
// partner rows or epowner, and trimming comes last, because the pair lists and the 1-4 list are
// made from the full term lists.
void init_extra_pts(Extra_pts_lists& l, const Extra_pts_system& s, double* x, std::int32_t* ix) {
    auto& ew = ewald::ewcntrl;
    std::int32_t named = 0;
    for (std::int32_t i = 0; i < s.natom; ++i)
        named += is_ep(s.atom_name[i]) ? 1 : 0;
    // numextra sized the frame tables, so it has to agree with the names before anything is
    // written to them.
    if (named != fr_ptr.numextra)
        stop({"Error in numextra_test: the topology's NUMEXTRA is " +
              std::to_string(fr_ptr.numextra) + ", but " + std::to_string(named) +
              " atoms are named as extra points"});
    // Without extra points the frames are switched off, whatever was asked for, and the function
    // returns below before it touches masses or term lists.
    if (named == 0)
        ew.frameon = 0;
    // Perturbed terms are stored right behind the ordinary ones and found by adding the counts.
    // Trimming shortens nbona, ntheta and nphia in place, after which the perturbed terms would no
    // longer follow directly.
    if (named > 0 && (l.nbond_pert > 0 || l.nangle_pert > 0 || l.ndihed_pert > 0))
        stop({"EXTRA_PTS: extra points with perturbed terms are not supported"});

    Neighbours nb(s.natom);
    fr_ptr.number_of_frames = 0;
    get_nghbrs(l, s, nb);
    if (named > 0)
        define_frames(s, nb, x, ix);
    const Bonded_pairs pairs = fill_bonded(l, nb);
    // The topology's exclusions are the run's: a topology may exclude pairs its bonds do not
    // join, or leave out pairs they do. Only extra points it leaves unexcluded get their parents'.
    if (ew.chngmask == 1 && named > 0) {
        const std::int32_t* lists[4] = {pairs.lists[0].data(), pairs.lists[1].data(),
                                        pairs.lists[2].data(), pairs.lists[3].data()};
        add_extra_point_exclusions(s.natom, s.numex, s.natex, s.nnb, lists, pairs.counts,
                                   nb.epowner.data());
    }

    const Dihedral_ends with_h{l.ph1, l.ph3, l.ph4, l.ph_type, l.nphih};
    const Dihedral_ends without_h{l.pa1, l.pa3, l.pa4, l.pa_type, l.nphia + l.ndihed_pert};
    const std::vector<std::int32_t> list14 =
        build_14nb(with_h, without_h, nb.attach(), s.natom, ew.frameon);
    std::copy(list14.begin(), list14.end(), ix + (fr_ptr.nb14_off - 1));
    // Each entry takes three integers, so a list of 36 integers counts as 12 entries.
    fr_ptr.number_nb14 = std::int32_t(list14.size() / 3);

    if (ew.frameon != 1)
        return;
    fix_masses(s.natom, nb.epowner.data(), s.nspm, s.atoms_per_molecule, s.molecule_mass, *s.tmass,
               *s.tmassinv, s.mass, s.massinv);
    std::int32_t* bh[] = {l.bh1, l.bh2};
    std::int32_t* ba[] = {l.ba1, l.ba2};
    std::int32_t* th[] = {l.th1, l.th2, l.th3};
    std::int32_t* ta[] = {l.ta1, l.ta2, l.ta3};
    std::int32_t* ph[] = {l.ph1, l.ph2, l.ph3, l.ph4};
    std::int32_t* pa[] = {l.pa1, l.pa2, l.pa3, l.pa4};
    // The type array is compacted along with the atoms, so term and type stay matched. The bonds
    // that tie extra points to their parents drop out here.
    trim(bh, 2, l.bh_type, l.nbonh, nb.epowner);
    trim(ba, 2, l.ba_type, l.nbona, nb.epowner);
    trim(th, 3, l.th_type, l.ntheth, nb.epowner);
    trim(ta, 3, l.ta_type, l.ntheta, nb.epowner);
    trim(ph, 4, l.ph_type, l.nphih, nb.epowner);
    trim(pa, 4, l.pa_type, l.nphia, nb.epowner);
}

void init_extra_pts_engine() {
    namespace mm = memory_module;
    auto& m = mm::memory;
    Extra_pts_lists l{mm::bonds_inc_hydrogen_1.data(),
                      mm::bonds_inc_hydrogen_2.data(),
                      mm::bonds_inc_hydrogen_type.data(),
                      mm::bonds_without_hydrogen_1.data(),
                      mm::bonds_without_hydrogen_2.data(),
                      mm::bonds_without_hydrogen_type.data(),
                      mm::angles_inc_hydrogen_1.data(),
                      mm::angles_inc_hydrogen_2.data(),
                      mm::angles_inc_hydrogen_3.data(),
                      mm::angles_inc_hydrogen_type.data(),
                      mm::angles_without_hydrogen_1.data(),
                      mm::angles_without_hydrogen_2.data(),
                      mm::angles_without_hydrogen_3.data(),
                      mm::angles_without_hydrogen_type.data(),
                      mm::dihedrals_inc_hydrogen_1.data(),
                      mm::dihedrals_inc_hydrogen_2.data(),
                      mm::dihedrals_inc_hydrogen_3.data(),
                      mm::dihedrals_inc_hydrogen_4.data(),
                      mm::dihedrals_inc_hydrogen_type.data(),
                      mm::dihedrals_without_hydrogen_1.data(),
                      mm::dihedrals_without_hydrogen_2.data(),
                      mm::dihedrals_without_hydrogen_3.data(),
                      mm::dihedrals_without_hydrogen_4.data(),
                      mm::dihedrals_without_hydrogen_type.data(),
                      m.nbonh,
                      m.nbona,
                      m.ntheth,
                      m.ntheta,
                      m.nphih,
                      m.nphia,
                      m.nbond_pert,
                      m.nangle_pert,
                      m.ndihed_pert};
    auto& mdr = run_options::mdr;
    // This must precede init_extra_pts, which reads both options.
    if (run_options::mdi.igb == 6 && fr_ptr.numextra > 0) {
        // The vacuum road reads no Ewald options: their defaults place and mask the points.
        ewald::ewcntrl.frameon = 1;
        ewald::ewcntrl.chngmask = 1;
    }
    Extra_pts_system s;
    s.natom = m.natom;
    s.atom_name = mm::atom_name.data();
    s.atom_type = mm::velmo_atom_type.data();
    s.numex = mm::number_excluded_atoms.data();
    s.natex = mm::excluded_atoms_list.data();
    s.nnb = m.nnb;
    s.nspm = run_options::mdi.nspm;
    s.atoms_per_molecule = mm::atoms_per_molecule.data();
    s.molecule_mass = mm::x.data() + (m.molecule_mass_off - 1);
    s.tmass = &mdr.tmass;
    s.tmassinv = &mdr.tmassinv;
    s.mass = mm::mass.data();
    s.massinv = mm::massinv.data();
    s.req = parms::req.data();
    init_extra_pts(l, s, mm::x.data(), mm::ix.data());
    // The check needs the finished 1-4 list, whose entries begin with the two atom numbers. It
    // goes by atom name because the neighbour tables of init_extra_pts no longer exist.
    if (run_options::mdi.igb == 6 && fr_ptr.number_nb14 > 0) {
        const std::int32_t* list14 = mm::ix.data() + (fr_ptr.nb14_off - 1);
        for (std::int32_t k = 0; k < fr_ptr.number_nb14; ++k) {
            const std::int32_t i = list14[3 * k], j = list14[3 * k + 1];
            if (is_ep(s.atom_name[i - 1]) || is_ep(s.atom_name[j - 1]))
                stop({list_line({"EXTRA_PTS: igb = 6 takes its 1-4 pairs from the dihedrals, "
                                 "which leave out the extra points: atoms",
                                 i, "and", j, "form a 1-4 pair with an extra point"})});
        }
    }
    if (ewald::ewcntrl.chngmask == 1) {
        // The rebuilt list may use the whole room of 2 nnb entries.
        std::int64_t total = 0;
        for (std::int32_t i = 0; i < m.natom; ++i)
            total += s.numex[i];
        // The view is laid over the same storage with the sum of the per-atom counts as its
        // length: counts of 3, 2 and 1 give 6 entries.
        mm::excluded_atoms_list = mm::Int_view(s.natex, total);
    }
}

} // namespace kestro

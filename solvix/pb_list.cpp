#include "solvix/pb_list.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/pb_partition.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"

namespace kestro::poisson_boltzmann {

namespace {

namespace sa = solvent_accessibility;
constexpr int out = 6;

[[noreturn]] void refuse(std::string_view routine, const std::string& text) {
    units::write_line(out, " PB Bomb in " + std::string(routine) + "(): " + text);
    mexit(out, 1);
}

struct Partition_counts {
    std::int32_t inatm = 0, outwat = 0, oution = 0;

    void store() const {
        poisson_boltzmann::inatm = inatm;
        poisson_boltzmann::outwat = outwat;
        poisson_boltzmann::oution = oution;
    }
};

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// Nearest integer, halves away from zero.
std::int64_t nint(double v) {
    return std::llround(v);
}

double dist2(std::span<const double> x, std::int64_t a, std::int64_t b) {
    const double dx = x[at(3 * a)] - x[at(3 * b)], dy = x[at(3 * a + 1)] - x[at(3 * b + 1)],
                 dz = x[at(3 * a + 2)] - x[at(3 * b + 2)];
    return dx * dx + dy * dy + dz * dz;
}

// The first atom of residue k (1-based), checked against the residue table and the atoms.
std::int64_t first_atom_of(std::string_view routine, std::span<const std::int32_t> rp,
                           std::int32_t k, std::int32_t natom, std::int32_t atoms) {
    if (k < 1 || at(k) >= rp.size())
        refuse(routine, "residue " + std::to_string(k) + " is not in the residue table");
    const std::int64_t a = rp[at(k - 1)];
    if (a < 1 || a + atoms - 1 > natom)
        refuse(routine, "residue " + std::to_string(k) + " starts at atom " + std::to_string(a) +
                            ", past the " + std::to_string(natom) + " atoms");
    return a;
}

void check_partition_arrays(std::string_view routine, std::int32_t natom,
                            std::span<const std::int32_t> outflag, std::span<const double> x) {
    if (natom < 0 || outflag.size() < at(natom) || x.size() < 3 * at(natom))
        refuse(routine, "atom arrays shorter than the " + std::to_string(natom) + " atoms");
}

void box_lines(const Box& b) {
    units::write(out, "(1x,a,3f10.3)", {"Xmin, Xmax, Xmax-Xmin:", b.xmin, b.xmax, b.xmax - b.xmin});
    units::write(out, "(1x,a,3f10.3)", {"Ymin, Ymax, Ymax-Ymin:", b.ymin, b.ymax, b.ymax - b.ymin});
    units::write(out, "(1x,a,3f10.3)", {"Zmin, Zmax, Zmax-Zmin:", b.zmin, b.zmax, b.zmax - b.zmin});
}

} // namespace

void write_box_edges(double x0, double y0, double z0, double x1, double y1, double z1) {
    const double c[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}, {x0, y0, z1},
                            {x1, y1, z0}, {x1, y0, z1}, {x0, y1, z1}, {x1, y1, z1}};
    // Corner pairs in the order of the draw commands.
    constexpr int edges[12][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {2, 4},
                                  {2, 6}, {3, 5}, {3, 6}, {7, 4}, {7, 6}, {7, 5}};
    for (const auto& e : edges) {
        const double* a = c[e[0]];
        const double* b = c[e[1]];
        units::write(out, "('draw line ','\"',3f9.3,'\" \"',3f9.3,'\"')",
                     {a[0], a[1], a[2], b[0], b[1], b[2]});
    }
}

void pb_atmpart(bool verbose, bool print, std::int32_t natom, const Solvent_residues& solvent,
                std::span<const std::int32_t> residue_pointer, std::span<std::int32_t> outflag,
                const double centre[3], double radius, double buffer, std::span<const double> x,
                std::int32_t cap_mode) {
    Partition_counts counts;
    constexpr std::string_view me = "pb_atmpart";
    check_partition_arrays(me, natom, outflag, x);
    const double r2 = (radius - buffer) * (radius - buffer);
    auto outside = [&](std::int64_t a) {
        const double dx = x[at(3 * (a - 1))] - centre[0], dy = x[at(3 * (a - 1) + 1)] - centre[1],
                     dz = x[at(3 * (a - 1) + 2)] - centre[2];
        return dx * dx + dy * dy + dz * dz > r2;
    };
    std::fill_n(outflag.begin(), at(natom), 0);
    counts = {};
    if (solvent.first_water == 0) {
        counts.inatm = natom;
    } else {
        counts.inatm = static_cast<std::int32_t>(
                           first_atom_of(me, residue_pointer, solvent.first_water, natom, 1)) -
                       1;
    }
    if (cap_mode == 2 && solvent.first_ion != 0)
        for (std::int32_t k = solvent.first_ion; k <= solvent.last_ion; ++k) {
            const std::int64_t a = first_atom_of(me, residue_pointer, k, natom, 1);
            if (outside(a)) {
                outflag[at(a - 1)] = 1;
                ++counts.oution;
            }
        }
    if (solvent.first_water != 0)
        for (std::int32_t k = solvent.first_water; k <= solvent.last_water; ++k) {
            const std::int64_t a = first_atom_of(me, residue_pointer, k, natom, 3);
            if (outside(a)) {
                outflag[at(a - 1)] = outflag[at(a)] = outflag[at(a + 1)] = 1;
                counts.outwat += 3;
            } else {
                counts.inatm += 3;
            }
        }
    counts.store();
    if (verbose && print)
        units::write(out, "(a,2i6,a,f6.3)",
                     {" Atoms are partitioned into two regions", counts.inatm - counts.oution,
                      counts.oution + counts.outwat, " with a buffer of", buffer});
}

void pb_atmpart2(bool verbose, bool print, std::int32_t natom, const Solvent_residues& solvent,
                 std::span<const std::int32_t> residue_pointer, std::span<std::int32_t> outflag,
                 double cutcap, std::span<const double> x) {
    Partition_counts counts;
    constexpr std::string_view me = "pb_atmpart2";
    check_partition_arrays(me, natom, outflag, x);
    const double d2 = cutcap * cutcap;
    std::int64_t nsol = solvent.first_water == 0
                            ? natom
                            : first_atom_of(me, residue_pointer, solvent.first_water, natom, 1) - 1;
    std::fill_n(outflag.begin(), at(natom), 0);
    counts = {};
    // Inside: closer than cutcap to some solute atom (the search stops at the first one).
    auto near_solute = [&](std::int64_t a) {
        for (std::int64_t j = 1; j <= nsol; ++j)
            if (dist2(x, j - 1, a - 1) < d2)
                return true;
        return false;
    };
    if (solvent.first_ion != 0) {
        const std::int64_t ions = solvent.last_ion - solvent.first_ion + 1;
        nsol = std::max<std::int64_t>(0, nsol - ions);
        for (std::int32_t k = solvent.first_ion; k <= solvent.last_ion; ++k) {
            const std::int64_t a = first_atom_of(me, residue_pointer, k, natom, 1);
            if (!near_solute(a)) {
                outflag[at(a - 1)] = 1;
                ++counts.oution;
            }
        }
        counts.inatm = static_cast<std::int32_t>(nsol + std::max<std::int64_t>(0, ions));
    } else {
        counts.inatm = static_cast<std::int32_t>(nsol);
    }
    if (solvent.first_water != 0)
        for (std::int32_t k = solvent.first_water; k <= solvent.last_water; ++k) {
            const std::int64_t a = first_atom_of(me, residue_pointer, k, natom, 3);
            if (near_solute(a)) {
                counts.inatm += 3;
            } else {
                outflag[at(a - 1)] = outflag[at(a)] = outflag[at(a + 1)] = 1;
                counts.outwat += 3;
            }
        }
    counts.store();
    if (verbose && print)
        units::write(out, "(a,2i6)",
                     {" Atoms are partitioned into two regions", counts.inatm - counts.oution,
                      counts.oution + counts.outwat});
}

void pb_atmpart3(bool verbose, bool print, std::int32_t natom, Box& live,
                 std::span<std::int32_t> liveflag, std::span<std::int32_t> realflag,
                 std::span<std::int32_t> outflag, std::span<const double> x) {
    constexpr std::string_view me = "pb_atmpart3";
    check_partition_arrays(me, natom, outflag, x);
    if (liveflag.size() < at(natom) || realflag.size() < at(natom) || sa::radi.size() < natom)
        refuse(me, "flag or radius arrays shorter than the atoms");
    const std::span<const double> radius(sa::radi.data(), at(natom));
    const bool given = live.xmin != 0 && live.xmax != 0 && live.ymin != 0 && live.ymax != 0 &&
                       live.zmin != 0 && live.zmax != 0;
    if (!given) {
        live = Box{9999, -9999, 9999, -9999, 9999, -9999};
        for (std::int32_t i = 0; i < natom; ++i) {
            if (liveflag[at(i)] == 0)
                continue;
            const double* p = &x[at(3 * i)];
            const double r = radius[at(i)];
            live.xmin = std::min(live.xmin, p[0] - r);
            live.xmax = std::max(live.xmax, p[0] + r);
            live.ymin = std::min(live.ymin, p[1] - r);
            live.ymax = std::max(live.ymax, p[1] + r);
            live.zmin = std::min(live.zmin, p[2] - r);
            live.zmax = std::max(live.zmax, p[2] + r);
        }
    }
    for (std::int32_t i = 0; i < natom; ++i) {
        const double* p = &x[at(3 * i)];
        const bool out_of_box = p[0] < live.xmin || p[0] > live.xmax || p[1] < live.ymin ||
                                p[1] > live.ymax || p[2] < live.zmin || p[2] > live.zmax;
        liveflag[at(i)] = out_of_box ? 0 : 1;
    }
    if (verbose && print) {
        units::write_line(out, " Bounding box identified for live atoms: ");
        box_lines(live);
        units::write_line(out, "------- VMD goodie --------");
        units::write_line(out, "#liveflag boundary Box");
        units::write_line(out, "draw materials off");
        units::write_line(out, "draw color white");
        write_box_edges(live.xmin, live.ymin, live.zmin, live.xmax, live.ymax, live.zmax);
        units::write_line(out, "--- End VMD goodie --------");
    }

    // The real box: the finest grid's span about the live box.
    const double h = savh[at(nfocus - 1)];
    auto span_of = [&](double lo_in, double hi_in, double& lo, double& hi) {
        const double c = static_cast<double>(nint((lo_in + hi_in) / 2.0 / h)) * h;
        const std::int64_t n = nint((hi_in - lo_in) / h) + nbuffer;
        const std::int64_t m = solvopt == 2
                                   ? 16 * static_cast<std::int64_t>(std::ceil(n / 16.0)) - 2
                                   : 2 * nint(n / 2.0);
        lo = c - static_cast<double>(m) * h / 2.0;
        hi = lo + static_cast<double>(m) * h;
    };
    Box real;
    span_of(live.xmin, live.xmax, real.xmin, real.xmax);
    span_of(live.ymin, live.ymax, real.ymin, real.ymax);
    span_of(live.zmin, live.zmax, real.zmin, real.zmax);
    double l = 0;
    for (double r : radius)
        l = std::max(l, r);
    l += 2.0 * sa::dprob;
    const Box wide{real.xmin - l, real.xmax + l, real.ymin - l,
                   real.ymax + l, real.zmin - l, real.zmax + l};
    for (std::int32_t i = 0; i < natom; ++i) {
        const double* p = &x[at(3 * i)];
        const bool strictly_inside = real.xmin < p[0] && p[0] < real.xmax && real.ymin < p[1] &&
                                     p[1] < real.ymax && real.zmin < p[2] && p[2] < real.zmax;
        const bool near = wide.xmin <= p[0] && p[0] <= wide.xmax && wide.ymin <= p[1] &&
                          p[1] <= wide.ymax && wide.zmin <= p[2] && p[2] <= wide.zmax;
        realflag[at(i)] = strictly_inside ? 1 : 0;
        outflag[at(i)] = near ? 0 : 1;
    }
    if (verbose && print) {
        units::write_line(out, " Corrected bounding box identified for real atoms: ");
        box_lines(real);
        units::write_line(out, " Corrected bounding box identified for outside atoms: ");
        box_lines(wide);
        units::write_line(out, "------- VMD goodie --------");
        units::write_line(out, "#realflag boundary Box");
        units::write_line(out, "draw materials off");
        units::write_line(out, "draw color red");
        write_box_edges(real.xmin, real.ymin, real.zmin, real.xmax, real.ymax, real.zmax);
        units::write_line(out, "#outflag boundary Box");
        units::write_line(out, "draw color yellow");
        write_box_edges(wide.xmin, wide.ymin, wide.zmin, wide.xmax, wide.ymax, wide.zmax);
        units::write_line(out, "--- End VMD goodie --------");
    }
}

void pb_atmlist(bool verbose, bool print, const Pair_list_input& in, const Pair_list& o) {
    constexpr std::string_view me = "pb_atmlist";
    const std::int64_t n = in.natom;
    const std::int64_t nt = in.ntypes;
    if (n < 0 || in.outflag.size() < at(n) || in.acrd.size() < at(3 * n) ||
        in.nshrt.size() < at(n + 1) || o.nex.size() < at(n) ||
        o.iex.size() < at(max_exclusions * n) || o.iar1pb.size() < at(4 * (n + 1)) ||
        o.maxnba < 0 || o.iprshrt.size() < at(o.maxnba) || o.cn1pb.size() < at(o.maxnba) ||
        o.cn2pb.size() < at(o.maxnba) || o.cn3pb.size() < at(o.maxnba) ||
        (!in.pqr && (in.atom_type_index.size() < at(n) || in.charge.size() < at(n) ||
                     in.nonbonded_parm_index.size() < at(nt * nt))))
        refuse(me, "pair-list arrays shorter than the " + std::to_string(n) + " atoms need");
    const std::int64_t listed = n > 0 ? in.nshrt[at(n)] : 0;
    if (in.excluded_atoms_list.size() < at(std::max<std::int64_t>(0, listed)))
        refuse(me, "the excluded-atoms list is shorter than its counts");

    // Both directions of every listed exclusion, for the candidate test.
    std::vector<std::vector<std::int32_t>> excluded(at(n + 1));
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t k = in.nshrt[at(i - 1)] + 1; k <= in.nshrt[at(i)]; ++k) {
            const std::int32_t j = in.excluded_atoms_list[at(k - 1)];
            if (j == 0)
                continue;
            if (j < 0 || j > n)
                refuse(me, "excluded atom " + std::to_string(j) + " is not an atom");
            excluded[at(i)].push_back(j);
            excluded[at(j)].push_back(static_cast<std::int32_t>(i));
        }

    std::fill(o.iar1pb.begin(), o.iar1pb.begin() + 4, 0);
    std::fill_n(o.nex.begin(), at(n), 0);
    std::fill_n(o.iprshrt.begin(), at(o.maxnba), 0);
    std::fill_n(o.cn1pb.begin(), at(o.maxnba), 0.0);
    std::fill_n(o.cn2pb.begin(), at(o.maxnba), 0.0);
    std::fill_n(o.cn3pb.begin(), at(o.maxnba), 0.0);

    std::vector<std::int64_t> mark(at(n + 1), 0);
    std::vector<std::int32_t> tmpex, tmppb, tmpsa, tmpnb;
    for (auto* v : {&tmpex, &tmppb, &tmpsa, &tmpnb})
        v->reserve(1024);
    std::int64_t ntot = 0;
    auto push = [](std::vector<std::int32_t>& v, std::int64_t j) {
        if (v.size() >= static_cast<std::size_t>(max_neighbours)) {
            units::write_line(out, "PB bomb in pb_atmlist(): MAXNEI too short");
            mexit(out, 1);
        }
        v.push_back(static_cast<std::int32_t>(j));
    };
    auto exclude = [&](std::int64_t a, std::int64_t partner) {
        std::int32_t& c = o.nex[at(a - 1)];
        if (c >= max_exclusions)
            refuse(me, "atom " + std::to_string(a) + " has more than " +
                           std::to_string(max_exclusions) + " exclusion partners");
        ++c;
        o.iex[at((a - 1) * max_exclusions + c - 1)] = static_cast<std::int32_t>(partner);
    };

    for (std::int64_t i = 1; i <= n; ++i) {
        std::int32_t* ends = &o.iar1pb[at(4 * i)];
        if (in.outflag[at(i - 1)] == 1) {
            std::fill(ends, ends + 4, static_cast<std::int32_t>(ntot));
            continue;
        }
        for (std::int32_t j : excluded[at(i)])
            mark[at(j)] = i;
        tmpex.clear();
        tmppb.clear();
        tmpsa.clear();
        tmpnb.clear();
        const double* xi = &in.acrd[at(3 * (i - 1))];
        for (std::int64_t j = 1; j <= n; ++j) {
            if (!(in.outflag[at(j - 1)] != 0 || j > i))
                continue;
            if (mark[at(j)] == i) {
                push(tmpex, j);
                continue;
            }
            const double* xj = &in.acrd[at(3 * (j - 1))];
            const double dx = xi[0] - xj[0], dy = xi[1] - xj[1], dz = xi[2] - xj[2];
            const double d2 = dx * dx + dy * dy + dz * dz;
            if (d2 <= in.cutfd)
                push(tmppb, j);
            else if (d2 <= in.cutsa)
                push(tmpsa, j);
            else if (d2 <= in.cutnb)
                push(tmpnb, j);
        }
        const std::int64_t need =
            static_cast<std::int64_t>(tmpex.size() + tmppb.size() + tmpsa.size() + tmpnb.size());
        if (ntot + need > o.maxnba) {
            units::write_line(out, "    PB Bomb in pb_atmlist(): maxnba too short");
            mexit(out, 1);
        }
        for (std::int32_t j : tmpex) {
            o.iprshrt[at(ntot++)] = j;
            exclude(i, j);
            exclude(j, i);
        }
        ends[0] = static_cast<std::int32_t>(ntot);
        if (!in.pqr && (in.atom_type_index[at(i - 1)] < 1 || in.atom_type_index[at(i - 1)] > nt))
            refuse(me, "atom " + std::to_string(i) + " has type " +
                           std::to_string(in.atom_type_index[at(i - 1)]));
        const std::int64_t ti = in.pqr ? 0 : nt * (in.atom_type_index[at(i - 1)] - 1);
        const double q = in.pqr ? 0.0 : -in.charge[at(i - 1)];
        int section = 1;
        for (const auto* shell : {&tmppb, &tmpsa, &tmpnb}) {
            for (std::int32_t j : *shell) {
                o.iprshrt[at(ntot)] = j;
                if (!in.pqr) {
                    const std::int32_t tj = in.atom_type_index[at(j - 1)];
                    if (tj < 1 || tj > nt)
                        refuse(me, "atom " + std::to_string(j) + " has type " + std::to_string(tj));
                    const std::int32_t p = in.nonbonded_parm_index[at(ti + tj - 1)];
                    if (p > 0 && (at(p) > in.cn1.size() || at(p) > in.cn2.size()))
                        refuse(me, "type-pair index " + std::to_string(p) +
                                       " is past the Lennard-Jones tables");
                    o.cn1pb[at(ntot)] = p > 0 ? in.cn1[at(p - 1)] : 0.0;
                    o.cn2pb[at(ntot)] = p > 0 ? in.cn2[at(p - 1)] : 0.0;
                    o.cn3pb[at(ntot)] = q * in.charge[at(j - 1)];
                }
                ++ntot;
            }
            ends[section++] = static_cast<std::int32_t>(ntot);
        }
    }
    if (verbose && print)
        units::write(out, "(2x,a,i9)", {"NB-update: atom-based nb list", ntot});
}

} // namespace kestro::poisson_boltzmann

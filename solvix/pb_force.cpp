/*
 * Computes the Poisson-Boltzmann energies and forces of one call from topology-order atoms. The
 * atoms are flagged inside or outside, copied into the module arrays in PB order, and then used
 * for the pair list, the grids, the surfaces, the finite-difference solve and the direct sums; the
 * forces return to topology order through mapout. The order of these steps matters, because each
 * reads module state that an earlier one wrote, above all inatm, outflag and acrd. Positions saved
 * at each grid set-up let a later check decide whether the grid must be set up again, by raising
 * flags that the next call acts on.
 */
#include "solvix/pb_force.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/run_options.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_direct.h"
#include "solvix/pb_fdfrc.h"
#include "solvix/pb_list.h"
#include "solvix/pb_mpfrc.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/timer.h"

namespace kestro::poisson_boltzmann {
namespace {

namespace sa = solvent_accessibility;
using pb_module::pb_mdi;
using pb_module::pb_mdl;
using pbtimer_module::pbtimer_start;
using pbtimer_module::pbtimer_stop;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;

// Topology-order positions of the last grid set-up, for pb_refresh_due, and the fill ratio
// before the grid set-up of the first call could raise it.
std::vector<double> grid_positions;
double setup_fillratio = 0;

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// Views the array without copying, so the span is invalid once the array is released or allocated
// again; callers here build it anew for each use.
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), at(a.size())};
}

// A radius of 0 means that there is no sphere, which is what direct_terms tests before the
// multipole term.
struct Cap_sphere {
    double x = 0, y = 0, z = 0, radius = 0;
};

// Atom arrays without the cap sphere's entry 0: all but cap kind 1 (see pb_init).
bool normal_road(std::int32_t cap_kind) {
    return cap_kind != 1;
}

// The caps with a cap sphere: the water cap of the topology (1) and the water cap with ions (2).
bool cap_sphere(std::int32_t cap_kind) {
    return cap_kind == 1 || cap_kind == 2;
}

// Cap kinds that split the atoms into an inside and an outside region by themselves; mpopt 1
// splits them too, which pb_force tests separately.
bool capped(std::int32_t cap_kind) {
    return cap_kind == 2 || cap_kind == 5;
}

// The water and ion residues of the run options.
Solvent_residues solvent() {
    return {mdi.settle_int1, mdi.settle_int2, mdi.settle_int4, mdi.settle_int5};
}

void check_input(const Pb_force_input& in, std::span<double> f) {
    // Negative counts are raised to 0 before the conversion to an unsigned size, where -1 would
    // turn into a huge number. The plain tests of natom and ntypes below then reject them.
    const auto n = at(std::max(in.natom, 0));
    const auto nt = at(std::max(in.ntypes, 0));
    if (in.natom < 1 || in.ntypes < 1 || in.x.size() < 3 * n || f.size() < 3 * n ||
        in.charge.size() < n || in.atom_type_index.size() < n ||
        in.nonbonded_parm_index.size() < nt * nt || in.residue_pointer.size() < 2)
        fatal_line(" PB Bomb in pb_force(): the atom, type or residue arrays do not hold " +
                   std::to_string(in.natom) + " atoms and " + std::to_string(in.ntypes) + " types");
    if (acrg.size() < static_cast<std::int64_t>(n) ||
        outflag.size() < static_cast<std::int64_t>(n) ||
        mapout.size() < static_cast<std::int64_t>(n) ||
        acrd.size() < 3 * static_cast<std::int64_t>(n))
        fatal_line(" PB Bomb in pb_force(): the PB arrays are not set up for " +
                   std::to_string(in.natom) + " atoms");
}

// Step 4: the inside and outside regions of a grid set-up, or the flags of the last one.
void partition(const Pb_force_input& in, const Cap_sphere& cap, bool partitioned) {
    const std::int32_t cap_kind = boxi.ifcap;
    const auto n = at(in.natom);
    const std::span<std::int32_t> flags(outflag.data(), n);
    // The regions are decided only when the grid is set up, so between set-ups an atom keeps its
    // region even if it crosses the cap boundary.
    if (pb_mdl.grid_due) {
        const double centre[3] = {cap.x, cap.y, cap.z};
        const double cap_centre[3] = {boxr.xcap, boxr.ycap, boxr.zcap};
        // mpopt 1 takes precedence over the cap kind and uses the enlarged radius with sepbuf,
        // while cap kind 2 alone uses the bare cutcap and a zero buffer. In ligand mode without a
        // split, the flags are left as they are.
        if (mpopt == 1)
            pb_atmpart(pb_mdl.verbose_on, pb_mdl.print_due, in.natom, solvent(), in.residue_pointer,
                       flags, centre, cap.radius, sepbuf, in.x, cap_kind);
        else if (cap_kind == 2)
            pb_atmpart(pb_mdl.verbose_on, pb_mdl.print_due, in.natom, solvent(), in.residue_pointer,
                       flags, cap_centre, boxr.cutcap, 0.0, in.x, cap_kind);
        else if (cap_kind == 5)
            pb_atmpart2(pb_mdl.verbose_on, pb_mdl.print_due, in.natom, solvent(),
                        in.residue_pointer, flags, boxr.cutcap, in.x);
        else if (ligand == 0)
            std::fill(flags.begin(), flags.end(), 0);
        // Without a split every atom counts as inside.
        if (!partitioned)
            inatm = in.natom;
    } else if (partitioned) {
        // load leaves outflag in PB order, so the topology-order flags it saved must come back
        // before it sorts the atoms again. Sorting by PB-order flags would send atoms to the wrong
        // positions.
        if (outflagorig.size() < static_cast<std::int64_t>(n))
            fatal_line(" PB Bomb in pb_force(): no partition was saved before this call");
        std::copy_n(outflagorig.data(), n, flags.begin());
    }
}

// Step 5: positions and charges in PB order.
void load(const Pb_force_input& in, bool partitioned, std::size_t a0, std::vector<double>& q) {
    const std::int32_t natom = in.natom;
    double* X = acrd.data() + a0;
    // Puts topology atom i at PB position p, both counted from 1. q keeps the input charge for the
    // pair list and the direct sums, acrg gets it divided by charge_unit, and mapout records p for
    // the return of the forces.
    auto place = [&](std::int32_t i, std::int32_t p) {
        const auto s = at(i - 1), d = at(p - 1);
        for (std::size_t c = 0; c < 3; ++c)
            X[3 * d + c] = in.x[3 * s + c];
        q[d] = in.charge[s];
        acrg.data()[d] = in.charge[s] / charge_unit;
        mapout.data()[s] = p;
    };
    // Without a split PB order equals topology order, and outflag needs neither saving nor
    // rewriting.
    if (!partitioned) {
        for (std::int32_t i = 1; i <= natom; ++i)
            place(i, i);
        return;
    }
    const std::int32_t fw = solvent().first_water;
    if (fw < 1 || at(fw) >= in.residue_pointer.size())
        fatal_line(" PB Bomb in pb_force(): the inside and outside regions need the cap waters; "
                   "first water residue " +
                   std::to_string(fw) + " is not in the topology");
    // First atom of the first water residue, counted from 1. The value natom + 1 is accepted and
    // means no atoms to sort, so the loops from first onwards are empty.
    const std::int32_t first = in.residue_pointer[at(fw - 1)];
    if (first < 1 || first > natom + 1 || inatm < first - 1 || inatm > natom)
        fatal_line(" PB Bomb in pb_force(): " + std::to_string(inatm) +
                   " inside atoms do not fit the first water atom " + std::to_string(first));
    // Atoms before the first water keep their places and belong to the inside region whatever
    // their flags say.
    for (std::int32_t i = 1; i < first; ++i)
        place(i, i);
    // Inside atoms fill first..inatm and outside atoms inatm + 1..natom, both keeping their
    // relative order. With natom 9, first 4, inatm 6 and flags 1 1 1 0 0 0 for atoms 4 to 9, atoms
    // 4, 5, 6 go to 7, 8, 9 and atoms 7, 8, 9 to 4, 5, 6.
    std::int32_t inside = first, outside = inatm + 1;
    for (std::int32_t i = first; i <= natom; ++i) {
        const bool out = outflag.data()[at(i - 1)] != 0;
        // Tested before each placement, so no atom lands in the other region. The two ranges
        // together have exactly as many places as there are atoms to sort, so if neither overflows
        // both end full and mapout is a permutation.
        if (out ? outside > natom : inside > inatm)
            fatal_line(" PB Bomb in pb_force(): the outside flags do not match " +
                       std::to_string(inatm) + " inside atoms");
        place(i, out ? outside++ : inside++);
    }
    if (outflagorig.size() != outflag.size()) {
        outflagorig.release();
        if (!outflagorig.allocate(outflag.size()))
            fatal_line(" PB Bomb in pb_force(): cannot allocate outflagorig");
    }
    // Must come before the loop below, which overwrites the topology-order flags with PB-order
    // ones.
    std::copy(outflag.begin(), outflag.end(), outflagorig.begin());
    for (std::int32_t p = first; p <= natom; ++p)
        outflag.data()[at(p - 1)] = p <= inatm ? 0 : 1;
}

// Steps 6 and 9: the pair list from the PB-order positions.
void pair_list(const Pb_force_input& in, std::size_t a0, const std::vector<double>& q) {
    // Charges, positions and flags go in by PB order, so load has to run before this. The results
    // land directly in the module arrays that the surface and direct-sum steps read.
    const auto n = at(in.natom);
    Pair_list_input li;
    li.natom = in.natom;
    li.ntypes = in.ntypes;
    li.pqr = pb_mdi.pqr_input != 0;
    li.atom_type_index = in.atom_type_index;
    li.nonbonded_parm_index = in.nonbonded_parm_index;
    li.excluded_atoms_list = in.excluded_atoms_list;
    li.nshrt = whole(nshrt);
    li.cn1 = in.cn1;
    li.cn2 = in.cn2;
    li.charge = q;
    li.acrd = std::span<const double>(acrd.data() + a0, 3 * n);
    li.outflag = std::span<const std::int32_t>(outflag.data(), n);
    li.cutnb = cutnb;
    li.cutsa = cutsa;
    li.cutfd = cutfd;
    const Pair_list out{maxnba,         whole(nex),   whole(iex),   whole(iar1pb),
                        whole(iprshrt), whole(cn1pb), whole(cn2pb), whole(cn3pb)};
    pb_atmlist(pb_mdl.verbose_on, pb_mdl.print_due, li, out);
}

// natom sizes the position array, while count says how many of its leading atoms are processed.
// This works because load puts the inside atoms first.
sa::Sa_driver_input surface_input(std::int32_t natom, std::int32_t count, std::size_t a0) {
    sa::Sa_driver_input s;
    s.verbose = pb_mdl.verbose_on;
    s.print = pb_mdl.print_due;
    s.pqr = pb_mdi.pqr_input;
    s.sasopt = sasopt;
    s.inp = mdi.inp;
    s.natom = natom;
    s.natom_processed = count;
    s.ndosas = pb_mdi.ndosas;
    s.ligand = ligand;
    s.no_arcs = 0;
    s.acrd = std::span<const double>(acrd.data() + a0, 3 * at(natom));
    s.iar1pb = whole(iar1pb);
    s.iprshrt = whole(iprshrt);
    return s;
}

// Step 7: the focusing region of ligand mode and the grids of this call.
void grids(const Pb_force_input& in, const Cap_sphere& cap, std::size_t a0) {
    const std::int32_t cap_kind = boxi.ifcap;
    const auto n = at(in.natom);
    if (mpopt == 2 || !pb_mdl.grid_due)
        return;
    if (ligand == 1) {
        // The module box goes in as the starting region and is written back afterwards, so that
        // pb_setgrd sees the region as pb_atmpart3 left it.
        Box live{xmin, xmax, ymin, ymax, zmin, zmax};
        pb_atmpart3(pb_mdl.verbose_on, pb_mdl.print_due, in.natom, live, whole(liveflag),
                    whole(realflag), std::span<std::int32_t>(outflag.data(), n),
                    std::span<const double>(acrd.data() + a0, 3 * n));
        xmin = live.xmin;
        xmax = live.xmax;
        ymin = live.ymin;
        ymax = live.ymax;
        zmin = live.zmin;
        zmax = live.zmax;
    }
    // Cap kinds 2 and 5 pass only the inside atoms to the grid set-up; mpopt 1 without such a cap
    // passes all of them.
    const std::int32_t count = capped(cap_kind) ? inatm : in.natom;
    if (pb_mdl.first_call)
        setup_fillratio = fillratio;
    pb_setgrd(mdi.ipb, pb_mdl.verbose_on, pb_mdl.print_due, pb_mdl.first_call, pb_mdl.grid_due,
              cap_kind, 1, count, cap.x, cap.y, cap.z, cap.radius);
    // Copied from in.x and not from acrd, whose atoms may be reordered, so pb_refresh_due can
    // compare entry by entry.
    grid_positions.assign(in.x.begin(), in.x.begin() + static_cast<std::ptrdiff_t>(3 * n));
}

void finite_difference(const Pb_force_input& in, std::span<double> fs, double& evdw, double& efd) {
    const std::int32_t cap_kind = boxi.ifcap;
    // Leaves fs and efd at the zeros set by pb_force, so the later energy sums get no
    // finite-difference part.
    if (nocharge == 1 || noradius == 1) {
        evdw = 0;
        return;
    }
    if (epsin != epsout && mpopt == 2) {
        units::write(6, "(a)", {"PB Bomb in pb_force(): Unknown FD force call option"});
        mexit(6, 1);
    }
    Fdfrc_call c;
    c.verbose_on = pb_mdl.verbose_on;
    c.print_due = pb_mdl.print_due;
    c.grid_due = pb_mdl.grid_due;
    c.fd_on = in.fd_on;
    c.cap_kind = cap_kind;
    c.ipb = mdi.ipb;
    c.inp = mdi.inp;
    // The atom count shrinks to the inside region only if the dielectrics differ and the cap
    // splits the atoms. With equal dielectrics all atoms take part.
    c.natom = epsin != epsout && capped(cap_kind) ? inatm : in.natom;
    c.ndecres = in.ndecomp;
    c.idecomp = in.idecomp;
    c.irespw = in.irespw;
    c.residue_pointer = in.residue_pointer;
    c.first_cap_water = solvent().first_water;
    c.first_cap_ion = solvent().first_ion;
    c.pb_step = pb_mdi.pb_step;
    c.npbgrid = pb_mdi.npbgrid;
    c.nstlim = mdi.nstlim;
    c.decpair = in.decpair;
    pb_fdfrc(c, fs, evdw, efd);
}

// Step 13: the multipole term, the direct sums and the energy combination.
void direct_terms(const Pb_force_input& in, const Cap_sphere& cap, std::size_t a0,
                  const std::vector<double>& q, std::span<double> fs, double efd, double& evdw,
                  double& eelt, double& epol) {
    const std::int32_t cap_kind = boxi.ifcap;
    const std::int32_t natom = in.natom;
    const auto n = at(natom);
    const std::span<const double> X(acrd.data() + a0, 3 * n);
    double emp = 0;
    pbtimer_start(9);
    if (mpopt != 0 && epsin != epsout) {
        // Written as a negated comparison so that a NaN radius is refused as well as 0. Only cap
        // kinds 1 and 2 give the sphere a radius.
        if (!(cap.radius > 0))
            fatal_line(" PB Bomb in pb_force(): the multipole term (mpopt " +
                       std::to_string(mpopt) + ") needs the cap sphere, which cap kind " +
                       std::to_string(cap_kind) + " does not have");
        const Multipole_sphere sp{lmax, cap.radius, cap.x, cap.y, cap.z, epsin, epsout};
        // Under mpopt 1 the multipole term covers the outside atoms alone: with inatm 6 of 9 atoms
        // it runs from 7 to 9. Otherwise it starts at the first atom.
        const std::int32_t first = mpopt == 1 ? inatm + 1 : 1;
        pb_mpfrc(natom, first, natom, sp, std::span<const double>(acrg.data(), n), X, fs, emp);
    }
    pbtimer_stop(9);

    pbtimer_start(10);
    // With eneopt 4 no direct sum is made, so eelt is still 0 here and evdw keeps what the
    // finite-difference step left.
    if (eneopt != 4) {
        Direct_context dc;
        dc.on = in.direct_on;
        dc.idecomp = in.idecomp;
        dc.decpair = in.decpair;
        dc.cap_mode = cap_kind;
        dc.outflag = std::span<const std::int32_t>(outflag.data(), n);
        // Under cap kinds 2 and 5 the pair sums get inatm as their limit, which again relies on
        // the inside atoms coming first.
        const std::int32_t limit = capped(cap_kind) ? inatm : natom;
        auto with_cut = [&] {
            pb_directwtcut(dc, natom, limit, whole(iprshrt), whole(iar1pb), whole(cn1pb),
                           whole(cn2pb), whole(cn3pb), X, fs, eelt, evdw);
        };
        // With pqr input the direct sum is made only for the split caps. Otherwise cutnb 0 selects
        // the sum without cutoff, which works from the topology tables and exclusions instead of
        // the pair list.
        if (pb_mdi.pqr_input != 0) {
            if (capped(cap_kind))
                with_cut();
        } else if (cutnb == 0) {
            Direct_topology t;
            t.natom = natom;
            t.inatm = inatm;
            t.ntypes = in.ntypes;
            t.eneopt = eneopt;
            t.first_water = solvent().first_water;
            t.last_water = solvent().last_water;
            t.first_ion = solvent().first_ion;
            t.residue_pointer = in.residue_pointer;
            t.atom_type_index = in.atom_type_index;
            t.nonbonded_parm_index = in.nonbonded_parm_index;
            t.nex = whole(nex);
            t.iex = whole(iex);
            t.cn1 = in.cn1;
            t.cn2 = in.cn2;
            std::int32_t proatm = 0;
            pb_directnocut(dc, t, proatm, q, X, fs, eelt, evdw);
        } else {
            with_cut();
        }
    }
    pbtimer_stop(10);

    // epsin is stored times eps0: this divides by the entered interior dielectric.
    eelt = eelt * eps0 / epsin;
    // Only the direct sum was scaled above; efd and emp enter unscaled, so the scaling must stay
    // ahead of this switch. With an entered interior dielectric of 2, a direct sum of -100 arrives
    // here as -50.
    switch (eneopt) {
    case 1:
        // These boundary options keep the grid energy apart as epol; the others fold everything
        // into eelt. With efd -30, emp 0 and eelt -50, bcopt 6 gives eelt -50 and epol -30, while
        // bcopt 5 gives eelt -80 and epol 0.
        if (bcopt == 2 || (bcopt >= 6 && bcopt <= 9)) {
            epol = efd + emp;
        } else {
            eelt = efd + eelt + emp;
            epol = 0;
        }
        break;
    case 4:
        eelt = efd;
        epol = 0;
        break;
    default:
        epol = efd + emp;
        break;
    }
}

} // namespace

// The three energies are overwritten, but forces are added to f, so the caller must clear f if it
// wants these forces alone.
void pb_force(const Pb_force_input& in, std::span<double> f, double& evdw, double& eelt,
              double& epol) {
    check_input(in, f);
    const std::int32_t natom = in.natom;
    const std::int32_t cap_kind = boxi.ifcap;
    const auto n = at(natom);
    const bool normal = normal_road(cap_kind);
    const bool partitioned = mpopt == 1 || capped(cap_kind);
    // On the water-cap road column 0 of acrd is the cap sphere and the atoms follow.
    const std::size_t a0 = normal ? 0 : 3;

    // q and fs are in PB order and start at zero for each call; only the last loop brings fs back
    // to topology order.
    std::vector<double> q(n, 0.0), fs(3 * n, 0.0);
    Cap_sphere cap;
    evdw = eelt = epol = 0;
    double efd = 0;
    if (mpopt == 1 && !cap_sphere(cap_kind))
        fatal_line(" PB Bomb in pb_force(): the multipole term (mpopt 1) needs the cap sphere, "
                   "which cap kind " +
                   std::to_string(cap_kind) + " does not have");

    if (cap_sphere(cap_kind))
        cap = {boxr.xcap, boxr.ycap, boxr.zcap, boxr.cutcap + 2.0};
    // Cap kind 1 stores the sphere as entry 0 of the atom arrays. It is rewritten on each call,
    // before any step reads those arrays.
    if (!normal) {
        sa::radi.data()[0] = cap.radius;
        acrd.data()[0] = cap.x;
        acrd.data()[1] = cap.y;
        acrd.data()[2] = cap.z;
        sa::radip3.data()[0] = cap.radius;
        sa::nzratm.data()[0] = 0;
    }

    pbtimer_start(8);
    partition(in, cap, partitioned);
    // With pqr input nothing is loaded: acrd, acrg and mapout keep what the module holds, and q
    // stays zero.
    if (pb_mdi.pqr_input == 0)
        load(in, partitioned, a0, q);
    // The list needs the PB-order positions, so it follows load. The request is cleared even when
    // all three cutoffs are 0 and no list is built.
    if (pb_mdi.atmlist_due == 1) {
        if (std::max({cutsa, cutnb, cutfd}) > 0)
            pair_list(in, a0, q);
        pb_mdi.reslist_due = 0;
        pb_mdi.atmlist_due = 0;
    } else {
        pb_mdi.reslist_due = 0;
    }
    pbtimer_stop(8);

    pbtimer_start(16);
    grids(in, cap, a0);
    pbtimer_stop(16);

    pbtimer_start(24);
    // Cap kind 5 runs the first surface pass on the inside atoms only.
    const std::int32_t count = cap_kind == 5 ? inatm : natom;
    if (ligand == 1 && (cap_kind == 0 || cap_kind == 5)) {
        sa::sa_init(pb_mdl.verbose_on, pb_mdl.print_due, natom, count, cap_kind, sa::dprob,
                    whole(sa::radi), whole(sa::radip), whole(sa::radip2),
                    std::span<const std::int32_t>(outflag.data(), n));
        sa::sa_driver(surface_input(natom, count, a0), pb_mdi.sas_counter);
    }
    pbtimer_stop(24);
    // Ligand mode builds the pair list again whether or not it was due, since the list reads
    // outflag and grids hands those flags to pb_atmpart3 as writable. The surface pass then covers
    // all atoms.
    if (ligand == 1) {
        pair_list(in, a0, q);
        sa::sa_driver(surface_input(natom, natom, a0), pb_mdi.sas_counter);
    }

    pbtimer_start(15);
    finite_difference(in, fs, evdw, efd);
    pbtimer_stop(15);

    pbtimer_start(16);
    // Every road whose maps came from the atom surfaces releases them.
    if (sasopt <= 2 && (cap_kind == 0 || cap_kind == 2 || cap_kind == 5)) {
        sa::sa_free();
        if (in.ndecomp > 1)
            pb_mdi.sas_counter = pb_mdi.ndosas;
    }
    pbtimer_stop(16);

    // A negative saopt ends the call after the solve: f is not touched, eelt and epol stay 0 and
    // the finite-difference energy is dropped.
    if (saopt < 0)
        return;
    direct_terms(in, cap, a0, q, fs, efd, evdw, eelt, epol);
    if (pb_mdi.pqr_input == 0)
        for (std::size_t i = 0; i < n; ++i) {
            // mapout counts from 1. Topology atom 4 (i = 3) at PB position 7 gives p = 6, so
            // fs[18..20] is added to f[9..11]. With pqr input this is skipped and f receives
            // nothing.
            const auto p = at(mapout.data()[i] - 1);
            for (std::size_t c = 0; c < 3; ++c)
                f[3 * i + c] += fs[3 * p + c];
        }
}

// Does more than answer: when it returns true it has already requested the new set-up. Before the
// first grid, or while a set-up is already due, it returns false and changes nothing.
bool pb_refresh_due(std::span<const double> x) {
    if (grid_positions.empty() || pb_mdl.grid_due)
        return false;
    // A changed number of coordinates skips the distance test and counts as due, since the saved
    // positions no longer match atom by atom.
    if (grid_positions.size() == x.size()) {
        // The limit is a fraction of the savh entry of the last focusing level. With a fraction of
        // 0.5 and 0.5 in savh it is 0.25, so a shift of 0.3 triggers (0.09 > 0.0625). Shifts are
        // measured from the last grid set-up, not the last step, so slow drift adds up.
        const double limit = refresh_fraction * savh[at(std::max(nfocus, 1) - 1)];
        const double limit2 = limit * limit;
        bool moved = false;
        for (std::size_t i = 0; 3 * i + 2 < x.size() && !moved; ++i) {
            const double dx = x[3 * i] - grid_positions[3 * i],
                         dy = x[3 * i + 1] - grid_positions[3 * i + 1],
                         dz = x[3 * i + 2] - grid_positions[3 * i + 2];
            moved = dx * dx + dy * dy + dz * dz > limit2;
        }
        if (!moved)
            return false;
    }
    pb_fresh_setup();
    return true;
}

// The flags go up together because a new set-up may change the regions and with them the PB order,
// which would leave the old pair list pointing at the wrong atoms.
void pb_fresh_setup() {
    pb_mdl.grid_due = true;
    // The coarse grid grows from the fill ratio of the options again (none before a first call).
    if (!grid_positions.empty())
        fillratio = setup_fillratio;
    pb_mdi.atmlist_due = 1;
    pb_mdi.reslist_due = 1;
}

// With no saved positions, pb_refresh_due returns false until grids records a new set, and
// pb_fresh_setup leaves fillratio alone, so a fill ratio saved earlier is not restored.
void pb_force_reset() {
    grid_positions.clear();
    grid_positions.shrink_to_fit();
    water_fast_path = -1;
}

} // namespace kestro::poisson_boltzmann

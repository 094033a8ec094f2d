/*
 * Builds the grid maps of one focusing level: node flags and owners, level set, boundary nodes and
 * dielectric edges. pb_exmol() runs a temporary Builder, whose run() fixes the order: checks,
 * presets, optional membrane marking, accessible arcs, surface flags, boundary nodes, edge maps,
 * area. Each stage reads what earlier ones left in the shared maps, so they cannot be swapped.
 * Edge records and membrane marks are scratch data that last for one call, while the accessible
 * arcs live in module state and serve later levels. If both dielectrics are equal, the run ends
 * after the presets.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/density_surface.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/timer.h"

namespace kestro::poisson_boltzmann {

namespace {

namespace sa = solvent_accessibility;
namespace ds = density_surface;
using pbtimer_module::pbtimer_start;
using pbtimer_module::pbtimer_stop;
constexpr int out = 6;

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

[[noreturn]] void refuse(const std::string& text) {
    units::write(out, "(a)", {text});
    mexit(out, 1);
}

// Gives a view without ownership; reallocating the array afterwards leaves the span dangling.
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

bool one_of(std::int32_t v, std::initializer_list<std::int32_t> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

class Builder {
public:
    // nodes_ is computed from d_, so d_ has to stay declared before it. The dimensions are not
    // validated until run() calls check().
    Builder(const Exmol_input& in, Exmol_maps& m)
        : in_(in), m_(m), d_{in.g.xm, in.g.ym, in.g.zm}, nodes_(at(d_.extended_count())) {}
    void run();

private:
    void check() const;
    void accessible_arcs(double probe) const;
    void membrane_stage();
    void surface();
    void level_set_band() const;
    void interface_geometry() const;
    void edge_maps();
    void surface_area() const;
    // Bundles the level's data for the surface routines. It holds views of the arrays and always
    // carries sa::radi; passes that use other radii hand them over per atom.
    Surface_level level() const {
        Surface_level s;
        s.g = in_.g;
        s.level = in_.level;
        s.nfocus = in_.nfocus;
        s.cap_mode = in_.cap_mode;
        s.natom = in_.natom;
        s.acrd = in_.acrd;
        s.gcrd = in_.gcrd;
        s.radi = radius(sa::radi);
        s.outflag = in_.outflag;
        return s;
    }
    // Limits the view to the first natom entries, as the module arrays may be longer. check() has
    // made sure they are not shorter.
    std::span<const double> radius(const Allocatable<double>& r) const {
        return {r.data(), at(in_.natom)};
    }
    Node_maps nodes() const { return {m_.insas, m_.atmsas, m_.zv}; }
    // Atoms the sphere models mark: a radius and not outside the region on the shell road.
    template <class F> void each_atom(const Allocatable<double>& r, F&& mark) const {
        // mark receives the 1-based atom number, which suits the radius arrays, and a pointer to
        // its grid coordinates. Atom 3 points at element 6 of gcrd.
        for (std::int32_t a = 1; a <= in_.natom; ++a) {
            if (r(a) == 0.0 || (in_.cap_mode == 5 && in_.outflag[at(a - 1)] == 1))
                continue;
            mark(a, &in_.gcrd[at(3 * (a - 1))]);
        }
    }
    // Starts nodes as exterior with no owner. The flag -4 matches none of the pairs that the edge
    // evaluation resolves, so nodes next to the surface need to be marked by a later pass.
    void preset_nodes() const {
        std::fill_n(m_.insas.begin(), nodes_, -4);
        std::fill_n(m_.atmsas.begin(), nodes_, 0);
    }
    void preset_zv() const { std::fill_n(m_.zv.begin(), nodes_, 9999.0); }
    void timed_preset() const {
        pbtimer_start(29);
        preset_nodes();
        pbtimer_stop(29);
    }
    // One sphere model pass in its timer slot, over the atoms that r gives a radius.
    template <class F>
    void sphere_pass(std::int32_t slot, const Allocatable<double>& r, F&& mark) const {
        // zv is refilled for each pass so that values left by one pass do not influence the next.
        pbtimer_start(slot);
        preset_zv();
        each_atom(r, mark);
        pbtimer_stop(slot);
    }

    const Exmol_input& in_;
    Exmol_maps& m_;
    Grid_dims d_;
    std::size_t nodes_;
    // Inverse spacing; it stays zero until run() has checked h, so the stages that scale lengths
    // must not run earlier.
    double rh_ = 0;
    Edge_records records_;
    std::vector<std::int32_t> memmap_;
};

// Stops before anything is written if the level lies outside 1 to nfocus, the grid is empty, the
// spacing is unusable or an array is too short. Later stages index without testing again.
void Builder::check() const {
    const std::size_t n = at(in_.natom);
    if (in_.natom < 0 || in_.g.xm < 1 || in_.g.ym < 1 || in_.g.zm < 1 || !(in_.g.h > 0) ||
        !std::isfinite(in_.g.h) || in_.level < 1 || in_.level > in_.nfocus)
        refuse(" PB Bomb in pb_exmol: the level has no valid grid");
    if (in_.gcrd.size() < 3 * n || in_.acrd.size() < 3 * n || in_.outflag.size() < n ||
        sa::radi.size() < in_.natom || sa::radip.size() < in_.natom ||
        sa::radip2.size() < in_.natom || sa::radip3.size() < in_.natom)
        refuse(" PB Bomb in pb_exmol: atom arrays shorter than " + std::to_string(in_.natom) +
               " atoms");
    if (m_.insas.size() < nodes_ || m_.atmsas.size() < nodes_ || m_.zv.size() < nodes_ ||
        m_.lvlset.size() < nodes_ || m_.mlvlset.size() < nodes_ ||
        m_.epsx.size() < at(d_.x_edge_count()) || m_.epsy.size() < at(d_.y_edge_count()) ||
        m_.epsz.size() < at(d_.z_edge_count()))
        refuse(" PB Bomb in pb_exmol: grid maps shorter than the level");
}

// Builds the accessible arcs for one probe radius in module state. The membrane stage calls it
// with mprob and the solute surface with dprob, and the surface built afterwards has to use the
// same radius as the arcs.
void Builder::accessible_arcs(double probe) const {
    const std::int32_t n = in_.natom;
    sa::sa_init(in_.verbose, true, n, n, in_.cap_mode, probe, radius(sa::radi),
                std::span<double>(sa::radip.data(), at(n)),
                std::span<double>(sa::radip2.data(), at(n)), in_.outflag);
    sa::Sa_driver_input s;
    s.verbose = in_.verbose;
    s.print = true;
    s.pqr = pb_module::pb_mdi.pqr_input;
    s.sasopt = in_.sasopt;
    s.inp = in_.inp;
    s.natom = s.natom_processed = n;
    s.ndosas = pb_module::pb_mdi.ndosas;
    s.ligand = ligand;
    s.no_arcs = 0;
    s.acrd = std::span<const double>(in_.acrd.data(), 3 * at(n));
    s.iar1pb = std::span<const std::int32_t>(iar1pb.data(), at(iar1pb.size()));
    s.iprshrt = std::span<const std::int32_t>(iprshrt.data(), at(iprshrt.size()));
    sa::sa_driver(s, pb_module::pb_mdi.sas_counter);
}

// Marks the membrane nodes in memmap_ with the help of a surface for the membrane probe. The flags
// and records made here are temporary: the solute surface resets them, and the arcs are released
// at the end.
void Builder::membrane_stage() {
    pbtimer_start(23);
    pbtimer_start(24);
    // A finer level finds the solvent-probe surface of level 1 still standing.
    if (sa::done_sa_driver == 1)
        sa::sa_free();
    accessible_arcs(sa::mprob);
    pbtimer_stop(24);
    preset_nodes();
    setup_ses(level(), 1, sa::mprob, nodes(), records_);
    // Keeps the planes inside both the slab and the grid. A slab from 10.3 to 29.8 covers planes
    // 11 to 29; a slab that misses the grid gives kmin above kmax and an empty loop.
    const std::int64_t kmin =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(in_.mzmin)));
    const std::int64_t kmax =
        std::min<std::int64_t>(d_.zm + 1, static_cast<std::int64_t>(std::floor(in_.mzmax)));
    for (std::int64_t k = kmin; k <= kmax; ++k)
        for (std::int64_t j = 0; j <= d_.ym + 1; ++j)
            for (std::int64_t i = 0; i <= d_.xm + 1; ++i) {
                const std::size_t p = at(d_.extended(i, j, k));
                // A slab node that is exterior for the membrane probe can hold membrane, hence
                // mark 1. Interior nodes stay 0.
                if (m_.insas[p] < 0)
                    memmap_[p] = 1;
            }
    if (poretype != 0)
        findpore(in_.g, in_.mzmin, in_.mzmax, m_.insas, memmap_);
    // A membrane probe no larger than the solvent probe widens nothing.
    if (sa::mprob > sa::dprob) {
        // The reach is twice the difference of the probe radii, rounded up to whole nodes. With
        // probes 2.7 and 1.4 and spacing 0.5, 2 * 1.3 / 0.5 = 5.2 gives w = 6.
        const std::int64_t w =
            static_cast<std::int64_t>(std::ceil(2.0 * (sa::mprob - sa::dprob) * rh_));
        auto mem = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
            return memmap_[at(d_.extended(i, j, k))];
        };
        for (std::int64_t k = kmin; k <= kmax; ++k)
            for (std::int64_t j = w; j <= d_.ym + 1 - w; ++j)
                for (std::int64_t i = w; i <= d_.xm + 1 - w; ++i) {
                    const std::size_t p = at(d_.extended(i, j, k));
                    // Looks only at nodes exactly w steps away in the plane. New nodes get mark 2
                    // while the test asks for 1, so the widening cannot spread from nodes it has
                    // just added.
                    if (memmap_[p] == 0 && (mem(i - w, j, k) == 1 || mem(i + w, j, k) == 1 ||
                                            mem(i, j - w, k) == 1 || mem(i, j + w, k) == 1))
                        memmap_[p] = 2;
                }
    }
    // These arcs belong to mprob. They are released so that run() can build those of dprob.
    sa::sa_free();
    pbtimer_stop(23);
}

// Sets the node flags for the chosen surface. The sphere models run two passes, a wide one with
// flag -2 and then a smaller one that marks the interior within it.
void Builder::surface() {
    const Surface_level s = level();
    const double dprob = sa::dprob;
    switch (in_.sasopt) {
    case 1:
        timed_preset();
        sphere_pass(30, sa::radi, [&](std::int32_t a, const double* c) {
            // The margin of 6 is in grid spacings, as it is added after scaling. A radius of 1.5
            // with probe 1.4 and spacing 0.5 gives 5.8 + 6 = 11.8 here and 5.8 in the second pass.
            exsasph(s, -2, a, (sa::radi(a) + dprob) * rh_ + 6.0, c[0], c[1], c[2], nodes());
        });
        sphere_pass(31, sa::radi, [&](std::int32_t a, const double* c) {
            exsasph(s, 2, a, (sa::radi(a) + dprob) * rh_, c[0], c[1], c[2], nodes());
        });
        break;
    case 2: {
        pbtimer_start(29);
        // This surface starts from plain exterior flags of -2 and leaves the rest to the density
        // routine, which also receives the level sets and the membrane marks.
        std::fill_n(m_.insas.begin(), nodes_, -2);
        pbtimer_stop(29);
        ds::Density_level dl;
        dl.eneopt = eneopt;
        dl.membraneopt = in_.membraneopt;
        dl.ipb = in_.ipb;
        dl.natom = in_.natom;
        dl.poretype = poretype;
        dl.outlvlset = outlvlset;
        dl.outmlvlset = outmlvlset;
        dl.g = in_.g;
        dl.prob = dprob * rh_;
        dl.cutfd = cutfd;
        dl.mzmin = in_.mzmin;
        dl.mzmax = in_.mzmax;
        dl.poreradi = poreradi;
        dl.gcrd = in_.gcrd;
        dl.radip3 = radius(sa::radip3);
        ds::density_lvlset(dl, m_.insas, memmap_, m_.lvlset, m_.mlvlset);
        break;
    }
    case 3:
        refuse("PB Bomb in pb_exmol: sasopt=3 does not work in KESTRO OR LIBSOLVIX");
    case 0:
        timed_preset();
        // Only the finest level builds the full probe surface with its edge records. Coarser
        // levels approximate it with radip3 spheres.
        if (in_.level == in_.nfocus) {
            // Records of the membrane probe name dots of a list rebuilt since.
            if (in_.membraneopt > 0)
                records_.reset(static_cast<std::int64_t>(nodes_));
            setup_ses(s, 1, dprob, nodes(), records_);
        } else {
            sphere_pass(30, sa::radip3, [&](std::int32_t a, const double* c) {
                exsasph(s, -2, a, (sa::radip3(a) + dprob) * rh_ + 4.0, c[0], c[1], c[2], nodes());
            });
            sphere_pass(32, sa::radip3, [&](std::int32_t a, const double* c) {
                exvwsph(s, a, sa::radip3(a) * rh_, c[0], c[1], c[2], nodes());
            });
        }
        break;
    default:
        break;
    }
}

// Starts the level set at -9999 for flags of zero or more and at 9999 outside, so nodes that
// assignlvlset() does not compute still carry the right sign.
void Builder::level_set_band() const {
    for (std::size_t p = 0; p < nodes_; ++p)
        m_.lvlset[p] = m_.insas[p] >= 0 ? -9999.0 : 9999.0;
    std::vector<double> rad(at(in_.natom));
    // These radii follow the same choice as the surface flags: enlarged by the probe for sasopt 1,
    // radi on the finest level, radip3 on coarser ones.
    for (std::int32_t a = 1; a <= in_.natom; ++a)
        rad[at(a - 1)] = in_.sasopt == 1           ? sa::radi(a) + sa::dprob
                         : in_.level == in_.nfocus ? sa::radi(a)
                                                   : sa::radip3(a);
    assignlvlset(in_.g, m_.nbnd, sa::dprob, rad, in_.gcrd, m_.iepsav, m_.atmsas, m_.insas,
                 m_.lvlset);
    if (ds::mlses_bench == 1)
        refuse("PB Bomb in pb_exmol: sasopt=0/mlses_benchmark does not work in KESTRO OR "
               "LIBSOLVIX");
}

// Prepares the irregular nodes. The option check comes first and ends the run for unsupported
// pairs, which is why the second branch has only ipb 4 and 5 left to handle.
void Builder::interface_geometry() const {
    check_interface_options(in_.ipb, in_.sasopt);
    ds::irreg_init(in_.g, m_.nbnd, m_.insas, m_.iepsav, m_.lvlset);
    if (in_.sasopt == 2) {
        ds::Density_level dl;
        dl.eneopt = eneopt;
        dl.natom = in_.natom;
        dl.g = in_.g;
        dl.prob = sa::dprob * rh_;
        dl.cutfd = cutfd;
        dl.gcrd = in_.gcrd;
        dl.radip3 = radius(sa::radip3);
        ds::bndatm(dl, m_.nbnd, m_.iepsav, m_.lvlset);
        if (one_of(in_.ipb, {2, 4, 5}))
            ds::num_irreg_grd(in_.g, m_.nbnd, m_.iepsav, m_.lvlset);
    } else if (one_of(in_.ipb, {4, 5})) {
        ds::num_irreg_grd(in_.g, m_.nbnd, m_.iepsav, m_.lvlset);
    }
}

// Hands the level to epsmap(). The output spans refer to the storage of m_, so values and lists
// land there directly, and only the three counts need copying back.
void Builder::edge_maps() {
    Epsmap_input e;
    e.ipb = in_.ipb;
    e.sasopt = in_.sasopt;
    e.smoothopt = in_.smoothopt;
    e.membraneopt = in_.membraneopt;
    e.use_edgerec = 1;
    e.g = in_.g;
    e.level = in_.level;
    e.nfocus = in_.nfocus;
    e.mzmin = in_.mzmin;
    e.mzmax = in_.mzmax;
    e.mzctr = in_.mzctr;
    e.mthick = mthick;
    e.dprob = sa::dprob;
    e.epsin = in_.epsin;
    e.epsout = in_.epsout;
    e.epsmem = in_.epsmem;
    e.epslow = epslow;
    e.epshigh = epshigh;
    e.acrd = std::span<const double>(in_.acrd.data(), 3 * at(in_.natom));
    e.gcrd = std::span<const double>(in_.gcrd.data(), 3 * at(in_.natom));
    e.radi = radius(sa::radi);
    e.radip3 = radius(sa::radip3);
    e.insas = m_.insas;
    e.atmsas = m_.atmsas;
    e.memmap = memmap_;
    e.lvlset = m_.lvlset;
    // Records are filled for sasopt 0 alone. A null pointer makes a lookup stop with a message
    // instead of reading an empty table.
    e.records = in_.sasopt == 0 ? &records_ : nullptr;
    Edge_maps o;
    o.epsx = m_.epsx;
    o.epsy = m_.epsy;
    o.epsz = m_.epsz;
    o.iepsav = {m_.iepsavx, m_.iepsavy, m_.iepsavz};
    o.fedge = {m_.fedgex, m_.fedgey, m_.fedgez};
    epsmap(e, o);
    m_.nbndx = o.nbnd[0];
    m_.nbndy = o.nbnd[1];
    m_.nbndz = o.nbnd[2];
}

// Only the size of saopt selects the method: 1 works from the edge crossings, 2 from the boundary
// nodes and the finished dielectric maps. Both therefore come after edge_maps(); other values
// compute nothing.
void Builder::surface_area() const {
    const std::span<const double> acrd(in_.acrd.data(), 3 * at(in_.natom));
    const std::int32_t kind = std::abs(saopt);
    if (kind == 1)
        calc_sa1(acrd, in_.g, {m_.nbndx, m_.nbndy, m_.nbndz, m_.iepsavx, m_.iepsavy, m_.iepsavz},
                 in_.sasopt);
    else if (kind == 2)
        calc_sa2(acrd, in_.g, m_.nbnd, m_.iepsav, in_.smoothopt, in_.epsin, in_.epsout, m_.epsx,
                 m_.epsy, m_.epsz);
}

// Timer slots nest: slot 22 spans the whole call, and the early return has to stop it as well.
void Builder::run() {
    check();
    pbtimer_start(22);
    pbtimer_start(29);
    if (in_.sasopt == 0)
        records_.reset(static_cast<std::int64_t>(nodes_));
    // Allocated for any sasopt, because the density surface also takes the membrane marks, not
    // just the membrane stage.
    if (in_.membraneopt > 0)
        memmap_.assign(nodes_, 0);
    // epsmap() leaves edges between exterior nodes unwritten, so this fill supplies their value.
    // The listed ipb values do not use epsmap(), and their maps stay untouched.
    if (!one_of(in_.ipb, {4, 5, 6, 7, 8})) {
        std::fill_n(m_.epsx.begin(), at(d_.x_edge_count()), in_.epsout);
        std::fill_n(m_.epsy.begin(), at(d_.y_edge_count()), in_.epsout);
        std::fill_n(m_.epsz.begin(), at(d_.z_edge_count()), in_.epsout);
    }
    std::fill_n(m_.lvlset.begin(), nodes_, 0.0);
    std::fill_n(m_.mlvlset.begin(), nodes_, 0.0);
    pbtimer_stop(29);
    // Equal dielectrics leave no interface to resolve. The caller gets the preset maps, while node
    // flags, owners and counts keep whatever they held before.
    if (in_.epsin == in_.epsout) {
        pbtimer_stop(22);
        return;
    }
    rh_ = 1.0 / in_.g.h;

    const bool membrane_road = in_.membraneopt > 0 && in_.sasopt == 0;
    if (membrane_road)
        membrane_stage();
    // The membrane stage released the accessible arcs, so every level rebuilds them after it.
    if ((in_.level == 1 || membrane_road) && ligand == 0) {
        if (in_.sasopt == 3)
            refuse("PB Bomb in pb_exmol: sasopt=3 does not work in KESTRO OR LIBSOLVIX");
        pbtimer_start(24);
        accessible_arcs(sa::dprob);
        if (in_.npass > 1)
            pb_module::pb_mdi.sas_counter = 0;
        pbtimer_stop(24);
    }
    surface();

    pbtimer_start(35);
    // Boundary nodes are collected from the finished flags. The level-set and interface stages
    // below read this list, so it has to come first.
    if (in_.membraneopt == 0) {
        m_.nbnd = epsbnd(in_.verbose, in_.cap_mode, in_.sasopt, in_.level, in_.nfocus, in_.g,
                         sa::dprob, m_.atmsas, m_.insas, m_.iepsav);
    }
    if (one_of(in_.ipb, {2, 4, 5}) && (in_.sasopt == 0 || in_.sasopt == 1))
        level_set_band();
    if (in_.membraneopt == 0 && in_.level == in_.nfocus &&
        (one_of(in_.ipb, {4, 5, 6, 7, 8}) || (in_.ipb == 2 && eneopt == 4)))
        interface_geometry();
    pbtimer_stop(35);

    pbtimer_start(36);
    // The edge crossings counted here are the input of the area stage when saopt selects that
    // method.
    if (in_.ipb == 1 || in_.ipb == 2)
        edge_maps();
    pbtimer_stop(36);

    pbtimer_start(37);
    if (in_.level == in_.nfocus && in_.sasopt <= 1 && ligand == 0)
        surface_area();
    pbtimer_stop(37);

    pbtimer_start(29);
    // The records name dots of the current arc list, so they are dropped together with the
    // membrane marks once the level is done.
    records_ = Edge_records{};
    memmap_.clear();
    pbtimer_stop(29);
    pbtimer_stop(22);
}

} // namespace

// Returns only for supported pairs. ipb 7 passes with sasopt 2 and stops with sasopt 0, while ipb
// 4 passes with either.
void check_interface_options(std::int32_t ipb, std::int32_t sasopt) {
    if (sasopt == 2 && ipb == 6)
        refuse("PB Bomb in pb_exmol: ipb=6 does not work in KESTRO OR LIBSOLVIX");
    if (sasopt != 2 && one_of(ipb, {6, 7, 8}))
        refuse("PB Bomb in pb_exmol: ipb=6/7/8 only work with the analytical density surface");
    if (sasopt != 2 && ipb == 2)
        refuse("PB Bomb in pb_exmol: Uknown IPB for level set surface runs");
}

// Collects views of the module arrays, so it must be called after they are allocated for the level
// and again after any reallocation. The boundary counts are not taken from the module here.
Exmol_maps module_exmol_maps() {
    Exmol_maps m;
    m.atmsas = whole(atmsas);
    m.insas = whole(insas);
    m.lvlset = whole(lvlset);
    m.mlvlset = whole(mlvlset);
    m.zv = whole(zv);
    m.epsx = whole(epsx);
    m.epsy = whole(epsy);
    m.epsz = whole(epsz);
    m.iepsav = whole(iepsav);
    m.iepsavx = whole(iepsavx);
    m.iepsavy = whole(iepsavy);
    m.iepsavz = whole(iepsavz);
    m.fedgex = whole(fedgex);
    m.fedgey = whole(fedgey);
    m.fedgez = whole(fedgez);
    return m;
}

// Boundary counts come back in m, next to the arrays its spans refer to. A fresh Builder per call
// keeps scratch data from leaking into the next level.
void pb_exmol(const Exmol_input& in, Exmol_maps& m) {
    Builder(in, m).run();
}

} // namespace kestro::poisson_boltzmann

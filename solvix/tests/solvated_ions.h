// Ions in water on one PB grid: the excluded-surface dielectric model, the charge grid, the
// optional ion-accessibility map and one finite-difference solve, kept for the energy and force
// routines.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/density_surface.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_coulomb.h"
#include "solvix/pb_dbfrc.h"
#include "solvix/pb_fddrv.h"
#include "solvix/pb_fdene.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/tests/surface_grid.h"
#include "solvix/timer.h"

namespace kestro::testing {

// The excluded-surface dielectric model of the first natom atoms of t on its grid (membrane
// permittivity 4): edge permittivities and boundary lists in edges, the boundary points in
// iepsav (4 per interior node); counts gets nbnd, nbndx, nbndy, nbndz.
inline void exmol_maps(Surface_grid& t, std::int32_t natom, double ein, double eout, Edges& edges,
                       std::vector<std::int32_t>& iepsav, std::array<std::int32_t, 4>& counts) {
    namespace pb = poisson_boltzmann;
    const pb::Grid_dims d = t.s.dims();
    // Both level-set arrays are scratch for the builder: they match the node maps in size and are
    // dropped on return.
    std::vector<double> lvlset(t.insas.size()), mlvlset(t.insas.size());
    // Four integers for each interior node is enough even if all of them were boundary points;
    // only the first nbnd records are meaningful.
    iepsav.assign(static_cast<std::size_t>(4 * d.interior_count()), 0);
    pb::Exmol_input in;
    in.natom = natom;
    in.epsin = ein;
    in.epsout = eout;
    in.epsmem = 4 * pb::eps0;
    in.g = t.s.g;
    in.outflag = t.sys.outflag;
    in.gcrd = t.gcrd;
    in.acrd = t.sys.x;
    pb::Exmol_maps m;
    m.atmsas = t.atmsas;
    m.insas = t.insas;
    m.zv = t.zv;
    m.lvlset = lvlset;
    m.mlvlset = mlvlset;
    // The results are written into the caller's edge arrays, so edges must have been sized from
    // the same grid dimensions as t.
    m.epsx = edges.epsx;
    m.epsy = edges.epsy;
    m.epsz = edges.epsz;
    m.iepsav = iepsav;
    m.iepsavx = edges.iepsav[0];
    m.iepsavy = edges.iepsav[1];
    m.iepsavz = edges.iepsav[2];
    m.fedgex = edges.fedge[0];
    m.fedgey = edges.fedge[1];
    m.fedgez = edges.fedge[2];
    {
        Unit_capture log(6);
        // A failed ASSERT leaves only this function, so the caller has to test HasFatalFailure()
        // before it uses the maps. The captured output is added to the failure message.
        ASSERT_EQ(exit_status_of([&] { pb::pb_exmol(in, m); }), -1) << log.text();
    }
    counts = {m.nbnd, m.nbndx, m.nbndy, m.nbndz};
}

// Trilinear corner charges of atoms at grid coordinates gcrd: the lower corner icrd and the eight
// corner shares gcrg of each charge q.
inline void corner_charges(std::int32_t natom, const std::vector<double>& gcrd,
                           const std::vector<double>& q, std::vector<std::int32_t>& icrd,
                           std::vector<double>& gcrg) {
    // Clearing first lets the same vectors serve several calls, since the loop only appends.
    icrd.clear();
    gcrg.clear();
    for (std::int32_t a = 0; a < natom; ++a) {
        double f[3];
        for (int k = 0; k < 3; ++k) {
            const double g = gcrd[static_cast<std::size_t>(3 * a + k)];
            // floor, unlike a cast alone, also rounds down below zero, so f stays in [0, 1). A
            // coordinate of 2.25 gives corner 2 and f = 0.25.
            icrd.push_back(static_cast<std::int32_t>(std::floor(g)));
            f[k] = g - std::floor(g);
        }
        // Bits 0, 1 and 2 of c choose the upper corner in x, y and z. With q = 1 and f = (0.25,
        // 0.5, 0), corner 1 gets 0.25 * 0.5 * 1 = 0.125. The eight shares add up to q, and an atom
        // right on a node gives all its charge to corner 0.
        for (int c = 0; c < 8; ++c)
            gcrg.push_back(q[static_cast<std::size_t>(a)] * ((c & 1) ? f[0] : 1 - f[0]) *
                           ((c & 2) ? f[1] : 1 - f[1]) * ((c & 4) ? f[2] : 1 - f[2]));
    }
}

// Every atom pair listed once under its first atom, in the pair-list layout (4 per atom).
inline void all_pairs(std::int32_t natom, std::vector<std::int32_t>& iar1pb,
                      std::vector<std::int32_t>& iprshrt) {
    // A leading row of four zeros gives atom 1 its start, so the row of atom a begins at 4 * a.
    // For 3 atoms iprshrt is {2, 3, 3} and the rows after the zeros are {0,2,2,2}, {2,3,3,3} and
    // {3,3,3,3}.
    iar1pb.assign(4, 0);
    iprshrt.clear();
    for (std::int32_t a = 1; a <= natom; ++a) {
        // Each atom starts where the row before it ended, which is that row's fourth entry.
        const std::int32_t start = iar1pb[static_cast<std::size_t>(4 * (a - 1) + 3)];
        for (std::int32_t b = a + 1; b <= natom; ++b)
            iprshrt.push_back(b);
        const auto end = static_cast<std::int32_t>(iprshrt.size());
        // The three ends are equal, so all partners fall in the first section and the other
        // sections are empty. The last atom has an empty range but still needs its row.
        iar1pb.insert(iar1pb.end(), {start, end, end, end});
    }
}

// One linear finite-difference solve on a single level (bcopt, accept 1e-10) of a fixture that
// holds the maps and work arrays (ein, eout, natom, q, nbnd, iepsav, eps[xyz], chgrd, salt,
// ioncrg, phi, bv, cphi, xs, grdcrg, qgrdcrg); the potential is left in s.phi. savgo is the
// level origin the ion energies see.
template <class Fixture>
void fd_solve_once(Fixture& s, const poisson_boltzmann::Level_grid& g,
                   const std::vector<double>& gcrd, const std::vector<std::int32_t>& insas,
                   std::int32_t bcopt, double savgo, double kappa = 0, double istrng = 0) {
    namespace pb = poisson_boltzmann;
    // With one level, each saved table has a single entry. The same origin and the same xm are
    // used for all three axes below, so the grid must be a cube. The vectors live until the
    // function ends, which covers the solve.
    std::vector<double> savh{g.h}, savgov{savgo};
    std::vector<std::int32_t> savn{g.xm};
    pb::Fd_level lv;
    lv.bcopt = bcopt;
    lv.h = g.h;
    lv.gox = g.gox;
    lv.goy = g.goy;
    lv.goz = g.goz;
    lv.xm = g.xm;
    lv.ym = g.ym;
    lv.zm = g.zm;
    lv.xmym = lv.xm * lv.ym;
    lv.xmymzm = lv.xmym * lv.zm;
    lv.savh = savh;
    lv.savgox = lv.savgoy = lv.savgoz = savgov;
    lv.savxm = lv.savym = lv.savzm = savn;
    pb::Fd_solver so;
    so.accept = 1e-10;
    so.maxitn = 10000;
    pb::Fd_physics ph;
    ph.epsin = s.ein;
    ph.epsout = s.eout;
    ph.pbkappa = kappa;
    ph.istrng = istrng;
    pb::Fd_atoms at;
    at.atmlast = s.natom;
    at.gcrd = gcrd;
    at.acrg = s.q;
    pb::Fd_maps fm;
    // The boundary points, edge permittivities and charge grid must already be filled; the solve
    // takes them as they stand in the fixture.
    fm.nbnd = s.nbnd;
    fm.iepsav = s.iepsav;
    fm.insas = insas;
    fm.epsx = s.epsx;
    fm.epsy = s.epsy;
    fm.epsz = s.epsz;
    fm.chgrd = s.chgrd;
    fm.saltgrd = s.salt;
    fm.ioncrg = s.ioncrg;
    fm.phi = s.phi;
    fm.bv = s.bv;
    fm.cphi = s.cphi;
    fm.xs = s.xs;
    pb::Fd_charges crg;
    crg.grdcrg = s.grdcrg;
    crg.qgrdcrg = s.qgrdcrg;
    pb::Fd_results r;
    // npbopt stays 0 for the linear equation. The results in r are dropped, because the fixture's
    // users work out energies from the potential instead.
    std::int32_t npbopt = 0;
    {
        Unit_capture log(6);
        ASSERT_EQ(exit_status_of([&] { pb::pb_fddrv(lv, so, ph, at, fm, crg, npbopt, r); }), -1)
            << log.text();
    }
    // The solver's own storage is given back after each solve, so the next fixture can use a grid
    // of another size.
    kestro::pb_lsolver::release_all();
}

// Holds one solved system and offers two routes to its electrostatic energy, road1() from the
// charges and the potential and road2() from the boundary. build() must succeed first; the other
// methods are const and only pack or evaluate what it left. owners() also reads module arrays, so
// a system has to be used before another one is built.
struct Solvated_ions {
    Surface_grid t;
    poisson_boltzmann::Grid_dims d;
    // ein and eout already include the factor eps0, unlike the relative values passed to build().
    double h = 0, ein = 0, eout = 0;
    std::int32_t natom = 0, nbnd = 0;
    std::vector<double> x, q, radius, gcrg, chgrd, salt, ioncrg, phi, bv, cphi, xs, qgrdcrg, zv,
        epsx, epsy, epsz;
    std::vector<std::int32_t> icrd, iepsav, grdcrg, iar1pb, iprshrt;
    std::array<std::vector<std::int32_t>, 3> edge_list;
    std::array<std::vector<double>, 3> fedge;
    // Number of boundary edges along x, y and z, which tells how much of edge_list and fedge is
    // filled.
    std::int32_t nedge[3] = {0, 0, 0};

    // Atoms x (A) with charges q (e) and radii; eps relative; salt in mM (iprob 2 A); bcopt of
    // the solve.
    void build(std::vector<double> x_, std::vector<double> q_, std::vector<double> radius_,
               double h_, double epsin, double epsout, double salt_mm, std::int32_t bcopt,
               double margin = 1.6) {
        namespace pb = poisson_boltzmann;
        namespace sa = solvent_accessibility;
        x = x_, q = q_, radius = radius_, h = h_;
        natom = static_cast<std::int32_t>(q.size());
        ein = epsin * pb::eps0;
        eout = epsout * pb::eps0;
        kestro::pbtimer_module::pbtimer_init();
        // These switches are module variables that an earlier test may have changed, so each is
        // set again here before anything reads it.
        pb::ligand = 0;
        pb::eneopt = 2;
        pb::saopt = 0;
        pb::poretype = 0;
        // The two limits lie 0.1 per cent outside the range of the permittivities, whichever
        // medium has the larger one. For 1 and 80 they are 0.999 and 80.08 times eps0, so rounding
        // can't push a pure-medium edge past them.
        pb::epslow = 0.999 * std::min(ein, eout);
        pb::epshigh = 1.001 * std::max(ein, eout);
        density_surface::mlses_bench = 0;
        kestro::pb_module::pb_mdi.ndosas = 1;
        kestro::pb_module::pb_mdi.sas_counter = 1;
        // No arcs are made here. The pair list goes to the module, and the dielectric builder
        // makes the arcs from it; owners() later reads those.
        t.build(x, radius, h, margin, 1.4, false);
        sa::mprob = 2.7;
        d = t.s.dims();
        Edges edges(d, 0.0);
        std::array<std::int32_t, 4> counts{};
        exmol_maps(t, natom, ein, eout, edges, iepsav, counts);
        if (::testing::Test::HasFatalFailure())
            return;
        nbnd = counts[0];
        nedge[0] = counts[1];
        nedge[1] = counts[2];
        nedge[2] = counts[3];
        // edges is local to this function, so its lists and maps are copied into members for the
        // force routines.
        edge_list = edges.iepsav;
        fedge = edges.fedge;
        epsx = edges.epsx;
        epsy = edges.epsy;
        epsz = edges.epsz;
        const auto N = static_cast<std::size_t>(d.interior_count());
        zv.resize(t.insas.size());
        // The marker is the node flag with its sign turned round: a flag of -4 becomes 4. It
        // covers the same nodes as insas.
        for (std::size_t p = 0; p < zv.size(); ++p)
            zv[p] = -t.insas[p];
        corner_charges(natom, t.gcrd, q, icrd, gcrg);
        chgrd.assign(N, 0.0);
        pb::pb_crggrd(natom, 1, natom, t.s.g.xm, t.s.g.ym, t.s.g.zm, icrd, gcrg, chgrd);
        // Without salt the map stays 1 at each node and kappa stays 0.
        salt.assign(N, 1.0);
        double kappa = 0;
        if (salt_mm > 0) {
            // The ion map is built in scratch node maps, so t.insas keeps the flags of the
            // dielectric surface that the solve and assembly() still need.
            std::vector<std::int32_t> work_insas(t.insas.size()), work_atmsas(t.insas.size());
            pb::Ion_map_input im;
            im.natom = natom;
            im.iprob = 2.0;
            im.h = h;
            im.xm = t.s.g.xm;
            im.ym = t.s.g.ym;
            im.zm = t.s.g.zm;
            im.outflag = t.sys.outflag;
            im.gcrd = t.gcrd;
            im.radi = radius;
            pb::pb_ionmap(im, work_atmsas, work_insas, salt);
            // Inverse Debye length at 300 K. eout already carries eps0, so it must not be
            // multiplied in again. kappa grows with the square root of the concentration: 400 mM
            // gives twice the value of 100 mM.
            kappa = std::sqrt(2.0 * salt_mm * pb::mm_to_ions / (eout * pb::gas_constant * 300));
        }
        ioncrg.assign(N, 0.0);
        phi.assign(N, 0.0);
        bv.assign(N, 0.0);
        cphi.assign(N, 0.0);
        // xs is longer than the other arrays by two xy layers: a grid of 10 * 10 * 10 nodes needs
        // 1000 + 200 entries.
        xs.assign(N + 2 * static_cast<std::size_t>(d.xm * d.ym), 0.0);
        // Each atom spreads over 8 corners, with three grid indices in grdcrg and one charge in
        // qgrdcrg for each. Two atoms need 48 and 16 entries.
        grdcrg.assign(3 * 8 * static_cast<std::size_t>(natom), 0);
        qgrdcrg.assign(8 * static_cast<std::size_t>(natom), 0.0);

        // The ionic strength is passed after the same conversion used in kappa, not in mM.
        fd_solve_once(*this, t.s.g, t.gcrd, t.insas, bcopt, 0.0, kappa, salt_mm * pb::mm_to_ions);
        if (::testing::Test::HasFatalFailure())
            return;
        // This list holds each pair once whatever the distance, so the lattice Coulomb term in
        // road1() leaves none out. It is separate from the list in t.sys that the surface uses.
        all_pairs(natom, iar1pb, iprshrt);
    }

    poisson_boltzmann::Grid_atoms grid_atoms() const {
        poisson_boltzmann::Grid_atoms a;
        a.last = natom;
        a.icrd = icrd;
        a.gcrg = gcrg;
        return a;
    }
    // Road 1: charge-potential energy less the self and lattice Coulomb energies (kcal/mol),
    // with the qE forces less the lattice Coulomb forces (kcal/(mol A)).
    double road1(std::vector<double>* force = nullptr) const {
        namespace pb = poisson_boltzmann;
        // Both calls below get the same force array, so it has to start at zero and is scaled only
        // after the second call.
        std::vector<double> f(3 * static_cast<std::size_t>(natom), 0.0);
        double rf = 0, self = 0, coul = 0;
        pb::pb_qefrc(grid_atoms(), d, h, ein, 0, 1, phi, rf, self, f);
        pb::pb_fdcoulomb(grid_atoms(), {iar1pb, iprshrt}, h, ein, 0, coul, f);
        // The scaling to kcal/(mol A) is done only when forces are wanted; a null pointer asks for
        // the energy alone.
        if (force) {
            for (double& v : f)
                v *= pb::frcfac;
            *force = f;
        }
        // The grid energy also holds each charge's interaction with its own grid image and the
        // direct pair terms. Taking both off leaves the reaction-field part, which is what road2()
        // can be compared with.
        return (rf - self - coul) * pb::frcfac;
    }
    poisson_boltzmann::Surface_owners owners() const {
        namespace sa = solvent_accessibility;
        poisson_boltzmann::Surface_owners s;
        s.acrd = x;
        s.radi = radius;
        // Must equal the probe radius that build() passes to t.build(), or the arcs and the owners
        // would describe different surfaces.
        s.dprob = 1.4;
        s.narcdot = sa::narcdot;
        s.ntri = sa::ntri;
        s.triopt = sa::triopt;
        // The spans are set only when there is something to point at, so isolated atoms leave them
        // empty. Coordinates come three per dot and atoms two per arc, which is why arcatm is
        // sized by narc and not narcdot. They view module storage and end with the next surface
        // build.
        if (sa::narcdot > 0) {
            s.arccrd = std::span<const double>(sa::arccrd.data(), 3 * std::size_t(sa::narcdot));
            s.dotarc = std::span<const std::int32_t>(sa::dotarc.data(), std::size_t(sa::narcdot));
            s.arcatm = std::span<const std::int32_t>(sa::arcatm.data(), 2 * std::size_t(sa::narc));
        }
        if (sa::ntri > 0)
            s.triatm = std::span<const std::int32_t>(sa::triatm.data(), 3 * std::size_t(sa::ntri));
        return s;
    }
    poisson_boltzmann::Db_grid db_grid() const {
        poisson_boltzmann::Db_grid g;
        g.g = d;
        g.h = h;
        g.gox = t.s.g.gox;
        g.goy = t.s.g.goy;
        g.goz = t.s.g.goz;
        g.epsin = ein;
        g.epsout = eout;
        g.phi = phi;
        g.cphi = cphi;
        g.chgrd = chgrd;
        g.epsx = epsx;
        g.epsy = epsy;
        g.epsz = epsz;
        g.zv = zv;
        g.nbnd = nbnd;
        g.iepsav = iepsav;
        return g;
    }
    poisson_boltzmann::Pb_atoms pb_atoms() const {
        poisson_boltzmann::Pb_atoms a;
        a.natom = natom;
        a.acrd = x;
        a.acrg = q;
        return a;
    }
    // The assembly's input for the options; zv_store receives the side marker.
    poisson_boltzmann::Fd_energy_input assembly(std::int32_t eneopt, std::int32_t intopt,
                                                std::int32_t frcopt, std::int32_t bcopt,
                                                std::vector<double>& zv_store) const {
        // The caller supplies zv_store because this method is const and its members can't be
        // written. The vector must outlive the returned input. in.zv starts at zero and is
        // separate from in.grid.zv, which holds the marker made in build().
        poisson_boltzmann::Fd_energy_input in;
        in.eneopt = eneopt;
        in.intopt = intopt;
        in.frcopt = frcopt;
        in.bcopt = bcopt;
        in.nsolute = natom;
        in.grid = db_grid();
        in.insas = t.insas;
        zv_store.assign(t.insas.size(), 0.0);
        in.zv = zv_store;
        in.gatoms = grid_atoms();
        in.gcrd = t.gcrd;
        in.pairs = {iar1pb, iprshrt};
        in.atoms = pb_atoms();
        in.owners = owners();
        for (int a = 0; a < 3; ++a) {
            // The lists have room for all edges of the axis, so the count has to go with them to
            // mark the filled part.
            in.edges.n[a] = nedge[a];
            in.edges.iepsav[a] = edge_list[static_cast<std::size_t>(a)];
            in.edges.fedge[a] = fedge[static_cast<std::size_t>(a)];
        }
        return in;
    }
    // Road 2: the induced-charge energy (kcal/mol) with its boundary and qE forces.
    double road2(std::vector<double>* force = nullptr) const {
        namespace pb = poisson_boltzmann;
        std::vector<double> f(3 * static_cast<std::size_t>(natom), 0.0);
        double e = 0;
        // Energy and forces are returned as they come, without the frcfac scaling that road1()
        // applies.
        pb::pb_dbfrc_crg({}, db_grid(), pb_atoms(), owners(), e, f);
        if (force)
            *force = f;
        return e;
    }
};

} // namespace kestro::testing

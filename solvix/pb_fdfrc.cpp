/*
 * Runs the finite-difference solve from the coarsest to the finest level and then has the energy
 * and forces assembled. For each level pb_fdfrc loads the saved grid into module variables, places
 * the atoms, builds the dielectric and ion maps, spreads the charges and solves. The helpers talk
 * through those module variables, so load_level must come first, and assemble depends on the
 * finest level still being loaded. Residue decomposition repeats the whole sequence once per
 * residue, with the charges of the other residues set to zero.
 */
#include "solvix/pb_fdfrc.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "kestro/core/fatal.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_exmol_cap.h"
#include "solvix/pb_fddrv.h"
#include "solvix/pb_fdene.h"
#include "solvix/pb_phimap.h"
#include "solvix/pb_print.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/timer.h"

namespace kestro::poisson_boltzmann {
namespace {

namespace sa = solvent_accessibility;

// A view that owns nothing. It must be taken after any allocation of the array, since reallocating
// leaves older views dangling.
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// Prints the message on unit 6 and ends the run. Because it does not return, the cases in
// check_method need no break after it.
[[noreturn]] void stop(const std::string& line) {
    units::write(6, "(a)", {line});
    mexit(6, 1);
}

// The methods this build solves; the others stop before any map is made.
void check_method(std::int32_t ipb) {
    // A ligand mask changes the wording of a refusal, not whether the method is refused. Methods 1
    // to 3 pass unless solvopt is 7.
    const bool lig = ligand != 0;
    switch (ipb) {
    case 1:
    case 2:
    case 3:
        if (solvopt == 7)
            stop("PB_FFT is no longer supported in any release of SOLVIX");
        return;
    case 4:
        stop(lig ? "IIM doesn't work with ligandmask."
                 : "PB_IIM is not supported in KESTRO or LIBSOLVIX");
    case 5:
        stop(lig ? "AUG doesn't work with ligandmask."
                 : "PB_AUG is not supported in KESTRO or LIBSOLVIX");
    case 6:
        stop(lig ? "ANA-IIM doesn't work with ligandmask."
                 : "ANA-IIM is not supported in KESTRO or LIBSOLVIX");
    case 7:
    case 8:
        stop(lig ? "ANA-IIM doesn't work with ligandmask."
                 : "IMPROVED-HA is not supported in KESTRO or LIBSOLVIX");
    default:
        stop("SOLVIX Bomb: pb_fdfrc: unknown ipb");
    }
}

// On the water-cap road column 0 of acrd and gcrd is the cap sphere and the atoms follow.
std::size_t atom_base(const Fdfrc_call& c) {
    return c.cap_kind == 1 ? 3 : 0;
}

void check_sizes(const Fdfrc_call& c, std::span<double> force) {
    const auto n = static_cast<std::int64_t>(std::max(c.natom, 0));
    const auto b = static_cast<std::int64_t>(atom_base(c));
    // Positions need three values per atom plus the cap column, corner charges eight per atom. Ten
    // atoms on the cap road need 33 values in acrd and 80 in gcrg.
    if (c.natom < 1 || static_cast<std::int64_t>(force.size()) < 3 * n || acrd.size() < 3 * n + b ||
        acrg.size() < n || gcrd.size() < 3 * n + b || icrd.size() < 3 * n || gcrg.size() < 8 * n ||
        outflag.size() < n)
        stop(" PB Bomb in pb_fdfrc(): atom count " + std::to_string(c.natom) +
             " does not match the PB atom arrays");
    // The saved level tables are indexed by level number, so the count is bounded before the first
    // one is read.
    if (nfocus > max_levels)
        stop(" PB Bomb in pb_fdfrc(): nfocus = " + std::to_string(nfocus) + " is more than " +
             std::to_string(max_levels) + " levels");
    if (c.idecomp >= 3 && c.ndecres > 0 &&
        (static_cast<std::int64_t>(c.irespw.size()) < c.ndecres || c.residue_pointer.empty()))
        stop(" PB Bomb in pb_fdfrc(): the decomposition residue tables are too short");
}

// First and one-past-last atom (1-based) of residue r.
std::pair<std::int32_t, std::int32_t> residue_atoms(const Fdfrc_call& c, std::int32_t r) {
    if (r < 1 || static_cast<std::size_t>(r) >= c.residue_pointer.size())
        stop(" PB Bomb in pb_fdfrc(): decomposition residue " + std::to_string(r) +
             " is outside the residue table");
    return {c.residue_pointer[static_cast<std::size_t>(r - 1)],
            c.residue_pointer[static_cast<std::size_t>(r)]};
}

// Publishes one saved level, numbered from 1, as the current grid. The derived products xmym and
// xmymzm are renewed along with the dimensions so that they cannot disagree.
void load_level(std::int32_t l) {
    const auto s = static_cast<std::size_t>(l - 1);
    level = l;
    bcopt = savbcopt[s];
    xm = savxm[s];
    ym = savym[s];
    zm = savzm[s];
    xmym = xm * ym;
    xmymzm = xmym * zm;
    h = savh[s];
    gox = savgox[s];
    goy = savgoy[s];
    goz = savgoz[s];
}

void membrane_slab() {
    if (membraneopt < 1)
        return;
    // A centre within 1e-4 of zero counts as not given, and the first level's box centre is used
    // instead. Using level 1 for every level keeps the slab in one place during focusing.
    const bool given = std::abs(mctrdz) >= 1e-4;
    const double c = given ? mctrdz : czbox[0];
    mzmin = c - mthick / 2;
    mzmax = c + mthick / 2;
    // Compared while the faces are still in the coordinates of zmin and zmax, so it must precede
    // the conversion below. It warns and goes on.
    if (given && (zmin > mzmin || mzmax > zmax)) {
        units::write(6, "(a)", {"SOLVIX Warning: in pb_fdfrc()"});
        units::write(6, "(a)", {"Membrane slab outside protein: "});
        units::write(6, "(a,2f10.3)", {"Membrane mzmin/mzmax", mzmin, mzmax});
        units::write(6, "(a,2f10.3)", {"Protein zmin/zmax", zmin, zmax});
    }
    // Converts to this level's grid units, which is why the slab is recomputed per level. Faces at
    // -15 and 25 with goz = -30 and h = 0.5 become 30 and 110, with the centre at 70.
    mzmin = (mzmin - goz) / h;
    mzmax = (mzmax - goz) / h;
    mzctr = (c - goz) / h;
}

// Grid positions, cells and corner charges of the atoms on this level.
void place_atoms(const Fdfrc_call& c) {
    const double go[3] = {gox, goy, goz};
    const std::int32_t dims[3] = {xm, ym, zm};
    std::int32_t lo = 0, hi = 0;
    // Only read when idecomp is 3 or more; the half-open range then names the atoms that keep
    // their charge in pass m.
    if (c.idecomp >= 3)
        std::tie(lo, hi) = residue_atoms(c, c.irespw[static_cast<std::size_t>(m - 1)]);
    // The cap sphere's centre gets a grid position too, but no cell or corner charges, as it is
    // not an atom.
    if (c.cap_kind == 1)
        for (std::size_t k = 0; k < 3; ++k)
            gcrd.data()[k] = (acrd.data()[k] - go[k]) / h;
    const double* X = acrd.data() + atom_base(c);
    const double* Q = acrg.data();
    double* G = gcrd.data() + atom_base(c);
    std::int32_t* I = icrd.data();
    double* W = gcrg.data();
    for (std::int32_t i = 0; i < c.natom; ++i) {
        const auto a = static_cast<std::size_t>(i);
        for (std::size_t k = 0; k < 3; ++k)
            G[3 * a + k] = (X[3 * a + k] - go[k]) / h;
        // On finer levels an atom outside the ligand region gets a grid position only. Skipping it
        // here also keeps it from stopping the run for lying outside the smaller box.
        if (ligand != 0 && level >= 2 && realflag.data()[a] == 0)
            continue;
        double f[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const double g = G[3 * a + k];
            // Must precede the conversion to an integer, which has no defined result for NaN or
            // infinity.
            if (!std::isfinite(g))
                stop(" PB Bomb in pb_fdfrc(): atom " + std::to_string(i + 1) +
                     " has a position that is not finite");
            // Rounds down, so -0.25 gives cell -1 and fraction 0.75, where truncation would give a
            // negative fraction. The clamp keeps a far-off value within the integer range.
            const double fl = std::floor(g);
            I[3 * a + k] = static_cast<std::int32_t>(std::clamp(fl, -1e9, 1e9));
            f[k] = g - fl;
        }
        const std::int32_t* ic = I + 3 * a;
        // The charge is spread to the next node as well, so that node must exist: with xm = 65,
        // cell 64 is accepted and cell 65 stops the run.
        if (ic[0] >= dims[0] || ic[1] >= dims[1] || ic[2] >= dims[2]) {
            units::write(6, "(3f12.4)", {X[3 * a], X[3 * a + 1], X[3 * a + 2]});
            units::write(6, "(a,3i6)",
                         {"pb_fdfrc(): Atom out of focusing box", ic[0], ic[1], ic[2]});
            mexit(6, 1);
        }
        // Zeroing the charge, and not skipping the atom, overwrites the corner values left from an
        // earlier level or pass.
        double q = Q[a];
        if (c.idecomp >= 3 && !(i + 1 >= lo && i + 1 < hi))
            q = 0;
        if ((c.cap_kind == 2 || c.cap_kind == 5) && outflag.data()[a] == 1)
            q = 0;
        // Trilinear shares: bits 0, 1 and 2 of k pick the upper node in x, y and z. For q = 1 and
        // f = (0.25, 0.5, 0), corner 0 gets 0.375 and corner 3 gets 0.125. The eight shares add up
        // to q.
        for (int k = 0; k < 8; ++k)
            W[8 * a + static_cast<std::size_t>(k)] = q * ((k & 1) ? f[0] : 1 - f[0]) *
                                                     ((k & 2) ? f[1] : 1 - f[1]) *
                                                     ((k & 4) ? f[2] : 1 - f[2]);
    }
}

void build_maps(const Fdfrc_call& c, std::int32_t npass) {
    // The cap sphere's maps are kept until the next call that asks for a new grid.
    if (c.cap_kind == 1) {
        if (c.grid_due)
            pb_exmol_cap(c.verbose_on, c.cap_kind);
        return;
    }
    // Must run before the map inputs are filled, since both take the slab limits in this level's
    // grid units.
    membrane_slab();
    const auto n = static_cast<std::size_t>(c.natom);
    if (istrng != 0) {
        Ion_map_input im;
        im.cap_mode = c.cap_kind;
        im.natom = c.natom;
        im.membraneopt = membraneopt;
        im.mzmin = mzmin;
        im.mzmax = mzmax;
        im.iprob = sa::iprob;
        im.h = h;
        im.xm = xm;
        im.ym = ym;
        im.zm = zm;
        // No cap offset is needed in these views: the cap road, where the atoms start one column
        // later, has returned above.
        im.outflag = std::span<const std::int32_t>(outflag.data(), n);
        im.gcrd = std::span<const double>(gcrd.data(), 3 * n);
        im.radi = std::span<const double>(sa::radi.data(), n);
        pb_ionmap(im, whole(atmsas), whole(insas), whole(saltgrd));
    } else {
        // Without mobile ions the salt map is set to one everywhere, so no values from an earlier
        // run remain.
        std::fill(saltgrd.begin(), saltgrd.end(), 1.0);
    }
    Exmol_input in;
    in.verbose = c.verbose_on;
    in.cap_mode = c.cap_kind;
    in.npass = npass;
    in.ipb = c.ipb;
    in.inp = c.inp;
    in.savbcopt = savbcopt[static_cast<std::size_t>(level - 1)];
    in.saopt = saopt;
    in.sasopt = sasopt;
    in.natom = c.natom;
    in.smoothopt = smoothopt;
    in.membraneopt = membraneopt;
    in.epsin = epsin;
    in.epsout = epsout;
    in.epsmem = epsmem;
    in.mzmin = mzmin;
    in.mzmax = mzmax;
    in.mzctr = mzctr;
    in.g = {xm, ym, zm, h, gox, goy, goz};
    in.level = level;
    in.nfocus = nfocus;
    in.outflag = std::span<const std::int32_t>(outflag.data(), n);
    in.gcrd = std::span<const double>(gcrd.data(), 3 * n);
    in.acrd = std::span<const double>(acrd.data(), 3 * n);
    Exmol_maps maps = module_exmol_maps();
    pb_exmol(in, maps);
    // The counts come back in the local view structure and are copied to the module, where solve
    // and assemble look for them.
    nbnd = maps.nbnd;
    nbndx = maps.nbndx;
    nbndy = maps.nbndy;
    nbndz = maps.nbndz;
}

void solve(const Fdfrc_call& c) {
    const auto s = static_cast<std::size_t>(level - 1);
    Fd_level lv;
    lv.level = level;
    lv.nfocus = nfocus;
    lv.bcopt = bcopt;
    lv.h = h;
    lv.gox = gox;
    lv.goy = goy;
    lv.goz = goz;
    lv.xm = xm;
    lv.ym = ym;
    lv.zm = zm;
    lv.xmym = xmym;
    lv.xmymzm = xmymzm;
    lv.savh = savh;
    lv.savgox = savgox;
    lv.savgoy = savgoy;
    lv.savgoz = savgoz;
    lv.savxm = savxm;
    lv.savym = savym;
    lv.savzm = savzm;
    Fd_solver so{c.pb_step, c.npbgrid, solvopt, maxitn, fmiccg,
                 fmiccg2,   accept,    laccept, wsor,   lwsor};
    Fd_physics ph{pbkappa, gas_constant, pbtemp, ivalence, istrng, eps0, epsin, epsout};
    const auto n = static_cast<std::size_t>(c.natom);
    Fd_atoms at{1, c.natom, std::span<const double>(gcrd.data() + atom_base(c), 3 * n),
                std::span<const double>(acrg.data(), n)};
    // One level takes its nodes plus two xy planes in the solution store: a 65-cubed grid needs
    // 274625 + 2 * 4225 = 283075 values. The check must come before the subspan, which does not
    // test its bounds.
    const std::int64_t block = static_cast<std::int64_t>(savxmymzm[s]) + 2 * savxmym[s];
    if (xsoffset < 1 || xsoffset - 1 + block > xs.size())
        stop(" PB Bomb in pb_fddrv(): the solution store is too short for level " +
             std::to_string(level));
    Fd_maps fm;
    fm.nbnd = nbnd;
    fm.iepsav = whole(iepsav);
    fm.insas = whole(insas);
    fm.epsx = whole(epsx);
    fm.epsy = whole(epsy);
    fm.epsz = whole(epsz);
    fm.chgrd = whole(chgrd);
    fm.saltgrd = whole(saltgrd);
    fm.ioncrg = whole(ioncrg);
    fm.phi = whole(phi);
    fm.bv = whole(bv);
    fm.cphi = whole(cphi);
    // Gives the solver this level's own part of the store; xsoffset counts from 1, hence the
    // subtraction.
    fm.xs =
        whole(xs).subspan(static_cast<std::size_t>(xsoffset - 1), static_cast<std::size_t>(block));
    Fd_charges crg{0, whole(grdcrg), whole(qgrdcrg)};
    Fd_results r;
    pb_fddrv(lv, so, ph, at, fm, crg, npbopt, r);
    // Summed over the solves since pb_fdfrc zeroed them at the start of the call.
    fd_e_ion += r.e_ion;
    fd_e_osm += r.e_osm;
    if (c.verbose_on && c.print_due) {
        pb_print(c.cap_kind, c.ipb, c.natom);
        units::write(6, "(a,I6     )", {"   Iterations required        :", r.itn});
        units::write(6, "(a,F21.10 )", {"   Norm of the constant vector:", r.inorm});
        units::write(6, "(a,F21.13 )", {"   Norm of the residual vector:", r.norm});
        // A zero constant vector would make the ratio undefined, so zero is printed instead.
        units::write(6, "(a,ES24.16)",
                     {"   Convergence achieved       :", r.inorm != 0 ? r.norm / r.inorm : 0.0});
        units::write_line(6, "");
    }
}

std::int32_t solute_count(const Fdfrc_call& c) {
    if (c.cap_kind != 2 && c.cap_kind != 5)
        return c.natom;
    // A cap ion residue takes precedence over a cap water residue. If the chosen residue starts at
    // atom 101, the solute is atoms 1 to 100; with neither present, every atom is solute.
    const std::int32_t r = c.first_cap_ion != 0 ? c.first_cap_ion : c.first_cap_water;
    if (r == 0)
        return c.natom;
    return residue_atoms(c, r).first - 1;
}

void assemble(const Fdfrc_call& c, std::span<double> force, double& evdw, double& eel) {
    const auto n = static_cast<std::size_t>(c.natom);
    // Reallocates only when the grid size has changed, and before the view of zv is taken further
    // down. The new contents need no filling, because pb_fdene writes them from insas.
    if (zv.size() != insas.size()) {
        zv.release();
        if (!zv.allocate(insas.size()))
            stop(" PB Bomb in pb_fdfrc(): Error allocating zv");
    }
    Fd_energy_input in;
    in.verbose = c.verbose_on;
    in.print = c.print_due;
    in.eneopt = eneopt;
    in.intopt = intopt;
    in.frcopt = frcopt;
    in.bcopt = bcopt;
    in.npbopt = npbopt;
    in.idecomp = c.idecomp;
    in.nsolute = solute_count(c);
    // In these two cap modes the charge-view sums end at inatm, leaving later atoms out.
    in.rf_last = (c.cap_kind == 2 || c.cap_kind == 5) ? inatm : c.natom;
    in.isurfchg = isurfchg;
    in.prt_srfcrg = prt_srfcrg;
    in.scalerf = scalerf;
    in.totcrg = totcrg;
    in.e_ion = fd_e_ion;
    in.e_osm = fd_e_osm;
    in.ioncrg = whole(ioncrg);
    Db_grid& g = in.grid;
    g.g = {xm, ym, zm};
    g.h = h;
    g.gox = gox;
    g.goy = goy;
    g.goz = goz;
    g.epsin = epsin;
    g.epsout = epsout;
    g.phi = whole(phi);
    g.cphi = whole(cphi);
    g.chgrd = whole(chgrd);
    g.epsx = whole(epsx);
    g.epsy = whole(epsy);
    g.epsz = whole(epsz);
    g.nbnd = nbnd;
    g.iepsav = whole(iepsav);
    in.insas = whole(insas);
    in.zv = whole(zv);
    in.gatoms.last = c.natom;
    in.gatoms.icrd = whole(icrd);
    in.gatoms.gcrg = whole(gcrg);
    in.gatoms.outflag = whole(outflag);
    in.gatoms.liveflag = whole(liveflag);
    in.gatoms.ligand = ligand != 0;
    // Skips the cap column where there is one, so that index 0 is the first atom, matching the
    // charges and the force array.
    in.gcrd = whole(gcrd).subspan(atom_base(c));
    in.pairs = {whole(iar1pb), whole(iprshrt)};
    in.atoms.natom = c.natom;
    in.atoms.acrd = std::span<const double>(acrd.data() + atom_base(c), 3 * n);
    in.atoms.acrg = std::span<const double>(acrg.data(), n);
    in.atoms.liveflag = whole(liveflag);
    in.atoms.ligand = ligand != 0;
    Surface_owners& s = in.owners;
    s.acrd = in.atoms.acrd;
    // The view is cut to the shorter of the atom count and the radius table, so it cannot run past
    // the table's end.
    s.radi = std::span<const double>(sa::radi.data(), std::min(n, std::size_t(sa::radi.size())));
    s.arccrd = whole(sa::arccrd);
    s.dotarc = whole(sa::dotarc);
    s.arcatm = whole(sa::arcatm);
    s.triatm = whole(sa::triatm);
    s.narcdot = sa::narcdot;
    s.ntri = sa::ntri;
    s.triopt = sa::triopt;
    s.dprob = sa::dprob;
    in.edges.n[0] = nbndx;
    in.edges.n[1] = nbndy;
    in.edges.n[2] = nbndz;
    in.edges.iepsav[0] = whole(iepsavx);
    in.edges.iepsav[1] = whole(iepsavy);
    in.edges.iepsav[2] = whole(iepsavz);
    in.edges.fedge[0] = whole(fedgex);
    in.edges.fedge[1] = whole(fedgey);
    in.edges.fedge[2] = whole(fedgez);
    in.decpair = c.decpair;
    in.ndecres = c.ndecres;
    in.m = m;
    in.irespw = c.irespw;
    in.residue_pointer = c.residue_pointer;
    // The same storage as the grid's boundary list, but writable, because the P3M road extends
    // that list.
    in.p3m_iepsav = whole(iepsav);
    in.cn1pb = whole(cn1pb);
    in.cn2pb = whole(cn2pb);
    in.radip3 = std::span<const double>(sa::radip3.data(),
                                        std::min(n, static_cast<std::size_t>(sa::radip3.size())));
    // Of the energy roads only P3M stores through this pointer; on the others evdw keeps the
    // caller's value.
    in.evdw = &evdw;
    pb_fdene(in, eel, force);
}

} // namespace

void pb_fdfrc(const Fdfrc_call& c, std::span<double> force, double& evdw, double& eel) {
    const std::string map_file = phimap_name(phiform);
    // With the solver off, force, evdw and eel are left untouched.
    if (!c.fd_on)
        return;
    check_sizes(c, force);
    fd_e_ion = fd_e_osm = 0;
    const std::int32_t npass = c.idecomp >= 3 ? c.ndecres : 1;
    // The counter is the module variable m, which place_atoms and assemble read to find the
    // current residue.
    for (m = 1; m <= npass; ++m) {
        // With a ligand mask each pass starts from cleared cells, potentials and stored solutions,
        // so nothing carries over from the previous pass or call.
        if (ligand != 0) {
            std::fill(icrd.begin(), icrd.end(), 0);
            std::fill(phi.begin(), phi.end(), 0.0);
            std::fill(bv.begin(), bv.end(), 0.0);
            std::fill(xs.begin(), xs.end(), 0.0);
        }
        // Every pass fills the solution store from its beginning again.
        xsoffset = 1;
        for (std::int32_t l = 1; l <= nfocus; ++l) {
            kestro::pbtimer_module::pbtimer_start(21);
            load_level(l);
            place_atoms(c);
            check_method(c.ipb);
            build_maps(c, npass);
            // Clears the grid so that charge from the previous level or residue does not stay on
            // nodes the new one does not reach.
            std::fill(chgrd.begin(), chgrd.end(), 0.0);
            pb_crggrd(c.natom, 1, c.natom, xm, ym, zm, whole(icrd), whole(gcrg), whole(chgrd));
            kestro::pbtimer_module::pbtimer_stop(21);
            // A negative saopt asks for the maps alone. No level is solved, and the return at the
            // finest one leaves before any energy is assembled.
            if (saopt < 0) {
                if (l == nfocus)
                    return;
                continue;
            }
            solve(c);
            if (outphi != 0 && level == nfocus)
                pb_write_phimap(phiform,
                                {Grid_dims{xm, ym, zm}, h, gox, goy, goz,
                                 cxbox[static_cast<std::size_t>(l - 1)],
                                 cybox[static_cast<std::size_t>(l - 1)],
                                 czbox[static_cast<std::size_t>(l - 1)], whole(phi)},
                                map_file);
            // Steps past the block that solve just used; the size must match the one computed
            // there or levels would overlap.
            xsoffset += savxmymzm[static_cast<std::size_t>(l - 1)] +
                        2 * savxmym[static_cast<std::size_t>(l - 1)];
        }
        // Runs after the level loop, when the module variables still describe the finest level.
        // With no levels there is no potential to assemble from.
        if (nfocus >= 1)
            assemble(c, force, evdw, eel);
    }
}

} // namespace kestro::poisson_boltzmann

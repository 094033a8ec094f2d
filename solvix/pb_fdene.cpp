/*
 * Turns the solved grid potential of one pass into an energy and atomic forces. pb_fdene switches
 * on eneopt: road 1 multiplies charges by the potential, road 2 works from the induced boundary
 * charge or field, road 3 adds a lattice-for-direct correction to road 1's energy, and road 4
 * hands over to p3m_road. Roads 1 and 3 gather energies in the solver's grid unit and multiply by
 * frcfac once, so anything added before that step must still be in that unit. The side marker zv
 * is shared storage that rebuild_zv must refresh before a routine reads it.
 */
#include "solvix/pb_fdene.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/units.h"
#include "solvix/pb_crgview.h"
#include "solvix/pb_cvene.h"
#include "solvix/pb_onesided.h"
#include "solvix/pb_p3m.h"
#include "solvix/poisson_boltzmann.h"

namespace kestro::poisson_boltzmann {
namespace {

// The half value is exactly coulomb / 2. It serves the total energy, where the induced charge is
// itself a response to the atoms; the full value serves per-atom potentials.
constexpr double half_coulomb = 166.02610864500002, coulomb = 332.05221729;

void zero(std::span<double> f) {
    std::fill(f.begin(), f.end(), 0.0);
}

// Writes the negated region map into zv, so insas = 2 becomes -2.0 and a negative region turns
// positive. Elements of zv beyond the length of insas keep their old values.
void rebuild_zv(const Fd_energy_input& in) {
    if (in.zv.size() < in.insas.size())
        fatal_line("PB Bomb in pb_fdene(): the side marker is shorter than the region map");
    for (std::size_t p = 0; p < in.insas.size(); ++p)
        in.zv[p] = -static_cast<double>(in.insas[p]);
}

// The first open replaces any earlier force.dat. Returning early on an open unit is what lets
// several blocks follow one another, since a second open would wipe the first block.
void open_force_file(int unit) {
    std::string error;
    if (units::is_open(unit))
        return; // a later call adds its blocks to the same file
    if (!units::open(unit, "force.dat", units::Status::replace, units::Form::formatted,
                     units::Position::rewind, &error))
        fatal_line("PB Bomb in pb_fdene(): cannot open force.dat: " + error);
}

// Writes the title, then one line of three components per atom. The scale converts on output only,
// so the array itself stays in its caller's unit.
void force_block(int unit, const char* title, std::span<const double> f, std::int32_t natom,
                 double scale) {
    units::write_list(unit, {title});
    for (std::size_t a = 0; a < static_cast<std::size_t>(natom); ++a)
        units::write(unit, "(3e20.6)",
                     {f[3 * a] * scale, f[3 * a + 1] * scale, f[3 * a + 2] * scale});
}

// Surface point of a boundary node: its projection onto the owner's sphere, the node itself
// without an owner.
void project(const Db_grid& g, const Surface_owners& s, std::int64_t i, std::int64_t j,
             std::int64_t k, std::int32_t owner, double P[3]) {
    // Node indices are 1-based while the origin lies one spacing before the first node: with gox =
    // -10 and h = 0.5, node i = 4 is at -8.
    const double G[3] = {g.gox + i * g.h, g.goy + j * g.h, g.goz + k * g.h};
    if (owner == 0) {
        std::copy(G, G + 3, P);
        return;
    }
    // A positive owner is an atom and a negative one an arc point with the probe radius, both
    // numbered from 1. Owner -2 therefore reads arccrd[3..5] and uses dprob.
    const double* C = owner > 0 ? &s.acrd[static_cast<std::size_t>(3 * (owner - 1))]
                                : &s.arccrd[static_cast<std::size_t>(3 * (-owner - 1))];
    const double R = owner > 0 ? s.radi[static_cast<std::size_t>(owner - 1)] : s.dprob;
    double u[3] = {G[0] - C[0], G[1] - C[1], G[2] - C[2]};
    const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    // Rescales the centre-to-node vector to length R: a node 3 A from the centre of a 1.5 A sphere
    // moves halfway in. A node exactly on the centre has no direction, so it is kept instead of
    // dividing by zero.
    for (int c = 0; c < 3; ++c)
        P[c] = ul > 0 ? C[c] + R * u[c] / ul : G[c];
}

// First and one-past-last atom (1-based) of residue r of the decomposition.
std::pair<std::int32_t, std::int32_t> residue_range(const Lpbene_input& in, std::int32_t r) {
    // Residue r needs its own entry and the next one, so the table must hold a closing entry after
    // the last residue. With {1, 5, 9}, residue 2 gives {5, 9}, meaning atoms 5 to 8, and residue
    // 3 is refused.
    if (r < 1 || static_cast<std::size_t>(r) >= in.residue_pointer.size())
        fatal_line("PB Bomb in pb_lpbene(): decomposition residue " + std::to_string(r) +
                   " is outside the residue table");
    return {in.residue_pointer[static_cast<std::size_t>(r - 1)],
            in.residue_pointer[static_cast<std::size_t>(r)]};
}

// The P3M road: mesh set-up and fit, boundary forces, then the exact near field and the van der
// Waals sum; force.dat gets the total forces when reporting.
void p3m_road(const Fd_energy_input& in, double& eel, std::span<double> force) {
    namespace p3m = pb_p3m;
    const std::int32_t natom = in.atoms.natom;
    const auto na = static_cast<std::size_t>(std::max(natom, 0));
    const Db_grid& grid = in.grid;
    // Tested before the division that forms factor; written as a negation so that a NaN is refused
    // too.
    if (!(grid.epsin > 0))
        fatal_line("PB Bomb in pb_fdene(): epsin must be positive on the P3M road");
    p3m::P3m_atoms at{natom, in.atoms.acrd, in.atoms.acrg, in.gatoms.icrd, in.gatoms.gcrg};
    p3m::P3m_grid pg{grid.g,    grid.h,     grid.epsin, grid.epsout, grid.phi,
                     grid.cphi, grid.chgrd, grid.epsx,  grid.epsy,   grid.epsz};
    const double factor = eps0 / grid.epsin;
    p3m::p3m_init(1, grid.nbnd, at, pg, in.p3m_iepsav, in.pairs, factor);
    p3m::p3m_fdpotential(grid.nbnd, at, in.p3m_iepsav, grid.h, eps0);
    p3m::p3m_qefrc(at, pg, eel, force);
    // The ionic energy joins here, before the multiplication by frcfac, so it is converted
    // together with the charge energy. Adding it later would mix units.
    if (in.npbopt != 0)
        eel += in.e_ion;
    p3m::p3m_init(2, grid.nbnd, at, pg, in.p3m_iepsav, in.pairs, factor);
    p3m::p3m_dbfrc(grid.nbnd, at, pg, in.owners.dprob, in.radip3, in.p3m_iepsav, eps0, force);
    // Energy and forces are converted before p3m_direct and p3m_vdw run, so what those two calls
    // contribute is not multiplied by frcfac. Moving the conversion below them would change the
    // result.
    eel *= frcfac;
    for (std::size_t p = 0; p < 3 * na; ++p)
        force[p] *= frcfac;
    p3m::p3m_direct(grid.nbnd, at, eel, force);
    // The van der Waals energy is kept apart from eel and is handed out only if the caller gave a
    // place for it.
    double evdw = 0;
    p3m::p3m_vdw(natom, in.pairs, in.cn1pb, in.cn2pb, in.atoms.acrd, force, evdw);
    if (in.evdw)
        *in.evdw = evdw;
    if (in.verbose && in.print) {
        // Each call writes a fresh file.
        if (units::is_open(102))
            units::close(102);
        // The unit is certain to be closed here, so the open really happens and replaces the old
        // contents. The forces are already converted, hence the scale of 1.
        open_force_file(102);
        force_block(102, ":::: Atomic total forces ::::", force, natom, 1.0);
        units::write_list(102, {":::: Average net forces ::::"});
        // Averages one component over the atoms and writes it on its own line, x then y then z.
        // With no atoms the mean is reported as zero instead of dividing by zero.
        for (std::size_t c = 0; c < 3; ++c) {
            double mean = 0;
            for (std::size_t a = 0; a < na; ++a)
                mean += force[3 * a + c];
            units::write(102, "(3e20.6)", {na > 0 ? mean / static_cast<double>(na) : 0.0});
        }
        units::close(102);
    }
}

} // namespace

void pb_qefrc2(const Grid_dims& g, double h, const Pb_atoms& at, std::span<const double> gcrd,
               std::span<const double> zv, std::span<const double> phi, double& energy,
               std::span<double> force) {
    // A negative atom count is treated as zero, so the size checks and the loop work on an
    // unsigned length that cannot wrap around.
    const auto n = static_cast<std::size_t>(std::max(at.natom, 0));
    if (gcrd.size() < 3 * n || force.size() < 3 * n || at.acrg.size() < n)
        fatal_line("PB Bomb in pb_qefrc2(): atom count or array lengths are invalid");
    double e = 0;
    for (std::size_t a = 0; a < n; ++a) {
        // An atom that does not count adds neither energy nor force, and its force entries keep
        // what they held.
        if (!at.counts(static_cast<std::int32_t>(a)))
            continue;
        const Onesided_fit f =
            onesided(static_cast<std::int32_t>(g.xm), static_cast<std::int32_t>(g.ym),
                     static_cast<std::int32_t>(g.zm), 4, 8, gcrd[3 * a], gcrd[3 * a + 1],
                     gcrd[3 * a + 2], phi, zv, h);
        // The fit gives potential and gradient at the atom together. A charge of 2 with potential
        // 3 and gradient (1, 0, 0) adds 6 to e and takes 2 off the x force.
        e += f.value * at.acrg[a];
        for (int k = 0; k < 3; ++k)
            force[3 * a + static_cast<std::size_t>(k)] -= at.acrg[a] * f.grad[k];
    }
    // Half of charge times potential, so that the mutual terms are not counted twice. The energy
    // is overwritten, whereas the forces above were accumulated.
    energy = 0.5 * e;
}

void pb_dbfrc_fld(bool verbose, bool print, const Db_grid& grid, const Boundary_edges& edges,
                  const Surface_owners& s, std::int32_t natom, std::span<double> force) {
    const Grid_dims& g = grid.g;
    const auto na = static_cast<std::size_t>(std::max(natom, 0));
    if (force.size() < 3 * na || s.acrd.size() < 3 * na)
        fatal_line("PB Bomb in pb_dbfrc_fld(): atom count or array lengths are invalid");
    // Boundary forces are gathered in their own buffers so that they can be reported apart from
    // the charge forces already in force.
    std::vector<double> con(3 * na, 0.0), ree(3 * na, 0.0);
    // Equals -(1/epsin - 1/epsout) / 2: for 1 and 80 it is -79/160 = -0.49375. It vanishes when
    // both dielectrics are equal.
    const double coef = -(grid.epsout - grid.epsin) / (2 * grid.epsout * grid.epsin);
    const std::span<const double> eps[3] = {grid.epsx, grid.epsy, grid.epsz};
    double vsum[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a) {
        // Each edge takes four integers in iepsav, the lower node i, j, k and the owner, and one
        // crossing fraction in fedge. A negative count is read as no edges.
        const auto ne = static_cast<std::size_t>(std::max(edges.n[a], 0));
        if (edges.iepsav[a].size() < 4 * ne || edges.fedge[a].size() < ne)
            fatal_line("PB Bomb in pb_dbfrc_fld(): boundary edge list is shorter than its count");
        for (std::size_t e = 0; e < ne; ++e) {
            const std::int64_t i = edges.iepsav[a][4 * e], j = edges.iepsav[a][4 * e + 1],
                               k = edges.iepsav[a][4 * e + 2];
            const std::int32_t owner = edges.iepsav[a][4 * e + 3];
            // Unlike project(), which falls back to the node, this routine needs an owner: without
            // one there is neither a normal nor an atom to receive the force.
            if (owner == 0)
                fatal_line("PB Bomb in pb_dbfrc_fld(): can not find projection atom/probe");
            if (owner > natom || -owner > s.narcdot)
                fatal_line("PB Bomb in pb_dbfrc_fld(): boundary edge " + std::to_string(e + 1) +
                           " names owner " + std::to_string(owner) + ", which does not exist");
            // The far end of the edge, one node up along axis a only: for a = 1, node (4, 7, 2)
            // pairs with (4, 8, 2). Both ends must be on the grid because their potentials are
            // read below.
            const std::int64_t up[3] = {i + (a == 0), j + (a == 1), k + (a == 2)};
            if (i < 1 || j < 1 || k < 1 || up[0] > g.xm || up[1] > g.ym || up[2] > g.zm)
                fatal_line("PB Bomb in pb_dbfrc_fld(): boundary edge " + std::to_string(e + 1) +
                           " lies outside the grid");
            double P[3] = {grid.gox + i * grid.h, grid.goy + j * grid.h, grid.goz + k * grid.h};
            // Moves from the lower node to the crossing: a fraction of 0.4 with h = 0.5 shifts the
            // point by 0.2 along the axis.
            P[a] += edges.fedge[a][e] * grid.h;
            const double* C = owner > 0 ? &s.acrd[static_cast<std::size_t>(3 * (owner - 1))]
                                        : &s.arccrd[static_cast<std::size_t>(3 * (-owner - 1))];
            // The vector points from solute towards solvent in both cases. An atom's sphere is
            // left outwards, while a probe sphere sits on the solvent side, so there the vector
            // runs towards its centre.
            double d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = owner > 0 ? P[c] - C[c] : C[c] - P[c];
            if (d[a] == 0)
                continue; // the edge is tangent to its owner's sphere: no normal along it
            const auto lo = static_cast<std::size_t>(g.interior(i, j, k)),
                       hi = static_cast<std::size_t>(g.interior(up[0], up[1], up[2]));
            // The potential drop uses phi plus cphi at both ends; leaving cphi out at either end
            // would give a wrong drop where it is nonzero.
            const double dT = grid.phi[hi] + grid.cphi[hi] - grid.phi[lo] - grid.cphi[lo];
            const std::int64_t edge = a == 0   ? g.x_edge(i, j, k)
                                      : a == 1 ? g.y_edge(i, j, k)
                                               : g.z_edge(i, j, k);
            // The flux is the edge's dielectric times the drop, with no division by h, so the
            // result stays in the grid unit until the caller converts it.
            const double flux = eps[a][static_cast<std::size_t>(edge)] * dT;
            // Dividing by |d[a]| makes the component along the edge coef * flux^2 in size and the
            // others follow the normal. For a = 0 and d = (3, 0, 4) the factors are 1, 0 and 4/3.
            const double s_ = coef * flux * flux / std::abs(d[a]);
            const double F[3] = {s_ * d[0], s_ * d[1], s_ * d[2]};
            for (int c = 0; c < 3; ++c)
                vsum[c] += F[c];
            // Hands the edge's force to the routine that credits it to atoms through con and ree;
            // the owner may be a probe position and not an atom.
            dbfrc(owner, C, F, s, con, ree);
        }
    }
    const bool report = verbose && print;
    if (report) {
        std::vector<double> db(3 * na);
        for (std::size_t p = 0; p < 3 * na; ++p)
            db[p] = con[p] + ree[p];
        // Unit 102 must already be open. pb_fdene opens it under the same verbose and print
        // condition before calling.
        force_block(102, ":::: Atomic DB forces ::::", db, natom, frcfac);
        units::write(6, "(a,3f12.4)", {"Vector DB forces is", vsum[0], vsum[1], vsum[2]});
        units::write(6, "(a,f12.4)",
                     {"Total DB forces is",
                      std::sqrt(vsum[0] * vsum[0] + vsum[1] * vsum[1] + vsum[2] * vsum[2])});
    }
    // Added on top of the charge forces and still unconverted; pb_fdene multiplies the sum by
    // frcfac afterwards.
    for (std::size_t p = 0; p < 3 * na; ++p)
        force[p] += con[p] + ree[p];
}

double pb_lpbene(const Lpbene_input& in, const Db_grid& grid, const Pb_atoms& at,
                 const Surface_owners& s) {
    const auto nb = static_cast<std::size_t>(std::max(grid.nbnd, 0));
    // The solute count sizes psi and bounds the atom loop, so it may not exceed the number of
    // atoms held.
    if (in.nsolute < 0 || in.nsolute > at.natom)
        fatal_line("PB Bomb in pb_lpbene(): solute atom count " + std::to_string(in.nsolute) +
                   " is outside 0.." + std::to_string(at.natom));
    std::vector<double> pol(nb), psi;
    double total = 0;
    // Fills one induced charge per boundary node in pol and their sum in total. Everything below
    // works from these two.
    get_charge_pol(grid.nbnd, grid.iepsav, grid.g, grid.h, grid.epsin, grid.phi, grid.cphi,
                   grid.chgrd, pol, total);
    if (in.prt_srfcrg == 1) {
        std::string error;
        if (!units::open(65, "surf-charge.dat", units::Status::replace, units::Form::formatted,
                         units::Position::rewind, &error))
            fatal_line("PB Bomb in pb_lpbene(): cannot open surf-charge.dat: " + error);
        for (std::size_t b = 0; b < nb; ++b)
            units::write(
                65, "(3i6,e20.6)",
                {grid.iepsav[4 * b], grid.iepsav[4 * b + 1], grid.iepsav[4 * b + 2], pol[b]});
        units::close(65);
    }
    if (in.prt_srfcrg == 2)
        psi.assign(static_cast<std::size_t>(in.nsolute), 0.0);
    // Checked once before the loops, which index irespw with both n - 1 and m - 1. Pass m must
    // therefore lie in 1..ndecres.
    if (in.idecomp > 2 &&
        (in.ndecres < 0 || static_cast<std::int64_t>(in.irespw.size()) < in.ndecres || in.m < 1 ||
         in.m > in.ndecres))
        fatal_line("PB Bomb in pb_lpbene(): the decomposition residue tables do not cover pass " +
                   std::to_string(in.m));
    double E = 0;
    for (std::size_t b = 0; b < nb; ++b) {
        const std::int32_t owner = grid.iepsav[4 * b + 3];
        // Owner 0 passes both tests on purpose of the fallback in project(), which then uses the
        // grid node as the charge's position.
        if (owner > at.natom || -owner > s.narcdot)
            fatal_line("PB Bomb in pb_lpbene(): boundary point " + std::to_string(b + 1) +
                       " names owner " + std::to_string(owner) + ", which does not exist");
        double P[3];
        project(grid, s, grid.iepsav[4 * b], grid.iepsav[4 * b + 1], grid.iepsav[4 * b + 2], owner,
                P);
        if (in.idecomp > 2) {
            for (std::int32_t n = 1; n <= in.ndecres; ++n) {
                const std::int32_t r = in.irespw[static_cast<std::size_t>(n - 1)];
                const auto [lo, hi] = residue_range(in, r);
                // Residues are named to decpair by their first atoms: self is the residue of pass
                // m, lo the residue whose atoms feel the boundary charge.
                const std::int32_t self =
                    residue_range(in, in.irespw[static_cast<std::size_t>(in.m - 1)]).first;
                // Turns the 1-based half-open range into 0-based indices: {5, 9} runs a = 4 to 7.
                for (std::int32_t a = lo - 1; a < hi - 1; ++a) {
                    if (!at.counts(a))
                        continue;
                    const auto o = static_cast<std::size_t>(3 * a);
                    const double V =
                        pol[b] * at.acrg[static_cast<std::size_t>(a)] /
                        std::hypot(P[0] - at.acrd[o], P[1] - at.acrd[o + 1], P[2] - at.acrd[o + 2]);
                    E += V;
                    if (in.decpair)
                        in.decpair(-1, self, lo, 0.5 * coulomb * V);
                }
            }
            // The residue loops have already summed this boundary point, so falling through would
            // count its energy a second time.
            continue;
        }
        for (std::int32_t a = 0; a < in.nsolute; ++a) {
            if (!at.counts(a))
                continue;
            const auto o = static_cast<std::size_t>(3 * a);
            const double r =
                std::hypot(P[0] - at.acrd[o], P[1] - at.acrd[o + 1], P[2] - at.acrd[o + 2]);
            const double V = pol[b] * at.acrg[static_cast<std::size_t>(a)] / r;
            E += V;
            // Gathers the potential at the atom, without the atom's own charge. That is why the
            // file output multiplies by coulomb and not by its half.
            if (in.prt_srfcrg == 2)
                psi[static_cast<std::size_t>(a)] += pol[b] / r;
            // At these two levels the term is credited to the atom paired with itself, with the
            // same half factor that the total energy uses.
            if ((in.idecomp == 1 || in.idecomp == 2) && in.decpair)
                in.decpair(1, a + 1, a + 1, 0.5 * coulomb * V);
        }
    }
    // Scales the induced charge to the size expected for the net charge. With dielectrics 1 and 80
    // and totcrg = 2 the target is 1.975 * eps0, so a total of 1.9 * eps0 gives v of about 1.039.
    // The absolute value keeps the sign of total. A net charge of 0.5 or less is left alone, and a
    // zero total would divide by zero.
    if (in.scalerf != 0 && std::abs(in.totcrg) > 0.5 && total != 0) {
        const double v = std::abs((1 / grid.epsin - 1 / grid.epsout) * in.totcrg / total * eps0);
        total *= v;
        E *= v;
    }
    const double energy = half_coulomb * E;
    if (in.prt_srfcrg == 2) {
        std::string error;
        if (!units::open(65, "reaction-potential.dat", units::Status::replace,
                         units::Form::formatted, units::Position::rewind, &error))
            fatal_line("PB Bomb in pb_lpbene(): cannot open reaction-potential.dat: " + error);
        for (std::size_t a = 0; a < psi.size(); ++a)
            units::write(65, "(i6,e20.6)", {static_cast<std::int32_t>(a + 1), coulomb * psi[a]});
        units::close(65);
    }
    if (in.print) {
        units::write(6, "(1x,a,f12.4)", {"Total surface charge ", total});
        units::write(6, "(1x,a,f12.4)", {"Reaction field energy", energy});
    }
    return energy;
}

void pb_fdene(const Fd_energy_input& in, double& eel, std::span<double> force) {
    const std::int32_t natom = in.atoms.natom;
    const auto na = static_cast<std::size_t>(std::max(natom, 0));
    if (force.size() < 3 * na)
        fatal_line("PB Bomb in pb_fdene(): the force array is shorter than the atoms");
    const bool report = in.verbose && in.print;
    const Grid_dims& g = in.grid.g;
    // Copies the grid description so that zv can be attached without touching the input. The
    // copied view shares in.zv's storage, so a later rebuild_zv is seen through grid as well.
    Db_grid grid = in.grid;
    grid.zv = in.zv;
    // Set before the switch, so roads that return early report zero energy.
    eel = 0;
    switch (in.eneopt) {
    case 1: {
        // Both stay zero unless their routine runs, which lets the subtraction and the report
        // below use them without further tests.
        double self = 0, coul = 0;
        if (in.intopt == 1)
            pb_qefrc(in.gatoms, g, grid.h, grid.epsin, in.idecomp, in.frcopt, grid.phi, eel, self,
                     force, in.decpair);
        // Must come before pb_qefrc2, whose one-sided fit reads the marker together with phi.
        rebuild_zv(in);
        if (in.intopt == 2) {
            if (in.bcopt < 6 || in.bcopt > 9)
                fatal_line(" SOLVIX Bomb in pb_force(): intop = 2 does not support bcopt < 6");
            pb_qefrc2(g, grid.h, in.atoms, in.gcrd, in.zv, grid.phi, eel, force);
        }
        if (report && in.npbopt != 0)
            units::write(6, "(a,e20.9)",
                         {" full nonlinear PB FDPB energy in kcal/mol", (eel + in.e_ion) * frcfac});
        // For these boundary options the potential still holds the grid self and Coulomb parts, so
        // both are taken off. With intopt = 2 this branch cannot run, because bcopt was just
        // required to be 6 to 9.
        if (in.bcopt == 1 || in.bcopt == 4 || in.bcopt == 5 || in.bcopt == 10) {
            pb_fdcoulomb(in.gatoms, in.pairs, grid.h, grid.epsin, in.idecomp, coul, force,
                         in.decpair);
            eel -= self + coul;
        }
        if (report) {
            units::write(6, "(a,2e15.4)",
                         {"final eelrf/ionene in kcal/mol", eel * frcfac, in.e_ion * frcfac});
            units::write(6, "(a,e15.4)", {"final eelself in kcal/mol", self * frcfac});
            units::write(6, "(a,e15.4)", {"final eelcoul in kcal/mol", coul * frcfac});
        }
        // The one conversion of the energy on this road. The ionic term counts only in a nonlinear
        // solve.
        eel = (eel + (in.npbopt != 0 ? in.e_ion : 0.0)) * frcfac;
        if (in.frcopt == 1) {
            if (report) {
                // The file is opened and the charge forces written before the boundary routine
                // runs, because that routine writes its own block to the same unit and then adds
                // to force.
                open_force_file(102);
                force_block(102, ":::: Atomic QE forces ::::", force, natom, frcfac);
            }
            pb_dbfrc_fld(in.verbose, in.print, grid, in.edges, in.owners, natom, force);
            for (std::size_t p = 0; p < 3 * na; ++p)
                force[p] *= frcfac;
        } else if (in.frcopt == 0) {
            // An energy-only request: clears what the charge and Coulomb routines put into force.
            zero(force.first(3 * na));
        } else {
            fatal_line("SOLVIX Bomb in pb_force(): unsupported frcopt for eneopt=1");
        }
        return;
    }
    case 2: {
        // Without a dielectric step there is no induced boundary charge, so the energy stays zero
        // and the forces are cleared.
        if (grid.epsin == grid.epsout) {
            zero(force.first(3 * na));
            return;
        }
        // These routines give energy and forces together, so their eel is final and no conversion
        // follows here.
        if (in.frcopt >= 2 && in.frcopt <= 4) {
            rebuild_zv(in);
            const Db_switches sw{in.verbose, in.print, in.isurfchg};
            if (in.frcopt == 2)
                pb_dbfrc_crg(sw, grid, in.atoms, in.owners, eel, force);
            else if (in.frcopt == 3)
                pb_dbfrc_fld2(sw, grid, in.edges, in.atoms, in.owners, eel, force);
            else
                pb_dbfrc_crg2(sw, grid, in.atoms, in.owners, eel, force);
            return;
        }
        // The nonlinear energy road, like the linear one after it, computes no forces and leaves
        // the force array as it was passed in.
        if (in.npbopt != 0) {
            Charge_view_grid cv;
            cv.g = g;
            cv.h = grid.h;
            cv.epsin = grid.epsin;
            cv.epsout = grid.epsout;
            cv.phi = grid.phi;
            cv.chgrd = grid.chgrd;
            cv.ioncrg = in.ioncrg;
            cv.insas = in.insas;
            cv.nbnd = grid.nbnd;
            cv.iepsav = grid.iepsav;
            eel = pb_cvene(cv, in.e_osm); // the printed energy is the road's energy
            return;
        }
        Lpbene_input li;
        li.print = in.print;
        li.nsolute = in.nsolute;
        li.idecomp = in.idecomp;
        li.prt_srfcrg = in.prt_srfcrg;
        li.scalerf = in.scalerf;
        li.totcrg = in.totcrg;
        li.decpair = in.decpair;
        li.ndecres = in.ndecres;
        li.m = in.m;
        li.irespw = in.irespw;
        li.residue_pointer = in.residue_pointer;
        eel = pb_lpbene(li, grid, in.atoms, in.owners);
        return;
    }
    case 3: {
        double self = 0, coul = 0;
        if (in.intopt == 1)
            pb_qefrc(in.gatoms, g, grid.h, grid.epsin, in.idecomp, in.frcopt, grid.phi, eel, self,
                     force, in.decpair);
        rebuild_zv(in);
        if (in.intopt == 2) {
            if (in.bcopt < 6 || in.bcopt > 9)
                fatal_line("SOLVIX Bomb in pb_force(): intop = 2 does not support bcopt < 6");
            pb_qefrc2(g, grid.h, in.atoms, in.gcrd, in.zv, grid.phi, eel, force);
        }
        // A different set of boundary options from road 1: option 3 is included here and option 10
        // is not.
        if (in.bcopt <= 5 && in.bcopt != 2) {
            pb_fdcoulomb(in.gatoms, in.pairs, grid.h, grid.epsin, in.idecomp, coul, force,
                         in.decpair);
            eel -= self + coul;
        }
        double lattice = 0, direct = 0;
        // Equal dielectrics leave no induced charge, so both corrections stay zero. Otherwise the
        // grid's pair sum and its direct counterpart are taken over the same atoms, 1 to ga.last,
        // and must use the same range for the exchange to balance.
        if (grid.epsin != grid.epsout) {
            Surface_charges sc;
            pb_crgview(grid, in.insas, in.atoms, in.owners, sc);
            Grid_atoms ga = in.gatoms;
            ga.first = 1;
            ga.last = in.rf_last > 0 ? in.rf_last : natom;
            lattice = pb_fdreaction(ga, in.pairs, sc, grid.h);
            direct = pb_direct_reaction(in.atoms, 1, ga.last, in.pairs, sc);
        }
        eel = (eel + (in.npbopt != 0 ? in.e_ion : 0.0)) * frcfac;
        if (report)
            units::write(6, "(a,f20.10)", {"Standard reaction field energy:", eel});
        // Applied after the conversion, so both sums must already be in kcal/mol. An energy of -50
        // with lattice -12 and direct -12.4 becomes -50.4.
        eel = eel - lattice + direct;
        if (report)
            units::write(6, "(a,f20.10)", {"P3M reaction field energy", eel});
        if (in.frcopt != 2)
            fatal_line("SOLVIX Bomb in pb_force(): unsupported frcopt for eneopt=3");
        rebuild_zv(in);
        // The boundary routine's own energy would replace the corrected one.
        double db_energy = 0;
        // Drops the charge and Coulomb forces gathered above; on this road the result comes from
        // the boundary routine alone.
        zero(force.first(3 * na));
        pb_dbfrc_crg({in.verbose, in.print, in.isurfchg}, grid, in.atoms, in.owners, db_energy,
                     force);
        return;
    }
    case 4:
        p3m_road(in, eel, force);
        return;
    // An unknown road is not an error: it yields zero energy and zero forces.
    default:
        zero(force.first(3 * na));
        return;
    }
}

} // namespace kestro::poisson_boltzmann

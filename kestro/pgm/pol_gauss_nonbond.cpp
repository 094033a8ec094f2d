// The force routine's pGM call: global multipoles, induced dipoles, the reciprocal, direct and
// self potentials, and from them the electrostatic energy, forces (with those of the bond
// directions of the permanent dipoles) and the molecular virial; the Lennard-Jones part comes
// from the direct sweep.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/pgm/pol_gauss_direct.h"
#include "kestro/pgm/pol_gauss_induced.h"
#include "kestro/pgm/pol_gauss_interface.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/pgm/pol_gauss_multipoles.h"
#include "kestro/pgm/pol_gauss_recip.h"
#include "kestro/pgm/pol_gauss_self.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::pol_gauss_interface {

namespace {

namespace mp = pol_gauss_multipoles;

constexpr int out = 6;
constexpr int moments_unit = 100, induced_unit = 200;

// Decides three things together: whether reciprocal storage is allocated, whether the reciprocal
// potential is computed, and whether the self term is added. When false, both potentials stay
// zero.
bool reciprocal() {
    return ewald::eedctab.eedmeth != 4;
}

// Without a periodic box, the relative positions stay zero and no virial is handed back.
bool periodic() {
    return run_options::boxi.ntb > 0;
}

// A unit that is already open is left as it is, so later printouts continue in the same file.
void open_printout(int unit, const char* name) {
    if (!units::is_open(unit))
        vxopen(unit, name, "R", "F", "W");
}

double norm(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The molecules' moments on unit 100 and the induced dipoles on unit 200.
void dipole_printout(const Nonbond_inputs& in, std::span<const double> induced) {
    const std::int32_t step = pgm_ctrl_int.pgm_step;
    open_printout(moments_unit, "fort.100");
    open_printout(induced_unit, "fort.200");
    units::write_list(moments_unit, {" pGM Current dipole moments @ Step # ", step});
    std::size_t atom = 0;
    for (std::size_t m = 0; m < in.atoms_per_molecule.size(); ++m) {
        double u[3] = {}, p[3] = {}, t[3] = {};
        const auto count = std::size_t(std::max(in.atoms_per_molecule[m], 0));
        // The second bound stops at natom even when the molecule sizes add up to more.
        for (std::size_t k = atom; k < atom + count && k < std::size_t(in.natom); ++k) {
            const double* g = &mp::global_multipole[10 * k];
            // The permanent part is the atomic dipole plus charge times position: charges of 0.4
            // at x = 1 and -0.4 at x = 0 contribute 0.4. For a molecule with a net charge the sum
            // depends on the coordinate origin.
            for (int a = 0; a < 3; ++a) {
                u[a] += induced[3 * k + a];
                p[a] += g[1 + a] + g[0] * in.crd[3 * k + a];
            }
        }
        atom += count;
        for (int a = 0; a < 3; ++a)
            t[a] = u[a] + p[a];
        units::write_list(moments_unit, {" Water #, induced, permanent, and total moments",
                                         static_cast<int>(m + 1), norm(u), norm(p), norm(t)});
    }
    units::write_list(induced_unit, {" pGM Current induced dipole vectors @ Step # ", step});
    for (std::size_t i = 0; i < std::size_t(in.natom); ++i)
        units::write_list(induced_unit, {" Atom #, induced moment", static_cast<int>(i + 1),
                                         induced[3 * i], induced[3 * i + 1], induced[3 * i + 2]});
}

[[noreturn]] void bond_too_long() {
    units::write_list(out, {"pGM Fatal Error: covalent bond too long!"});
    mexit(out, 1);
}

} // namespace

// Molecules are taken as consecutive runs of atoms, and each atom's position is measured from its
// molecule's centre of mass. Masses 3 and 1 at x = 0 and x = 4 have their centre at 1, giving -1
// and 3. Entries beyond the last molecule are not written.
void pgm_relative_positions(const Nonbond_inputs& in, std::span<double> relative) {
    std::size_t atom = 0;
    for (const std::int32_t c : in.atoms_per_molecule) {
        const auto count = std::size_t(std::max(c, 0));
        if (atom + count > std::size_t(in.natom))
            fatal_line(" pGM nonbond: molecules of " + std::to_string(atom + count) +
                       " atoms for " + std::to_string(in.natom) + " atoms");
        double mass = 0.0, centre[3] = {};
        for (std::size_t k = atom; k < atom + count; ++k) {
            mass += in.mass[k];
            for (int a = 0; a < 3; ++a)
                centre[a] += in.mass[k] * in.crd[3 * k + a];
        }
        // A molecule of zero total mass, or with no atoms, takes the origin as its centre instead
        // of dividing by zero.
        for (int a = 0; a < 3; ++a)
            centre[a] = mass != 0.0 ? centre[a] / mass : 0.0;
        for (std::size_t k = atom; k < atom + count; ++k)
            for (int a = 0; a < 3; ++a)
                relative[3 * k + a] = in.crd[3 * k + a] - centre[a];
        atom += count;
    }
}

// Turns summed potentials into energy, forces and the reciprocal part of the virial, all still
// without the Coulomb constant. The arrays total and recip are changed in place, so a caller must
// not pass the same ones twice or expect the old signs afterwards.
void pgm_energy_force_virial(std::int32_t natom, std::span<const double> crd,
                             std::span<const double> relative, double& e_elec,
                             std::span<double> vir_elec, std::span<double> frc,
                             std::span<const double> induced, std::span<double> total,
                             std::span<double> recip) {
    // Slot 0 keeps the potential, while the derivatives change sign to become the field and its
    // gradient. All atoms are done before the main loop because that loop also reads the field at
    // bond partners.
    for (std::size_t i = 0; i < std::size_t(natom); ++i)
        for (int c = 1; c < 10; ++c)
            total[10 * i + c] = -total[10 * i + c];
    const bool pbc = periodic();
    if (pbc)
        for (std::size_t i = 0; i < std::size_t(natom); ++i)
            for (int c = 1; c < 10; ++c)
                recip[10 * i + c] = -recip[10 * i + c];
    // Maps a pair of axes to its slot in the ten-value layout: x with y gives 7 from either side,
    // so the symmetric gradient is stored once.
    constexpr int grad[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
    // The clamps keep the loop inside the arrays, and before the first conversion the upper bound
    // is zero, so nothing runs.
    const int first = std::max(mp::start_multipoles, 1);
    const int last = std::min(mp::end_multipoles, natom);
    double u = 0.0;
    for (int i1 = first; i1 <= last; ++i1) {
        const auto i = std::size_t(i1 - 1);
        const double* g = &mp::global_multipole[10 * i];
        const double* phi = &total[10 * i];
        const double q = g[0];
        double m[3];
        for (int a = 0; a < 3; ++a)
            m[a] = g[1 + a] + induced[3 * i + a];
        // Just the permanent charge and dipole are weighted here; the induced dipole joins the
        // permanent one in m for the forces. A charge of 0.5 at potential 0.2 adds 0.05.
        u += 0.5 * q * phi[0] - 0.5 * (g[1] * phi[1] + g[2] * phi[2] + g[3] * phi[3]);
        double* f = &frc[3 * i];
        // Force on a charge in the field plus force on the total dipole in the field gradient.
        for (int a = 0; a < 3; ++a)
            f[a] += q * phi[1 + a] + phi[grad[a][0]] * m[0] + phi[grad[a][1]] * m[1] +
                    phi[grad[a][2]] * m[2];
        // A permanent dipole turns with its bond, so moving atom i changes both its own moment
        // towards j and j's moment towards i. Only atom i's force is written; the visit to j,
        // where the two moments swap roles and d reverses, supplies the equal and opposite share.
        for (std::int32_t k = mp::covalent_ptr[i]; k < mp::covalent_ptr[i + 1]; ++k) {
            const auto j = std::size_t(mp::covalent_atm[k] - 1);
            double d[3];
            for (int a = 0; a < 3; ++a)
                d[a] = crd[3 * j + a] - crd[3 * i + a];
            // The separation is taken without imaging, so a molecule split across the box boundary
            // would also exceed the limit of 3 A.
            const double r = norm(d);
            if (r > 3.0)
                bond_too_long();
            // Searches the partner's own slice of the table for the 1-based number of this atom,
            // which locates the reverse moment.
            const auto from = mp::covalent_atm.begin() + mp::covalent_ptr[j];
            const auto to = mp::covalent_atm.begin() + mp::covalent_ptr[j + 1];
            const auto back = std::find(from, to, i1);
            // The reader insists on the reverse moment; an edited table without it adds nothing.
            const double c = mp::covalent_dip[k];
            const double cb = back == to ? 0.0 : mp::covalent_dip[back - mp::covalent_atm.begin()];
            const double* ei = &phi[1];
            const double* ej = &total[10 * j + 1];
            const double r3 = r * r * r;
            const double ei_d = ei[0] * d[0] + ei[1] * d[1] + ei[2] * d[2];
            // d' = -d
            const double ej_d = -(ej[0] * d[0] + ej[1] * d[1] + ej[2] * d[2]);
            // The subtraction removes the field component along the bond. For d = (2, 0, 0), a
            // unit field along x gives 0.5 - 0.5 = 0, while one along y leaves 0.5, which is
            // multiplied by -c.
            for (int a = 0; a < 3; ++a)
                f[a] += -c * (ei[a] / r - d[a] * ei_d / r3) + cb * (ej[a] / r + d[a] * ej_d / r3);
        }
    }
    e_elec += u;
    if (!pbc)
        return;
    // Uses the reciprocal field alone. Taking positions relative to the molecular centre is what
    // makes this a molecular virial.
    for (int i1 = first; i1 <= last; ++i1) {
        const auto i = std::size_t(i1 - 1);
        const double* g = &mp::global_multipole[10 * i];
        const double* e = &recip[10 * i];
        const double* rho = &relative[3 * i];
        double m[3];
        for (int a = 0; a < 3; ++a)
            m[a] = g[1 + a] + induced[3 * i + a];
        for (int a = 0; a < 3; ++a) {
            const double gm = e[grad[a][0]] * m[0] + e[grad[a][1]] * m[1] + e[grad[a][2]] * m[2];
            // Stored by column: field axis a is the row and position axis b the column.
            for (int b = 0; b < 3; ++b)
                vir_elec[a + 3 * b] += e[1 + a] * (g[0] * rho[b] + m[b]) + rho[b] * gm;
        }
    }
}

// Gathers the potentials of all parts before deriving energy and forces from their sum. The
// induced dipoles must already be solved and the permanent dipoles converted for the current
// coordinates.
void pgm_nonbond_ene_frc(const Nonbond_inputs& in, double& e_elec, double& e_vdw,
                         std::span<double> frc, std::span<double> vir_elec,
                         std::span<double> vir_vdw) {
    const auto n = std::size_t(in.natom);
    // Electrostatic forces collect in accum, apart from frc, so that the Coulomb constant scales
    // them alone and not the forces frc already holds.
    std::vector<double> accum(3 * n, 0.0), recip(10 * n, 0.0), direct(10 * n, 0.0),
        self(10 * n, 0.0), total(10 * n), relative(3 * n, 0.0);
    const std::span<const double> induced = pol_gauss_induced::ind_dip;
    if (induced.size() < 3 * n)
        fatal_line(" pGM nonbond: induced dipoles of " + std::to_string(induced.size() / 3) +
                   " atoms for " + std::to_string(in.natom) + " atoms");
    if (reciprocal())
        pol_gauss_recip::pgm_recip_ene_frc(in.natom, in.crd, in.x, induced, vir_elec, recip);
    // Has to precede the direct sweep, which receives these positions along with the virials.
    if (periodic())
        pgm_relative_positions(in, relative);
    e_vdw = pol_gauss_direct::pgm_direct_ene_frc(in.ipairs, in.lj, in.x, induced, relative,
                                                 {frc, vir_elec, vir_vdw, direct});
    if (reciprocal())
        pol_gauss_self::pgm_self_ene_frc(in.natom, induced, self);
    // The reciprocal part is also kept separately because the virial step needs it without the
    // direct and self parts.
    for (std::size_t k = 0; k < 10 * n; ++k)
        total[k] = recip[k] + direct[k] + self[k];
    // The raw energy starts from zero in a local so that scaling does not touch what e_elec
    // already contains.
    double u = 0.0;
    pgm_energy_force_virial(in.natom, in.crd, relative, u, vir_elec, accum, induced, total, recip);
    e_elec += coulomb * u;
    for (std::size_t k = 0; k < 3 * n; ++k)
        frc[k] += coulomb * accum[k];
    // Counted before the print test, so the first call is step 1; a dipole_print of 5 prints at
    // steps 5, 10 and so on. Testing for zero first also avoids a remainder by zero.
    ++pgm_ctrl_int.pgm_step;
    const std::int32_t every = pgm_ctrl_int.dipole_print;
    if (every != 0 && extra_logical.master != 0 && pgm_ctrl_int.pgm_step % every == 0)
        dipole_printout(in, induced);
}

// Runs one force evaluation in dependency order: reciprocal storage, permanent dipoles, induced
// dipoles, then energy and forces. Energies are reset here, whereas forces and the first three
// virial entries are added to what the caller passes in.
void pgm_nonbond_run(const Nonbond_inputs& in, std::span<double> frc, std::span<double> vir,
                     double& e_vdw, double& e_elec, double& conv, double& iters) {
    e_vdw = e_elec = 0.0;
    std::array<double, 9> vir_elec{}, vir_vdw{};
    if (reciprocal())
        pol_gauss_recip::pgm_recip_allocate(in.natom);
    mp::pgm_mpole_local_to_global(in.crd);
    pol_gauss_induced::pgm_induced_eval(in.natom, in.crd, in.x, in.ipairs, conv, iters);
    pgm_nonbond_ene_frc(in, e_elec, e_vdw, frc, vir_elec, vir_vdw);
    if (!periodic())
        return;
    // The electrostatic virial still lacks the Coulomb constant, so it gets that along with the
    // half; the Lennard-Jones one gets the half alone.
    for (double& v : vir_elec)
        v *= 0.5 * coulomb;
    for (double& v : vir_vdw)
        v *= 0.5;
    // Elements 0, 4 and 8 are the diagonal of the 3 by 3 tensor; the off-diagonal ones are not
    // returned.
    for (int k = 0; k < 3; ++k)
        vir[k] = (vir[k] + vir_elec[4 * k]) + vir_vdw[4 * k];
    vir[3] = 0.0;
    if (pgm_ctrl_int.pol_gauss_verbose == 2 && extra_logical.master != 0)
        for (int a = 0; a < 3; ++a)
            units::write(out, "(a,3(1x,g16.8))",
                         {" pGM nonbond vir = ", vir_elec[a], vir_elec[a + 3], vir_elec[a + 6]});
}

// Wraps the engine's raw pointers and counts into bounded spans, refreshes the mapped coordinates
// and images, and runs the evaluation. Negative counts are clamped to zero before they become
// unsigned, where they would turn into huge lengths.
void pgm_nonbond_eval(std::int32_t natom, const double* x, double* f, double* vir, double* xx,
                      std::int32_t nspm, const std::int32_t* nsp, const double* mass, std::int32_t*,
                      std::int32_t ntypes, const std::int32_t* iac, const std::int32_t* ico,
                      const double* cn1, const double* cn2, double& e_vdw, double& e_elec,
                      double& diprms, std::int32_t& dipiter) {
    const auto n = std::size_t(std::max(natom, 0));
    const auto types = std::size_t(std::max(ntypes, 0));
    // The work array handed down is the engine's; its extent comes from the engine.
    const std::size_t xsize = xx == memory_module::x.data()
                                  ? std::size_t(std::max<std::int64_t>(memory_module::x.size(), 0))
                                  : 0;
    // The smaller of the recorded pair total and the real storage size keeps the span inside the
    // array.
    const std::size_t npairs =
        std::min(std::size_t(std::max(nblist::list_tot, 0)), nblist::ipairs.size());
    // The coefficient tables come without a length, so it is taken from the largest index in ico:
    // entries 1, 2, 2, 3 give 3. Zero or negative entries do not count.
    std::size_t ncoef = 0;
    for (std::size_t k = 0; k < types * types; ++k)
        ncoef = std::max(ncoef, std::size_t(std::max(ico[k], 0)));
    Nonbond_inputs in;
    in.natom = natom;
    in.crd = {x, 3 * n};
    in.x = {xx, xsize};
    in.atoms_per_molecule = {nsp, std::size_t(std::max(nspm, 0))};
    in.mass = {mass, n};
    in.ipairs = {nblist::ipairs.data(), npairs};
    in.lj = {ntypes, {iac, n}, {ico, types * types}, {cn1, ncoef}, {cn2, ncoef}};
    ewald::Mat3 recip;
    std::copy(ewald::unitcell.recip.begin(), ewald::unitcell.recip.end(), recip.begin());
    // Mapping comes before the image update, and both come before the evaluation that uses the
    // pair list.
    nblist::map_coords(in.crd, natom, recip);
    nblist::adjust_imagcrds(in.crd, natom);
    // The solver reports iterations through a double reference, so the integer count makes the
    // trip through a local and is converted back afterwards.
    double iters = dipiter;
    pgm_nonbond_run(in, {f, 3 * n}, {vir, 4}, e_vdw, e_elec, diprms, iters);
    dipiter = static_cast<std::int32_t>(iters);
}

} // namespace kestro::pol_gauss_interface

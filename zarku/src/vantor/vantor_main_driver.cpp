#include "zarku/src/vantor/vantor_main_driver.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/grad_closed.h"
#include "zarku/src/modules/grad_open.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molden.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/vantor/dl_find.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_scalestep.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

namespace mol = zarku_molspec_module;
namespace units = kestro::units;
using vnt_global::glob;
using zarku_method_module::zarku_method;

std::size_t atoms() {
    return static_cast<std::size_t>(std::max(mol::natom, 0));
}

// Atomic mass in atomic mass units; an element beyond the mass table ends the job.
double mass_of(std::size_t atom, int z) {
    if (z < 0 || z > zarku_constants_module::max_mass_atomic_number)
        zarku_exception_module::stop_with_error(
            "The VANTOR optimiser has no atomic mass for atom " + std::to_string(atom + 1) +
            " (atomic number " + std::to_string(z) + "); use LOPT for this molecule.");
    return zarku_constants_module::emass[static_cast<std::size_t>(z)];
}

// Translations and rotations of the molecule: 3 for an atom, 5 for a linear molecule, else 6.
std::int32_t rigid_motions() {
    const std::size_t n = atoms();
    if (n < 2 || mol::xyz.size() < 3 * n)
        return 3;
    const auto at = [](std::size_t a, int k) {
        return mol::xyz[3 * a + static_cast<std::size_t>(k)];
    };
    double axis[3], length = 0.0;
    for (int k = 0; k < 3; ++k) {
        axis[k] = at(1, k) - at(0, k);
        length += axis[k] * axis[k];
    }
    length = std::sqrt(length);
    if (length == 0.0)
        return 6;
    for (std::size_t a = 2; a < n; ++a) {
        double d[3], cross = 0.0;
        for (int k = 0; k < 3; ++k)
            d[k] = at(a, k) - at(0, k);
        for (int k = 0; k < 3; ++k) {
            const double c =
                axis[(k + 1) % 3] * d[(k + 2) % 3] - axis[(k + 2) % 3] * d[(k + 1) % 3];
            cross += c * c;
        }
        // Off the line through the first two atoms by more than 1e-6 bohr.
        if (std::sqrt(cross) / length > 1e-6)
            return 6;
    }
    return 5;
}

// The job card's choices and the engine's fixed settings; what is not named here keeps the
// read-in's unset marker.
void store_options(Vnt_params& p) {
    const auto& job = zarku_method;
    glob.tolerance = job.maxgradchange;
    vnt_global::printl = 4;
    glob.max_cycles = job.maxopt;
    glob.max_energies = 100000;
    p.atom_flag = 1;
    glob.icoord = job.vantoricoord;
    glob.iopt = job.vantoriopt;
    glob.iline = 0;
    glob.max_step = 0.1;
    glob.step_scale = 1.0;
    glob.lbfgs_memory = 100;
    glob.nimage = 39;
    glob.neb_spring = 1.0;
    glob.dump = 0;
    glob.restart = 0;
    glob.ncons = 0;
    glob.nconn = 0;
    glob.hessian_update = 2;
    glob.max_updates = 0;
    glob.delta = 0.01;
    glob.soft_limit = -0.0006;
    // Two-point finite differences of the QM gradient: the engine's own Hessian is a model pair
    // potential unrelated to the molecule, which every Newton and P-RFO step would take in their
    // place (a new Hessian each cycle without updates) and a Hessian job would report.
    glob.inithessian = 2;
    p.coords2_relative_flag = 1;
    // Above 90 degrees the instanton follows the path tangent instead of rotating; a dimer
    // that never rotated would never find its mode, so it keeps its own default.
    if (job.vantoricoord < 200 || job.vantoricoord > 299)
        glob.rotation_tolerance = 100.0;
    p.nframe = 0;
    glob.friction_start = 0.1;
    glob.friction_factor = 1.0;
    glob.friction_penalty = 0.1;
    vnt_global::printf = 4;
    glob.tolerance_e = job.energytol;
    glob.distort = 0.0;
    p.mass_weight_flag = 0;
    glob.min_step = 0.00001;
    glob.task = 0;
    glob.temperature = 192.593107;
    glob.po_population = 25;
    glob.po_radius = 0.5;
    glob.po_contraction = 0.95;
    glob.po_radius_tolerance = 1e-8;
    glob.po_gradient_tolerance = 1e-6;
    glob.po_strategy = 3;
    glob.po_max_cycles = 100000;
    glob.po_initial_population = 50;
    glob.po_reset_cycles = 500;
    glob.po_mutation_rate = 0.15;
    glob.po_death_rate = 0.5;
    glob.po_gradient_scale = 10.0;
    glob.po_minima_stored = 10;
    glob.ntasks = 1;
    p.task_farm_flag = 1;
    p.n_po_scaling = 0;
    glob.nzero = 0;
    glob.qts_flags = 0;
    glob.microiter_mode = 0;
    // The Cartesian Hessian of a free molecule has a zero eigenvalue per rigid motion, and its
    // finite differences turn them into noise of either sign: the Newton-Raphson and P-RFO steps
    // divide by them unless they are left out as the nzero soft modes.
    if ((glob.iopt == 10 || glob.iopt == 20) && glob.icoord == 0) {
        glob.nzero = rigid_motions();
        glob.soft_limit = 0.005;
    }
    // A Cartesian dimer of the free molecule turns its axis within the internal motions.
    if (glob.icoord >= 200 && glob.icoord <= 299 && glob.icoord % 10 == 0)
        glob.nzero = rigid_motions();
}

// Slots of the Molden record's geometry store (one per optimisation cycle).
std::int64_t molden_slots() {
    return zarku_molden_module::zarku_molden.xyz_snapshots.view().extent2();
}

// A fatal exit of the engine inside the optimisation (an SCF failure, an engine error) does not
// pass through the optimiser's own clean-up: release its state here so that the next job of a
// host that caught the exit starts clean.
class Released_on_failure {
public:
    Released_on_failure() : exceptions_(std::uncaught_exceptions()) {}
    ~Released_on_failure() {
        if (std::uncaught_exceptions() <= exceptions_)
            return;
        vnt_linesearch::linesearch_reset();
        lbfgs_module::lbfgs_reset();
        vnt_formstep_module::formstep_reset();
        vnt_global::vnt_global_reset();
    }
    Released_on_failure(const Released_on_failure&) = delete;
    Released_on_failure& operator=(const Released_on_failure&) = delete;

private:
    int exceptions_;
};

} // namespace

Zarku_vnt_engine::Zarku_vnt_engine()
    : integralcutoff_(zarku_method.integralcutoff), primitivecutoff_(zarku_method.primitivecutoff) {
}

Vnt_engine::Sizes Zarku_vnt_engine::sizes() {
    const auto n = static_cast<std::int32_t>(atoms());
    return {3 * n, std::max(n, 1), std::max(3 * n, 1)};
}

void Zarku_vnt_engine::get_params(Vnt_params& p) {
    const std::size_t nat = atoms();
    const auto& element = mol::zarku_molspec.atomicno;
    if (element.size() < nat || mol::xyz.size() < 3 * nat)
        zarku_exception_module::stop_with_error(
            "The VANTOR optimiser needs an element and three coordinates for each of the " +
            std::to_string(nat) + " atoms");
    p.status = 0;
    p.nz = p.nmass = static_cast<std::int32_t>(nat);
    std::fill(p.coords.begin(), p.coords.end(), -1.0);
    std::fill(p.spec.begin(), p.spec.end(), 0);
    std::fill(p.coords2.begin(), p.coords2.end(), -1.0);
    const std::size_t copied = std::min({nat, p.coords2.size(), p.coords.size() / 3});
    std::copy_n(mol::xyz.begin(), 3 * copied, p.coords.begin());
    for (std::size_t i = 0; i < element.size() && nat + i < p.spec.size(); ++i)
        p.spec[nat + i] = element[i];
    for (std::size_t i = 0; i < nat && i < p.coords2.size(); ++i)
        p.coords2[i] = mass_of(i, element[i]);
    store_options(p);
    // Hybrid coordinates build residues only from atoms that share a residue code: the molecule
    // is one residue, or with every atom free there would be none.
    if (glob.icoord == 1 || glob.icoord == 2)
        std::fill_n(p.spec.begin(), std::min(nat, p.spec.size()), 1);
}

void Zarku_vnt_engine::get_gradient(std::int32_t nvar, std::span<const double>, double& energy,
                                    std::span<double> gradient, std::int32_t, std::int32_t,
                                    std::int32_t& status, int& ierr) {
    auto& job = zarku_method;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    status = 1;
    // The SCF tightens the cut-offs as it converges; each geometry starts again from the card's,
    // so that an energy does not depend on the path that led to it.
    job.integralcutoff = integralcutoff_;
    job.primitivecutoff = primitivecutoff_;
    {
        // Evaluations past the Molden record's slots (reruns, finite-difference points) record
        // no SCF history: the record has no room for it.
        const vnt_util::Kept<bool> molden(zarku_files_module::write_molden);
        if (zarku_files_module::write_molden &&
            zarku_molden_module::zarku_molden.iexport_snapshot > molden_slots())
            zarku_files_module::write_molden = false;
        zarku_cshell_eri_module::get_eri_precomputables();
        zarku_cutoff_module::schwarzoff();
        getenergy(false, ierr);
    }
    zarku_exception_module::raise_exception(ierr);
    const bool scf_converged = job.unrst ? job.uscfconverged : job.scfconverged;
    if (!scf_converged && !job.allowbadscf) {
        ierr = 33;
        zarku_exception_module::raise_exception(ierr);
    }
    if (job.unrst)
        zarku_oshell_gradient_module::uscf_gradient();
    else
        zarku_cshell_gradient_module::scf_gradient();
    energy = q.total_energy;
    const std::size_t n = std::min<std::size_t>(
        {static_cast<std::size_t>(std::max(nvar, 0)), gradient.size(),
         static_cast<std::size_t>(std::max<std::int64_t>(q.gradient.size(), 0))});
    std::copy_n(q.gradient.begin(), n, gradient.begin());
    // The next geometry needs a grid of its own.
    if (job.dft && vnt_stat::stat.steps <= job.maxopt)
        zarku_gridpoints_module::dealloc_grid_variables(zarku_gridpoints_module::zarku_dft_grid);
    status = 0;
}

void Zarku_vnt_engine::get_hessian(std::int32_t nvar, std::span<const double> coords,
                                   std::span<double> hessian, std::int32_t& status) {
    status = 1;
    const auto n = static_cast<std::size_t>(std::max(nvar, 0));
    if (nvar < 0 || coords.size() < n || hessian.size() < n * n)
        zarku_exception_module::stop_with_error(
            "vnt_get_hessian: " + std::to_string(nvar) + " variables need " + std::to_string(n) +
            " coordinates and " + std::to_string(n * n) + " Hessian elements; got " +
            std::to_string(coords.size()) + " and " + std::to_string(hessian.size()));
    std::fill_n(hessian.begin(), n * n, 0.0);
    // E = sum over pairs of 0.4 (r^-12 - r^-6); by columns, H(p, q) at p + n q.
    const std::size_t natom = n / 3;
    const auto add = [&](std::size_t row, std::size_t col, double v) {
        hessian[row + n * col] += v;
    };
    for (std::size_t i = 0; n > 5 && i < natom; ++i)
        for (std::size_t j = i + 1; j < natom; ++j) {
            double d[3], r2 = 0.0;
            for (std::size_t p = 0; p < 3; ++p) {
                d[p] = coords[3 * i + p] - coords[3 * j + p];
                r2 += d[p] * d[p];
            }
            const double r4 = r2 * r2, r8 = r4 * r4, r10 = r8 * r2, r14 = r10 * r4, r16 = r8 * r8;
            const double a = 9.6 * (7.0 / r16 - 2.0 / r10);
            const double b = 24.0 * 0.1 * (1.0 / r8 - 2.0 / r14);
            for (std::size_t p = 0; p < 3; ++p)
                for (std::size_t q = 0; q < 3; ++q) {
                    const double v = a * (d[p] * d[q]) + (p == q ? b : 0.0); // symmetric
                    add(3 * i + p, 3 * i + q, v);
                    add(3 * j + p, 3 * j + q, v);
                    add(3 * i + p, 3 * j + q, -v);
                    add(3 * j + p, 3 * i + q, -v);
                }
        }
    status = 0;
}

void Zarku_vnt_engine::put_coords(std::int32_t nvar, std::int32_t mode, double,
                                  std::span<const double> coords, std::int32_t rank) {
    if (nvar < 0 || nvar % 3 != 0 || rank != 0)
        return;
    const std::size_t n = std::min(static_cast<std::size_t>(nvar) / 3, coords.size() / 3);
    const int unit = units::first_free_unit(20);
    const char* name = mode == 2 ? "tsmode.xyz" : "coords.xyz";
    if (!units::open(unit, name, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return;
    units::write(unit, "(i12)", {static_cast<std::int32_t>(nvar / 3)});
    units::write_line(unit, "");
    for (std::size_t a = 0; a < n; ++a)
        units::write(unit, "(a,3f12.7)",
                     {"H ", coords[3 * a], coords[3 * a + 1], coords[3 * a + 2]});
    units::close(unit);
}

void Zarku_vnt_engine::error() {
    zarku_exit(zarku_files_module::ioutfile, 1);
}

std::int32_t Zarku_vnt_engine::cycle_limit() {
    return zarku_method.maxopt;
}

void Zarku_vnt_engine::put_geometry(std::span<const double> xcoords) {
    const std::size_t n = std::min({3 * atoms(), xcoords.size(), mol::xyz.size()});
    std::copy_n(xcoords.begin(), n, mol::xyz.begin());
}

void Zarku_vnt_engine::store_geometry(std::span<const double>) {
    if (!zarku_files_module::write_molden)
        return;
    // Past the record's slots the geometries are not kept (see get_gradient).
    if (zarku_molden_module::zarku_molden.iexport_snapshot <= molden_slots())
        zarku_molden_module::store_geometry();
}

void dl_find(int& ierr, int master) {
    const Released_on_failure released;
    Zarku_vnt_engine engine;
    dl_find(ierr, master, engine);
    // A run without steps (the finite-difference test) records no geometry, and the Molden
    // file needs one: the molecule as the run left it.
    if (zarku_files_module::write_molden &&
        zarku_molden_module::zarku_molden.iexport_snapshot == 1 && molden_slots() >= 1)
        zarku_molden_module::store_geometry();
}

} // namespace zarku

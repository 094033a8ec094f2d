/*
 * Moves the atoms step by step towards an energy minimum, and runs the single step of a job that
 * either does this or evaluates one energy or gradient. The step routine hands over to the
 * optimiser, which per cycle evaluates energy and gradient at the molecule record's positions,
 * asks the L-BFGS minimiser for new ones, writes a limited move back into the record and tests for
 * convergence. Positions, gradient, energy and cut-offs live in shared records, so the order
 * matters: pair tables and Schwarz bounds are formed after a move and before the next energy.
 */
#include "zarku/src/modules/optimizer_builtin.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/modules/grad_closed.h"
#include "zarku/src/modules/grad_open.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/lbfgs.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molden.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/dipole.h"
#include "zarku/src/subs/dispersion_entry.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/output.h"
#include "zarku/src/vantor/vantor_main_driver.h"
#include "zarku/src/vantor/vnt_run.h"

namespace zarku::zarku_optimizer_module {

namespace {

namespace u = kestro::units;
namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;

// Printed lengths: bohr to angstrom.
constexpr double print_angstrom = 0.529177249;
// Number of correction pairs the minimiser is given. It also fixes the workspace length n(2m + 1)
// + 2m: three atoms give n = 9, and with m = 200 that is 9 * 401 + 400 = 4009 doubles.
constexpr int lbfgs_pairs = 200;

const char* const letter[3] = {"X", "Y", "Z"};

// Atoms count from 1 and the atomic numbers are stored from 0, hence the shift; the symbol table
// is indexed by the atomic number itself, without one.
std::string element(int atom) {
    const int z = mol::zarku_molspec.atomicno[static_cast<std::size_t>(atom - 1)];
    return std::string(zarku_constants_module::symbol[static_cast<std::size_t>(z)].view());
}

// One line per atom: two blanks, the symbol, six blanks and the three values in `fmt`.
void atom_lines(int unit, const double* v, double scale, const char* fmt) {
    for (int a = 1; a <= mol::natom; ++a) {
        // Coordinates are packed x, y, z per atom, so atom 2 starts at v + 3.
        const double* p = v + 3 * (a - 1);
        u::write(unit, fmt, {element(a), p[0] * scale, p[1] * scale, p[2] * scale});
    }
}

// Printed before the energy of the cycle, so the table shows the geometry about to be evaluated,
// not the one the cycle moves to.
void cycle_header(int unit, int cycle, int limit) {
    const std::string bar(12, '=');
    prtact(unit, "Optimize for New Step");
    u::write_line(unit, "");
    u::write(unit, "(a,i4,a,i4,a)",
             {bar + "  GEOMETRY FOR OPTIMIZATION STEP", cycle, " OUT OF ", limit, "  " + bar});
    u::write_line(unit, "");
    u::write_line(unit, "GEOMETRY INPUT");
    u::write_line(unit, "ELEMENT      X              Y              Z");
    atom_lines(unit, mol::xyz.data(), print_angstrom, "(2x,a2,6x,f12.6,3x,f12.6,3x,f12.6)");
}

// The closing report, optimised or not, with the current positions and the last gradient.
void final_report(int unit, bool optimised) {
    const auto& q = calc::zarku_qm_struct;
    if (optimised) {
        u::write_line(unit, "================ OPTIMIZED GEOMETRY INFORMATION ==============");
    } else {
        u::write_line(unit, " WARNING: REACHED MAX OPT CYCLES. THE GEOMETRY IS NOT OPTIMIZED.");
        u::write_line(unit, "           PRINTING THE GEOMETRY FROM LAST STEP.");
        u::write_line(unit, "============= GEOMETRY INFORMATION (NOT OPTIMIZED) ===========");
    }
    const char* row = "(2x,a2,6x,f7.4,3x,f7.4,3x,f7.4)";
    const char* columns = " ELEMENT      X         Y         Z";
    u::write_line(unit, "");
    u::write_line(unit, " OPTIMIZED GEOMETRY IN CARTESIAN");
    u::write_line(unit, columns);
    atom_lines(unit, mol::xyz.data(), print_angstrom, row);
    u::write_line(unit, "");
    u::write_line(unit, " FORCE");
    u::write_line(unit, columns);
    atom_lines(unit, q.gradient.data(), -print_angstrom, row);
    u::write_line(unit, "");
    u::write(unit, "(a,f16.9)", {" MINIMIZED ENERGY = ", q.total_energy});
    u::write_line(unit, std::string(63, '='));
    prtact(unit, "Finish Optimization Job");
}

// Outcome of the latest optimize call, kept here because the ierr status does not tell a converged
// run from one that ran out of cycles. It is cleared at every start, so an early return after a
// failed SCF leaves it false.
bool converged_last = false;

// Points the minimiser's message units at `unit` while alive.
class Lbfgs_messages_to {
public:
    // The whole record is copied, but the destructor puts back the two units alone, so other
    // fields the minimiser changes meanwhile keep their new values. Being a destructor, it also
    // covers the early returns of optimize.
    explicit Lbfgs_messages_to(int unit) : saved_(zarku::lbfgs::lb3) {
        zarku::lbfgs::lb3.out_unit = unit;
        zarku::lbfgs::lb3.err_unit = unit;
    }
    ~Lbfgs_messages_to() {
        zarku::lbfgs::lb3.out_unit = saved_.out_unit;
        zarku::lbfgs::lb3.err_unit = saved_.err_unit;
    }
    // Copying is barred because a second object would restore the units a second time, possibly
    // while the first is still in use.
    Lbfgs_messages_to(const Lbfgs_messages_to&) = delete;
    Lbfgs_messages_to& operator=(const Lbfgs_messages_to&) = delete;

private:
    zarku::lbfgs::Lb3 saved_;
};

} // namespace

bool last_optimisation_converged() {
    return converged_last;
}

void optimize(int& ierr) {
    auto& job = zarku_method_module::zarku_method;
    auto& q = calc::zarku_qm_struct;
    auto& xyz = mol::xyz;
    const int unit = zarku_files_module::ioutfile;
    const int natom = mol::natom;
    const int n = 3 * natom;
    const std::size_t nn = static_cast<std::size_t>(std::max(n, 1));
    std::vector<double> opt_x(nn), opt_oldx(nn), opt_diag(nn), opt_oldgrad(nn);
    // The minimiser keeps its history in this array between calls, so it is allocated once outside
    // the cycle loop. The lower bound of 1 keeps it non-empty.
    std::vector<double> opt_work(
        static_cast<std::size_t>(std::max(n * (2 * lbfgs_pairs + 1) + 2 * lbfgs_pairs, 1)));
    // Carries the minimiser's state from one cycle to the next: 0 asks for a fresh start, and a
    // negative value on return reports a failure. Resetting it inside the loop would throw the
    // history away each cycle.
    int iflag = 0;
    int line_search_stops = 0;
    converged_last = false;
    // The minimiser's messages belong to the job's report, not to standard output.
    const Lbfgs_messages_to messages(unit);

    job.analyticalgrad = true;
    q.gradient.allocate(n);
    // The first cycle copies this array as its old gradient before anything is evaluated, so the
    // OLD_GRAD column of cycle 1 shows zeros.
    q.gradient.zero();
    prtact(unit, "Begin Optimization Job");
    // A lone atom has no internal geometry to relax. The return comes before any energy is
    // evaluated, and the run counts as converged so that the job step does not end in an error.
    if (natom == 1) {
        u::write_line(unit, " ONE ATOM = NO OPTIMIZATION ");
        converged_last = true;
        return;
    }
    const int limit = job.maxopt;
    if (limit < 0) {
        double error = 0.0;
        for (double g : q.gradient)
            error += (g / 0.0005) * (g / 0.0005);
        u::write(unit, "(a,f20.10)", {" GRADIENT BASED ERROR =", error});
    }
    // With no cycles allowed nothing is evaluated. The flag stays false, so run_job_step then ends
    // the job as not converged.
    if (limit <= 0) {
        final_report(unit, false);
        return;
    }

    // The SCF tightens the cut-offs as it converges; each geometry starts again from the card's,
    // so that an energy does not depend on the path that led to it.
    const double card_integralcutoff = job.integralcutoff;
    const double card_primitivecutoff = job.primitivecutoff;
    double previous_energy = 0.0;
    for (int cycle = 1; cycle <= limit; ++cycle) {
        cycle_header(unit, cycle, limit);
        job.integralcutoff = card_integralcutoff;
        job.primitivecutoff = card_primitivecutoff;
        // Both copies must precede the evaluation: the gradient is overwritten below, and opt_oldx
        // is the only record of the evaluated geometry once xyz has moved. Convergence restores
        // xyz from it.
        std::copy(q.gradient.begin(), q.gradient.end(), opt_oldgrad.begin());
        std::copy(xyz.begin(), xyz.end(), opt_oldx.begin());

        // Pair tables and Schwarz bounds depend on the positions, which the previous cycle
        // changed; getenergy would otherwise screen with values of the old geometry.
        zarku_cshell_eri_module::get_eri_precomputables();
        zarku_cutoff_module::schwarzoff();
        getenergy(false, ierr);
        const bool scf_ok = job.unrst ? job.uscfconverged : job.scfconverged;
        // Gradients of an unconverged density are refused unless the job allows them. This exit
        // prints no final report; the caller raises the status.
        if (!scf_ok && !job.allowbadscf) {
            ierr = 33;
            return;
        }
        if (job.unrst)
            zarku_oshell_gradient_module::uscf_gradient();
        else
            zarku_cshell_gradient_module::scf_gradient();

        // A failed line search (iflag < 0) restarts the minimiser from this point next cycle.
        std::copy(xyz.begin(), xyz.end(), opt_x.begin());
        double f = q.total_energy;
        // The proposal is written to opt_x, not to xyz, so the move can still be limited below. As
        // opt_x is reloaded from xyz each cycle, the minimiser goes on from the positions really
        // taken, even where they differ from its proposal.
        zarku::lbfgs::lbfgs(n, lbfgs_pairs, opt_x.data(), f, q.gradient.data(), false,
                            opt_diag.data(), {-1, 0}, 1e-9, 1e-11, opt_work.data(), iflag);
        if (iflag < 0) {
            // Counts the stops for the closing message only; it plays no part in the convergence
            // test.
            ++line_search_stops;
            u::write_line(unit, " THE LINE SEARCH STOPPED HERE; THE MINIMISER STARTS AGAIN FROM "
                                "THIS GEOMETRY AND ITS GRADIENT. THE OPTIMISATION GOES ON.");
        }

        // Called before the move, while xyz and the total energy still belong to the same
        // geometry.
        if (zarku_files_module::write_molden)
            zarku_molden_module::store_geometry();

        double max_change = -1.0, sum_change2 = 0.0;
        for (int k = 0; k < n; ++k) {
            const auto uk = static_cast<std::size_t>(k);
            const double d = std::abs(opt_x[uk] - xyz[uk]);
            double change = d;
            // The limit acts on each coordinate by itself, in bohr, so a clipped step can change
            // direction as well as length. With a limit of 0.1 and a proposed change of -0.25, the
            // factor is 0.4 and the coordinate moves by -0.1.
            if (d > job.maxgeostep) {
                xyz[uk] += (opt_x[uk] - xyz[uk]) * (job.maxgeostep / d);
                change = job.maxgeostep;
            } else {
                xyz[uk] = opt_x[uk];
            }
            // From here on the change is in angstrom, so the geometry thresholds are compared in
            // angstrom although the step limit above is in bohr.
            change *= print_angstrom;
            max_change = std::max(max_change, change);
            sum_change2 += change * change;
        }

        const std::string dashes(76, '-');
        u::write_line(unit, "");
        u::write_line(unit, " ANALYTICAL GRADIENT: ");
        u::write_line(unit, dashes);
        u::write_line(unit,
                      " VARIBLES    OLD_X            OLD_GRAD        NEW_GRAD          NEW_X");
        u::write_line(unit, dashes);
        // NEW_X is the position after the limited step. In a converged cycle that step is undone
        // further down, so the table then shows a move that is not kept.
        double max_grad = -1.0, sum_grad2 = 0.0;
        for (int a = 1; a <= natom; ++a)
            for (int k = 0; k < 3; ++k) {
                const auto e = static_cast<std::size_t>(3 * (a - 1) + k);
                const double g = q.gradient.data()[e];
                u::write(unit, "(i5,a1,3x,f14.10,3x,f14.10,3x,f14.10,3x,f14.10)",
                         {a, letter[k], opt_oldx[e] * print_angstrom, opt_oldgrad[e], g,
                          xyz[e] * print_angstrom});
                max_grad = std::max(max_grad, std::abs(g));
                sum_grad2 += g * g;
            }
        u::write_line(unit, dashes);

        // Both values are root mean squares over the 3 natom coordinates, not plain vector
        // lengths. Components 0.003, 0 and 0.004 give sqrt(0.000025 / 3), about 0.0029, rather
        // than 0.005.
        const double grad_norm = std::sqrt(sum_grad2 / n);
        const double change_rms = std::sqrt(sum_change2 / n);
        bool converged = false;
        // The first cycle has no earlier energy to compare with, so it is judged on the gradient
        // alone; a start already at a minimum ends here.
        if (cycle == 1) {
            u::write_line(unit, " OPTIMZATION STATISTICS:");
            u::write(unit, "(a,e20.10,a,e20.10,a)",
                     {" MAXIMUM GRADIENT ELEMENT = ", max_grad, " (REQUEST = ", job.maxgradchange,
                      " )"});
            if (max_grad < job.maxgradchange && grad_norm < job.gradnormtol) {
                u::write_line(unit,
                              " NO SIGNIFICANT CHANGE, NO NEED TO OPTIMIZE. USE INITIAL GEOMETRY.");
                std::copy(opt_oldx.begin(), opt_oldx.begin() + n, xyz.begin());
                converged = true;
            }
        } else {
            // The sign is kept for the printout, where a negative value means the energy fell; the
            // test below uses the magnitude.
            const double de = q.total_energy - previous_energy;
            const char* stat = "(a,e20.10,a,e12.5,a)";
            u::write_line(unit, " OPTIMIZATION STATISTICS:");
            u::write(unit, stat,
                     {" ENERGY CHANGE           = ", de, " (REQUEST= ", job.energytol, " )"});
            u::write(
                unit, stat,
                {" MAXIMUM GEOMETRY CHANGE = ", max_change, " (REQUEST= ", job.maxgeochange, " )"});
            u::write(
                unit, stat,
                {" GEOMETRY CHANGE RMS     = ", change_rms, " (REQUEST= ", job.rmsgeochange, " )"});
            u::write(
                unit, stat,
                {" GRADIENT NORM           = ", grad_norm, " (REQUEST= ", job.gradnormtol, " )"});
            // Small changes alone also come from a stalled line search (after a move the
            // minimiser did not propose) or a failed one (no move at all), so the gradient must
            // pass the first-cycle test as well.
            converged = iflag >= 0 && max_change < job.maxgeochange &&
                        std::abs(de) < job.energytol && max_grad < job.maxgradchange &&
                        grad_norm < job.gradnormtol;
        }
        if (converged) {
            // The job's answer is the geometry just evaluated: its energy, gradient and SCF
            // (which a Hessian after the optimisation builds on) are this one's, not the step's.
            std::copy(opt_oldx.begin(), opt_oldx.begin() + n, xyz.begin());
            u::write_line(unit, "");
            u::write(unit, "(a,i5,a)", {" GEOMETRY OPTIMIZED AFTER", cycle, " CYCLES"});
            if (line_search_stops > 0)
                u::write(unit, "(a,i0,a)",
                         {" THE LINE SEARCH STOPPED ", line_search_stops,
                          " TIME(S) ON THE WAY (MESSAGES ABOVE) AND THE MINIMISER STARTED AGAIN; "
                          "THE GEOMETRY BELOW PASSED EVERY CONVERGENCE TEST AND STANDS."});
        }
        prtact(unit, "Finish Optimization for This Step");
        // Stored only after the energy change has been formed; any earlier and that change would
        // always be zero.
        previous_energy = q.total_energy;
        if (job.readdm)
            wrtrestart();
        // Returning before the grid is released leaves the grid of the accepted geometry in place
        // for whatever follows the optimisation.
        if (converged) {
            final_report(unit, true);
            converged_last = true;
            return;
        }
        // The next cycle's geometry gets its own grid.
        if (job.dft)
            zarku_gridpoints_module::dealloc_grid_variables(
                zarku_gridpoints_module::zarku_dft_grid);
        // At the limit xyz already holds this cycle's move, while the energy and gradient reported
        // with it are those of the geometry before the move.
        if (cycle == limit)
            final_report(unit, false);
    }
}

} // namespace zarku::zarku_optimizer_module

namespace zarku {

// Output files are prepared before the calculation and filled after it. The convergence check
// comes last, so an optimisation that ran out of cycles still gets its Molden file and dipole
// before the job ends with an error.
void run_job_step() {
    const auto& job = zarku_method_module::zarku_method;
    namespace files = zarku_files_module;
    namespace molden = zarku_molden_module;
    int ierr = 0;
    if (files::write_molden) {
        // The step number keeps the files of successive steps apart: base name "water" at step 2
        // gives "water.molden.2".
        files::assign_name(files::moldenfilename,
                           std::string(files::baseinfilename.trimmed()) + ".molden." +
                               std::to_string(files::wrtstep),
                           "Molden file name");
        molden::initialize_molden(molden::zarku_molden, ierr);
        zarku_exception_module::raise_exception(ierr);
    }
    // The optimisers are not given tables here; optimize forms its own in every cycle, whereas the
    // single-point branch below needs them formed once.
    if (job.opt) {
        if (job.vantor)
            dl_find(ierr, 1);
        else
            zarku_optimizer_module::optimize(ierr);
    } else {
        zarku_cshell_eri_module::get_eri_precomputables();
        zarku_cutoff_module::schwarzoff();
        // A gradient job picks the open-shell or closed-shell routine; without a gradient request
        // the energy alone is evaluated.
        if (job.grad && job.unrst)
            zarku_oshell_gradient_module::oshell_gradient(ierr);
        else if (job.grad)
            zarku_cshell_gradient_module::cshell_gradient(ierr);
        else
            getenergy(false, ierr);
    }
    // Raised before any results are written, so a failed calculation does not reach the Molden or
    // dipole output.
    zarku_exception_module::raise_exception(ierr);
    if (files::write_molden) {
        auto& rec = molden::zarku_molden;
        molden::write_coordinates(rec, ierr);
        molden::write_basis_info(rec.iunit, ierr);
        molden::write_mo(rec, ierr);
        // SCF and geometry histories are written for optimisations only.
        if (job.opt) {
            molden::write_scf(rec, ierr);
            molden::write_opt(rec, ierr);
        }
        // Flushed here because the check at the end may stop the job.
        kestro::units::flush(rec.iunit);
    }
    if (job.dipole)
        dipole();
    // Each optimiser keeps its own convergence flag, so the one that actually ran must be asked.
    if (job.opt && !(job.vantor ? vnt_last_run_converged()
                                : zarku_optimizer_module::last_optimisation_converged()))
        zarku_exception_module::stop_with_error(
            "The geometry optimisation ended without converging; the geometry printed above is "
            "not optimised (OPTIMIZE=n sets the cycle limit).");
}

} // namespace zarku

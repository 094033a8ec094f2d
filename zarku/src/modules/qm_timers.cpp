/*
 * Stamps wall-clock times into two global records, adds their differences to a third and prints
 * the sums with their share of the job's time. begin_phase and end_phase take a pointer to member,
 * so one pair of functions serves whichever phase is named, and a phase must be begun before it is
 * ended. The stamps are shared, so a phase begun again inside itself loses its first start.
 * timer_output forms the job time directly from the t_total stamps, which must both be set before
 * the call.
 */
#include "zarku/src/modules/qm_timers.h"

#include <string>
#include <string_view>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/zarku_mpi.h"
#include "zarku/src/subs/files_timing.h"
#include "zarku/src/subs/output.h"

namespace zarku::zarku_timer_module {

Zarku_timer timer_begin;
Zarku_timer timer_end;
Zarku_timer_cumer timer_cumer;

void begin_phase(Phase phase) {
    timer_begin.*phase = walltime();
}

// Adds to the running sum, so a phase entered repeatedly reports its total: intervals of 1.5 s and
// 2.0 s give 3.5 s. A second call without a new begin_phase would count the first interval again.
void end_phase(Phase phase) {
    timer_end.*phase = walltime();
    timer_cumer.*phase += timer_end.*phase - timer_begin.*phase;
}

namespace {

// "label", the time in F16.9, then "( " (or "(") and its share of the job in F5.2, "%)".
void share_line(int unit, std::string_view label, double seconds, double total,
                std::string_view open = "( ") {
    // A job clock that has not run yet gives no share rather than a division by zero.
    const double percent = total > 0.0 ? 100.0 * seconds / total : 0.0;
    // With 5 s of a 40 s job the share is 12.5 and the line ends in "( 12.50%)".
    kestro::units::write(unit, "(a,f16.9,a,f5.2,a)", {label, seconds, open, percent, "%)"});
}

std::string indent(int blanks, std::string_view label) {
    return "| " + std::string(static_cast<std::size_t>(blanks), ' ') + std::string(label);
}

} // namespace

void timer_output(int unit) {
    const double total = timer_end.t_total - timer_begin.t_total;
    if (zarku_mpi_module::master) {
        const auto& m = zarku_method_module::zarku_method;
        const auto& c = timer_cumer;
        prtact(unit, "Output Timing Information");
        kestro::units::write_line(unit, "------------- TIMING ---------------");
        share_line(unit, "| INITIAL GUESS TIME  =", c.t_ini_guess, total);
        if (m.dft)
            share_line(unit, "| DFT GRID OPERATIONS =",
                       c.t_grid_points + c.t_grid_weights + c.t_grid_octree + c.t_grid_screening +
                           c.t_grid_pack,
                       total);
        if (m.disp)
            share_line(unit, "| DISPERSION CORRECTION TIME  =", c.t_disp, total);
        // t_2e_eval exists only in the stamp record, out of reach of a Phase pointer, so it is
        // never accumulated and the line shows just the latest interval.
        if (m.nodirect)
            share_line(unit, "| 2E EVALUATION TIME =", timer_end.t_2e_eval - timer_begin.t_2e_eval,
                       total);
        share_line(unit, "| TOTAL SCF TIME      =", c.t_scf, total);
        // Shares are taken against the whole job and not against the enclosing line, so nested
        // percentages overlap and are not meant to add up to 100.
        share_line(unit, indent(6, "TOTAL OP TIME      ="), c.t_op, total);
        share_line(unit, indent(12, "TOTAL 1e TIME      ="), c.t_1e, total);
        share_line(unit, indent(12, "TOTAL 2e TIME      ="), c.t_2e, total);
        if (m.dft)
            share_line(unit, indent(12, "TOTAL EXC TIME     ="), c.t_exc, total);
        share_line(unit, indent(6, "TOTAL DII TIME      ="), c.t_diis, total);
        // Both labels are 20 characters long, which keeps the time column in place.
        share_line(unit, indent(12, m.divcon ? "TOTAL DC DIAG TIME =" : "TOTAL DIAG TIME    ="),
                   c.t_diag, total);
        if (m.opt || m.grad) {
            share_line(unit, "| TOTAL GRADIENT TIME      =", c.t_grad, total);
            share_line(unit, indent(6, "TOTAL 1e GRADIENT TIME      ="), c.t_1e_grad, total, "(");
            share_line(unit, indent(6, "TOTAL 2e GRADIENT TIME      ="), c.t_2e_grad, total, "(");
            if (m.dft)
                share_line(unit, indent(6, "TOTAL EXC GRADIENT TIME     ="), c.t_exc_grad, total);
        }
        if (m.mp2)
            share_line(unit, "| TOTAL MP2 TIME     =", c.t_mp2, total);
        kestro::units::write(unit, "(a,f16.9)", {"| TOTAL TIME          =", total});
    }
    // Stands outside the master blocks so that each process stores the total, and assigns instead
    // of adding so that a repeated report does not double it.
    timer_cumer.t_total = total;
    if (zarku_mpi_module::master) {
        kestro::units::write_line(unit, "------------------------------------");
        prttim(unit, total);
        prtact(unit, "Finish Output Timing Information");
    }
}

} // namespace zarku::zarku_timer_module

// The atomic unrestricted Hartree-Fock SCF of the initial guess: full operator builds with the
// one-electron matrix integrated in every cycle, the open-shell DIIS cycle of the molecular SCF
// with the engine's own eigensolver, and a narrower table without timings.
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/modules/sad_guess.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/fock_open_operator.h"
#include "zarku/src/subs/scf_closed.h"
#include "zarku/src/subs/scf_open.h"

namespace zarku::zarku_sad_guess_module {

namespace {

namespace u = kestro::units;

// Kept between calls: the first energy change of a call is taken against the last energy of
// the call before (and not shown).
double oldenergy = 0.0;

const std::string rule = "| " + std::string(72, '-');

void print_header(int unit) {
    u::write_line(unit, std::string(30, ' ') + " USCF ENERGY");
    u::write_line(unit, rule);
    u::write_line(unit, "| NCYC       ENERGY         DELTA_E      MAX_ERR    RMS_CHG    MAX_CHG");
    u::write_line(unit, rule);
}

} // namespace

void sad_uscf_operator() {
    zarku_uscf_operator_module::uscf_operator_fresh();
}

// Each pass builds the operators, lets uscf_diis_cycle form new densities, adjusts the integral
// cutoff, prints a table row and tests whether to stop. idiis counts the passes of this call,
// while cyc belongs to the caller and is only incremented, so a nonzero value on entry shifts both
// the printed numbers and the stopping tests.
void sad_uelectdiis(int& cyc, int& ierr) {
    namespace uscf = zarku_uscf_module;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    auto& job = zarku_method_module::zarku_method;
    const int unit = zarku_files_module::ioutfile;

    zarku_scf_module::require_maxdiis(job.maxdiis);
    uscf::allocate_zarku_uscf(ierr);
    if (ierr != 0)
        zarku_exception_module::stop_with_error(
            "Not enough memory for the DIIS arrays of the initial-guess atomic SCF (status " +
            std::to_string(ierr) + ").");
    print_header(unit);
    bool diisdone = false;
    zarku_oei_module::bcalc1e = 1;
    int idiis = 0;

    while (!diisdone) {
        ++idiis;
        ++cyc;
        // The operators and the energy must reflect the current densities before the cycle uses
        // them to form the next ones, so this call comes first.
        sad_uscf_operator();
        const uscf::Uscf_cycle c = uscf::uscf_diis_cycle(idiis, uscf::Eigensolver::engine, false);
        // Remembered so that the notice further down appears only when adjust_cutoff has changed
        // the value.
        const double old_cutoff = job.integralcutoff;
        zarku_method_module::adjust_cutoff(c.rms_chg, c.max_chg, job, ierr);

        const double energy = q.electronic_energy + q.core_core_repulsion;
        // The first pass prints dashes because oldenergy still belongs to an earlier call. Later
        // rows show old minus new, so a fall from -37.5 to -37.6 prints as +0.1.
        if (idiis == 1)
            u::write(unit, "('|',i3,1x,f16.9,2x,4x,'------',4x,e10.4,2x,e10.4,2x,e10.4)",
                     {cyc, energy, c.max_err, c.rms_chg, c.max_chg});
        else
            u::write(unit, "('|',i3,1x,f16.9,2x,e12.6,2x,e10.4,2x,e10.4,2x,e10.4)",
                     {cyc, energy, oldenergy - energy, c.max_err, c.rms_chg, c.max_chg});
        oldenergy = energy;
        // A failed DIIS step is only reported; the loop goes on to the same stopping tests.
        if (c.failed)
            zarku_scf_module::print_diis_failure(unit);

        // With denserms at 1e-6, the RMS change must be below 1e-6 and the largest change below
        // 1e-4. Requiring cyc > 3 means that the fourth cycle is the earliest that can count as
        // converged.
        if (job.denserms > c.rms_chg && c.max_chg < 100.0 * job.denserms && cyc > 3) {
            u::write_line(unit, rule);
            u::write(unit, "('| REACH CONVERGENCE AFTER ',i3,' CYLCES')", {cyc});
            u::write(unit,
                     "('| MAX ERROR = ',e12.6,2x,' RMS CHANGE = ',e12.6,2x,' MAX CHANGE = ',e12.6)",
                     {c.max_err, c.rms_chg, c.max_chg});
            u::write_line(unit, "| " + std::string(47, '-'));
            diisdone = true;
        }
        // With maxsadscf at 50 the loop ends after cycle 49 at the latest. Running out of cycles
        // does not stop the job: element_block takes the last densities as the element's block.
        if (cyc >= job.maxsadscf - 1) {
            u::write_line(unit, " RAN OUT OF CYCLES.  NO CONVERGENCE.");
            u::write_line(unit, " PERFORM FINAL NO INTERPOLATION ITERATION");
            diisdone = true;
        } else if (job.integralcutoff != old_cutoff && !diisdone) {
            zarku_scf_module::print_cutoff_notice(unit, job.integralcutoff);
        }
        u::flush(unit);
    }
    // Reached however the loop ends, so the next element can allocate the arrays for its own basis
    // size.
    uscf::deallocate_zarku_uscf(ierr);
}

} // namespace zarku::zarku_sad_guess_module

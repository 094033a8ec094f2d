// The start-up shared by the stand-alone job and the job interface, and the stand-alone job:
// the start-up, the initial guess, one step (with its MP2 correlation, and the Hessian and the
// frequencies, when the card asks for them) and the shutdown.
#include <string>

#include "lib/units.h"
#include "zarku/src/frequency.h"
#include "zarku/src/hessian.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/optimizer_builtin.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/sad_guess.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/files_timing.h"
#include "zarku/src/subs/mp2.h"
#include "zarku/src/subs/output.h"

namespace zarku {

namespace files = zarku_files_module;
namespace mol = zarku_molspec_module;
using zarku_exception_module::raise_exception;

void open_job(std::string_view input_file, bool template_road) {
    int ierr = 0;
    forget_job_warnings();
    initialize1(ierr);
    files::assign_name(files::infilename, input_file, "Input file name");
    files::istemplate = template_road;
    files::set_zarku_files(true, ierr);
    zarku_open(files::ioutfile, files::outfilename.trimmed(), "UNKNOWN", "FORMATTED", "REWIND",
               false, ierr);
    raise_exception(ierr);
    outputcopyright(files::ioutfile, ierr);
    prtdate(files::ioutfile, "TASK STARTS ON:");
    files::print_zarku_io_file(files::ioutfile, ierr);
    read_job_and_atom(ierr);
    raise_exception(ierr);
    // Before the BLAS's first call and its new threads: a buffer it cannot reserve would hang
    // the job.
    zarku_memory_module::refuse_threads_beyond_memory(
        zarku_threads_module::blas_threads_for_job_count(), zarku_threads_module::job_threads());
    zarku_threads_module::blas_threads_for_job();
}

void guess_and_molecule() {
    int ierr = 0;
    if (zarku_method_module::zarku_method.sadguess) {
        zarku_sad_guess_module::getmolsad(ierr);
        raise_exception(ierr);
    }
    getmol(ierr);
    raise_exception(ierr);
}

void start_job(std::string_view input_file) {
    int ierr = 0;
    open_job(input_file, false);
    mol::allocate_zarku_molspec(mol::zarku_molspec, ierr);
    raise_exception(ierr);
    zarku_timer_module::begin_phase(&zarku_timer_module::Timer_phases::t_ini_guess);
    guess_and_molecule();
    zarku_timer_module::end_phase(&zarku_timer_module::Timer_phases::t_ini_guess);
}

namespace {

void run_whole_job(std::string_view input_file) {
    start_job(input_file);
    const auto& job = zarku_method_module::zarku_method;
    // The Hessian differentiates the SCF gradient; with MP2 it would pass for the MP2 one.
    if (job.mp2 && (job.freq || job.analyticalhess))
        zarku_exception_module::stop_with_error(
            "FREQ and HESSIAN need the SCF gradient, which MP2 jobs do not have; remove MP2 to "
            "get the Hartree-Fock Hessian.");
    run_job_step();
    const bool converged = job.unrst ? job.uscfconverged : job.scfconverged;
    // An energy or gradient of an unconverged SCF is not the job's answer: the job fails unless
    // ALLOW_BAD_SCF takes it on (the optimisers test every SCF of their own).
    if (!job.opt && !converged && !job.allowbadscf && !(job.freq || job.analyticalhess)) {
        kestro::units::write_line(files::ioutfile,
                                  " THE SCF DID NOT CONVERGE: THE RESULT ABOVE IS NOT CONVERGED.");
        zarku_exception_module::stop_with_error(
            "SCF failed to converge in " + std::to_string(job.maxscf) +
            " cycles (SCF=); an energy or gradient job fails on it unless ALLOW_BAD_SCF is "
            "given.");
    }
    if (job.mp2)
        calmp2();
    // The job's answer, before the Hessian's displaced geometries change the energy record.
    note_job_energy();
    if (job.freq || job.analyticalhess) {
        int ierr = 0;
        // A Hessian of an unconverged SCF is noise; only ALLOW_BAD_SCF takes it on.
        if (!converged && !job.allowbadscf) {
            kestro::units::write_line(files::ioutfile,
                                      " THE SCF DID NOT CONVERGE: NO HESSIAN IS COMPUTED.");
            zarku_exception_module::stop_with_error(
                "SCF failed to converge in " + std::to_string(job.maxscf) +
                " cycles (SCF=); a frequency job (FREQ or HESSIAN) forms no Hessian from it "
                "unless ALLOW_BAD_SCF is given.");
        }
        calchessian(ierr);
        if (ierr != 0)
            zarku_exception_module::stop_with_error(
                "The Hessian printed above is incomplete: " +
                std::string(ierr == 33 ? "the SCF of a displaced geometry did not converge "
                                         "(ALLOW_BAD_SCF accepts it)."
                                       : zarku_exception_module::error_text(ierr)));
        if (job.freq && !frequency_report())
            zarku_exception_module::stop_with_error(
                "The eigen-solver of the mass-weighted Hessian failed; no frequencies.");
    }
    finalize(files::ioutfile, 0, 0);
}

} // namespace

void run_job(std::string_view input_file) {
    zarku_memory_module::with_memory_stop([&] { run_whole_job(input_file); });
}

} // namespace zarku

// The start-up shared by the stand-alone job and the job interface, and the stand-alone job:
// the start-up, the initial guess, one step (with its MP2 correlation when the card asks for
// it) and the shutdown.
#include "lib/units.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/optimizer_builtin.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/sad_guess.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/files_timing.h"
#include "zarku/src/subs/mp2.h"
#include "zarku/src/subs/output.h"

namespace zarku {

namespace files = zarku_files_module;
namespace mol = zarku_molspec_module;
using zarku_exception_module::raise_exception;

void open_job(std::string_view input_file, bool template_road) {
    int ierr = 0;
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

void run_job(std::string_view input_file) {
    start_job(input_file);
    run_job_step();
    if (zarku_method_module::zarku_method.mp2)
        calmp2();
    finalize(files::ioutfile, 0, 0);
}

} // namespace zarku

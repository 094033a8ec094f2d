// Job shutdown: records freed, the timing report and the termination line, the fatal-exit road.
#include "lib/mexit.h"
#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/molden.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/modules/zarku_api.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_mpi.h"
#include "zarku/src/subs/files_timing.h"
#include "zarku/src/subs/output.h"

namespace zarku {

namespace {

// Set while a shutdown runs, so that a failure inside it ends the run instead of re-entering.
bool shutting_down = false;

// Swapping with an empty temporary gives the memory back when the temporary dies, whereas clear()
// would keep the capacity. The arguments must be plain std::vector objects.
template <class... V> void release(V&... v) {
    (std::vector<typename V::value_type>().swap(v), ...);
}

} // namespace

void deallocate_calculated() {
    namespace bas = zarku_basis_module;
    release(bas::attrawupa, bas::attrawupaopt, bas::ycutoff, bas::cutmatrix);
    zarku_scratch_module::deallocate_zarku_scratch(zarku_scratch_module::zarku_scratch);
    bas::deallocate_zarku_basis(bas::zarku_basis);
    release(bas::itype, bas::ncontract, bas::aexp, bas::dcoeff);
}

void deallocateall(int& ierr) {
    zarku_gridpoints_module::dealloc_grid_variables(zarku_gridpoints_module::zarku_dft_grid);
    zarku_molspec_module::deallocate_zarku_molspec(zarku_molspec_module::zarku_molspec, ierr);
    zarku_calculated_module::deallocate_zarku_qm_struct(zarku_calculated_module::zarku_qm_struct);
    deallocate_calculated();
}

// The order matters: the Molden output is finished while the records still exist, the records are
// freed, the end time is taken, the closing lines are written, and only then is the unit closed. A
// nonzero ierr gives the error line and no timing report.
void finalize(int unit, int ierr, int /*flag*/) {
    shutting_down = true;
    int ignored = 0;
    if (zarku_files_module::write_molden)
        zarku_molden_module::finalize_molden(zarku_molden_module::zarku_molden, ignored);
    deallocateall(ignored);
    zarku_timer_module::timer_end.t_total = walltime();
    const bool master = zarku_mpi_module::master;
    if (master && ierr != 0)
        prtdate(unit, "Error Termination. Task Failed on:");
    if (ierr == 0) {
        zarku_timer_module::timer_output(unit);
        if (master)
            prtdate(unit, "Normal Termination. Task Finished on:");
    }
    // Nothing may be written to the unit after this point. Zero and negative units are left alone.
    if (unit > 0)
        kestro::units::close(unit);
    zarku_api_module::job_ended();
    // The job is over: later fatal exits take the plain road.
    zarku_exception_module::set_fatal_handler(nullptr);
    shutting_down = false;
}

// On the first entry it runs the whole shutdown with the failing status. If that shutdown fails in
// turn, the second entry finds shutting_down set, skips finalize and goes straight to the exit.
void job_fatal_handler(int unit, int status) {
    if (!shutting_down) {
        if (status != 0 && unit > 0)
            kestro::units::flush(unit);
        finalize(unit, status, 0);
    }
    // After a failure inside finalize its own reset was not reached, so the flag and the handler
    // are cleared here.
    shutting_down = false;
    zarku_exception_module::set_fatal_handler(nullptr);
    kestro::mexit(0, status);
}

} // namespace zarku

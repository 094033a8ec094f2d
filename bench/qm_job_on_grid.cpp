// A QM job on a uniform DFT grid in place of the standard one, for grid-convergence studies of
// energies, gradients and frequencies:  qm_job_on_grid SHELLS ORDER JOB.in
// (SHELLS Euler-Maclaurin shells on the standard grid radii, each with the Lebedev rule of
// ORDER directions; SHELLS 0 keeps the job's standard grid).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/mexit.h"
#include "zarku/job.h"
#include "zarku/src/modules/gridpoints_atomic.h"
#include "zarku/src/modules/gridpoints_grid.h"

int main(int argc, char** argv) {
    namespace gp = zarku::zarku_gridpoints_module;
    if (argc != 4) {
        std::fprintf(stderr, "usage: qm_job_on_grid SHELLS ORDER JOB.in\n");
        kestro::mexit(0, 2);
    }
    char* end = nullptr;
    const long shells = std::strtol(argv[1], &end, 10);
    const bool shells_ok =
        end != argv[1] && *end == '\0' && shells >= 0 && shells <= gp::radial_capacity;
    const long order = std::strtol(argv[2], &end, 10);
    const bool order_ok =
        end != argv[2] && *end == '\0' && order >= 0 && order <= gp::angular_capacity;
    if (!shells_ok || !order_ok) {
        std::fprintf(stderr, "qm_job_on_grid: SHELLS 0 to %d and ORDER 0 to %d\n",
                     gp::radial_capacity, gp::angular_capacity);
        kestro::mexit(0, 2);
    }
    gp::uniform_grid = {static_cast<int>(shells), static_cast<int>(order)};
    zarku::run_job(argv[3]);
    return 0;
}

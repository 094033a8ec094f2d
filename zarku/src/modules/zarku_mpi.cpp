/*
 * Holds the process-wide MPI state and the per-rank tables of atom ranges and GPU ids. The tables
 * are sized from mpisize, so it must be set before they are allocated.
 */
#include "zarku/src/modules/zarku_mpi.h"

#include <algorithm>
#include <string>

#include "lib/units.h"
#include "zarku/src/subs/files_timing.h"

namespace zarku::zarku_mpi_module {

std::array<int, 6> zarku_mpi_status{};
kestro::Fixed_text<80> pname;
std::optional<std::vector<int>> nextatomul;
std::optional<std::vector<int>> nextatomll;
std::optional<std::vector<int>> natomul;
std::optional<std::vector<int>> natomll;
int namelen = 0;
int myid = 0;
int mpisize = 0;
int mpirank = 0;
int mpierror = 0;
std::optional<std::vector<int>> mgpu_ids;
int mgpu_id = 0;
bool libmpimode = false;
bool master = true;
bool bmpi = true;

namespace {

// An existing table is kept at its old size, so after mpisize changes it must be released before
// it is allocated again. A negative mpisize gives an empty table.
void allocate_ranks(std::optional<std::vector<int>>& a) {
    if (!a)
        a.emplace(static_cast<std::size_t>(std::max(mpisize, 0)), 0);
}

} // namespace

// Repeated calls reuse the tables and run the distribution again for the new atom counts.
void mpi_distribute_atoms(int natom, int nextatom) {
    for (auto* a : {&natomll, &natomul, &nextatomll, &nextatomul})
        allocate_ranks(*a);
    naive_distribute(natom, mpisize, *natomll, *natomul);
    naive_distribute(nextatom, mpisize, *nextatomll, *nextatomul);
}

void mpi_delete_atoms() {
    for (auto* a : {&natomll, &natomul, &nextatomll, &nextatomul})
        a->reset();
}

void allocate_mgpu() {
    allocate_ranks(mgpu_ids);
}

void deallocate_mgpu() {
    mgpu_ids.reset();
}

void print_zarku_mpi(int iunit) {
    kestro::units::write_line(iunit, "");
    kestro::units::write_line(iunit, "| - MPI Enabled -");
    kestro::units::write(iunit, "('| TOTAL RANKS     = ',i5)", {mpisize});
    kestro::units::write(iunit, "('| MASTER NAME     = ',a30)", {pname.view()});
}

// With a single rank there is nothing to share out, so bmpi is cleared; other sizes leave it
// alone.
void check_zarku_mpi() {
    if (bmpi && mpisize == 1)
        bmpi = false;
}

} // namespace zarku::zarku_mpi_module

// Parallel-run state of the QM engine. The engine runs as a single process: `master` is true
// from load time and every master-only step tests it; the distribution routines keep their
// interface for a parallel host.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "lib/fixed_text.h"

namespace zarku::zarku_mpi_module {

extern std::array<int, 6> zarku_mpi_status;
extern kestro::Fixed_text<80> pname;
// Per-rank first/last external charge and QM atom; absent until distributed.
extern std::optional<std::vector<int>> nextatomul;
extern std::optional<std::vector<int>> nextatomll;
extern std::optional<std::vector<int>> natomul;
extern std::optional<std::vector<int>> natomll;
extern int namelen;
extern int myid;
extern int mpisize;
extern int mpirank;
extern int mpierror;
extern std::optional<std::vector<int>> mgpu_ids;
extern int mgpu_id;
extern bool libmpimode;
extern bool master;
extern bool bmpi;

// Creates the four per-rank range arrays (mpisize entries, each only when absent) and fills
// them with contiguous blocks of the natom atoms and the nextatom external charges.
void mpi_distribute_atoms(int natom, int nextatom);
void mpi_delete_atoms();
// Creates mgpu_ids with mpisize entries when absent (an existing array is kept).
void allocate_mgpu();
void deallocate_mgpu();
// An empty line, "| - MPI Enabled -", the rank count and the master's name.
void print_zarku_mpi(int iunit);
// A "parallel" run of one rank is not parallel.
void check_zarku_mpi();

} // namespace zarku::zarku_mpi_module

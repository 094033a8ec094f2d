/*
 * Sets up the process layout of a serial run, gives the collective calls empty bodies, and hands
 * dense matrix work to BLAS and the matrix library. The wrappers reorder arguments and deal with
 * empty sizes.
 */
#include "zarku/src/vantor/vnt_linalg.h"

#include "lib/lapack.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_matrixlib.h"

namespace zarku {

// Sizes are 1 and indices 0, so code that loops over ranks or tests for rank 0 runs as it is.
void vnt_mpi_initialize() {
    auto& g = vnt_global::glob;
    g.nprocs = 1;
    g.ntasks = 1;
    g.reserved_nproc_task = 1;
    g.rank = 0;
    g.rank_in_task = 0;
    g.task_index = 0;
}

void vnt_mpi_finalize() {}
// Returns to its caller, so statements after the call still run.
void vnt_mpi_abort() {}
void vnt_make_taskfarm(std::int32_t) {}
void vnt_mpi_counters() {}
void vnt_mpi_memory(std::int64_t, std::int64_t) {}
void vnt_mpi_time(std::string_view, double, double) {}
void vnt_global_real_bcast(std::span<double>, std::int32_t, std::int32_t) {}
void vnt_global_int_bcast(std::span<std::int32_t>, std::int32_t, std::int32_t) {}
void vnt_global_log_bcast(std::span<std::uint8_t>, std::int32_t, std::int32_t) {}
void vnt_global_real_sum(std::span<double>, std::int32_t) {}
void vnt_tasks_real_sum(std::span<double>, std::int32_t) {}
void vnt_tasks_int_sum(std::span<std::int32_t>, std::int32_t) {}
void vnt_tasks_int_gather(std::span<std::int32_t>) {}
void vnt_tasks_real_gather(std::span<double>) {}

void vnt_matrix_multiply(std::int32_t m, std::int32_t n, std::int32_t k, double alpha,
                         std::span<const double> a, std::span<const double> b, double beta,
                         std::span<double> c) {
    // c has no entries then, and BLAS rejects a leading dimension of 0.
    if (m < 1 || n < 1)
        return;
    // ldb must be at least 1 even for k 0, where the call just scales c by beta.
    const int lda = m, ldb = k > 0 ? k : 1, ldc = m;
    dgemm_("N", "N", &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta, c.data(), &ldc, 1,
           1);
}

void vnt_matrix_invert(std::int32_t n, bool tdet, std::span<double> a, double& det) {
    vnthdlc_matrixlib::array_invert(a, det, tdet, n);
}

void vnt_matrix_diagonalise(std::int32_t n, std::span<const double> a, std::span<double> evals,
                            std::span<double> evecs) {
    // The library wants evecs ahead of evals; both are spans of double, so a swap would still
    // compile.
    vnthdlc_matrixlib::array_diagonalise(a, evecs, evals, n, n, n, true);
}

void vnt_matrix_print(std::int32_t nrows, std::int32_t ncols, std::span<const double> a) {
    if (ncols < 1)
        return;
    vnthdlc_matrixlib::print_column_blocks(vnt_global::stdout_unit, nrows, ncols, a, "");
}

} // namespace zarku

// The optimiser's parallel layer in its one-process, one-task-farm form (every collective
// operation leaves the local data, which are already the result), and its dense linear
// algebra on column-major arrays.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zarku {

void vnt_mpi_initialize();
void vnt_mpi_finalize();
void vnt_mpi_abort();
void vnt_make_taskfarm(std::int32_t tdlf_farm);
void vnt_mpi_counters();
void vnt_mpi_memory(std::int64_t storage, std::int64_t maxstorage);
void vnt_mpi_time(std::string_view label, double cpu, double wall);
void vnt_global_real_bcast(std::span<double> values, std::int32_t n, std::int32_t root);
void vnt_global_int_bcast(std::span<std::int32_t> values, std::int32_t n, std::int32_t root);
void vnt_global_log_bcast(std::span<std::uint8_t> values, std::int32_t n, std::int32_t root);
void vnt_global_real_sum(std::span<double> values, std::int32_t n);
void vnt_tasks_real_sum(std::span<double> values, std::int32_t n);
void vnt_tasks_int_sum(std::span<std::int32_t> values, std::int32_t n);
void vnt_tasks_int_gather(std::span<std::int32_t> values);
void vnt_tasks_real_gather(std::span<double> values);

// c = alpha a b + beta c with a m x k, b k x n, c m x n, none transposed.
void vnt_matrix_multiply(std::int32_t m, std::int32_t n, std::int32_t k, double alpha,
                         std::span<const double> a, std::span<const double> b, double beta,
                         std::span<double> c);
// In-place inverse; det (when tdet) the determinant before inversion. A singular matrix is
// left unchanged (det 0) after the library's warnings.
void vnt_matrix_invert(std::int32_t n, bool tdet, std::span<double> a, double& det);
// All eigenvalues ascending and their eigenvectors as columns; a unchanged.
void vnt_matrix_diagonalise(std::int32_t n, std::span<const double> a, std::span<double> evals,
                            std::span<double> evecs);
void vnt_matrix_print(std::int32_t nrows, std::int32_t ncols, std::span<const double> a);

} // namespace zarku

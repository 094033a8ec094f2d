/*
 * Sizes and allocates the arrays the eigensolver of the SCF works in, and picks that solver by
 * measurement when none is named. Setup first makes the orbital arrays, then on the master the
 * rotation sweep's arrays, then runs the timing if the routine number is 0, and last allocates
 * scratch for the routine that was settled on. The order matters, because the timing solves into
 * the orbital arrays and may switch the sweep off, which changes what the last allocation must
 * provide. The scratch record is the shared state: array lengths are stored in it beside the
 * arrays, and the timing empties the solver part after each candidate.
 */
#include "xjq/qm2_diagonalizer_setup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "lib/wallclock.h"
#include "xjq/qm2_diagonalizer.h"
#include "xjq/qm2_iterator.h"

namespace kestro::qm2_diagonalizer_module {

namespace {

// Null means that read_clock uses the wall clock.
Clock timing_clock = nullptr;

double read_clock() {
    return timing_clock ? timing_clock() : wallclock();
}

void line(std::string_view text) {
    units::write_line(6, text);
}

// An array that already exists is released first, so its contents are lost and its length is
// replaced, never extended. A failed allocation is reported through aass with the caller's
// condition text.
template <class T> void make(Allocatable<T>& a, std::int64_t n, std::string_view condition) {
    if (a.allocated())
        a.release();
    if (!a.allocate(n))
        aass(condition, __FILE__, __LINE__);
}

template <class T> void drop(Allocatable<T>& a) {
    a.release();
}

// Entry 0 is an empty filler, so that a routine number from 1 to 7 indexes this table and
// timing_labels directly. Callers must keep 0 and out-of-range numbers away from the lookup.
constexpr std::array<std::string_view, 8> routine_lines = {
    "",
    "| QMMM: Using internal diagonalization routine (diag_routine=1).",
    "| QMMM: Using dspev routine (diag_routine=2).",
    "| QMMM: Using dspevd routine (diag_routine=3).",
    "| QMMM: Using dspevx routine (diag_routine=4).",
    "| QMMM: Using dsyev routine (diag_routine=5).",
    "| QMMM: Using dsyevd routine (diag_routine=6).",
    "| QMMM: Using dsyevr routine (diag_routine=7)."};

constexpr std::array<std::string_view, 8> timing_labels = {
    "",
    "| QMMM:              Internal diag routine = ",
    "| QMMM:                 Dspev diag routine = ",
    "| QMMM:                Dspevd diag routine = ",
    "| QMMM:                Dspevx diag routine = ",
    "| QMMM:                 Dsyev diag routine = ",
    "| QMMM:                Dsyevd diag routine = ",
    "| QMMM:                Dsyevr diag routine = "};

// Prints the sizes held in the scratch record, so it must run after they have been stored there.
// with_int is false for dsyev, which has no integer work array.
void report_sizes(std::string_view name, bool with_int,
                  const qmmm_module::Qmmm_scratch_structure& s) {
    units::write(6, "(a,i12,a)",
                 {"| QMMM: " + std::string(name) + " required REAL scratch = ", s.lapack_real_size,
                  " REALS."});
    if (with_int)
        units::write(6, "(a,i12,a)",
                     {"| QMMM: " + std::string(name) + " required INTEGER scratch = ",
                      s.lapack_int_size, " INTEGERS."});
}

// A LAPACK work size returned as a real, at least 1.
std::int32_t work_length(double v) {
    // NaN, infinity and values below 1 become 1, which keeps the later allocation from getting a
    // zero or negative length.
    if (!std::isfinite(v) || v < 1)
        return 1;
    // The cap of 2.0e9 lies below the 32-bit limit of 2147483647, so the conversion cannot
    // overflow.
    return static_cast<std::int32_t>(std::min(v, 2.0e9));
}

} // namespace

void set_timing_clock(Clock clock) {
    timing_clock = clock;
}

// The first limit that is not below norbs decides. For example 50 orbitals give 20 repetitions, 51
// give 15, 120 give 10, and anything above 350 gives 1, so that large systems do not spend long in
// the timing.
int timing_repetitions(int norbs) {
    constexpr std::array<std::pair<int, int>, 7> steps = {
        {{50, 20}, {100, 15}, {150, 10}, {200, 5}, {250, 4}, {300, 3}, {350, 2}}};
    for (const auto& [limit, count] : steps)
        if (norbs <= limit)
            return count;
    return 1;
}

// Nothing here is random: the values fall in even steps, so each solver and each repetition gets
// the same matrix. With n = 10, k = 5 gives t = 0.445505 and a value near 10.9, and k = 10 gives
// about -78.2. The ratio is worked out in single precision and widened only afterwards; doing it
// in double would change the low digits.
void qm2_time_diag_routines_random(std::int32_t n, std::span<double> values) {
    const float scale = 0.89101f;
    for (std::int32_t k = 1; k <= n; ++k) {
        const float t = (scale * static_cast<float>(k)) / static_cast<float>(n);
        values[static_cast<std::size_t>(k - 1)] = 100.0 - 200.0 * static_cast<double>(t);
    }
}

// Each case fills diag_workspace and, where the solver needs them, the separate real and integer
// work arrays, and records their lengths in the record. Routines 1 and 2 take their whole scratch
// from diag_workspace and record lengths of 0. A number outside 1 to 7 allocates nothing.
void allocate_routine_scratch(int routine, int norbs, std::int32_t verbosity, bool report,
                              bool timing, bool full_matrix,
                              qmmm_module::Qmmm_scratch_structure& s) {
    const std::int64_t n = norbs;
    const char jobz = 'V', uplo = 'U';
    const int query = -1;
    int info = 0;
    double real_size = 0;
    int int_size = 0;
    auto& q = qmmm_module::qm2_struct;
    if (report && routine >= 1 && routine <= 7)
        line(routine_lines[static_cast<std::size_t>(routine)]);
    auto announce = [&](std::string_view name) {
        if (report && verbosity >= 2)
            line("| QMMM: Calling " + std::string(name) +
                 " to query required scratch array sizes.");
    };
    // Queries write into the orbital arrays; give them room when a caller has none yet.
    auto query_arrays = [&] {
        // Arrays that are large enough are left untouched, contents included; only missing or
        // short ones are remade. The packed triangle for n = 4 needs 4 * 5 / 2 = 10 elements.
        if (!q.mo_coefficients.allocated() || q.mo_coefficients.size() < n * n)
            make(q.mo_coefficients, n * n, "ier==0");
        if (!q.mo_energies.allocated() || q.mo_energies.size() < n)
            make(q.mo_energies, n, "ier==0");
        if (!q.fock_matrix.allocated() || q.fock_matrix.size() < n * (n + 1) / 2)
            make(q.fock_matrix, n * (n + 1) / 2, "ier==0");
    };
    switch (routine) {
    case 1:
        s.lapack_real_size = s.lapack_int_size = 0;
        make(s.diag_workspace, n * 6, "ier==0");
        break;
    case 2:
        s.lapack_real_size = s.lapack_int_size = 0;
        make(s.diag_workspace, n * 4, "ier==0");
        break;
    case 3: {
        make(s.diag_workspace, n, "ier==0");
        query_arrays();
        announce("dspevd");
        // A length of -1 for both work arrays makes this a pure size query: LAPACK writes the
        // wanted lengths to real_size and int_size and solves nothing. The two trailing ones are
        // the hidden lengths of the character arguments in the Fortran calling convention.
        dspevd_(&jobz, &uplo, &norbs, q.fock_matrix.data(), s.diag_workspace.data(),
                q.mo_coefficients.data(), &norbs, &real_size, &query, &int_size, &query, &info, 1,
                1);
        s.lapack_real_size = work_length(real_size);
        s.lapack_int_size = std::max(int_size, 1);
        if (report && verbosity >= 2)
            report_sizes("dspevd", true, s);
        make(s.lapack_real_work, s.lapack_real_size, "ier==0");
        make(s.lapack_int_work, s.lapack_int_size, "ier==0");
        break;
    }
    case 4:
        make(s.diag_workspace, n * (timing ? 2 : 1), "ier==0");
        // The lengths for dspevx are fixed multiples of n and need no query: 100 orbitals give 800
        // reals and 600 integers.
        s.lapack_real_size = static_cast<std::int32_t>(8 * n);
        s.lapack_int_size = static_cast<std::int32_t>(6 * n);
        make(s.lapack_real_work, s.lapack_real_size, "ier==0");
        make(s.lapack_int_work, s.lapack_int_size, "ier==0");
        break;
    case 5: {
        make(s.diag_workspace, n, "ier==0");
        query_arrays();
        announce("dsyev");
        dsyev_(&jobz, &uplo, &norbs, q.mo_coefficients.data(), &norbs, s.diag_workspace.data(),
               &real_size, &query, &info, 1, 1);
        s.lapack_real_size = work_length(real_size);
        s.lapack_int_size = 0;
        if (report && verbosity >= 2)
            report_sizes("dsyev", false, s);
        make(s.lapack_real_work, s.lapack_real_size, "ier==0");
        break;
    }
    case 6: {
        make(s.diag_workspace, n, "ier==0");
        query_arrays();
        announce("dsyevd");
        dsyevd_(&jobz, &uplo, &norbs, q.mo_coefficients.data(), &norbs, s.diag_workspace.data(),
                &real_size, &query, &int_size, &query, &info, 1, 1);
        s.lapack_real_size = work_length(real_size);
        s.lapack_int_size = std::max(int_size, 1);
        if (report && verbosity >= 2)
            report_sizes("dsyevd", true, s);
        make(s.lapack_real_work, s.lapack_real_size, "ier==0");
        make(s.lapack_int_work, s.lapack_int_size, "ier==0");
        break;
    }
    case 7: {
        make(s.diag_workspace, n, "ier==0");
        const int spec = 1, none = -1;
        // The block size is the larger of those for the reduction to tridiagonal form and for the
        // back-transformation, since one work array serves both steps.
        const int nb = std::max(ilaenv_(&spec, "DSYTRD", "U", &norbs, &none, &none, &none, 6, 1),
                                ilaenv_(&spec, "DORMTR", "U", &norbs, &none, &none, &none, 6, 1));
        // The block size only matters above 20, as 26 n is the floor. With n = 100, a block size
        // of 32 gives 3800 reals, while 16 would give 2200 and is raised to 2600.
        s.lapack_real_size = static_cast<std::int32_t>(std::max(26 * n, (nb + 6) * n));
        s.lapack_int_size = static_cast<std::int32_t>(12 * n);
        if (report && verbosity >= 2)
            report_sizes("dsyevr", true, s);
        make(s.lapack_real_work, s.lapack_real_size, "ier==0");
        make(s.lapack_int_work, s.lapack_int_size, "ier==0");
        // The full matrix for dsyevr is the same array the rotation sweep uses. Callers ask for it
        // here only when the sweep is off, because otherwise allocate_pseudo_diag_arrays provides
        // it at the same n x n size.
        if (full_matrix)
            make(s.pseudo_matrix_1, n * n, "ier==0");
        break;
    }
    default:
        break;
    }
}

void allocate_pseudo_diag_arrays(int norbs, int nocc, qmmm_module::Qmmm_scratch_structure& s) {
    // Clamping the occupied count keeps the number of pairs from going negative. With 10 orbitals
    // and 4 occupied there are 4 * 6 = 24 pairs, so each vector has 24 entries, the pair list 48
    // and the second matrix 40. With no occupied or no virtual orbitals the pair count is 0.
    const std::int64_t n = norbs, o = std::clamp(nocc, 0, norbs);
    const std::int64_t pairs = o * (n - o);
    make(s.pseudo_matrix_1, n * n, "ier == 0");
    make(s.pseudo_matrix_2, o * n, "ier == 0");
    make(s.pseudo_vector_1, pairs, "ier == 0");
    make(s.pseudo_vector_2, pairs, "ier == 0");
    make(s.pseudo_vector_3, pairs, "ier == 0");
    make(s.pseudo_pair_list, 2 * pairs, "ier == 0");
}

void free_pseudo_diag_arrays(qmmm_module::Qmmm_scratch_structure& s) {
    drop(s.pseudo_matrix_1);
    drop(s.pseudo_matrix_2);
    drop(s.pseudo_vector_1);
    drop(s.pseudo_vector_2);
    drop(s.pseudo_vector_3);
    drop(s.pseudo_pair_list);
}

// Needs mo_coefficients (n x n) and mo_energies (n) to be allocated already, since it only takes
// views of them; the Fock array is made here if it is missing or short. The contents of these
// three arrays are overwritten.
void qm2_time_diag_routines(std::int32_t& diag_routine, std::int32_t& allow_pseudo_diag,
                            std::int32_t verbosity, qmmm_module::Qm2_structure& q,
                            qmmm_module::Qmmm_scratch_structure& s, bool quiet) {
    const char safe = 'S';
    // Twice the safe minimum is the absolute tolerance LAPACK advises for the most accurate
    // eigenvalues from its bisection-based solvers.
    const double tolerance = 2 * dlamch_(&safe, 1);
    const int n = q.norbs;
    const int reps = timing_repetitions(n);
    const std::int64_t packed = std::int64_t{n} * (n + 1) / 2;
    if (!q.fock_matrix.allocated() || q.fock_matrix.size() < packed)
        make(q.fock_matrix, packed, "ier==0");
    if (!quiet) {
        line("| QMMM: Timing diagonalization routines:");
        units::write(6, "(a,i8)", {"| QMMM:                              norbs = ", n});
        units::write(6, "(a,i8)", {"| QMMM:    diag iterations used for timing = ", reps});
        line("| QMMM:");
    }
    const std::span<double> fock(q.fock_matrix.data(), static_cast<std::size_t>(packed));
    const std::span<double> vectors(q.mo_coefficients.data(),
                                    static_cast<std::size_t>(std::int64_t{n} * n));
    const std::span<double> values(q.mo_energies.data(), static_cast<std::size_t>(n));
    double best = 0;
    int choice = 1;
    for (int r = 1; r <= 7; ++r) {
        // With the sweep allowed, the full matrix belongs to the sweep's arrays and must outlive
        // this loop. Only when the sweep is off does the pass for dsyevr make its own and drop it
        // again below.
        const bool own_matrix = r == 7 && allow_pseudo_diag == 0;
        allocate_routine_scratch(r, n, verbosity, false, true, own_matrix, s);
        if (!quiet && verbosity >= 2 && (r == 3 || r == 5 || r == 6)) {
            // The query lines of the timing pass; the routine line is not repeated.
            const std::string_view name = r == 3 ? "dspevd" : r == 5 ? "dsyev" : "dsyevd";
            line("| QMMM: Calling " + std::string(name) +
                 " to query required scratch array sizes.");
            report_sizes(name, r != 5, s);
        } else if (!quiet && verbosity >= 2 && r == 7) {
            report_sizes("dsyevr", true, s);
        }
        double total = 0;
        for (int rep = 0; rep < reps; ++rep) {
            // The matrix is refilled before each solve because routines 1 to 4 destroy it. This
            // happens before the clock is read, so the filling is not counted.
            qm2_time_diag_routines_random(static_cast<std::int32_t>(packed), fock);
            // The solver may set its routine argument to 1 after a LAPACK failure, so it gets a
            // copy and the loop counter stays intact.
            std::int32_t routine = r;
            const double t0 = read_clock();
            qm2_full_diagonalize(routine, fock, n, vectors, values, tolerance);
            total += read_clock() - t0;
        }
        if (!quiet)
            units::write(6, "(a,f8.6,a)",
                         {timing_labels[static_cast<std::size_t>(r)], total, " seconds"});
        // The first pass always sets the starting best. After that, equal times move the choice
        // on: totals of 0.5, 0.3 and 0.3 for routines 1 to 3 leave routine 3 chosen.
        if (r == 1 || total <= best) {
            best = total;
            choice = r;
        }
        // Scratch is given back after each candidate, the winner included, so the caller must
        // allocate again for the routine that was chosen.
        drop(s.diag_workspace);
        drop(s.lapack_real_work);
        drop(s.lapack_int_work);
        if (own_matrix)
            drop(s.pseudo_matrix_1);
        s.lapack_real_size = s.lapack_int_size = 0;
    }
    if (!quiet)
        line("| QMMM:");
    if (allow_pseudo_diag != 0) {
        make(s.diag_workspace, n, "ier==0");
        double smallest = 0, eps = 0;
        qm2_smallest_number(smallest, eps);
        // The floor of 1.4e-7 takes over when eps is very small. An eps of 2.2e-16 gives 10 *
        // 1.49e-8 = 1.49e-7, just above it, while 1.1e-16 would give 1.05e-7 and the floor is
        // used.
        const double threshold = std::max(10 * std::sqrt(eps), 1.4e-7);
        if (!s.pseudo_matrix_1.allocated())
            allocate_pseudo_diag_arrays(n, q.occupied_count, s);
        const Pseudo_diag_work work{
            {s.pseudo_matrix_1.data(), static_cast<std::size_t>(s.pseudo_matrix_1.size())},
            {s.pseudo_matrix_2.data(), static_cast<std::size_t>(s.pseudo_matrix_2.size())},
            {s.pseudo_vector_1.data(), static_cast<std::size_t>(s.pseudo_vector_1.size())},
            {s.pseudo_vector_2.data(), static_cast<std::size_t>(s.pseudo_vector_2.size())},
            {s.pseudo_vector_3.data(), static_cast<std::size_t>(s.pseudo_vector_3.size())},
            {s.pseudo_pair_list.data(), static_cast<std::size_t>(s.pseudo_pair_list.size())}};
        const std::span<const double> zero_energies(s.diag_workspace.data(),
                                                    static_cast<std::size_t>(n));
        double total = 0;
        for (int rep = 0; rep < reps; ++rep) {
            qm2_time_diag_routines_random(static_cast<std::int32_t>(packed), fock);
            const double t0 = read_clock();
            // The sweep rotates vectors in place. It starts from the eigenvectors that the last
            // solver pass left there, and each repetition carries on from the result of the one
            // before.
            qm2_pseudo_diag(fock, vectors, q.occupied_count, zero_energies, n, threshold, work);
            total += read_clock() - t0;
        }
        if (!quiet)
            units::write(6, "(a,f8.6,a)",
                         {"| QMMM:                Pseudo diag routine = ", total, " seconds"});
        // Both totals cover the same number of repetitions, so they compare directly. A tie keeps
        // the sweep.
        if (total > best) {
            if (!quiet) {
                line("| QMMM: Pseudo diagonalization appears to be slower than regular");
                line("| QMMM: diagonalization. Setting pseudo_diag=0 for optimum performance.");
            }
            allow_pseudo_diag = 0;
            // This also frees the full matrix that dsyevr would share, so the caller has to read
            // the cleared flag before it allocates the final scratch.
            free_pseudo_diag_arrays(s);
        }
        drop(s.diag_workspace);
    }
    if (!quiet) {
        line("| QMMM:");
        units::flush(6);
    }
    diag_routine = choice;
}

void qm2_diagonalizer_setup(std::int32_t& diag_routine, std::int32_t& allow_pseudo_diag,
                            std::int32_t verbosity, bool master, qmmm_module::Qm2_structure& q,
                            qmmm_module::Qmmm_scratch_structure& s, bool quiet) {
    const int n = q.norbs;
    // The bounds are checked before any size is computed from them.
    if (n < 1 || q.occupied_count < 0 || q.occupied_count > n)
        aass("norbs >= 1 and 0 <= occupied_count <= norbs", __FILE__, __LINE__);
    // These come first because the timing takes views of both arrays.
    make(q.mo_coefficients, std::int64_t{n} * n, "ier==0");
    make(q.mo_energies, n, "ier==0");
    const bool report = master && !quiet && qmmm_module::qmmm_struct.qm_report_switch != 1;
    if (report) {
        line("");
        line("| QMMM: *** Diagonalization Routine Information ***");
        if (allow_pseudo_diag != 0)
            line("| QMMM: Pseudo diagonalizations are allowed.");
    }
    if (master && allow_pseudo_diag != 0)
        allocate_pseudo_diag_arrays(n, q.occupied_count, s);
    if (diag_routine != 0) {
        if (report)
            line("| QMMM: Auto diagonalization routine selection is disabled.");
    } else if (master) {
        if (report) {
            line("| QMMM: Auto diagonalization routine selection is in use.");
            line("| QMMM:");
        }
        qm2_time_diag_routines(diag_routine, allow_pseudo_diag, verbosity, q, s, quiet);
    }
    // Only the master runs the timing, so another task must arrive with a routine number already
    // between 1 and 7; a 0 there is rejected here.
    if (diag_routine < 1 || diag_routine > 7)
        kestro_bomb("qm2_load_params_and_allocate", "METHOD NOT CURRENTLY IMPLEMENTED",
                    "Selected Diagonalization routine is not currently implemented.");
    // Other tasks keep the orbital arrays made above but get no solver scratch.
    if (!master) {
        s.lapack_real_size = s.lapack_int_size = 0;
        return;
    }
    // allow_pseudo_diag is read after the timing may have cleared it, so dsyevr gets its own full
    // matrix exactly when the sweep's arrays are not there to supply one.
    allocate_routine_scratch(diag_routine, n, verbosity, report, false,
                             diag_routine == 7 && allow_pseudo_diag == 0, s);
}

} // namespace kestro::qm2_diagonalizer_module

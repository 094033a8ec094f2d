/*
 * Holds the process-wide SCF record and carries its arrays from allocation to release.
 * allocate_zarku_qm_struct weighs the job's estimated need against the machine before it makes the
 * arrays the job card asks for; init_zarku_qm_struct zeroes them, dat_zarku_qm_struct writes the
 * results and deallocate_zarku_qm_struct frees them. Counting, allocating, zeroing and releasing
 * go through for_always_present for the unconditional arrays, so these steps cover the same
 * members. The nbasis reference has to be set before allocation, and release clears it.
 */
#include "zarku/src/modules/calculated.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "lib/memory_bounds.h"
#include "zarku/src/modules/keyed_file.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/scratch_sizes.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_input_parser.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/text_read.h"

namespace zarku::zarku_calculated_module {

Zarku_qm_struct_type zarku_qm_struct;

// A call with other extents on an existing array returns true and changes nothing; a new size
// needs release() first, as reallocate_zarku_qm_struct does.
template <class T> bool Qm_array<T>::try_allocate(std::int64_t n1, std::int64_t n2) {
    if (allocated_)
        return true;
    const std::size_t count = array_count({n1, n2}, sizeof(T));
    try {
        v_.assign(count, T{});
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        // assign throws length_error when count is above the vector's max_size, which is reported
        // like exhausted memory.
        return false;
    }
    // An array without elements gets both extents 0, even for 0 x 5, yet still counts as
    // allocated.
    n1_ = count == 0 ? 0 : n1;
    n2_ = count == 0 ? 0 : n2;
    allocated_ = true;
    return true;
}

template <class T> void Qm_array<T>::allocate(std::int64_t n1, std::int64_t n2) {
    if (!try_allocate(n1, n2))
        zarku_exception_module::stop_with_error(
            "Error allocating " + std::to_string(array_count({n1, n2}, sizeof(T)) * sizeof(T)) +
            " bytes");
}

template <class T> void Qm_array<T>::release() {
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<T>().swap(v_);
    n1_ = n2_ = 0;
    allocated_ = false;
}

template <class T> void Qm_array<T>::zero() {
    std::fill(v_.begin(), v_.end(), T{});
}

// The member templates are defined in this source file, so other units link against these
// instantiations; a further element type needs its own line here.
template class Qm_array<double>;
template class Qm_array<int>;

namespace {

namespace mol = zarku_molspec_module;
using zarku_method_module::zarku_method;

// The basis-sized and atom-sized arrays that every job has, in allocation order.
template <class F> void for_always_present(Zarku_qm_struct_type& r, F f) {
    // The second argument of f picks the extents: 2 is nbasis x nbasis, 1 is nbasis, 0 is natom. f
    // has to accept both element types, since iDegen holds int.
    for (auto* m : {&r.s, &r.x, &r.h1e, &r.o, &r.o_prev, &r.co, &r.vec, &r.dense, &r.dense_hold,
                    &r.dense_prev})
        f(*m, 2);
    f(r.E, 1);
    f(r.iDegen, 1);
    f(r.Mulliken, 0);
    f(r.Lowdin, 0);
}

// The values of the job's basis-sized arrays: the record's own (as allocated below), the two
// scratch matrices and the threads' own Fock buffers.
double values_needed(Zarku_qm_struct_type& rec, std::int64_t n, std::int64_t natom) {
    const auto& m = zarku_method;
    // Counting in double keeps a huge basis size from wrapping round, so it still reaches the
    // memory check as a large number.
    const double nn = static_cast<double>(n) * static_cast<double>(n);
    double v = 0;
    for_always_present(rec, [&](auto&, int rank) {
        v += rank == 2 ? nn : static_cast<double>(rank == 1 ? n : natom);
    });
    // Squares of n x n: two scratch matrices, the five that only unrestricted jobs have, denseb,
    // then the exchange-correlation parts. With the thread buffers added below, unrestricted DFT
    // on 4 threads needs 2 + 5 + 1 + 2 + 8 = 18.
    double squares = 2.0 + (m.unrst ? 5.0 : 0.0) + (m.unrst || m.dft ? 1.0 : 0.0) +
                     (m.dft ? (m.unrst ? 2.0 : 1.0) : 0.0);
    squares += static_cast<double>(std::max(zarku_threads_module::job_threads(), 1)) *
               (m.unrst ? 2.0 : 1.0);
    v += squares * nn;
    if (m.analyticalhess) {
        const auto rows = static_cast<double>(cphf_rows(static_cast<int>(n), m.unrst));
        v += rows * rows + rows * 3.0 * static_cast<double>(natom);
    }
    return v;
}

} // namespace

// Counts occupied-virtual pairs. Ten electrons in 7 functions give h = 5 and 2 x 5 x 2 = 20 rows
// closed shell; 5 alpha and 4 beta electrons unrestricted give 5 x 2 + 4 x 3 = 22. The operands
// are widened to 64 bits before they are multiplied.
std::int64_t cphf_rows(int nbasis, bool unrestricted) {
    const std::int64_t n = nbasis;
    const std::int64_t na = mol::zarku_molspec.nelec;
    if (unrestricted) {
        const std::int64_t nb = mol::zarku_molspec.nelecb;
        return na * (n - na) + nb * (n - nb);
    }
    const std::int64_t h = na / 2;
    return 2 * h * (n - h);
}

void allocate_zarku_qm_struct(Zarku_qm_struct_type& rec) {
    if (rec.nbasis == nullptr)
        zarku_exception_module::stop_with_error(
            "The SCF record is allocated before the basis size is known");
    const std::int64_t n = *rec.nbasis;
    const std::int64_t natom = mol::natom;
    const auto& m = zarku_method;
    // A basis the machine cannot hold is refused before anything is allocated, with its size.
    zarku_memory_module::refuse_beyond_memory(
        "The basis of " + std::to_string(n) + " functions",
        kestro::memory_bounds::bytes_of(values_needed(rec, n, natom)));

    for_always_present(rec, [&](auto& a, int rank) {
        if (rank == 2)
            a.allocate(n, n);
        else
            a.allocate(rank == 1 ? n : natom);
    });
    if (m.grad) {
        rec.gradient.allocate(3 * natom);
        if (m.disp)
            rec.dispersion_gradient.allocate(3, natom);
    }
    if (m.analyticalhess) {
        const std::int64_t ncphf = cphf_rows(*rec.nbasis, m.unrst);
        rec.hessian.allocate(3 * natom, 3 * natom);
        rec.cphfa.allocate(ncphf, ncphf);
        rec.cphfb.allocate(ncphf, 3 * natom);
    }
    if (m.unrst) {
        for (auto* a : {&rec.ob, &rec.ob_prev, &rec.denseb_hold, &rec.denseb_prev, &rec.cob})
            a->allocate(n, n);
        rec.Eb.allocate(n);
    }
    // Closed-shell DFT jobs get denseb too, so it stands outside the unrestricted block.
    if (m.unrst || m.dft)
        rec.denseb.allocate(n, n);
    if (m.dft) {
        rec.o_xc.allocate(n, n);
        if (m.unrst)
            rec.ob_xc.allocate(n, n);
    }
    if (m.grad && mol::zarku_molspec.nextatom > 0)
        rec.extchg_gradient.allocate(3 * std::int64_t{mol::zarku_molspec.nextatom});
}

void init_zarku_qm_struct(Zarku_qm_struct_type& rec) {
    const auto& m = zarku_method;
    // Zeroing an array that does not exist runs over an empty vector and does nothing.
    for_always_present(rec, [](auto& a, int) { a.zero(); });
    if (m.grad)
        rec.gradient.zero();
    if (m.analyticalhess) {
        rec.hessian.zero();
        rec.cphfa.zero();
        rec.cphfb.zero();
    }
    if (m.unrst) {
        rec.cob.zero();
        rec.denseb.zero();
        rec.Eb.zero();
    }
}

void deallocate_zarku_qm_struct(Zarku_qm_struct_type& rec) {
    // The integer belongs to the basis module, so it is only detached here, not freed.
    rec.nbasis = nullptr;
    for_always_present(rec, [](auto& a, int) { a.release(); });
    // Together with for_always_present this list has to name every array of the record; one left
    // out would keep its old size through the next allocation.
    for (auto* a :
         {&rec.o_xc, &rec.ob, &rec.ob_xc, &rec.ob_prev, &rec.cob, &rec.denseb, &rec.denseb_hold,
          &rec.denseb_prev, &rec.Eb, &rec.gradient, &rec.extchg_gradient, &rec.dispersion_gradient,
          &rec.hessian, &rec.cphfa, &rec.cphfb})
        a->release();
}

void reallocate_zarku_qm_struct(Zarku_qm_struct_type& rec, int& ierr) {
    const std::int64_t n = 3 * std::int64_t{mol::zarku_molspec.nextatom};
    if (n <= 0)
        return;
    if (rec.extchg_gradient.allocated() && rec.extchg_gradient.size() == n)
        return;
    // try_allocate returns true at once for an existing array, so without this release the old
    // size would stay.
    rec.extchg_gradient.release();
    ierr = rec.extchg_gradient.try_allocate(n) ? 0 : 5020;
}

void read_zarku_qm_struct(Zarku_qm_struct_type& rec, zarku_method_module::Keyword_line& keywd) {
    upcase(keywd.c, static_cast<int>(keywd.size()));
    if (zarku_method_module::has_keyword(keywd, "GSOL"))
        zarku_input_parser_module::read_float_keyword(keywd.view(), "GSOL", rec.gsol);
}

void dat_zarku_qm_struct(const Zarku_qm_struct_type& rec, int unit) {
    namespace kf = keyed_file;
    const int n = rec.nbasis ? *rec.nbasis : 0;
    const int natom = mol::natom;
    int fail = 0;
    // An array that does not exist, or is smaller than the entry, is left out rather than read
    // past its end.
    const auto entry = [&](const char* key, const auto& a, int d1, int d2) {
        // The product is formed in 64 bits: 50000 x 50000 is already beyond int.
        if (!a.allocated() || a.size() < std::int64_t{d1} * d2)
            return;
        // The element type selects the writer at compile time, so only the matching call is
        // instantiated.
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Qm_array<int>>)
            kf::wchk_iarray(unit, key, d1, d2, 1, a.data(), fail);
        else
            kf::wchk_darray(unit, key, d1, d2, 1, a.data(), fail);
    };
    kf::wchk_int(unit, "nbasis", n, fail);
    kf::wchk_int(unit, "natom", natom, fail);
    kf::wchk_int(unit, "nelec", mol::zarku_molspec.nelec, fail);
    kf::wchk_int(unit, "nelecb", mol::zarku_molspec.nelecb, fail);
    entry("s", rec.s, n, n);
    entry("x", rec.x, n, n);
    entry("o", rec.o, n, n);
    entry("co", rec.co, n, n);
    entry("vec", rec.vec, n, n);
    entry("dense", rec.dense, n, n);
    entry("E", rec.E, n, 1);
    entry("iDegen", rec.iDegen, n, 1);
    entry("Mulliken", rec.Mulliken, natom, 1);
    entry("Lowdin", rec.Lowdin, natom, 1);
    if (zarku_method.unrst) {
        entry("cob", rec.cob, n, n);
        entry("Eb", rec.Eb, n, 1);
    }
    if (zarku_method.unrst || zarku_method.dft)
        entry("denseb", rec.denseb, n, n);
}

} // namespace zarku::zarku_calculated_module

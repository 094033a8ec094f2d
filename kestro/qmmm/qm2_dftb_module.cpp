/*
 * Creates and releases the arrays of the DFTB records, which are shared namespace state. The
 * caller sets the size scalars first; qm2_dftb_allocate then makes all arrays but the density
 * matrix, and qm2_dftb_allocate_slko_depn adds that one once ndim is known. Release walks one list
 * of required arrays and treats the DFTB3 arrays and dmat apart, because those may be absent. An
 * array added to qm2_dftb_allocate must also join that list or the optional ones, or it stays
 * allocated after the clean-up.
 */
#include "kestro/qmmm/qm2_dftb_module.h"

#include <initializer_list>
#include <limits>

#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"

namespace kestro::qm2_dftb_module {

namespace {

// The element count of a shape; -1 when its byte count would not fit a signed 64-bit length.
template <class T> std::int64_t elements(std::initializer_list<std::int64_t> dims) {
    std::int64_t n = 1;
    for (std::int64_t d : dims) {
        // A zero or negative extent gives an empty array and no error; it also keeps d positive
        // for the division below.
        if (d <= 0)
            return 0;
        // Dividing the limit avoids forming a product that could itself overflow. For doubles the
        // limit is 2^60 - 1 elements; the shape {9, 9} passes with n = 9 and d = 9 and yields 81.
        if (n > std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(sizeof(T)) / d)
            return -1;
        n *= d;
    }
    return n;
}

template <class T> void make(Allocatable<T>& a, std::initializer_list<std::int64_t> dims) {
    const std::int64_t n = elements<T>(dims);
    // allocate also refuses an array that already exists, so a second qm2_dftb_allocate needs a
    // release in between.
    if (n < 0 || !a.allocate(n))
        aass("ier == 0", "qm2_dftb_module", __LINE__);
}

// The result of release is dropped on purpose, so an array that was never made passes without a
// report.
template <class T> void free_present(Allocatable<T>& a) {
    a.release();
}

template <class T> void free_required(Allocatable<T>& a) {
    if (!a.release())
        aass("ier == 0", "qm2_dftb_module", __LINE__);
}

// Calls f on every array that a DFTB run always has, in the order of the records.
template <class F> void for_each_required(F f) {
    // The arrays differ in element type, so f has to be a generic callable such as the auto&
    // lambdas below.
    f(dummy), f(espin), f(lmax), f(uhder), f(scr_space);
    auto& d = dispfile;
    f(d.disp_ni0), f(d.disp_h1), f(d.disp_h2), f(d.disp_nei), f(d.disp_ni), f(d.disp_hh1),
        f(d.disp_hh2);
    f(dispertmp.disp_c6), f(dispertmp.disp_r0);
    f(dftb_3rd_order_str.hubbard_deriv);
    f(mol.qzero), f(mol.sym), f(mol.is_hydrogen);
    f(sktab.skfile), f(sktab.skdr), f(sktab.skngrid), f(sktab.skself), f(sktab.skhtab),
        f(sktab.skstab);
    f(spltab.nspl), f(spltab.splcut), f(spltab.splexp), f(spltab.splint), f(spltab.splcoef);
    f(mcharge.qzero), f(mcharge.uhub), f(izp_str.izp);
    auto& k = ks_struct;
    f(k.orb_ind), f(k.hblock), f(k.sblock), f(k.hblock_d), f(k.sblock_d), f(k.evec), f(k.eigmat),
        f(k.gammat), f(k.dgammat), f(k.ev), f(k.occ), f(k.qorb), f(k.qatom_work), f(k.hzero),
        f(k.szero), f(k.shift), f(k.shift_ext), f(k.work_a), f(k.work_b);
    auto& b = brd_struct;
    f(b.brd_a), f(b.brd_b), f(b.brd_c), f(b.brd_d), f(b.brd_e), f(b.brd_f), f(b.brd_g), f(b.brd_h),
        f(b.brd_m1), f(b.brd_m2), f(b.brd_m3), f(b.brd_last), f(b.brd_hist), f(b.brd_i), f(b.brd_j),
        f(b.brd_k);
    f(cm3.qcm3), f(cm3.cm3_c), f(cm3.cm3_d), f(cm3.cm3_transfer), f(cm3.cm3_bond_order);
}

} // namespace

void qm2_dftb_allocate(std::int32_t dftb3) {
    const std::int64_t nt = qmmm_module::qmmm_struct.qm_type_count;
    // The 32-bit sizes are widened here so that n + 1 and the products taken in elements are
    // formed in 64 bits.
    const std::int64_t n = nndim, md = mdim, ms = maxsiz, im = imatsz, mb = max_brd_iter;
    ntypes = static_cast<std::int32_t>(nt);
    make(dummy, {9, 9});
    make(espin, {nt}), make(lmax, {nt}), make(uhder, {nt});
    make(scr_space, {3, md});
    auto& d = dispfile;
    make(d.disp_ni0, {nt}), make(d.disp_h1, {nt, 4}), make(d.disp_h2, {nt, 4});
    make(d.disp_nei, {n}), make(d.disp_ni, {n}), make(d.disp_hh1, {n}), make(d.disp_hh2, {n});
    make(dispertmp.disp_c6, {n, n}), make(dispertmp.disp_r0, {n, n});
    make(dftb_3rd_order_str.hubbard_deriv, {max_atomic_number_3rd});
    make(mol.qzero, {n}), make(mol.sym, {nt}), make(mol.is_hydrogen, {nt});
    make(sktab.skfile, {nt, nt}), make(sktab.skdr, {nt, nt}), make(sktab.skngrid, {nt, nt});
    make(sktab.skself, {3, nt});
    make(sktab.skhtab, {10, max_table_rows, nt, nt}),
        make(sktab.skstab, {10, max_table_rows, nt, nt});
    make(spltab.nspl, {nt, nt}), make(spltab.splcut, {nt, nt}), make(spltab.splexp, {3, nt, nt});
    make(spltab.splint, {2, max_spline_intervals, nt, nt});
    make(spltab.splcoef, {6, max_spline_intervals, nt, nt});
    make(mcharge.qzero, {nt}), make(mcharge.uhub, {nt});
    make(izp_str.izp, {n});
    auto& k = ks_struct;
    make(k.orb_ind, {n + 1});
    for (auto* b : {&k.hblock, &k.sblock, &k.hblock_d, &k.sblock_d})
        make(*b, {9, 9});
    make(k.evec, {md, md}), make(k.eigmat, {md, md});
    make(k.gammat, {n, n});
    make(k.dgammat, {3, n, n});
    // The same dftb3 test guards the shift3 arrays further down; both groups must stay under one
    // condition, and both are released as optional.
    if (dftb3 != 0)
        make(k.gammat3, {n, n}), make(k.dgammat3, {3, n, n});
    make(k.ev, {md}), make(k.occ, {md}), make(k.qorb, {md}), make(k.qatom_work, {n});
    make(k.hzero, {md, md}), make(k.szero, {md, md});
    make(k.shift, {n}), make(k.shift_ext, {n});
    if (dftb3 != 0)
        make(k.shift3_a, {n}), make(k.shift3_b, {n});
    make(k.work_a, {md, md}), make(k.work_b, {md, md});
    auto& b = brd_struct;
    for (auto* v : {&b.brd_a, &b.brd_b, &b.brd_c, &b.brd_d, &b.brd_e, &b.brd_f})
        make(*v, {ms});
    make(b.brd_g, {im}), make(b.brd_h, {im});
    for (auto* m : {&b.brd_m1, &b.brd_m2, &b.brd_m3})
        make(*m, {im, im});
    make(b.brd_last, {ms, 2}), make(b.brd_hist, {ms, 2, mb});
    make(b.brd_i, {im}), make(b.brd_j, {im}), make(b.brd_k, {im});
    make(cm3.qcm3, {n}), make(cm3.cm3_c, {nt, nt}), make(cm3.cm3_d, {nt, nt});
    make(cm3.cm3_transfer, {n, n}), make(cm3.cm3_bond_order, {n, n});
}

// ndim must already hold the orbital count, since its initial 0 would ask for an empty matrix.
void qm2_dftb_allocate_slko_depn() {
    make(ks_struct.dmat, {ndim, ndim});
}

void qm2_dftb_deallocate() {
    for_each_required([](auto& a) { free_required(a); });
    auto& k = ks_struct;
    // dmat is missing only when a load stopped before the orbital count was known.
    for (auto* a : {&k.gammat3, &k.dgammat3, &k.shift3_a, &k.shift3_b, &k.dmat})
        free_present(*a);
    ntypes = 0;
}

bool qm2_dftb_allocated() {
    bool any = false;
    // Checking the required arrays is enough for a DFTB3 run too, because dummy is made before the
    // optional arrays.
    for_each_required([&](auto& a) { any = any || a.allocated(); });
    return any;
}

void qm2_dftb_cleanup() {
    bool all = true;
    // One missing required array is enough to choose the silent path, as qm2_dftb_deallocate would
    // stop the run at it. If nothing was ever allocated, the releases below simply find nothing to
    // do.
    for_each_required([&](auto& a) { all = all && a.allocated(); });
    if (all) {
        qm2_dftb_deallocate();
        return;
    }
    for_each_required([](auto& a) { free_present(a); });
    auto& k = ks_struct;
    for (auto* a : {&k.gammat3, &k.dgammat3, &k.shift3_a, &k.shift3_b, &k.dmat})
        free_present(*a);
    ntypes = 0;
}

} // namespace kestro::qm2_dftb_module

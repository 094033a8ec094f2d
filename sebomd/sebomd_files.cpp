/*
 * Writes SEBOMD's results to text files and builds a Hessian from displaced force evaluations. The
 * charge and bond-order units stay open between sebomd_open_files and sebomd_close_files, and
 * their block writers rely on that. The gradient and Hessian files share one unit, opened and
 * closed within each write, with a flag per file choosing between replacing and appending. The
 * density-matrix writer opens and closes its own file and takes its data from the global SEBOMD
 * records.
 */
#include "sebomd/sebomd_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kestro/core/sebomd_module.h"
#include "lib/units.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_pairlist.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"

namespace kestro::sebomd_module {
namespace {

// se_write_charges and se_bond_order_wrapper repeat 31 and 33 as constants of their own, so these
// numbers must change in both places.
constexpr int unit_charges = 31, unit_bonds = 33, unit_grad = 25;

struct File_state {
    bool gradient_first = true, hessian_first = true;
};
File_state& file_state() {
    static File_state s;
    return s;
}

// The count line on a process's first write (replacing the file), then the values appended.
void write_values(const char* name, bool& first, std::int32_t count, const double* v,
                  std::int32_t n, double sign) {
    if (first) {
        vxopen(unit_grad, name, "R", "F", "W");
        units::write(unit_grad, "(i5)", {count});
        first = false;
    } else {
        vxopen(unit_grad, name, "O", "F", "A");
    }
    // The six-value format is reused until the list runs out, so one write call produces all the
    // lines. With no values only the count line of a first write appears.
    std::vector<ffmt::Arg> args;
    args.reserve(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k)
        args.emplace_back(sign * v[k]);
    if (n > 0)
        units::write(unit_grad, "(6f14.7)", std::span<const ffmt::Arg>(args));
    units::close(unit_grad);
}

} // namespace

void sebomd_step_requests(std::int32_t step) {
    auto& o = sebomd_obj;
    if (o.do_sebomd != 1)
        return;
    // With ntwc = 5 the request is raised at steps 5, 10 and so on. The zero test must stay in
    // front, because a remainder by zero is undefined.
    o.write_charges = o.ntwc != 0 && step % o.ntwc == 0 ? 1 : 0;
    o.write_bond_orders = o.ntwb != 0 && step % o.ntwb == 0 ? 1 : 0;
}

void sebomd_open_files() {
    // Both set-up roads come here; a file already open stays as it is.
    const auto& o = sebomd_obj;
    if (o.ntwc != 0 && !units::is_open(unit_charges))
        vxopen(unit_charges, o.charge_out.trimmed(), "U", "F", "W");
    if (o.ntwb != 0 && !units::is_open(unit_bonds))
        vxopen(unit_bonds, o.bond_order_out.trimmed(), "U", "F", "W");
}

// Goes by the options, not by what is open: if ntwc or ntwb were set to 0 after opening, its unit
// would stay open.
void sebomd_close_files() {
    const auto& o = sebomd_obj;
    if (o.ntwc != 0)
        units::close(unit_charges);
    if (o.ntwb != 0)
        units::close(unit_bonds);
}

void sebomd_gradient_write(const double* f, std::int32_t n) {
    write_values("divcon.grad", file_state().gradient_first, n, f, n, -1.0);
}

void sebomd_hessian_write(const double* h, std::int32_t n) {
    write_values("divcon.hess", file_state().hessian_first, n, h, n, 1.0);
}

void sebomd_reset_file_state() {
    file_state() = {};
}

void sebomd_hessian_compute(double* x, std::int32_t natom, const Sebomd_force_fn& force) {
    const std::int32_t n = std::min(sebomd_obj.hessian_ncoord, 3 * natom);
    // Size of one packed triangle, 6 elements for n = 3. The factors are widened first so that the
    // product is not formed in 32 bits.
    const auto np = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2;
    std::vector<double> hess(np, 0.0);
    std::vector<double> a(static_cast<std::size_t>(3 * natom)), b(a.size());
    // The displaced evaluations overwrite the reported heat; the evaluated point's is kept.
    const double esebomd = sebomd_obj.esebomd;
    // The step is the single-precision 0.001 widened to double, so it differs slightly from the
    // double literal; changing it shifts the last digits of the results.
    const double h = static_cast<double>(0.001F), h2 = h + h;
    for (std::int32_t i = 1; i <= n; ++i) {
        double& xi = x[i - 1];
        const double saved = xi;
        xi = saved - h;
        // Each evaluation starts from a zeroed buffer, so a callback that adds its forces works as
        // well as one that assigns them.
        std::fill(a.begin(), a.end(), 0.0);
        force(a.data());
        xi = (saved - h) + h + h;
        std::fill(b.begin(), b.end(), 0.0);
        force(b.data());
        for (std::int32_t j = 1; j <= n; ++j) {
            // These are forces, hence minus before plus: for E = x * x the force is -2x, and (2h +
            // 2h) / 2h gives the second derivative 2.
            const double d =
                (a[static_cast<std::size_t>(j - 1)] - b[static_cast<std::size_t>(j - 1)]) / h2;
            const std::int32_t lo = std::min(i, j), hi = std::max(i, j);
            // Zero-based place in the upper triangle by columns: row 1, column 3 gives 1 + 3 - 1 =
            // 3, just after the three elements of columns 1 and 2. An off-diagonal element is met
            // twice, as (i, j) and (j, i), so two halves add up to the mean; a diagonal one is met
            // once.
            const auto k = static_cast<std::size_t>(lo + hi * (hi - 1) / 2 - 1);
            hess[k] += j == i ? d : 0.5 * d;
        }
        xi = saved;
    }
    sebomd_obj.esebomd = esebomd;
    sebomd_hessian_write(hess.data(), static_cast<std::int32_t>(np));
}

} // namespace kestro::sebomd_module

namespace kestro::sebomd {

void se_write_charges(std::int32_t natoms, double energy, const std::int32_t* atnum,
                      const double* xyz, const double* mulliken, const double* cm1,
                      const double* cm2, const double* dipole) {
    constexpr int u = 31;
    units::write(u, "(i6)", {natoms});
    units::write(u, "(a,f18.8)", {"ESEBOMD = ", energy});
    for (std::int32_t i = 0; i < natoms; ++i) {
        const double* r = xyz + 3 * i;
        const double* d = dipole + 3 * i;
        // The column order is not the argument order: the dipole contribution stands between the
        // Mulliken and the CM1 charge.
        units::write(u, "(i3,1x,9f12.7)",
                     {atnum[i], r[0], r[1], r[2], mulliken[i], d[0], d[1], d[2], cm1[i], cm2[i]});
    }
}

// The bond order of a pair is the sum of the squared elements of its density block, so neither
// their signs nor their order within the block matters.
void se_bond_order_wrapper() {
    constexpr int u = 33;
    const std::int32_t n = se_fulsys.natoms;
    const double bocut = sebomd_module::sebomd_obj.bocut;
    units::write(u, "(a,i6,a,f8.5)", {"BOND ORDER natoms =", n, " bocut = ", bocut});
    const Se_elemnt& el = se_elemnt();
    // Starts count from 1 and entry n + 1 closes the list, so a closing start of 4 means 3 pairs.
    // Fewer than two atoms have none.
    const std::int32_t npairs = n < 2 ? 0 : se_bpairs.pair_start(n + 1) - 1;
    for (std::int32_t i = 2; i <= n; ++i) {
        const std::int32_t zi = se_fulsys.atnum[static_cast<std::size_t>(i - 1)];
        if (zi == 0)
            continue;
        for (std::int32_t j = 1; j < i; ++j) {
            const std::int32_t zj = se_fulsys.atnum[static_cast<std::size_t>(j - 1)];
            if (zj == 0 || npairs < 1)
                continue;
            // k is still 0 after the search when the pair is not in the list; there is then no
            // density block to read.
            std::int32_t k = 0;
            se_ijfind(npairs, i, j, k);
            if (k == 0)
                continue;
            const int m =
                el.natorb[static_cast<std::size_t>(zi)] * el.natorb[static_cast<std::size_t>(zj)];
            const double* p =
                &se_glbmat1.pdiat[static_cast<std::size_t>(se_glbmat2.block_start(k) - 1)];
            double bo = 0;
            for (int e = 0; e < m; ++e)
                bo += p[e] * p[e];
            if (bo > bocut)
                units::write(u, "(2i5,f8.3)", {j, i, bo});
        }
    }
}

// Only process 0 writes. The others return with ierror 0, so a failed open is known to process 0
// alone.
void se_wrtdmx(std::int32_t& ierror) {
    ierror = 0;
    if (se_parproc.myid != 0)
        return;
    se_opnfil(1, ierror);
    if (ierror != 0) {
        units::write_line(6, "");
        units::write(6, "(a,a20)", {" ERROR: COULD NOT OPEN ", se_fopen.names[0].view()});
        return;
    }
    const std::int32_t u = se_funit.units[0];
    const std::int32_t n = se_fulsys.natoms;
    std::vector<ffmt::Arg> ints;
    // Ends the current array, so that the next one starts on a new line; an empty array leaves no
    // line at all.
    const auto flush_ints = [&] {
        if (!ints.empty())
            units::write(u, "(10i8)", std::span<const ffmt::Arg>(ints));
        ints.clear();
    };
    units::write(u, "(10i8)", {n});
    for (std::int32_t i = 0; i < n; ++i)
        ints.emplace_back(se_fulsys.atnum[static_cast<std::size_t>(i)]);
    flush_ints();
    for (std::int32_t i = 1; i <= n + 1; ++i)
        ints.emplace_back(se_bpairs.pair_start(i));
    flush_ints();
    // One past the last pair, or 1 when there are no atoms. The partner loop stops before it, but
    // the block starts include it, because that extra entry marks the end of the last block.
    const std::int32_t last = n >= 1 ? se_bpairs.pair_start(n + 1) : 1;
    for (std::int32_t k = 1; k < last; ++k)
        ints.emplace_back(se_bpairs.pair_partner(k));
    flush_ints();
    for (std::int32_t i = 1; i <= n; ++i)
        ints.emplace_back(se_glbmat2.diag_start(i));
    flush_ints();
    for (std::int32_t k = 1; k <= last; ++k)
        ints.emplace_back(se_glbmat2.block_start(k));
    flush_ints();
    const Se_elemnt& el = se_elemnt();
    std::vector<ffmt::Arg> reals;
    for (std::int32_t i = 1; i <= n; ++i) {
        const int m =
            el.natorb[static_cast<std::size_t>(se_fulsys.atnum[static_cast<std::size_t>(i - 1)])];
        const double* p = &se_glbmat1.pdiag[static_cast<std::size_t>(se_glbmat2.diag_start(i) - 1)];
        for (int row = 1; row <= m; ++row) {
            reals.clear();
            // The diagonal block is a packed lower triangle: row 3 starts at offset 3 and holds
            // elements 3, 4 and 5. Every row begins a new line and wraps after four values.
            for (int c = 0; c < row; ++c)
                reals.emplace_back(p[row * (row - 1) / 2 + c]);
            units::write(u, "(4f25.20)", std::span<const ffmt::Arg>(reals));
        }
    }
    reals.clear();
    // The start that closes the list, less 1, is the number of pair-block elements; they are
    // written as one run without breaks between pairs.
    const std::int32_t end = se_glbmat2.block_start(last) - 1;
    for (std::int32_t k = 0; k < end; ++k)
        reals.emplace_back(se_glbmat1.pdiat[static_cast<std::size_t>(k)]);
    if (!reals.empty())
        units::write(u, "(4f25.20)", std::span<const ffmt::Arg>(reals));
    units::close(u);
}

} // namespace kestro::sebomd

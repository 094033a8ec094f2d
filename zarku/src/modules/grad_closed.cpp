/*
 * Builds the gradient of the closed-shell energy with respect to the atoms and external point
 * charges, and prints it. cshell_gradient runs the energy first, since the terms need its
 * orbitals, orbital energies and density from the shared record; scf_gradient then zeroes the
 * gradient arrays and sums the terms into them. The overlap, kinetic and attraction terms split
 * their pairs into blocks that run on threads, with a private buffer for each non-empty block but
 * the first, and are summed in block order. The energy-weighted density travels through the shared
 * scratch matrix wmat1, which must be filled before the overlap term reads it.
 */
#include "zarku/src/modules/grad_closed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/eri_grad.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/modules/xc_gradient.h"
#include "zarku/src/modules/zarku_lyd.h"
#include "zarku/src/modules/zarku_mpi.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/dispersion_entry.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/output.h"

namespace zarku::zarku_cshell_gradient_module {

std::vector<double> tmp_grad;
std::vector<double> tmp_ptchg_grad;

namespace {

namespace bas = zarku_basis_module;
namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;
namespace ov = zarku_overlap_module;
using zarku_timer_module::begin_phase;
using zarku_timer_module::end_phase;
using zarku_timer_module::Timer_phases;

// Printed lengths: bohr to angstrom.
constexpr double print_angstrom = 0.529177249;

// Points at the x, y, z of an atom counted from 1, inside the molecule record's own array.
const double* atom_centre(int atom) {
    return &mol::xyz[static_cast<std::size_t>(3 * (atom - 1))];
}

// Powers up to two raised d functions plus the kinetic 2, with room to spare.
using Powers = std::array<double, 16>;

// dS/dx and dT/dx of the pair (mu, nu) with respect to the centre of mu (which 0) or nu (which
// 1) in direction x (0..2), from d phi/dA_x = 2 alpha phi(l_x + 1) - l_x phi(l_x - 1).
void pair_derivative(int mu, int nu, int which, int x, double& dS, double& dT) {
    const auto itype = bas::itype_view();
    const auto aexp = bas::aexp_view();
    const auto dcoeff = bas::dcoeff_view();
    const double cutoff = zarku_method_module::zarku_method.attractioncutoff;
    const auto& atom = bas::zarku_basis.basis_atom;
    const double* A = atom_centre(atom[static_cast<std::size_t>(mu - 1)]);
    const double* B = atom_centre(atom[static_cast<std::size_t>(nu - 1)]);
    // Copies of the powers, so that shifting one does not touch the basis record.
    std::array<int, 3> lm = {itype(1, mu), itype(2, mu), itype(3, mu)};
    std::array<int, 3> ln = {itype(1, nu), itype(2, nu), itype(3, nu)};
    // A reference into lm or ln: shifting it changes the arguments that overlap and ekinetic get
    // below.
    std::array<int, 3>& ld = which == 0 ? lm : ln;
    const int l = ld[static_cast<std::size_t>(x)];
    // The highest total power needed: both functions' powers, 1 for the raised one and 2 for the
    // kinetic operator. Two d functions give 2 + 2 + 3 = 7, which fits the 16 entries of Powers.
    const int N = lm[0] + lm[1] + lm[2] + ln[0] + ln[1] + ln[2] + 3;
    Powers powers{};
    dS = 0.0;
    dT = 0.0;
    // raised pass (+1), then the lowered pass (-1) when the power is positive
    for (int shift : {1, -1}) {
        // With power 0 the lowered term has the factor l = 0, and a power of -1 would have no
        // meaning.
        if (shift < 0 && l == 0)
            break;
        // Set from the saved l, not from the current value, so the second pass gets l - 1 and not
        // l.
        ld[static_cast<std::size_t>(x)] = l + shift;
        for (int p = 1; p <= bas::ncontract[static_cast<std::size_t>(mu - 1)]; ++p)
            for (int q = 1; q <= bas::ncontract[static_cast<std::size_t>(nu - 1)]; ++q) {
                const double a = aexp(p, mu), b = aexp(q, nu);
                const double cp = dcoeff(p, mu), cq = dcoeff(q, nu);
                // The estimate takes no angular powers, so a primitive pair is kept or skipped
                // alike in the raised and lowered passes. The negated test also skips a NaN.
                if (!(std::abs(ov::opf(a, b, cp, cq, A[0], A[1], A[2], B[0], B[1], B[2])) > cutoff))
                    continue;
                double P[3];
                ov::gpt(a, b, A[0], A[1], A[2], B[0], B[1], B[2], P[0], P[1], P[2], N,
                        powers.data());
                // The raised term carries the exponent of the function being differentiated, not
                // that of its partner.
                const double alpha = which == 0 ? a : b;
                // For a p_x function with exponent 0.5 the x derivative has factor 2 * 0.5 = 1 on
                // the raised d function and -1 on the lowered s function, each times the two
                // contraction coefficients.
                const double f = (shift > 0 ? 2.0 * alpha : -static_cast<double>(l)) * cp * cq;
                dS += f * ov::overlap(a, b, lm[0], lm[1], lm[2], ln[0], ln[1], ln[2], A[0], A[1],
                                      A[2], B[0], B[1], B[2], P[0], P[1], P[2], powers.data());
                dT += f * zarku_oei_module::ekinetic(a, b, lm[0], lm[1], lm[2], ln[0], ln[1], ln[2],
                                                     A[0], A[1], A[2], B[0], B[1], B[2], P[0], P[1],
                                                     P[2], powers.data());
            }
    }
}

// Writes the rows of one gradient block: index, letter, coordinate in angstrom, component.
void print_rows(int unit, int count, const double* xyz, const double* grad) {
    static const char* letter[3] = {"X", "Y", "Z"};
    for (int a = 1; a <= count; ++a)
        for (int k = 0; k < 3; ++k) {
            // Coordinates and components share one layout, x, y, z of each centre in turn, so
            // atoms and point charges can use the same rows. Only the coordinate is converted; the
            // component is printed as stored.
            const std::size_t e = static_cast<std::size_t>(3 * (a - 1) + k);
            kestro::units::write(unit, "(i5,a1,3x,f14.10,3x,f14.10)",
                                 {a, letter[k], xyz[e] * print_angstrom, grad[e]});
        }
}

void print_block_head(int unit) {
    const std::string dashes(40, '-');
    kestro::units::write_line(unit, dashes);
    kestro::units::write_line(unit, " COORDINATE    XYZ            GRADIENT");
    kestro::units::write_line(unit, dashes);
}

} // namespace

void get_nuclear_repulsion_grad() {
    // The other processes leave their gradient untouched here, so this term is added by one
    // process only.
    if (!zarku_mpi_module::master)
        return;
    auto& q = calc::zarku_qm_struct;
    const auto& m = mol::zarku_molspec;
    const int natom = mol::natom, next = m.nextatom;
    for (int a = 1; a <= natom; ++a) {
        const double* Ra = atom_centre(a);
        const double Za = m.nuccharge[static_cast<std::size_t>(a - 1)];
        // b runs over the later atoms and then on through the point charges, numbered from natom +
        // 1. Each atom pair is met once, and charges are not paired with each other because a
        // stops at natom.
        for (int b = a + 1; b <= natom + next; ++b) {
            const bool qm = b <= natom;
            const double* Rb =
                qm ? atom_centre(b) : &m.extxyz[static_cast<std::size_t>(3 * (b - natom - 1))];
            const double Zb = qm ? m.nuccharge[static_cast<std::size_t>(b - 1)]
                                 : m.extchg[static_cast<std::size_t>(b - natom - 1)];
            const double R = linear_algebra::rootsquare(Ra, Rb, 3);
            // The derivative of Za Zb / R with respect to Ra is Za Zb (Rb - Ra) / R^3. Two unit
            // charges on the x axis at 0 and 2 give f = 1/8 and d = 0.25, added to the first and
            // taken from the second. These are energy derivatives, so a force has the opposite
            // sign.
            const double f = Za * Zb * std::pow(R, -3.0);
            for (int k = 1; k <= 3; ++k) {
                const double d = f * (Rb[k - 1] - Ra[k - 1]);
                q.gradient(3 * (a - 1) + k) += d;
                if (qm)
                    q.gradient(3 * (b - 1) + k) -= d;
                else
                    q.extchg_gradient(3 * (b - natom - 1) + k) -= d;
            }
        }
    }
}

namespace {

// The overlap and kinetic terms of the pair (mu, nu) in direction x on the centre of mu (first
// 1) or nu (first 0), added to g(offset + x).
void add_pair_derivative(int x, int mu, int nu, int offset, int first, double P_nm,
                         const kestro::View2<double>& W, double* g) {
    // `first` and `which` count in opposite ways: first 1 means the centre of mu, which is `which`
    // 0. The direction x counts from 1 here and from 0 in pair_derivative.
    double dS = 0.0, dT = 0.0;
    pair_derivative(mu, nu, first == 1 ? 0 : 1, x - 1, dS, dT);
    // The factor 2 stands for the mirrored pair (nu, mu), since the caller visits each pair once.
    // The overlap term enters with a minus sign and the energy-weighted density, the kinetic term
    // with the density itself.
    g[offset + x - 1] += -2.0 * dS * W(nu, mu) + 2.0 * dT * P_nm;
}

} // namespace

// Works on one pair and adds straight into the shared gradient without a buffer, so calls for the
// same atom must not run at the same time.
void get_ijbas_derivative(int x, int mu, int nu, [[maybe_unused]] int d, int offset, int first,
                          double P_nm) {
    add_pair_derivative(x, mu, nu, offset, first, P_nm,
                        zarku_scratch_module::zarku_scratch.wmat1_view(),
                        calc::zarku_qm_struct.gradient.data());
}

// Adds the overlap and kinetic terms of all pairs on different atoms. wmat1 must already hold the
// energy-weighted density, and P is an n x n matrix stored by columns.
void kinetic_overlap_pairs(const double* P) {
    namespace th = zarku_threads_module;
    const int n = bas::nbasis;
    const auto& rec = bas::zarku_basis;
    const kestro::View2<double> W = zarku_scratch_module::zarku_scratch.wmat1_view();
    double* gradient = calc::zarku_qm_struct.gradient.data();
    const std::size_t ng = 3 * static_cast<std::size_t>(mol::natom);
    // Rows mu in fixed blocks by their partners times primitive pairs; block 0 adds into the
    // record, the others into buffers added in block order.
    std::vector<double> cost(static_cast<std::size_t>(std::max(n, 0)));
    for (int mu = 1; mu <= n; ++mu) {
        const int A = rec.basis_atom[static_cast<std::size_t>(mu - 1)];
        double c = 0.0;
        // Partners start after the last function of mu's own atom. Two functions on one atom move
        // together, so their overlap and kinetic integrals do not change and need no derivative.
        // Rows on the last atom have no partners and cost 0.
        for (int nu = rec.last_basis[static_cast<std::size_t>(A - 1)] + 1; nu <= n; ++nu)
            c += bas::ncontract[static_cast<std::size_t>(nu - 1)];
        // A function of 3 primitives whose partners have 10 in all costs 30, the number of
        // primitive pairs in its row.
        cost[static_cast<std::size_t>(mu - 1)] =
            c * bas::ncontract[static_cast<std::size_t>(mu - 1)];
    }
    const auto blocks = th::longest_first(cost, th::work_blocks(ng));
    std::vector<std::vector<double>> buffers(blocks.size());
    // Block 0 needs no buffer, and an empty block gets none; its row loop does not run, so its
    // pointer is not used.
    for (std::size_t k = 1; k < blocks.size(); ++k)
        if (!blocks[k].empty())
            buffers[k].assign(ng, 0.0);
    // While the blocks run, only block 0 writes to the shared gradient and each other block only
    // to its own buffer, so no locks are needed.
    th::run_blocks(static_cast<int>(blocks.size()), th::job_threads(), [&](int block) {
        const auto b = static_cast<std::size_t>(block);
        double* g = b == 0 ? gradient : buffers[b].data();
        for (const int row : blocks[b]) {
            const int mu = row + 1;
            const int A = rec.basis_atom[static_cast<std::size_t>(mu - 1)];
            for (int nu = rec.last_basis[static_cast<std::size_t>(A - 1)] + 1; nu <= n; ++nu) {
                const int B = rec.basis_atom[static_cast<std::size_t>(nu - 1)];
                const double P_nm = P[static_cast<std::size_t>((nu - 1) + n * (mu - 1))];
                for (int x = 1; x <= 3; ++x) {
                    // Both centres of the pair are differentiated, each result going to its own
                    // atom. The offset counts from 0: atom 2 starts at 3 and owns entries 3 to 5.
                    add_pair_derivative(x, mu, nu, 3 * (A - 1), 1, P_nm, W, g);
                    add_pair_derivative(x, mu, nu, 3 * (B - 1), 0, P_nm, W, g);
                }
            }
        }
    });
    std::vector<const double*> parts;
    for (std::size_t k = 1; k < blocks.size(); ++k)
        if (!buffers[k].empty())
            parts.push_back(buffers[k].data());
    // Summing by block number instead of by finishing time keeps the rounding independent of how
    // the threads were scheduled.
    th::sum_in_order(gradient, parts, ng, th::job_threads());
}

// Does nothing unless debug is set; then it prints the full square, both triangles included.
void print_energy_weighted_density(int unit) {
    if (!zarku_method_module::zarku_method.debug)
        return;
    auto W = zarku_scratch_module::zarku_scratch.wmat1_view();
    kestro::units::write_line(unit, "");
    kestro::units::write_line(unit, "THE ENERGY WEIGHTED DENSITY MATRIX");
    for (int i = 1; i <= bas::nbasis; ++i)
        for (int j = 1; j <= bas::nbasis; ++j)
            kestro::units::write(unit, "('W[',i4,',',i4,']=',f18.10)", {j, i, W(j, i)});
}

// Adds factor * sum_k C(mu, k) e(k) C(nu, k) over the first nocc orbitals, with orbital k in
// column k of C. It adds to W rather than setting it, so the caller clears W first and can gather
// several orbital sets in one matrix. One function with C = 1, e = -0.5 and factor 2 adds -1.
void energy_weighted_density(int nocc, const double* C, const double* e, double factor, double* W) {
    const int n = bas::nbasis;
    for (int nu = 0; nu < n; ++nu)
        for (int mu = 0; mu < n; ++mu) {
            double s = 0.0;
            for (int k = 0; k < nocc; ++k)
                s += C[mu + static_cast<std::size_t>(n) * k] * e[k] *
                     C[nu + static_cast<std::size_t>(n) * k];
            W[mu + static_cast<std::size_t>(n) * nu] += factor * s;
        }
}

void get_cshell_kinetic_grad() {
    auto& q = calc::zarku_qm_struct;
    auto& scratch = zarku_scratch_module::zarku_scratch;
    zarku_scratch_module::allocate_zarku_scratch(scratch, bas::nbasis);
    // Cleared on every call, since energy_weighted_density adds and the scratch may hold an
    // earlier result.
    std::fill(scratch.wmat1.begin(), scratch.wmat1.end(), 0.0);
    // Each occupied orbital holds two electrons, so 10 electrons fill 5 orbitals, and the same 2
    // returns as the factor in the next call.
    const int nocc = mol::zarku_molspec.nelec / 2;
    energy_weighted_density(nocc, q.co.data(), q.E.data(), 2.0, scratch.wmat1.data());
    print_energy_weighted_density(zarku_files_module::ioutfile);
    kinetic_overlap_pairs(q.dense.data());
}

// Adds the electron-nucleus attraction derivatives over shell pairs, for the atoms and, when
// present, the point charges. The blocks work as in kinetic_overlap_pairs, but one buffer holds
// both parts: ng atom entries, then ne charge entries.
void attraction_gradient() {
    namespace th = zarku_threads_module;
    auto& q = calc::zarku_qm_struct;
    const std::vector<std::pair<int, int>> pairs = zarku_oei_module::shell_pairs();
    const std::size_t ng = 3 * static_cast<std::size_t>(mol::natom);
    const std::size_t ne = 3 * static_cast<std::size_t>(std::max(mol::zarku_molspec.nextatom, 0));
    // Null when no charge gradient was allocated; block 0 passes it on, and the final sum tests
    // it.
    double* ext = q.extchg_gradient.allocated() ? q.extchg_gradient.data() : nullptr;
    // Pairs in fixed blocks by their primitive pairs times functions; block 0 adds into the
    // record, the others into buffers added in block order.
    std::vector<double> cost(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto [II, JJ] = pairs[k];
        const auto& rec = bas::zarku_basis;
        // Differences of ksumtype give the number of functions in a shell. A shell of 3 primitives
        // and 3 functions with one of 1 and 1 costs 3 * 1 * 3 * 1 = 9.
        cost[k] = static_cast<double>(rec.kprim[static_cast<std::size_t>(II - 1)] *
                                      rec.kprim[static_cast<std::size_t>(JJ - 1)]) *
                  static_cast<double>(rec.ksumtype[static_cast<std::size_t>(II)] -
                                      rec.ksumtype[static_cast<std::size_t>(II - 1)]) *
                  static_cast<double>(rec.ksumtype[static_cast<std::size_t>(JJ)] -
                                      rec.ksumtype[static_cast<std::size_t>(JJ - 1)]);
    }
    const auto blocks = th::longest_first(cost, th::work_blocks(ng + ne));
    std::vector<std::vector<double>> buffers(blocks.size());
    for (std::size_t k = 1; k < blocks.size(); ++k)
        if (!blocks[k].empty())
            buffers[k].assign(ng + ne, 0.0);
    th::run_blocks(static_cast<int>(blocks.size()), th::job_threads(), [&](int block) {
        const auto b = static_cast<std::size_t>(block);
        double* g = b == 0 ? q.gradient.data() : buffers[b].data();
        // The charge part begins ng entries into the buffer; without charges the pointer is null,
        // because the buffer ends there.
        double* e = b == 0 ? ext : (ne > 0 ? buffers[b].data() + ng : nullptr);
        for (const int k : blocks[b])
            zarku_oei_module::attrashellopt_into(pairs[static_cast<std::size_t>(k)].first,
                                                 pairs[static_cast<std::size_t>(k)].second, g, e);
    });
    std::vector<const double*> parts, ext_parts;
    for (std::size_t k = 1; k < blocks.size(); ++k)
        if (!buffers[k].empty()) {
            parts.push_back(buffers[k].data());
            // Points into the same buffer as the atom part, so the buffers must live until both
            // sums are done.
            ext_parts.push_back(buffers[k].data() + ng);
        }
    th::sum_in_order(q.gradient.data(), parts, ng, th::job_threads());
    if (ext != nullptr && ne > 0)
        th::sum_in_order(ext, ext_parts, ne, th::job_threads());
}

// The timer phases nest: the kinetic and attraction phases lie inside t_1e_grad, so each begin
// needs its end in this order.
void get_cshell_oneen_grad() {
    begin_phase(&Timer_phases::t_1e_grad);
    begin_phase(&Timer_phases::t_1e_kinetic_grad);
    get_cshell_kinetic_grad();
    end_phase(&Timer_phases::t_1e_kinetic_grad);
    begin_phase(&Timer_phases::t_1e_attraction_grad);
    zarku_cutoff_module::cshell_density_cutoff();
    attraction_gradient();
    end_phase(&Timer_phases::t_1e_attraction_grad);
    end_phase(&Timer_phases::t_1e_grad);
}

void add_xc_gradient(bool open_shell) {
    const auto& m = zarku_method_module::zarku_method;
    // Returns before the phase begins, so a job without a functional leaves this timer alone. The
    // hf flag wins when both are set.
    if (!m.dft || m.hf)
        return;
    begin_phase(&Timer_phases::t_exc_grad);
    xc_gradient(open_shell);
    end_phase(&Timer_phases::t_exc_grad);
}

// Only adds dispersion_gradient, which must already be in the record; nothing is computed here.
// That array is indexed by direction and atom, the gradient by one running index.
void add_dispersion_gradient() {
    auto& q = calc::zarku_qm_struct;
    if (!zarku_method_module::zarku_method.disp)
        return;
    for (int a = 1; a <= mol::natom; ++a)
        for (int k = 1; k <= 3; ++k)
            q.gradient(3 * (a - 1) + k) += q.dispersion_gradient(k, a);
}

// The terms add to these arrays, so they must start from zero. The charge array is allocated only
// when there are point charges, and users of it test for that.
void start_gradient() {
    auto& q = calc::zarku_qm_struct;
    q.gradient.allocate(3 * mol::natom);
    q.gradient.zero();
    const int next = mol::zarku_molspec.nextatom;
    if (next > 0) {
        q.extchg_gradient.allocate(3 * next);
        q.extchg_gradient.zero();
    }
}

// Expects the orbitals, orbital energies and density of the finished energy run in the record.
// start_gradient has to come before the first term, as it would wipe out anything added earlier.
void scf_gradient() {
    begin_phase(&Timer_phases::t_grad);
    start_gradient();
    begin_phase(&Timer_phases::t_nuclear_grad);
    get_nuclear_repulsion_grad();
    end_phase(&Timer_phases::t_nuclear_grad);
    get_cshell_oneen_grad();
    if (zarku_lyd_module::zarku_lyd.enabled)
        zarku_lyd_module::zarku_lyd_grad();
    begin_phase(&Timer_phases::t_2e_grad);
    // The integral gradient screens its shell quartets with a density factor, so the density
    // bounds are set before it starts.
    zarku_cutoff_module::cshell_density_cutoff();
    scf_eri_gradient(false);
    end_phase(&Timer_phases::t_2e_grad);
    add_xc_gradient(false);
    add_dispersion_gradient();
    end_phase(&Timer_phases::t_grad);
}

void print_gradient_table(int unit) {
    namespace u = kestro::units;
    const auto& q = calc::zarku_qm_struct;
    const auto& m = mol::zarku_molspec;
    prtact(unit, "Begin Gradient Calculation");
    u::write_line(unit, " ANALYTICAL GRADIENT: ");
    print_block_head(unit);
    print_rows(unit, mol::natom, mol::xyz.data(), q.gradient.data());
    u::write_line(unit, std::string(40, '-'));
    // Needs both the job option and at least one charge, since the charge gradient is not
    // allocated when there are none.
    if (zarku_method_module::zarku_method.extcharges && m.nextatom > 0) {
        u::write_line(unit, "");
        u::write_line(unit, " POINT CHARGE GRADIENT: ");
        print_block_head(unit);
        print_rows(unit, m.nextatom, m.extxyz.data(), q.extchg_gradient.data());
        u::write_line(unit, std::string(40, '-'));
    }
    prtact(unit, "End Gradient Calculation");
    u::flush(unit);
}

void cshell_gradient(int& ierr) {
    // Set before the energy run, so that getenergy already sees it, and left set afterwards.
    zarku_method_module::zarku_method.analyticalgrad = true;
    getenergy(false, ierr);
    scf_gradient();
    print_gradient_table(zarku_files_module::ioutfile);
}

// An array that already has entries is kept with its size and contents, so a change in the number
// of atoms or charges needs deallocate_zarku_gradient first.
void allocate_zarku_gradient() {
    if (tmp_grad.empty())
        tmp_grad.assign(static_cast<std::size_t>(3 * mol::natom), 0.0);
    const int next = mol::zarku_molspec.nextatom;
    if (next > 0 && tmp_ptchg_grad.empty())
        tmp_ptchg_grad.assign(static_cast<std::size_t>(3 * next), 0.0);
}

void deallocate_zarku_gradient() {
    tmp_grad = {};
    tmp_ptchg_grad = {};
}

} // namespace zarku::zarku_cshell_gradient_module

#include "xjq/qm2_scf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <omp.h>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/threads.h"
#include "lib/units.h"
#include "xjq/opnq.h"
#include "xjq/qm2_diagonalizer.h"
#include "xjq/qm2_diis.h"
#include "xjq/qm2_energy.h"
#include "xjq/qm2_fock_d.h"
#include "xjq/qm2_iterator.h"
#include "xjq/qm2_mulliken.h"
#include "xjq/qm_ewald.h"
#include "xjq/qmmm_gb.h"
#include "xjq/utilities.h"
#include "zarku/src/modules/zarku_threads.h"

namespace kestro {
namespace {

constexpr double ev_to_kcal = 23.061;
constexpr double kcal_to_kj = 4.184;
constexpr double huge_value = std::numeric_limits<double>::max();

// Process-wide thresholds set on the first SCF call: the eigensolvers' absolute tolerance and
// the rotation threshold of the sweep.
double abstol = 0;
double smallsum = 0;

// The previous cycle's Fock matrix (damping) and the last one built (handed out at the end);
// kept between calls so a call allocates nothing once the sizes are known.
std::vector<double> fock_previous, fock_built;

template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

template <class T> std::span<const T> view(const Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// The image potential of this cycle's charges (every cycle with qm_ewald 1, else kept from the
// energy step) and both Ewald potentials on the Fock diagonal.
void ewald_fock(std::span<double> f, std::span<const double> scf_mchg) {
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& rs = qmmm_module::qmmm_struct;
    auto& e = qmmm_module::qmewald;
    if (nml.qm_ewald == 1 || e.first_step != 0)
        qm_ewald::qm_ewald_qm_pot(rs.nquant, rs.nlink, scf_mchg, view(rs.qm_positions),
                                  view(e.k_prefac));
    qm_ewald::qm_ewald_add_fock(f, view(e.qm_potential), view(e.mm_potential));
}

void line(std::string_view text) {
    units::write(6, "(a)", {text});
}

void print_header(const qmmm_nml_module::Qmmm_nml_type& nml, bool damping, bool shifting) {
    line("QMMM: ");
    line("QMMM: SCF Convergence Information");
    if (damping)
        units::write(6, "(a,f8.3)", {"QMMM: Damping on - mixing coefficient: ", nml.damp});
    if (shifting)
        units::write(6, "(a,f8.3)",
                     {"QMMM: Level shifting on - virtuals shifted up by: ", nml.vshift});
    if (nml.allow_pseudo_diag != 0)
        line("QMMM: (*) = Pseudo Diagonalisation");
    line(std::string("QMMM: Cycle      Energy       ") +
         "   dE             dP              |FP-PF|");
}

// A sum that carries its rounding error along (each addition's error found exactly, branch-free),
// so the result is the correctly rounded sum of the terms to within a unit in the last place,
// whatever their number and signs.
struct Compensated_sum {
    double s = 0, c = 0;
    void add(double x) {
        const double t = s + x;
        const double bp = t - s;
        c += (s - (t - bp)) + (x - bp);
        s = t;
    }
};

} // namespace

// The electronic energy is a sum of about norbs^2 / 2 terms of both signs whose total is large
// (about -2e6 eV for a 600-atom region, where one unit in the last place is 2e-10 eV, or 5e-9
// kcal/mol after the factor 23.061). A plain running sum lets rounding move the total by several
// units between two cycles whose densities differ only in their last bits, so an energy test as
// tight as the default 1e-8 kcal/mol would pass or fail by rounding; the compensated sums keep
// the change between cycles what the densities make it.
double qm2_helect(std::int32_t n, std::span<const double> p, std::span<const double> h,
                  std::span<const double> f) {
    const std::int64_t norbs = std::int64_t{n} + 1;
    Compensated_sum diag, off;
    std::size_t k = 0;
    for (std::int64_t i = 1; i <= norbs; ++i) {
        for (std::int64_t j = 1; j < i; ++j, ++k)
            off.add(p[k] * (h[k] + f[k]));
        diag.add(p[k] * (h[k] + f[k]));
        ++k;
    }
    Compensated_sum total;
    total.add(off.s);
    total.add(0.5 * diag.s);
    total.add(off.c + 0.5 * diag.c);
    return total.s + total.c;
}

void level_shift(std::span<double> f, std::span<const double> p, std::int32_t norbs,
                 double vshift) {
    const std::size_t size = static_cast<std::size_t>(std::int64_t{norbs} * (norbs + 1) / 2);
    for (std::size_t k = 0; k < size; ++k)
        f[k] -= 0.5 * vshift * p[k];
    for (std::int64_t i = 1; i <= norbs; ++i)
        f[static_cast<std::size_t>(i * (i + 1) / 2 - 1)] += vshift;
}

double current_scf_errval() {
    return diis_slot_error();
}

void qm2_pack_matrix(std::span<double> packed, std::span<const double> full, std::int32_t n) {
    std::size_t k = 0;
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j)
        for (std::size_t i = 0; i <= j; ++i)
            packed[k++] = full[j * static_cast<std::size_t>(n) + i];
}

void qm2_unpack_matrix(std::span<const double> packed, std::span<double> full, std::int32_t n) {
    std::size_t k = 0;
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j)
        for (std::size_t i = 0; i <= j; ++i)
            full[j * static_cast<std::size_t>(n) + i] = packed[k++];
}

void qm2_densit(std::span<const double> c, std::int32_t norbs, std::int32_t nocc,
                std::span<double> p, std::int32_t size) {
    const std::size_t n = static_cast<std::size_t>(norbs);
    const std::size_t whole = n * (n + 1) / 2;
    std::fill(p.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(whole, size)),
              p.begin() + size, 0.0);
    const int nn = norbs, nvirt = norbs - nocc;
    if (nvirt <= 0) {
        std::fill(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(whole), 0.0);
        for (std::size_t i = 1; i <= n; ++i)
            p[i * (i + 1) / 2 - 1] = 2;
        return;
    }
    // P = 2 - 2 C_virt C_virt^T (the virtual columns are contiguous). A small one is one symmetric
    // rank-k product into a dense upper triangle, packed row by row (row i of the packed triangle
    // is column i of the upper one).
    const double minus_two = -2.0, zero = 0.0;
    const double* cv = c.data() + static_cast<std::size_t>(nocc) * n;
    double* pd = p.data();
    constexpr int panel = 64;
    const int panels = (nn + panel - 1) / panel;
    const bool small = static_cast<long long>(n) * n * nvirt < (1LL << 27);
    const int team = small ? 1 : std::min(threads::for_items(panels, 2), panels);
    static std::vector<double> scratch;
    const std::size_t slot = small ? n * n : n * panel;
    if (scratch.size() < slot * static_cast<std::size_t>(team))
        scratch.resize(slot * static_cast<std::size_t>(team));
    if (small) {
        dsyrk_("U", "N", &nn, &nvirt, &minus_two, cv, &nn, &zero, scratch.data(), &nn, 1, 1);
        for (std::size_t i = 0; i < n; ++i) {
            const double* col = scratch.data() + i * n;
            std::copy(col, col + i + 1, pd + i * (i + 1) / 2);
            pd[i * (i + 1) / 2 + i] += 2;
        }
        return;
    }
    // A large one in panels of columns on any thread count (the threaded rank-k update scales
    // poorly), widest first, each one product of the rows down to its own with BLAS on one thread,
    // packed by the thread that formed it: each element comes from the same call with the same
    // shapes whatever the thread count, so it has the same bits under any BLAS kernel.
    const zarku::zarku_threads_module::Serial_blas serial;
#pragma omp parallel for num_threads(team) schedule(dynamic, 1)
    for (int b = panels - 1; b >= 0; --b) {
        double* dense = scratch.data() + slot * static_cast<std::size_t>(omp_get_thread_num());
        const int j0 = b * panel, cols = std::min(panel, nn - j0), rows = j0 + cols;
        dgemm_("N", "T", &rows, &cols, &nvirt, &minus_two, cv, &nn, cv + j0, &nn, &zero, dense,
               &rows, 1, 1);
        for (int k = 0; k < cols; ++k) {
            const std::size_t i = static_cast<std::size_t>(j0 + k);
            const double* col =
                dense + static_cast<std::size_t>(k) * static_cast<std::size_t>(rows);
            std::copy(col, col + i + 1, pd + i * (i + 1) / 2);
            pd[i * (i + 1) / 2 + i] += 2;
        }
    }
}

void qm2_cnvg(std::span<double> pnew, std::span<double> pold, std::span<double> pdiag,
              std::int32_t norbs, std::int32_t cycle, double& dp) {
    const std::size_t n = static_cast<std::size_t>(norbs);
    auto diag = [](std::size_t i) { return (i + 1) * (i + 2) / 2 - 1; }; // 0-based i
    const double limit = cycle <= 4 ? 1.0e10 : 0.05;
    dp = 0;
    double total = 0;
    for (std::size_t i = 0; i < n; ++i)
        total += pnew[diag(i)];
    double factor = 0;
    if ((cycle - 1) % 3 != 0) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t d = diag(i);
            pdiag[i] = pold[d];
            pold[d] = pnew[d];
            dp = std::max(dp, std::abs(pnew[d] - pdiag[i]));
        }
    } else {
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t d = diag(i);
            const double a = pnew[d] - 2 * pold[d] + pdiag[i], b = pnew[d] - pold[d];
            s1 += a * a;
            s2 += b * b;
            dp = std::max(dp, std::abs(b));
            pdiag[i] = pold[d];
            pold[d] = pnew[d];
        }
        if (s1 > 0 && 100 * s1 > s2)
            factor = std::sqrt(s2 / s1);
    }
    double sum = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j, ++k) {
            const double x = pnew[k] + factor * (pnew[k] - pold[k]);
            pold[k] = x;
            pnew[k] = x;
        }
        const double d = pold[k] - pdiag[i];
        double x = std::abs(d) > limit ? pdiag[i] + std::copysign(limit, d) : pold[k] + factor * d;
        x = std::min(std::max(x, 0.0), 2.0);
        pold[k] = x;
        pnew[k] = x;
        sum += x;
        ++k;
    }
    if (sum <= 0.001)
        return;
    double c = total / sum;
    while (std::abs(c - 1) > 1.0e-5) {
        double t = total, s = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t d = diag(i);
            double x = std::max(pold[d] * c + 1.0e-20, 0.0);
            if (x > 2) {
                x = 2;
                t -= 2;
            } else {
                s += x;
            }
            pold[d] = x;
            pnew[d] = x;
        }
        if (s <= 0.001)
            return;
        c = t / s;
    }
}

void qm2_densmat(std::int32_t cycle, std::span<double> p, double& dp) {
    auto& q = qmmm_module::qm2_struct;
    qm2_densit(whole(q.mo_coefficients), q.norbs, q.closed_count, p, q.packed_size);
    qm2_cnvg(p, whole(q.density_copy_1), whole(q.density_copy_2), q.norbs, cycle, dp);
}

void qm2_cpt_fock_and_energy(std::int32_t size, std::span<double> f, std::span<const double> h,
                             std::span<const double> p, std::int32_t nint,
                             std::span<const double> w, std::span<double> scf_mchg,
                             std::int32_t first) {
    const auto& nml = qmmm_module::qmmm_nml;
    auto& rs = qmmm_module::qmmm_struct;
    std::copy(h.begin(), h.begin() + size, f.begin());
    qm2_fock_d::qm2_fock1_d(f, p, first);
    qm2_fock_d::qm2_fock2_d(f, p, w.first(static_cast<std::size_t>(nint)));
    if (nml.qm_ewald > 0)
        ewald_fock(f, scf_mchg);
    rs.elec_energy = qm2_helect(qmmm_module::qm2_struct.norbs - 1, p, h, f);
    if (nml.qm_ewald > 0)
        qm_ewald::qm_ewald_correct_ee(rs.elec_energy, view(qmmm_module::qmewald.mm_potential), p);
    if (qmmm_module::qmmm_opnq.useopnq != 0)
        opnq::opnq_fock(f.first(static_cast<std::size_t>(size)), p);
    if (nml.qmgb == 2) {
        // After the energy: the solvent's share enters through the GB energy of the force call.
        auto& gb = qmmm_module::qm_gb;
        qmmm_module::qmgb_calc_qm_pot(gb.gb_qm_pot, gb, scf_mchg);
        qmmm_module::qmgb_add_fock(rs.nquant_plus_nlink, f, gb.gb_mm_pot, gb.gb_qm_pot);
    }
}

Scf_tally& scf_tally() {
    static Scf_tally tally;
    return tally;
}

void qm2_scf(std::span<double> f, std::span<const double> h, std::span<const double> w,
             double& e_out, std::span<double> p, std::span<double> scf_mchg, std::int32_t ncalls) {
    auto& nml = qmmm_module::qmmm_nml;
    auto& rs = qmmm_module::qmmm_struct;
    auto& q = qmmm_module::qm2_struct;
    const bool master = qmmm_module::qmmm_mpi.is_master != 0;
    const std::int32_t size = q.packed_size;
    const auto usize = static_cast<std::size_t>(size);
    if (f.size() < usize || h.size() < usize || p.size() < usize ||
        w.size() < static_cast<std::size_t>(q.two_electron_count))
        aass("SCF matrices hold packed_size entries", __FILE__, __LINE__);
    if (scf_mchg.size() < static_cast<std::size_t>(rs.nquant_plus_nlink))
        aass("scf_mchg holds every QM atom", __FILE__, __LINE__);

    if (rs.scf_first_call != 0) {
        double smallest = 0, epsilon = 0;
        qm2_smallest_number(smallest, epsilon);
        smallsum = std::max(10 * std::sqrt(epsilon), 1.4e-7);
        abstol = 2 * dlamch_("S", 1);
        rs.scf_first_call = 0;
    }
    qm2_iterator_mod::remaining_diis_tokens(0);
    const bool damping = nml.damp < 0.999;
    const bool shifting = nml.vshift > 1.0e-6;
    if (damping)
        fock_previous.resize(usize);
    fock_built.resize(usize);
    if (master && nml.verbosity >= 3)
        print_header(nml, damping, shifting);
    bool prediagonalised = false;
    if (nml.fock_predict == 1 && ncalls > 4) {
        qm2_diagonalizer_module::qm2_full_diagonalize(nml.diag_routine, f.first(usize), q.norbs,
                                                      whole(q.mo_coefficients),
                                                      whole(q.mo_energies), abstol);
        prediagonalised = true;
    }

    const bool diis_enabled = nml.ndiis_attempts >= 1 && nml.ndiis_matrices >= 2;
    bool error_computed = nml.errconv < 0.01;
    double energy = 0, previous = 0, delta = 0, dp = huge_value, error = -1;
    double smallest_de = huge_value, smallest_dp = huge_value;
    std::int32_t smallest_cycle = 0;
    char mark = ' ';
    std::int32_t pseudo_permitted = 0, pseudo_used = 0;
    bool pseudo_barred = false, converged = false;
    const std::span<double> fs = f.first(usize), ps = p.first(usize);

    for (std::int32_t i = 1;;) {
        qm2_iterator_mod::scf_iterator_value(i);
        if (i > 1 || prediagonalised)
            qm2_densmat(i, ps, dp);
        if (q.mulliken_in_scf != 0 || qmmm_module::qmewald.first_step != 0)
            for (std::int32_t a = 1; a <= rs.nquant_plus_nlink; ++a)
                qm2_calc_mulliken(a, scf_mchg[static_cast<std::size_t>(a - 1)]);
        qm2_cpt_fock_and_energy(size, fs, h, ps, q.two_electron_count, w, scf_mchg, i == 1);
        if (shifting)
            level_shift(fs, ps, q.norbs, nml.vshift);
        if (damping) {
            if (i > 1)
                for (std::size_t k = 0; k < usize; ++k)
                    fs[k] = nml.damp * fs[k] + (1 - nml.damp) * fock_previous[k];
            std::copy(fs.begin(), fs.end(), fock_previous.begin());
        }
        std::copy(fs.begin(), fs.end(), fock_built.begin());
        energy = ev_to_kcal * rs.elec_energy;
        delta = energy - previous;

        if (master) {
            if (error_computed || (diis_enabled && i + nml.ndiis_matrices >= 100) ||
                (!diis_enabled && i + nml.ndiis_matrices >= 800)) {
                error_computed = true;
                pack_diis(size, fs, ps);
                error = diis_slot_error();
            }
            if (std::abs(delta) < std::abs(smallest_de)) {
                if (delta != 0) {
                    smallest_de = delta;
                    if (dp != 0) {
                        smallest_dp = dp;
                        smallest_cycle = i;
                    }
                } else if (dp != 0) {
                    smallest_dp = dp;
                }
            }
            // The first cycle has no density change yet, and the commutator error is not
            // computed on every cycle: such fields are left blank.
            const ffmt::Arg no_value{std::string_view()};
            const ffmt::Arg dp_shown = dp == huge_value ? no_value : ffmt::Arg(dp);
            if (nml.verbosity >= 3)
                units::write(6, "(a,i5,a,a,4g15.7)",
                             {"QMMM: ", i, pseudo_used != 0 ? " *" : "  ", std::string(1, mark),
                              energy, delta, dp_shown, error < 0 ? no_value : ffmt::Arg(error)});
            if (nml.verbosity >= 5)
                units::write(6, "(a,3g15.7)",
                             {"QMMM: KJ/mol  ", kcal_to_kj * energy, kcal_to_kj * delta,
                              dp == huge_value ? no_value : ffmt::Arg(kcal_to_kj * dp)});
            if (i >= 3) {
                if (nml.allow_pseudo_diag != 0 && !pseudo_barred)
                    pseudo_permitted = 1;
                if (i == 100 || i == 800) {
                    qm2_iterator_mod::remaining_diis_tokens(i == 100 ? nml.ndiis_attempts : 100);
                    pseudo_permitted = 0;
                    pseudo_used = 0;
                    pseudo_barred = true;
                }
                const bool commutator_ok = !error_computed || nml.errconv > error;
                if (std::abs(delta) < nml.scfconv && (dp < nml.density_conv || dp == 0)) {
                    if (pseudo_used != 0) {
                        pseudo_used = 0;
                        pseudo_permitted = 0;
                        pseudo_barred = true;
                    } else if (commutator_ok) {
                        e_out = energy;
                        if (nml.verbosity >= 1)
                            units::write(
                                6, "(a,g10.4,a,i5,a)",
                                {"QMMM: SCF Converged to ", nml.scfconv, " in: ", i, " Cycles "});
                        converged = true;
                        break;
                    }
                }
            }
            if (diis_enabled && i >= 100)
                diis_extrap(size, fs, mark);
        }
        qm2_diagonalizer_module::qm2_diag(size, fs, pseudo_permitted, dp, pseudo_used, smallsum,
                                          abstol);
        if (master && nml.print_eigenvalues >= 3)
            utilitiesmodule::print_real_array(" MO eigenvalues (eV)", whole(q.mo_energies));
        ++i;
        if (i > nml.itrmax)
            break;
        previous = energy;
    }

    // The orbitals are the state's: every column formed.
    qm2_diagonalizer_module::qm2_finish_vectors();
    if (!converged) {
        // The eigensolver may have overwritten F: hand out the last Fock matrix built.
        std::copy(fock_built.begin(), fock_built.end(), fs.begin());
        if (master) {
            e_out = energy;
            line("");
            line("QMMM: WARNING!");
            line("QMMM: Unable to achieve self consistency to the tolerances specified");
            units::write(6, "(a,i6,a)",
                         {"QMMM: No convergence in SCF after ", nml.itrmax, " steps."});
            line("QMMM: Job will continue with unconverged SCF. Warning energies");
            line("QMMM: and forces for this step will not be accurate.");
            // A change no cycle measured is left blank, not written as the marker it starts at.
            const auto shown = [](double v) {
                return v == huge_value ? ffmt::Arg(std::string_view()) : ffmt::Arg(v);
            };
            const auto edit = [](double v) { return v == huge_value ? "a12" : "e12.4"; };
            units::write(6, std::string("(a,e12.4,a,e12.4,a,") + edit(dp) + ")",
                         {"QMMM: E = ", e_out, " DeltaE = ", delta, " DeltaP = ", shown(dp)});
            units::write(
                6, std::string("(a,") + edit(smallest_de) + ",a," + edit(smallest_dp) + ",a,i6)",
                {"QMMM: Smallest DeltaE = ", shown(smallest_de), " DeltaP = ", shown(smallest_dp),
                 " Step = ", smallest_cycle});
            line("");
        }
        ++scf_tally().unconverged;
    }
    ++scf_tally().calls;
    if (!master)
        e_out = 0;
    if (nml.fock_predict == 1)
        qm2_fock_store(size, fock_built, h);
    if (master && nml.print_eigenvalues >= 2)
        utilitiesmodule::print_real_array(" Final MO eigenvalues (eV)", whole(q.mo_energies));
    if (damping)
        std::vector<double>().swap(fock_previous);
}

} // namespace kestro

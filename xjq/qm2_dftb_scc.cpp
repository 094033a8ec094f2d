/*
 * Runs the self-consistent charge cycle of the QM region and turns its result into the energies of
 * the step. qm2_dftb_energy prepares the records and calls qm2_dftb_scf, which repeats eglcao with
 * altered charges or temperature until it converges or the cycle budget is spent. Inside eglcao,
 * charges give potential shifts, the shifts give a matrix, its eigenvectors give new charges, and
 * mixing closes the loop. The arrays of ks_struct carry this state and are reused in several
 * roles, so the order of calls matters. Within the cycles, tasks other than the master only join
 * the Ewald and GB potential calls.
 */
#include "xjq/qm2_dftb_scc.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qm_gb.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/element_orbital_index.h"
#include "xjq/qm2_dftb_broyden.h"
#include "xjq/qm2_dftb_dispersion.h"
#include "xjq/qm2_dftb_gamma.h"
#include "xjq/qm2_dftb_orbitals.h"
#include "xjq/qm2_dftb_repulsive.h"
#include "xjq/qm2_dftb_slater_koster.h"
#include "xjq/qm_ewald.h"
#include "xjq/qmmm_gb.h"

namespace kestro::qm2_dftb_scc {

namespace {

namespace m = qm2_dftb_module;

constexpr int out = units::run_log;
constexpr const char* prefix_3rd = "DEBUG ==> 3RD ORDER SCC-DFTB: ";

void need(bool ok, const char* what) {
    if (!ok)
        aass(what, "qm2_dftb_scc", __LINE__);
}

template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(std::max<std::int64_t>(a.size(), 0))};
}
template <class T> std::span<const T> whole(const Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(std::max<std::int64_t>(a.size(), 0))};
}

bool master() {
    return qmmm_module::qmmm_mpi.is_master != 0;
}

std::string_view symbol_of(std::int32_t z) {
    return elementorbitalindex::elementsymbol[static_cast<std::size_t>(z - 1)];
}

std::int32_t step_number() {
    return qmmm_module::qmmm_struct.num_qmmm_calls;
}

// The topology number shown for slot i: a link atom is named by its MM partner.
std::int32_t topology_number(std::int32_t i) {
    const auto& s = qmmm_module::qmmm_struct;
    if (i <= s.nquant && s.qm_atom_number_list.size() >= i)
        return s.qm_atom_number_list(i);
    // With 10 QM atoms, slot 12 is link atom 2 and reads entry 3, the first of its pair. The
    // result is 0 when neither list reaches the slot.
    const std::int32_t l = i - s.nquant;
    if (l >= 1 && s.link_atom_pairs.size() >= 2 * l)
        return s.link_atom_pairs(2 * l - 1);
    return 0;
}

void energy_block(const char* unit, const std::vector<std::pair<const char*, double>>& rows) {
    units::write(out, "(\" QMMM SCC-DFTB:\")", {});
    for (const auto& [label, v] : rows)
        units::write(
            out, std::string("(\" QMMM SCC-DFTB:    ") + label + " " + unit + " = \",f20.12)", {v});
    units::write(out, "(\" QMMM SCC-DFTB:\")", {});
}

// Uhub and Duhub of the Gaussian third-order term from the charges q (n).
void gaussian_hubbard(std::int32_t n, std::span<const double> q, std::vector<double>& uhub,
                      std::vector<double>& duhub) {
    const auto& g = m::dftb_3rd_order_str;
    const auto& s = qmmm_module::qmmm_struct;
    const auto& nml = qmmm_module::qmmm_nml;
    const bool debug = g.debug_print != 0;
    if (debug) {
        units::write_list(out, {});
        if (nml.verbosity > 3) {
            units::write(out, "(A,F8.3)",
                         {"DEBUG ==> 3RD ORDER SCC-DFTB: Gaussian_D0 = ", g.gaussian_d0});
            units::write(out, "(A,F8.3)",
                         {"DEBUG ==> 3RD ORDER SCC-DFTB: Gaussian_g0 = ", g.gaussian_g0});
            units::write(out, "(A,F8.3)",
                         {"DEBUG ==> 3RD ORDER SCC-DFTB: Gaussian_q0 = ", g.gaussian_q0});
            units::write(out, "(A)", {"DEBUG ==> 3RD ORDER SCC-DFTB: Hubbard Derivatives:"});
            for (std::int32_t i = 1; i <= n; ++i) {
                const std::int32_t z = s.qm_atomic_number_list(i);
                units::write(
                    out, "(A,I5,2X,\"(\",I2,\")\",A3,2X,F8.3)",
                    {"DEBUG ==> 3RD ORDER SCC-DFTB:  ", i, z, symbol_of(z), g.hubbard_deriv(z)});
            }
        }
        units::write(out, "(A,2X,A3,2X,A15,2X,A15,2x,A15)",
                     {prefix_3rd, "(i)", "Uhub(i)", "Duhub(i)"});
    }
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t z = s.qm_atomic_number_list(i);
        // v is the electron surplus of the atom, less gaussian_q0. The Gaussian is subtracted from
        // the tabulated derivative, and duhub is the slope of uhub in v, hence minus its slope in
        // the charge. With q = 0.2, gaussian_q0 = 0, gaussian_d0 = 0.1 and gaussian_g0 = 1, v is
        // -0.2, w about 0.0961 and duhub about -0.0384.
        const double v = -q[static_cast<std::size_t>(i - 1)] - g.gaussian_q0;
        const double w = g.gaussian_d0 * std::exp(-g.gaussian_g0 * v * v);
        uhub[static_cast<std::size_t>(i - 1)] = g.hubbard_deriv(z) - w;
        duhub[static_cast<std::size_t>(i - 1)] = w * v * 2 * g.gaussian_g0;
        if (debug)
            units::write(out, "(A,2X,I3,2X,E15.8,2X,E15.8)",
                         {prefix_3rd, i, uhub[static_cast<std::size_t>(i - 1)],
                          duhub[static_cast<std::size_t>(i - 1)]});
    }
}

} // namespace

void dftb_conv_failure(const char* /*where*/, const char* /*message*/, const char* /*action*/) {
    if (!master())
        return;
    units::write(out, "(/,\" QMMM SCC-DFTB: !!!! ============= WARNING ============= !!!!\")", {});
    units::write(out, "(  \" QMMM SCC-DFTB: Convergence could not be achieved in this step.\")",
                 {});
    units::write(out, "(  \" QMMM SCC-DFTB: The calculation will continue, but energies and \")",
                 {});
    units::write(out, "(  \" QMMM SCC-DFTB: forces for this step will not be accurate. \")", {});
}

// Adds half the overlap times the summed shifts of both atoms to the zero-order matrix. Only
// blocks with k <= i are filled, which gives the lower triangle plus complete diagonal blocks;
// that is enough because dsymm in eglcao reads the lower triangle only.
void build_ks_matrix(bool dftb3, std::int32_t mdim, std::span<double> a, std::int32_t norbs,
                     std::int32_t n, std::span<const std::int32_t> orb_ind,
                     std::span<const std::int32_t> izp, std::span<const std::int32_t> lmax,
                     std::span<const double> hzero, std::span<const double> szero,
                     std::span<const double> shift, std::span<const double> shift3_a,
                     std::span<const double> shift3_b) {
    const std::size_t ld = static_cast<std::size_t>(mdim);
    need(norbs <= mdim && a.size() >= ld * static_cast<std::size_t>(norbs) &&
             orb_ind.size() > static_cast<std::size_t>(n) &&
             shift.size() >= static_cast<std::size_t>(n),
         "build_ks_matrix arrays hold the region");
    for (std::size_t c = 0; c < static_cast<std::size_t>(norbs); ++c)
        std::fill_n(a.data() + c * ld, norbs, 0.0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        const int li = lmax[static_cast<std::size_t>(izp[i] - 1)];
        const std::size_t oi = static_cast<std::size_t>(orb_ind[i]);
        for (std::size_t k = 0; k <= i; ++k) {
            const int lk = lmax[static_cast<std::size_t>(izp[k] - 1)];
            const std::size_t ok = static_cast<std::size_t>(orb_ind[k]);
            double t = shift[i] + shift[k];
            // The third-order shifts enter with weights 2/3 and 1/3, and the energy sum in eglcao
            // removes their double counting with the same thirds.
            if (dftb3)
                t += (2 * shift3_a[i] + shift3_b[i] + 2 * shift3_a[k] + shift3_b[k]) *
                     0.3333333333333333;
            for (std::size_t nu = 0; nu < static_cast<std::size_t>(lk * lk); ++nu) {
                const std::size_t col = (ok + nu) * ld;
                for (std::size_t mu = 0; mu < static_cast<std::size_t>(li * li); ++mu) {
                    const std::size_t e = oi + mu + col;
                    // Shifts of 0.02 and -0.01 with an overlap of 0.3 add 0.5 * 0.3 * 0.01 =
                    // 0.0015.
                    a[e] = hzero[e] + 0.5 * szero[e] * t;
                }
            }
        }
    }
}

// Derives the charges from the populations qmat, and from them the potential at each atom. shift
// is accumulated, not assigned, so the caller must clear it first; the third-order shifts are
// assigned.
void hamilshift(bool dftb3, std::int32_t n, std::span<const std::int32_t> izp,
                std::span<const double> qmat, std::span<const double> gammat,
                std::span<const double> gammat3, std::span<double> scf_mchg,
                std::span<double> shift, std::span<double> shift3_a, std::span<double> shift3_b) {
    const auto un = static_cast<std::size_t>(n);
    need(gammat.size() >= un * un && scf_mchg.size() >= un && shift.size() >= un,
         "hamilshift arrays hold n atoms");
    for (std::size_t i = 0; i < un; ++i)
        scf_mchg[i] = m::mcharge.qzero(izp[i]) - qmat[i];
    for (std::size_t j = 0; j < un; ++j) {
        double s = 0;
        // gammat is read from its lower triangle only; an entry above the diagonal is taken from
        // its mirror image.
        for (std::size_t k = 0; k < un; ++k)
            s += (k <= j ? gammat[j + k * un] : gammat[k + j * un]) * scf_mchg[k];
        // The charges count missing electrons, so subtracting gives the potential felt by
        // electrons: with a positive gamma, a positive neighbour lowers it.
        shift[j] -= s;
    }
    if (!dftb3)
        return;
    need(gammat3.size() >= un * un && shift3_a.size() >= un && shift3_b.size() >= un,
         "hamilshift third-order arrays hold n atoms");
    for (std::size_t k = 0; k < un; ++k) {
        double a = 0, b = 0;
        for (std::size_t t = 0; t < un; ++t) {
            // gammat3 is not assumed symmetric: a runs along row k and b down column k.
            a += gammat3[k + t * un] * scf_mchg[t];
            b += gammat3[t + k * un] * scf_mchg[t] * scf_mchg[t];
        }
        shift3_a[k] = scf_mchg[k] * a;
        shift3_b[k] = b;
    }
}

// Bare Coulomb sum of the MM charges at each QM atom, with distances turned from angstrom into
// bohr. A charge of 0.5 at 2 A gives 0.5 / 3.7795, about 0.132. Without pairs the potential is
// zero.
void externalshift(std::span<const double> coords, std::int32_t n, std::span<const double> xyzq,
                   std::int32_t pairs, std::span<double> shift_ext) {
    const auto un = static_cast<std::size_t>(n);
    const auto up = static_cast<std::size_t>(std::max(pairs, 0));
    need(coords.size() >= 3 * un && xyzq.size() >= 4 * up && shift_ext.size() >= un,
         "externalshift arrays hold the atoms and pairs");
    for (std::size_t i = 0; i < un; ++i) {
        double v = 0;
        for (std::size_t p = 0; p < up; ++p) {
            const double dx = coords[3 * i] - xyzq[4 * p];
            const double dy = coords[3 * i + 1] - xyzq[4 * p + 1];
            const double dz = coords[3 * i + 2] - xyzq[4 * p + 2];
            v += xyzq[4 * p + 3] / (std::sqrt(dx * dx + dy * dy + dz * dz) * bohr_per_angstrom);
        }
        shift_ext[i] = v;
    }
}

// Must be entered by the other tasks as well: the potential call comes before the master check,
// and only the master then changes the shift.
void qm2_dftb_ewald_shift(std::span<const double> scf_mchg) {
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& s = qmmm_module::qmmm_struct;
    auto& e = qmmm_module::qmewald;
    const std::int32_t n = s.nquant_plus_nlink;
    const auto un = static_cast<std::size_t>(n);
    need(e.mm_potential.size() >= n && e.qm_potential.size() >= n && scf_mchg.size() >= un,
         "the QM Ewald potentials hold every QM slot");
    // Otherwise qm_potential keeps the values it already had, so the present charges do not enter
    // it.
    if (nml.qm_ewald == 1 || e.first_step != 0)
        qm_ewald::qm_ewald_qm_pot(s.nquant, s.nlink, scf_mchg.first(un),
                                  whole(std::as_const(s.qm_positions)),
                                  whole(std::as_const(e.k_prefac)));
    if (!master())
        return;
    double* shift = m::ks_struct.shift.data();
    // Subtracted because the shift acts on electrons; the factor turns charge per angstrom into
    // charge per bohr, which is hartree.
    for (std::size_t i = 0; i < un; ++i)
        shift[i] -= (e.mm_potential.data()[i] + e.qm_potential.data()[i]) * angstrom_per_bohr;
}

// The band energy with its double-counting term keeps only half of the MM Ewald interaction, since
// the whole shift is treated there as if the region's own charges made it. This adds the other
// half. The QM potential needs no such term, as half is its proper share.
void qm2_dftb_ewald_corr(std::int32_t n, double& ecorr, std::span<const double> mm_potential,
                         std::span<const double> scf_mchg) {
    ecorr = 0;
    if (n < 1)
        return;
    need(mm_potential.size() >= static_cast<std::size_t>(n) &&
             scf_mchg.size() >= static_cast<std::size_t>(n),
         "qm2_dftb_ewald_corr arrays hold n slots");
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
        ecorr += mm_potential[i] * scf_mchg[i];
    ecorr *= 0.5 * angstrom_per_bohr;
}

// Follows the pattern of the Ewald shift, where all tasks compute and the master applies, but the
// potentials are added instead of subtracted. gb_qm_pot is cleared here, while gb_mm_pot must
// already be filled.
void qm2_dftb_gb_shift(std::span<const double> q) {
    auto& gb = qmmm_module::qm_gb;
    const std::int32_t n = qmmm_module::qmmm_struct.nquant_plus_nlink;
    const auto un = static_cast<std::size_t>(n);
    need(gb.gb_mm_pot.size() >= un && gb.gb_qm_pot.size() >= un && q.size() >= un,
         "the QM GB potentials hold every QM entry");
    std::fill_n(gb.gb_qm_pot.begin(), un, 0.0);
    qmmm_module::qmgb_calc_qm_pot({gb.gb_qm_pot.data(), un}, gb, q.first(un));
    if (!master())
        return;
    double* shift = m::ks_struct.shift.data();
    for (std::size_t i = 0; i < un; ++i)
        shift[i] += (gb.gb_mm_pot[i] + gb.gb_qm_pot[i]) * angstrom_per_bohr;
}

// One SCC run at fixed geometry and temperature, of at most dftb_maxiter cycles. On the master
// qmat brings in the starting populations; it returns the output of the last cycle if converged,
// otherwise the mixed populations meant for a next cycle, and scf_mchg agrees with it in both
// cases. total runs on across calls, whereas inner restarts at 1, and with it the iteration number
// given to the Broyden mixer.
void eglcao(std::span<const double> coords, Scc_result& r, std::int32_t& total,
            std::span<double> qmat, std::span<double> scf_mchg) {
    const auto& nml = qmmm_module::qmmm_nml;
    auto& s = qmmm_module::qmmm_struct;
    auto& q2 = qmmm_module::qm2_struct;
    auto& k = m::ks_struct;
    const std::int32_t n = s.nquant_plus_nlink;
    const auto un = static_cast<std::size_t>(n);
    const std::int32_t mdim = m::mdim, norbs = q2.norbs;
    const std::size_t ld = static_cast<std::size_t>(mdim);
    const bool dftb3 = nml.qmtheory.DFTB3 != 0;
    const bool third_gaussian = m::dftb_3rd_order_str.do_3rd_order != 0;
    need(n >= 1 && n <= m::nndim && norbs == m::ndim && norbs <= mdim && coords.size() >= 3 * un &&
             qmat.size() >= un && scf_mchg.size() >= un,
         "eglcao region within the DFTB records");
    r = {};
    if (!master()) {
        // Only the potential calls of the iterations run on the other tasks.
        for (std::int32_t it = 1; it <= nml.dftb_maxiter; ++it) {
            ++total;
            if (nml.qm_ewald > 0)
                qm2_dftb_ewald_shift(scf_mchg);
            else if (nml.qmgb == 2)
                qm2_dftb_gb_shift(scf_mchg);
        }
        return;
    }
    const std::span<const std::int32_t> izp(m::izp_str.izp.data(), un);
    const std::span<const std::int32_t> lmax = whole(std::as_const(m::lmax));
    const std::span<const std::int32_t> orb_ind(k.orb_ind.data(), un + 1);
    double* hz = k.hzero.data();
    double* sz = k.szero.data();
    // Every pair of atoms, an atom with itself included, yields a block of up to 9 x 9, stored
    // with a stride of 9 whatever its true size. Both triangles are filled because the
    // diagonalisation reads the lower half of the overlap and the population step the upper half.
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::int32_t j = 1; j <= i; ++j) {
            qm2_dftb_slater_koster::slkmatrices(i, j, coords.first(3 * un), whole(k.hblock),
                                                whole(k.sblock), 9);
            const int ni = k.orb_ind(i + 1) - k.orb_ind(i), nj = k.orb_ind(j + 1) - k.orb_ind(j);
            for (int mu = 0; mu < ni; ++mu)
                for (int nu = 0; nu < nj; ++nu) {
                    const std::size_t row = static_cast<std::size_t>(k.orb_ind(i) + mu);
                    const std::size_t col = static_cast<std::size_t>(k.orb_ind(j) + nu);
                    const double h = k.hblock.data()[mu + 9 * nu];
                    const double o = k.sblock.data()[mu + 9 * nu];
                    hz[row + col * ld] = hz[col + row * ld] = h;
                    sz[row + col * ld] = sz[col + row * ld] = o;
                }
        }
    // For other settings the MM point charges do not enter here, and the zeroed shift_ext also
    // removes their energy term below.
    if (nml.qmmm_int >= 1 && nml.qmmm_int != 5)
        externalshift(coords, n, whole(std::as_const(s.pair_mm_xyzq)), s.qm_mm_pair_count,
                      whole(k.shift_ext));
    else
        std::fill_n(k.shift_ext.data(), un, 0.0);
    std::fill(k.shift.begin(), k.shift.end(), 0.0);
    // qatom_work keeps the populations that go into a cycle, for comparison with those that come
    // out.
    for (std::size_t i = 0; i < un; ++i)
        k.qatom_work.data()[i] = qmat[i];

    const bool report = nml.verbosity > 2;
    if (report) {
        units::write_list(out, {});
        units::write(out, "(\" QMMM SCC-DFTB:  SCC convergence criteria: \")", {});
        units::write(out, "(\" QMMM SCC-DFTB:      Energy:\", 1P,e10.1)", {nml.scfconv});
        units::write(out, "(\" QMMM SCC-DFTB:      Charge:\", 1P,e10.1)", {nml.density_conv});
        units::write(out, "(\" QMMM SCC-DFTB:      Telec :\", f10.3,\"K\")", {m::fermi_str.telec});
        units::write(out,
                     "(\" QMMM SCC-DFTB:  It#\",20X,\"Energy\",19X,\"Diff\",14X,\"MaxChDiff\",3X,"
                     "\"At#\",3X,\"Index\",3X,\"Symb\",3X,\"MullikCh\")",
                     {});
    }

    // The canonical orthogonaliser X = U s^(-1/2), once per geometry.
    double* eig = k.eigmat.data();
    // The diagonalisation overwrites its input, and szero itself is still needed for the matrix
    // and the populations.
    for (std::size_t c = 0; c < static_cast<std::size_t>(norbs); ++c)
        std::copy_n(sz + c * ld, norbs, eig + c * ld);
    std::int32_t info = 0;
    qm2_dftb_orbitals::dftb_matrix_diag(mdim, norbs, whole(k.eigmat), whole(k.ev), info);
    // Written as a negated test so that a NaN eigenvalue also ends the run; the inverse square
    // root below needs values above zero.
    for (std::int32_t c = 1; c <= norbs; ++c)
        if (!(k.ev(c) > 0))
            kestro_bomb("eglcao",
                        "The overlap matrix of the QM region has the eigenvalue " +
                            std::to_string(k.ev(c)) + " <= 0,",
                        "its basis is linearly dependent (atoms too close?).");
    // Scaling each eigenvector by the inverse root of its eigenvalue gives X with X^T S X = 1, so
    // each cycle can solve an ordinary eigenproblem. An eigenvalue of 0.25 doubles its column.
    for (std::size_t c = 0; c < static_cast<std::size_t>(norbs); ++c) {
        const double f = 1 / std::sqrt(k.ev.data()[c]);
        for (std::size_t row = 0; row < static_cast<std::size_t>(norbs); ++row)
            k.work_b.data()[row + c * ld] = eig[row + c * ld] * f;
    }
    qm2_dftb_gamma::gammamatrix(
        dftb3, n, coords.first(3 * un), izp, whole(std::as_const(m::mol.is_hydrogen)),
        whole(std::as_const(m::mcharge.uhub)), whole(std::as_const(m::uhder)), m::zeta,
        whole(k.gammat), whole(k.gammat3));

    std::vector<double> uhub3(third_gaussian ? un : 0), duhub3(third_gaussian ? un : 0);
    const std::span<const double> q0 = whole(std::as_const(m::mcharge.qzero));
    const double one = 1, zero = 0;
    double eold = 0;
    std::int32_t max_atom = 1;
    for (r.inner = 1;;) {
        ++total;
        std::fill_n(k.shift.data(), un, 0.0);
        hamilshift(dftb3, n, izp, qmat, whole(std::as_const(k.gammat)),
                   whole(std::as_const(k.gammat3)), scf_mchg, whole(k.shift), whole(k.shift3_a),
                   whole(k.shift3_b));
        for (std::size_t i = 0; i < un; ++i)
            k.shift.data()[i] -= k.shift_ext.data()[i];
        if (nml.qm_ewald > 0)
            qm2_dftb_ewald_shift(scf_mchg);
        else if (nml.qmgb == 2)
            qm2_dftb_gb_shift(scf_mchg);
        // evec is the matrix here, its eigenvectors after the solver, and the orbital coefficients
        // at the end of the back transformation.
        build_ks_matrix(dftb3, mdim, whole(k.evec), norbs, n, orb_ind, izp, lmax,
                        whole(std::as_const(k.hzero)), whole(std::as_const(k.szero)),
                        whole(std::as_const(k.shift)), whole(std::as_const(k.shift3_a)),
                        whole(std::as_const(k.shift3_b)));
        if (third_gaussian) {
            gaussian_hubbard(n, scf_mchg, uhub3, duhub3);
            for (std::size_t i = 0; i < un; ++i) {
                const std::size_t oi = static_cast<std::size_t>(orb_ind[i]);
                const std::size_t ni = static_cast<std::size_t>(orb_ind[i + 1]) - oi;
                const double qi = scf_mchg[i];
                for (std::size_t j = 0; j <= i; ++j) {
                    const std::size_t oj = static_cast<std::size_t>(orb_ind[j]);
                    const std::size_t nj = static_cast<std::size_t>(orb_ind[j + 1]) - oj;
                    const double qj = scf_mchg[j];
                    // A quarter of this sum equals one half times the per-atom shifts 0.5 * U *
                    // q^2 - dU * q^3 / 6 of both atoms, the same expression that is added to shift
                    // after the energy sum.
                    const double a = uhub3[j] * qj * qj + uhub3[i] * qi * qi -
                                     qi * qi * qi * duhub3[i] / 3 - qj * qj * qj * duhub3[j] / 3;
                    for (std::size_t c = oj; c < oj + nj; ++c)
                        for (std::size_t row = oi; row < oi + ni; ++row)
                            k.evec.data()[row + c * ld] += 0.25 * a * sz[row + c * ld];
                }
            }
        }
        // Transforms to the orthogonal basis: work_a = H X, then evec = X^T H X. The first product
        // needs only the lower triangle that build_ks_matrix and the Gaussian term filled.
        dsymm_("L", "L", &norbs, &norbs, &one, k.evec.data(), &mdim, k.work_b.data(), &mdim, &zero,
               k.work_a.data(), &mdim, 1, 1);
        dgemm_("T", "N", &norbs, &norbs, &norbs, &one, k.work_b.data(), &mdim, k.work_a.data(),
               &mdim, &zero, k.evec.data(), &mdim, 1, 1);
        info = 0;
        qm2_dftb_orbitals::dftb_matrix_diag(mdim, norbs, whole(k.evec), whole(k.ev), info);
        if (info != 0) {
            units::write_list(out, {});
            units::write_list(
                out, {" QMMM SCC-DFTB: ***************************************************"});
            units::write_list(out, {" QMMM SCC-DFTB: ERROR ON EWEVGE (Eigenvalue solver). "});
            units::write_list(out,
                              {" QMMM SCC-DFTB: ewevge: ier =", info, "inner_scf_count=", r.inner});
            units::write_list(
                out, {" QMMM SCC-DFTB: ***************************************************"});
            dftb_conv_failure("eglcao <qm2_dftb_eglcao> : ",
                              "Convergence failure on EWEVGE (Eigenvalue solver).", "Exiting");
        }
        // Back to the atomic basis: C = X Y. The result lands in work_a because dgemm must not
        // write over its own input.
        dgemm_("N", "N", &norbs, &norbs, &norbs, &one, k.work_b.data(), &mdim, k.evec.data(), &mdim,
               &zero, k.work_a.data(), &mdim, 1, 1);
        // Clears the rows beyond norbs too, since the leading dimension mdim can exceed the
        // orbital count.
        std::fill(k.evec.begin(), k.evec.end(), 0.0);
        for (std::size_t c = 0; c < static_cast<std::size_t>(norbs); ++c)
            std::copy_n(k.work_a.data() + c * ld, norbs, k.evec.data() + c * ld);
        double efermi = 0;
        qm2_dftb_orbitals::fermi(m::ndim, m::izp_str.nelectrons, whole(std::as_const(k.ev)),
                                 whole(k.occ), efermi);
        double elec = 0;
        q2.closed_count = 0;
        // Holds if the loop meets no level below dacc. The cut is the same that mulliken applies,
        // so energy and populations use the same levels.
        q2.occupied_count = m::ndim;
        for (std::int32_t l = 1; l <= m::ndim; ++l) {
            if (k.occ(l) < m::dacc) {
                q2.occupied_count = l - 1;
                break;
            }
            elec += k.ev(l) * k.occ(l);
            // fermi stores exactly 2 for the levels below its window, which makes the equality
            // test meaningful.
            if (k.occ(l) == 2.0)
                ++q2.closed_count;
        }
        // From here qmat and scf_mchg describe the output of the cycle, while qatom_work still
        // holds its input.
        qm2_dftb_orbitals::mulliken(n, m::ndim, izp, lmax, m::dacc, qmat, q0, scf_mchg);

        double escc = 0, e3 = 0, eext = 0, e3rd = 0;
        for (std::size_t i = 0; i < un; ++i) {
            const double qz = q0[static_cast<std::size_t>(izp[i] - 1)];
            // The band energy contains qmat * shift for each atom. Removing half of (qz + qmat) *
            // shift leaves -0.5 * (qz - qmat) * shift: with qz 4, qmat 4.2 and shift 0.1, 0.42 -
            // 0.41 = 0.01. For the atoms' mutual interaction that is the full energy; for external
            // charges it is only half, and eext supplies the rest.
            escc += 0.5 * (qz + qmat[i]) * k.shift.data()[i];
            eext += 0.5 * (qz - qmat[i]) * k.shift_ext.data()[i];
            // Of the third-order part, qmat * (2a + b) / 3 in the band energy, this leaves -(qz -
            // qmat) * a / 3.
            if (dftb3)
                e3 += ((qz + qmat[i]) * k.shift3_a.data()[i] + qmat[i] * k.shift3_b.data()[i]) / 3;
        }
        if (third_gaussian)
            for (std::size_t i = 0; i < un; ++i) {
                const double Q = scf_mchg[i], U = uhub3[i], dU = duhub3[i];
                // The last two terms take the Gaussian shift out of the band energy again, leaving
                // -U * Q^3 / 6 as the energy of this correction.
                e3rd +=
                    -U * Q * Q * Q / 6 - 0.5 * U * Q * Q * qmat[i] + dU * Q * Q * Q * qmat[i] / 6;
                // Added only after escc is summed, which would otherwise treat this part as a
                // second-order shift. A further cycle clears it again.
                k.shift.data()[i] += 0.5 * U * Q * Q - dU * Q * Q * Q / 6;
            }
        elec = elec - escc - e3 + eext + e3rd;
        r.elec = elec;
        r.e3rd = e3rd;
        // In the first cycle eold is 0, so the difference is the energy itself.
        const double ediff = elec - eold;
        double maxdiff = 0;
        for (std::size_t i = 0; i < un; ++i) {
            const double d = std::abs(k.qatom_work.data()[i] - qmat[i]);
            if (d > maxdiff) {
                maxdiff = d;
                max_atom = static_cast<std::int32_t>(i + 1);
            }
        }
        if (report) {
            if (r.inner <= 1)
                units::write(out, "(\" QMMM SCC-DFTB: \", 1X,i3,6X, f20.15)", {total, elec});
            else
                units::write(out,
                             "(\" QMMM SCC-DFTB: \",i4,3X,3(3X, f20.15),3X,I3,3X,I5,3X,A,3X,F10.5)",
                             {total, elec, ediff, maxdiff, max_atom, topology_number(max_atom),
                              symbol_of(s.qm_atomic_number_list(max_atom)),
                              scf_mchg[static_cast<std::size_t>(max_atom - 1)]});
        }
        // Both the energy change and the largest charge change must be below their limits. Leaving
        // before the mixer keeps qmat as the populations that belong to evec and occ.
        if (nml.scfconv > std::abs(ediff) && nml.density_conv > maxdiff) {
            r.converged = true;
            break;
        }
        eold = elec;
        // The mixer takes the input in qatom_work and the output in qmat and leaves the next input
        // in qatom_work, which is then copied so that both start the next cycle equal.
        qm2_dftb_broyden::broyden(r.inner, n, whole(k.qatom_work), qmat.first(un));
        for (std::size_t i = 0; i < un; ++i)
            qmat[i] = k.qatom_work.data()[i];
        if (++r.inner > nml.dftb_maxiter)
            break;
    }
    // The mixer has changed qmat since mulliken ran, so the charges are recomputed to agree with
    // it.
    if (!r.converged)
        for (std::size_t i = 0; i < un; ++i)
            scf_mchg[i] = q0[static_cast<std::size_t>(izp[i] - 1)] - qmat[i];
    qm2_dftb_repulsive::dftb_repulsive(n, izp, coords, r.erep);
    if (nml.qm_ewald > 0) {
        double ecorr = 0;
        qm2_dftb_ewald_corr(n, ecorr, whole(std::as_const(qmmm_module::qmewald.mm_potential)),
                            scf_mchg);
        r.elec += ecorr;
    }
    if (nml.qmgb == 2) {
        const auto& gb = qmmm_module::qm_gb;
        double e = 0;
        // The GB shift has left minus half of this product in the electronic energy. Adding it
        // back with the same potentials takes the GB interaction out of elec, so what remains of
        // it is its effect on the orbitals.
        for (std::size_t i = 0; i < un; ++i)
            e += (gb.gb_mm_pot[i] + gb.gb_qm_pot[i]) * scf_mchg[i];
        r.elec += 0.5 * angstrom_per_bohr * e;
    }
    r.etot = r.elec + r.erep;
    if (nml.dftb_disper == 1) {
        qm2_dftb_dispersion::dispersion_energy(n, coords);
        r.etot += m::disper.edisp;
    }
}

// Repeats eglcao until it converges or total reaches itrmax. The budget is checked between runs
// only, so with itrmax 100 and dftb_maxiter 70 a second run may take total to 140. A failed run
// may be followed by a reset of the charges and a rise of the electronic temperature. escf, elec
// and erep are written on the master only; other tasks leave them as passed in.
void qm2_dftb_scf(double& escf, double& elec, double& erep, std::span<double> scf_mchg) {
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& s = qmmm_module::qmmm_struct;
    const std::int32_t n = s.nquant_plus_nlink;
    const auto un = static_cast<std::size_t>(n);
    const bool is_master = master();
    const bool talk = is_master && nml.verbosity > 0;
    // The solve works in place on mol.qzero, so its final populations stay in that record. The
    // reference populations are the separate per-type values in mcharge.qzero.
    const std::span<double> qmat(m::mol.qzero.data(), un);
    const std::span<const double> coords(s.qm_positions.data(), 3 * un);
    Scc_result r;
    std::int32_t total = 0;
    while (total < nml.itrmax) {
        eglcao(coords, r, total, qmat, scf_mchg);
        if (r.converged)
            break;
        if (talk) {
            units::write(out,
                         "(\" QMMM SCC-DFTB: SCC-DFTB FOR STEP \",i5,\" DID NOT CONVERGE AFTER \","
                         "i3,\" cycles.\")",
                         {step_number(), total});
            if (total < nml.itrmax)
                units::write(out, "(\" QMMM SCC-DFTB: Resetting Broyden mixing.\")", {});
        }
        // On the master this holds only after the first unsuccessful run, which sends the
        // populations back to the reference atoms. Later runs start from the last mixed
        // populations instead.
        if (total == nml.dftb_maxiter) {
            if (talk)
                units::write(out, "(\" QMMM SCC-DFTB: Resetting initial charges.\")", {});
            for (std::size_t i = 0; i < un; ++i)
                qmat[i] = m::mcharge.qzero(m::izp_str.izp.data()[i]);
            if (!is_master)
                continue;
        }
        // A higher temperature spreads electrons over more levels near the Fermi level, which
        // often helps the charges settle. The increases add up over failed runs.
        if (m::fermi_str.telec_step > 0 && is_master) {
            m::fermi_str.telec += m::fermi_str.telec_step;
            if (talk)
                units::write(out,
                             "(\" QMMM SCC-DFTB: Increasing the electronic temperature of step \","
                             "i5,\" to \",f10.3,\" K\")",
                             {step_number(), m::fermi_str.telec});
        }
    }
    // A raised temperature belongs to this solve only; the input value is put back before
    // returning.
    if (m::fermi_str.telec != nml.dftb_telec) {
        if (is_master) {
            units::write(out,
                         "(\" QMMM SCC-DFTB: **WARNING** : The energy for this step was "
                         "calculated with a higher\")",
                         {});
            units::write(out,
                         "(\" QMMM SCC-DFTB:               elctronic temperature. You should "
                         "check the results.\")",
                         {});
            units::write(out, "(\" QMMM SCC-DFTB:               STEP=\",i5,5X,\" TELEC=\",f10.3)",
                         {step_number(), m::fermi_str.telec});
        }
        m::fermi_str.telec = nml.dftb_telec;
        if (!is_master)
            return;
        units::write(out, "(\" QMMM SCC-DFTB: Electronic temperature restored to \",f10.3,\" K.\")",
                     {m::fermi_str.telec});
    }
    const auto converged_line = [&] {
        units::write(out,
                     "(\" QMMM SCC-DFTB: SCC-DFTB for step \",i5,\" converged in \",i3,\" "
                     "cycles.\")",
                     {step_number(), total});
        units::write_list(out, {});
    };
    if (r.converged && total < nml.itrmax) {
        if (talk)
            converged_line();
    } else {
        if (is_master)
            dftb_conv_failure("dylcao <qm2_dftb_main> : ",
                              "SCC Convergence failure - ITRMAX exceeded.", "Exiting");
        if (talk) {
            if (r.converged) {
                converged_line();
            } else {
                units::write(out,
                             "(\" QMMM SCC-DFTB: **WARNING** SCC-DFTB FOR STEP \",i5,\" DID NOT "
                             "CONVERGE AFTER \",i3,\" cycles.\")",
                             {step_number(), nml.dftb_maxiter});
                units::write_list(out, {});
            }
        }
    }
    if (!is_master)
        return;
    double espin = 0;
    for (std::size_t i = 0; i < un; ++i)
        espin += m::espin(m::izp_str.izp.data()[i]);
    // espin, the per-type reference summed over the atoms, is taken off the total before
    // conversion: -10.0 with a reference of -9.9 gives -0.1 hartree, about -63 kcal/mol. elec and
    // erep are returned in eV instead.
    escf = (r.etot - espin) * kcal_per_hartree;
    elec = ev_per_hartree * r.elec;
    erep = ev_per_hartree * r.erep;
    if (nml.verbosity > 1) {
        // A nonzero argument selects hartree. elec, erep and escf have already been converted, so
        // they are converted back, while the other values are still in hartree.
        const auto rows = [&](double au) {
            std::vector<std::pair<const char*, double>> v{
                {"Atomization Energy", espin * (au ? 1 : ev_per_hartree)},
                {"Electronic Energy ", au ? elec / ev_per_hartree : elec},
                {"Repulsive Energy  ", au ? erep / ev_per_hartree : erep}};
            if (nml.dftb_disper == 1)
                v.push_back({"Dispersion Energy ", m::disper.edisp * (au ? 1 : ev_per_hartree)});
            if (m::dftb_3rd_order_str.do_3rd_order != 0)
                v.push_back({"Third Order Energy", r.e3rd * (au ? 1 : ev_per_hartree)});
            v.push_back({"Total Energy      ", r.etot * (au ? 1 : ev_per_hartree)});
            v.push_back({"SCF Energy        ",
                         au ? escf / kcal_per_hartree : escf * ev_per_hartree / kcal_per_hartree});
            return v;
        };
        energy_block("(eV)      ", rows(0));
        if (nml.verbosity > 3)
            energy_block("(a.u.)    ", rows(1));
    }
}

// Entry for one energy evaluation: optional listing, dispersion set-up, cleared energies, the
// solve, and a copy of the charges. scf_mchg must hold one entry per QM atom, link atoms included,
// on every calling task.
void qm2_dftb_energy(double& escf, std::span<double> scf_mchg) {
    const auto& nml = qmmm_module::qmmm_nml;
    auto& s = qmmm_module::qmmm_struct;
    const std::int32_t n = s.nquant_plus_nlink;
    if (scf_mchg.size() < static_cast<std::size_t>(n))
        aass("scf_mchg holds every QM atom", __FILE__, __LINE__);
    if (master() && nml.verbosity > 0) {
        units::write_list(out, {s.qm_mm_pair_count >= 1
                                    ? "QMMM SCC-DFTB: Classical atoms from nonbond list taken as "
                                      "point charges."
                                    : "QMMM SCC-DFTB: No external charges defined."});
        if (nml.verbosity > 3) {
            units::write(out, "(/,\" QMMM SCC-DFTB: QM Region Input Cartesian Coordinates \")", {});
            units::write(out,
                         "(\" QMMM SCC-DFTB: \",4X,\"NO.\",2X,\"TYP\",2X,\"L\",2x\"AT#\",2X,"
                         "\"SYM\",10X,\"X\",16X,\"Y\",16X,\"Z\",13X,\"Charge\")",
                         {});
            for (std::int32_t i = 1; i <= n; ++i) {
                const std::int32_t t = m::izp_str.izp(i), z = s.qm_atomic_number_list(i);
                const double* x = s.qm_positions.data() + 3 * (i - 1);
                units::write(out, "(\" QMMM SCC-DFTB: \",I6,3X,I2,2X,i2,1X,I3,4X,A2,2X,4F16.10)",
                             {i, t, m::lmax(t), z, symbol_of(z), x[0], x[1], x[2],
                              scf_mchg[static_cast<std::size_t>(i - 1)]});
            }
            if (nml.verbosity > 4 && s.qm_mm_pair_count > 0) {
                units::write_list(
                    out, {"QMMM SCC-DFTB: number of external charges", s.qm_mm_pair_count});
                units::write_list(out, {"QMMM SCC-DFTB: Coordinates of external charges (XYZ)"});
                units::write_list(out, {});
                units::write(out, "(\" QMMM SCC-DFTB: \",i3)", {s.qm_mm_pair_count});
                for (std::int32_t p = 1; p <= s.qm_mm_pair_count; ++p) {
                    const double* e = s.pair_mm_xyzq.data() + 4 * (p - 1);
                    units::write(out, "(\" QMMM SCC-DFTB: \",4(2x,f10.6))",
                                 {e[0], e[1], e[2], e[3]});
                }
            }
        }
    }
    // The dispersion parameters must be ready before the solve, as eglcao evaluates the dispersion
    // energy at its end.
    if (master() && nml.dftb_disper == 1)
        qm2_dftb_dispersion::dispersion_params(n, whole(std::as_const(m::izp_str.izp)));
    s.elec_energy = 0;
    s.core_energy_qmqm = 0;
    escf = 0;
    m::disper.edisp = 0;
    qm2_dftb_scf(escf, s.elec_energy, s.core_energy_qmqm, scf_mchg);
    // The gradient step reads the charges of the semi-empirical record.
    auto& own = qmmm_module::qm2_struct.scf_mchg;
    if (own.allocated() && own.size() >= n && own.data() != scf_mchg.data())
        std::copy_n(scf_mchg.data(), n, own.data());
}

} // namespace kestro::qm2_dftb_scc

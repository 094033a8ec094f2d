/*
 * Builds the one-electron matrix (kinetic energy plus attraction to the nuclei and external point
 * charges), its energy and the gradient of the attraction. get1e fills one triangle of
 * zarku_qm_struct.o, kinetic rows first and attraction shell pairs on top, then mirrors it and
 * keeps a copy in h1e, from which later calls restore o. The attraction code walks primitive pairs
 * and, inside each, the charges. Its intermediate values pass through wupaattra and the work
 * tables, so one charge has to be seeded, processed and contracted before the next is seeded. The
 * gradient follows the same walk and adds to arrays given by the caller.
 */
#include "zarku/src/modules/one_electron.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/zarku_lyd.h"
#include "zarku/src/modules/zarku_mpi.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/attraction.h"
#include "zarku/src/subs/boys.h"
#include "zarku/src/subs/output.h"

namespace zarku::zarku_oei_module {

// Nonzero asks get1e to compute the matrix anew; get1e itself sets it back to 0. It has to be
// raised again after the atoms move, or get1e goes on using the h1e of the old positions.
int bcalc1e = 0;

namespace {

namespace bas = zarku_basis_module;
namespace calc = zarku_calculated_module;
namespace ov = zarku_overlap_module;
using zarku_timer_module::Timer_phases;

constexpr double pi = 3.141592653589793;

// Powers up to the largest kinetic pair: two d functions (4) plus 2, with room to spare.
using Powers = std::array<double, 16>;

// Takes a 1-based atom number and points into the live module positions, so the pointer follows
// moved atoms but is invalid once xyz is reallocated.
const double* atom_centre(int atom) {
    return &zarku_molspec_module::xyz[3 * (atom - 1)];
}

// (2 pi / zeta) K of a primitive pair, as -q times F_m it seeds the attraction recurrence.
double attraction_prefactor(double zeta, double k, const Powers& powers, const double* A,
                            const double* B, const double* P) {
    // The exponents are passed as 0 because the s overlap gets its zeta dependence from powers,
    // which gpt must have filled for this same pair. That overlap is (pi / zeta)^(3/2), and 2
    // sqrt(zeta / pi) turns it into 2 pi / zeta.
    const double s0 = ov::overlap_core(0.0, 0.0, 0, 0, 0, 0, 0, 0, A[0], A[1], A[2], B[0], B[1],
                                       B[2], P[0], P[1], P[2], powers.data());
    return s0 * 2.0 * std::sqrt(zeta / pi) * k;
}

// Calls f(position, charge, centre number) for every attracting centre in order.
template <class F> void for_each_charge(const Attracting_charges& c, F&& f) {
    // External charges are numbered on from the nuclei: with 3 atoms and 2 charges they are 4 and
    // 5. A caller tells the two kinds apart by comparing the number with natom.
    for (int i = 0; i < c.natom; ++i)
        f(c.nuclear_xyz + 3 * i, c.nuclear_charge[i], i + 1);
    for (int i = 0; i < c.nextatom; ++i)
        f(c.external_xyz + 3 * i, c.external_charge[i], c.natom + i + 1);
}

} // namespace

double ekinetic(double a, double b, int i1, int j1, int k1, int i2, int j2, int k2, double Ax,
                double Ay, double Az, double Bx, double By, double Bz, double Px, double Py,
                double Pz, const double* powers) {
    // On a common centre an integrand odd in x, y or z integrates to zero, and a second derivative
    // does not change parity. The exact comparison works because both centres are copies of the
    // same atom's coordinates.
    if (Ax == Bx && Ay == By && Az == Bz &&
        ((i1 + i2) % 2 != 0 || (j1 + j2) % 2 != 0 || (k1 + k2) % 2 != 0))
        return 0.0;
    auto s = [&](int i, int j, int k) {
        return ov::overlap_core(a, b, i, j, k, i2, j2, k2, Ax, Ay, Az, Bx, By, Bz, Px, Py, Pz,
                                powers);
    };
    // d^2/dx^2 of x^l e^(-a x^2) = l (l - 1) x^(l-2) - 2a (2l + 1) x^l + 4a^2 x^(l+2)
    double sum = 0.0;
    // Only the first function is differentiated. For a power l of 0 or 1 the factor (l - 1) l is
    // zero, which removes the term with a negative power; for l = 2 the three factors are 2, 10a
    // and 4a^2.
    sum += s(i1 - 2, j1, k1) * (i1 - 1) * i1 - s(i1, j1, k1) * (a * 2 * (2 * i1 + 1)) +
           s(i1 + 2, j1, k1) * (a * a * 4);
    sum += s(i1, j1 - 2, k1) * (j1 - 1) * j1 - s(i1, j1, k1) * (a * 2 * (2 * j1 + 1)) +
           s(i1, j1 + 2, k1) * (a * a * 4);
    sum += s(i1, j1, k1 - 2) * (k1 - 1) * k1 - s(i1, j1, k1) * (a * 2 * (2 * k1 + 1)) +
           s(i1, j1, k1 + 2) * (a * a * 4);
    const double r2 = (Ax - Bx) * (Ax - Bx) + (Ay - By) * (Ay - By) + (Az - Bz) * (Az - Bz);
    // The Gaussian product factor is common to all the terms and is applied once here. Contraction
    // coefficients are left to the caller.
    return std::exp(-a * b * r2 / (a + b)) * (-0.5) * sum;
}

// Computes the elements from the diagonal on (Jbas >= Ibas) and leaves the rest of the matrix
// untouched.
void kinetic_row(int Ibas, kestro::View2<double> t) {
    const auto itype = bas::itype_view();
    const auto aexp = bas::aexp_view();
    const auto dcoeff = bas::dcoeff_view();
    const double cutoff = zarku_method_module::zarku_method.attractioncutoff;
    const auto& atom = bas::zarku_basis.basis_atom;
    const double* A = atom_centre(atom[static_cast<std::size_t>(Ibas - 1)]);
    const int li[3] = {itype(1, Ibas), itype(2, Ibas), itype(3, Ibas)};
    Powers powers{};
    for (int Jbas = Ibas; Jbas <= bas::nbasis; ++Jbas) {
        const double* B = atom_centre(atom[static_cast<std::size_t>(Jbas - 1)]);
        const int lj[3] = {itype(1, Jbas), itype(2, Jbas), itype(3, Jbas)};
        // The extra 2 covers the l + 2 terms of ekinetic: two d functions need powers up to 6.
        const int N = li[0] + li[1] + li[2] + lj[0] + lj[1] + lj[2] + 2;
        double sum = 0.0;
        for (int j = 1; j <= bas::ncontract[static_cast<std::size_t>(Ibas - 1)]; ++j)
            for (int k = 1; k <= bas::ncontract[static_cast<std::size_t>(Jbas - 1)]; ++k) {
                // Here a belongs to Jbas and b to Ibas, so ekinetic differentiates the Jbas
                // function; the kinetic operator is Hermitian, and either side gives the same
                // integral.
                const double a = aexp(k, Jbas), b = aexp(j, Ibas);
                if (!(std::abs(ov::opf(b, a, dcoeff(k, Jbas), dcoeff(j, Ibas), A[0], A[1], A[2],
                                       B[0], B[1], B[2])) > cutoff))
                    continue;
                double P[3];
                ov::gpt(a, b, B[0], B[1], B[2], A[0], A[1], A[2], P[0], P[1], P[2], N,
                        powers.data());
                sum += dcoeff(k, Jbas) * dcoeff(j, Ibas) *
                       ekinetic(a, b, lj[0], lj[1], lj[2], li[0], li[1], li[2], B[0], B[1], B[2],
                                A[0], A[1], A[2], P[0], P[1], P[2], powers.data());
            }
        // This assigns rather than adds, so it wipes earlier contents of the element; attraction
        // terms must come afterwards.
        t(Jbas, Ibas) = sum;
    }
}

void kinetico(int Ibas) {
    kinetic_row(Ibas, calc::zarku_qm_struct.o.view());
}

// Gathers pointers into the module's arrays, so the result must not be kept across a reallocation
// of the molecule.
Attracting_charges molecule_charges() {
    const auto& m = zarku_molspec_module::zarku_molspec;
    Attracting_charges c;
    c.natom = zarku_molspec_module::natom;
    c.nuclear_xyz = zarku_molspec_module::xyz.data();
    c.nuclear_charge = m.nuccharge.data();
    c.nextatom = m.nextatom;
    c.external_xyz = m.extxyz.data();
    c.external_charge = m.extchg.data();
    return c;
}

namespace {

// Calls f(i, j, P, R) for every primitive pair i of II, j of JJ above the one-electron cutoff,
// with wupaattra.zeta set, P the product centre and R = (2 pi / zeta) K.
template <class F> void for_each_primitive_pair(int II, int JJ, F&& f) {
    auto& rec = bas::zarku_basis;
    const auto si = static_cast<std::size_t>(II - 1), sj = static_cast<std::size_t>(JJ - 1);
    const double* A = atom_centre(rec.katom[si]);
    const double* B = atom_centre(rec.katom[sj]);
    const double cutoff = zarku_method_module::zarku_method.attractioncutoff;
    auto expo = rec.prim_expo_view();
    auto coef = rec.norm_coeff_view();
    const int fi = rec.ksumtype[si], fj = rec.ksumtype[sj];
    const double r2 = (A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) +
                      (A[2] - B[2]) * (A[2] - B[2]);
    Powers powers{};
    for (int i = 1; i <= rec.kprim[si]; ++i) {
        const double a = expo(i, fi);
        for (int j = 1; j <= rec.kprim[sj]; ++j) {
            const double b = expo(j, fj);
            if (!(std::abs(ov::opf(a, b, coef(i, fi), coef(j, fj), A[0], A[1], A[2], B[0], B[1],
                                   B[2])) > cutoff))
                continue;
            double P[3];
            // The highest power is 0 because only the s overlap in attraction_prefactor reads this
            // table; angular momentum enters later, through the recurrences.
            ov::gpt(a, b, A[0], A[1], A[2], B[0], B[1], B[2], P[0], P[1], P[2], 0, powers.data());
            const double zeta = a + b;
            // Must be set before f runs, since seed_charge takes zeta from here and not as an
            // argument.
            wupaattra.zeta = zeta;
            const double k = std::exp(-r2 * (a * b) * (1.0 / zeta));
            f(i, j, P, attraction_prefactor(zeta, k, powers, A, B, P));
        }
    }
}

// aux(m) = -q R F_m(zeta |P - C|^2), m = 0 .. M, also into plain(1, 1, m); centres into
// wupaattra.
void seed_charge(const double* A, const double* B, const double* C, const double* P, double q,
                 double R, int M, const Attraction_tables& t) {
    const double zeta = wupaattra.zeta;
    const double T = ((P[0] - C[0]) * (P[0] - C[0]) + (P[1] - C[1]) * (P[1] - C[1]) +
                      (P[2] - C[2]) * (P[2] - C[2])) *
                     zeta;
    // Writes F_0 to F_M, M + 1 values, which the loop below scales in place. With zeta = 2 and P
    // 1.5 bohr from the charge, T is 4.5.
    fmt(M, T, wupaattra.aux.data());
    // The sign makes a positive charge lower the electron's energy.
    const double w = -q;
    for (int m = 0; m <= M; ++m) {
        auto& aux = wupaattra.aux[static_cast<std::size_t>(m)];
        aux *= R * w;
        t.v(1, 1, m) = aux;
    }
    for (int k = 0; k < 3; ++k) {
        wupaattra.A[k] = A[k];
        wupaattra.B[k] = B[k];
        wupaattra.C[k] = C[k];
        wupaattra.P[k] = P[k];
    }
}

} // namespace

void attraction_shell_pair(int II, int JJ, const Attracting_charges& charges,
                           kestro::View2<double> v) {
    auto& rec = bas::zarku_basis;
    const auto si = static_cast<std::size_t>(II - 1), sj = static_cast<std::size_t>(JJ - 1);
    const double* A = atom_centre(rec.katom[si]);
    const double* B = atom_centre(rec.katom[sj]);
    const int M = rec.qfinal[si] + rec.qfinal[sj];
    // Packs the two shell types into one ordered code: 1 and 2 give 12, while 2 and 1 give 21.
    const int nij1 = 10 * rec.qfinal[si] + rec.qfinal[sj];
    const Attraction_tables t = attraction_work_tables();
    for_each_primitive_pair(II, JJ, [&](int i, int j, const double* P, double R) {
        for_each_charge(charges, [&](const double* C, double q, int) {
            seed_charge(A, B, C, P, q, R, M, t);
            attraction_classes(nij1, wupaattra, t);
            // Runs once per primitive pair and charge, so v collects a sum over both and its
            // starting contents count.
            attraction_contract(i, j, II, JJ, t, v);
        });
    });
}

// Lists each unordered pair once, so that threads can share the work by a single index: 3 shells
// give 6 pairs, from (1,1) to (3,3).
std::vector<std::pair<int, int>> shell_pairs() {
    std::vector<std::pair<int, int>> out;
    for (int II = 1; II <= bas::jshell; ++II)
        for (int JJ = II; JJ <= bas::jshell; ++JJ)
            out.emplace_back(II, JJ);
    return out;
}

void attrashell(int II, int JJ) {
    attraction_shell_pair(II, JJ, molecule_charges(), calc::zarku_qm_struct.o.view());
}

void attrashellopt(int II, int JJ) {
    auto& q = calc::zarku_qm_struct;
    // The null pointer is acceptable only when there are no external charges, because each of them
    // writes its share through it.
    attrashellopt_into(II, JJ, q.gradient.data(),
                       q.extchg_gradient.allocated() ? q.extchg_gradient.data() : nullptr);
}

void attrashellopt_into(int II, int JJ, double* gradient, double* extchg_gradient) {
    auto& rec = bas::zarku_basis;
    const auto si = static_cast<std::size_t>(II - 1), sj = static_cast<std::size_t>(JJ - 1);
    const int atom_i = rec.katom[si], atom_j = rec.katom[sj];
    const double* A = atom_centre(atom_i);
    const double* B = atom_centre(atom_j);
    // Two orders more than the energy needs: differentiating a shell raises its angular momentum
    // by one, and the seeds below read aux one order higher.
    const int M = rec.qfinal[si] + rec.qfinal[sj] + 2;
    const int nij1 = 10 * rec.qfinal[si] + rec.qfinal[sj];
    const Attraction_tables t = attraction_work_tables();
    const Pair_density density = scf_pair_density();
    const Attracting_charges charges = molecule_charges();
    for_each_primitive_pair(II, JJ, [&](int i, int j, const double* P, double R) {
        for_each_charge(charges, [&](const double* C, double charge, int c) {
            // the three terms of a nucleus carrying both shells cancel
            if (c <= charges.natom && c == atom_i && c == atom_j)
                return;
            seed_charge(A, B, C, P, charge, R, M, t);
            const double zeta2 = 2.0 * wupaattra.zeta;
            // Derivative of the seed with respect to the charge's position. As dF_m/dT = -F_(m+1),
            // moving C along k gives 2 zeta (P - C) F_(m+1); aux already holds -q R. The loop
            // stops at M - 1 because it reads aux(m + 1).
            for (int m = 0; m < M; ++m)
                for (int k = 1; k <= 3; ++k)
                    t.d(k, 1, 1, m) = wupaattra.aux[static_cast<std::size_t>(m + 1)] *
                                      (P[k - 1] - C[k - 1]) * zeta2;
            attraction_gradient_classes(nij1, wupaattra, t);
            double ga[3], gb[3], gc[3];
            attraction_gradient_contract(i, j, II, JJ, t, density, ga, gb, gc);
            // The shares are added, so the caller has to zero the arrays first. Different shell
            // pairs can hit the same atom, so concurrent calls need separate arrays.
            for (int k = 0; k < 3; ++k) {
                gradient[3 * (atom_i - 1) + k] += ga[k];
                gradient[3 * (atom_j - 1) + k] += gb[k];
                // A nucleus takes its share in the atom gradient, an external charge in its own
                // array: with 3 atoms, c = 5 is the second charge and starts at element 3.
                if (c <= charges.natom)
                    gradient[3 * (c - 1) + k] += gc[k];
                else
                    extchg_gradient[3 * (c - charges.natom - 1) + k] += gc[k];
            }
        });
    });
}

void get1e(int deltao) {
    using zarku_timer_module::begin_phase;
    using zarku_timer_module::end_phase;
    auto& q = calc::zarku_qm_struct;
    const int n = bas::nbasis;
    begin_phase(&Timer_phases::t_1e);
    if (zarku_mpi_module::master) {
        if (bcalc1e != 0) {
            // Each row and each shell pair writes elements of its own, summed in one order.
            const int threads = zarku_threads_module::job_threads();
            begin_phase(&Timer_phases::t_1e_kinetic);
            // The whole kinetic pass ends before the attraction pass starts, because its rows
            // overwrite what they find in o.
            zarku_threads_module::run_blocks(n, threads, [](int i) { kinetico(i + 1); });
            end_phase(&Timer_phases::t_1e_kinetic);
            begin_phase(&Timer_phases::t_1e_attraction);
            const std::vector<std::pair<int, int>> pairs = shell_pairs();
            zarku_threads_module::run_blocks(static_cast<int>(pairs.size()), threads, [&](int k) {
                attrashell(pairs[static_cast<std::size_t>(k)].first,
                           pairs[static_cast<std::size_t>(k)].second);
            });
            end_phase(&Timer_phases::t_1e_attraction);
            // Placed before the mirroring and the copy, so that whatever this step leaves in o
            // also reaches h1e.
            if (zarku_lyd_module::zarku_lyd.enabled) {
                begin_phase(&Timer_phases::t_lyd_1e);
                zarku_lyd_module::zarku_lyd_prescf();
                end_phase(&Timer_phases::t_lyd_1e);
            }
            // Only the triangle from the diagonal on has been computed; the full matrix is needed
            // for the element-by-element sum in get1eenergy.
            linear_algebra::copysym(q.o.data(), n);
            linear_algebra::copydmat(q.o.data(), q.h1e.data(), n);
            if (zarku_method_module::zarku_method.debug) {
                kestro::units::write_line(zarku_files_module::ioutfile, " ONE ELECTRON MATRIX");
                prisym(zarku_files_module::ioutfile, n,
                       std::span<const double>(q.h1e.data(), static_cast<std::size_t>(n) * n),
                       "F14.8");
            }
            // Cleared only now that h1e is complete, since later calls rely on that copy.
            bcalc1e = 0;
        } else if (deltao == 0) {
            // Puts the bare one-electron matrix back into o. With deltao nonzero o is left as it
            // stands.
            linear_algebra::copydmat(q.h1e.data(), q.o.data(), n);
        }
    }
    end_phase(&Timer_phases::t_1e);
    const double elapsed =
        zarku_timer_module::timer_end.t_1e - zarku_timer_module::timer_begin.t_1e;
    zarku_timer_module::timer_cumer.t_op += elapsed;
    zarku_timer_module::timer_cumer.t_scf += elapsed;
}

void get1eenergy(int deltao) {
    auto& q = calc::zarku_qm_struct;
    const int n = bas::nbasis;
    zarku_timer_module::begin_phase(&Timer_phases::t_energy);
    // The energy is linear in the density, so a density change can be added to the stored value:
    // -10.0 and a contribution of -0.25 give -10.25. With deltao 0 the sum starts afresh from the
    // full density.
    double e = deltao != 0 ? q.one_electron_energy : 0.0;
    e += linear_algebra::sum2mat(q.dense.data(), q.h1e.data(), n);
    if (zarku_method_module::zarku_method.unrst)
        e += linear_algebra::sum2mat(q.denseb.data(), q.h1e.data(), n);
    q.one_electron_energy = e;
    // Resets the electronic energy to the one-electron part alone, so other contributions have to
    // be added after this call.
    q.electronic_energy = e;
    zarku_timer_module::end_phase(&Timer_phases::t_energy);
}

} // namespace zarku::zarku_oei_module

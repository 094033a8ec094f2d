/*
 * Computes the generalized Born potential at each QM atom in two parts and adds it to the Fock
 * diagonal. allocate_qmgb sizes the shared record and qmgb_set_dielectrics gives it the factors
 * and the cut-off; the kernels read both. qmgb_prepare_potentials then does the work that does not
 * depend on the QM charges: the potential of the MM charges and the QM-QM pair lists with their
 * 1/f terms. qmgb_calc_qm_pot combines those lists with the current QM charges, and qmgb_add_fock
 * adds the sum of both parts to the matrix.
 */
#include "xjq/qmmm_gb.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kestro/core/vector_math.h"
#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"

namespace kestro::qmmm_module {
namespace {

// e/A to eV, in two steps as the Fock matrix has always taken it.
constexpr double hartree_ev = 27.21;
// The two factors multiply to about 14.399 eV A/e, so a potential of 0.1 e/A moves a diagonal
// element by about 1.44 eV.
constexpr double bohr_a = 0.529177249;

// A plain function and not a macro, so the condition is evaluated in every build. The file and
// line handed on are those of this helper, so the text has to tell one check from another.
void need(bool ok, const char* what) {
    if (!ok)
        aass(what, __FILE__, __LINE__);
}

// A negative index would wrap to a huge size, so callers test the sign first, in the same
// condition and to the left of the size test.
std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// The later loops index the radii by atom number without a test, so each number is checked here to
// lie in 1..reff.size(). The two radius arrays must have equal length because only reff is
// measured.
void check_region(const Qmgb_region& qm, const Qmgb_radii& radii) {
    need(qm.n >= 0 && qm.atom_numbers.size() >= at(qm.n) && qm.positions.size() >= 3 * at(qm.n),
         "the QM GB region holds n entries");
    need(radii.onereff.size() == radii.reff.size(), "both Born radius arrays hold every atom");
    for (std::int32_t i = 0; i < qm.n; ++i)
        need(qm.atom_numbers[at(i)] >= 1 && at(qm.atom_numbers[at(i)]) <= radii.reff.size(),
             "every QM entry names an atom with a Born radius");
}

// f^2 = r^2 + Ra Rb exp(-r^2 / (4 Ra Rb)), the exponent formed from the reciprocal radii.
inline double gb_f2(double r2, double ra, double inv_ra, double rb, double inv_rb) {
    // At r = 0 the exponential is 1 and f^2 = Ra Rb, so an atom paired with itself gets 1/f = 1/R
    // and no division by zero. With Ra = Rb = 2 and r^2 = 16 the exponent is -1 and f^2 is about
    // 16 + 4 * 0.368 = 17.47.
    return r2 + ra * rb * exp_series(-0.25 * r2 * inv_ra * inv_rb);
}

// v(k) <- exp(-kappa / inv_f(k)): the salt screening factors of a list of 1/f values.
void salt_factors(std::int32_t count, double kappa, const double* inv_f, double* v) {
    // The inverse of 1/f gives f back in v, and the next steps work in v alone, so inv_f is left
    // as it was for the caller.
    vdinv(count, inv_f, v);
    for (std::int32_t k = 0; k < count; ++k)
        v[k] *= -kappa;
    vdexp(count, v, v);
}

} // namespace

// The salt flag of qm_gb must be set before this call, since without it the salt factors get no
// storage. A repeated call resizes and zeroes the arrays for the new n.
void allocate_qmgb(std::int32_t n) {
    need(n >= 0, "ier == 0");
    auto& gb = qm_gb;
    // Formed in 64 bits, because n * n passes the 32-bit limit from n = 46341 on.
    const std::int64_t nn = std::int64_t{n} * n;
    try {
        gb.gb_mm_pot.assign(at(n), 0.0);
        gb.gb_qm_pot.assign(at(n), 0.0);
        gb.qmqm_onefij.assign(at(nn), 0.0);
        gb.qmqm_kappafij.assign(gb.salt_on != 0 ? at(nn) : 0, 0.0);
        // Each entry owns a row of n + 1 slots: its partner count, then room for up to n partners.
        gb.qmqm_gb_list.assign(at(nn + n), 0);
    } catch (const std::bad_alloc&) {
        aass("ier == 0", "allocate_qmgb", __LINE__);
    }
}

// The terms are packed without gaps in the order they are found, while the partner rows keep a
// fixed stride of n + 1. For n = 3, if entry 1 sees itself and entry 2, its row holds 2, 1, 2 and
// an unused slot; entry 2's row starts at list[4] but its terms start at onefij[2]. Each pair is
// stored in both directions, so a row holds everything its entry needs.
void qmgb_calc_qmqm_onefij(Qm_gb_structure& gb, const Qmgb_region& qm, const Qmgb_radii& radii) {
    check_region(qm, radii);
    const std::int32_t n = qm.n;
    const bool salt = gb.salt_on != 0;
    need(gb.qmqm_onefij.size() >= at(std::int64_t{n} * n) &&
             gb.qmqm_gb_list.size() >= at((std::int64_t{n} + 1) * n) &&
             (!salt || gb.qmqm_kappafij.size() >= at(std::int64_t{n} * n)),
         "the QM GB pair arrays hold n*n pairs");
    const double* p = qm.positions.data();
    double* onefij = gb.qmqm_onefij.data();
    std::int32_t* list = gb.qmqm_gb_list.data();
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t a = qm.atom_numbers[at(i)] - 1;
        const double ra = radii.reff[at(a)], inv_ra = radii.onereff[at(a)];
        std::int32_t* partners = list + (std::int64_t{n} + 1) * i;
        std::int32_t found = 0;
        for (std::int32_t j = 0; j < n; ++j) {
            const double dx = p[3 * i] - p[3 * j], dy = p[3 * i + 1] - p[3 * j + 1],
                         dz = p[3 * i + 2] - p[3 * j + 2];
            const double r2 = dx * dx + dy * dy + dz * dz;
            // A pair exactly at the cut-off is kept, in agreement with the test in
            // qmgb_calc_mm_pot.
            if (r2 > gb.mmcut2)
                continue;
            const std::int32_t b = qm.atom_numbers[at(j)] - 1;
            // What is stored here is still f^2; the vector call after the loops turns the whole
            // packed list into 1/f at once.
            onefij[count++] = gb_f2(r2, ra, inv_ra, radii.reff[at(b)], radii.onereff[at(b)]);
            // Partners are numbered by QM entry from 1, not by atom number, since the charges are
            // looked up by entry.
            partners[++found] = j + 1;
        }
        partners[0] = found;
    }
    vdinvsqrt(count, onefij, onefij);
    // The screening takes f itself, before any ALPB shift, as the MM potential and the solvent
    // energy of the same charges do.
    if (salt)
        salt_factors(count, gb.kappa, onefij, gb.qmqm_kappafij.data());
    if (gb.alpb_on != 0)
        for (std::int32_t k = 0; k < count; ++k)
            onefij[k] += gb.one_arad_beta;
}

// Overwrites the first qm.n entries of gb_mm_pot and the work arrays. It needs the dielectric
// factors and the cut-off in gb, but not the QM-QM pair lists.
void qmgb_calc_mm_pot(Qm_gb_structure& gb, const Qmgb_region& qm, const Qmgb_radii& radii,
                      const Qmgb_mm& mm, const Qmgb_work& work) {
    check_region(qm, radii);
    const std::int32_t natom = mm.natom;
    const auto na = at(natom);
    need(natom >= 0 && mm.coords.size() >= 3 * na && mm.charges.size() >= na &&
             mm.qm_atom_mask.size() >= na && mm.link_partner_mask.size() >= na &&
             radii.reff.size() >= na,
         "the MM arrays of the QM GB potential hold natom atoms");
    need(work.xs.size() >= na && work.ys.size() >= na && work.zs.size() >= na &&
             work.charges.size() >= na,
         "the QM GB work arrays hold natom entries");
    need(gb.gb_mm_pot.size() >= at(qm.n), "gb_mm_pot holds every QM entry");
    // Coordinates by component and the charges that count (none on QM atoms and link-bond MM
    // atoms), so that every QM atom's sum is one vector loop over contiguous data.
    double* xs = work.xs.data();
    double* ys = work.ys.data();
    double* zs = work.zs.data();
    double* qs = work.charges.data();
    for (std::int32_t j = 0; j < natom; ++j) {
        xs[j] = mm.coords[3 * at(j)];
        ys[j] = mm.coords[3 * at(j) + 1];
        zs[j] = mm.coords[3 * at(j) + 2];
        // Either mask removes the charge. The coordinates are copied all the same, so the sums can
        // run over every atom without a test.
        const bool left_out = (mm.qm_atom_mask[at(j)] | mm.link_partner_mask[at(j)]) != 0;
        qs[j] = left_out ? 0.0 : mm.charges[at(j)];
    }
    const double* reff = radii.reff.data();
    const double* onereff = radii.onereff.data();
    const double din = gb.intdiel_inv, dout = gb.extdiel_inv, kappa = gb.kappa;
    // Without ALPB the shift is an explicit 0 and not the record's value, because
    // qmgb_set_dielectrics leaves one_arad_beta untouched in that case.
    const double ca = gb.alpb_on != 0 ? gb.one_arad_beta : 0.0, cut2 = gb.mmcut2;
    for (std::int32_t i = 0; i < qm.n; ++i) {
        const double* pi = qm.positions.data() + 3 * std::int64_t{i};
        const double xi = pi[0], yi = pi[1], zi = pi[2];
        const std::int32_t a = qm.atom_numbers[at(i)] - 1;
        const double ri = reff[a], inv_ri = onereff[a];
        // A pair past the cut-off is computed and given no weight. The salt factor takes f
        // before the ALPB shift.
        double sum = 0;
        if (gb.salt_on != 0) {
#pragma omp simd reduction(+ : sum)
            for (std::int32_t j = 0; j < natom; ++j) {
                const double dx = xi - xs[j], dy = yi - ys[j], dz = zi - zs[j];
                const double r2 = dx * dx + dy * dy + dz * dz;
                const double f2 = gb_f2(r2, ri, inv_ri, reff[j], onereff[j]);
                const double g = 1.0 / std::sqrt(f2);
                // The cut-off is applied as a zero weight and not as a jump, which keeps the loop
                // fit for vector execution. This relies on the other factors being finite, which
                // positive radii ensure even at r = 0.
                const double w = r2 <= cut2 ? qs[j] : 0.0;
                // f2 * g is f^2 / f, that is f itself, so the exponent is -kappa f with no second
                // square root.
                sum += w * (din - exp_series(-kappa * f2 * g) * dout) * (g + ca);
            }
            gb.gb_mm_pot[at(i)] = sum;
        } else {
#pragma omp simd reduction(+ : sum)
            for (std::int32_t j = 0; j < natom; ++j) {
                const double dx = xi - xs[j], dy = yi - ys[j], dz = zi - zs[j];
                const double r2 = dx * dx + dy * dy + dz * dz;
                const double g = 1.0 / std::sqrt(gb_f2(r2, ri, inv_ri, reff[j], onereff[j]));
                const double w = r2 <= cut2 ? qs[j] : 0.0;
                sum += w * (g + ca);
            }
            // Without salt the dielectric factor is the same for each pair and is applied once,
            // after the sum. With intdiel 1 and extdiel 78.5 it is about 0.987, so a positive
            // charge gives a positive potential.
            gb.gb_mm_pot[at(i)] = (din - dout) * sum;
        }
    }
}

// n is taken from the length of gb_qm_pot and sets the row stride, so the span must have exactly
// the length the lists were built with; a longer or shorter one would read the rows at wrong
// places. The record is not changed, so the same lists serve for new charges until positions or
// radii change.
void qmgb_calc_qm_pot(std::span<double> gb_qm_pot, const Qm_gb_structure& gb,
                      std::span<const double> q) {
    const auto n = static_cast<std::int32_t>(gb_qm_pot.size());
    const bool salt = gb.salt_on != 0;
    need(q.size() >= at(n) && gb.qmqm_gb_list.size() >= at((std::int64_t{n} + 1) * n) &&
             gb.qmqm_onefij.size() >= at(std::int64_t{n} * n) &&
             (!salt || gb.qmqm_kappafij.size() >= at(std::int64_t{n} * n)),
         "the QM GB pair lists hold every QM entry");
    const std::int32_t* list = gb.qmqm_gb_list.data();
    const double* onefij = gb.qmqm_onefij.data();
    const double* kappafij = salt ? gb.qmqm_kappafij.data() : nullptr;
    const double din = gb.intdiel_inv, dout = gb.extdiel_inv;
    // Runs on across the entries and is never reset, because the terms are packed in the order in
    // which qmgb_calc_qmqm_onefij met the pairs. The loops must keep that order.
    std::int64_t p = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t* partners = list + (std::int64_t{n} + 1) * i;
        const std::int32_t found = partners[0];
        // The count decides how far the row is read, so it is tested before it is used.
        need(found >= 0 && found <= n, "QM GB partner counts within n");
        double sum = 0;
        for (std::int32_t k = 1; k <= found; ++k, ++p) {
            const double qj = q[at(partners[k] - 1)];
            sum += salt ? (din - kappafij[p] * dout) * qj * onefij[p] : qj * onefij[p];
        }
        gb_qm_pot[at(i)] = salt ? sum : (din - dout) * sum;
    }
}

// Adds to what the matrix holds, so it belongs once on each newly built Fock matrix. Off-diagonal
// elements are not touched.
void qmgb_add_fock(std::int32_t n, std::span<double> fock, std::span<const double> gb_mm_pot,
                   std::span<const double> gb_qm_pot, std::span<const std::int32_t> orbital_range,
                   std::span<const std::int32_t> diagonal_index) {
    need(n >= 0 && gb_mm_pot.size() >= at(n) && gb_qm_pot.size() >= at(n) &&
             orbital_range.size() >= 2 * at(n),
         "the QM GB potentials and orbital ranges hold n entries");
    for (std::int32_t i = 0; i < n; ++i) {
        const double v = (gb_mm_pot[at(i)] + gb_qm_pot[at(i)]) * hartree_ev * bohr_a;
        const std::int32_t first = orbital_range[2 * at(i)], last = orbital_range[2 * at(i) + 1];
        need(first >= 1 && at(last) <= diagonal_index.size(), "QM GB orbitals within the table");
        // Both ends belong to the entry, and each of its orbitals gets the same shift. In a
        // row-packed lower triangle the orbitals 1 to 4 have their diagonals at 1, 3, 6 and 10.
        for (std::int32_t k = first; k <= last; ++k) {
            const std::int32_t d = diagonal_index[at(k - 1)];
            need(d >= 1 && at(d) <= fock.size(), "QM GB diagonal within the Fock matrix");
            fock[at(d - 1)] += v;
        }
    }
}

void qmgb_add_fock(std::int32_t n, std::span<double> fock, std::span<const double> gb_mm_pot,
                   std::span<const double> gb_qm_pot) {
    // The sizes are clamped at zero before the cast, so a negative one could not become a huge
    // span length.
    const auto& p = qm2_params;
    qmgb_add_fock(n, fock, gb_mm_pot, gb_qm_pot,
                  {p.atom_orb_range.data(), at(std::max<std::int64_t>(p.atom_orb_range.size(), 0))},
                  {p.tri_diag.data(), at(std::max<std::int64_t>(p.tri_diag.size(), 0))});
}

// alpb_on must be set before the call, as it picks the formula; arad is used with ALPB alone. The
// salt parameter kappa is not set here.
void qmgb_set_dielectrics(Qm_gb_structure& gb, double intdiel, double extdiel, double arad,
                          double cut2) {
    gb.mmcut2 = cut2;
    if (gb.alpb_on != 0) {
        // For intdiel 1, extdiel 78.5 and arad 15, beta is about 0.00728, the two factors about
        // 0.99277 and 0.01265, and one_arad_beta about 0.000485 per A.
        const double beta = 0.571412 * intdiel / extdiel;
        gb.intdiel_inv = 1.0 / (intdiel * (1.0 + beta));
        gb.extdiel_inv = 1.0 / (extdiel * (1.0 + beta));
        gb.one_arad_beta = beta / arad;
    } else {
        gb.intdiel_inv = 1.0 / intdiel;
        gb.extdiel_inv = 1.0 / extdiel;
    }
}

// Needs the arrays of allocate_qmgb and the factors of qmgb_set_dielectrics for this evaluation.
void qmgb_prepare_potentials(std::int32_t natom, std::span<const double> reff,
                             std::span<const double> onereff, std::span<const double> coords,
                             std::span<const double> mm_charges) {
    auto& s = qmmm_struct;
    auto& gb = qm_gb;
    const std::int32_t n = s.nquant_plus_nlink;
    const auto na = at(std::max(natom, 0));
    need(reff.size() >= na && onereff.size() >= na, "the Born radii reach the QM GB terms");
    need(s.qm_atom_mask.size() >= natom && s.link_partner_mask.size() >= natom &&
             qmmm_scratch.real_per_atom.size() >= 4 * std::int64_t{natom},
         "the QM/MM records hold this system");
    const Qmgb_region qm{
        n, {s.qm_atom_number_list.data(), at(n)}, {s.qm_positions.data(), 3 * at(n)}};
    const Qmgb_radii radii{reff.first(na), onereff.first(na)};
    // The shared scratch array is cut into four runs of natom values, for x, y, z and the charges.
    // Whatever it held before is lost.
    double* w = qmmm_scratch.real_per_atom.data();
    std::fill(gb.gb_mm_pot.begin(), gb.gb_mm_pot.end(), 0.0);
    qmgb_calc_mm_pot(
        gb, qm, radii,
        {natom, coords, mm_charges, {s.qm_atom_mask.data(), na}, {s.link_partner_mask.data(), na}},
        {{w, na}, {w + na, na}, {w + 2 * na, na}, {w + 3 * na, na}});
    qmgb_calc_qmqm_onefij(gb, qm, radii);
}

} // namespace kestro::qmmm_module

/*
 * Evaluates the 1-4 list on each energy call, with one kernel for point charges and another that
 * adds induced point dipoles. The get_ entry points zero the energies, stop there when the 1-4
 * switch is off, clear the virial and then run a kernel over the list kept in the integer work
 * array, so fr_ptr must already hold its offset and length. The do_ entry points take a list
 * directly and add to whatever energies and virial they are given. Forces and dipole fields are
 * added to in both cases, so clearing them is up to the caller.
 */
#include <algorithm>
#include <cmath>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/run_options.h"
#include "kestro/output/debug_options.h"
#include "kestro/output/decomp.h"
#include "kestro/terms/bonded_kernels.h"
#include "kestro/terms/extra_pts.h"
#include "kestro/terms/nb14.h"
#include "kestro/terms/term_links.h"
#include "kestro/terms/term_threads.h"

namespace kestro {

namespace {

// Side outputs of the point-charge kernel: relocated charges report dE/dq, the decomposition
// takes the pair energies.
struct Cg_hooks {
    terms::Dcdr_fn dcdr = nullptr;
    terms::Decpair_fn decpair = nullptr;
    // The kernel tests only code_el before it hands over both energies, so the two codes have to
    // be set together.
    std::int32_t code_el = 0, code_vdw = 0; // 0: the part is not handed over
    double decomp_divisor = 1.0;
};

// Serves both as the result of one pair and as the running total, which is why it starts at zero.
struct Pair_sums {
    double elec = 0, vdw = 0;
    Pair_sums& operator+=(const Pair_sums& o) {
        elec += o.elec;
        vdw += o.vdw;
        return *this;
    }
};

// Each thread should take at least this many blocks of 1-4 pairs.
constexpr int least_pair_blocks = 2;

// The work on a pair sits in one lambda, and the rest only decides how the list is walked: a
// strided share runs serially, while the full list goes through the block summation.
void cg_kernel(const std::int32_t* list, std::int32_t nentries, const Nb14_params& p,
               const double* crd, double* frc, Nb14_energy& e, double* vir, std::int32_t eedmeth,
               std::int32_t first, std::int32_t stride, const Cg_hooks& h) {
    const bool inverse_square = eedmeth == 5;
    // The force array and the sinks come in as arguments, so the same body serves the serial loop
    // and the threaded summation.
    const auto pair = [&](std::int32_t n, double* f, const terms::Term_sinks& s) {
        const std::int32_t i = list[3 * n], j = list[3 * n + 1], t = list[3 * n + 2];
        const double* xi = crd + 3 * (i - 1);
        const double* xj = crd + 3 * (j - 1);
        const double d[3] = {xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
        // The two atoms must not share a position, because the division needs a nonzero distance.
        const double r2inv = 1.0 / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double scee = p.one_scee[t - 1], scnb = p.one_scnb[t - 1];
        const double qi = p.charge[i - 1], qj = p.charge[j - 1];
        const std::int32_t ic = bonded::type_pair_index(p.iac[i - 1], p.iac[j - 1]);
        const double r6 = r2inv * r2inv * r2inv;
        const double f12 = p.cn1[ic - 1] * r6 * r6, f6 = p.cn2[ic - 1] * r6;
        const double evdw = (f12 - f6) * scnb;
        // At r = 2 the factor is 0.5 for the usual 1/r form and 0.25 for the inverse-square form.
        const double k = inverse_square ? r2inv : std::sqrt(r2inv);
        const double eel = scee * qi * qj * k;
        // This is -(dE/dr)/r, so multiplying by the separation vector gives the force. The 2 comes
        // from differentiating r^-2, just as 12 and 6 come from r^-12 and r^-6. With scaled charge
        // product 1, no van der Waals part and r = 2, the 1/r form gives 0.5 * 0.25 = 0.125, and
        // times the distance 2 that is the expected 1/r^2 = 0.25.
        const double df =
            ((inverse_square ? 2.0 * eel : eel) + (12.0 * f12 - 6.0 * f6) * scnb) * r2inv;
        if (h.dcdr != nullptr) {
            // The derivative with respect to one charge is the energy without that charge, so atom
            // i gets the factor holding qj. Building it from k instead of dividing eel keeps it
            // defined when a charge is zero.
            h.dcdr(i, qj * k * scee);
            h.dcdr(j, qi * k * scee);
        }
        if (h.code_el != 0) {
            h.decpair(h.code_el, i, j, eel / h.decomp_divisor);
            h.decpair(h.code_vdw, i, j, evdw / h.decomp_divisor);
        }
        double* fi = f + 3 * (i - 1);
        double* fj = f + 3 * (j - 1);
        for (int a = 0; a < 3; ++a) {
            // The separation d points from i to j, so a positive df is a repulsion that pushes j
            // along d and i the opposite way by the same amount.
            const double g = df * d[a];
            fj[a] += g;
            fi[a] -= g;
            for (int b = 0; b < 3; ++b)
                s.virial[a + 3 * b] -= g * d[b];
        }
        return Pair_sums{eel, evdw};
    };
    Pair_sums sum;
    const terms::Term_sinks sinks{nullptr, vir, nullptr};
    // Only first 0 with stride 1 covers the whole list. With first 1 and stride 4, for example,
    // this call takes entries 1, 5, 9 and so on, counted from 0.
    if (first != 0 || stride != 1) {
        // A share of the pairs (every stride-th from first), in order on this thread.
        for (std::int32_t n = first; n < nentries; n += stride)
            sum += pair(n, frc, sinks);
    } else {
        // The hooks take the pairs one by one, in order.
        const bool hooks = h.dcdr != nullptr || h.code_el != 0;
        const int nthreads =
            hooks ? 1 : terms::term_threads(nentries, bonded::block_size, least_pair_blocks);
        // Gives the atom range touched by entries n0 to n1. It is widened once over the first
        // atoms and once over the second, each read with a step of 3 integers.
        const auto span = [&](std::int32_t n0, std::int32_t n1, std::int64_t& lo,
                              std::int64_t& hi) {
            for (const std::int32_t* a : {list, list + 1})
                terms::widen_to_atoms(a, 3, n0, n1, lo, hi);
        };
        sum = terms::sum_blocks_on_threads<Pair_sums>(nentries, bonded::block_size, nthreads, frc,
                                                      sinks, span, pair);
    }
    e.elec += sum.elec;
    e.vdw += sum.vdw;
}

// The stored offset is 1-based, hence the subtraction.
const std::int32_t* work_list(const std::int32_t* ix) {
    return ix + (fr_ptr.nb14_off - 1);
}

} // namespace

// The empty hooks hold null pointers and zero codes, so neither dE/dq nor pair energies are
// reported on this route.
void do_14_cg(const std::int32_t* list, std::int32_t nentries, const Nb14_params& p,
              const double* crd, double* frc, Nb14_energy& e, double* vir_14, std::int32_t eedmeth,
              std::int32_t first, std::int32_t stride) {
    cg_kernel(list, nentries, p, crd, frc, e, vir_14, eedmeth, first, stride, {});
}

void get_14_cg(const Nb14_params& p, const double* crd, double* frc, Nb14_energy& e, double* vir_14,
               const std::int32_t* ix, std::int32_t first, std::int32_t stride,
               std::int32_t eedmeth) {
    e = {};
    if (flocntrl.term_14 == 0)
        return;
    std::fill(vir_14, vir_14 + 9, 0.0);
    const auto& ln = terms::links;
    // Working on a copy lets the charge pointer change for this call without touching the caller's
    // parameters.
    Nb14_params q = p;
    if (ln.ifcr != 0 && ln.cropt == 0 && ln.cr_charge != nullptr)
        q.charge = ln.cr_charge;
    Cg_hooks h;
    // Here cropt selects one of two treatments: at 0 the relocated charges replace the given ones,
    // otherwise the given charges stay and dE/dq is reported.
    if (ln.ifcr != 0 && ln.cropt != 0)
        h.dcdr = ln.cr_add_dcdr_factor;
    const auto& mdi = run_options::mdi;
    // The same codes as the 1-4 pairs of the dihedral term, whatever the electrostatics
    // method, so that the tables hold every 1-4 energy of a report step.
    if (ln.decpair != nullptr && decomp::recording(true)) {
        h.decpair = ln.decpair;
        // Mode 1 books both energies under one code, mode 2 keeps them apart, and mode 4 uses the
        // codes of mode 2 with the sign reversed. In other modes the codes stay 0 and the kernel
        // hands nothing over.
        if (mdi.idecomp == 1)
            h.code_el = h.code_vdw = 4;
        else if (mdi.idecomp == 2)
            h.code_el = 2, h.code_vdw = 3;
        else if (mdi.idecomp == 4)
            h.code_el = -2, h.code_vdw = -3;
        h.decomp_divisor = decomp::report_divisor();
    }
    cg_kernel(work_list(ix), fr_ptr.number_nb14, q, crd, frc, e, vir_14, eedmeth, first, stride, h);
}

// Runs on the calling thread and writes forces, fields and virial in place, pair by pair.
void do_14_dipole(const std::int32_t* list, std::int32_t nentries, const Nb14_params& p,
                  const Nb14_dipoles& dp, const double* crd, double* frc, Nb14_energy& e,
                  double* vir_14, std::int32_t first, std::int32_t stride) {
    // A list without entries may come with an empty dihedral table.
    const double s = dp.scaldip == 1 && nentries > first ? p.one_scee[0] : 1.0;
    for (std::int32_t n = first; n < nentries; n += stride) {
        const std::int32_t i = list[3 * n], j = list[3 * n + 1], t = list[3 * n + 2];
        const double* xi = crd + 3 * (i - 1);
        const double* xj = crd + 3 * (j - 1);
        const double d[3] = {xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const double r2inv = 1.0 / r2, rinv = std::sqrt(r2inv), r = r2 * rinv;
        const double r3inv = rinv * r2inv;
        const double scee = p.one_scee[t - 1], scnb = p.one_scnb[t - 1];
        const double qi = p.charge[i - 1], qj = p.charge[j - 1];
        const double* mi = dp.dipole + 3 * (i - 1);
        const double* mj = dp.dipole + 3 * (j - 1);
        // Factors of 1 mean no damping. They stay so for other values of induced and whenever
        // either atom has zero polarizability.
        double l3 = 1, l5 = 1, l7 = 1;
        // Only the damping forms 2 to 4 have damping factors.
        const bool damped = dp.induced >= 2 && dp.induced <= 4;
        if (damped && dp.polarizability[i - 1] != 0.0 && dp.polarizability[j - 1] != 0.0) {
            const double bb = dp.damping[i - 1] * dp.damping[j - 1];
            if (dp.induced == 2) {
                const double w = r2 * r / bb, x = std::exp(-w);
                l3 = 1 - x;
                l5 = 1 - (1 + w) * x;
                l7 = 1 - (1 + w + 0.6 * w * w) * x;
            } else if (dp.induced == 3) {
                const double u = r / bb, x = std::exp(-u);
                l3 = 1 - (1 + u + 0.5 * u * u) * x;
                l5 = l3 - (u * u * u / 6.0) * x;
                l7 = l5 - (u * u * u * u / 30.0) * x;
            } else if (dp.induced == 4) {
                const double u = r / bb;
                // From u = 1 outwards the factors stay 1, and l3 and l5 both reach 1 there, so
                // they join without a jump. At u = 0.5, l3 is 4 * 0.125 - 3 * 0.0625 = 0.3125 and
                // l5 is 0.0625.
                if (u < 1) {
                    const double u3 = u * u * u;
                    l3 = 4 * u3 - 3 * u3 * u;
                    l5 = u3 * u;
                    l7 = u3 * u / 5.0;
                }
            }
        }
        const double g3 = l3 * r3inv, g5 = 3.0 * l5 * r3inv * r2inv;
        // These are projections on the unnormalised separation; the missing powers of 1/r are
        // carried by g5.
        const double ai = mi[0] * d[0] + mi[1] * d[1] + mi[2] * d[2];
        const double aj = mj[0] * d[0] + mj[1] * d[1] + mj[2] * d[2];
        const double pp = qi * g3 + ai * g5, qq = qj * g3 - aj * g5;
        // Collects what shares the factor g3: the dipole-dipole product and the two charge-dipole
        // terms.
        const double dd = mi[0] * mj[0] + mi[1] * mj[1] + mi[2] * mj[2] + qj * ai - qi * aj;
        const std::int32_t ic = bonded::type_pair_index(p.iac[i - 1], p.iac[j - 1]);
        const double r6 = r2inv * r2inv * r2inv;
        const double f12 = p.cn1[ic - 1] * r6 * r6, f6 = p.cn2[ic - 1] * r6;
        e.elec += scee * qi * qj * rinv;
        e.vdw += (f12 - f6) * scnb;
        e.dipole += s * (g3 * dd - ai * aj * g5);
        const double g =
            s * (g5 * dd - 15.0 * l7 * r3inv * r2inv * r2inv * ai * aj) + scee * qi * qj * r3inv;
        const double gv = (12.0 * f12 - 6.0 * f6) * r2inv * scnb;
        double* fi = frc + 3 * (i - 1);
        double* fj = frc + 3 * (j - 1);
        double* ei = dp.field + 3 * (i - 1);
        double* ej = dp.field + 3 * (j - 1);
        double F[3];
        for (int a = 0; a < 3; ++a) {
            // The first part points along the dipoles and the second along the separation. The
            // force is therefore not parallel to d in general, and the virial below has to use F
            // itself, not a scalar times d.
            F[a] = s * (pp * mj[a] - qq * mi[a]) + (g + gv) * d[a];
            fj[a] += F[a];
            fi[a] -= F[a];
            ei[a] -= s * ((qj * r3inv - aj * g5) * d[a] + g3 * mj[a]);
            ej[a] -= s * (g3 * mi[a] - (qi * r3inv + ai * g5) * d[a]);
        }
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                vir_14[a + 3 * b] -= F[a] * d[b];
    }
}

// Follows the order of get_14_cg, but uses the charges as given and has no side outputs.
void get_14_dipole(const Nb14_params& p, const Nb14_dipoles& d, const double* crd, double* frc,
                   Nb14_energy& e, double* vir_14, const std::int32_t* ix, std::int32_t first,
                   std::int32_t stride) {
    e = {};
    if (flocntrl.term_14 == 0)
        return;
    std::fill(vir_14, vir_14 + 9, 0.0);
    do_14_dipole(work_list(ix), fr_ptr.number_nb14, p, d, crd, frc, e, vir_14, first, stride);
}

} // namespace kestro

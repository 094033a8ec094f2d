/*
 * Picks the parameter set of the active method and copies its element tables into flat arrays
 * indexed by atom, by atom type or by pair of types. method_set comes first, and its flags steer
 * the per-atom, sp and d routines, which use the set pointer without testing it. The arrays count
 * from 1 with the first index running fastest. User overrides must already be in the tables,
 * because later changes there do not reach values already copied. An element without the needed
 * parameters ends the run, except in the OPNQ step, which only marks it.
 */
#include "xjq/qm2_atom_params.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kestro/core/input_checks.h"
#include "lib/units.h"
#include "xjq/mndo_charge_separation.h"

namespace kestro::qm2_load_params {
namespace {

constexpr int out = units::run_log;
constexpr double ev_to_kcal = 23.061;
constexpr double hartree_ev = 27.21;
// Half of hartree_ev; the two must change together, as multipole_parameters uses both.
constexpr double half_hartree_ev = 13.605;
constexpr double sqrt3 = 1.7320508075688772;

// The log line has to be written first, because kestro_bomb does not return.
[[noreturn]] void unsupported(std::string_view method_line, std::string_view hint,
                              const char* routine) {
    units::write(out, "(a)", {method_line});
    kestro_bomb(routine, "UNSUPPORTED ELEMENT", hint);
}

} // namespace

// The first set flag in this order wins. The result points into t, so t must outlive it, and later
// writes to the tables show through it. The flags are positional: pddg, d_orbitals, pm6, carb1,
// gaussians.
Method_set method_set(qm2_parameters::Tables& t, const qmmm_qmtheorymodule::Qmtheorytype& q) {
    if (q.MNDO != 0)
        return {&t.mndo, "MNDO"};
    if (q.MNDO_D != 0)
        return {&t.mndod, "MNDOD", false, true};
    if (q.AM1 != 0)
        return {&t.am1, "AM1", false, false, false, false, true};
    if (q.AM1_D != 0)
        return {&t.am1d, "AM1D", false, true, false, false, true};
    // These variants share the PM3 tables; only PM3_CARB1 also raises a flag, and the MAIS terms
    // are added in sp_type_parameters.
    if ((q.PM3 | q.PM3_CARB1 | q.PM3_ZNB | q.PM3_MAIS) != 0)
        return {&t.pm3, "PM3", false, false, false, q.PM3_CARB1 != 0, true};
    if (q.PM6 != 0)
        return {&t.pm6, "PM6", false, true, true, false, true};
    if (q.PDDG_PM3 != 0)
        return {&t.pddgpm3, "PDDG-PM3", true, false, false, false, true};
    if (q.PDDG_PM3_08 != 0)
        return {&t.pddgpm3_08, "PDDG-PM3_08", true, false, false, false, true};
    if (q.PDDG_MNDO != 0)
        return {&t.pddgmndo, "PDDG-MNDO", true};
    if (q.RM1 != 0)
        return {&t.rm1, "RM1", false, false, false, false, true};
    return {};
}

double eisol_formula(int ns, int np, double uss, double upp, double gss, double gsp, double gpp,
                     double gp2, double hsp) {
    // A p shell with np electrons and one with np holes give the same m, so np = 2 and np = 4
    // share g; only pairs, 1 against 6, tells them apart.
    const int m = std::min(np, 6 - np);
    const double g = 0.5 * static_cast<double>(m * (m - 1) / 2);
    const int pairs = np * (np - 1) / 2;
    return ns * uss + np * upp + std::max(ns - 1, 0) * gss + ns * np * gsp - g * gpp +
           (pairs + g) * gp2 - np * hsp;
}

// Gets dd and qq in closed form from the orbital exponents and am from gss, then solves one
// equation each for ad and aq. Elements other than hydrogen need nonzero zs and zp, since the
// start values below divide by powers of dd and qq.
Multipole multipole_parameters(int z, double gss, double gpp, double gp2, double hsp, double zs,
                               double zp, int n) {
    Multipole m{};
    // With both exponents zero the dd formula would be 0/0, so dd and qq stay 0. For n = 2 and zs
    // = zp = 1, dd is 5 * 32 / (64 sqrt3) = 1.443 and qq is sqrt(30 / 20) = 1.225.
    if (zs != 0.0 || zp != 0.0) {
        m.dd =
            (2 * n + 1) * std::pow(4.0 * zs * zp, n + 0.5) / (std::pow(zs + zp, 2 * n + 2) * sqrt3);
        m.qq = zp != 0.0 ? std::sqrt((4.0 * n * n + 6.0 * n + 2.0) / 20.0) / zp : 0.0;
    }
    m.am = gss != 0.0 ? half_hartree_ev / gss : 0.0;
    // Hydrogen returns before the root searches: without a p exponent dd is 0 and the first start
    // value would divide by zero.
    if (z == 1) {
        m.ad = m.aq = m.am;
        return m;
    }
    const double dd = m.dd, qq = m.qq;
    const auto fd = [dd](double x) {
        return 0.5 * x - 0.5 / std::sqrt(4.0 * dd * dd + 1.0 / (x * x));
    };
    // For small x, fd(x) is close to dd^2 x^3, so the cube root solves that leading term and
    // starts the search near the root. The target is hsp in hartree.
    const double x = secant_root(fd, hsp / hartree_ev, std::cbrt(hsp / (dd * dd * hartree_ev)));
    m.ad = 0.5 / x;
    // The floor of 0.1 eV keeps the fifth root below real when gp2 reaches or exceeds gpp: 11.0
    // and 10.9 give 0.05, which is raised to 0.1.
    const double g = std::max(0.5 * (gpp - gp2), 0.1);
    const auto fq = [qq](double y) {
        return 0.25 * y - 0.5 / std::sqrt(4.0 * qq * qq + 1.0 / (y * y)) +
               0.25 / std::sqrt(8.0 * qq * qq + 1.0 / (y * y));
    };
    // The lower powers of y cancel in fq and leave 3 qq^4 y^5 for small y. The start value solves
    // that term, since 1306.08 / 16 is 3 times 27.21.
    const double y =
        secant_root(fq, g / hartree_ev, std::pow(16.0 * g / (std::pow(qq, 4) * 1306.08), 0.2));
    m.aq = 0.5 / y;
    return m;
}

// Fills the arrays that hold one block per QM atom and subtracts each atom's energy from
// heat_of_form_const. That sum is not reset here, so the caller sets its start value, and a second
// call would subtract the energies again.
void per_atom_parameters(qm2_params_module::Qm2_params_type& p, const Method_set& method,
                         const qm2_parameters::Tables& t,
                         std::span<const std::int32_t> atomic_numbers, std::int32_t qmmm_int) {
    const qm2_parameters::Parameter_set& s = *method.set;
    const qm2_parameters::Parameter_set& carb1 = t.pm3carb1;
    const bool needs_alp = method.pm6 && qmmm_int >= 1 && qmmm_int <= 4;
    for (std::size_t k = 0; k < atomic_numbers.size(); ++k) {
        const int i = static_cast<int>(k) + 1;
        const int z = atomic_numbers[k];
        // The range test must stay first: the lookups after it use z as an index and are skipped
        // when it fails.
        if (z < 1 || z > qm2_parameters::nelements || !s.supported(z) ||
            (needs_alp && !t.pm6_alp_present(z))) {
            units::write(out, "(a,i6,a,i4,a)",
                         {"QMMM: Atom number: ", i, " has atomic number ", z, "."});
            unsupported("QMMM: There are no " + std::string(method.name) +
                            " parameters for this element. Sorry.",
                        "QM " + std::string(method.name) + " NOT AVAILABLE FOR THIS ATOM",
                        "qm2_load_params_and_allocate");
        }
        // The carbohydrate variant replaces only hydrogen and oxygen values; its betas are swapped
        // in later, by sp_type_parameters.
        const bool own_carb1 = method.carb1 && (z == 1 || z == 8);
        const double uss = own_carb1 ? carb1.uss(z) : s.uss(z);
        const double upp = own_carb1 ? carb1.upp(z) : s.upp(z);
        const double alp = own_carb1 ? carb1.alp(z) : s.alp(z);
        double eisol = 0;
        // PDDG methods take a tabulated energy. PM6 does so only where the table entry is not
        // zero, and otherwise falls through to the formula.
        if (method.pddg)
            eisol = s.elec_eng(z);
        else if (method.pm6 && std::abs(s.eisol(z)) > 1e-9)
            eisol = s.eisol(z);
        else
            eisol = eisol_formula(t.ios(z), t.iop(z), uss, upp, s.gss(z), s.gsp(z), s.gpp(z),
                                  s.gp2(z), s.hsp(z));
        p.heat_of_form_const -= ev_to_kcal * eisol;

        const Multipole m = multipole_parameters(z, s.gss(z), s.gpp(z), s.gp2(z), s.hsp(z),
                                                 s.s_orb_exp(z), s.p_orb_exp(z), t.nsshell(z));
        const double mp[5] = {m.dd, m.qq, m.am, m.ad, m.aq};
        // Blocks are six long but five values are written: atom 2 fills 7 to 11, and this routine
        // leaves 12 alone.
        for (int r = 0; r < 5; ++r)
            p.atom_multipole(6 * (i - 1) + r + 1) = mp[r];
        // The integrals are stored with their factors already applied, so code that reads this
        // array must not scale them again.
        const double onec[5] = {0.5 * s.gss(z), s.gsp(z), 0.5 * s.gpp(z), 1.25 * s.gp2(z),
                                0.5 * s.hsp(z)};
        for (int r = 0; r < 5; ++r)
            p.atom_onec_2e(5 * (i - 1) + r + 1) = onec[r];
        p.atom_alpha(i) = alp;
        p.atom_uspd(3 * (i - 1) + 1) = uss;
        p.atom_uspd(3 * (i - 1) + 2) = upp;
        // Methods without d orbitals leave the third slot of the block untouched.
        if (method.d_orbitals)
            p.atom_uspd(3 * (i - 1) + 3) = s.udd(z);
        if (method.pddg) {
            p.atom_pddg_e1(i) = s.pddge1(z);
            p.atom_pddg_e2(i) = s.pddge2(z);
        }
    }
}

namespace {

// Copies the QM-MM interface factors, two slots per type, so type 2 fills 3 and 4. A qmmm_int of 4
// selects the second table family, the only one with a rho; the other stores 0.
void interface_factors(qm2_params_module::Qm2_params_type& p, const qm2_parameters::Tables& t,
                       std::span<const std::int32_t> types, std::int32_t qmmm_int) {
    const bool second = qmmm_int == 4;
    const auto& supported = second ? t.supported_pm3mmx2 : t.supported_pm3mmx;
    const auto& f1 = second ? t.scale_f1_pm3mmx2 : t.scale_f1_pm3mmx;
    const auto& f2 = second ? t.scale_f2_pm3mmx2 : t.scale_f2_pm3mmx;
    const std::string name = second ? "PM3/MMX2" : "PM3/MM*";
    for (std::size_t k = 0; k < types.size(); ++k) {
        const int ti = static_cast<int>(k) + 1, z = types[k];
        if (!supported(z)) {
            units::write(out, "(a,i4,a)", {"QMMM: Atom with atomic number ", z, "."});
            unsupported("QMMM: There are no " + name + " parameters for this element. Sorry.",
                        "QM " + name + " NOT AVAILABLE FOR THIS ATOM",
                        second ? "qm2_load_params" : "qm2_load_params_and_allocate");
        }
        for (int slot = 1; slot <= 2; ++slot) {
            p.mmx_scale_f1(2 * (ti - 1) + slot) = f1(slot, z);
            p.mmx_scale_f2(2 * (ti - 1) + slot) = f2(slot, z);
        }
        p.mmx_rho(ti) = second ? t.rho_pm3mmx2(z) : 0.0;
    }
}

void mais_terms(qm2_params_module::Qm2_params_type& p, const qm2_parameters::Tables& t,
                std::span<const std::int32_t> types) {
    const std::int64_t nt = static_cast<std::int64_t>(types.size());
    // Flat index of (a, b, k) with a fastest: for three types (2, 1, 1) is 2, (1, 2, 1) is 4 and
    // (2, 1, 3) is 20.
    const auto at = [nt](int a, int b, int k) { return ((k - 1) * nt + (b - 1)) * nt + a; };
    for (int a = 1; a <= nt; ++a)
        for (int b = 1; b <= a; ++b) {
            const int za = types[a - 1], zb = types[b - 1];
            // Testing za alone is enough, because the outer loop brings each type to position a,
            // and type b has had its turn by then.
            if (!t.supported_pm3mais(za)) {
                units::write(out, "(a,i6,a,i4,a)",
                             {"QMMM: Atom number: ", a, " has atomic number ", za, "."});
                units::write(
                    out, "(a,i4,a)",
                    {"QMMM: There are no PM3-MAIS parameters for atomic number ", za, ". Sorry."});
                kestro_bomb("qm2_load_params_and_allocate", "UNSUPPORTED ELEMENT",
                            "QM PM3-MAIS NOT AVAILABLE FOR THIS ATOM");
            }
            // The pair table is read with the larger atomic number first, so hydrogen and oxygen
            // are looked up as (8, 1); the value then goes to both (a, b) and (b, a).
            const int hi = std::max(za, zb), lo = std::min(za, zb);
            for (int k = 1; k <= 3; ++k) {
                p.mais_alpha_ab(at(a, b, k)) = p.mais_alpha_ab(at(b, a, k)) =
                    t.alpab_pm3mais(hi, lo, k);
                p.mais_beta_ab(at(a, b, k)) = p.mais_beta_ab(at(b, a, k)) =
                    t.betab_pm3mais(hi, lo, k);
                p.mais_gamma_ab(at(a, b, k)) = p.mais_gamma_ab(at(b, a, k)) =
                    t.gamab_pm3mais(hi, lo, k);
            }
        }
}

} // namespace

void sp_type_parameters(qm2_params_module::Qm2_params_type& p, const Method_set& method,
                        qm2_parameters::Tables& t, const qmmm_qmtheorymodule::Qmtheorytype& q,
                        std::span<const std::int32_t> types, std::int32_t qmmm_int) {
    qm2_parameters::Parameter_set& s = *method.set;
    const int nt = static_cast<int>(types.size());
    for (int a = 1; a <= nt; ++a) {
        const int z = types[a - 1];
        p.s_exp(a) = s.s_orb_exp(z);
        p.p_exp(a) = s.p_orb_exp(z);
        if (method.gaussians) {
            p.gauss_count(a) = s.num_fn(z);
            for (int k = 1; k <= 4; ++k) {
                p.gauss_k(4 * (a - 1) + k) = s.fn1(k, z);
                p.gauss_l(4 * (a - 1) + k) = s.fn2(k, z);
                p.gauss_m(4 * (a - 1) + k) = s.fn3(k, z);
            }
        }
    }
    // This must precede the beta sums, which read the same PM3 table through s. It changes the
    // shared table itself, so the new betas stay there after the call.
    if (method.carb1)
        for (const int z : {1, 8}) {
            t.pm3.betas(z) = t.pm3carb1.betas(z);
            t.pm3.betap(z) = t.pm3carb1.betap(z);
        }
    // Runs over the full square because beta_sp is not symmetric: it adds the s value of a to the
    // p value of b.
    for (int a = 1; a <= nt; ++a)
        for (int b = 1; b <= nt; ++b) {
            const int za = types[a - 1], zb = types[b - 1];
            const std::int64_t ab = std::int64_t{b - 1} * nt + a;
            p.beta_ss(ab) = s.betas(za) + s.betas(zb);
            p.beta_sp(ab) = s.betas(za) + s.betap(zb);
            p.beta_pp(ab) = s.betap(za) + s.betap(zb);
            if (method.pddg) {
                const double ca = t.core_chg(za), cb = t.core_chg(zb);
                // Weights by core charge add up to 1: charges 4 and 6 give 0.4 and 0.6, and a pair
                // of equal types gives 0.5 each.
                const double wa = ca / (ca + cb), wb = cb / (ca + cb);
                p.pddg_c11(ab) = s.pddgc1(za) * wa + s.pddgc1(zb) * wb;
                p.pddg_c12(ab) = s.pddgc1(za) * wa + s.pddgc2(zb) * wb;
                p.pddg_c21(ab) = s.pddgc2(za) * wa + s.pddgc1(zb) * wb;
                p.pddg_c22(ab) = s.pddgc2(za) * wa + s.pddgc2(zb) * wb;
            }
        }
    // Compares addresses, so t must be the object that method_set was given; the PDDG and AM1 sets
    // do not pass.
    const bool pm3_family = method.set == &t.pm3;
    if (pm3_family && (qmmm_int == 3 || qmmm_int == 4))
        interface_factors(p, t, types, qmmm_int);
    if (pm3_family && q.PM3_MAIS != 0)
        mais_terms(p, t, types);
}

void d_type_parameters(qm2_params_module::Qm2_params_type& p, const Method_set& method,
                       const qm2_parameters::Tables& t, std::span<const std::int32_t> types) {
    const qm2_parameters::Parameter_set& s = *method.set;
    const int nt = static_cast<int>(types.size());
    const bool am1d = method.set == &t.am1d;
    if (method.pm6)
        for (int a = 1; a <= nt; ++a) {
            p.type_f0sd(a) = s.f0sd(types[a - 1]);
            p.type_g2sd(a) = s.g2sd(types[a - 1]);
        }
    // Fills the six beta sums of type a with each type b, reading only element tables, so the two
    // places that call it get the same values.
    const auto beta_sums = [&](int a) {
        for (int b = 1; b <= nt; ++b) {
            const int za = types[a - 1], zb = types[b - 1];
            const std::int64_t ab = std::int64_t{b - 1} * nt + a;
            p.beta_ss(ab) = s.betas(za) + s.betas(zb);
            p.beta_sp(ab) = s.betas(za) + s.betap(zb);
            p.beta_sd(ab) = s.betas(za) + s.betad(zb);
            p.beta_pp(ab) = s.betap(za) + s.betap(zb);
            p.beta_pd(ab) = s.betap(za) + s.betad(zb);
            p.beta_dd(ab) = s.betad(za) + s.betad(zb);
        }
    };
    for (int a = 1; a <= nt; ++a) {
        const int z = types[a - 1];
        if (method.pm6)
            p.gauss_count(a) = s.num_fn(z);
        p.s_exp(a) = s.s_orb_exp(z);
        p.p_exp(a) = s.p_orb_exp(z);
        p.d_exp(a) = s.d_orb_exp(z);
        p.s_exp_tail(a) = s.s_orb_exp_tail(z);
        p.p_exp_tail(a) = s.p_orb_exp_tail(z);
        p.d_exp_tail(a) = s.d_orb_exp_tail(z);
        p.type_gss(a) = s.gss(z);
        p.type_hsp(a) = s.hsp(z);
        // Unlike g in multipole_parameters, this half difference has no lower limit.
        p.type_hpp(a) = 0.5 * (s.gpp(z) - s.gp2(z));
        if (am1d)
            p.type_gnn(a) = s.gnn(z);
        std::array<double, 6> dd{};
        std::array<double, 9> po{};
        // Takes the type number a, not the atomic number z.
        mndochargeseparation::getddandpho(a, dd, po);
        for (int k = 1; k <= 6; ++k)
            p.type_dd(6 * std::int64_t{a - 1} + k) = dd[static_cast<std::size_t>(k - 1)];
        for (int k = 1; k <= 9; ++k)
            p.type_po(9 * std::int64_t{a - 1} + k) = po[static_cast<std::size_t>(k - 1)];
        // A nonzero tabulated core value replaces the ninth term, so this has to follow the copy
        // loop, which would otherwise overwrite it.
        if (std::abs(s.rho_core(z)) > 1e-5)
            p.type_po(9 * std::int64_t{a - 1} + 9) = s.rho_core(z);
        if (!method.pm6)
            beta_sums(a);
        if (method.gaussians) {
            if (am1d)
                p.gauss_count(a) = s.num_fn(z);
            for (int k = 1; k <= 4; ++k) {
                p.gauss_k(4 * (a - 1) + k) = s.fn1(k, z);
                p.gauss_l(4 * (a - 1) + k) = s.fn2(k, z);
                p.gauss_m(4 * (a - 1) + k) = s.fn3(k, z);
            }
        }
    }
    if (!method.pm6)
        return;
    for (int a = 1; a <= nt; ++a)
        beta_sums(a);
    // Visits each pair once and stores the value at both (a, b) and (b, a), with the larger atomic
    // number first in the lookup.
    for (int a = 1; a <= nt; ++a)
        for (int b = 1; b <= a; ++b) {
            const int hi = std::max(types[a - 1], types[b - 1]);
            const int lo = std::min(types[a - 1], types[b - 1]);
            const std::int64_t ab = std::int64_t{b - 1} * nt + a, ba = std::int64_t{a - 1} * nt + b;
            p.pm6_alpha_ab(ab) = p.pm6_alpha_ab(ba) = t.alpab_pm6(hi, lo);
            p.pm6_x_ab(ab) = p.pm6_x_ab(ba) = t.xab_pm6(hi, lo);
        }
}

void opnq_parameters(qm2_params_module::Qm2_params_type& p, const qm2_parameters::Tables& t,
                     std::span<const std::int32_t> types) {
    for (std::size_t k = 0; k < types.size(); ++k) {
        const int a = static_cast<int>(k) + 1, z = types[k];
        p.opnq_supported(a) = t.qxd_supported(z) ? 1 : 0;
        // An unsupported type is marked 0 and its other slots keep what they held, so readers must
        // test opnq_supported before using them.
        if (!t.qxd_supported(z))
            continue;
        p.opnq_s(a) = t.qxd_s(z);
        p.opnq_z0(a) = t.qxd_z0(z);
        p.opnq_zq(a) = t.qxd_zq(z);
        p.opnq_d0(a) = t.qxd_d0(z);
        p.opnq_dq(a) = t.qxd_dq(z);
        p.opnq_q0(a) = t.qxd_q0(z);
        p.opnq_qq(a) = t.qxd_qq(z);
        p.opnq_neff(a) = t.qxd_neff(z);
    }
}

} // namespace kestro::qm2_load_params

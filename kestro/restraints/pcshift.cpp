/*
 * Computes proton shifts from the tensors of the paramagnetic centres and turns their misfit to
 * the observed values into an energy and forces. The first call of pcshift, or the first after
 * pcshift_reset, reads and checks the input. The routines share the state in simplex, so order
 * matters: refresh_positions copies the coordinates, compute_shifts derives shifts from them, and
 * derivshift and the reports use those shifts. Forces wait in derive until pcshift adds them to f.
 */
#include "kestro/restraints/pcshift.h"

#include <cmath>
#include <span>
#include <string>
#include <tuple>

#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/option_group.h"
#include "kestro/restraints/observable_input.h"
#include "kestro/restraints/pearsn.h"
#include "kestro/restraints/restraint_tables.h"
#include "lib/fixed_text.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::restraints {

// Angles are in radians. The rows are three orthonormal axes: zero angles give the identity, and
// theta = pi/2 alone gives (1,0,0), (0,0,1), (0,-1,0). pcs_shift mixes projections on these rows
// with the squared length of the unrotated vector, which is consistent only while the rows stay
// orthonormal.
Pcs_tensor pcs_tensor(double phi, double theta, double omega, double a1, double a2) {
    const double cp = std::cos(phi), sp = std::sin(phi), ct = std::cos(theta), st = std::sin(theta),
                 co = std::cos(omega), so = std::sin(omega);
    Pcs_tensor t;
    t.rows[0] = {cp * co, sp * co, so};
    t.rows[1] = {-sp * ct - cp * so * st, cp * ct - sp * so * st, co * st};
    t.rows[2] = {sp * st - cp * so * ct, -cp * st - sp * so * ct, co * ct};
    t.a1 = a1;
    t.a2 = a2;
    return t;
}

// Projects d on the tensor axes and evaluates the axial and rhombic terms over r^5, so the shift
// falls off as 1/r^3. With zero angles, a1 = 1, a2 = 0 and d = (0,0,2), num is 3*4 - 4 = 8, r5 is
// 32 and the shift is 0.25; d = (2,0,0) gives -0.125. The caller must exclude d = 0, which would
// divide by zero.
double pcs_shift(const Pcs_tensor& t, const std::array<double, 3>& d, std::array<double, 3>* grad) {
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double q[3];
    for (int k = 0; k < 3; ++k)
        q[k] = t.rows[k][0] * d[0] + t.rows[k][1] * d[1] + t.rows[k][2] * d[2];
    const double num = t.a1 * (3 * q[2] * q[2] - r2) + 1.5 * t.a2 * (q[0] * q[0] - q[1] * q[1]);
    const double r = std::sqrt(r2), r5 = r2 * r2 * r;
    if (grad)
        for (int k = 0; k < 3; ++k) {
            // Quotient rule: dn is the derivative of num, and the second term comes from r^-5. For
            // the 0.25 example along z, dn = 12 - 4 = 8, giving 8/32 - 5*8*2/128 = -0.375.
            const double dn = t.a1 * (6 * q[2] * t.rows[2][k] - 2 * d[k]) +
                              3 * t.a2 * (q[0] * t.rows[0][k] - q[1] * t.rows[1][k]);
            (*grad)[k] = dn / r5 - 5 * num * d[k] / (r5 * r2);
        }
    return num / r5;
}

} // namespace kestro::restraints

namespace kestro {

namespace {

using restraints::max_centres;
using restraints::max_pcs_protons;
using restraints::simplex;
constexpr int input_unit = 37;
constexpr const char* term = "pcshift";

bool read_pending = true;
std::vector<double> derive;                     // force accumulator, 3 per atom
std::vector<std::array<double, 3>> accumulated; // per proton: shift gradient times the error

// Proton minus centre, so a derivative with respect to this vector is also the derivative with
// respect to the proton's coordinates.
std::array<double, 3> offset(int proton, int centre) {
    const auto& s = simplex;
    return {s.px[proton] - s.cx[centre], s.py[proton] - s.cy[centre], s.pz[proton] - s.cz[centre]};
}

// The computed shift of every proton; groups share their mean. A proton on a centre gets
// nothing from it.
void compute_shifts() {
    auto& s = simplex;
    std::fill(s.shift.begin(), s.shift.begin() + s.nprot, 0.0);
    for (int k = 0; k < s.nfe; ++k) {
        const restraints::Pcs_tensor t =
            restraints::pcs_tensor(s.optphi[k], s.opttet[k], s.optomg[k], s.opta1[k], s.opta2[k]);
        for (int j = 0; j < s.nprot;) {
            // Only the first member's mltpro sets the group length, and the members must follow
            // one another in the list. Contributions 0.3, 0.6 and 0.9 in a group of three give 0.6
            // to each member. read_input has checked that j + m stays within nprot.
            const int m = s.mltpro[j] >= 2 ? s.mltpro[j] : 1;
            double sum = 0;
            for (int i = j; i < j + m; ++i) {
                const std::array<double, 3> d = offset(i, k);
                if (d[0] != 0 || d[1] != 0 || d[2] != 0)
                    sum += restraints::pcs_shift(t, d, nullptr);
            }
            // Adds rather than assigns, because the shift is the sum over the centres.
            for (int i = j; i < j + m; ++i)
                s.shift[i] += sum / m;
            j += m;
        }
    }
}

// Distance outside the tolerance band, negative inside it. Observed 1.0, computed 1.5 and
// tolerance 0.2 give 0.3; a computed value of 1.1 gives -0.1. Callers treat only positive values
// as violations.
double excess(int i) {
    return std::abs(simplex.shift[i] - simplex.obs[i]) - simplex.tolpro[i];
}

// The group size as a divisor: a proton outside a group (mltpro 0 or 1) counts once.
double size_of(int i) {
    // Reads the proton's own entry, unlike the group loops, so each member of a group of three
    // needs mltpro 3. Three equal violations then sum to the weight of one.
    return simplex.mltpro[i] >= 2 ? simplex.mltpro[i] : 1.0;
}

// The violation count and residual of the current shifts, printed: the full block on the
// first call after the input, the short line afterwards.
void residual_report() {
    auto& s = simplex;
    s.violations = 0;
    s.residual = 0;
    for (int i = 0; i < s.nprot; ++i) {
        const double e = excess(i);
        if (e > 0) {
            ++s.violations;
            // This residual is quadratic whatever ipnlty is, and leaves out optkon, so it is not
            // the energy of derivshift.
            s.residual += s.wt[i] * e * e / size_of(i);
        }
    }
    if (s.calls_since_residual == 0) {
        units::write(6, "(1x,A)", {"TENSOR PARAMETERS"});
        // Degrees per radian, for printing only; the stored angles stay in radians.
        constexpr double deg = 57.29577951308232;
        for (int k = 0; k < s.nfe; ++k)
            units::write(6, "(1x,'PHI= ',f7.3,1x,'TETA= ',f7.3,1x,'OMEGA= ',f7.3)",
                         {s.optphi[k] * deg, s.opttet[k] * deg, s.optomg[k] * deg});
        for (int k = 0; k < s.nfe; ++k)
            units::write(6, "(1x,'A1= ',f9.3,1x,'A2= ',f9.3)", {s.opta1[k], s.opta2[k]});
        units::write(6, "(1x,' VIOLATIONS ',i6,1x,' RESIDUALS ',f10.5)",
                     {s.violations, s.residual});
    } else {
        units::write(6, "(15x,' VIOLATIONS ',i6,1x,' RESIDUALS ',f10.5)",
                     {s.violations, s.residual});
    }
}

void dispshift() {
    const auto& s = simplex;
    const int u = restraints::pcshift_report_unit;
    nmr_obs::ensure_scratch(u);
    units::write_list(u, {"           Visualizzazione degli shifts"});
    units::write_list(u, {"    Atom                Oss.       Calc.        Err."});
    for (int i = 0; i < s.nprot; ++i) {
        const double e = excess(i);
        if (e <= 0)
            continue;
        const double err = s.wt[i] * e * e / size_of(i);
        // The cutoff applies to the weighted squared excess, not to the shift difference. With
        // weight 1, group size 1 and excess 0.3, the row appears only if pencut is below 0.09.
        if (err > restraints::nmr1.pencut) {
            const std::string l = nmr_obs::label13(s.iprot[i]);
            units::write(u, "(1x,i4,1x,a13,1x,f9.5,1x,f9.5,1x,f9.5)",
                         {s.iprot[i], std::string_view(l), s.obs[i], s.shift[i], err});
        }
    }
}

// Shifts, energy, forces into derive and the correlation pairs.
void derivshift() {
    auto& s = simplex;
    // The shifts must be complete over all centres before the loop below, since each centre's
    // gradient is multiplied by the error of the total shift.
    compute_shifts();
    accumulated.assign(static_cast<std::size_t>(s.nprot), {0, 0, 0});
    for (int k = 0; k < s.nfe; ++k) {
        const restraints::Pcs_tensor t =
            restraints::pcs_tensor(s.optphi[k], s.opttet[k], s.optomg[k], s.opta1[k], s.opta2[k]);
        for (int j = 0; j < s.nprot; ++j) {
            const std::array<double, 3> d = offset(j, k);
            // The same exclusion as in compute_shifts: at zero distance the gradient would divide
            // by zero too.
            if (d[0] == 0 && d[1] == 0 && d[2] == 0)
                continue;
            std::array<double, 3> g{};
            restraints::pcs_shift(t, d, &g);
            // The factor is positive when the computed shift is too low, so the product with the
            // gradient points towards a higher shift.
            const double w = 2 * (s.obs[j] - s.shift[j]) / size_of(j);
            for (int c = 0; c < 3; ++c)
                accumulated[static_cast<std::size_t>(j)][c] += w * g[c];
        }
    }
    s.npairs = 0;
    double& energy = restraints::wremar.pcshift;
    for (int i = 0; i < s.nprot; ++i) {
        // Protons without a positive weight stay out of the energy, the forces and the
        // correlation. Those within tolerance still enter the correlation pairs, so npairs can
        // exceed the number of violations.
        if (s.wt[i] <= 0)
            continue;
        const std::int32_t ipnlty = restraints::nmr1.ipnlty;
        if (ipnlty != 1 && ipnlty != 2 && ipnlty != 3) {
            units::write_list(6, {"bad values for ipnlty:", ipnlty});
            mexit(6, 1);
        }
        const double e = excess(i);
        s.pair_obs[s.npairs] = s.obs[i];
        s.pair_calc[s.npairs] = s.shift[i];
        ++s.npairs;
        if (e > 0) {
            // Penalty type 2 is quadratic, 1 and 3 are linear in the excess. With optkon 10,
            // weight 1, excess 0.3 and size 1 this adds 0.9 or 3.0; size 3 divides either by
            // three.
            energy += s.optkon * s.wt[i] * (ipnlty == 2 ? e * e : e) / size_of(i);
            // Atom numbers start at 1: atom 5 owns entries 12 to 14.
            const std::size_t a = 3 * static_cast<std::size_t>(s.iprot[i] - 1);
            for (int c = 0; c < 3; ++c)
                derive[a + c] = s.optkon * s.wt[i] * accumulated[static_cast<std::size_t>(i)][c];
        }
    }
}

// Both lists are copied from x, three values per atom. Shifts computed without this step would
// belong to the previous coordinates.
void refresh_positions(const double* x) {
    auto& s = simplex;
    for (int k = 0; k < s.nfe; ++k) {
        const std::size_t a = 3 * static_cast<std::size_t>(s.centre_atom[k] - 1);
        s.cx[k] = x[a];
        s.cy[k] = x[a + 1];
        s.cz[k] = x[a + 2];
    }
    for (int i = 0; i < s.nprot; ++i) {
        const std::size_t a = 3 * static_cast<std::size_t>(s.iprot[i] - 1);
        s.px[i] = x[a];
        s.py[i] = x[a + 1];
        s.pz[i] = x[a + 2];
    }
}

void read_input(std::int32_t natom, const double* x) {
    auto& s = simplex;
    // A zero residual counter makes the residual_report below print the full tensor block.
    s.calls_since_residual = s.calls_since_table = 0;
    nmr_obs::open_input(input_unit, nmr_obs::pcshift_slot,
                        "(' Pseudocontact shifts will be read from file: ',a)");
    Fixed_text<3> nmpmc;
    option_group::Group g("pcshf");
    g.add("nprot", s.nprot)
        .add("nfe", s.nfe)
        .add_array("obs", std::span(s.obs))
        .add_array("wt", std::span(s.wt))
        .add_array("iprot", std::span(s.iprot))
        .add_array("tolpro", std::span(s.tolpro))
        .add_array("mltpro", std::span(s.mltpro))
        .add_array("optphi", std::span(s.optphi))
        .add_array("opttet", std::span(s.opttet))
        .add_array("optomg", std::span(s.optomg))
        .add_array("opta1", std::span(s.opta1))
        .add_array("opta2", std::span(s.opta2))
        .add("optkon", s.optkon)
        .add("nmpmc", nmpmc);
    const option_group::Result r = option_group::read(input_unit, g);
    units::close(input_unit);
    if (!r.ok())
        nmr_obs::refuse(term, "namelist reports error reading &pcshf" +
                                  (r.message.empty() ? std::string() : ": " + r.message));
    units::write_list(6, {"namelist no reports error "});
    // nprot and nfe are bounded before the checks and loops below use them as table lengths.
    if (s.nprot < 1 || s.nprot > max_pcs_protons) {
        units::write(6, "('nprot out of range:',2i5)", {s.nprot, max_pcs_protons});
        mexit(6, 1);
    }
    units::write_list(6, {"Number of Total protons ", s.nprot});
    units::write_list(6, {"Number of paramagnetic center ", s.nfe});
    if (s.nfe < 1 || s.nfe > max_centres)
        nmr_obs::refuse(term, "nfe = " + std::to_string(s.nfe) + " is not 1 to " +
                                  std::to_string(max_centres));
    nmr_obs::check_atoms(term, "iprot", s.iprot, s.nprot, natom);
    for (const auto& [key, v, n] : {std::tuple{"obs", std::span<const double>(s.obs), s.nprot},
                                    {"wt", s.wt, s.nprot},
                                    {"tolpro", s.tolpro, s.nprot},
                                    {"optphi", s.optphi, s.nfe},
                                    {"opttet", s.opttet, s.nfe},
                                    {"optomg", s.optomg, s.nfe},
                                    {"opta1", s.opta1, s.nfe},
                                    {"opta2", s.opta2, s.nfe}})
        nmr_obs::check_finite(term, key, v, n);
    if (!std::isfinite(s.optkon))
        nmr_obs::refuse(term, "optkon is not a finite number");
    // Walks the list group by group as compute_shifts does, so that its inner loops cannot pass
    // nprot. With nprot = 5, a group of 3 starting at the fourth proton is refused.
    for (int j = 0; j < s.nprot;) {
        const int m = s.mltpro[j] >= 2 ? s.mltpro[j] : 1;
        if (j + m > s.nprot)
            nmr_obs::refuse(
                term, "mltpro(" + std::to_string(j + 1) + ") = " + std::to_string(m) +
                          " runs past the last proton (nprot = " + std::to_string(s.nprot) + ")");
        j += m;
    }
    int centres = 0;
    const auto& names = memory_module::atom_name;
    for (std::int32_t a = 1; a <= natom; ++a) {
        if (names(a).view().substr(0, 3) != nmpmc.view())
            continue;
        // Tested before the store below, so centre_atom is not written past its end.
        if (++centres > max_centres)
            nmr_obs::refuse(term, "more than " + std::to_string(max_centres) +
                                      " atoms are named like the paramagnetic centre nmpmc = '" +
                                      std::string(nmpmc.view()) + "'");
        // Centres are numbered in atom order, so the k-th matching atom takes the k-th set of
        // angles and a1, a2 from the input.
        s.centre_atom[centres - 1] = a;
        const std::size_t k = 3 * static_cast<std::size_t>(a - 1);
        units::write_list(6, {"Coord. of paramagnetic center(s) : ", nmpmc.view()});
        units::write_list(6, {x[k], x[k + 1], x[k + 2]});
    }
    if (centres != s.nfe)
        nmr_obs::refuse(term, std::to_string(centres) + " atoms are named like nmpmc = '" +
                                  std::string(nmpmc.view()) +
                                  "', but nfe = " + std::to_string(s.nfe) + " centres are given");
    derive.assign(3 * static_cast<std::size_t>(natom), 0.0);
    refresh_positions(x);
    compute_shifts();
    residual_report();
    dispshift();
    // derivshift adds to the energy, so it has to start from zero here and again in pcshift.
    restraints::wremar.pcshift = 0;
    derivshift();
    // Cleared last, once the input has passed its checks and the first evaluation is done.
    read_pending = false;
}

} // namespace

void pcshift_reset() {
    read_pending = true;
}

void pcshift(std::int32_t natom, const double* x, double* f) {
    auto& s = simplex;
    // A negative natom is the request for the final table, not a count, so the input is then
    // checked against the system's own atom number.
    if (read_pending)
        read_input(natom > 0 ? natom : memory_module::memory.natom, x);
    refresh_positions(x);
    const int u = restraints::pcshift_report_unit;
    // The final request rewrites the report from its start and returns with f, the energy and the
    // counters untouched by the steps below.
    if (natom < 0) {
        nmr_obs::ensure_scratch(u);
        units::rewind(u);
        units::write_list(u, {" Final pseudocontact shifts"});
        dispshift();
        return;
    }
    // derivshift indexes derive by atom number, so it must cover all natom atoms before that call.
    if (derive.size() < 3 * static_cast<std::size_t>(natom))
        derive.assign(3 * static_cast<std::size_t>(natom), 0.0);
    restraints::wremar.pcshift = 0;
    derivshift();
    // True on the tenth call. The counter is reset after the report, because residual_report would
    // take zero as the sign to print the full block.
    if (++s.calls_since_residual > 9) {
        residual_report();
        s.calls_since_residual = 0;
    }
    // Every 1000th call the table is written again from the top of the scratch unit, replacing the
    // earlier one.
    if (++s.calls_since_table >= 1000) {
        nmr_obs::ensure_scratch(u);
        units::rewind(u);
        dispshift();
        s.calls_since_table = 0;
    }
    // Clearing after the transfer is essential: derivshift writes only the entries of violated
    // protons, so a proton that came back within tolerance would otherwise keep adding its old
    // force.
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(natom); ++k) {
        f[k] += derive[k];
        derive[k] = 0;
    }
    if (restraints::nmr1.step_report != 0) {
        units::write(6, "(40x,'Total pcshift constraint:',f8.2)", {restraints::wremar.pcshift});
        units::write(6, "(/21x,'#  Pearson r           rms error'/18x,35('-'))", {});
        double r = 0, prob = 0, z = 0, rms = 0, r1 = 0, rr = 0;
        std::int32_t n = 0;
        // The pairs come from the derivshift call above, so the statistics describe the current
        // coordinates and cover positively weighted protons only.
        pearsn(s.pair_obs, s.pair_calc, s.npairs, r, prob, z, rms, r1, rr, n);
        units::write(6, "(a18,i5,3f10.5)", {"pcshift correlation:", n, r, z, rms});
    }
}

} // namespace kestro

/*
 * Penalises residual dipolar couplings that leave their allowed range, with the alignment tensors
 * carried as extra coordinates that can move along with the atoms. At set-up alignread fills the
 * shared record align, checks it and seeds the tensors into x behind the atoms. From then on
 * align1 first copies the tensors back out of x, sums energy and forces over the couplings, and on
 * report steps finishes with the diagonalised tensors. The five places per data set have one fixed
 * order, shared by the seeding, the copying back and the tensor forces.
 */
#include "kestro/restraints/alignment.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "kestro/core/extra_logical.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/option_group.h"
#include "kestro/restraints/observable_input.h"
#include "kestro/restraints/restraint_tables.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::restraints {

void load_alignment_tensors(std::int32_t natom, const double* x) {
    auto& a = align;
    for (int k = 0; k < std::min(a.num_datasets, max_datasets); ++k) {
        // With natom = 100 the first data set starts at x[300] and the second at x[305]. The order
        // 11, 12, 22, 13, 23 must match the end of alignread and the fs entries in align1.
        const double* s = x + 3 * static_cast<std::size_t>(natom) + 5 * k;
        a.s11[k] = s[0];
        a.s12[k] = s[1];
        a.s22[k] = s[2];
        a.s13[k] = s[3];
        a.s23[k] = s[4];
        // The trace is zero by construction, so the third diagonal element has no place of its own
        // in x.
        a.s33[k] = -a.s11[k] - a.s22[k];
    }
}

} // namespace kestro::restraints

namespace kestro {

namespace {

using restraints::align;
using restraints::max_datasets;
using restraints::max_dipolar;
constexpr int input_unit = 37;
constexpr const char* term = "alignread";

// Eigenvalues (ascending) and eigenvectors (columns) of the packed upper 3x3 matrix.
void diagonalise(std::array<double, 6> packed, std::array<double, 3>& w, std::array<double, 9>& z,
                 const char* what) {
    const int n = 3, ldz = 3;
    int info = 0;
    std::array<double, 9> work{};
    // LAPACK takes the upper triangle packed by columns: 11, 12, 22, 13, 23, 33. It overwrites
    // that input, so the matrix comes in by value, and it needs 3n = 9 values of workspace. The
    // two trailing ones are the lengths of the character arguments.
    dspev_("V", "U", &n, packed.data(), w.data(), z.data(), &ldz, work.data(), &info, 1, 1);
    if (info != 0)
        nmr_obs::refuse("align1", std::string("diagonalisation of the ") + what +
                                      " failed (dspev info = " + std::to_string(info) + ")");
}

// Called once the coupling loop of align1 is done, so the printed total includes this step's
// penalties.
void tensor_report(std::int32_t natom, const double* x, const double* mass) {
    const int u = restraints::align_report_unit;
    units::write(u, "(40x,'Total align    constraint:',f8.2)", {restraints::wremar.align});
    std::array<double, 3> w{};
    std::array<double, 9> z{};
    for (int k = 0; k < align.num_datasets; ++k) {
        diagonalise(
            {align.s11[k], align.s12[k], align.s22[k], align.s13[k], align.s23[k], align.s33[k]}, w,
            z, "alignment tensor");
        units::write_list(u, {"Diagonalize the alignment matrix:"});
        // Eigenvector i is column i of z, stored in z[3i] to z[3i+2], and is printed beside its
        // eigenvalue.
        for (int i = 0; i < 3; ++i)
            units::write(u, "(f15.5,5x,3f12.5)", {w[i], z[3 * i], z[3 * i + 1], z[3 * i + 2]});
    }
    // The moments below are taken about the centre of mass, which therefore needs a pass over the
    // atoms of its own.
    double m = 0, c[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < natom; ++i) {
        m += mass[i];
        for (int k = 0; k < 3; ++k)
            c[k] += mass[i] * x[3 * i + k];
    }
    for (double& v : c)
        v = m > 0 ? v / m : 0.0;
    double ixx = 0, iyy = 0, izz = 0, ixy = 0, ixz = 0, iyz = 0;
    for (std::int32_t i = 0; i < natom; ++i) {
        const double dx = x[3 * i] - c[0], dy = x[3 * i + 1] - c[1], dz = x[3 * i + 2] - c[2];
        ixx += mass[i] * (dy * dy + dz * dz);
        iyy += mass[i] * (dx * dx + dz * dz);
        izz += mass[i] * (dx * dx + dy * dy);
        ixy -= mass[i] * dx * dy;
        ixz -= mass[i] * dx * dz;
        iyz -= mass[i] * dy * dz;
    }
    // The same packed order as for the alignment tensor: xx, xy, yy, xz, yz, zz.
    diagonalise({ixx, ixy, iyy, ixz, iyz, izz}, w, z, "inertia tensor");
    units::write_list(u, {"Diagonalize the moment of interia tensor:"});
    // The last column is the semi-axis of a uniform ellipsoid with the same mass and principal
    // moments. A sphere of radius R has three moments of 0.4 m R², so t = 1.2 m R², t - 2w = 0.4 m
    // R², and the root gives back R.
    const double t = w[0] + w[1] + w[2];
    for (int i = 0; i < 3; ++i)
        units::write(
            u, "(f15.5,5x,3f12.5,5x,f12.5)",
            {w[i], z[3 * i], z[3 * i + 1], z[3 * i + 2], std::sqrt(2.5 * (t - 2 * w[i]) / m)});
}

} // namespace

// Each count is checked before it serves as a loop bound or array index, and x is written after
// the last check. The caller's x must hold iscale values beyond the 3 natom atomic ones.
void alignread(std::int32_t natom, double* x) {
    nmr_obs::open_input(input_unit, nmr_obs::dipole_slot,
                        "(' Alignment info will be read from file: ',a)");
    units::write_list(6, {"Here are comments from the alignment input file:"});
    if (!nmr_obs::echo_comments(input_unit))
        nmr_obs::refuse(term, "namelist reports error reading &align");
    units::write_list(6, {});
    auto& a = align;
    // Defaults go in before the read, so a key missing from the group keeps them. A dij left at 0
    // makes align1 use the current interatomic distance.
    a.num_datasets = 1;
    a.dcut = static_cast<double>(0.1f);
    a.dwt.fill(1.0);
    a.dataset.fill(1);
    a.dobsu.fill(0);
    a.dobsl.fill(0);
    a.dij.fill(0);
    a.id.fill(0);
    a.jd.fill(0);
    a.freezemol = a.freezes = 0;
    option_group::Group g("align");
    g.add("ndip", a.ndip)
        .add_array("id", std::span(a.id))
        .add_array("jd", std::span(a.jd))
        .add_array("dobsu", std::span(a.dobsu))
        .add_array("dobsl", std::span(a.dobsl))
        .add_array("dataset", std::span(a.dataset))
        .add("num_datasets", a.num_datasets)
        .add_array("s11", std::span(a.s11))
        .add_array("s22", std::span(a.s22))
        .add_array("s12", std::span(a.s12))
        .add_array("s13", std::span(a.s13))
        .add_array("s23", std::span(a.s23))
        .add("dcut", a.dcut)
        .add_array("gigj", std::span(a.gigj))
        .add_array("dij", std::span(a.dij))
        .add_array("dwt", std::span(a.dwt))
        .add_logical("freezemol", a.freezemol)
        .add_logical("freezes", a.freezes);
    const option_group::Result r = option_group::read(input_unit, g);
    // Closed before the result is looked at, so the unit is released on a failed read as well.
    units::close(input_unit);
    if (!r.ok())
        nmr_obs::refuse(term, "namelist reports error reading &align" +
                                  (r.message.empty() ? std::string() : ": " + r.message));
    if (a.ndip > max_dipolar) {
        units::write_list(6, {"ndip is too big: ", a.ndip, max_dipolar});
        mexit(6, 1);
    }
    if (a.num_datasets > max_datasets) {
        units::write_list(6, {"num_datasets is too big: ", a.num_datasets, max_datasets});
        mexit(6, 1);
    }
    if (a.ndip < 0)
        nmr_obs::refuse(term, "ndip = " + std::to_string(a.ndip) + " is negative");
    if (a.num_datasets < 1 && a.ndip > 0)
        nmr_obs::refuse(term, "num_datasets = " + std::to_string(a.num_datasets) +
                                  " leaves the couplings without an alignment tensor");
    // ndip counts the couplings: one given past it would be left out without a word.
    for (std::int32_t i = a.ndip; i < max_dipolar; ++i)
        for (const auto& [key, atoms] : {std::pair{"id", &a.id}, {"jd", &a.jd}})
            if ((*atoms)[i] != 0)
                nmr_obs::refuse(term,
                                std::string(key) + "(" + std::to_string(i + 1) +
                                    ") = " + std::to_string((*atoms)[i]) +
                                    " gives a coupling beyond ndip = " + std::to_string(a.ndip) +
                                    "; ndip must count every coupling");
    // A count below 1 gets this far with ndip = 0; raising a negative one to 0 keeps the sizes and
    // loops below valid.
    a.num_datasets = std::max(a.num_datasets, 0);
    // align1 turns these numbers into offsets 3 (id - 1) into x and f with no further test.
    nmr_obs::check_atoms(term, "id", a.id, a.ndip, natom);
    nmr_obs::check_atoms(term, "jd", a.jd, a.ndip, natom);
    for (std::int32_t i = 0; i < a.ndip; ++i)
        if (a.dataset[i] < 1 || a.dataset[i] > a.num_datasets)
            nmr_obs::refuse(
                term, "dataset(" + std::to_string(i + 1) + ") = " + std::to_string(a.dataset[i]) +
                          " is not a data set (1 to " + std::to_string(a.num_datasets) + ")");
    for (const auto& [key, v] : {std::pair{"dobsu", std::span<const double>(a.dobsu)},
                                 {"dobsl", a.dobsl},
                                 {"gigj", a.gigj},
                                 {"dij", a.dij},
                                 {"dwt", a.dwt}})
        nmr_obs::check_finite(term, key, v, a.ndip);
    for (const auto& [key, v] : {std::pair{"s11", std::span<const double>(a.s11)},
                                 {"s22", a.s22},
                                 {"s12", a.s12},
                                 {"s13", a.s13},
                                 {"s23", a.s23}})
        nmr_obs::check_finite(term, key, v, a.num_datasets);
    if (!std::isfinite(a.dcut))
        nmr_obs::refuse(term, "dcut is not a finite number");
    // Two data sets need 10 extra places, one needs 5.
    const std::int32_t need = 5 * a.num_datasets;
    if (restraints::nmr1.iscale < need)
        nmr_obs::refuse(
            term, "the coordinate arrays hold iscale = " + std::to_string(restraints::nmr1.iscale) +
                      " extra values; the alignment tensors of num_datasets = " +
                      std::to_string(a.num_datasets) + " need " + std::to_string(need) +
                      " (set iscale in the cntrl group)");
    for (int k = 0; k < a.num_datasets; ++k) {
        double* s = x + 3 * static_cast<std::size_t>(natom) + 5 * k;
        s[0] = a.s11[k];
        s[1] = a.s12[k];
        s[2] = a.s22[k];
        s[3] = a.s13[k];
        s[4] = a.s23[k];
        a.s33[k] = -a.s11[k] - a.s22[k];
    }
    // From here iscale counts the tensor variables exactly, even if the run had set more places
    // aside.
    restraints::nmr1.iscale = need;
}

// The penalties are added to whatever wremar.align already holds; nothing here clears it. The
// forces are likewise added to f, whose tensor part lies behind the 3 natom atomic entries.
void align1(std::int32_t natom, const double* x, double* f, const double* mass) {
    auto& a = align;
    const int u = restraints::align_report_unit;
    const bool report = extra_logical.master != 0 && restraints::nmr1.step_report != 0;
    if (report) {
        nmr_obs::ensure_scratch(u);
        units::rewind(u);
        units::write(u, "(' ',78('-'))", {});
        units::write(u,
                     "( ' First atom        Last atom    curr. value target', ' deviation  "
                     "penalty  distance')",
                     {});
        units::write(u, "(' ',78('-'))", {});
    }
    // The tensors may have moved since the last call, so the record is refreshed before any
    // coupling reads it.
    restraints::load_alignment_tensors(natom, x);
    double& energy = restraints::wremar.align;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
    for (std::int32_t i = 0; i < a.ndip; ++i) {
        const int g = a.dataset[i] - 1;
        const std::size_t ia = 3 * static_cast<std::size_t>(a.id[i] - 1),
                          ja = 3 * static_cast<std::size_t>(a.jd[i] - 1);
        const double d[3] = {x[ia] - x[ja], x[ia + 1] - x[ja + 1], x[ia + 2] - x[ja + 2]};
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (r == 0)
            continue; // coincident atoms: no direction, no coupling
        const double c[3] = {d[0] / r, d[1] / r, d[2] / r};
        // A nonzero dij fixes the distance in the prefactor, so the coupling then depends on the
        // direction of the vector alone. Otherwise the current r enters as 1/r³ and adds a radial
        // term to the gradient below.
        const double p = a.dij[i] != 0 ? -0.077004 * a.gigj[i] / std::pow(a.dij[i], 3)
                                       : -0.077004 * a.gigj[i] / (r * r * r);
        const double t[3][3] = {{a.s11[g], a.s12[g], a.s13[g]},
                                {a.s12[g], a.s22[g], a.s23[g]},
                                {a.s13[g], a.s23[g], a.s33[g]}};
        // ac is the tensor applied to the unit vector c and cac is c·S·c. With c along z, cac is
        // s33: s11 = 1 and s22 = 2 give cac = -3 and a coupling of -3p. The vector ac is kept for
        // the atomic gradient.
        double ac[3], cac = 0;
        for (int k = 0; k < 3; ++k) {
            ac[k] = t[k][0] * c[0] + t[k][1] * c[1] + t[k][2] * c[2];
            cac += c[k] * ac[k];
        }
        const double dd = p * cac;
        double bound = 0, e = 0;
        // No penalty between dobsl and dobsu, quadratic outside. With limits 4 and 6, weight 1 and
        // dd = 8, the bound is 6, e = 4 and the slope gg = 4.
        const bool above = dd > a.dobsu[i], below = !above && dd < a.dobsl[i];
        if (above || below) {
            bound = above ? a.dobsu[i] : a.dobsl[i];
            e = a.dwt[i] * (dd - bound) * (dd - bound);
            energy += e;
            const double gg = 2 * a.dwt[i] * (dd - bound);
            if (a.freezes == 0) {
                double* fs = f + n3 + 5 * g;
                // Since s33 = -s11 - s22, raising s11 lowers s33 as well, which gives c0² - c2²
                // rather than c0² alone; s22 behaves the same way. Off-diagonal elements occur
                // twice in the symmetric tensor, hence the factor 2.
                fs[0] -= gg * p * (c[0] * c[0] - c[2] * c[2]);
                fs[1] -= 2 * gg * p * c[0] * c[1];
                fs[2] -= gg * p * (c[1] * c[1] - c[2] * c[2]);
                fs[3] -= 2 * gg * p * c[0] * c[2];
                fs[4] -= 2 * gg * p * c[1] * c[2];
            }
            for (int k = 0; k < 3; ++k) {
                // Derivative of c·S·c with respect to atom id: the part of ac along c is removed,
                // because stretching the vector does not turn it.
                double grad = 2 * gg * p / r * (ac[k] - c[k] * cac);
                if (a.dij[i] == 0)
                    grad -= 3 * gg * dd * d[k] / (r * r);
                // The coupling depends on the difference of the two positions, so the atoms get
                // equal and opposite forces.
                f[ia + k] -= grad;
                f[ja + k] += grad;
            }
        }
        if (report && e > a.dcut) {
            // The target is the middle of the allowed range, while the penalty is measured from
            // the nearer bound. Limits 4 and 6 with dd = 8 print target 5, deviation 3 and, at
            // weight 1, penalty 4.
            const double target = 0.5 * (a.dobsu[i] + a.dobsl[i]);
            const std::string li = nmr_obs::label13(a.id[i]), lj = nmr_obs::label13(a.jd[i]);
            units::write(u, "(' ',a13,' -- ',a13,':',5f9.3)",
                         {std::string_view(li), std::string_view(lj), dd, target, dd - target, e,
                          a.dij[i] != 0 ? a.dij[i] : r});
        }
    }
    if (report)
        tensor_report(natom, x, mass);
}

} // namespace kestro

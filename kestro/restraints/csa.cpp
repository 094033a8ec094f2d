/*
 * Fills the restraint record from a namelist once, then turns each restraint into a penalty and
 * forces whenever csa1 is called. Three atoms give a local frame that carries a fixed tensor into
 * the laboratory axes, where its contraction with the alignment tensor of the restraint's data set
 * gives the computed value. A value outside its two bounds costs a quadratic penalty, and the
 * derivative goes back by the chain rule through the frame axes to the atoms. csaread has to
 * follow the alignment input, because it checks data set numbers against it.
 */
#include "kestro/restraints/csa.h"

#include <cmath>
#include <span>
#include <string>

#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/option_group.h"
#include "kestro/restraints/alignment.h"
#include "kestro/restraints/observable_input.h"
#include "kestro/restraints/restraint_tables.h"
#include "kestro/restraints/vec3.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

using restraints::csa;
using restraints::max_csa;
constexpr int input_unit = 38;
constexpr const char* term = "csaread";

using nmr_obs::cross;
using nmr_obs::dot;
using nmr_obs::skew;
using nmr_obs::V3;
using M3 = std::array<V3, 3>; // m[row][column]
// The chain rule in csa1 multiplies Jacobians with this, the outermost derivative on the left.
M3 mul(const M3& a, const M3& b) {
    M3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                c[i][j] += a[i][k] * b[k][j];
    return c;
}
// (I - u u^T) / len
M3 projector(const V3& u, double len) {
    // Derivative of the unit vector u = a / len with respect to a: a change along u alters only
    // the length and drops out. With u = (1, 0, 0) and len = 2 the result is diag(0, 0.5, 0.5).
    // len must not be zero.
    M3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p[i][j] = ((i == j ? 1.0 : 0.0) - u[i] * u[j]) / len;
    return p;
}
// out += J^T g
void add_jt(V3& out, const M3& j, const V3& g) {
    // j[r][c] is the change of axis component r with vector component c, so the transpose takes a
    // gradient on the axis back to the vector.
    for (int c = 0; c < 3; ++c)
        out[c] += j[0][c] * g[0] + j[1][c] * g[1] + j[2][c] * g[2];
}

} // namespace

void csaread() {
    nmr_obs::open_input(input_unit, nmr_obs::csa_slot, "(' CSA info will be read from file: ',a)");
    units::write_list(6, {"Here are comments from the csa input file:"});
    if (!nmr_obs::echo_comments(input_unit))
        nmr_obs::refuse(term, "namelist reports error reading &csa");
    units::write_list(6, {});
    auto& c = csa;
    // Defaults are set before the read, since keys missing from the input leave their variables as
    // they are.
    c.ccut = static_cast<double>(0.1f);
    c.cwt.fill(1.0);
    c.datasetc.fill(1);
    // With both bounds at zero, a restraint given no bounds penalises any non-zero value.
    c.cobsu.fill(0);
    c.cobsl.fill(0);
    // Components the input leaves out are zero.
    std::array<double, max_csa> s11{}, s22{}, s12{}, s13{}, s23{};
    option_group::Group g("csa");
    g.add("ncsa", c.ncsa)
        .add_array("icsa", std::span(c.icsa))
        .add_array("jcsa", std::span(c.jcsa))
        .add_array("kcsa", std::span(c.kcsa))
        .add_array("cobsu", std::span(c.cobsu))
        .add_array("cobsl", std::span(c.cobsl))
        .add_array("datasetc", std::span(c.datasetc))
        .add_array("sigma11", std::span(s11))
        .add_array("sigma22", std::span(s22))
        .add_array("sigma12", std::span(s12))
        .add_array("sigma13", std::span(s13))
        .add_array("sigma23", std::span(s23))
        .add_array("field", std::span(c.field))
        .add_array("cwt", std::span(c.cwt))
        .add("ccut", c.ccut);
    const option_group::Result r = option_group::read(input_unit, g);
    units::close(input_unit);
    if (!r.ok())
        nmr_obs::refuse(term, "namelist reports error reading &csa" +
                                  (r.message.empty() ? std::string() : ": " + r.message));
    // ncsa is bounded before it serves as a count or loop limit, because the arrays hold max_csa
    // entries. Zero passes and leaves the term without restraints.
    if (c.ncsa > max_csa) {
        units::write_list(6, {"ncsa is too big: ", c.ncsa, max_csa});
        mexit(6, 1);
    }
    if (c.ncsa < 0)
        nmr_obs::refuse(term, "ncsa = " + std::to_string(c.ncsa) + " is negative");
    if (file_io_dat::iredir[nmr_obs::dipole_slot] <= 0)
        nmr_obs::refuse(term, "the CSA restraints need the alignment tensors of a DIPOLE input");
    const std::int32_t natom = memory_module::memory.natom;
    for (const auto& [key, v] : {std::pair{"icsa", std::span<const std::int32_t>(c.icsa)},
                                 {"jcsa", c.jcsa},
                                 {"kcsa", c.kcsa}})
        nmr_obs::check_atoms(term, key, v, c.ncsa, natom);
    // Data sets are numbered from 1: with two sets, 1 and 2 pass while 0 and 3 are refused.
    const std::int32_t sets = restraints::align.num_datasets;
    for (std::int32_t j = 0; j < c.ncsa; ++j)
        if (c.datasetc[j] < 1 || c.datasetc[j] > sets)
            nmr_obs::refuse(term, "datasetc(" + std::to_string(j + 1) +
                                      ") = " + std::to_string(c.datasetc[j]) +
                                      " is not a data set of the alignment input (1 to " +
                                      std::to_string(sets) + ")");
    for (const auto& [key, v] : {std::pair{"cobsu", std::span<const double>(c.cobsu)},
                                 {"cobsl", c.cobsl},
                                 {"sigma11", s11},
                                 {"sigma22", s22},
                                 {"sigma12", s12},
                                 {"sigma13", s13},
                                 {"sigma23", s23},
                                 {"field", c.field},
                                 {"cwt", c.cwt}})
        nmr_obs::check_finite(term, key, v, c.ncsa);
    if (!std::isfinite(c.ccut))
        nmr_obs::refuse(term, "ccut is not a finite number");
    // Only five components are independent. The matrix is filled symmetrically and the last
    // diagonal element makes the trace zero: sigma11 = 50 and sigma22 = -20 give -30.
    for (std::int32_t j = 0; j < c.ncsa; ++j)
        c.sigma[j] = {s11[j], s12[j], s13[j], s12[j],          s22[j],
                      s23[j], s13[j], s23[j], -s11[j] - s22[j]};
}

void csa1(std::int32_t natom, const double* x, double* f) {
    const auto& al = restraints::align;
    const int u = restraints::csa_report_unit;
    const bool report = extra_logical.master != 0 && restraints::nmr1.step_report != 0;
    if (report) {
        nmr_obs::ensure_scratch(u);
        units::rewind(u);
        units::write(u, "(' ',78('-'))", {});
        units::write(u, "( '     atom         curr. value target  deviation  penalty')", {});
        units::write(u, "(' ',78('-'))", {});
    }
    restraints::load_alignment_tensors(natom, x);
    // A reference, so penalties add to what the record already holds; this routine does not clear
    // it.
    double& energy = restraints::wremar.csa;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
    // Atom numbers start at 1, so atom 5 has its x coordinate at index 12.
    const auto pos = [x](std::int32_t atom) {
        const std::size_t k = 3 * static_cast<std::size_t>(atom - 1);
        return V3{x[k], x[k + 1], x[k + 2]};
    };
    for (std::int32_t j = 0; j < csa.ncsa; ++j) {
        const int g = csa.datasetc[j] - 1;
        // The factor 1e-5 scales the stored tensor variables. The forces on those variables below
        // carry the same factor and must change with it.
        const M3 s = {{{1e-5 * al.s11[g], 1e-5 * al.s12[g], 1e-5 * al.s13[g]},
                       {1e-5 * al.s12[g], 1e-5 * al.s22[g], 1e-5 * al.s23[g]},
                       {1e-5 * al.s13[g], 1e-5 * al.s23[g], 1e-5 * al.s33[g]}}};
        const V3 xj = pos(csa.jcsa[j]), xi = pos(csa.icsa[j]), xk = pos(csa.kcsa[j]);
        const V3 a = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
        const V3 b = {xk[0] - xj[0], xk[1] - xj[1], xk[2] - xj[2]};
        const V3 w = cross(a, b);
        const double la = std::sqrt(dot(a, a)), lw = std::sqrt(dot(w, w));
        if (la == 0 || lw == 0)
            continue; // coincident or collinear atoms: no shielding frame
        // e1 points from atom j to atom i and e3 is normal to the plane of the three atoms. Both
        // are unit vectors at right angles, so e2 needs no normalising.
        const V3 e1 = {a[0] / la, a[1] / la, a[2] / la};
        const V3 e3 = {w[0] / lw, w[1] / lw, w[2] / lw};
        const V3 e2 = cross(e3, e1);
        const std::array<V3, 3> e = {e1, e2, e3}; // the rows of U
        const auto& sig = csa.sigma[j];
        // sigma' = U^T sigma U; v = sum S . sigma'
        M3 sp{};
        for (int l = 0; l < 3; ++l)
            for (int m = 0; m < 3; ++m)
                for (int n = 0; n < 3; ++n)
                    for (int o = 0; o < 3; ++o)
                        sp[l][m] += e[n][l] * sig[3 * n + o] * e[o][m];
        double v = 0;
        for (int l = 0; l < 3; ++l)
            for (int m = 0; m < 3; ++m)
                v += s[l][m] * sp[l][m];
        const double cval = 2.0 / 3.0 * csa.field[j] * v;
        double e_pen = 0;
        // Between the bounds there is neither energy nor force. With bounds 1 and 3 and weight 2,
        // a value of 3.5 is above and costs 2 * 0.5 * 0.5 = 0.5, while 2 costs nothing.
        const bool above = cval > csa.cobsu[j], below = !above && cval < csa.cobsl[j];
        if (above || below) {
            const double bound = above ? csa.cobsu[j] : csa.cobsl[j];
            e_pen = csa.cwt[j] * (cval - bound) * (cval - bound);
            energy += e_pen;
            // h is minus the derivative of the penalty with respect to v: 2 from the square times
            // 2/3 from cval. Multiplying by dv/dx therefore gives a force, not a gradient.
            const double h = -4.0 / 3.0 * csa.field[j] * csa.cwt[j] * (cval - bound);
            if (al.freezes == 0) {
                // The five variables of each data set follow the 3 * natom atom entries of f, in
                // the order s11, s12, s22, s13, s23. s33 is tied to -s11 - s22, hence sp[2][2] is
                // subtracted in the two diagonal terms.
                double* fs = f + n3 + 5 * g;
                fs[0] += 1e-5 * h * (sp[0][0] - sp[2][2]);
                fs[1] += 1e-5 * h * (sp[0][1] + sp[1][0]);
                fs[2] += 1e-5 * h * (sp[1][1] - sp[2][2]);
                fs[3] += 1e-5 * h * (sp[0][2] + sp[2][0]);
                fs[4] += 1e-5 * h * (sp[1][2] + sp[2][1]);
            }
            // v = sum_no sigma_no e_n.(S e_o): dv/de_n = 2 S sum_o sigma_no e_o.
            std::array<V3, 3> gn{};
            for (int n = 0; n < 3; ++n) {
                V3 t{};
                for (int o = 0; o < 3; ++o)
                    for (int k = 0; k < 3; ++k)
                        t[k] += sig[3 * n + o] * e[o][k];
                for (int k = 0; k < 3; ++k)
                    gn[n][k] = 2 * dot(s[k], t);
            }
            const M3 p3 = projector(e3, lw);
            const M3 j1a = projector(e1, la);
            // From w = a x b, dw = -[b]x da + [a]x db, so only the matrix of b changes sign. p3
            // then turns dw into the change of the unit vector e3.
            M3 mb = skew(b), ma = skew(a);
            for (auto& row : mb)
                for (double& q : row)
                    q = -q;
            const M3 j3a = mul(p3, mb), j3b = mul(p3, ma);
            // e2 = e3 x e1: de2 = -[e1]x de3 + [e3]x de1
            M3 me1 = skew(e1), me3 = skew(e3);
            for (auto& row : me1)
                for (double& q : row)
                    q = -q;
            // e2 depends on a through both e3 and e1, which gives two terms, but on b through e3
            // alone.
            const M3 t1 = mul(me1, j3a), t2 = mul(me3, j1a), j2b = mul(me1, j3b);
            M3 j2a{};
            for (int r = 0; r < 3; ++r)
                for (int q = 0; q < 3; ++q)
                    j2a[r][q] = t1[r][q] + t2[r][q];
            V3 dva{}, dvb{};
            // e1 does not depend on b, so gn[0] enters dva only.
            add_jt(dva, j1a, gn[0]);
            add_jt(dva, j2a, gn[1]);
            add_jt(dva, j3a, gn[2]);
            add_jt(dvb, j2b, gn[1]);
            add_jt(dvb, j3b, gn[2]);
            const std::size_t ii = 3 * static_cast<std::size_t>(csa.icsa[j] - 1),
                              jj = 3 * static_cast<std::size_t>(csa.jcsa[j] - 1),
                              kk = 3 * static_cast<std::size_t>(csa.kcsa[j] - 1);
            // a and b are both measured from atom j, which takes the opposite of the other two
            // forces; the three add up to zero.
            for (int k = 0; k < 3; ++k) {
                f[ii + k] += h * dva[k];
                f[kk + k] += h * dvb[k];
                f[jj + k] -= h * (dva[k] + dvb[k]);
            }
        }
        if (report && e_pen > csa.ccut) {
            // The printed deviation is from the middle of the bounds, while the penalty counts
            // from the nearer bound. For bounds 1 and 3 and a value of 3.5 the line shows 1.5.
            const double target = 0.5 * (csa.cobsu[j] + csa.cobsl[j]);
            const std::string l = nmr_obs::label13(csa.jcsa[j]);
            units::write(u, "(' ',a13,' :',4f9.3)",
                         {std::string_view(l), cval, target, cval - target, e_pen});
        }
    }
    if (report)
        units::write(u, "(40x,'Total csa    constraint:',f8.2)", {restraints::wremar.csa});
}

} // namespace kestro

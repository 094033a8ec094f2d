/*
 * Corrects Mulliken charges with the CM3 charge model. read_cm3 runs first and fills the type-pair
 * tables cm3_d and cm3_c of the shared DFTB records from a parameter file, echoing them to the run
 * log. qm2_dftb_cm3 then forms bond orders from the density and overlap matrices, turns each into
 * a charge transfer between two atoms with those tables, and adds the transfers to the charges it
 * is given. Both use the same column-major layout with the capacity m::ntypes as the stride, so a
 * change to one has to be made in the other.
 */
#include "xjq/qm2_dftb_cm3.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/ffmt_read.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/qm2_dftb_orbitals.h"

namespace kestro::qm2_dftb_cm3 {

namespace {

namespace m = qm2_dftb_module;

constexpr int out = units::run_log;
constexpr const char* read_routine = "qm2_dftb_read_cm3 <qm2_dftb_read_cm3>";

void need(bool ok, const char* what) {
    if (!ok)
        aass(what, "qm2_dftb_cm3", __LINE__);
}

void missing_file() {
    const std::string stars(52, '*');
    units::write_list(out, {});
    units::write_list(out, {stars});
    units::write_list(out, {"*     !! A FILE NEEDED BY DFTB WAS NOT FOUND !!    *"});
    units::write_list(out, {stars});
    units::write_list(out, {});
    units::write_list(out, {" Kestro could not find the file containing the "});
    units::write_list(out, {" CM3 parameter table needed for this calculation."});
    units::write_list(out, {});
    units::write_list(out, {" This file was supposed to be located in the "});
    units::write_list(out, {" $(VELMOHOME)/dat/slko/"});
    units::write_list(out, {" directory."});
    units::write_list(out, {});
    kestro_bomb(read_routine, "File not found.", "Exiting.");
}

struct Cm3_line {
    Fixed_text<2> a, b;
    double d = 0, c = 0;
};

// Reads fixed columns: the symbols in 1-2 and 5-6, D in 9-19 and C in 20-30. A shifted column can
// therefore fail or give other values. number counts from 1 and serves the messages only.
Cm3_line parse(const std::string& line, std::size_t number, const std::string& path) {
    Cm3_line l;
    ffmt::Text_line_source src({line}, path);
    try {
        ffmt::read("(2(A2,2X),2F11.6)", src, {&l.a, &l.b, &l.d, &l.c});
    } catch (const std::exception&) {
        kestro_bomb(read_routine, "Line " + std::to_string(number) + " of " + path,
                    "does not read as two symbols and the D and C values.");
    }
    // A NaN or infinity can pass the formatted read, and would then spread through the transfers
    // into the charges.
    if (!std::isfinite(l.d) || !std::isfinite(l.c))
        kestro_bomb(read_routine, "Line " + std::to_string(number) + " of " + path,
                    "holds a value that is not a finite number.");
    return l;
}

} // namespace

void read_cm3(std::int32_t ntypes, std::string_view path) {
    auto& c = m::cm3;
    need(ntypes >= 1 && ntypes <= m::ntypes && c.cm3_d.size() >= std::int64_t{ntypes} * ntypes,
         "read_cm3 types within the DFTB records");
    const std::string file(trim_right(path));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        missing_file();
    std::vector<std::string> lines;
    {
        // The inner block closes the file as soon as its lines are in memory. A file that exists
        // but cannot be opened ends with the same message as an absent one.
        std::ifstream in(file);
        if (!in)
            missing_file();
        for (std::string l; std::getline(in, l);) {
            // Drops the carriage return of files with Windows line ends.
            if (!l.empty() && l.back() == '\r')
                l.pop_back();
            lines.push_back(l);
        }
    }
    const std::string stars = "|" + std::string(78, '*');
    std::string padded = file;
    padded.resize(std::max<std::size_t>(255, file.size()), ' ');
    for (const std::string& l :
         {std::string("|"), stars, std::string("|"),
          std::string("|  The DFTB-CM3 parametrization is described at:"),
          std::string("|  the publication that introduced the CM3 charge model for SCC-DFTB"),
          std::string("|"),
          std::string("|  The parameters were provided by private communication with the"),
          std::string("|  model's authors. The C parameter of the S-P interaction differs"),
          std::string("|  from the published value."), std::string("|"),
          std::string("|  Parameters read from file: "), "|  " + padded, std::string("|"),
          std::string("|   1  (TYP)   2  (TYP)         D            C   ")})
        units::write(out, "(A)", {l});
    // The stride is the capacity of the tables, not the argument ntypes, which may be smaller.
    const std::int64_t nt = m::ntypes;
    for (std::int32_t i = 1; i <= ntypes; ++i) {
        units::write(out, "(A)", {"|"});
        for (std::int32_t j = 1; j <= ntypes; ++j) {
            double& d = c.cm3_d.data()[(i - 1) + nt * (j - 1)];
            double& cc = c.cm3_c.data()[(i - 1) + nt * (j - 1)];
            // Two atoms of the same type exchange no charge, so the diagonal keeps these zeros and
            // needs no line in the file.
            d = cc = 0;
            if (j != i) {
                const std::string_view si = m::mol.sym(i).view(), sj = m::mol.sym(j).view();
                bool found = false;
                std::size_t k = 0;
                // The lines are parsed again for each type pair, and the first match ends the
                // search, so a later duplicate has no effect. A malformed line ends the run only
                // if some search gets as far as it.
                for (; k < lines.size() && k <= static_cast<std::size_t>(c.n_table); ++k) {
                    const Cm3_line l = parse(lines[k], k + 1, file);
                    // A pair may be listed in either order, and the reversed one changes the sign
                    // of both values: a line O, H with D = 0.05 gives 0.05 for (O, H) and -0.05
                    // for (H, O). This antisymmetry keeps the total charge unchanged in
                    // qm2_dftb_cm3.
                    const double sign = l.a.view() == si && l.b.view() == sj   ? 1
                                        : l.a.view() == sj && l.b.view() == si ? -1
                                                                               : 0;
                    if (sign == 0)
                        continue;
                    if (k < static_cast<std::size_t>(c.n_table)) {
                        d = sign * l.d;
                        cc = sign * l.c;
                        found = true;
                    }
                    break;
                }
                // Separates a table that ran out from one that lacks the pair. With n_table = 3, a
                // file of three lines without the pair stops here, while one of five lines leaves
                // the loop at k = 4 and gets the message below.
                if (!found && k == lines.size() && k <= static_cast<std::size_t>(c.n_table))
                    kestro_bomb(read_routine, "End of file!!!", "Exiting.");
                if (!found) {
                    units::write(out,
                                 "(\" CM3 parameters for bond between atoms \",A,\" and \",A,\" "
                                 "not found.\")",
                                 {trim_right(si), trim_right(sj)});
                    kestro_bomb("<qm2_dftb_cm3_read> qm2_dftb_cm3_read", "Missing CM3 parameter.",
                                "Exiting.");
                }
            }
            units::write(out,
                         "(\"|\",3X,A2,\" (\",I3,\")\",3X,A2,\" (\",I3,\")\",3X,f10.6,3X,f10.6)",
                         {m::mol.sym(i).view(), i, m::mol.sym(j).view(), j, d, cc});
        }
    }
    units::write(out, "(A)", {"|"});
    units::write(out, "(A)", {stars});
    units::write(out, "(A)", {"|"});
}

void qm2_dftb_cm3(std::span<const double> qmull, std::span<double> qout) {
    auto& c = m::cm3;
    auto& k = m::ks_struct;
    const auto& s = qmmm_module::qmmm_struct;
    const std::int32_t n = s.nquant_plus_nlink, nd = m::ndim, md = m::mdim;
    const auto un = static_cast<std::size_t>(n), und = static_cast<std::size_t>(nd);
    need(n <= m::nndim && qmull.size() >= un && qout.size() >= un &&
             c.cm3_bond_order.size() >= std::int64_t{n} * n,
         "qm2_dftb_cm3 charges hold the region");
    // The whole arrays are cleared, so nothing from an earlier, larger region stays beyond the
    // atoms of this one.
    std::fill(c.cm3_bond_order.begin(), c.cm3_bond_order.end(), 0.0);
    std::fill(c.cm3_transfer.begin(), c.cm3_transfer.end(), 0.0);
    std::int32_t nocc = 0;
    // Counts the leading orbitals with an occupation of at least dacc and stops at the first one
    // below, so the occupied orbitals have to come first.
    while (nocc < nd && k.occ.data()[nocc] >= m::dacc)
        ++nocc;
    qm2_dftb_orbitals::qm2_dftb_dens_matrix(nocc, nd);
    // PS over all orbitals (S of leading dimension mdim).
    std::vector<double> ps(und * und);
    const double one = 1, zero = 0;
    // Without orbitals the call is skipped, because BLAS rejects a leading dimension of zero. The
    // zero factor means the old content of ps does not enter the result.
    if (nd > 0)
        dgemm_("N", "N", &nd, &nd, &nd, &one, k.dmat.data(), &nd, k.szero.data(), &md, &zero,
               ps.data(), &nd, 1, 1);
    const std::int64_t ld = m::nndim, nt = m::ntypes;
    for (std::int32_t a = 1; a <= n; ++a)
        for (std::int32_t b = 1; b <= n; ++b) {
            double bo = 0;
            // Sums (PS)(mu,nu) * (PS)(nu,mu) over the orbitals of both atoms, which is the Mayer
            // bond order and is the same for (a, b) and (b, a). orb_ind holds zero-based starts
            // and needs one entry past the last atom to close its range.
            for (std::int32_t mu = k.orb_ind(a); mu < k.orb_ind(a + 1); ++mu)
                for (std::int32_t nu = k.orb_ind(b); nu < k.orb_ind(b + 1); ++nu)
                    bo += ps[static_cast<std::size_t>(mu) + und * static_cast<std::size_t>(nu)] *
                          ps[static_cast<std::size_t>(nu) + und * static_cast<std::size_t>(mu)];
            const std::int64_t ta = m::izp_str.izp(a), tb = m::izp_str.izp(b);
            const std::int64_t e = (ta - 1) + nt * (tb - 1);
            // The transfer is bo * (D + C * bo): a bond order of 0.9 with D = 0.1 and C = 0.05
            // gives 0.0405 + 0.09 = 0.1305. The partner atom gets -0.1305, since its table entries
            // have the opposite sign.
            c.cm3_bond_order.data()[(a - 1) + ld * (b - 1)] = bo;
            c.cm3_transfer.data()[(a - 1) + ld * (b - 1)] =
                bo * bo * c.cm3_c.data()[e] + bo * c.cm3_d.data()[e];
        }
    for (std::int32_t a = 1; a <= n; ++a) {
        double q = qmull[static_cast<std::size_t>(a - 1)];
        // Adds up row a of the transfers. What one atom gains another loses, so the corrected
        // charges have the same sum as qmull, apart from rounding.
        for (std::int32_t b = 1; b <= n; ++b)
            if (b != a)
                q += c.cm3_transfer.data()[(a - 1) + ld * (b - 1)];
        c.qcm3(a) = q;
    }
    // The table is printed by the master process only, at verbosity 4 or more. Its last column
    // turns the corrected charge back into a population by subtracting it from the reference qzero
    // of the type.
    if (qmmm_module::qmmm_nml.verbosity > 3 && qmmm_module::qmmm_mpi.is_master != 0) {
        units::write_list(out, {});
        units::write_list(
            out, {" AT  (TYP)  Symb      Qzero        Qmat     QMullik        QCM3    new Qmat"});
        for (std::int32_t a = 1; a <= n; ++a) {
            const std::int32_t t = m::izp_str.izp(a);
            units::write(out, "(I3,2X,\"(\",I3,\")\",3X,A2,5(2X,F10.5))",
                         {a, t, m::mol.sym(t).view(), m::mcharge.qzero(t), m::mol.qzero(a),
                          qmull[static_cast<std::size_t>(a - 1)], c.qcm3(a),
                          m::mcharge.qzero(t) - c.qcm3(a)});
        }
    }
    // qout is written only after the last use of qmull, so a caller may pass the same array for
    // both.
    for (std::int32_t a = 1; a <= n; ++a)
        qout[static_cast<std::size_t>(a - 1)] = c.qcm3(a);
}

} // namespace kestro::qm2_dftb_cm3

/*
 * Computes a damped pairwise attraction between the QM atoms, and its gradient, from parameters
 * kept in the shared DFTB module records. Control runs in a fixed order: dispersionread loads
 * per-type tables or per-atom values, dispersion_params turns them into pair tables and sets the
 * damping constants, and the energy and gradient routines then loop over pairs reading those
 * tables. Because the pair tables depend on neighbour counts, dispersion_params has to run again
 * after the atoms move. Energy and gradient take their pair coefficients from the same helper,
 * which keeps the two consistent.
 */
#include "xjq/qm2_dftb_dispersion.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/element_orbital_index.h"

namespace kestro::qm2_dftb_dispersion {

namespace {

namespace m = qm2_dftb_module;

constexpr int out = units::run_log;
constexpr const char* inp_name = "DISP.INP";
constexpr const char* chek_name = "DISP.CHEK";
constexpr double ev_per_hartree = 27.21;
// Equals 0.529177 / 27.21, the bohr in Angstrom over the hartree in eV. It contains
// ev_per_hartree, so changing one constant alone would make the gradient disagree with the energy.
constexpr double ev_a_to_hartree_bohr = 0.01944789595736861;

// The line number passed on is the one in this helper whichever routine calls it, so the text in
// what has to name the calling routine.
void need(bool ok, const char* what) {
    if (!ok)
        aass(what, "qm2_dftb_dispersion", __LINE__);
}

void list_line(std::string_view text) {
    units::write_list(out, {text});
}

// The numbers of one list-directed line; false when it does not hold `count` finite numbers.
bool numbers(std::string_view line, std::size_t first, std::size_t count, double* v) {
    // Items before first are skipped and items after the requested count are ignored. When the
    // result is false, v may already hold some of the values, so callers must not use it.
    bool comma = false;
    const std::vector<ffmt::List_item> items = ffmt::split_list(line, comma);
    if (items.size() < first + count)
        return false;
    for (std::size_t k = 0; k < count; ++k) {
        const ffmt::List_item& it = items[first + k];
        // An omitted value or a repeat count other than 1 is refused, so that each number sits at
        // its own position in the line.
        if (it.null || it.repeat != 1)
            return false;
        try {
            std::size_t used = 0;
            v[k] = std::stod(it.text, &used);
            // stod stops at the first character it cannot use, so without the length test 1.5D0
            // would pass as 1.5. It also accepts nan and inf, which the finite test turns away.
            if (used != it.text.size() || !std::isfinite(v[k]))
                return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        kestro_bomb("<qm2_dftb_dispersionread> qm2_dftb_dispersionread",
                    "Could not open the dispersion parameter file:", path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        // getline leaves the carriage return of a CRLF file in place, where it would stick to the
        // last item of the line. Blank lines are kept, so an index plus one is the line number in
        // the file.
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

void report_head(const std::string& source) {
    const std::string stars(78, '*');
    units::write_list(out, {});
    list_line(stars);
    list_line("  DFTB DISPERSION: Slater-Kirkwood dispersion switched on.");
    units::write_list(out, {});
    units::write(out, "(A)", {"|  Dispersion parameters read from file:"});
    units::write(out, "(A,3X,A)", {"|", source});
    units::write_list(out, {});
}

void report_tail() {
    units::write_list(out, {});
    for (const char* l :
         {"  WARNING: This is still being developed. Check your results carefully.",
          "  Careful: The specific parameter to be used will be determined solely from",
          "           the number of atoms within 1.2 Angstroms from the central"})
        list_line(l);
    units::write_list(out, {});
    list_line("           ALSO, note that these paramters were developed for DNA bases only.");
    units::write_list(out, {});
    for (const char* l :
         {"  For details about the theory, see: ",
          "     the publication that introduced empirical dispersion for SCC-DFTB:",
          "     Slater-Kirkwood C6 from atomic polarizabilities, damped at short range,",
          "     with parameters fitted for the nucleic-acid bases",
          "     (full reference in the documentation of the DFTB parameters)."})
        list_line(l);
    list_line(std::string(78, '*'));
    units::write_list(out, {});
}

} // namespace

// Fills dispfile from one of two sources. A DISP.INP gives hh1, hh2 and Ni per atom directly;
// otherwise the table at path gives four h1 columns, four h2 columns and one Ni0 per type, from
// which dispersion_params later picks by neighbour count. izp holds 1-based type numbers.
void dispersionread(std::int32_t n, std::int32_t ntypes, std::span<const std::int32_t> izp,
                    std::string_view path) {
    auto& d = m::dispfile;
    const auto& s = qmmm_module::qmmm_struct;
    need(n >= 1 && n <= m::nndim && ntypes >= 1 && ntypes <= m::ntypes &&
             izp.size() >= static_cast<std::size_t>(n),
         "dispersionread region within the DFTB records");
    const std::string file(trim_right(path));
    std::error_code ec;
    // The flag is kept in the shared record because dispersion_params reads it to decide whether
    // the per-atom values must be derived or are already there.
    d.disp_inp_found = std::filesystem::is_regular_file(inp_name, ec) ? 1 : 0;
    d.disp_scale = 1.0;
    // This test comes before the choice of source, so the table file has to exist even when
    // DISP.INP supplies the values.
    if (!std::filesystem::is_regular_file(file, ec))
        kestro_bomb("<qm2_dftb_dispersionread> qm2_dftb_dispersionread",
                    "Could not open the dispersion parameter file:", file);
    report_head(d.disp_inp_found != 0 ? inp_name : file);
    if (d.disp_inp_found != 0) {
        const std::vector<std::string> lines = lines_of(inp_name);
        list_line("   Parameters read from DISP.INP file:");
        list_line("       Atom        hh1       hh2        Ni");
        for (std::int32_t i = 1; i <= n; ++i) {
            double v[3];
            // Atom i is read from line i exactly, so DISP.INP can have no heading or blank line
            // before the last atom. Lines after line n are ignored.
            if (static_cast<std::size_t>(i) > lines.size() ||
                !numbers(lines[static_cast<std::size_t>(i - 1)], 0, 3, v))
                kestro_bomb("<qm2_dftb_dispersionread> qm2_dftb_dispersionread",
                            "DISP.INP line " + std::to_string(i) +
                                " does not hold three numbers hh1, hh2, Ni",
                            "of QM atom " + std::to_string(i) + ".");
            d.disp_hh1(i) = v[0];
            d.disp_hh2(i) = v[1];
            d.disp_ni(i) = v[2];
            const std::int32_t z = s.qm_atomic_number_list(i);
            units::write(out, "(3X,I6,\": \",A2,3F10.6)",
                         {i, elementorbitalindex::elementsymbol[static_cast<std::size_t>(z - 1)],
                          v[0], v[1], v[2]});
        }
        report_tail();
        return;
    }
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t z = s.qm_atomic_number_list(i);
        // The symbol is stored per type, not per atom: atoms of one type write the same slot, and
        // the table search below looks up these symbols.
        m::mol.sym(izp[static_cast<std::size_t>(i - 1)]) =
            elementorbitalindex::elementsymbol[static_cast<std::size_t>(z - 1)];
    }
    const std::vector<std::string> lines = lines_of(file);
    for (std::int32_t t = 1; t <= ntypes; ++t) {
        const std::string_view want = m::mol.sym(t).view();
        bool found = false;
        for (std::size_t l = 0; l < lines.size() && !found; ++l) {
            bool comma = false;
            const std::vector<ffmt::List_item> items = ffmt::split_list(lines[l], comma);
            // Lines whose first item is longer than two characters cannot start with an element
            // symbol and are passed over, as are empty lines.
            if (items.empty() || items[0].text.size() > 2)
                continue;
            std::string sym = items[0].text;
            // Symbols are compared at a fixed width of two, so H becomes H plus a blank. The
            // comparison is case-sensitive, and the first matching line wins.
            sym.resize(2, ' ');
            if (sym != want)
                continue;
            double v[9];
            if (!numbers(lines[l], 1, 9, v))
                kestro_bomb("<qm2_dftb_dispersionread> qm2_dftb_dispersionread",
                            "Line " + std::to_string(l + 1) + " of " + file,
                            "does not hold a symbol followed by nine numbers.");
            for (int c = 1; c <= 4; ++c) {
                // The nine values are h1 in v[0..3], h2 in v[4..7] and Ni0 in v[8]. The tables are
                // column-major with the capacity m::ntypes as stride, not the argument ntypes;
                // column c belongs to c - 1 neighbours.
                d.disp_h1.data()[(t - 1) + std::int64_t{m::ntypes} * (c - 1)] = v[c - 1];
                d.disp_h2.data()[(t - 1) + std::int64_t{m::ntypes} * (c - 1)] = v[c + 3];
            }
            d.disp_ni0(t) = v[8];
            found = true;
        }
        if (!found) {
            units::write(out, "(\" Dispersion parameters for atom \",A,\" not found.\")",
                         {trim_right(want)});
            kestro_bomb("<qm2_dftb_dispersionread> qm2_dftb_dispersionread",
                        "Missing dispersion parameter.", "Exiting.");
        }
        const auto col = [&](const Allocatable<double>& a, int c) {
            return a.data()[(t - 1) + std::int64_t{m::ntypes} * (c - 1)];
        };
        units::write(out, "(1X,\"Atom: \",A)", {want});
        units::write(out, "(2X,\"h1  =\",4f7.3)",
                     {col(d.disp_h1, 1), col(d.disp_h1, 2), col(d.disp_h1, 3), col(d.disp_h1, 4)});
        units::write(out, "(2X,\"h2  =\",4f7.3)",
                     {col(d.disp_h2, 1), col(d.disp_h2, 2), col(d.disp_h2, 3), col(d.disp_h2, 4)});
        units::write(out, "(2X,\"Ni0 =\",f7.3)", {d.disp_ni0(t)});
    }
    report_tail();
}

// Derives the atom values (unless DISP.INP gave them), refuses zeros, then builds the symmetric C6
// and R0 tables. dispersionread must have run before, and the damping constants set here are
// needed by dis_e, dis_gr and pair_terms.
void dispersion_params(std::int32_t n, std::span<const std::int32_t> izp) {
    auto& d = m::dispfile;
    auto& p = m::dispertmp;
    const auto& s = qmmm_module::qmmm_struct;
    need(n >= 1 && n <= m::nndim && izp.size() >= static_cast<std::size_t>(n) &&
             s.qm_positions.size() >= 3 * std::int64_t{n},
         "dispersion_params region within the DFTB records");
    const bool own = d.disp_inp_found == 0;
    // Unit 15 is the energy file: the trace takes a free unit.
    const int unit = units::first_free_unit(20);
    std::string error;
    // With DISP.INP the trace file is left as it was.
    if (!units::open(unit, chek_name, own ? units::Status::replace : units::Status::unknown,
                     units::Form::formatted, units::Position::rewind, &error) &&
        own)
        kestro_bomb("dispersion_params", "Could not write DISP.CHEK:", error);
    const double constants[5] = {7, 4, -3, 0, 0};
    // The constants are, in order, the exponent of r in the damping, the outer power, the
    // exponential prefactor, an entry these routines do not use, and the factor of the r^-12 term,
    // which is zero here.
    std::copy_n(constants, 5, p.disp_const);
    d.disp_scale = 1.0;
    const double* x = s.qm_positions.data();
    if (own)
        for (std::int32_t j = 1; j <= n; ++j) {
            // Starts at 1 because it is the 1-based table column, not the bare count: an atom with
            // two close neighbours ends at 3 and uses column 3.
            int nei = 1;
            for (std::int32_t k = 1; k <= n; ++k) {
                if (k == j)
                    continue;
                const double dx = x[3 * (j - 1)] - x[3 * (k - 1)];
                const double dy = x[3 * (j - 1) + 1] - x[3 * (k - 1) + 1];
                const double dz = x[3 * (j - 1) + 2] - x[3 * (k - 1) + 2];
                // Squared distances are compared, 1.44 being 1.2 squared, and the limit itself
                // counts. A contact of 1.09 A (1.188) is a neighbour, one of 1.4 A (1.96) is not.
                if (dx * dx + dy * dy + dz * dz <= 1.44)
                    ++nei;
            }
            d.disp_nei(j) = nei;
            // Must come before the lookup below: column 5 would lie outside the four columns of
            // the tables.
            if (nei > 4) {
                units::close(unit);
                kestro_bomb("dispersion_params",
                            "QM atom " + std::to_string(j) + " has " + std::to_string(nei - 1) +
                                " neighbours within 1.2 Angstroms;",
                            "the dispersion tables hold columns for 0 to 3 neighbours only.");
            }
            const std::int32_t t = izp[static_cast<std::size_t>(j - 1)];
            const std::int64_t e = (t - 1) + std::int64_t{m::ntypes} * (nei - 1);
            d.disp_hh1(j) = d.disp_h1.data()[e];
            d.disp_hh2(j) = d.disp_h2.data()[e];
            d.disp_ni(j) = d.disp_ni0(t);
            units::write(unit, "(3F12.6)", {d.disp_hh1(j), d.disp_hh2(j), d.disp_ni(j)});
        }
    // Applies to both parameter sources and precedes the pair loop, which divides by Ni and by a
    // sum of squares of hh2.
    for (std::int32_t i = 1; i <= n; ++i)
        if (d.disp_hh1(i) == 0 || d.disp_hh2(i) == 0 || d.disp_ni(i) == 0) {
            units::close(unit);
            const std::string stars(43, '*');
            const std::int32_t nei = own ? d.disp_nei(i) : 0;
            units::write(out, "(10X,A)", {stars});
            units::write(out, "(10X,A,i3)", {" WARNING: a parameter is 0.0 for atom ", i});
            units::write(out, "(10X,A,i3)",
                         {"          IZP = ", izp[static_cast<std::size_t>(i - 1)]});
            units::write(out, "(10X,A,i3,A,i2,A)",
                         {"          nei = ", nei, " (", nei - 1, " neighbors.)"});
            units::write(out, "(10X,A,f6.2)", {"          hh1 = ", d.disp_hh1(i)});
            units::write(out, "(10X,A,f6.2)", {"          hh2 = ", d.disp_hh2(i)});
            units::write(out, "(10X,A,f6.2)", {"          Ni  = ", d.disp_ni(i)});
            units::write(out, "(10X,A)", {stars});
            kestro_bomb("<dispersion_params>", "qm2_dftb_dispersion_params", "Exiting.");
        }
    if (own) {
        units::write_list(unit, {" --------------"});
        units::write_list(unit, {" I J  typeI typeJ C6 R NeiI NeiJ"});
    }
    const std::int64_t nd = m::nndim;
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::int32_t j = 1; j <= i; ++j) {
            const double h1i = d.disp_hh1(i), h1j = d.disp_hh1(j);
            const double h2i = d.disp_hh2(i), h2j = d.disp_hh2(j);
            // Slater-Kirkwood form. With hh1 = 1 and Ni = 4 on both atoms each root is 0.5, the
            // denominator is 1 and C6 is 15.714.
            const double c6 = d.disp_scale * 15.714 * h1i * h1j /
                              (std::sqrt(h1i / d.disp_ni(i)) + std::sqrt(h1j / d.disp_ni(j)));
            // A mean weighted toward the larger value: hh2 of 2 and 4 give 72 / 20 = 3.6, while
            // two equal values return that value.
            const double r0 = (h2i * h2i * h2i + h2j * h2j * h2j) / (h2i * h2i + h2j * h2j);
            // Both triangles are written, so later lookups may take i and j in either order. The
            // stride is the capacity nndim, not n.
            p.disp_c6.data()[(i - 1) + nd * (j - 1)] = p.disp_c6.data()[(j - 1) + nd * (i - 1)] =
                c6;
            p.disp_r0.data()[(i - 1) + nd * (j - 1)] = p.disp_r0.data()[(j - 1) + nd * (i - 1)] =
                r0;
            if (own)
                units::write(unit, "(4I4,2F12.6,2I4)",
                             {i, j, izp[static_cast<std::size_t>(i - 1)],
                              izp[static_cast<std::size_t>(j - 1)], c6, r0, d.disp_nei(i),
                              d.disp_nei(j)});
        }
    units::close(unit);
}

// The damping factor (1 - exp(a r^7))^4 has a negative a. At r = R0 it is (1 - exp(-3))^4, about
// 0.815; toward short range it falls as r^28 and outweighs 1/r^6. r must be greater than zero.
void dis_e(double r, double a, double b, double& e) {
    const double* c = m::dispertmp.disp_const;
    const double r6 = std::pow(r, 6);
    e = std::pow(1 - std::exp(a * std::pow(r, c[0])), c[1]) * (b / (r6 * r6) - 1 / r6);
}

void dis_gr(double r, double a, const double x[3], double b, double g[3]) {
    const double* c = m::dispertmp.disp_const;
    const double r6 = std::pow(r, 6);
    const double e = std::exp(a * std::pow(r, c[0]));
    const double damp = std::pow(1 - e, c[1]);
    // Product rule on dis_e: the first term differentiates the r^-12 and r^-6 part, the second the
    // damping factor. A change to the formula in dis_e has to be repeated here.
    const double de = (6 / (r6 * r) - 12 * b / (r6 * r6 * r)) * damp -
                      c[1] * std::pow(1 - e, c[1] - 1) * e * a * c[0] * std::pow(r, c[0] - 1) *
                          (b / (r6 * r6) - 1 / r6);
    // x / r is the unit vector from the second atom to the first, so g is the derivative with
    // respect to the first atom's position.
    for (int k = 0; k < 3; ++k)
        g[k] = de * (x[k] / r) * ev_a_to_hartree_bohr;
}

namespace {

struct Pair_terms {
    double a, b, c6;
};

// For R0 = 2 this gives a = -3 / 128, about -0.0234. b is zero while the fifth constant is zero,
// which leaves just the attractive term.
Pair_terms pair_terms(std::int32_t i, std::int32_t j) {
    const std::int64_t nd = m::nndim;
    const double* c = m::dispertmp.disp_const;
    const double r0 = m::dispertmp.disp_r0.data()[(i - 1) + nd * (j - 1)];
    return {c[2] / std::pow(r0, c[0]), c[4] * std::pow(r0, 6) / 2,
            m::dispertmp.disp_c6.data()[(i - 1) + nd * (j - 1)]};
}

} // namespace

// Visits each pair once and replaces edisp rather than adding to it; n = 0 gives zero. The
// distances come from coords, but C6 and R0 are those of the last dispersion_params call.
void dispersion_energy(std::int32_t n, std::span<const double> coords) {
    need(n >= 0 && n <= m::nndim && coords.size() >= 3 * static_cast<std::size_t>(n),
         "dispersion_energy region within the DFTB records");
    double sum = 0;
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::int32_t j = 1; j < i; ++j) {
            const double* xi = &coords[3 * static_cast<std::size_t>(i - 1)];
            const double* xj = &coords[3 * static_cast<std::size_t>(j - 1)];
            const double r =
                std::sqrt((xi[0] - xj[0]) * (xi[0] - xj[0]) + (xi[1] - xj[1]) * (xi[1] - xj[1]) +
                          (xi[2] - xj[2]) * (xi[2] - xj[2]));
            const Pair_terms t = pair_terms(i, j);
            double e = 0;
            dis_e(r, t.a, t.b, e);
            sum += e * t.c6 / ev_per_hartree;
        }
    m::disper.edisp = sum;
}

// Takes distances from qm_positions, so it matches edisp when that was computed at the same
// coordinates. C6 and R0 are treated as constants.
void dispersion_grad(std::int32_t n, std::span<double> grad) {
    const auto& s = qmmm_module::qmmm_struct;
    need(n >= 0 && n <= m::nndim && grad.size() >= 3 * static_cast<std::size_t>(n) &&
             s.qm_positions.size() >= 3 * std::int64_t{n},
         "dispersion_grad region within the DFTB records");
    const double* p = s.qm_positions.data();
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::int32_t j = 1; j < i; ++j) {
            double x[3];
            for (int k = 0; k < 3; ++k)
                x[k] = p[3 * (i - 1) + k] - p[3 * (j - 1) + k];
            const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
            const Pair_terms t = pair_terms(i, j);
            double g[3];
            dis_gr(r, t.a, x, t.b, g);
            for (int k = 0; k < 3; ++k) {
                // Equal and opposite contributions keep the dispersion part free of a net force.
                grad[3 * static_cast<std::size_t>(i - 1) + k] += g[k] * t.c6;
                grad[3 * static_cast<std::size_t>(j - 1) + k] -= g[k] * t.c6;
            }
        }
}

} // namespace kestro::qm2_dftb_dispersion

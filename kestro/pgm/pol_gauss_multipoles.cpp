/*
 * Loads each atom's charge, radius and bond moments from the topology and converts between moments
 * along bonds and Cartesian dipoles. Reading checks each section before the next one relies on it,
 * and a refusal releases what was stored. The forward conversion sums moments times bond
 * directions and sets the atom range that the inverse fit loops over, so it has to run first. Both
 * conversions take their directions from the same helper and work on the process-wide arrays,
 * which a release must empty before another read.
 */
#include "kestro/pgm/pol_gauss_multipoles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/fatal.h"
#include "kestro/pgm/pgm_report.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/pgm/pol_gauss_sections.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/topology_rules.h"
#include "lib/units.h"
#include "solvix/svdcmp.h"

namespace kestro::pol_gauss_multipoles {

namespace {

namespace rep = pgm_report;

constexpr const char* pointers = "POL_GAUSS_COVALENT_POINTERS_";
constexpr const char* atoms = "POL_GAUSS_COVALENT_ATOMS_";
constexpr const char* dipoles = "POL_GAUSS_COVALENT_DIPOLES_";
constexpr const char* monopoles = "POL_GAUSS_MONOPOLES_";
constexpr const char* radii = "POL_GAUSS_RADII_";

bool verbose() {
    return pgm_ctrl_int.pol_gauss_verbose == 3;
}

std::string atom_text(std::int32_t i) {
    return "atom " + std::to_string(i);
}

// A refused entry: its line on the run log; the reader then reports failure.
std::string refusal(const char* stem, std::int32_t atom, const std::string& what) {
    return std::string(" ") + stem + "LIST: " + atom_text(atom) + ": " + what;
}

// A successful read leaves covalent_ptr with natom + 1 entries, so even a topology of zero atoms
// counts as loaded.
bool allocated() {
    return !covalent_ptr.empty() || !covalent_atm.empty() || !covalent_dip.empty() ||
           !covalent_monop.empty() || !global_multipole.empty() || !b_polar.empty() ||
           !r_gauss.empty();
}

// The per-atom values of one section must all be finite.
std::string check_finite_atoms(const char* stem, std::span<const double> v) {
    for (std::size_t k = 0; k < v.size(); ++k)
        if (!std::isfinite(v[k]))
            return refusal(stem, static_cast<std::int32_t>(k + 1),
                           "the value is not a finite number");
    return {};
}

void write_global(std::string_view title) {
    units::write_list(rep::out, {title});
    const auto n = static_cast<std::size_t>(num_multipoles);
    // The Debye conversion is applied to a copy for printing; the stored dipoles remain in e A.
    std::vector<double> q(n), d(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        q[i] = global_multipole[10 * i];
        for (int a = 0; a < 3; ++a)
            d[3 * i + a] = global_multipole[10 * i + 1 + a] * debye_per_eA;
    }
    rep::write_values(rep::out, "(f15.6)", q);
    rep::write_values(rep::out, "(3f15.6)", d);
}

// The five sections; the first refused entry, or nothing.
std::string read_sections(int unit, std::int32_t natom) {
    namespace sec = pol_gauss_sections;
    const auto n = static_cast<std::size_t>(natom);
    num_multipoles = natom;
    // Slot 0 stays zero and slots 1 to natom first receive plain counts, which the running sum
    // further down turns into offsets.
    covalent_ptr.assign(n + 1, 0);
    sec::pgm_read_list_data(pointers, unit, 1, natom, std::span(covalent_ptr).subspan(1));
    if (verbose())
        rep::write_table(rep::tables(), "Finding covalent pointers",
                         std::span<const int>(covalent_ptr).subspan(1), "(10i8)");
    // The counts are copied because covalent_ptr is about to be overwritten with offsets, while
    // the partner check still needs the count of each atom.
    const std::vector<std::int32_t> counts(covalent_ptr.begin() + 1, covalent_ptr.end());
    if (std::string p = topology_rules::pgm_moment_counts(counts); !p.empty())
        return " " + p;
    // The sum is taken in 64 bits so that large counts cannot wrap before the total has been
    // checked; only then is it narrowed to 32 bits.
    std::int64_t total = 0;
    for (const std::int32_t c : counts)
        total += c;
    // Every moment takes an entry of two sections of the file.
    amoeba_check_count(amoeba_section_name(atoms, "LIST"), total, 1, unit);
    ncovalent = static_cast<std::int32_t>(total);
    // Counts 2, 1, 1 become offsets 0, 2, 3, 4, so atom 2 owns the single zero-based position 2
    // and atom 3 owns position 3.
    for (std::int32_t i = 1; i <= natom; ++i)
        covalent_ptr[i] += covalent_ptr[i - 1];

    const auto m = static_cast<std::size_t>(ncovalent);
    covalent_atm.assign(m, 0);
    sec::pgm_read_list_data(atoms, unit, 1, ncovalent, covalent_atm);
    if (verbose())
        rep::write_table(rep::tables(), "Finding covalent atoms",
                         std::span<const int>(covalent_atm), "(10i8)");
    if (std::string p = topology_rules::pgm_partners(counts, covalent_atm, natom); !p.empty())
        return " " + p;

    covalent_dip.assign(m, 0.0);
    sec::pgm_read_real_list_data(dipoles, unit, 1, ncovalent, covalent_dip);
    if (verbose())
        rep::write_table(rep::tables(), "Finding throughbond moments",
                         std::span<const double>(covalent_dip), "(5E16.8)");
    // Walking the moments atom by atom lets the message name the owning atom and the moment's
    // place within that atom, counted from 1.
    for (std::int32_t i = 1; i <= natom; ++i)
        for (std::int32_t p = covalent_ptr[i - 1]; p < covalent_ptr[i]; ++p)
            if (!std::isfinite(covalent_dip[p]))
                return refusal(dipoles, i,
                               "moment " + std::to_string(p - covalent_ptr[i - 1] + 1) +
                                   " is not a finite number");

    covalent_monop.assign(n, 0.0);
    sec::pgm_read_real_list_data(monopoles, unit, 1, natom, covalent_monop);
    if (verbose())
        rep::write_table(rep::tables(), "Finding gaussian monopoles",
                         std::span<const double>(covalent_monop), "(5E16.8)");
    if (std::string p = check_finite_atoms(monopoles, covalent_monop); !p.empty())
        return p;

    global_multipole.assign(10 * n, 0.0);
    b_polar.assign(n, 0.0);
    r_gauss.assign(n, 0.0);
    sec::pgm_read_real_list_data(radii, unit, 1, natom, b_polar);
    if (verbose())
        rep::write_table(rep::tables(), "Finding gaussian radii", std::span<const double>(b_polar),
                         "(5E16.8)");
    if (std::string p = topology_rules::pgm_radii(b_polar); !p.empty())
        return " " + p;
    // Computed only after the radii have passed their check; a radius of 0.7 gives 0.98.
    for (std::size_t i = 0; i < n; ++i)
        r_gauss[i] = 2.0 * b_polar[i] * b_polar[i];
    return {};
}

} // namespace

void bond_directions(std::span<const double> crd, std::int32_t i, std::vector<double>& unit,
                     std::vector<double>& length) {
    // Zero-based start of this atom's moments; the difference of neighbouring offsets is their
    // number, and zero yields two empty vectors.
    const std::int32_t first = covalent_ptr[i - 1], c = covalent_ptr[i] - first;
    unit.assign(3 * static_cast<std::size_t>(c), 0.0);
    length.assign(static_cast<std::size_t>(c), 0.0);
    const double* xi = &crd[3 * static_cast<std::size_t>(i - 1)];
    for (std::int32_t k = 0; k < c; ++k) {
        const std::int32_t j = covalent_atm[first + k];
        const double* xj = &crd[3 * static_cast<std::size_t>(j - 1)];
        const double d[3] = {xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Written as a negated comparison so that a NaN distance is stopped as well as a zero one,
        // before the division below.
        if (!(r > 0.0))
            fatal_line(" pGM covalent multipoles: atoms " + std::to_string(i) + " and " +
                       std::to_string(j) + " are at the same position: no bond direction");
        length[k] = r;
        // With the atom at the origin and its partner at (0, 3, 4), the length is 5 and the
        // direction is (0, 0.6, 0.8).
        for (int a = 0; a < 3; ++a)
            unit[3 * k + a] = d[a] / r;
    }
}

std::int32_t pgm_mpole_readparm(int unit, std::int32_t natom) {
    // Checked before anything is written, so data already loaded is not overwritten by a second
    // read.
    if (allocated())
        aass("ier==0", "pGM_multipoles", __LINE__);
    if (natom < 0)
        fatal_line(" pgm_mpole_readparm: atom count " + std::to_string(natom) + " is negative");
    const std::string problem = read_sections(unit, natom);
    if (problem.empty())
        return 1;
    units::write_line(rep::out, problem);
    // Partly filled arrays would make the next read fail the assertion above, so a refusal
    // releases them all.
    pgm_mpole_deallocate();
    return 0;
}

void pgm_mpole_local_to_global(std::span<const double> crd) {
    start_multipoles = 1;
    end_multipoles = num_multipoles;
    if (crd.size() < 3 * static_cast<std::size_t>(num_multipoles))
        fatal_line(" pgm_mpole_local_to_global: coordinates of " + std::to_string(crd.size() / 3) +
                   " atoms for " + std::to_string(num_multipoles) + " multipoles");
    std::vector<double> unit, length;
    for (std::int32_t i = 1; i <= num_multipoles; ++i) {
        double* g = &global_multipole[10 * static_cast<std::size_t>(i - 1)];
        g[0] = covalent_monop[i - 1];
        // The dipole is rebuilt from zero at each call because the loop below accumulates into it;
        // whatever the slots held before is lost.
        g[1] = g[2] = g[3] = 0.0;
        bond_directions(crd, i, unit, length);
        const std::int32_t first = covalent_ptr[i - 1];
        // Moments of 0.2 along x and 0.1 along y add up to the dipole (0.2, 0.1, 0). An atom
        // without bonds keeps a zero dipole.
        for (std::size_t k = 0; k < length.size(); ++k)
            for (int a = 0; a < 3; ++a)
                g[1 + a] += covalent_dip[first + k] * unit[3 * k + a];
    }
    if (verbose())
        write_global("converted global multipoles from through-bond dipoles (D)");
}

void pgm_mpole_global_to_local(std::span<const double> crd) {
    if (crd.size() < 3 * static_cast<std::size_t>(std::max(end_multipoles, 0)))
        fatal_line(" pgm_mpole_global_to_local: coordinates of " + std::to_string(crd.size() / 3) +
                   " atoms for " + std::to_string(end_multipoles) + " multipoles");
    std::vector<double> unit, length;
    // Before the first conversion both bounds are zero, and the test for i >= 1 keeps the loop
    // from indexing atom 0.
    for (std::int32_t i = start_multipoles; i <= end_multipoles && i >= 1; ++i) {
        const std::int32_t first = covalent_ptr[i - 1];
        const int c = covalent_ptr[i] - first;
        // The matrices below are sized for at most four columns, one per bond, so a fifth would
        // overrun them.
        if (c > 4)
            fatal_line(" pGM_MPOLE_global_to_local(): Too many bonds for SVD");
        if (c == 0)
            continue;
        bond_directions(crd, i, unit, length);
        // Fresh zeroed arrays for each atom: dgesvd overwrites its input matrix, and with four
        // bonds it sets just three singular values, leaving w[3] at zero.
        std::array<double, 12> a{}, u{};
        std::array<double, 4> w{}, x{};
        std::array<double, 16> vt{}, v{};
        std::array<double, 3> b{};
        std::array<double, 512> work{};
        for (int k = 0; k < c; ++k)
            for (int r = 0; r < 3; ++r)
                a[3 * k + r] = unit[3 * k + r];
        for (int r = 0; r < 3; ++r)
            b[r] = global_multipole[10 * static_cast<std::size_t>(i - 1) + 1 + r];
        const int m = 3, lda = 3, ldu = 3, ldvt = 4, lwork = 512;
        int info = 0;
        // Solves for the factors of the 3 by c matrix whose columns are the bond directions,
        // stored by column. The two trailing ones are the lengths of the character arguments in
        // the Fortran calling convention.
        dgesvd_("A", "A", &m, &c, a.data(), &lda, w.data(), u.data(), &ldu, vt.data(), &ldvt,
                work.data(), &lwork, &info, 1, 1);
        // LAPACK returns the transpose of V, while the back-substitution takes V itself.
        for (int r = 0; r < 4; ++r)
            for (int s = 0; s < 4; ++s)
                v[r + 4 * s] = vt[s + 4 * r];
        // Singular values that are tiny relative to the largest come from nearly dependent bond
        // directions; zeroing them keeps their reciprocals from blowing up the moments.
        const double w_max = *std::max_element(w.begin(), w.begin() + c);
        for (int k = 0; k < c; ++k)
            if (w[k] < 1.0e-6 * w_max)
                w[k] = 0.0;
        // For two opposite bonds along x and a dipole of 0.2 along x, the singular values are
        // about 1.414 and 0, and the moments come out as 0.1 and -0.1.
        svbksb(u, w, v, 3, c, 3, 4, b, x);
        if (verbose())
            units::write_list(pgm_report::out, {" Atom info", i, info});
        for (int k = 0; k < c; ++k) {
            covalent_dip[first + k] = x[k];
            if (verbose())
                units::write_list(pgm_report::out, {" through-bond moments", x[k]});
        }
    }
    if (verbose())
        write_global("global multipoles usd to compute through-bond moments (D)");
}

// Multiplies in place, so each call scales again; it belongs after dipoles in Debye are stored and
// before they are used. The forward conversion overwrites the result.
void pgm_mpole_rescale_multipoles() {
    for (std::int32_t i = 1; i <= num_multipoles; ++i)
        for (int a = 1; a <= 3; ++a)
            global_multipole[10 * static_cast<std::size_t>(i - 1) + a] *= eA_per_debye;
}

// Swapping with an empty temporary gives the memory back, which clear() need not do. Zeroing the
// counts and the range also makes the atom loops empty.
void pgm_mpole_deallocate() {
    for (auto* v : {&global_multipole, &covalent_monop, &b_polar, &r_gauss, &covalent_dip})
        std::vector<double>().swap(*v);
    for (auto* v : {&covalent_ptr, &covalent_atm})
        std::vector<std::int32_t>().swap(*v);
    num_multipoles = ncovalent = 0;
    start_multipoles = end_multipoles = 0;
}

} // namespace kestro::pol_gauss_multipoles

/*
 * Reports the dipole of a QM/MM system: qmmm_dipole sums and prints the MM part and hands centred
 * coordinate rows to qm2_calc_dipole for the QM part. The key printdipole chooses the QM atoms
 * alone (1) or the solute, counted from residues not labelled WAT (2); other values do nothing.
 * Both parts use one centre of mass from calc_center_mass, which must be known before the first
 * row is written. Link atoms are placed by positionla from the tables in qmmm_struct, so those
 * have to be filled beforehand.
 */
#include "xjq/qmmm_dipole.h"

#include <cmath>
#include <vector>

#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/qm2_mulliken.h"

namespace kestro::qmmm_module {
namespace {

constexpr double link_mass = 1.007;
constexpr double charge_term = 4.80320586986292e-11;
// The saved link-pair charges are turned into electrons by the single-precision factor.
constexpr double link_charge_factor = static_cast<double>(18.2223f);

void check_atom(std::int32_t a, std::span<const double> x, std::span<const double> mass) {
    if (a < 1 || 3 * static_cast<std::size_t>(a) > x.size() ||
        static_cast<std::size_t>(a) > mass.size())
        aass("dipole atoms lie within the coordinates and masses", "qmmm_dipole", __LINE__);
}

} // namespace

// qm_positions lends only the offset from the QM partner, so a shift common to both cancels and
// the link atom lands beside the partner as x has it. With the partner at 12.0 in x and 2.0 in
// qm_positions and the link atom at 3.1 there, the result is 13.1.
void positionla(std::int32_t j, std::span<const double> x, std::array<double, 3>& position) {
    const auto& s = qmmm_struct;
    if (j < 1 || j > s.nlink || s.link_atom_pairs.size() < 2 * std::int64_t{j} ||
        s.qm_positions.size() < 3 * std::int64_t{s.nquant + j})
        aass("link atom within the link tables", "positionla", __LINE__);
    // The second entry of a pair is a place in the QM list, not an atom number; that is looked up
    // below. In qm_positions the link atoms follow the nquant QM atoms.
    const std::int32_t k = s.link_atom_pairs(2 * j);
    if (k < 1 || k > s.nquant || k > s.qm_atom_number_list.size())
        aass("link atom's QM partner within the QM list", "positionla", __LINE__);
    const std::int32_t q = s.qm_atom_number_list(k);
    if (q < 1 || 3 * static_cast<std::size_t>(q) > x.size())
        aass("link atom's QM partner within the coordinates", "positionla", __LINE__);
    for (int c = 0; c < 3; ++c)
        position[static_cast<std::size_t>(c)] =
            x[3 * static_cast<std::size_t>(q - 1) + c] +
            (s.qm_positions(3 * std::int64_t{s.nquant + j - 1} + c + 1) -
             s.qm_positions(3 * std::int64_t{k - 1} + c + 1));
}

// n counts places in the QM list when printdipole is 1 and atoms from the start of x otherwise, so
// the caller's n has to suit the mode. Link atoms are added in both modes.
void calc_center_mass(std::int32_t n, std::span<const double> x, std::span<const double> mass,
                      std::array<double, 3>& centre) {
    const auto& s = qmmm_struct;
    const bool qm_only = qmmm_nml.printdipole == 1;
    if (qm_only && n > s.qm_atom_number_list.size())
        aass("n QM atoms within the QM list", "calc_center_mass", __LINE__);
    std::array<double, 3> sum{};
    double total = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t a = qm_only ? s.qm_atom_number_list(i) : i;
        check_atom(a, x, mass);
        const double m = mass[static_cast<std::size_t>(a - 1)];
        total += m;
        for (int c = 0; c < 3; ++c)
            sum[static_cast<std::size_t>(c)] += m * x[3 * static_cast<std::size_t>(a - 1) + c];
    }
    for (std::int32_t j = 1; j <= s.nlink; ++j) {
        std::array<double, 3> p{};
        positionla(j, x, p);
        total += link_mass;
        for (std::size_t c = 0; c < 3; ++c)
            sum[c] += link_mass * p[c];
    }
    // Without any mass the centre becomes the origin, which avoids a division by zero.
    for (std::size_t c = 0; c < 3; ++c)
        centre[c] = total > 0 ? sum[c] / total : 0.0;
}

// Gives a count, not a list: residue starts 1, 11, 14, 17 with labels ALA, WAT, WAT give 10.
// qmmm_dipole then takes atoms 1 to count as the solute, which relies on the water residues coming
// last.
void strip_solvent_atoms(std::int32_t& count, std::span<const std::int32_t> residue_pointers,
                         std::span<const Word4> labels, std::int32_t nres) {
    if (nres < 0 || labels.size() < static_cast<std::size_t>(nres) ||
        residue_pointers.size() < static_cast<std::size_t>(nres) + 1)
        aass("residue tables hold nres entries", "strip_solvent_atoms", __LINE__);
    const Word4 water("WAT");
    count = 0;
    for (std::int32_t k = 1; k <= nres; ++k) {
        if (labels[static_cast<std::size_t>(k - 1)] == water)
            continue;
        const std::int32_t first = residue_pointers[static_cast<std::size_t>(k - 1)];
        const std::int32_t next = residue_pointers[static_cast<std::size_t>(k)];
        if (first < next)
            count += next - first;
    }
}

void qmmm_dipole(std::span<const double> x, std::span<const double> mass,
                 std::span<const std::int32_t> residue_pointers, std::span<const Word4> labels,
                 std::int32_t nres) {
    const auto& s = qmmm_struct;
    const std::int32_t mode = qmmm_nml.printdipole;
    if (mode != 1 && mode != 2)
        return;
    if (s.nquant < 0 || s.nlink < 0 || s.nquant_plus_nlink < s.nquant + s.nlink ||
        s.qm_atom_number_list.size() < s.nquant)
        aass("the QM region holds nquant and nlink entries", "qmmm_dipole", __LINE__);
    std::vector<double> rows(3 * static_cast<std::size_t>(s.nquant_plus_nlink), 0.0);
    std::array<double, 3> centre{};
    std::size_t row = 0;
    const auto put = [&](const double* p) {
        for (std::size_t c = 0; c < 3; ++c)
            rows[3 * row + c] = p[c] - centre[c];
        ++row;
    };
    if (mode == 1) {
        calc_center_mass(s.nquant, x, mass, centre);
        for (std::int32_t i = 1; i <= s.nquant; ++i) {
            const std::int32_t a = s.qm_atom_number_list(i);
            check_atom(a, x, mass);
            put(x.data() + 3 * static_cast<std::size_t>(a - 1));
        }
    } else {
        std::int32_t solute = 0;
        strip_solvent_atoms(solute, residue_pointers, labels, nres);
        calc_center_mass(solute, x, mass, centre);
        if (solute > 0 && (s.qm_atom_mask.size() < solute || s.link_partner_mask.size() < solute ||
                           s.mm_charges_scaled.size() < solute))
            aass("the per-atom QM/MM arrays hold the solute", "qmmm_dipole", __LINE__);
        std::array<double, 3> mu{};
        std::int32_t pair = 0;
        for (std::int32_t a = 1; a <= solute; ++a) {
            const double* p = x.data() + 3 * static_cast<std::size_t>(a - 1);
            if (s.qm_atom_mask(a) != 0) {
                // A QM atom past the rows (one inside a solvent residue skipped) has no row.
                if (row < static_cast<std::size_t>(s.nquant))
                    put(p);
                continue;
            }
            double q = 0;
            // The saved charges are read in the order in which link partners turn up by atom
            // number, the n-th partner taking the n-th entry, so pair must advance exactly once
            // per partner.
            if (s.link_partner_mask(a) != 0) {
                ++pair;
                if (pair > s.link_partner_charges.size())
                    aass("link-pair charges for every link partner", "qmmm_dipole", __LINE__);
                q = s.link_partner_charges(pair) / link_charge_factor;
            } else {
                q = s.mm_charges_scaled(a);
            }
            for (std::size_t c = 0; c < 3; ++c)
                mu[c] += (p[c] - centre[c]) * charge_term * q * 1e-10;
        }
        // Together with the 1e-10 above this leaves a factor of 4.80320586986292: a charge of 1
        // lying 1 from the centre along x adds 4.803 to the X value.
        for (double& m : mu)
            m /= 1e-21;
        const double total = std::sqrt(mu[0] * mu[0] + mu[1] * mu[1] + mu[2] * mu[2]);
        units::write(6, "(a,a,a,a,a,a)",
                     {" ", "          ", "       X    ", "    Y    ", "    Z    ", " TOTAL  "});
        units::write(6, "(a,a,f9.3,f9.3,f9.3,f9.3)",
                     {" ", " MM DIPOLE ", mu[0], mu[1], mu[2], total});
    }
    // Link rows follow the QM rows written so far. At most nquant + nlink rows are filled, which
    // the check at the top has shown to fit; rows left over stay zero and are still passed on.
    row = static_cast<std::size_t>(mode == 1 ? s.nquant : row);
    for (std::int32_t j = 1; j <= s.nlink; ++j) {
        std::array<double, 3> p{};
        positionla(j, x, p);
        put(p.data());
    }
    qm2_calc_dipole(rows);
}

} // namespace kestro::qmmm_module

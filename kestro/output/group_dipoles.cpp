/*
 * Prints a dipole table group by group. printdip can swap in charges from the last QM calculation,
 * takes each group's centre from calc_grp_centre_of_mass, sums charge times distance from that
 * centre as well as the induced dipoles, then converts both sums to debye. The charge array
 * belongs to the caller and is changed only for the length of the report. Array sizes are checked
 * up front, and a mismatch ends the run through mexit.
 */
#include "kestro/output/group_dipoles.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

// Debye per internal charge unit times A: 4.802889778 / 18.2223.
constexpr double debye_factor = 4.802889778 * 0.05487781454591352;

// natom < 0 is tested before n is used, because the unsigned copy of a negative count would be a
// huge number. per_atom is the length of the shortest per-atom array, so one call covers several
// arrays; coordinates needs three values per atom, e.g. 30 for natom = 10.
void check_sizes(std::int32_t natom, std::size_t per_atom, std::size_t coordinates,
                 std::string_view routine) {
    const auto n = static_cast<std::size_t>(natom);
    if (natom < 0 || per_atom < n || coordinates < 3 * n) {
        units::write(6, "(a,a,a,i0,a,i0,a)",
                     {" ", routine, ": natom = ", natom, " does not fit arrays of ",
                      static_cast<long long>(per_atom), " atoms"});
        mexit(6, 1);
    }
}

} // namespace

void calc_grp_centre_of_mass(std::int32_t igrp, std::array<double, 3>& centre,
                             std::span<const std::int32_t> igroup, std::span<const double> x,
                             std::span<const double> mass, std::int32_t natom) {
    check_sizes(natom, std::min(igroup.size(), mass.size()), x.size(), "calc_grp_centre_of_mass");
    centre = {0, 0, 0};
    double total = 0;
    for (std::size_t j = 0; j < static_cast<std::size_t>(natom); ++j) {
        if (igroup[j] != igrp)
            continue;
        total += mass[j];
        for (std::size_t c = 0; c < 3; ++c)
            centre[c] += mass[j] * x[3 * j + c];
    }
    // A group without mass has no centre; it is reported at the origin.
    if (total != 0)
        for (double& c : centre)
            c /= total;
}

void printdip(std::int32_t& ngrp, std::span<const std::int32_t> igroup, std::span<const double> x,
              std::span<double> charge, std::span<const double> induced,
              std::span<const double> mass, std::int32_t natom) {
    const std::size_t per_atom = std::min({igroup.size(), charge.size(), mass.size()});
    check_sizes(natom, per_atom, std::min(x.size(), induced.size()), "printdip");
    // The QM atoms (then the MM partners of the link atoms) carry the charges of the last QM
    // calculation for the report; their own charges are put back afterwards.
    std::vector<std::pair<std::size_t, double>> held;
    if (qmmm_module::qmmm_nml.ifqnt != 0) {
        const auto& s = qmmm_module::qmmm_struct;
        const auto& q = qmmm_module::qm2_struct.scf_mchg;
        const std::int32_t n = s.nquant_plus_nlink;
        // Both arrays must cover n entries before the loop below reads them; n = 0 passes and
        // replaces nothing.
        if (n < 0 || s.qm_atom_number_list.size() < n || q.size() < n) {
            units::write(6, "(a,i0,a)",
                         {" printdip: the QM charges of the ", n,
                          " QM and link atoms are not there (no QM step has run)"});
            mexit(6, 1);
        }
        held.reserve(static_cast<std::size_t>(n));
        for (std::int32_t k = 1; k <= n; ++k) {
            const std::int32_t a = s.qm_atom_number_list(k);
            if (a < 1 || a > natom) {
                units::write(6, "(a,i0,a,i0)", {" printdip: QM list entry ", k, " names atom ", a});
                mexit(6, 1);
            }
            // The list counts atoms from 1, charge from 0. The old charge is saved before it is
            // overwritten. The factor 18.2223 brings q(k) to the internal units of the other
            // charges and debye_factor later divides it out, so a charge of 1 at 1 A from the
            // centre gives 4.803 D.
            const auto j = static_cast<std::size_t>(a - 1);
            held.emplace_back(j, charge[j]);
            charge[j] = q(k) * 18.2223;
        }
    }

    // ngrp counts one group more than is reported, so a value of 1 would make the loop below run
    // zero times. The raised value goes back to the caller through the reference.
    if (ngrp == 1)
        ngrp = 2;
    for (std::int32_t i = 1; i <= ngrp - 1; ++i) {
        std::array<double, 3> c{};
        calc_grp_centre_of_mass(i, c, igroup, x, mass, natom);
        std::array<double, 3> p{}, u{};
        for (std::size_t j = 0; j < static_cast<std::size_t>(natom); ++j) {
            if (igroup[j] != i)
                continue;
            for (std::size_t k = 0; k < 3; ++k) {
                // Measuring from the group's centre matters for a group with a net charge, whose
                // dipole depends on the origin chosen; for a neutral group the centre cancels out.
                p[k] += charge[j] * (x[3 * j + k] - c[k]);
                u[k] += induced[3 * j + k];
            }
        }
        std::array<double, 3> t{};
        for (std::size_t k = 0; k < 3; ++k) {
            p[k] *= debye_factor;
            u[k] *= debye_factor;
            t[k] = p[k] + u[k];
        }
        const auto norm = [](const std::array<double, 3>& d) {
            return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        };
        units::write(6, "(37x,'x',9x,'y',9x,'z',7x,'Total')", {});
        units::write(6, "(a,i3,a,3f10.3)",
                     {"DIPGRP -", i, ": centre  of  mass :", c[0], c[1], c[2]});
        const std::pair<const char*, const std::array<double, 3>*> lines[] = {
            {": permanent dipole :", &p},
            {": induced   dipole :", &u},
            {": total     dipole :", &t}};
        for (const auto& [label, d] : lines)
            units::write(6, "(a,i3,a,4f10.3,a)",
                         {"DIPGRP -", i, label, (*d)[0], (*d)[1], (*d)[2], norm(*d), " D"});
    }
    // In reverse, so an atom listed twice gets its first value back.
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        charge[it->first] = it->second;
}

} // namespace kestro

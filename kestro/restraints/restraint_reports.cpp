/*
 * Reports restraint results in two ways: a short energy summary, built from the energies passed in
 * and the global records of the observable terms, and a final analysis that evaluates each
 * restraint through restraint_value and lists it with atom labels, target and deviation. Both use
 * report_state: the summary keeps its line switches there, the analysis its run count, which
 * affects how the listing file is opened next time. The analysis picks its unit first, then maps
 * atoms to residues, lists and totals the restraints, and finally copies in the observables'
 * scratch output.
 */
#include "kestro/restraints/restraint_reports.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/nmrnrg.h"
#include "kestro/restraints/restraint_switches.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::nmr {

namespace {

constexpr double to_degrees = 57.29577951308232;
constexpr const char* dashes = "(' ',78('-'))";

// Scratch units of the observable analyses, with their redirection slot and heading.
struct Observable {
    int slot;
    int unit;
    const char* heading;
};
constexpr std::array<Observable, 5> observables = {{
    {3, 81, "(/ /' NOESY Volume analysis:'/ /)"},
    {4, 82, "(/ /'  Chemical shifts analysis:'/ /)"},
    {6, 53, "(/ /'  Paramagnetic shifts analysis:'/ /)"},
    {7, 57, "(/ /'  Residual dipolar splittings:'/ /)"},
    {8, 58, "(/ /'  Residual CSA splittings:'/ /)"},
}};

// iredir[k] is both a switch and the length of the name: zero or less means no redirection, so
// callers test it before asking for the name.
std::string redirected(int k) {
    using namespace file_io_dat;
    return std::string(redir[k].view().substr(0, static_cast<std::size_t>(iredir[k])));
}

// "*" for a group slot (showing the last atom of its last range) or a blank, then the atom
// name, residue label and residue number as "(a4,1x,a4,i4)".
std::string atom_label(const Report_system& sys, std::span<const std::int32_t> residue_of,
                       const Restraint_tables& t, std::span<const std::int32_t> row, int slot) {
    std::int32_t atom = 0;
    // The row's second half marks groups: a negative entry, negated, is the row of the group's
    // last range in grp_ranges. A plain slot holds a coordinate offset, so offset 27 gives atom 27
    // / 3 + 1 = 10.
    bool group = row[slot + n_slots] < 0;
    if (group)
        atom = t.grp_ranges(2, -row[slot + n_slots]);
    else
        atom = row[slot] / 3 + 1;
    // The residue and name arrays are indexed with atom - 1 below, so a bad atom number must stop
    // here.
    if (atom < 1 || atom > sys.natom)
        aass("restraint atom within the system", __FILE__, __LINE__);
    const std::size_t a = static_cast<std::size_t>(atom - 1);
    const std::int32_t res = residue_of[a];
    // Residue 0 means that no residue claims the atom; it gets a default label instead of an index
    // before the start of the labels.
    const Word4 label = res >= 1 && res <= sys.nres
                            ? sys.residue_label[static_cast<std::size_t>(res - 1)]
                            : Word4();
    return (group ? "*" : " ") +
           ffmt::format("(a4,1x,a4,i4)", {sys.atom_name[a].view(), label.view(), res});
}

} // namespace

void nmrprt(const std::array<double, n_kinds>& energy, std::int64_t step, int unit) {
    if (restraints::nmr1.nmropt < 1 || step < 0)
        return;
    Report_state& st = report_state;
    // The switches are only ever set here, so a line that has appeared once is still printed when
    // its energies fall back to zero.
    if (energy[3] > 0 || energy[4] > 0)
        st.plane_line = true;
    if (energy[5] > 0)
        st.gendis_line = true;
    units::write_fitted(unit,
                        "(' NMR restraints: Bond =',f9.3,3x,'Angle = ',f9.3,3x,'Torsion = ',f9.3)",
                        {energy[0], energy[1], energy[2]});
    if (st.plane_line)
        units::write_fitted(unit,
                            "('               : Plane-Point = ',f9.3,3x,'Plane-Plane = ',f9.3)",
                            {energy[3], energy[4]});
    if (st.gendis_line)
        units::write_fitted(unit, "('               : Gen. Dist. Coord. = ',f9.3)", {energy[5]});
    const auto& w = restraints::wremar;
    if (w.noe > 0 || w.shift > 0 || w.pcshift > 0)
        units::write_fitted(
            unit, "('               : Noesy=',f9.3,3x,'Shift = ',f9.3,3x, 'Pcshift = ',f9.3)",
            {w.noe, w.shift, w.pcshift});
    if (w.align > 0 || w.csa > 0) {
        units::write_fitted(unit, "(' Energy (this step): Align=',f10.3, '  CSA=', f10.3)",
                            {w.align, w.csa});
        const auto& a = restraints::align;
        // At most two tensors are printed, and a negative count prints none.
        const int sets = std::clamp<std::int32_t>(a.num_datasets, 0, 2);
        for (int k = 0; k < sets; ++k) {
            units::write_fitted(unit, "('          Alignment tensor:',3f10.3)",
                                {a.s11[k], a.s12[k], a.s13[k]});
            units::write_fitted(unit, "('                           ',3f10.3)",
                                {a.s12[k], a.s22[k], a.s23[k]});
            // The tensor is symmetric and traceless, so the third diagonal element follows from
            // the other two: s11 = 2.0 and s22 = -0.5 give -1.5.
            units::write_fitted(unit, "('                           ',3f10.3)",
                                {a.s13[k], a.s23[k], -a.s11[k] - a.s22[k]});
        }
    }
    units::write(unit, "(79('='))", {});
}

void ndvprt(const Report_system& sys, const Restraint_tables& t, const Nmcloci_rec& c,
            const Nmclocr_rec& r, int out) {
    using namespace file_io_dat;
    auto& nmr1 = restraints::nmr1;
    // Set before the early return, so the unit is valid even when no analysis is redirected.
    nmr1.listin_unit = out;
    if (iredir[1] <= 0)
        return;
    int lu = out;
    const std::string name = redirected(1);
    if (name != "POUT") {
        // The file is taken as existing when redirection slot 0 names the same file or an analysis
        // has already been written; otherwise the user's owrite status decides.
        const bool old = (iredir[0] > 0 && redirected(0) == name) || report_state.analyses > 0;
        vxopen(listout_unit, name, old ? "O" : owrite.view(), "F", "W");
        units::write(out, "(' Restraints/deviations being written to file: ',a)",
                     {std::string_view(name)});
        lu = listout_unit;
    }
    nmr1.listin_unit = lu;
    units::write(lu, dashes, {});
    const std::string restart(restrt.view().substr(0, 40));
    units::write(lu, "(/ /' Final Restraint Analysis for coords: ',a40/ /)",
                 {std::string_view(restart)});
    units::write(lu,
                 "(' Restraints, deviations, and energy contributions:', '    pencut = ',f7.2/)",
                 {nmr1.pencut});
    units::write(lu, dashes, {});
    units::write(lu,
                 "( '     First atom        Last atom    curr. value target', ' deviation  "
                 "penalty')",
                 {});
    units::write(lu, dashes, {});

    // Inverts the residue pointers into one residue number per atom. Residue res owns the atoms
    // from its own pointer up to just before the next one: pointers 1, 11, 21 give atoms 11 to 20
    // to residue 2. This is why nres + 1 pointers are needed.
    std::vector<std::int32_t> residue_of(static_cast<std::size_t>(sys.natom), 0);
    for (std::int32_t res = 1; res <= sys.nres; ++res)
        for (std::int32_t a = sys.residue_pointer[static_cast<std::size_t>(res - 1)];
             a < sys.residue_pointer[static_cast<std::size_t>(res)] && a <= sys.natom; ++a)
            if (a >= 1)
                residue_of[static_cast<std::size_t>(a - 1)] = res;

    std::array<double, n_kinds> totals{};
    for (std::int32_t i = 1; i <= c.nmrnum; ++i) {
        const std::int32_t kind = t.rst_kind(1, i);
        const Restraint_value v = restraint_value(sys.x, sys.massinv, t, c, r, i, out);
        if (!v.active)
            continue;
        // Added before the pencut test, so the totals also cover restraints that are not listed:
        // three penalties of 0.05 with pencut 0.1 print no rows but a total of 0.150.
        totals[static_cast<std::size_t>(kind - 1)] += v.energy;
        if (v.energy < nmr1.pencut)
            continue;
        // The target shown is the nearer edge of the flat bottom. With r2 = 1.8 and r3 = 5.0, a
        // value of 1.5 shows target 1.8 and deviation 0.3, and 5.4 shows 5.0 and 0.4; inside the
        // range r3 is shown with deviation 0.
        double target = v.tg.r3, deviation = 0;
        if (v.value < v.tg.r2) {
            target = v.tg.r2;
            deviation = v.tg.r2 - v.value;
        } else if (v.value > v.tg.r3) {
            deviation = v.value - v.tg.r3;
        }
        // Kinds 2 to 5 are angles held in radians, but a J-coupling is in Hz and must not be
        // scaled.
        const bool degrees = kind >= 2 && kind <= 5 && !v.jcoupling;
        const double g = degrees ? to_degrees : 1.0;
        // The two slots that stand for each kind in the listing, counted from 0: a torsion shows
        // its two middle atoms, while a J-coupling is switched below to its outer two.
        static constexpr std::array<std::pair<int, int>, 6> slots = {
            {{0, 1}, {0, 2}, {1, 2}, {0, 4}, {0, 4}, {0, 2}}};
        std::pair<int, int> ends = slots[static_cast<std::size_t>(kind - 1)];
        if (v.jcoupling)
            ends = {0, 3};
        const std::span<const std::int32_t> row = t.rst_atoms(i);
        const std::string a = atom_label(sys, residue_of, t, row, ends.first);
        const std::string b = atom_label(sys, residue_of, t, row, ends.second);
        const double shown[4] = {v.value * g, target * g, std::abs(deviation) * g, v.energy};
        // Distances have their own format because they also print the two rst_aux entries.
        if (kind == 1) {
            units::write(lu, "(' ',a14,' -- ',a14,':',4f9.3,' d',i5,':',i2)",
                         {std::string_view(a), std::string_view(b), shown[0], shown[1], shown[2],
                          shown[3], t.rst_aux(1, i), t.rst_aux(2, i)});
            continue;
        }
        static constexpr std::array<const char*, 6> letters = {"d", "a", "t", "p", "n", "g"};
        // The letter becomes a literal inside the format string, so it takes no argument.
        const std::string letter = v.jcoupling ? "j" : letters[static_cast<std::size_t>(kind - 1)];
        units::write(
            lu, "(' ',a14,' -- ',a14,':',4f9.3,' " + letter + "')",
            {std::string_view(a), std::string_view(b), shown[0], shown[1], shown[2], shown[3]});
    }
    static constexpr std::array<const char*, 6> total_lines = {
        "(39x,'Total distance penalty: ',f10.3)",
        "(39x,'Total angle    penalty: ',f10.3)",
        "(39x,'Total torsion  penalty: ',f10.3)",
        "(39x,'Total plane-point angle penalty: ',f10.3)",
        "(39x,'Total plane-plane angle  penalty: ',f10.3)",
        "(39x,'Total generalized distance coord.  penalty: ',f10.3)"};
    for (int k = 0; k < n_kinds; ++k)
        if (totals[k] > 0)
            units::write(lu, total_lines[k], {totals[k]});
    units::write(lu, "('| ',30x,'RMS deviation from ideal bonds : ',f11.4)", {nmr1.bond_deviation});
    units::write(lu, "('| ',30x,'RMS deviation from ideal angles: ',f10.3)",
                 {nmr1.angle_deviation});
    units::write(lu, dashes, {});
    // Counted only once the restraint listing is written; a call that returned early leaves the
    // count alone.
    ++report_state.analyses;
    for (const Observable& o : observables) {
        if (iredir[o.slot] <= 0)
            continue;
        units::write(lu, o.heading, {});
        units::write(lu, dashes, {});
        // A unit that was never opened leaves just its heading. Otherwise it is read from the top,
        // each line padded or cut to 80 characters, and rewound again so that it is not left at
        // its end.
        if (units::is_open(o.unit)) {
            units::rewind(o.unit);
            std::string line;
            while (units::read_line(o.unit, line)) {
                line.resize(80, ' ');
                units::write_line(lu, line);
            }
            units::rewind(o.unit);
        }
        units::write(lu, dashes, {});
    }
    // Only the file opened here is closed; the run log stays open for the caller.
    if (lu == listout_unit)
        units::close(listout_unit);
}

} // namespace kestro::nmr

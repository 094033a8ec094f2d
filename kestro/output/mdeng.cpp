/*
 * Writes one energy report as labelled text records, picking values from the state record by
 * position and from its potential-energy part by name. mdeng puts the column names out first while
 * header_due is set, then clears it; mdeng_reset sets it again. The order of column_names must
 * match the order of the values passed to record.
 */
#include "kestro/output/mdeng.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "lib/fixed_text.h"
#include "lib/units.h"

namespace kestro {

namespace {

// One flag for the whole process, not one per unit: a call with a different unit after the header
// has gone out writes records only.
bool header_due = true;

using Names = std::vector<std::string_view>;

// Column names of the records L0 to L9.
const std::array<Names, 10> column_names = {{
    {"Nsteps", "time(ps)", "Etot", "EKinetic"},
    {"Temp", "T_solute", "T_solv", "Pres_scal_solu"},
    {"Pres_scal_solv", "BoxX", "BoxY", "BoxZ"},
    {"volume", "pres_X", "pres_Y", "pres_Z"},
    {"Pressure", "EKCoM_x", "EKCoM_y", "EKCoM_z"},
    {"EKComTot", "VIRIAL_x", "VIRIAL_y", "VIRIAL_z"},
    {"VIRIAL_tot", "E_pot", "E_vdw", "E_el"},
    {"E_hbon", "E_bon", "E_angle", "E_dih"},
    {"E_14vdw", "E_14el", "E_const", "E_pol"},
    {"AV_permMoment", "AV_indMoment", "AV_totMoment", "Density", "dV/dlambda"},
}};

void header_line(int unit, std::string_view record, const Names& names) {
    std::string line(record);
    for (std::string_view name : names)
        line += " " + std::string(Fixed_text<16>(name).view());
    units::write_line(unit, line);
}

// A record of L1 to L10: its name, then each value followed by two blanks.
void record(int unit, std::string_view name, std::initializer_list<double> values) {
    // The format's repeat count comes from the list's length: four values give (a,4(e16.10,2x)),
    // the five of L9 give 5.
    std::vector<ffmt::Arg> args{name};
    for (double v : values)
        args.emplace_back(v);
    units::write(unit, "(a," + std::to_string(values.size()) + "(e16.10,2x))", args);
}

} // namespace

void mdeng(std::int32_t unit, std::int32_t nstep, double time, const state::State_rec& ener,
           std::span<const double> onefac, const std::int32_t& ntp, const std::int32_t& csurften) {
    if (header_due) {
        for (std::size_t k = 0; k < column_names.size(); ++k)
            header_line(unit, "L" + std::to_string(k) + " ", column_names[k]);
        if (csurften > 0)
            header_line(unit, "L10 ", {"surften"});
        header_due = false;
    }
    // Position k of the record, counted from 0.
    auto e = [&](int k) { return ener(k + 1); };
    const state::Potential_energy_rec& pot = ener.pot;
    units::write(unit, "(a,i8,3(2x,e16.10))", {"L0 ", nstep, time, e(0), e(1)});
    // onefac needs three elements here: they turn e(1), e(2) and e(3), which are ener(2) to
    // ener(4), into temperatures.
    record(unit, "L1 ", {e(1) * onefac[0], e(2) * onefac[1], e(3) * onefac[2], e(4)});
    record(unit, "L2 ", {e(5), e(8), e(9), e(10)});
    record(unit, "L3 ", {e(11), e(12), e(13), e(14)});
    record(unit, "L4 ", {e(15), e(20), e(21), e(22)});
    // The record keeps four values in either case, so the columns still match the header.
    if (ntp >= 1)
        record(unit, "L5 ", {e(23), e(16), e(17), e(18)});
    else
        record(unit, "L5 ", {e(23), 0.0, 0.0, 0.0});
    record(unit, "L6 ", {e(19), pot.tot, pot.vdw, pot.elec});
    record(unit, "L7 ", {pot.hbond, pot.bond, pot.angle, pot.dihedral});
    record(unit, "L8 ", {pot.vdw_14, pot.elec_14, pot.constraint, pot.polar});
    record(unit, "L9 ", {e(51), e(52), e(53), e(57), pot.dvdl});
    if (csurften > 0)
        record(unit, "L10 ", {e(62)});
}

void mdeng_reset() {
    header_due = true;
}

} // namespace kestro

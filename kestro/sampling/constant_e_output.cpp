// The constant-redox output records and the restart file (which the next run reads as its
// input).
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/option_group.h"
#include "kestro/core/run_options.h"
#include "kestro/sampling/constant_e.h"
#include "kestro/sampling/constant_ph_files.h"
#include "lib/ffmt.h"
#include "lib/units.h"

namespace kestro::constante {

namespace {

namespace fio = file_io_dat;
using run_options::mdi;
using run_options::mdr;

// Writes the titration's progress records and its restart file. Both take the current states from
// the live resstate table, so they belong after a finished attempt, not between choosing a move
// and testing it. Two flags carry state from call to call: first makes the opening record a full
// one, and restart_written records that this run already created its restart file.
bool restart_written = false;

} // namespace

void cnstewrite(std::int32_t step, double time, std::int32_t selector,
                std::span<const std::int32_t> kinds,
                std::span<const std::int32_t> replica_indexes) {
    const std::string header =
        ffmt::format("(a,f12.7,a,f7.2,a)",
                     {"Redox potential: ", mdr.solve, " V Temperature: ", mdr.temp0, " K"});
    const std::string note = constantph::annotation(selector, kinds, replica_indexes);
    constantph::write_record(
        {output_unit, first, header, mdi.ntcnste, step, time, resstate, iselres, trescnt, note});
    // Cleared only after write_record has seen it; cnsteinit sets it again for a new run.
    first = false;
}

void cnstewriterestart(std::int32_t step, std::span<const double> charges) {
    // The copy leaves the caller's charges in internal units and must outlive the group bound to
    // it below.
    std::vector<double> electrons(charges.begin(), charges.end());
    for (double& q : electrons)
        q /= constantph::charge_unit;
    std::int32_t ntres = titr_res_c, ntstates = titr_states_c, natchrg = atom_chrg_c;
    option_group::Group limits("cnstphe_limits");
    limits.add("ntres", ntres).add("ntstates", ntstates).add("natchrg", natchrg);
    const option_group::Group state = input_group(electrons);

    // The first write uses the owrite status; later ones use the status for an existing file, so
    // the run can replace its own restart.
    vxopen(input_unit, fio::cerestrt.view(), restart_written ? "O" : fio::owrite.view(), "F", "W");
    restart_written = true;
    option_group::write(input_unit, limits);
    option_group::write(input_unit, state);
    units::close(input_unit);
    vxflsh(output_unit);
    if (fio::ntwr < 0) {
        vxopen(input_unit, constantph::numbered_name(fio::cerestrt, step), fio::owrite.view(), "F",
               "W");
        option_group::write(input_unit, state);
        units::close(input_unit);
    }
}

void cnstewriterestart_reset() {
    restart_written = false;
}

} // namespace kestro::constante

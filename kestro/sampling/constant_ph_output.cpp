// The constant-pH output records and the restart file (which the next run reads as its input).
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/option_group.h"
#include "kestro/core/run_options.h"
#include "kestro/output/commandline.h"
#include "kestro/sampling/constant_ph.h"
#include "kestro/sampling/constant_ph_files.h"
#include "lib/ffmt.h"
#include "lib/units.h"

namespace kestro::constantph {

namespace {

namespace fio = file_io_dat;
using run_options::mdi;
using run_options::mdr;

// Prints the state of the titrating residues as text records and saves the tables in the form that
// cnstphreadlimits and cnstphread take in. cnstphwrite builds the header and the replica note and
// hands them to write_record, which chooses between a full and a short record. Two flags carry
// over between calls: first makes the opening record full, and restart_written lets later saves
// replace the file that this run created.
bool restart_written = false;

bool combined() {
    return commandline_module::cpein_specified != 0;
}

// Kinds other than 1, 3, 4 and 5 add no text. At 300 K kind 1 gives " T:  300.00 K", the number
// being padded to seven places.
std::string annotation_of(std::int32_t kind, std::int32_t replica) {
    switch (kind) {
    case 1:
        return ffmt::format("(a,f7.2,a)", {" T: ", mdr.temp0, " K"});
    case 3:
        return ffmt::format("(a,i3)", {" H: ", replica});
    case 4:
        return ffmt::format("(a,f7.3)", {" pH: ", mdr.solvph});
    case 5:
        return ffmt::format("(a,f12.7,a)", {" E: ", mdr.solve, " V"});
    default:
        return {};
    }
}

} // namespace

// Selector -1 joins the notes of all kinds in their order, and a single kind uses the first
// replica index; other selectors give an empty note. A missing index prints as 0. Kinds 1 and 4 at
// 300 K and pH 7 give " T:  300.00 K pH:   7.000".
std::string annotation(std::int32_t selector, std::span<const std::int32_t> kinds,
                       std::span<const std::int32_t> replicas) {
    std::string text;
    if (selector == -1) {
        for (std::size_t i = 0; i < kinds.size(); ++i)
            text += annotation_of(kinds[i], i < replicas.size() ? replicas[i] : 0);
    } else if (selector == 1 || selector == 3 || selector == 4 || selector == 5) {
        text = annotation_of(selector, replicas.empty() ? 0 : replicas[0]);
    }
    return std::string(trim_right(text));
}

// The name of the numbered copy: the restart name up to its first blank or control character.
std::string numbered_name(const fio::File_name& name, std::int32_t step) {
    std::string base;
    for (const char c : name.view()) {
        // Without the cast, bytes above 127 would be negative where char is signed and would end
        // the name early.
        if (static_cast<unsigned char>(c) <= ' ' || c == 127)
            break;
        base += c;
    }
    return base + "_" + std::to_string(step);
}

void write_record(const Record& r) {
    // With replica exchange the run's length is the steps per exchange times the exchanges: 100 *
    // 50 puts the last step at 5000.
    const std::int32_t last = mdi.numexchg > 0 ? mdi.nstlim * mdi.numexchg : mdi.nstlim;
    // ntwx is tested first, since a remainder by zero is undefined.
    const bool full = r.first || r.step == last || (fio::ntwx > 0 && r.step % fio::ntwx == 0);
    const auto residue_line = [&](std::int32_t res) {
        units::write_line(
            r.unit,
            ffmt::format("(a,i4,a,i2)", {"Residue ", res, " State: ", r.resstate[res]}) + r.note);
    };
    if (full) {
        units::write_line(r.unit, r.header);
        units::write(r.unit, "(a,i8)", {"Monte Carlo step size: ", r.interval});
        units::write(r.unit, "(a,i8)", {"Time step: ", r.step});
        units::write(r.unit, "(a,f14.3)", {"Time: ", r.time});
        for (std::int32_t res = 0; res < r.trescnt; ++res)
            residue_line(res);
    } else {
        // A short record covers just the residues of the latest move, which start at entry 1
        // because entry 0 is their count. With no move, the closing blank line is all that is
        // written.
        for (std::int32_t i = 1; i <= r.iselres[0]; ++i)
            residue_line(r.iselres[i]);
    }
    units::write_line(r.unit, "");
}

void cnstphwrite(std::int32_t step, double time, std::int32_t selector,
                 std::span<const std::int32_t> kinds,
                 std::span<const std::int32_t> replica_indexes) {
    const std::string header =
        combined() ? ffmt::format("(a,f8.5,a,f12.7,a,f7.2,a)",
                                  {"Solvent pH: ", mdr.solvph, " Redox potential: ", mdr.solve,
                                   " V Temperature: ", mdr.temp0, " K"})
                   : ffmt::format("(a,f8.5)", {"Solvent pH: ", mdr.solvph});
    const std::string note = annotation(selector, kinds, replica_indexes);
    write_record(
        {output_unit, first, header, mdi.ntcnstph, step, time, resstate, iselres, trescnt, note});
    // Cleared after the record is out; cnstphinit sets it again for a new run.
    first = false;
}

// Saves capacities and state so that a next run can start from them. The charges are divided by
// charge_unit in a copy, because the reader multiplies by it and the live table must keep its
// internal units.
void cnstphwriterestart(std::int32_t step, std::span<const double> charges) {
    std::vector<double> electrons(charges.begin(), charges.end());
    for (double& q : electrons)
        q /= charge_unit;
    const bool comb = combined();
    const fio::File_name& name = comb ? fio::cperestrt : fio::cprestrt;
    std::int32_t ntres = titr_res_c, ntstates = titr_states_c, natchrg = atom_chrg_c,
                 maxh = max_h_count;
    // The capacities go into the file as well, so the next run allocates tables of the same size
    // before it reads the state.
    option_group::Group limits("cnstphe_limits");
    limits.add("ntres", ntres).add("ntstates", ntstates).add("natchrg", natchrg).add("maxh", maxh);
    // The group keeps a view of electrons, which must therefore live until the last write below.
    const option_group::Group state = input_group(comb, electrons);

    // The first save obeys the run's overwrite setting, which can protect a file from an earlier
    // run; later saves use "O" to replace this run's own file.
    vxopen(input_unit, name.view(), restart_written ? "O" : fio::owrite.view(), "F", "W");
    restart_written = true;
    option_group::write(input_unit, limits);
    option_group::write(input_unit, state);
    units::close(input_unit);
    vxflsh(output_unit);
    // A negative ntwr also keeps a numbered copy at each save. Its name changes with the step, so
    // it is opened with the overwrite setting every time.
    if (fio::ntwr < 0) {
        vxopen(input_unit, numbered_name(name, step), fio::owrite.view(), "F", "W");
        option_group::write(input_unit, state);
        units::close(input_unit);
    }
}

// Makes the next save obey the overwrite setting again, as at the start of a run.
void cnstphwriterestart_reset() {
    restart_written = false;
}

} // namespace kestro::constantph

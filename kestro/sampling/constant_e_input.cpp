// The constant-redox module's tables and the readers of its input file: capacities, allocation
// and start values, the cnste group, its checks and the initial charges.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmlsrc.h"
#include "kestro/core/option_group.h"
#include "kestro/core/run_options.h"
#include "kestro/sampling/constant_e.h"
#include "kestro/sampling/constant_ph_files.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::constante {

namespace {

namespace fio = file_io_dat;
using run_options::mdi;
using run_options::mdr;

// Loads the redox titration input into the module's tables and releases them when a run ends. The
// order matters: cnstereadlimits settles the capacities, cnste_zero allocates by them and sets the
// start values, and cnsteread fills, scales and checks the tables before it copies the current
// states' charges into the caller's array. input_group ties the cnste group to the same tables for
// reading here and for writing the restart, so both share one layout. The allocated flag guards
// the life of the tables: a second allocation is refused until cnste_finalize has run.
constexpr int out = 6;
bool allocated = false;

template <class T> std::span<T> whole(std::vector<T>& v) {
    return std::span<T>(v.data(), v.size());
}

} // namespace

// The group refers to the live tables, so it is built after cnsteallocate and must not be used
// once they are reallocated or released. The charges come from the caller because the reader fills
// chrgdat_e itself, while the restart writer passes a copy in electron units.
option_group::Group input_group(std::span<double> charges) {
    option_group::Group grp("cnste");
    constantph::add_state_records(grp, whole(stateinf))
        .add_array("resstate", whole(resstate), 0)
        .add_array("eleccnt", whole(eleccnt), 0)
        .add_array("chrgdat", charges, 0)
        .add_array("statene", whole(statene), 0)
        .add_array("eo_corr", whole(eo_corr), 0)
        .add("trescnt", trescnt)
        .add_array("resname", whole(resname), 0)
        .add("cefirst_sol", cefirst_sol)
        .add("ce_igb", ce_igb)
        .add("ce_intdiel", ce_intdiel);
    return grp;
}

bool tables_allocated() {
    return allocated;
}

void cnstereadlimits() {
    // The defaults are restored first, so an input without the limits group does not inherit the
    // capacities of an earlier run in this process.
    titr_res_c = 50;
    titr_states_c = 200;
    atom_chrg_c = 1000;
    vxopen(input_unit, fio::cein.view(), "O", "F", "R");
    int found = 0;
    nmlsrc("cnstphe_limits", input_unit, found);
    if (found == 1) {
        // The group is read into locals, which reach the capacities only after check_limits has
        // passed.
        std::int32_t ntres = titr_res_c, ntstates = titr_states_c, natchrg = atom_chrg_c, maxh = 4;
        option_group::Group g("cnstphe_limits");
        g.add("ntres", ntres).add("ntstates", ntstates).add("natchrg", natchrg).add("maxh", maxh);
        const option_group::Result r = option_group::read(input_unit, g);
        if (!r.ok())
            fatal_line(" " + r.message);
        // maxh sizes nothing here.
        constantph::check_limits(ntres, ntstates, natchrg, 4);
        titr_res_c = ntres;
        titr_states_c = ntstates;
        atom_chrg_c = natchrg;
    }
    units::close(input_unit);
}

void cnsteallocate() {
    // In 64 bits ntres + 1 cannot wrap: 2147483647 gives 2147483648, which the comparison with the
    // 32-bit maximum refuses.
    const std::int64_t ntres = titr_res_c, ntstates = titr_states_c, natchrg = atom_chrg_c;
    const std::int64_t largest = std::max({ntres + 1, ntstates, natchrg});
    if (allocated || ntres < 1 || ntstates < 1 || natchrg < 1 ||
        largest > std::numeric_limits<std::int32_t>::max())
        fatal_line("Error in constant E allocation!");
    try {
        stateinf.assign(ntres, {});
        resname.assign(ntres + 1, {});
        resstate.assign(ntres, 0);
        chrgdat_e.assign(natchrg, 0.0);
        statene.assign(ntstates, 0.0);
        eo_corr.assign(ntstates, 0.0);
        eleccnt.assign(ntstates, 0);
        iselres.assign(ntres + 1, 0);
    } catch (const std::bad_alloc&) {
        fatal_line("Error in constant E allocation!");
    }
    allocated = true;
}

void cnste_zero() {
    cnsteallocate();
    iselstat = {0, 0, 0};
    // With ntres = 1 iselres has only two entries, hence the bound on the fill.
    std::fill(iselres.begin(), iselres.begin() + std::min<std::size_t>(3, iselres.size()), 0);
    for (auto& n : resname)
        n = "";
    relaxations_e = tot_relax_e = 0;
    trescnt = 0;
    ce_igb = 0;
    ce_intdiel = 1.0;
    cefirst_sol = 0;
}

void cnste_finalize() {
    const auto release = [](auto& v) {
        v.clear();
        v.shrink_to_fit();
    };
    release(stateinf);
    release(resname);
    release(resstate);
    release(chrgdat_e);
    release(statene);
    release(eo_corr);
    release(eleccnt);
    release(iselres);
    release(mobile_atoms);
    release(frac_pop);
    // This test needs the old value of allocated, so the flag is cleared after it.
    if (allocated && fio::write_dump_e && units::is_open(dump_unit))
        units::close(dump_unit);
    allocated = false;
}

void total_reduction(std::int32_t& n) {
    n = 0;
    // first_state + resstate is the row of the residue's current state: first_state 4 in state 1
    // adds eleccnt[5].
    for (std::int32_t r = 0; r < trescnt; ++r)
        n += eleccnt[stateinf[r].first_state + resstate[r]];
}

void cnsteread(double* charge) {
    const std::int32_t natom = memory_module::memory.natom;
    units::write_line(out,
                      "|reading charge increments from file: " + std::string(fio::cein.view()));
    vxopen(input_unit, fio::cein.view(), "O", "F", "R");
    {
        const option_group::Group g = input_group(whole(chrgdat_e));
        const option_group::Result r = option_group::read(input_unit, g);
        units::close(input_unit);
        if (r.status == option_group::Status::not_found)
            fatal_line(" cnste: the group was not found in " + std::string(fio::cein.trimmed()));
        if (!r.ok())
            fatal_line(" " + r.message);
    }
    // The file holds charges in electrons. This runs once per read; cnstewriterestart divides by
    // the same factor, so a restart can be read back here.
    for (double& q : chrgdat_e)
        q *= constantph::charge_unit;
    constantph::check_tables({stateinf,
                              resstate,
                              chrgdat_e,
                              statene,
                              {},
                              eo_corr,
                              {},
                              eleccnt,
                              trescnt,
                              titr_res_c,
                              titr_states_c,
                              atom_chrg_c},
                             natom);
    // Infinity would pass the sign test alone, so finiteness is tested as well.
    if (!(std::isfinite(ce_intdiel) && ce_intdiel > 0.0))
        fatal_line(" ce_intdiel = " + ffmt::format("(g0)", {ce_intdiel}) +
                   " must be a positive number");
    constantph::set_current_charges(stateinf, resstate, trescnt, chrgdat_e, charge);
    constantph::set_gb_parameters(ce_igb);
    if (mdi.icnste > 1) {
        constantph::check_first_solvent("cefirst_sol", cefirst_sol, natom);
        constantph::explicit_solvent_preparations(
            {"oxidation", mdi.ntcnste, cefirst_sol, mccycles_e, fio::write_dump_e, fio::ce_dump,
             dump_unit, "constante", stateinf, trescnt, mobile_atoms, frac_pop});
    } else {
        // No dump file is opened on this road, and the cleared switch keeps cnste_finalize from
        // looking for one.
        fio::write_dump_e = false;
    }
    fio::target_e = mdr.solve;
    mdr.intdiel = ce_intdiel;
}

} // namespace kestro::constante

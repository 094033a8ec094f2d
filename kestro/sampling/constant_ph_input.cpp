// The constant-pH module's tables and the readers of its input file: capacities, allocation and
// start values, the cnstph (combined: cnstphe) group, its checks and the initial charges.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmlsrc.h"
#include "kestro/core/option_group.h"
#include "kestro/core/run_options.h"
#include "kestro/output/commandline.h"
#include "kestro/sampling/constant_ph.h"
#include "kestro/sampling/constant_ph_files.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::constantph {

namespace {

namespace fio = file_io_dat;
using run_options::mdi;
using run_options::mdr;

// Sizes the titration tables from the limits group, fills them from the state group and puts the
// starting states' charges into the run's charge array. The tables are shared by the whole
// namespace, so the order of calls matters: cnstphreadlimits settles the capacities, cnstph_zero
// allocates with them and sets start values, and cnstphread loads, checks and applies the input.
// The restart writer uses the same group description, which keeps reading and writing in one
// layout. cnstph_finalize gives the memory back and permits a new cycle.
constexpr int out = 6;
// Guards the tables' life cycle: cnstphallocate refuses to run while it is set, and
// cnstph_finalize clears it.
bool allocated = false;

// This one switch picks the input file, the group name and the extra electron tables together, so
// the three cannot disagree.
bool combined() {
    return commandline_module::cpein_specified != 0;
}

const fio::File_name& input_name() {
    return combined() ? fio::cpein : fio::cpin;
}

// The span points into the vector, so a table must have its final size before the view is taken
// and must not be resized while a group still holds it.
template <class T> std::span<T> whole(std::vector<T>& v) {
    return std::span<T>(v.data(), v.size());
}

} // namespace

// Registers the records twice over the same memory: as one flat integer array and by named field.
// The flat view relies on Const_ph_info being exactly stateinf_fld_c 32-bit integers with no
// padding, so a new field of another type or size would shift the values that follow it.
option_group::Group& add_state_records(option_group::Group& grp, std::span<Const_ph_info> recs) {
    return grp
        .add_array("stateinf",
                   std::span<std::int32_t>(reinterpret_cast<std::int32_t*>(recs.data()),
                                           stateinf_fld_c * recs.size()),
                   0)
        .add_component("stateinf%num_states", recs, &Const_ph_info::num_states, 0)
        .add_component("stateinf%first_atom", recs, &Const_ph_info::first_atom, 0)
        .add_component("stateinf%num_atoms", recs, &Const_ph_info::num_atoms, 0)
        .add_component("stateinf%first_state", recs, &Const_ph_info::first_state, 0)
        .add_component("stateinf%first_charge", recs, &Const_ph_info::first_charge, 0);
}

// The group refers to the live tables, so reading through it fills them and writing through it
// saves them. Charges come in as an argument because the two directions differ: cnstphread passes
// chrgdat itself, cnstphwriterestart a copy converted back to file units.
option_group::Group input_group(bool combined_group, std::span<double> charges) {
    option_group::Group grp(combined_group ? "cnstphe" : "cnstph");
    add_state_records(grp, whole(stateinf))
        .add_array("resstate", whole(resstate), 0)
        .add_array("protcnt", whole(protcnt), 0);
    if (combined_group)
        grp.add_array("eleccnt", whole(eleccnt), 0);
    grp.add_array("chrgdat", charges, 0)
        .add_array("statene", whole(statene), 0)
        .add_array("pka_corr", whole(pka_corr), 0);
    if (combined_group)
        grp.add_array("eo_corr", whole(eo_corr), 0);
    grp.add("trescnt", trescnt).add_array("resname", whole(resname), 0);
    // The two kinds of file name these settings differently and fill separate variables;
    // cnstphread later copies the combined set into the plain one.
    if (combined_group)
        grp.add("cphefirst_sol", cphefirst_sol)
            .add("cphe_igb", cphe_igb)
            .add("cphe_intdiel", cphe_intdiel);
    else
        grp.add("cphfirst_sol", cphfirst_sol)
            .add("cph_igb", cph_igb)
            .add("cph_intdiel", cph_intdiel);
    return grp;
}

// Capacities are refused before they size anything: the residues and their titrating protons
// are at most the system's atoms, the state and charge tables have fixed ceilings.
void check_limits(std::int32_t ntres, std::int32_t ntstates, std::int32_t natchrg,
                  std::int32_t maxh) {
    const std::int32_t natom = memory_module::memory.natom;
    struct Limit {
        const char* name;
        std::int32_t value, lowest, highest;
        std::string what;
    };
    // With 20 atoms ntres may still reach 50, and with 3000 atoms it may reach 3000. The floors
    // equal the defaults set in cnstphreadlimits, so a small system does not fail on the default
    // capacities.
    const Limit limits[] = {
        {"ntres", ntres, 1, std::max(natom, 50), " (the system's atoms, or 50 when fewer)"},
        {"ntstates", ntstates, 1, 1000000, ""},
        {"natchrg", natchrg, 1, 10000000, ""},
        {"maxh", maxh, 0, std::max(natom, 4), " (the system's atoms, or 4 when fewer)"},
    };
    for (const Limit& l : limits) {
        if (l.value < l.lowest)
            fatal_line(std::string(" cnstphe_limits: ") + l.name + " = " + std::to_string(l.value) +
                       " must be at least " + std::to_string(l.lowest));
        if (l.value > l.highest)
            fatal_line(std::string(" cnstphe_limits: ") + l.name + " = " + std::to_string(l.value) +
                       " is above " + std::to_string(l.highest) + l.what);
    }
}

bool tables_allocated() {
    return allocated;
}

// Copies the charges of each residue's present state into the atom array. A residue's states lie
// one after another in chrgdat, num_atoms values apiece. With first_charge 10, state 2 and 5
// atoms, the copy starts at 10 + 2 * 5 = 20; with first_atom 7 it fills charge[6] to charge[10].
void set_current_charges(std::span<const Const_ph_info> stateinf,
                         std::span<const std::int32_t> resstate, std::int32_t trescnt,
                         std::span<const double> chrgdat, double* charge) {
    for (std::int32_t i = 0; i < trescnt; ++i) {
        const Const_ph_info& s = stateinf[i];
        // The product is formed in 64 bits, so a large state number times the atom count cannot
        // overflow.
        const std::int64_t from =
            s.first_charge + static_cast<std::int64_t>(resstate[i]) * s.num_atoms;
        // first_atom counts from 1 and first_charge from 0, hence the single correction by one on
        // the left.
        for (std::int32_t k = 0; k < s.num_atoms; ++k)
            charge[s.first_atom - 1 + k] = chrgdat[from + k];
    }
}

// Sets the three parameters together for igb 2 and 5; with another value the run's own settings
// stay untouched.
void set_gb_parameters(std::int32_t igb) {
    if (igb == 2) {
        mdr.gbalpha = 0.8;
        mdr.gbbeta = 0.0;
        mdr.gbgamma = 2.90912499999;
    } else if (igb == 5) {
        mdr.gbalpha = 1.0;
        mdr.gbbeta = 0.8;
        mdr.gbgamma = 4.85;
    }
}

// Restores the default capacities and replaces them if the file has a limits group; a file without
// one is accepted. It must run before cnstphallocate, which reads these sizes, and after the atom
// count is known, because check_limits depends on it.
void cnstphreadlimits() {
    titr_res_c = 50;
    titr_states_c = 200;
    atom_chrg_c = 1000;
    max_h_count = 4;
    vxopen(input_unit, input_name().view(), "O", "F", "R");
    int found = 0;
    nmlsrc("cnstphe_limits", input_unit, found);
    if (found == 1) {
        // The values are read into locals, so the shared capacities change only after check_limits
        // has accepted all four.
        std::int32_t ntres = titr_res_c, ntstates = titr_states_c, natchrg = atom_chrg_c,
                     maxh = max_h_count;
        option_group::Group g("cnstphe_limits");
        g.add("ntres", ntres).add("ntstates", ntstates).add("natchrg", natchrg).add("maxh", maxh);
        const option_group::Result r = option_group::read(input_unit, g);
        if (!r.ok())
            fatal_line(" " + r.message);
        check_limits(ntres, ntstates, natchrg, maxh);
        titr_res_c = ntres;
        titr_states_c = ntstates;
        atom_chrg_c = natchrg;
        max_h_count = maxh;
    }
    units::close(input_unit);
}

// Creates the tables from the current capacities and stops the run if they already exist, so a
// second call needs cnstph_finalize in between.
void cnstphallocate() {
    const std::int64_t ntres = titr_res_c, ntstates = titr_states_c, natchrg = atom_chrg_c,
                       maxh = max_h_count;
    // Positions in these tables are kept as 32-bit integers, so the longest table must stay within
    // that range; the sizes are computed in 64 bits to make the test itself reliable. With the
    // defaults, hindex takes 5 * 50 = 250 entries and tpair 4 * 50 + 1 = 201.
    const std::int64_t largest = std::max({(maxh + 1) * ntres, 4 * ntres + 1, ntstates, natchrg});
    if (allocated || ntres < 1 || ntstates < 1 || natchrg < 1 || maxh < 0 ||
        largest > std::numeric_limits<std::int32_t>::max())
        fatal_line("Error in constant pH allocation!");
    try {
        stateinf.assign(ntres, {});
        resname.assign(ntres + 1, {});
        resstate.assign(ntres, 0);
        chrgdat.assign(natchrg, 0.0);
        statene.assign(ntstates, 0.0);
        pka_corr.assign(ntstates, 0.0);
        eo_corr.assign(ntstates, 0.0);
        protcnt.assign(ntstates, 0);
        eleccnt.assign(ntstates, 0);
        // hindex and tpair each hold an offset list at the front and the listed items behind it in
        // the same vector; cnstphinit and cnstphupdatepairs fill them.
        hindex.assign((maxh + 1) * ntres, 0);
        tpair.assign(4 * ntres + 1, 0);
        iselres.assign(ntres + 1, 0);
    } catch (const std::bad_alloc&) {
        fatal_line("Error in constant pH allocation!");
    }
    allocated = true;
}

// Allocates the tables and gives every setting a start value, so it must come after
// cnstphreadlimits and before cnstphread.
void cnstph_zero() {
    cnstphallocate();
    stateinf.assign(stateinf.size(), {});
    std::fill(chrgdat.begin(), chrgdat.end(), 0.0);
    std::fill(hindex.begin(), hindex.end(), 0);
    std::fill(tpair.begin(), tpair.end() - 1, 0);
    std::fill(resstate.begin(), resstate.end(), 0);
    std::fill(statene.begin(), statene.end(), 0.0);
    std::fill(eo_corr.begin(), eo_corr.end(), 0.0);
    std::fill(protcnt.begin(), protcnt.end(), 0);
    std::fill(eleccnt.begin(), eleccnt.end(), 0);
    iselstat = {0, 0, 0};
    // A move uses at most entries 0 to 2: the count and two residues. With a capacity of one
    // residue the vector has just two entries, hence the minimum.
    std::fill(iselres.begin(), iselres.begin() + std::min<std::size_t>(3, iselres.size()), 0);
    // This is a marker, not a usable correction: cnstphread takes values still above 999.9 as not
    // given by the file.
    std::fill(pka_corr.begin(), pka_corr.end(), 1000.0);
    for (auto& n : resname)
        n = "";
    relaxations = tot_relax = 0;
    trescnt = 0;
    cph_igb = cphe_igb = 0;
    cph_intdiel = cphe_intdiel = 1.0;
    cphfirst_sol = cphefirst_sol = 0;
}

// clear alone would keep the capacity, so shrink_to_fit is used to ask for the memory back too.
void cnstph_finalize() {
    const auto release = [](auto& v) {
        v.clear();
        v.shrink_to_fit();
    };
    release(stateinf);
    release(resname);
    release(resstate);
    release(chrgdat);
    release(statene);
    release(pka_corr);
    release(eo_corr);
    release(protcnt);
    release(eleccnt);
    release(hindex);
    release(tpair);
    release(iselres);
    release(mobile_atoms);
    release(frac_pop);
    // The test needs the old value of allocated, so the flag is cleared after it.
    if (allocated && (fio::write_dump_ph || fio::write_dump_e) && units::is_open(dump_unit))
        units::close(dump_unit);
    allocated = false;
}

// Adds up the proton counts of the present states. first_state is the residue's offset in the
// per-state tables: with first_state 3 and state 1, protcnt[4] is added. With no residues the sum
// is 0.
void total_protonation(std::int32_t& n) {
    n = 0;
    for (std::int32_t r = 0; r < trescnt; ++r)
        n += protcnt[stateinf[r].first_state + resstate[r]];
}

void total_reduction2(std::int32_t& n) {
    n = 0;
    for (std::int32_t r = 0; r < trescnt; ++r)
        n += eleccnt[stateinf[r].first_state + resstate[r]];
}

// Lists the atoms of residue r that have zero charge in at least one state, as 1-based atom
// numbers in rising order. The exact comparison still holds after cnstphread has scaled the
// charges, since zero times a factor stays zero.
std::vector<std::int32_t> titrating_protons(std::int32_t r) {
    const Const_ph_info& s = stateinf[r];
    std::vector<std::int32_t> atoms;
    for (std::int32_t k = 0; k < s.num_atoms; ++k)
        for (std::int32_t st = 0; st < s.num_states; ++st)
            if (chrgdat[s.first_charge + static_cast<std::int64_t>(st) * s.num_atoms + k] == 0.0) {
                atoms.push_back(s.first_atom + k);
                // One state without charge is enough; going on would list the atom twice.
                break;
            }
    return atoms;
}

// Loads the state group and makes it the run's starting point. The tables must be allocated, and
// charge must cover the system's atoms, because the present states' charges are written into it.
void cnstphread(double* charge) {
    const bool comb = combined();
    const fio::File_name& name = input_name();
    units::write_line(out, "|reading charge increments from file: " + std::string(name.view()));
    vxopen(input_unit, name.view(), "O", "F", "R");
    {
        const option_group::Group g = input_group(comb, whole(chrgdat));
        const option_group::Result r = option_group::read(input_unit, g);
        units::close(input_unit);
        if (r.status == option_group::Status::not_found)
            fatal_line(std::string(" ") + (comb ? "cnstphe" : "cnstph") +
                       ": the group was not found in " + std::string(name.trimmed()));
        if (!r.ok())
            fatal_line(" " + r.message);
    }
    // Code below reads the plain names, so the combined values are copied over them first.
    if (comb) {
        cph_igb = cphe_igb;
        cph_intdiel = cphe_intdiel;
        cphfirst_sol = cphefirst_sol;
    }
    // The file holds charges in file units. They are scaled once here, before set_current_charges
    // copies them out, and cnstphwriterestart divides by the same factor.
    for (double& q : chrgdat)
        q *= charge_unit;
    // Must come before the next call, which indexes both charge arrays with the file's numbers and
    // tests nothing itself.
    check_input(memory_module::memory.natom);
    set_current_charges(stateinf, resstate, trescnt, chrgdat, charge);
    set_gb_parameters(cph_igb);
    // Files without pka_corr were made for 300 K only.
    const double unset = static_cast<double>(999.9f);
    // The size is tested before entry 1 is read, since a capacity of one state leaves no such
    // entry. Combined files are exempt.
    if (pka_corr[0] > unset && pka_corr.size() > 1 && pka_corr[1] > unset && mdr.temp0 != 300.0 &&
        !comb) {
        units::write_line(out, " ERROR: You are using a cpin file with an old format. This format "
                               "can only be used with temp0=300.0.");
        units::write_line(out, "        Please generate a new cpin file (this file most contain "
                               "the PKA_CORR flag) using the current");
        units::write_line(out, "        version of tavrinel for performing constant pH "
                               "simulations at temperatures other than");
        units::write_line(out, "        300.0 Kelvins.");
        units::write_line(out, "");
        mexit(out, 1);
    }
    // Either titration alone can ask for explicit solvent, but the redox setting counts only with
    // a combined file. Only this branch checks the first solvent atom and prepares mobile_atoms
    // and frac_pop.
    const bool explicit_road = mdi.icnstph > 1 || (comb && mdi.icnste > 1);
    if (explicit_road) {
        check_first_solvent(comb ? "cphefirst_sol" : "cphfirst_sol", cphfirst_sol,
                            memory_module::memory.natom);
        explicit_solvent_preparations({"protonation", mdi.ntcnstph, cphfirst_sol, mccycles,
                                       fio::write_dump_ph, comb ? fio::cphe_dump : fio::cph_dump,
                                       dump_unit, "constantph", stateinf, trescnt, mobile_atoms,
                                       frac_pop});
    } else
        fio::write_dump_ph = false;
    fio::target_ph = mdr.solvph;
    if (comb)
        fio::target_e = mdr.solve;
    // The file's dielectric constant replaces the run's own setting.
    mdr.intdiel = cph_intdiel;
}

} // namespace kestro::constantph

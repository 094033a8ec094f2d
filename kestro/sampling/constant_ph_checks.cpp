// Checks of the titration inputs against their capacities and the system, and the readers'
// explicit-solvent preparations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/sampling/constant_ph.h"
#include "kestro/sampling/constant_ph_files.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::constantph {

namespace {

namespace fio = file_io_dat;
using run_options::mdi;

// Stops a run whose titration input does not fit its tables or the system, and prepares the
// explicit-solvent bookkeeping. check_tables serves both titration modules: it bounds the residue
// count, tests the residue whose states come last, then tests each residue in turn, so that later
// code can index by the records without tests of its own. check_input adds the limits on titrating
// protons, which need tables that have already passed. explicit_solvent_preparations works on the
// caller's flags, counters and dump switch through references.
constexpr int out = 6;

std::string str(std::int64_t v) {
    return std::to_string(v);
}

// The residue number printed is 0-based, like the tables. Control does not come back, so the code
// after a check may rely on it.
[[noreturn]] void refuse(std::int32_t r, const std::string& what) {
    fatal_line(" residue " + str(r) + ": " + what);
}

// The capacity check on the residue whose states come last (the input lays states and charges
// out in residue order).
void check_last_residue(const Titration_tables& t) {
    // Entry 0 is looked at even when trescnt is 0, so stateinf needs at least one entry; the
    // allocation guarantees that by refusing ntres below 1.
    std::int32_t last = 0;
    for (std::int32_t r = 1; r < t.trescnt; ++r)
        if (t.stateinf[r].first_state > t.stateinf[last].first_state)
            last = r;
    const Const_ph_info& s = t.stateinf[last];
    // The sum is taken in 64 bits, because a first_state near 2147483647 would overflow 32 bits
    // and could slip under the capacity.
    if (std::int64_t{s.first_state} + s.num_states > t.ntstates)
        fatal_line(" Too many titrating states. Alter ntstates in the cnstphe_limits namelist");
    if (s.first_charge + std::int64_t{s.num_states} * s.num_atoms > t.natchrg)
        fatal_line(" Too much charge data. Alter natchrg in the cnstphe_limits namelist");
}

// i is the index in the whole table, not the state number. scale turns a stored value back into
// the unit of the input file for the message, as the charges have already been multiplied by
// charge_unit.
void check_finite(std::int32_t r, const char* table, std::span<const double> v, std::int64_t i,
                  double scale = 1.0) {
    if (!std::isfinite(v[i]))
        refuse(r, std::string(table) + "(" + str(i) +
                      ") = " + ffmt::format("(g0)", {v[i] / scale}) + " is not a finite number");
}

void check_residue(const Titration_tables& t, std::int32_t r, std::int32_t natom) {
    const Const_ph_info& s = t.stateinf[r];
    // A move needs another state to go to. With one state, choose_trial would pick 0, find it
    // current and step on to state 1, which does not exist.
    if (s.num_states < 2)
        refuse(r, "num_states = " + str(s.num_states) +
                      ": a titratable residue has at least 2 states");
    if (s.first_state < 0 || std::int64_t{s.first_state} + s.num_states > t.ntstates)
        refuse(r, "first_state = " + str(s.first_state) + " with " + str(s.num_states) +
                      " states does not fit ntstates = " + str(t.ntstates) +
                      ". Alter ntstates in the cnstphe_limits namelist");
    if (s.first_atom < 1 || s.first_atom > natom)
        refuse(r, "first_atom = " + str(s.first_atom) + " is not an atom of the system (1 to " +
                      str(natom) + ")");
    // The last atom is first_atom + num_atoms - 1: with natom = 100, a run of 6 from atom 95 ends
    // at 100 and fits, while a run of 7 is refused.
    if (s.num_atoms < 1 || std::int64_t{s.first_atom} + s.num_atoms - 1 > natom)
        refuse(r, "num_atoms = " + str(s.num_atoms) + " from first_atom = " + str(s.first_atom) +
                      " is not a run of atoms of the system (1 to " + str(natom) + ")");
    // Both factors are known to be positive here, so the range starting at first_charge is never
    // empty.
    const std::int64_t charges = std::int64_t{s.num_states} * s.num_atoms;
    if (s.first_charge < 0 || s.first_charge + charges > t.natchrg)
        refuse(r, "first_charge = " + str(s.first_charge) + " with " + str(charges) +
                      " charges does not fit natchrg = " + str(t.natchrg) +
                      ". Alter natchrg in the cnstphe_limits namelist");
    // resstate serves as an offset into the charge sets and the per-state tables, so a value
    // outside the residue's states would read another residue's data.
    if (t.resstate[r] < 0 || t.resstate[r] >= s.num_states)
        refuse(r, "resstate = " + str(t.resstate[r]) + " is not one of its states (0 to " +
                      str(s.num_states - 1) + ")");
    for (std::int64_t i = s.first_charge; i < s.first_charge + charges; ++i)
        check_finite(r, "chrgdat", t.chrgdat, i, charge_unit);
    for (std::int64_t i = s.first_state; i < s.first_state + s.num_states; ++i) {
        check_finite(r, "statene", t.statene, i);
        // The redox module passes an empty span here, which must not be indexed.
        if (!t.pka_corr.empty())
            check_finite(r, "pka_corr", t.pka_corr, i);
        check_finite(r, "eo_corr", t.eo_corr, i);
    }
    if (t.protcnt.empty())
        return;
    // A move that changes both counts passes through the state with the current proton count
    // and the trial electron count.
    const std::int32_t f = s.first_state, n = s.num_states;
    // Each ordered pair is tried, so both directions of a move are covered. With states of
    // (protons, electrons) = (0,0) and (1,1), going up needs a state (0,1) and going down needs
    // (1,0); without either the residue is refused.
    for (std::int32_t l = f; l < f + n; ++l)
        for (std::int32_t h = f; h < f + n; ++h) {
            if (t.protcnt[h] == t.protcnt[l] || t.eleccnt[h] == t.eleccnt[l])
                continue;
            bool found = false;
            for (std::int32_t j = f; j < f + n && !found; ++j)
                found = t.protcnt[j] == t.protcnt[l] && t.eleccnt[j] == t.eleccnt[h];
            if (!found)
                refuse(r, "no state with proton count " + str(t.protcnt[l]) +
                              " and electron count " + str(t.eleccnt[h]));
        }
}

} // namespace

void check_tables(const Titration_tables& t, std::int32_t natom) {
    // The count is bounded on both sides before anything loops over the residues with it.
    if (t.trescnt < 0)
        fatal_line(" trescnt = " + str(t.trescnt) + " must not be negative");
    if (t.trescnt > t.ntres)
        fatal_line(" Too many titrating residues. Alter ntres in the cnstphe_limits namelist");
    check_last_residue(t);
    for (std::int32_t r = 0; r < t.trescnt; ++r)
        check_residue(t, r, natom);
}

void check_input(std::int32_t natom) {
    check_tables({stateinf, resstate, chrgdat, statene, pka_corr, eo_corr, protcnt, eleccnt,
                  trescnt, titr_res_c, titr_states_c, atom_chrg_c},
                 natom);
    // The total needs its own test, as each residue can respect maxh and still overfill hindex.
    // With ntres = 2 and maxh = 4 the capacity is 10, but two residues with 4 protons each need 3
    // offsets and 8 atoms, 11 entries.
    std::int64_t entries = std::int64_t{trescnt} + 1;
    for (std::int32_t r = 0; r < trescnt; ++r) {
        const std::size_t protons = titrating_protons(r).size();
        if (protons > static_cast<std::size_t>(max_h_count))
            refuse(r, "hindex: " + str(static_cast<std::int64_t>(protons)) +
                          " titrating-proton atoms (charge 0.0 in some state) exceed maxh = " +
                          str(max_h_count) + ". Alter maxh in the cnstphe_limits namelist");
        entries += static_cast<std::int64_t>(protons);
    }
    if (entries > static_cast<std::int64_t>(hindex.size()))
        fatal_line(
            " hindex: " + str(entries) +
            " entries (trescnt + 1 offsets and the titrating-proton atoms) exceed its capacity "
            "(maxh + 1) * ntres = " +
            str(static_cast<std::int64_t>(hindex.size())) +
            ". Alter maxh or ntres in the cnstphe_limits namelist");
    if (!(std::isfinite(cph_intdiel) && cph_intdiel > 0.0))
        fatal_line(" cph_intdiel = " + ffmt::format("(g0)", {cph_intdiel}) +
                   " must be a positive number");
}

void check_first_solvent(const char* option, std::int32_t value, std::int32_t natom) {
    // The attempts evaluate atoms 1 to value - 1 as the solute: at least one atom, and a
    // solvent atom to relax.
    if (value < 2 || value > natom)
        fatal_line(std::string(" ") + option + " = " + str(value) +
                   ": the first solvent atom of an explicit-solvent titration must be 2 to " +
                   str(natom));
}

void explicit_solvent_preparations(const Explicit_road& road) {
    units::write(out, "(a,i4,a,a,a,i4,a)",
                 {"| Attempting ", road.trescnt, " MC ", road.change, " changes every ",
                  road.interval, " steps."});
    const std::int32_t natom = memory_module::memory.natom;
    // Flags left from an earlier preparation are reported like a failed allocation, so
    // mobile_atoms must have been released before this is called again.
    if (!road.mobile_atoms.empty())
        aass("ier == 0", road.source, __LINE__);
    try {
        road.mobile_atoms.assign(static_cast<std::size_t>(std::max(natom, 0)), 0);
    } catch (const std::bad_alloc&) {
        aass("ier == 0", road.source, __LINE__);
    }
    // The lower bound of 1 keeps a - 1 from going negative. With natom = 5 and first_sol = 4,
    // entries 3 and 4 become 1 and the first three stay 0.
    for (std::int32_t a = std::max(road.first_sol, 1); a <= natom; ++a)
        road.mobile_atoms[a - 1] = 1;
    // Only the master writes the dump, and only with a cycle count other than 1. Clearing the
    // caller's switch also tells later code that no dump file is open, and frac_pop stays empty.
    if (road.cycles == 1 || extra_logical.master == 0) {
        road.dump = false;
        return;
    }
    if (!road.dump)
        return;
    // The widest residue sets the row length: residues with 2, 4 and 3 states give 3 rows of 4, or
    // 12 counters, and the header gets 4 state columns.
    std::int32_t states = 0;
    for (std::int32_t r = 0; r < road.trescnt; ++r)
        states = std::max(states, road.stateinf[r].num_states);
    try {
        road.frac_pop.assign(static_cast<std::size_t>(road.trescnt) * states, 0.0);
    } catch (const std::bad_alloc&) {
        aass(" ierror == 0 ", road.source, __LINE__);
    }
    vxopen(road.dump_unit, road.dump_file.view(), fio::owrite.view(), "F", "W");
    std::string header = ffmt::format("(a,6x)", {"Residue Number"});
    for (std::int32_t s = 0; s < states; ++s)
        header += ffmt::format("(a,1x,i2,2x)", {"State", s});
    units::write_line(road.dump_unit, header);
    units::write_line(road.dump_unit, "");
}

} // namespace kestro::constantph

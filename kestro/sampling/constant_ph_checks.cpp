// Checks of the constant-pH input against its capacities and the system, and the reader's
// explicit-solvent preparations.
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

constexpr int out = 6;

std::string str(std::int64_t v) {
    return std::to_string(v);
}

[[noreturn]] void refuse(std::int32_t r, const std::string& what) {
    fatal_line(" residue " + str(r) + ": " + what);
}

// The capacity check on the residue whose states come last (the input lays states and charges
// out in residue order).
void check_last_residue() {
    std::int32_t last = 0;
    for (std::int32_t r = 1; r < trescnt; ++r)
        if (stateinf[r].first_state > stateinf[last].first_state)
            last = r;
    const Const_ph_info& s = stateinf[last];
    if (std::int64_t{s.first_state} + s.num_states > titr_states_c)
        fatal_line(" Too many titrating states. Alter ntstates in the cnstphe_limits namelist");
    if (s.first_charge + std::int64_t{s.num_states} * s.num_atoms > atom_chrg_c)
        fatal_line(" Too much charge data. Alter natchrg in the cnstphe_limits namelist");
}

void check_finite(std::int32_t r, const char* table, const std::vector<double>& v, std::int64_t i,
                  double scale = 1.0) {
    if (!std::isfinite(v[i]))
        refuse(r, std::string(table) + "(" + str(i) +
                      ") = " + ffmt::format("(g0)", {v[i] / scale}) + " is not a finite number");
}

void check_residue(std::int32_t r, std::int32_t natom) {
    const Const_ph_info& s = stateinf[r];
    if (s.num_states < 2)
        refuse(r, "num_states = " + str(s.num_states) +
                      ": a titratable residue has at least 2 states");
    if (s.first_state < 0 || std::int64_t{s.first_state} + s.num_states > titr_states_c)
        refuse(r, "first_state = " + str(s.first_state) + " with " + str(s.num_states) +
                      " states does not fit ntstates = " + str(titr_states_c) +
                      ". Alter ntstates in the cnstphe_limits namelist");
    if (s.first_atom < 1 || s.first_atom > natom)
        refuse(r, "first_atom = " + str(s.first_atom) + " is not an atom of the system (1 to " +
                      str(natom) + ")");
    if (s.num_atoms < 1 || std::int64_t{s.first_atom} + s.num_atoms - 1 > natom)
        refuse(r, "num_atoms = " + str(s.num_atoms) + " from first_atom = " + str(s.first_atom) +
                      " is not a run of atoms of the system (1 to " + str(natom) + ")");
    const std::int64_t charges = std::int64_t{s.num_states} * s.num_atoms;
    if (s.first_charge < 0 || s.first_charge + charges > atom_chrg_c)
        refuse(r, "first_charge = " + str(s.first_charge) + " with " + str(charges) +
                      " charges does not fit natchrg = " + str(atom_chrg_c) +
                      ". Alter natchrg in the cnstphe_limits namelist");
    if (resstate[r] < 0 || resstate[r] >= s.num_states)
        refuse(r, "resstate = " + str(resstate[r]) + " is not one of its states (0 to " +
                      str(s.num_states - 1) + ")");
    for (std::int64_t i = s.first_charge; i < s.first_charge + charges; ++i)
        check_finite(r, "chrgdat", chrgdat, i, charge_unit);
    for (std::int64_t i = s.first_state; i < s.first_state + s.num_states; ++i) {
        check_finite(r, "statene", statene, i);
        check_finite(r, "pka_corr", pka_corr, i);
        check_finite(r, "eo_corr", eo_corr, i);
    }
    const std::size_t protons = titrating_protons(r).size();
    if (protons > static_cast<std::size_t>(max_h_count))
        refuse(r, "hindex: " + str(static_cast<std::int64_t>(protons)) +
                      " titrating-proton atoms (charge 0.0 in some state) exceed maxh = " +
                      str(max_h_count) + ". Alter maxh in the cnstphe_limits namelist");
    // A move that changes both counts passes through the state with the current proton count
    // and the trial electron count.
    const std::int32_t f = s.first_state, n = s.num_states;
    for (std::int32_t l = f; l < f + n; ++l)
        for (std::int32_t h = f; h < f + n; ++h) {
            if (protcnt[h] == protcnt[l] || eleccnt[h] == eleccnt[l])
                continue;
            bool found = false;
            for (std::int32_t j = f; j < f + n && !found; ++j)
                found = protcnt[j] == protcnt[l] && eleccnt[j] == eleccnt[h];
            if (!found)
                refuse(r, "no state with proton count " + str(protcnt[l]) + " and electron count " +
                              str(eleccnt[h]));
        }
}

} // namespace

void check_input(std::int32_t natom) {
    if (trescnt < 0)
        fatal_line(" trescnt = " + str(trescnt) + " must not be negative");
    if (trescnt > titr_res_c)
        fatal_line(" Too many titrating residues. Alter ntres in the cnstphe_limits namelist");
    check_last_residue();
    std::int64_t entries = std::int64_t{trescnt} + 1;
    for (std::int32_t r = 0; r < trescnt; ++r) {
        check_residue(r, natom);
        entries += static_cast<std::int64_t>(titrating_protons(r).size());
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

void explicit_solvent_preparations(bool combined) {
    units::write(
        out, "(a,i4,a,i4,a)",
        {"| Attempting ", trescnt, " MC protonation changes every ", mdi.ntcnstph, " steps."});
    const std::int32_t natom = memory_module::memory.natom;
    if (!mobile_atoms.empty())
        aass("ier == 0", "constantph", __LINE__);
    try {
        mobile_atoms.assign(static_cast<std::size_t>(std::max(natom, 0)), 0);
    } catch (const std::bad_alloc&) {
        aass("ier == 0", "constantph", __LINE__);
    }
    for (std::int32_t a = std::max(cphfirst_sol, 1); a <= natom; ++a)
        mobile_atoms[a - 1] = 1;
    if (mccycles == 1 || extra_logical.master == 0) {
        fio::write_dump_ph = false;
        return;
    }
    if (!fio::write_dump_ph)
        return;
    std::int32_t states = 0;
    for (std::int32_t r = 0; r < trescnt; ++r)
        states = std::max(states, stateinf[r].num_states);
    try {
        frac_pop.assign(static_cast<std::size_t>(trescnt) * states, 0.0);
    } catch (const std::bad_alloc&) {
        aass(" ierror == 0 ", "constantph", __LINE__);
    }
    vxopen(dump_unit, (combined ? fio::cphe_dump : fio::cph_dump).view(), fio::owrite.view(), "F",
           "W");
    std::string header = ffmt::format("(a,6x)", {"Residue Number"});
    for (std::int32_t s = 0; s < states; ++s)
        header += ffmt::format("(a,1x,i2,2x)", {"State", s});
    units::write_line(dump_unit, header);
    units::write_line(dump_unit, "");
}

} // namespace kestro::constantph

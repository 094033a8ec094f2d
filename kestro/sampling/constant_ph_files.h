// What the titration readers (constant pH and constant redox potential), the restart writers and
// the fuzz targets share: the input groups over the modules' tables (with the charges from a
// table of the caller's), the checks of a group just read and the explicit-solvent preparations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/option_group.h"
#include "kestro/sampling/constant_ph.h"

namespace kestro::constantph {

// The cnstph (combined: cnstphe) group in the order of the input file; chrgdat is bound to
// `charges` (natchrg entries).
option_group::Group input_group(bool combined, std::span<double> charges);
// The stateinf array of a titration group and its five components over `recs`.
option_group::Group& add_state_records(option_group::Group& grp, std::span<Const_ph_info> recs);

// The replica annotation of the residue lines for a selector (1, 3, 4, 5, or -1 with a list of
// kinds), trailing blanks removed; blank for any other selector.
std::string annotation(std::int32_t selector, std::span<const std::int32_t> kinds,
                       std::span<const std::int32_t> replicas);
// The numbered copy of a restart: the name up to its first blank or control character, "_" and
// the step.
std::string numbered_name(const file_io_dat::File_name& name, std::int32_t step);

// Each residue's charges of its current state into charge (atom a at charge[a - 1]).
void set_current_charges(std::span<const Const_ph_info> stateinf,
                         std::span<const std::int32_t> resstate, std::int32_t trescnt,
                         std::span<const double> chrgdat, double* charge);
// The GB parameters of the run options that a titration input's GB model (2 or 5) asks for.
void set_gb_parameters(std::int32_t igb);

// One output record on `unit`: a full one (the header line given, the step size, step and time,
// then every residue) on the first record, the last step and every ntwx-th step, else a short
// one (the residues of the move, iselres); then an empty line.
struct Record {
    int unit;
    bool first;
    const std::string& header;
    std::int32_t interval, step;
    double time;
    std::span<const std::int32_t> resstate, iselres;
    std::int32_t trescnt;
    const std::string& note;
};
void write_record(const Record& r);

// Refuses capacities of the cnstphe_limits group that cannot size the tables.
void check_limits(std::int32_t ntres, std::int32_t ntstates, std::int32_t natchrg,
                  std::int32_t maxh);

// A titration module's tables as the checks see them; a redox module has no proton counts and
// no pKa terms (empty spans).
struct Titration_tables {
    std::span<const Const_ph_info> stateinf;
    std::span<const std::int32_t> resstate;
    std::span<const double> chrgdat, statene, pka_corr, eo_corr;
    std::span<const std::int32_t> protcnt, eleccnt;
    std::int32_t trescnt = 0, ntres = 0, ntstates = 0, natchrg = 0;
};

// Refuses (message on the run log, status 1) a group that does not fit the capacities or the
// system of natom atoms, before any charge is used.
void check_tables(const Titration_tables& t, std::int32_t natom);
// The constant-pH module's tables: check_tables, then the titrating protons against maxh and
// hindex, and the internal dielectric.
void check_input(std::int32_t natom);
// The first solvent atom of the explicit road: 2 to natom, else the run stops naming the option.
void check_first_solvent(const char* option, std::int32_t value, std::int32_t natom);

// The explicit-solvent road of a reader: the announcement, the solvent flags and the dump file.
struct Explicit_road {
    const char* change;     // "protonation" or "oxidation"
    std::int32_t interval;  // steps between attempts
    std::int32_t first_sol; // first solvent atom
    std::int32_t cycles;    // Monte Carlo sweeps per attempt
    bool& dump;             // the dump switch
    const file_io_dat::File_name& dump_file;
    int dump_unit;
    const char* source; // module named by the assertion report
    std::span<const Const_ph_info> stateinf;
    std::int32_t trescnt;
    std::vector<std::int32_t>& mobile_atoms;
    std::vector<double>& frac_pop;
};
void explicit_solvent_preparations(const Explicit_road& road);

} // namespace kestro::constantph

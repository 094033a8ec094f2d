// The restraint input: weight-change cards and redirection lines from the option file (after
// its option groups), then one `rst` group per restraint from the DISANG file, stored into the
// restraint tables. Every input error writes its message on the output unit and ends the run
// through mexit(6, 1); a refused restraint is named by its index (and its text).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestro/core/option_group.h"
#include "kestro/restraints/restraint_tables.h"
#include "kestro/restraints/restraint_text.h"
#include "lib/fixed_text.h"

namespace kestro::nmr {

inline constexpr int disang_unit = 33;
inline constexpr int listin_file_unit = 34;

// The system the restraints refer to.
struct Restraint_system {
    std::span<const double> x;    // 3 per atom, Å
    std::span<const double> mass; // per atom, amu
    Residue_names names;          // atom names, residue pointers, residue count
    std::int32_t natom = 0;
};

// The keys of one `rst` group. Kept keys carry over from one group to the next within a read.
struct Rst_keys {
    std::array<std::int32_t, max_positions> iat{};
    Fixed_text<256> restraint;
    std::array<double, 4> rstwt{};
    std::int32_t nstep1 = 0, nstep2 = 0, irstyp = 0, ninc = 0, iresid = 0, imult = 0;
    std::array<Word4, max_positions> atnam;
    Group_lists igr{};
    std::array<std::array<Word4, max_group_atoms>, max_positions> grnam;
    double r0 = 0, r1 = 0, r2 = 0, r3 = 0, r4 = 0, k0 = 0, rk2 = 0, rk3 = 0;
    double r0a = 0, r1a = 0, r2a = 0, r3a = 0, r4a = 0, k0a = 0, rk2a = 0, rk3a = 0;
    std::int32_t ir6 = 0, ifntyp = 0, ifvari = 0;
    std::array<double, 3> rjcoef{};
    std::int32_t ixpk = 0, nxpk = 0, ialtd = 0, iconstr = 0;
    std::array<std::int32_t, 5> fxyz = {1, 1, 1, 1, 1};
    std::int32_t outxyz = 0;

    // Defaults of the keys that every group resets.
    void reset();
};

// The `rst` group bound to the keys of `k`, in the order the keys are declared.
option_group::Group rst_group(Rst_keys& k);

// Reads the three sections from the option file `in` (positioned after its option groups) into
// the tables of `t` sized by c (mxrst, mxwt, mxgrp, tav_room), and the per-kind controls of c and
// r. Returns the NSTEP0 value (0 without an NSTEP0 card).
std::int32_t nmrred(const Restraint_system& sys, const Restraint_tables& t, Nmcloci_rec& c,
                    Nmclocr_rec& r, int in, int out);

// What the counting pass finds in the restraint input: weight cards (the words the reader acts
// on at once included, comments and END not), restraint groups (the closing one included),
// whether a card asks for time averaging, whether the weight section ended before END, and the
// atom ranges the groups may need (an upper bound).
struct Restal_counts {
    std::int32_t weight_cards = 0, restraints = 0, averaging = 0, incomplete = 0, group_ranges = 0;
};

// The counting pass over the option file `in` (from its start) and the DISANG file, read on
// `rst_unit` and closed again. A section it cannot read ends the count: the reader reports it.
Restal_counts restal(int rst_unit, int in, int out);

// Whether `line` (80 columns) is a redirection for `keyword`: found = 1 with the 1-based column
// of the file name and its length; a keyword line without "=" and a name ends the run.
void chklin(std::string_view line, std::string_view keyword, std::int32_t& found,
            std::int32_t& first_col, std::int32_t& name_len, int out);

} // namespace kestro::nmr

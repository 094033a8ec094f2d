// The two restraint reports: the energy summary printed under every energy report, and the
// final restraint analysis (one line per restraint whose penalty reaches pencut, the totals by
// kind, the bond and angle deviations and the analyses the observable terms left on their
// scratch units), written to the run log or to the LISTOUT file.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/restraints/restraint_tables.h"
#include "lib/fixed_text.h"

namespace kestro::nmr {

inline constexpr int listout_unit = 33;

// Process-wide: the summary's plane and generalised-distance lines, once switched on, stay on;
// the number of final analyses written.
struct Report_state {
    bool plane_line = false;
    bool gendis_line = false;
    std::int32_t analyses = 0;
};
inline Report_state report_state;

// The summary of the kind energies at restraint step `step` on `unit`; nothing while nmropt < 1
// or the step is negative.
void nmrprt(const std::array<double, n_kinds>& energy, std::int64_t step, int unit);

// The system the final analysis labels its atoms from.
struct Report_system {
    std::span<const double> x;
    std::span<const double> massinv;
    std::span<const Word4> atom_name;
    std::span<const Word4> residue_label;
    std::span<const std::int32_t> residue_pointer; // nres + 1 entries
    std::int32_t natom = 0, nres = 0;
};

// The final restraint analysis at step c.nstep; nothing without a LISTOUT redirection.
void ndvprt(const Report_system& sys, const Restraint_tables& t, const Nmcloci_rec& c,
            const Nmclocr_rec& r, int out);

} // namespace kestro::nmr

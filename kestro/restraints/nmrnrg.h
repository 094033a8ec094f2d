// Energy and forces of every restraint of the restraint tables at the current restraint step:
// activity windows, scheduled targets and force constants, atom groups, energies and deviation
// statistics by kind, the DUMPAVE line and the work of a pulled first restraint.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/restraints/restraint_geometry.h"
#include "kestro/restraints/restraint_tables.h"

namespace kestro::nmr {

inline constexpr int dumpave_unit = 35;

struct Nmrnrg_out {
    std::array<double, n_kinds> energy{};
    // Per kind: mean deviation from the middle of the flat bottom, its rms, mean violation and
    // its rms.
    std::array<std::array<double, 4>, n_kinds> deviation{};
};

// State kept from one evaluation to the next.
struct Nmrnrg_state {
    bool called = false;       // a first evaluation has happened
    bool dumpave_open = false; // this routine opened the DUMPAVE unit
    bool pulled = false;       // a pulling force has been recorded
    double pull_force = 0;     // previous pulling force
    double pull_work = 0;      // accumulated work
};
inline Nmrnrg_state nmrnrg_state;

// Restraints 1..c.nmrnum at step c.nstep with the kind controls of c and r. Forces are added to
// f; x, f and massinv are per atom (3, 3 and 1 values).
void nmrnrg(std::span<const double> x, std::span<double> f, std::span<const double> massinv,
            const Restraint_tables& t, const Nmcloci_rec& c, const Nmclocr_rec& r, int out_unit,
            Nmrnrg_out& out);

// Where restraint i stands at step c.nstep: whether it is active, its targets, its (averaged)
// value and its penalty. No force is computed and no average advances.
struct Restraint_value {
    bool active = false;
    bool jcoupling = false;
    Targets tg;
    double value = 0, energy = 0;
};
Restraint_value restraint_value(std::span<const double> x, std::span<const double> massinv,
                                const Restraint_tables& t, const Nmcloci_rec& c,
                                const Nmclocr_rec& r, std::int32_t i, int out_unit);

// Closes DUMPAVE when this routine opened it (end of a run).
void dumpave_close();
// Clean-up: DUMPAVE closed and every kept state of the restraint evaluation cleared, so that the
// next system starts afresh.
void nmrnrg_reset();

} // namespace kestro::nmr

/*
 * Measures wall-clock time in numbered slots kept in three global tables that share one index:
 * names, times and running flags. pbtimer_init clears the tables and fills in the names, so it
 * comes before the first start. Starts and stops of a slot have to alternate, and both pass
 * through one range check; a breach is reported on unit 6 and ends the run. One number per slot
 * serves as accumulated time and as start mark, and the flag tells which of the two it is. The
 * summary reads the tables without changing them.
 */
#include "solvix/timer.h"

#include "lib/mexit.h"
#include "lib/units.h"
#include "lib/wallclock.h"

namespace kestro::pbtimer_module {

namespace {

constexpr int log_unit = 6;

// The position decides the slot: the entry at index i names slot i + 1, so inserting a name in the
// middle would shift the later ones away from the numbers callers use. Leading blanks are part of
// a name and indent it in the printed table.
constexpr std::array<const char*, 37> names = {"Total time",
                                               "Read prm/crd time",
                                               "Runmd Time",
                                               "Force time",
                                               "Bond/Angle/Dihedral",
                                               "Nonbond force",
                                               "PB Nonbond",
                                               "PB NB list",
                                               "PB Multiple",
                                               "PB Direct",
                                               "NP Nonbond",
                                               "NP Sasa",
                                               "NP Cavity",
                                               "NP Dispersion",
                                               "PB FD force",
                                               "PB FD setup",
                                               "PB Solver",
                                               "  PB Iteration",
                                               "  PB Sinh eval",
                                               "PB DB force",
                                               "PB Build linear sys",
                                               "  PB exmol",
                                               "    PB exmol membrane",
                                               "    PB Sasa",
                                               "      PB SA srf",
                                               "      PB SA arc",
                                               "        PB circle",
                                               "        PB exclude",
                                               "    PB exmol part a",
                                               "    PB exmol part b",
                                               "    PB exmol part c",
                                               "    PB exmol part d",
                                               "    PB exmol part e",
                                               "    PB exmol part f",
                                               "    PB epsbnd",
                                               "    PB epsmap",
                                               "    PB calsa"};

// The slot's index into the tables; a slot outside 1..43 ends the run.
std::size_t checked(std::int32_t slot, std::string_view action) {
    // Tested before the subtraction below, because slot 0 would turn into a huge unsigned index.
    // The same message serves slots that are too small.
    if (slot < 1 || slot > solvixmaxtime) {
        units::write(log_unit, "(a,i6,a,i6)",
                     {"index ", slot, " bigger than solvixmaxtime ", solvixmaxtime});
        units::write(log_unit, "(a)", {action});
        // The run has to end here; if mexit came back, the index returned below would lie outside
        // the tables.
        mexit(log_unit, 1);
    }
    return static_cast<std::size_t>(slot - 1);
}

} // namespace

void pbtimer_init() {
    pbtimerswitch.fill(0);
    pbtime_bulletin.fill(0.0);
    // Goes over the 37 names, not the 43 slots, so the last six descriptions are left as they are.
    for (std::size_t s = 0; s < names.size(); ++s)
        pbtime_desc[s] = names[s];
}

void pbtimer_start(std::int32_t slot) {
    // The clock is read before the checks, so the time they take counts towards the interval being
    // opened.
    const double t = wallclock();
    const std::size_t s = checked(slot, "attempt to add timer ");
    if (pbtimerswitch[s] != 0) {
        units::write_line(log_unit, "timer: need to reset the time before start");
        mexit(log_unit, 1);
    }
    // Stores the start time less the time gathered so far. With 3 s gathered and the clock at 100
    // it keeps 97; a stop at 105 then gives 105 - 97 = 8, the old 3 s plus the new 5 s.
    pbtime_bulletin[s] = pbtime_bulletin[s] > 0.0 ? t - pbtime_bulletin[s] : t;
    pbtimerswitch[s] = 1;
}

void pbtimer_stop(std::int32_t slot) {
    // Read first, so that the checks below are not charged to the interval being closed.
    const double t = wallclock();
    const std::size_t s = checked(slot, "attempt to close timer ");
    if (pbtimerswitch[s] != 1) {
        units::write_line(log_unit, "timer: need to start the time before stop");
        mexit(log_unit, 1);
    }
    pbtime_bulletin[s] = t - pbtime_bulletin[s];
    pbtimerswitch[s] = 0;
}

void pbtimer_summary() {
    for (std::size_t s = 0; s < static_cast<std::size_t>(solvixmaxtime); ++s) {
        // The flag has to be tested before the time: a running slot holds a start mark, which
        // would otherwise be printed as if it were seconds spent. A stopped slot at 0 prints
        // nothing.
        if (pbtimerswitch[s] == 1)
            units::write(log_unit, "(2a)",
                         {"Warning, this timer is not stopped: ", pbtime_desc[s].view()});
        else if (pbtime_bulletin[s] > 0.0)
            units::write(log_unit, "('|',1x,a,f10.2)", {pbtime_desc[s].view(), pbtime_bulletin[s]});
    }
}

} // namespace kestro::pbtimer_module

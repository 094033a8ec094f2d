// Second option pass of the option-file road, after the topology is in the work arrays: the
// derived run settings and the run-option report, the method hand-offs and checks, then the atom
// groups. Written as named steps; the shared ones are kestro/input/second_pass.h.
#pragma once

#include <cstdint>
#include <span>

#include "lib/fixed_text.h"

namespace kestro {

// Runs once per set-up; unit 8 still open on the topology, unit 6 on the run log. Every stop
// ends the run with status 1 after its message.
void mdread2(double* x, std::int32_t* ix, Word4* ih);

namespace mdread2_steps {

// The run's own set-up steps around the shared ones, in the pass's order.
void box_type_line();
void coupling_time_defaults(); // tautp and taup not positive become 0.2
void cap_flag();               // ifcap from ivcap
// "2.  CONTROL  DATA  FOR  THE  RUN" from its heading through the cap blocks.
void control_data_report();
// The method blocks that continue the report (NMR refinement through the Ewald parameters); the
// mass-integration errors stop the run, and ntrelax / ntrelaxe are cleared outside their mode 2.
void method_blocks(double* x, std::int32_t* ix, Word4* ih);
// The external-library block, with the settings as external_init leaves them.
void external_library_block();
// The QM/MM block (when QM/MM is on).
void qmmm_option_report();
// The middle phase up to the implicit-solvent parameters: the QM/MM and method reports and
// set-ups, the squared cut-offs and the bond polarizabilities.
void method_handoffs();
// The bond-polarizability lists when ipol is 5 (both option roads).
void bond_polarizabilities();
// pb_init over the topology views when igb is 10 or ipb is on.
void poisson_boltzmann_setup();
// The surface-area gates (a refusal ends the run with status 1, its message on standard error),
// then the per-atom GB and surface parameters when the run has a GB set-up.
void implicit_solvent_parameters();
// The linear-response surface radii when ilrt is on; an atom outside the table ends the run.
void linear_response_radii();
// The constant-pH and constant-redox input, the checks of those files, then the per-atom GB
// constants of the model the files name (only into blocks the layout reserved).
void titration_input();
// The closing phase: restrained, targeted-MD, moving, no-SHAKE and wrapped atoms from masks or
// group cards (unit 5), the belly filtering of the bonded lists, the belly order of implicit
// solvent, the constraint lengths, extra points and the debug defaults. The two selections are
// natom scratch flags. With idecomp the decomposition groups are read too.
void atom_groups(std::span<std::int32_t> ix, std::span<std::int32_t> noshake_sel,
                 std::span<std::int32_t> wrap_sel);
// The file named by file_io_dat::inpcrd into the coordinate, velocity and force views (and the
// box and start time as the file gives them), without the reader's report; a file that cannot
// be read ends the run.
void read_input_coordinates();
// The input coordinates in either form: a sectioned AMOEBA file (time, positions, with irest the
// velocities and accelerations, with ntb the cell) through the AMOEBA reader; otherwise getcor
// with its report when writeln is not 0. A Beeman restart from an old-style file is refused.
void read_coordinates_any_form(int writeln);
// The early stops and the two halves of the consistency checks, then the input-error stop.
void consistency_checks();

} // namespace mdread2_steps

} // namespace kestro

// The defaults and derivations that both first option passes make: the option-file road
// (mdread1) and the library road (kestro_api::api_mdread1). Each road calls these in its own
// order around what only it does.
#pragma once

namespace kestro::option_pass {

// Every run option of the cntrl group and of the method modules its default, with the unset
// markers of ntb, ntxo, cut, ipol, offset and gbneckscale.
void run_option_defaults();

// ntwr from nstlim and numexchg (1 when nstlim is 0, or when nothing else gives a value).
void restart_interval();
// igb 10 asks for PB (ipb 2); PB asks for igb 10.
void couple_gb_pb();
// ntb (2 with ntp, 0 with GB, else 1), ntxo (2) and cut (9999 with GB, else 8) where unset.
void periodicity_markers();
// QM/MM switch and QM GB flags from the QM switch; false (after the message on unit 6) when
// QM/MM is asked for together with Poisson-Boltzmann.
bool qmmm_switches(int qm_switch);
// The four isotropic-periodic-sum switches from ips, and what they change in the Ewald options.
void ips_switches();
// offset and gbneckscale where unset, and the scaling constants of GB models 2, 5 and 7.
void gb_constants();
// The water names WAT, O, H1, H2.
void default_water_names();

} // namespace kestro::option_pass

// Defaults, reader, report and checks of the sebomd option group.
#pragma once

namespace kestro::sebomd_module {

// Every option of sebomd_obj its default.
void sebomd_namelist_default();
// Reads the sebomd group from unit 5 into sebomd_obj; absent keys keep their values. A read
// fault ends the run.
void read_sebomd_namelist();

// Sets ctype from modif and the Hamiltonian's default peptk, then writes the SEBOMD block of the
// run report on unit 6. An unknown modif, or a peptide correction without a default constant,
// ends the run.
void sebomd_write_info();
// The range checks of the options, then sebomd_check_option_ntp; the first failure ends the run.
void sebomd_check_options();
// Pressure coupling is refused unless the barostat is Monte Carlo.
void sebomd_check_option_ntp();

// The library set-up's reset: SEBOMD off and starting from scratch.
void sebomd_setup();
// True when no option field of sebomd_obj (hamiltonian to diag_routine) is set.
bool sebomd_options_unset();

} // namespace kestro::sebomd_module

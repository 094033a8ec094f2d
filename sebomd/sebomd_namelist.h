// Defaults and reader of the sebomd option group.
#pragma once

namespace kestro::sebomd_module {

// Every option of sebomd_obj its default.
void sebomd_namelist_default();
// Reads the sebomd group from unit 5. SEBOMD is not in the engine yet: a run whose option file
// holds the group stops here, naming it.
void read_sebomd_namelist();

} // namespace kestro::sebomd_module

namespace kestro::sebomd_module {

// The SEBOMD data block of the run-option report and the option checks; SEBOMD is not in the
// engine yet: a run that switches it on stops here, naming it.
void sebomd_write_info();
void sebomd_check_options();

} // namespace kestro::sebomd_module

// The option group of the free-energy library.
#pragma once

namespace kestro::mdin_zund_dat_mod {

// Reads the library's group from `in` and reports it on `out`; the library is not in the engine
// yet: a run that asks for it (zund_do_calc > 0) stops here, naming it.
void init_zund_dat(int in, int out);

} // namespace kestro::mdin_zund_dat_mod

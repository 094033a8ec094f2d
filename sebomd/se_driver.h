// The SEBOMD energy driver: the set-up call completes the set-up (electron count, parameters,
// residue report, default subsystem definition); an energy call refreshes the box and residue
// centres, partitions the system and runs the SCF and what follows it. Also the block pointers of
// the global matrices, the density-matrix file opener and the trace lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::sebomd {

// iflag 0 set-up, 1 energy; grad (3 * natom) the gradient in kcal/(mol·Å); ierror 0 or 1;
// work 3 * natom scratch; atype the atom types.
void se_edriver(std::int32_t iflag, std::int32_t natom, double* grad, std::int32_t& ierror,
                double* work, const Word4* atype);

void se_setup(std::int32_t& ierror);
void se_rdall(std::int32_t& ierror);
void se_rdtail(std::int32_t& ierror);
// Diagonal block pointers (once per process) and the diatomic block pointers of the pair list.
void se_glbpnt(std::int32_t& ierror);
// Residue centres, coordinate and centre extremes and the centring window of the current call.
void se_setbox();
// Opens density-matrix file 1 (unit 27) or 2 (unit 39).
void se_opnfil(std::int32_t ifile, std::int32_t& ierror);
// The report of the final quantities of an energy call.
void se_write_report();

// Trace lines on standard error, written only with the switches master and debugmsg on.
void se_debugmsg0(std::string_view text);
void se_debugmsg1i(std::string_view text, std::int32_t i);
void se_debugmsg3i(std::string_view text, std::int32_t i, std::int32_t j, std::int32_t k);
void se_debugmsg1f(std::string_view text, double x);
void se_debugmsg2f(std::string_view text, double x, double y);
void se_debugmsg3f(std::string_view text, double x, double y, double z);

} // namespace kestro::sebomd

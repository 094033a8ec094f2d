// The section locator of the 3D-RISM inputs (solvent susceptibility and solute topology files):
// a locator of its own, whose error lines name the file ("ERROR: File f: ..."), with its rescan
// request. Failures end the run with status 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/fixed_text.h"
#include "lib/nxtsec.h"

namespace kestro::rism_parm {

// Set by rism_parm_nxtsec_init: the next search scans its file again.
extern std::int32_t initprmtop;

Section_locator& locator();

// Name of the file of the last scan.
std::string filename();

// Finds section `flag` in the file open on `unit`, leaving the unit at its first data line and
// its layout in `format`. status: 0 found, -1 file without "%VERSION" line (format := fallback,
// file not moved), -2 absent with missing_mode 1; missing_mode 0 ends the run on an absent
// section. `version` receives the file version on a call that scans.
void rism_parm_nxtsec(int unit, int err_unit, int missing_mode, std::string_view fallback_format,
                      std::string_view flag, std::span<char> format, int& status,
                      float* version = nullptr);
template <std::size_t N>
void rism_parm_nxtsec(int unit, int err_unit, int missing_mode, std::string_view fallback_format,
                      std::string_view flag, Fixed_text<N>& format, int& status,
                      float* version = nullptr) {
    rism_parm_nxtsec(unit, err_unit, missing_mode, fallback_format, flag,
                     std::span<char>(format.data(), N), status, version);
}

void rism_parm_nxtsec_init();

// Column of the first non-blank (mode 0) or blank (mode 1) character in start..end (the whole
// text when end <= 0); -1 when none or another mode.
std::int32_t nnbchr(std::string_view text, std::int32_t start, std::int32_t end, std::int32_t mode);

} // namespace kestro::rism_parm

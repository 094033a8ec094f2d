// Process-wide file names, run titles and output settings. Names are blank-padded texts of the
// longest path the system takes (PATH_MAX), used up to their last non-blank; they start blank and
// get their defaults from initialize_fnames() or the command-line reader.
#pragma once

#include <array>
#include <climits>
#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::file_io_dat {

// Holds the longest path the system takes (PATH_MAX - 1 characters); a longer name is refused
// where it is read, never cut.
using File_name = Fixed_text<PATH_MAX>;

inline File_name mdin, mdout, mdinfo, parm, inpcrd, refc, restrt, mdcrd, mdvel, mdfrc, mden, mtmd,
    inptraj, inpdip, rstdip, mddip, pimdout, cpin, cpout, cprestrt, cein, ceout, cerestrt, cpein,
    cpeout, cperestrt, vecs, radii, freqe, evbin, evbout, sechgname, seboname, groups, gpes,
    rismcrdfil, rismfrcfil, rismcrdrstfil, rismfrcrstfil;
inline File_name plumedfile, amdlog, scaledmdlog, cph_dump, ce_dump, cphe_dump;
inline Fixed_text<80> title;  // latest title read
inline Fixed_text<80> title1; // title line of the coordinate or reference file

// Restraint-file redirections, one slot per keyword of the restraint reader, in this order.
inline constexpr std::array<const char*, 9> redir_keywords = {
    "LISTIN", "LISTOUT", "DISANG", "NOESY", "SHIFTS", "DUMPAVE", "PCSHIFT", "DIPOLE", "CSA"};
inline std::array<File_name, 9> redir;
inline std::array<std::int32_t, 9> iredir{}; // used length of each name; 0: no redirection

// Output settings (options of the cntrl group).
inline std::int32_t ntpr = 0, ntwr = 0, ntwx = 0, ntwv = 0, ntwf = 0, ntwe = 0, ntave = 0,
                    ntwprt = 0, ioutfm = 0, ntpp = 0, plumed = 0;

inline Fixed_text<1> owrite; // status of new output files: N, R or U
inline Fixed_text<1> facc;   // access of appended output: W or A
// The program holds its run log in memory until its output checks pass (set-ups in a process
// of their own open it at once).
inline bool hold_log = false;
inline std::int32_t numgroup = 0;
inline bool mdin_ewald = false, mdin_pb = false, mdin_amoeba = false, mdin_pol_gauss = false;
inline bool write_dump_ph = false, write_dump_e = false;
inline double target_ph = 0, target_e = 0;
inline bool on_cpstep = false, on_cestep = false;

// Puts the default file names in place (the blank ones and all redirections included); changes
// nothing else.
void initialize_fnames();

} // namespace kestro::file_io_dat

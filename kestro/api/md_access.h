// Dynamics from a program linked to the engine library. After a set-up (ext_kestro_setup_ or
// ext_kestro_setup2_) the program sets the run's options, takes the engine's arrays and calls
// runmd with them:
//
//   std::int32_t ierr = 0, erstop = 0, qsetup = 1;
//   kestro::kestro_api::md_options(
//       "&cntrl nstlim = 1000, dt = 0.0005, tempi = 300.0, ig = 71277, ntpr = 100,"
//       " ntwe = 10, mden = 'run.en' /", ierr);
//   const kestro::kestro_api::Md_arrays a = kestro::kestro_api::md_arrays();
//   kestro::runmd(a.xx, a.ix, a.ih, a.ipairs, a.x, a.winv, a.amass, a.f, a.v, a.vold, a.xr,
//                 a.xc, a.conp, a.skip, a.nsp, a.tma, erstop, qsetup);
//   kestro::kestro_api::md_close_files();
//
// The engine's records are not exported: a program that names run_options::mdi from its header
// holds a copy of its own that the engine never reads. These calls are the way in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/export.h"
#include "lib/fixed_text.h"

namespace kestro::kestro_api {

// Reads the settings of a dynamics run onto the current options of the set-up system, in the
// option file's group syntax ("&cntrl key = value, ... /"); keys not given keep their values.
// Keys: the step (nstlim, dt, t, irest, nscm, nsnb, nrespa, vlimit), the start (tempi, ig), the
// output (ntpr, ntwx, ntwv, ntwf, ntwe, ntwr, ntave, ntwprt, ioutfm, ntxo, isynctraj, iwrap 0
// or 1 in a periodic box) and its files (mdinfo, mdcrd, mdvel, mdfrc, mden, restrt), the integrator
// (ischeme, ithermostat, therm_par), temperature control (ntt, temp0, tautp, gamma_ln, vrand,
// nchain) and self-guided dynamics (isgld, isgsta, isgend, sgtype, sgsize, tsgavg, tsgavp, sgft,
// sgff, sgfg, tempsg, sgmask). Options the set-up fixed (constraints, the force field, belly)
// come from the set-up's input record.
//
// Then, as the option file's second pass does: ntwr given as 0 or not given becomes nstlim; the
// centre-of-mass degrees of freedom and the start mode follow; without irest the velocities are
// drawn at tempi from seed ig (zero when tempi is 0) and the run's stream is seeded with ig + 1;
// self-guided dynamics is set up; the output files of the set intervals are opened (replacing
// files of the same names; those of an earlier call are closed first). With irest the caller
// puts the velocities into Md_arrays::v.
//
// ierr 0 on success; 1 when no system is set up, the text is not one cntrl group, a key is not
// one of the above or a value is out of range (a line on unit 6 names it; the options are then
// as before the call).
KESTRO_EXPORT void md_options(std::string_view settings, std::int32_t& ierr);

// The arrays runmd takes, for the set-up system (all null before a set-up). x, v, vold and f
// hold nvalues = 3 natom + iscale reals (x, y, z of each atom, then the NMR scaling variables),
// winv and amass natom; xr holds 3 natom + 3; the scratch arrays xr, skip and tma belong to the
// library. With iscale > 0 runmd takes only these x, v, vold and f.
struct Md_arrays {
    double* xx = nullptr;
    std::int32_t* ix = nullptr;
    Word4* ih = nullptr;
    std::int32_t* ipairs = nullptr;
    double* x = nullptr;
    const double* winv = nullptr;
    const double* amass = nullptr;
    double* f = nullptr;
    double* v = nullptr;
    double* vold = nullptr;
    double* xr = nullptr;
    double* xc = nullptr;
    const double* conp = nullptr;
    std::int32_t* skip = nullptr;
    const std::int32_t* nsp = nullptr;
    const double* tma = nullptr;
    std::int32_t natom = 0;
    std::int64_t nvalues = 0;
};
KESTRO_EXPORT Md_arrays md_arrays();

// Closes the output files md_options opened (the trajectories, the energy file); runmd closes
// none of them, so a program may run several legs into one set of files.
KESTRO_EXPORT void md_close_files();

// What a finished run leaves for the caller: completed time (ps), the average temperature of
// the last run and its start mode (4 after steps were taken).
struct Md_result {
    double t = 0, average_temperature = 0;
    std::int32_t start_mode = 0;
};
KESTRO_EXPORT Md_result md_result();

// The reading and checks of md_options without a set-up or side effects, for a system of
// `natom` atoms: true with the options read, or false with `message` set and nothing changed.
bool read_md_settings(std::string_view settings, std::int32_t natom, std::string& message);

} // namespace kestro::kestro_api

// Consistency checks of the second option pass on the option-file road: every row through an
// option file and the whole pass on the shipped systems, the single input-error stop, the rows
// that never stop, the Ewald range stop; the surface-area gates and linear-response radii.
#include "kestro/input/option_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/linear_response.h"
#include "kestro/core/md_options.h"
#include "kestro/core/nbips.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/tmd_records.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/gb_sa_params.h"
#include "kestro/input/second_pass.h"
#include "kestro/input/tests/file_road.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/terms/extra_pts.h"
#include "lib/tests/case_name.h"

namespace {

using namespace kestro;
namespace mm = memory_module;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

// An error row must end its log with exactly this text, so a stop that writes anything after the
// line, or leaves before it, fails the comparison. Like the other strings here it has to stay
// above the table: objects of one source file are initialised in the order they are defined, and
// rows are built from some of these strings.
const std::string input_errors = "\n *** input error(s)\n";
// A run that passes every check goes on to its atom groups, which write nothing here.
const std::string passed = "";

// The length test comes first because the sizes are unsigned: with a 3-character log and a
// 5-character tail, 3 - 5 would wrap to a huge start position and compare would throw. An empty
// tail matches any log, which is why the callers also look at the status or at a changed value.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Only error takes a branch of its own in the test below. warning and change are checked in the
// same way, and the split merely tells the reader whether the row is about a written line or a
// changed value.
enum class Outcome { error, warning, change };

// One line of the table. Row 11 shows the flow: the option file gives igb=6, set then turns ips to
// 2, the second pass writes the line with "IGB (  6) and ips (  2)", and the log must end with
// that line and the input-error line, with status 1. The members after outcome have defaults, so a
// row can stop early or write {} to pass over one.
struct Row_case {
    // The leading number is the number of the row in the option_checks tables: plain for the first
    // half, with an s for the second. The whole name also becomes the test's name, so it has to be
    // unique in the table.
    const char* name;
    // The gas system runs without a periodic box and the water system with one, so the choice
    // decides which box, cut-off and pressure rows can apply at all.
    const char* system;
    std::string options; // the cntrl group's entries
    std::string lines;   // exactly what the checks write
    Outcome outcome;
    // Runs after the option file has been read, so it can give values the reader would refuse and
    // overrides what the file said. It writes straight into process-wide variables, and may be
    // left empty.
    std::function<void()> set = {};   // options no group sets, before the second pass
    // Looked at for every outcome once the run is over, so a row can check a written line and a
    // value together, as the one for ntx 7 does: the warning speaks of 5 while mdi.ntx must still
    // be 7.
    std::function<bool()> after = {}; // a value change to check
    // Needed where the full second pass would stop on the option before it reaches the checks, so
    // the row's lines would not be written. The test then calls the checks itself from the hook.
    bool direct = false; // the run stops earlier for these options: the checks run alone
};

// The trailing comma and space let a row append its own entries directly. The cut of 99 keeps
// clear of the limit for runs without a box, where 8.05 is still refused and 8.06 passes, so a row
// built on this string sees only the line it is about.
const std::string gas_min = "imin=1, maxcyc=1, igb=6, cut=99.0, ";
// A cut of 8.0 is fine here only because the water system has a box. The same value without one is
// refused, as the first s57 row shows, so this string can't be used with the gas system.
const std::string water_min = "imin=1, maxcyc=1, cut=8.0, ";
// The 10 steps matter to row s19: its mcbarint=10 equals nstlim, which is already enough for the
// warning. A larger nstlim here would silence that row.
const std::string water_md = "imin=0, nstlim=10, cut=8.0, ";

// The option file's reader refuses a value outside its key's row of the range table: the cases of
// such values set them after it.
// clang-format off
const Row_case row_cases[] = {
    // First half.
    {"1 icfe 2", "ala2_gas", gas_min, " icfe must be 0 or 1 (icfe=2 is no longer supported)\n numgroup must be 2 if icfe is set\n", Outcome::error,
     [] { mdi.icfe = 2; }},
    {"2 numgroup with icfe", "ala2_gas", gas_min + "icfe=1", " numgroup must be 2 if icfe is set\n", Outcome::error},
    {"3 extra points with igb 1", "ala2_gas", "imin=1, maxcyc=1, igb=1, cut=99.0",
     "Cannot use igb>0 (except igb=6) with extra-point force fields\n -- the topology holds 1 extra points (NUMEXTRA of its POINTERS section)\n", Outcome::error,
     [] { fr_ptr.numextra = 1; }},
    {"4 AMD main parameters", "ala2_gas", gas_min + "iamd=1",
     "| AMD error all main parameters are 0.0 for Accelerated MD (AMD) or Windowed Accelerated MD (wAMD) \n"
     " -- iamd > 0 with ethreshd, alphad, ethreshp and alphap all 0 in &cntrl\n",
     Outcome::error},
    {"5 AMD extra parameters", "ala2_gas", gas_min + "iamd=1, ethreshd=1.0, alphap=1.0, w_amd=1",
     "| AMD error all extra parameters are 0.0 for Windowed Accelerated MD (wAMD) LOWERING BARRIERS\n"
     " -- w_amd > 0 with ethreshd_w, alphad_w, ethreshp_w and alphap_w all 0 in &cntrl\n",
     Outcome::error},
    {"6 AMD with amoeba", "ala2_gas", gas_min + "iamd=1, ethreshd=1.0, alphap=1.0",
     " amoeba is incompatible with AMD for now\n\namoeba (iamoeba=1) is incompatible with GB (igb>0)\n",
     Outcome::error, [] { amoeba_mdin::iamoeba = 1; }},
    {"7 GaMD", "ala2_gas", gas_min,
     " GaMD is not supported in Kestro for now. Please use ZEMTU instead.\n", Outcome::error,
     [] { amd_mod::igamd = 1; }},
    {"38 iamd 3 with alphap 0", "ala2_gas", gas_min + "iamd=3, ethreshp=-20.0, ethreshd=10.0, alphad=5.0",
     " iamd = 3 needs alphad and alphap above 0 in &cntrl, but alphap = 0: a boost whose factor is not above 0 flattens the potential to its threshold or divides by zero. Give alphap > 0 (or iamd = 2 to boost one term alone).\n",
     Outcome::error},
    {"38 iamd 3 with alphad 0", "ala2_gas", gas_min + "iamd=3, ethreshp=-20.0, alphap=4.0, ethreshd=10.0",
     " iamd = 3 needs alphad and alphap above 0 in &cntrl, but alphad = 0: a boost whose factor is not above 0 flattens the potential to its threshold or divides by zero. Give alphad > 0 (or iamd = 1 to boost one term alone).\n",
     Outcome::error},
    {"38 iamd 2 with alphad -1", "ala2_gas", gas_min + "iamd=2, ethreshd=10.0, alphad=-1.0",
     " iamd = 2 needs alphad above 0 in &cntrl, but alphad = -1: a boost whose factor is not above 0 flattens the potential to its threshold or divides by zero. Give alphad > 0.\n",
     Outcome::error},
    {"38 iamd 1 with alphap 0", "ala2_gas", gas_min + "iamd=1, ethreshp=-20.0",
     " iamd = 1 needs alphap above 0 in &cntrl, but alphap = 0: a boost whose factor is not above 0 flattens the potential to its threshold or divides by zero. Give alphap > 0.\n",
     Outcome::error},
    {"38 iamd 3 with both factors", "ala2_gas", gas_min + "iamd=3, ethreshp=-20.0, alphap=4.0, ethreshd=10.0, alphad=5.0",
     passed, Outcome::warning},
    {"8 ips -1", "ala2_gas", gas_min, "\n  IPS ( -1) must be between 0 and 6\n", Outcome::error,
     [] { nbips::ips = -1; }},
    {"9 ips with ipol", "ala2_water", water_min, "\n  IPS and IPOL are inconsistent options\n",
     Outcome::error, [] { nbips::ips = 1; mdi.ipol = 1; }},
    {"10 ips with 12-6-4", "ala2_water", water_min,
     "\n  IPS and the LJ 12-6-4 potential are incompatible\n", Outcome::error,
     [] { nbips::ips = 1; mdi.lj1264 = 1; }},
    {"11 ips with igb", "ala2_gas", gas_min, "\n  IGB (  6) and ips (  2) cannot both be turned on\n",
     Outcome::error, [] { nbips::ips = 2; }},
    {"12 igb 3", "ala2_gas", gas_min, "\n  IGB (  3) must be 0,1,2,5,6,7,8 or 10.\n",
     Outcome::error, [] { mdi.igb = 3; }},
    {"13 alpb 2", "ala2_gas", gas_min,
     "\n  ALPB (  2) must be 0 or 1.\n\n  IGB (  6) must be 1,2,5, or 7 if ALPB > 0.\n", Outcome::error,
     [] { mdi.alpb = 2; }},
    {"14 alpb with igb 6", "ala2_gas", gas_min + "alpb=1",
     "\n  IGB (  6) must be 1,2,5, or 7 if ALPB > 0.\n", Outcome::error},
    {"15 jar 2", "ala2_gas", gas_min, "\n  JAR (  2) must be 0 or 1\n", Outcome::error,
     [] { restraints::nmr1.jar = 2; }},
    {"16 rdt becomes 0", "ala2_gas", gas_min + "rdt=0.5", "", Outcome::change, {},
     [] { return mdr.rdt == 0.0; }},
    {"17 irest 2", "ala2_gas", gas_min + "ntx=5", "\n  IREST (  2) must be 0 or 1.\n",
     Outcome::error,
     [] { mdi.irest = 2; }},
    {"18 ibelly 2", "ala2_gas", gas_min, "\n  IBELLY (  2) must be 0 or 1.\n", Outcome::error,
     [] { mm::memory.ibelly = 2; }},
    {"19 imin -1", "ala2_gas", "maxcyc=1, igb=6, cut=99.0", "\n  IMIN ( -1) must be >= 0.\n",
     Outcome::error,
     [] { mdi.imin = -1; }},
    {"20 iscale with ntmin 3", "ala2_gas", gas_min, "\ncannot have iscale>0 when ntmin>2\n",
     Outcome::error, [] { mdi.ntmin = 3; restraints::nmr1.iscale = 1; }, {}, true},
    {"21 ntxo 0", "ala2_gas", gas_min,
     "\n  Old style binary restart files (ntxo=0) are no longer supported.\n\n  NTXO (  0) must be 1 or 2.\n",
     Outcome::error,
     [] { mdi.ntxo = 0; }},
    {"22 ntxo 3", "ala2_gas", gas_min, "\n  NTXO (  3) must be 1 or 2.\n", Outcome::error,
     [] { mdi.ntxo = 3; }},
    {"23 imin 5 with ntb 2", "ala2_water", "imin=5, cut=8.0, ntb=2, ntp=1",
     "\n  WARNING: IMIN=5 with changing periodic boundaries (NTB=2) can result in\n"
     "\n           odd energies being calculated. Use with caution.\n", Outcome::warning},
    {"24 fswitch above the cut-off", "ala2_water", water_min + "fswitch=9.0",
     "\n  fswitch must be less than the cutoff.\n", Outcome::error},
    {"25 fswitch without a box", "ala2_gas", "imin=1, maxcyc=1, igb=1, cut=99.0, fswitch=6.0",
     "\n  fswitch is only compatible with periodic simulations.\n", Outcome::error},
    {"26 fswitch with 12-6-4", "ala2_water", water_min + "fswitch=6.0",
     "\n  fswitch is incompatible with the 12-6-4 L-J model.\n", Outcome::error,
     [] { mdi.lj1264 = 1; }},
    {"27 iscale above MXVAR", "ala2_gas", gas_min,
     "ERROR: ISCALE (50001) exceeds MXVAR (50000). See nmr.\n", Outcome::error,
     [] { restraints::nmr1.iscale = 50001; }},
    {"28 ntx 0", "ala2_gas", gas_min, "\n  NTX (  0) must be in 1..7.\n", Outcome::error,
     [] { mdi.ntx = 0; }},
    {"29 ntx 2", "ala2_gas", gas_min + "ntx=2",
     "\nWARNING: ntx set to 2;\n         the file type is now auto-detected; please update to ntx = 1.\n\n",
     Outcome::warning},
    {"30 ntx 6", "ala2_gas", gas_min + "ntx=6",
     "\nWARNING: ntx set to 6;\n         the file type is now auto-detected; please update to ntx = 5.\n\n",
     Outcome::warning},
    {"31 ntx 7 kept", "ala2_gas", gas_min + "ntx=7",
     "\nWARNING: ntx was set to 7;\n         ntx has been redefined to 5 for your safety;\n"
     "         the file type is now auto-detected; please update to ntx = 5.\n\n",
     Outcome::warning, {}, [] { return mdi.ntx == 7; }},
    {"32 ntb 3", "ala2_water", water_min, "\n  NTB (  3) must be 0, 1 or 2.\n", Outcome::error,
     [] { boxi.ntb = 3; }},
    {"33 iwrap without a box", "ala2_gas", gas_min + "iwrap=1",
     "\n  Error: IWRAP > 0 cannot be used without a periodic box.\n", Outcome::error},
    {"34 ntt 12", "ala2_gas", "nstlim=1, igb=6, cut=99.0",
     "\n  NTT ( 12) must be between 0 and 11.\n", Outcome::error,
     [] { mdi.ntt = 12; }},
    {"35 tautp below dt", "ala2_gas", "nstlim=1, igb=6, cut=99.0, ntt=11, dt=0.002, tautp=0.001",
     "\n  TAUTP (  0.00) < DT (step size)\n", Outcome::error},
    {"36 gamma_ln with ntt 1", "ala2_gas", "nstlim=1, igb=6, cut=99.0, ntt=1, gamma_ln=1.0",
     "ntt must be 3 to 10 if gamma_ln > 0\n", Outcome::error},
    {"37 infe 2", "ala2_gas", gas_min, "\n  IFE (  2) must be 0 or 1.\n", Outcome::error,
     [] { nfe_kestro_proxy::infe = 2; }},
    // Second half.
    {"s1 nchain 0 for ntt 3", "ala2_gas", "nstlim=1, igb=6, cut=99.0, ntt=3, gamma_ln=1.0, nchain=4",
     "", Outcome::change, {}, [] { return nose_hoover_module::nchain == 0; }},
    {"s1 nchain 0 for ntt 6", "ala2_gas", "nstlim=1, igb=6, cut=99.0, ntt=6, gamma_ln=1.0, nchain=4",
     "", Outcome::change, {}, [] { return nose_hoover_module::nchain == 0; }},
    {"s1 nchain kept for ntt 4", "ala2_gas", "nstlim=1, igb=6, cut=99.0, ntt=4, nchain=4",
     "", Outcome::change, {}, [] { return nose_hoover_module::nchain == 4; }},
    {"s2 gamma_ln at constant pressure", "ala2_water", water_md + "ntt=3, ntb=2, ntp=1",
     "gamma_ln must be > 0 for ntt=3 .or. 4 with ntb=2.\n", Outcome::error},
    {"s3-7 ntt 9", "ala2_gas",
     "nstlim=1, igb=6, cut=99.0, ntt=9, ntc=2, tempi=400.0, temp0=300.0",
     "gamma_ln must be > 0 when ntt = 9\nnkija must be >= 1 when ntt = 9\n"
     "idistr must be >= 0 when ntt = 9\nntc and ntf must be = 1 when ntt = 9\n"
     "tempi must be <= temp0 when ntt = 9\n", Outcome::error,
     [] { mdi.nkija = 0; mdi.idistr = -1; }},
    {"s8-13 ntt 10", "ala2_gas",
     "nstlim=1, igb=6, cut=99.0, ntt=10, ntf=2, ntc=2, tempi=400.0, temp0=300.0, sinrtau=0.4",
     " \ngamma_ln must be > 0 when ntt = 10\nnkija must be >= 1 when ntt = 10\n"
     "ntc and ntf must be = 1 when ntt = 10\ntempi must be <= temp0 when ntt = 10\n"
     "sinrtau must be >= 0.5 when ntt = 10\n", Outcome::error,
     [] { mdi.nkija = 0; }},
    {"s8 ntt 10 blank line alone", "ala2_gas",
     "nstlim=1, igb=6, cut=99.0, ntt=10, gamma_ln=1.0, sinrtau=1.0", " \n", Outcome::warning},
    {"s14 ntp 4", "ala2_water", water_md + "ntb=2",
     "\n  NTP (  4) must be 0, 1, 2, or 3.\n", Outcome::error, [] { mdi.ntp = 4; }},
    {"s15 csurften with ntp 3", "ala2_water", water_md + "ntb=2, ntp=3",
     "\n  csurften must be smaller or greater than 0 for ntp=3.\n", Outcome::error},
    {"s16 taup below dt", "ala2_water", water_md + "ntb=2, ntp=1, dt=0.002, taup=0.001",
     "\n  TAUP (  0.00) < DT (step size)\n", Outcome::error},
    {"s17 barostat 3", "ala2_water", water_md + "ntb=2, ntp=1",
     "\n  BAROSTAT (  3) must be 1 or 2\n", Outcome::error,
     [] { mdi.barostat = 3; }},
    {"s18 mcbarint 0", "ala2_water", water_md + "ntb=2, ntp=1, barostat=2",
     "\n  MCBARINT (  0) must be positive\n", Outcome::error,
     [] { mdi.mcbarint = 0; }},
    {"s19 mcbarint equal to nstlim", "ala2_water", water_md + "ntb=2, ntp=1, barostat=2, mcbarint=10",
     "WARNING: mcbarint is greater than the number of steps. This is effectively constant volume.\n",
     Outcome::warning},
    {"s20 ntc 5", "ala2_gas", gas_min, "\n  NTC (  5) must be 1,2,3 or 4.\n", Outcome::error,
     [] { mdi.ntc = 5; }},
    {"s21 jfastw 5", "ala2_gas", gas_min, "\n  JFASTW (  5) must be 0->4.\n", Outcome::error,
     [] { mdi.jfastw = 5; }},
    {"s22 ntf 9", "ala2_gas", gas_min, "\n  NTF (  9) must be in 1..8.\n", Outcome::error,
     [] { mdi.ntf = 9; }},
    {"s23 ioutfm 2", "ala2_gas", gas_min, "\n  IOUTFM (  2) must be 0 or 1.\n", Outcome::error,
     [] { file_io_dat::ioutfm = 2; }},
    {"s24 ntpr -1", "ala2_gas", gas_min, "\n  NTPR ( -1) must be >= 0.\n", Outcome::error,
     [] { file_io_dat::ntpr = -1; }},
    {"s25 ntwx -1", "ala2_gas", gas_min, "\n  NTWX ( -1) must be >= 0.\n", Outcome::error,
     [] { file_io_dat::ntwx = -1; }},
    {"s26 ntwv -2", "ala2_gas", gas_min, "\n  NTWV ( -2) must be >= -1.\n", Outcome::error,
     [] { file_io_dat::ntwv = -2; }},
    {"s27 ntwf -2", "ala2_gas", gas_min, "\n  NTWF ( -2) must be >= -1.\n", Outcome::error,
     [] { file_io_dat::ntwf = -2; }},
    {"s28 s30 ntwv -1 with ioutfm 0", "ala2_gas", gas_min + "ioutfm=0, ntwv=-1",
     "\n  IOUTFM must be 1 for NTWV == -1.\n\n  NTWX must be > 0 for NTWV == -1.\n", Outcome::error},
    {"s29 ntwf -1 with ioutfm 0", "ala2_gas", gas_min + "ioutfm=0, ntwf=-1",
     "\n  IOUTFM must be 1 for NTWF == -1.\n", Outcome::error},
    {"s31 ntwe -1", "ala2_gas", gas_min, "\n  NTWE ( -1) must be >= 0.\n", Outcome::error,
     [] { file_io_dat::ntwe = -1; }},
    {"s32 ntave -1", "ala2_gas", gas_min, "\n  NTAVE ( -1) must be >= 0.\n", Outcome::error,
     [] { file_io_dat::ntave = -1; }},
    {"s33 ntr 2", "ala2_gas", gas_min, "\n  NTR (  2) must be 0 or 1.\n", Outcome::error,
     [] { mdi.ntr = 2; }},
    {"s34 ntrx 2", "ala2_gas", gas_min, "\n  NTRX (  2) must be 0 or 1.\n", Outcome::error,
     [] { mdi.ntrx = 2; }},
    {"s35 nmropt 3", "ala2_gas", gas_min, "\n  NMROPT (  3) must be in 0..2.\n", Outcome::error,
     [] { restraints::nmr1.nmropt = 3; }},
    {"s36 idecomp 5", "ala2_gas", gas_min, "\n  IDECOMP must be 0..4\n", Outcome::error,
     [] { mdi.idecomp = 5; }},
    {"s37 s40 s42 ivcap 3", "ala2_gas", gas_min,
     "\n  IVCAP == 3 and IVCAP == 4 currently not implemented\n"
     "\n  For IVCAP == 1,3, or 5, cutcap must be > 0.0\n"
     "\n  For IVCAP == 3 or 4, ibelly must be 1 and all atoms  not in the spherical or orthorhombic region must be set NOT moving\n",
     Outcome::error,
     [] { mdi.ivcap = 3; }},
    {"s38 ivcap 7", "ala2_gas", gas_min, "\n  IVCAP must be 0 ... 5\n", Outcome::error,
     [] { mdi.ivcap = 7; }},
    {"s39 ivcap 1 without PB", "ala2_gas", gas_min + "ivcap=1, cutcap=10.0",
     "\n  IVCAP == 1,5 only works with Poisson Boltzmann (igb=10 or ipb/=0)\n", Outcome::error},
    {"s41 ivcap 4 unset region", "ala2_gas", gas_min + "ibelly=1, bellymask=':1'",
     "\n  IVCAP == 3 and IVCAP == 4 currently not implemented\n"
     "\n  For IVCAP == 4, xlorth, ylorth, zlorth, xorth, yorth, zorth must be set\n", Outcome::error,
     [] { mdi.ivcap = 4; }},
    {"s43 ivcap 5 minimisation", "ala2_gas", "imin=1, maxcyc=2, igb=6, cut=99.0, ivcap=5, cutcap=10.0",
     "\n  IVCAP == 1,5 only works with Poisson Boltzmann (igb=10 or ipb/=0)\n"
     "\n  IVCAP == 5 only works for single-point energy calculation\n", Outcome::error},
    {"s44 ifbox 3 for a skew angle", "ala2_water", water_min,
     "     Setting ifbox to 3 for non-orthogonal unit cell\n", Outcome::change,
     [] { ewald::unitcell.gamma = 90.00002; }, [] { return boxi.ifbox == 3; }},
    {"s44 ifbox 1 kept for right angles", "ala2_water", water_min, "", Outcome::change, {},
     [] { return boxi.ifbox == 1; }},
    {"s45 ifbox 2 with right angles", "ala2_water", water_min,
     "\n  Error: ifbox=2 in prmtop but angles are not correct (the topology '" +
         kestro::testing::data_file("ala2_water", "system.top") +
         "' gives IFBOX 2, a truncated octahedron, whose box angles are 109.471219 degrees; the "
         "cell's are 90.000000, 90.000000 and 90.000000)\n",
     Outcome::error,
     [] { boxi.ifbox = 2; }},
    {"s46 itgtmd -1", "ala2_gas", gas_min, "\n  ITGTMD ( -1) must be 0, 1 or 2.\n",
     Outcome::error,
     [] { restraints::tmd_int.itgtmd = -1; }},
    {"s47 targeted MD with restraints", "ala2_gas", gas_min + "itgtmd=1, ntr=1, restraintmask=':1'",
     "\n  ITGTMD: tgtrmsmask (and not tgtfitmask) should be specified if NTR=1\n", Outcome::error},
    {"s48 nrespa with minimisation", "ala2_gas", gas_min + "nrespa=2",
     "\n  For minimization, set nrespa,nrespai=1\n", Outcome::error},
    {"s49 nrespa at constant pressure", "ala2_water", water_md + "ntb=2, ntp=1, nrespa=2",
     "\n  nrespa must be 1 if ntp>0\n", Outcome::error},
    {"s50 restart from coordinates only", "ala2_gas", gas_min + "irest=1, ntx=1",
     "\n  NTX / IREST inconsistency\n", Outcome::error},
    {"s51 ntb 2 without ntp", "ala2_water", water_md + "ntb=2",
     "\n  NTB set but no NTP option (must be 1 or 2)\n", Outcome::error},
    {"s52 ntp without ntb 2", "ala2_water", water_md + "ntb=1", "\n NTP > 0 but not constant pressure P.B.C. (NTB = 2) must be used\n",
     Outcome::error, [] { mdi.ntp = 1; }},
    {"s53 ntp without a box", "ala2_water", water_md + "ntb=2, ntp=1",
     "\n (NTB /= 0 and NTP /= 0) but IFBOX == 0\n\n This combination is not supported\n",
     Outcome::error, [] { boxi.ifbox = 0; }},
    {"s54 box below 1 A", "ala2_water", water_min,
     "\n BOX is too small:      0.900    28.694    28.694\n", Outcome::error,
     [] { boxr.box[0] = 0.9; }},
    {"s55 cut-off above half the box", "ala2_water", "imin=1, maxcyc=1, cut=10.0",
     "\n CUT must be < half smallest box dimension\n", Outcome::error,
     [] { boxr.box = {30.0, 30.0, 19.9}; }},
    {"s56 igb with a box", "ala2_gas", "imin=1, maxcyc=1, igb=1, cut=99.0",
     "\n igb>0 is only compatible with ntb=0\n", Outcome::error, [] { boxi.ntb = 1; }},
    {"s57 cut-off 8 without a box", "ala2_gas", "imin=1, maxcyc=1, igb=1, cut=8.0",
     "\n unreasonably small cut for non-periodic run:     8.00\n\n &cntrl: cut = 8 must be above "
     "8.05 without a periodic box (ntb = 0); give a larger cut (GB runs take 9999 when cut is "
     "left out)\n", Outcome::error},
    {"s57 cut-off 8.05 refused", "ala2_gas", "imin=1, maxcyc=1, igb=1, cut=8.05",
     "\n unreasonably small cut for non-periodic run:     8.05\n\n &cntrl: cut = 8.05 must be "
     "above 8.05 without a periodic box (ntb = 0); give a larger cut (GB runs take 9999 when cut "
     "is left out)\n", Outcome::error},
    {"s57 cut-off 8.06 passes", "ala2_gas", "imin=1, maxcyc=1, igb=1, cut=8.06", "", Outcome::warning},
    {"s58 rgbmax", "ala2_gas", "imin=1, maxcyc=1, igb=1, cut=99.0, rgbmax=1.0",
     "\n rgbmax must be at least     5.99\n\n &cntrl: rgbmax = 1 must be at least five times "
     "the largest screened radius of the topology (1.1985 A); give a larger rgbmax or leave it "
     "out (25)\n", Outcome::error},
    {"s59 indmeth 3 with icfe", "ala2_gas", gas_min + "icfe=1",
     " numgroup must be 2 if icfe is set\n\n indmeth=3 cannot be used with icfe>0\n", Outcome::error,
     [] { ewald::inddipi.indmeth = 3; }},
    {"s60 klambda 7", "ala2_gas", gas_min + "icfe=1",
     " numgroup must be 2 if icfe is set\n\n klambda must be between 1 and 6\n", Outcome::error,
     [] { mdi.klambda = 7; }},
    // The option file's reader refuses clambda 2 (the range table): the value is set after it.
    {"s61 clambda 2", "ala2_gas", gas_min + "ntpr=1", "\n clambda must be between 0 and 1\n",
     Outcome::error, [] { run_options::mdr.clambda = 2.0; }},
    {"s62 pairwise decomposition with TI", "ala2_gas", gas_min + "icfe=1, idecomp=3",
     " numgroup must be 2 if icfe is set\n\n Pairwise decomposition for thermodynamic integration not implemented\n",
     Outcome::error},
    {"s63 ipol with decomposition and TI", "ala2_gas", gas_min + "icfe=1, idecomp=1",
     " numgroup must be 2 if icfe is set\n\n IPOL is incompatible with IDECOMP and ICFE\n",
     Outcome::error, [] { mdi.ipol = 1; }},
    {"s64 linear response without lrtmask", "ala2_gas", gas_min + "ilrt=1",
     "Linear Response Theory activated, but lrtmask is not set\n", Outcome::error},
    {"s65 decomposition with restraints", "ala2_gas", gas_min + "idecomp=1, ntr=1, restraintmask=':1'",
     "\nIDECOMP is not compatible with NTR or IBELLY\n", Outcome::error},
    {"s66-72 constant pH", "ala2_gas", gas_min + "icfe=1",
     " numgroup must be 2 if icfe is set\n"
     "\n NTP > 0 but not constant pressure P.B.C. (NTB = 2) must be used\n"
     "\nicnstph must be greater than 0\n"
     "\nConstant pH and thermodynamic integration are incompatable\n"
     "\nntcnstph must be a positive integer.\n"
     "\nCurrently, constant pH simulations cannot be executed at constant pressure!\n",
     Outcome::error, [] { mdi.icnstph = -1; mdi.ntcnstph = 0; mdi.ntp = 1; }, {}, true},
    {"s67 icnstph 1 needs GB", "ala2_water", water_min,
     "\nConstant pH using icnstph = 1 requires GB implicit solvent\n", Outcome::error,
     [] { mdi.icnstph = 1; }, {}, true},
    {"s68 s71 icnstph 2 needs a box", "ala2_gas", gas_min,
     "\nConstant pH using icnstph = 2 requires periodic boundary conditions\n"
     "\nmccycles must be a positive integer.\n", Outcome::error,
     [] { mdi.icnstph = 2; constantph::mccycles = 0; }, {}, true},
    {"s73-79 constant redox", "ala2_gas", gas_min + "icfe=1",
     " numgroup must be 2 if icfe is set\n"
     "\n NTP > 0 but not constant pressure P.B.C. (NTB = 2) must be used\n"
     "\nicnste must be greater than 0\n"
     "\nConstant Redox potential and thermodynamic integration are incompatable\n"
     "\nntcnste must be a positive integer.\n"
     "\nCurrently, constant redox potential simulations cannot be executed at constant pressure!\n",
     Outcome::error, [] { mdi.icnste = -1; mdi.ntcnste = 0; mdi.ntp = 1; }, {}, true},
    {"s74 icnste 1 needs GB", "ala2_water", water_min,
     "\nConstant Redox potential using icnste = 1 requires GB implicit solvent\n", Outcome::error,
     [] { mdi.icnste = 1; }, {}, true},
    {"s75 s78 icnste 2 needs a box", "ala2_gas", gas_min,
     "\nConstant Redox potential using icnste = 2 requires periodic boundary conditions\n"
     "\nmccycles_e must be a positive integer.\n", Outcome::error,
     [] { mdi.icnste = 2; constante::mccycles_e = 0; }, {}, true},
    {"s80 s82 iextpot 1 without extprog", "ala2_gas", gas_min,
     "\nextprog flag must be set inside the &extpot namelist in the mdin file!\n"
     "\nextprog flag must be set inside the &extpot namelist in the mdin file!\n", Outcome::error,
     [] { mdi.iextpot = 1; }, {}, true},
    {"s81 s82 iextpot 2", "ala2_gas", gas_min,
     "\nthe value of iextpot is invalid!\n"
     "\nextprog flag must be set inside the &extpot namelist in the mdin file!\n", Outcome::error,
     [] { mdi.iextpot = 2; }, {}, true},
    {"s83 mbx in small letters", "ala2_gas", gas_min,
     "\nkestro needs to be compiled with the MBX library!\n", Outcome::error,
     [] { mdi.iextpot = 1; external_module::extprog = "mbx"; }, {}, true},
    {"s84 zarku with igb 1", "ala2_gas", "imin=1, maxcyc=1, igb=1, cut=99.0",
     "\nZARKU can only be used as an external library with igb 6!\n", Outcome::error,
     [] { mdi.iextpot = 1; external_module::extprog = "zarku"; }, {}, true},
    {"s84 zarku with igb 6 passes", "ala2_gas", gas_min, "", Outcome::warning,
     [] { mdi.iextpot = 1; external_module::extprog = "zarku"; }, {}, true},
    {"s85-87 external library with pressure, pH and TI", "ala2_water", water_md + "ntb=2, ntp=1, icfe=1",
     " numgroup must be 2 if icfe is set\n"
     "\nConstant Redox potential and thermodynamic integration are incompatable\n"
     "\nCurrently, constant redox potential simulations cannot be executed at constant pressure!\n"
     "\nExternal library can only be used with the Monte Carlo barostat (barostat=2)!\n"
     "\nExternal library can not be used with constant pH and/or constant Redox Potential!\n"
     "\nExternal library can not be used with TI!\n", Outcome::error,
     [] {
         // Turns the external library on, which the three last expected lines depend on. The rows
         // for barostat, titration and TI then each add a line, the first because barostat is not
         // set to 2 here.
         mdi.iextpot = 1;
         // Any name would do that is neither empty nor one of the two names with rows of their
         // own: an empty one brings the extprog line, "mbx" and "zarku" bring theirs.
         external_module::extprog = "custom";
         // The value 2 asks for a periodic box, which the water system has, so the row about
         // boundary conditions stays quiet while the pressure and TI rows for redox still write.
         mdi.icnste = 2;
         // Must be positive, otherwise the ntcnste line would appear between the expected ones and
         // break the tail.
         mdi.ntcnste = 1;
         // Must be positive for the same reason: with icnste 2 a value of 0 brings the mccycles_e
         // line, as the row for s75 and s78 shows.
         constante::mccycles_e = 1;
     }, {}, true},
    {"s90 PME without a box", "ala2_gas", "imin=1, maxcyc=1, igb=0, ntb=0, cut=99.0",
     "\nUsing PME with a non-periodic simulation does not make sense. Set either ntb>0 of use_pme=0.\n",
     Outcome::error, [] { ewald::ewcntrl.use_pme = 1; }},
    {"s93 primitive PIMD at constant pressure", "ala2_water", water_md + "ntb=2, ntp=1",
     " primitive PIMD is incompatible with NTP ensemble\n", Outcome::error,
     [] { pimd_vars::ipimd = 1; }, {}, true},
    {"s94 s95 s99 CMD", "ala2_water", water_md + "ntb=2, ntp=1",
     " CMD is incompatible with NTP ensemble\n For CMD adiab_param must be <=1\n"
     " CMD requires Nose-Hoover chains (ntt=4)\n", Outcome::error,
     [] { pimd_vars::ipimd = 3; cmd_vars::adiab_param = 1.5; }, {}, true},
    {"s95 adiab_param 1 passes", "ala2_gas", "nstlim=1, igb=6, cut=99.0, ntt=4", "", Outcome::warning,
     [] { pimd_vars::ipimd = 3; cmd_vars::adiab_param = 1.0; }, {}, true},
    {"s96 s97 RPMD", "ala2_water", water_md + "ntb=2, ntp=1, ntt=3, gamma_ln=1.0",
     " RPMD is incompatible with NTP ensemble\n RPMD is incompatible with NVT ensemble\n",
     Outcome::error, [] { pimd_vars::ipimd = 4; }, {}, true},
    {"s98 NMPIMD", "ala2_gas", "nstlim=1, igb=6, cut=99.0",
     " NMPIMD requires Nose-Hoover chains (ntt=4)\n", Outcome::error,
     [] { pimd_vars::ipimd = 2; }, {}, true},
    {"s100 s101 NEB", "ala2_gas", "nstlim=1, igb=6, cut=99.0, ntt=4",
     " NEB requires MPI\n ineb>0 and ipimd>0 are incompatible options\n", Outcome::error,
     [] { neb_vars::ineb = 1; pimd_vars::ipimd = 2; }, {}, true},
    {"s102-105 amoeba", "ala2_gas", "imin=1, maxcyc=1, igb=6, cut=99.0, ntc=2",
     " SHAKE (ntc>1) and amoeba are incompatible options\n"
     " ntp>1 is not consistent with the beeman integrator\n"
     "\namoeba (iamoeba=1) is incompatible with GB (igb>0)\n"
     "\namoeba (iamoeba=1) is incompatible with PB (ipb>0)\n", Outcome::error,
     [] { amoeba_mdin::iamoeba = 1; amoeba_mdin::beeman_integrator = 1; mdi.ntp = 2; boxi.ntb = 2;
          // ipb is what brings the last line, next to the GB line that igb=6 from the option file
          // causes. Only the end of the log is compared, so lines that earlier rows write for this
          // mixed set of options do not disturb the case.
          mdi.ipb = 1; }, {}, true},
    {"s106-108 pGM", "ala2_gas", gas_min,
     "\nGB (igb>0) is not supported with pGM\n\nPB (ipb>0) is not supported with pGM\n"
     "  AMD (iamd > 0) is incompatible with pGM\n", Outcome::error,
     [] { pol_gauss_mdin::ipgm = 1; mdi.ipb = 1; amd_mod::iamd = 1; amd_mod::ethreshd = 1.0;
          // iamd 1 needs alphap above 0, or row 38 reports it. With 1.0 the settings are valid for
          // AMD by themselves, and the AMD line expected here comes from the combination with pGM.
          amd_mod::alphap = 1.0; },
     {}, true},
    {"s109 belly with Ewald", "ala2_water", water_min + "ibelly=1, bellymask=':1-2'",
     "\nWARNING: Although EWALD will work with belly\n(for equilibration), it is not strictly correct!\n\n"
     "\n    LOADING THE BELLY ATOMS AS GROUPS\n\n     Mask :1-2 matches    16 atoms\n",
     Outcome::warning},
    {"s110 charge relocation with titration", "ala2_gas", gas_min,
     "\nifcr (charge relocation) cannot be used with icnstph or icnste\n", Outcome::error,
     [] { crg_reloc::ifcr = 1; mdi.icnste = 1; mdi.ntcnste = 1; }, {}, true},
    {"s111 dielc with generalized Born", "ala2_gas", "imin=1, maxcyc=1, igb=5, cut=99.0, dielc=2",
     " dielc = 2 would change nothing: the charges are divided by its square root only with "
     "igb = 0, ipb = 0 and no pGM, and this run has igb = 5: give intdiel and extdiel for "
     "generalized Born\n", Outcome::error},
    {"s111 dielc with PB", "ala2_gas", "imin=1, maxcyc=1, igb=10, cut=99.0, dielc=1e30",
     " dielc = 1e+30 would change nothing: the charges are divided by its square root only with "
     "igb = 0, ipb = 0 and no pGM, and this run has PB (ipb = 2): give epsin and epsout in &pb\n",
     Outcome::error},
    {"s111 dielc 0 stands for 1", "ala2_gas", "imin=1, maxcyc=1, igb=5, cut=99.0, dielc=0", "",
     Outcome::warning, {}, {}, true},
};
// clang-format on

// Options that other tests or cases may have left on, back to a fresh process's values.
void reset_method_switches() {
    // These variables live as long as the process, so a value set in one case would still be there
    // in the next one. Left at 1, this one would bring the amoeba lines into later GB cases. Only
    // what is listed here is put back: a case that sets another lasting switch has to restore it
    // elsewhere or add it to this list.
    amoeba_mdin::iamoeba = 0;
    amoeba_mdin::beeman_integrator = 0;
    pol_gauss_mdin::ipgm = 0;
    // A leftover 2 would make later runs without ntt=4 end with the Nose-Hoover line of row s98.
    pimd_vars::ipimd = 0;
    neb_vars::ineb = 0;
    // Unlike most of its neighbours this one is also set through the option file, by the rows and
    // tests that give ilrt=1.
    linear_response::ilrt = 0;
    // Row 37 leaves the refused value 2 here, which would make each later run through the checks
    // fail with that row's line.
    nfe_kestro_proxy::infe = 0;
    // Rows 8 to 11 set this after the file is read. A leftover 2 would clash with igb=6 in the
    // next gas case, as in row 11.
    nbips::ips = 0;
    crg_reloc::ifcr = 0;
}

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the same
// namespace as Row_case and keep this name and signature. Without it a failing case would be shown
// as a dump of the object's bytes.
void PrintTo(const Row_case& rc, std::ostream* os) {
    *os << rc.name;
}

// File_road brings run(), which takes an option file through the passes and returns status, log
// and error text. The parameter interface brings GetParam().
class Rows : public kestro::testing::File_road, public ::testing::WithParamInterface<Row_case> {};

// Runs once for each entry of the table: build the option file, run it with the row's hook, then
// judge status, end of the log and changed values.
TEST_P(Rows, Lines) {
    const Row_case& rc = GetParam();
    // A title line, the cntrl group and its closing slash. The comma after the options closes the
    // last entry; for a row that is gas_min alone the text becomes "cut=99.0, ,", which the reader
    // has to accept as an empty entry.
    const std::string mdin = std::string("row case\n &cntrl\n ") + rc.options + ",\n /\n";
    // Becomes true only in direct rows, and only when the checks come back instead of stopping the
    // run.
    bool returned = false;
    // Handed to run(), which calls it between the reading of the option file and the second pass.
    // It captures by reference, so it can report back through returned; both references stay valid
    // because run() is finished before this scope ends.
    auto before_pass2 = [&] {
        // Calling an empty std::function throws std::bad_function_call, and many rows have nothing
        // to set.
        if (rc.set)
            rc.set();
        // Ordinary rows go back to run() here, and the second pass reaches the checks by itself.
        if (!rc.direct)
            return;
        // The run stops before the checks for these options (a stand-in of the method): the
        // checks run alone on the state the pass has at that point.
        second_pass::run_start_mode();
        second_pass::square_cutoffs();
        // A direct row with errors leaves from inside this call with status 1, so the two
        // statements after it are reached only when every check passes.
        mdread2_steps::consistency_checks();
        returned = true;
        // Ends the run from within the hook. Returning instead would let the second pass go on
        // with an option it stops for, and what it writes would land behind the lines to be
        // compared.
        mexit(6, 0);
    };
    // Clears what an earlier test in the same process may have left on. It has to come before
    // run(), since the row's own set puts its switches on during the run.
    reset_method_switches();
    const kestro::testing::Road_run r = run(mdin, rc.system, {}, before_pass2);
    // Keeps this row's switches away from the tests that follow. It also comes before rc.after(),
    // so an after function must not look at a variable that the reset touches; the present ones
    // read rdt, ntx, nchain and ifbox, which it leaves alone.
    reset_method_switches();
    const std::string& log = r.log;
    switch (rc.outcome) {
    case Outcome::error:
        // The input-error stop ends the run with status 1, in direct rows too, where it happens
        // inside the hook.
        EXPECT_EQ(r.status, 1);
        // Comparing the end, not the whole log, leaves out the listing written before the checks.
        // Since rc.lines and the stop line must follow each other directly, a further row that
        // fires after the expected ones is caught, while one that fires before them is not seen.
        EXPECT_TRUE(ends_with(log, rc.lines + input_errors))
            << "expected the tail:\n"
            << rc.lines + input_errors << "log:\n"
            << log.substr(log.size() > 1500 ? log.size() - 1500 : 0) << r.err;
        break;
    case Outcome::warning:
    case Outcome::change:
        // Searches the whole log, as these rows may write a line but must not be counted as
        // errors. For rows with empty lines this and the status carry the test, because an empty
        // tail matches any log.
        EXPECT_EQ(log.find("input error"), std::string::npos) << log;
        if (rc.direct) {
            // The status is not compared in a direct row, because the hook ends the run itself.
            // That the checks came back is what shows that they passed.
            EXPECT_TRUE(returned);
            EXPECT_TRUE(ends_with(log, rc.lines)) << log;
        } else {
            // -1 stands for a run that came back without calling exit, so the whole second pass
            // went through.
            EXPECT_EQ(r.status, -1);
            // Nothing may follow the row's lines, so whatever the rest of the pass writes belongs
            // in the row. That is why the belly row s109 also lists the lines of the atom groups.
            EXPECT_TRUE(ends_with(log, rc.lines + passed))
                << "expected the tail:\n"
                << rc.lines + passed << "log:\n"
                << log.substr(log.size() > 1500 ? log.size() - 1500 : 0) << r.err;
        }
        break;
    }
    // Most rows change no value and leave this empty. The variables still hold what the run left
    // in them, except for the switches reset above.
    if (rc.after) {
        EXPECT_TRUE(rc.after());
    }
}

// GoogleTest takes only letters, digits and underscores in these names and refuses duplicates. Row
// names contain spaces and minus signs, so they go through case_name and must still differ
// afterwards.
INSTANTIATE_TEST_SUITE_P(Table, Rows, ::testing::ValuesIn(row_cases), [](const auto& info) {
    return kestro::testing::case_name(info.param.name);
});

// For the tests that need more than one row can express, such as several errors at once, a second
// group in the option file or a look at arrays after the run.
class Pass : public kestro::testing::File_road {
protected:
    void SetUp() override {
        File_road::SetUp();
        // Done in SetUp as well as TearDown, so that a test here does not depend on what ran
        // before it in the process.
        reset_method_switches();
    }
    void TearDown() override {
        // Runs before the base class tears down, the reverse of SetUp, and also when an ASSERT has
        // left the test body early.
        reset_method_switches();
        File_road::TearDown();
    }
    // The second argument goes behind the slash that closes cntrl, so it has to be complete groups
    // with their own closing slash, such as the ewald group of the range-stop test.
    static std::string mdin(const std::string& options, const std::string& more = "") {
        return "pass\n &cntrl\n " + options + ",\n /\n" + more;
    }
};

// A failing row writes its line and lets the later rows run, and the one stop comes after the last
// of them. Stopping at the first error would show only the NTC line.
TEST_F(Pass, ThreeErrorsAreListedThenOneStop) {
    // Values the reader's range table refuses, set after it.
    const auto r = run(mdin(gas_min), "ala2_gas", {}, [] {
        // The three values belong to rows s20, s31 and s36, far enough apart in the second half to
        // show that the rows between them add nothing.
        mdi.ntc = 5;
        file_io_dat::ntwe = -1;
        mdi.idecomp = 5;
    });
    EXPECT_EQ(r.status, 1);
    // The lines are expected in the order of the table's rows, directly behind each other, with
    // the stop line once at the end.
    EXPECT_TRUE(ends_with(r.log, "\n  NTC (  5) must be 1,2,3 or 4.\n\n  NTWE ( -1) must be >= 0.\n"
                                 "\n  IDECOMP must be 0..4\n" +
                                     input_errors))
        << r.log;
}

// The box flag is set after the option file is read, so the run has igb=1 and ntb=1 together, the
// pair that row s56 refuses.
TEST_F(Pass, ImplicitSolventWithABoxIsRefusedByItsOwnRowAlone) {
    // The box is not read for implicit solvent: no row about its size.
    const auto r =
        run(mdin("imin=1, maxcyc=1, igb=1, cut=99.0"), "ala2_gas", {}, [] { boxi.ntb = 1; });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.log, "\n igb>0 is only compatible with ntb=0\n" + input_errors))
        << r.log;
    // The tail alone would not show a line written before the s56 line, so the two size rows are
    // searched for in the whole log.
    EXPECT_EQ(r.log.find("BOX is too small"), std::string::npos) << r.log;
    // With a cut of 99 this row would fire for any box whose smallest side is below 198, so its
    // absence shows that it was not applied to this run.
    EXPECT_EQ(r.log.find("CUT must be"), std::string::npos) << r.log;
}

// The range rows differ from the others: they end the run at once. The test places one error
// before the stop and two conditions after it, and looks at which of them left a trace.
TEST_F(Pass, EwaldRangeStopEndsTheRunInsideItsRow) {
    // Errors before the range rows are listed; nothing after them runs, no input-error line.
    const auto r =
        run(mdin(water_md + "ntb=2, ntp=1, ibelly=1, bellymask=':1'", " &ewald\n order=2,\n /\n"),
            "ala2_water", {}, [] {
                // With ntp=1 this would bring the primitive PIMD line of row s93, which stands
                // behind the Ewald range rows and so must not appear.
                pimd_vars::ipimd = 1;
                // Row s20 stands before the range rows, so its line must be in the log even though
                // the final input-error stop is never reached.
                mdi.ntc = 5;
            });
    // The range stop gives the same status as the input-error stop, so the status can't tell them
    // apart; the text checks below do.
    EXPECT_EQ(r.status, 1);
    const std::size_t ntc = r.log.find("\n  NTC (  5) must be 1,2,3 or 4.\n");
    // Has to be an ASSERT: substr with npos as its start would throw std::out_of_range.
    ASSERT_NE(ntc, std::string::npos) << r.log;
    // Only the text from the NTC line on is examined, so that words in the listing before the
    // checks can't affect the searches.
    const std::string after = r.log.substr(ntc);
    EXPECT_NE(after.find("order: (interpolation order) "), std::string::npos) << after;
    // ibelly=1 on a periodic run would write this warning in row s109, which also comes after the
    // range rows.
    EXPECT_EQ(after.find("WARNING: Although EWALD"), std::string::npos) << after;
    EXPECT_EQ(after.find("PIMD"), std::string::npos) << after;
    // The range stop leaves by its own exit, so the NTC error was listed without the summary line
    // that normally follows.
    EXPECT_EQ(after.find("input error"), std::string::npos) << after;
}

// These gates write to standard error rather than to the log, and they must stop before the
// generalized Born set-up alters its arrays. The first screening value is used as the witness for
// that.
TEST_F(Pass, SurfaceAreaGatesOnStandardErrorBeforeAnyArray) {
    struct Gate {
        const char* name;
        std::string options;
        std::string message; // empty: the gate passes
    };
    // The limit for gbsa=2 is tested from both sides: maxcyc 1 and nstlim 1 pass, maxcyc 2 and
    // nstlim 2 stop. The first entry is refused for another reason, igb=0.
    const Gate gates[] = {
        {"surface area without GB", "imin=1, maxcyc=1, igb=0, ntb=0, cut=99.0, gbsa=1",
         " GB/SA calculation is performed only when igb>0 or hybridgb >0\n"},
        {"icosahedral surface beyond one step", "imin=1, maxcyc=2, igb=1, cut=99.0, gbsa=2",
         " GBSA=2 only works for single point energy calc\n"},
        {"icosahedral surface in dynamics", "nstlim=2, igb=1, cut=99.0, gbsa=2",
         " GBSA=2 only works for single point energy calc\n"},
        {"icosahedral surface single point", "imin=1, maxcyc=1, igb=1, cut=99.0, gbsa=2", ""},
        {"icosahedral surface one MD step", "nstlim=1, igb=1, cut=99.0, gbsa=2", ""},
    };
    for (const Gate& g : gates) {
        // Declared inside the loop, so that each gate compares with the value its own run had
        // before the second pass.
        double screen_before = 0;
        const auto r = run(mdin(g.options), "ala2_gas", {}, [&] {
            // Taken in the hook, after the topology is read and before the set-up. The two
            // conditions guard the index: screen(1) needs at least one element, and -1.0 stands
            // for an array that isn't there yet.
            screen_before = mm::memory.natom > 0 && mm::screen.size() > 0 ? mm::screen(1) : -1.0;
        });
        if (g.message.empty()) {
            EXPECT_TRUE(ends_with(r.log, passed)) << g.name << r.log << r.err;
            // This is what shows that the gate let the run through, as the empty tail above
            // matches any log. It relies on the set-up giving the first atom a value other than
            // the one it had before.
            EXPECT_NE(mm::screen(1), screen_before) << g.name; // the GB set-up ran
            continue;
        }
        EXPECT_EQ(r.status, 1) << g.name;
        // Compared as a whole, so the gate's message must be the only thing on standard error.
        EXPECT_EQ(r.err, g.message) << g.name;
        EXPECT_EQ(r.log.find("GB/SA"), std::string::npos) << g.name;
        // A stopped run may leave the array empty, and then there is no first element to compare.
        if (mm::screen.size() > 0) {
            // An unchanged value means the stop came before the set-up wrote to the array.
            EXPECT_EQ(mm::screen(1), screen_before) << g.name;
        }
    }
}

// Calls lie_radius directly, without a run. The entries cover each radius, the precedence between
// element and type, and the atoms that get none.
TEST(LinearResponse, RadiiByElementAndType) {
    struct Radius {
        const char* name;
        int element;
        const char* type;
        double radius; // < 0: none
    };
    // The element decides before the type: element 7 with type "EP" gives nitrogen's 2.95 and not
    // the 2.6 of an extra point. "NA" with element 11 gets no radius although its type starts with
    // N, and "ep" in small letters is not taken for "EP". The sums are left as sums because the
    // comparison is exact, and 1.7 + 1.4 can round to another double than 3.1.
    const Radius radii[] = {
        {"nitrogen", 7, "N ", 2.95},
        {"carbon", 6, "CT", 1.7 + 1.4},
        {"hydrogen", 1, "HC", 1.2 + 1.4},
        {"oxygen", 8, "O ", 2.9},
        {"phosphorus", 15, "P ", 3.2},
        {"sulfur", 16, "S ", 3.2},
        {"magnesium", 12, "MG", 2.58},
        {"extra point", 0, "EP", 1.2 + 1.4},
        {"extra point type first as N", 7, "EP", 2.95},
        {"extra point type first as C", 6, "EP", 1.7 + 1.4},
        {"small-letter ep", 0, "ep", -1},
        {"potassium", 19, "K ", -1},
        {"sodium", 11, "NA", -1},
    };
    for (const Radius& r : radii) {
        // An optional: no value means that there is no radius for this atom, and the caller
        // decides what to do about it.
        const auto got = gb_sa_params::lie_radius(r.element, r.type);
        if (r.radius < 0)
            EXPECT_FALSE(got) << r.name;
        else
            EXPECT_EQ(got.value_or(-1), r.radius) << r.name;
    }
}

// First checks that the run fills the radii from lie_radius, then gives one atom an element
// without a radius and expects the run to stop.
TEST_F(Pass, LinearResponseRadiiOnTheDipeptideAndAnAtomThatStops) {
    const auto r = run(mdin(gas_min + "ilrt=1, lrtmask=':1'"));
    // An ASSERT, so that the arrays are not read after a log that does not match.
    ASSERT_TRUE(ends_with(r.log, passed)) << r.log << r.err;
    // The arrays of the memory module are indexed from 1 up to and including natom.
    for (int i = 1; i <= mm::memory.natom; ++i) {
        // The optional is read without a test, so this loop needs a system in which every atom has
        // a radius. Only two characters of the type are taken, as in the calls with literal types
        // above; giving the length also avoids relying on a terminating zero.
        const double want = *gb_sa_params::lie_radius(
            mm::atomicnumber(i), std::string(mm::velmo_atom_type(i).data(), 2));
        // Exact comparison is right because both sides come from the same function with the same
        // arguments.
        EXPECT_EQ(mm::gb_vdw_radii(i), want) << i;
        EXPECT_EQ(mm::gb_p1(i), 0.0);
        EXPECT_EQ(mm::gb_p4(i), 0.0);
    }

    // The hook changes the element after the topology is read, so the file stays as it is. Element
    // 19 has no radius, as the potassium entry above shows, and the type of atom 5 is left alone.
    const auto bad = run(mdin(gas_min + "ilrt=1, lrtmask=':1'"), "ala2_gas", {},
                         [] { mm::atomicnumber(5) = 19; });
    EXPECT_EQ(bad.status, 1);
    // The message names the type and not the changed element, so the expected text is built from
    // the type of atom 5 in the arrays. It must be all there is on standard error.
    EXPECT_EQ(bad.err, " bad atom type: " + std::string(mm::velmo_atom_type(5).data(), 2) +
                           " cannot perform SASA calculation\n");
}

// Pins which rows carry the library flag. Adding a row, or moving the flag, must be followed here
// on purpose.
TEST(LibraryRoad, RowsItMakesComeFromTheOneTable) {
    // The library road makes the implicit-solvent, constraint, box and Ewald rows only.
    // The rows of the LES build only (number 0) stand beside the numbered row before them.
    std::vector<int> first, second;
    // Collected in the order of the table, so the comparison below also fails when rows change
    // places.
    for (const auto& row : option_checks::first_half())
        if (row.library)
            first.push_back(row.number);
    for (const auto& row : option_checks::second_half())
        if (row.library)
            second.push_back(row.number);
    // The numbers are those in the case names above: 3 is the extra-point row, 12 to 14 are igb
    // and alpb, 16 is rdt, 18 is ibelly and 24 to 26 are the fswitch rows.
    EXPECT_EQ(first, (std::vector<int>{3, 12, 13, 14, 16, 0, 0, 0, 0, 0, 0, 18, 24, 25, 26}));
    // Here the numbers match the names with an s: 20 to 22 are the constraint and force options,
    // 54 and 55 the box size and cut-off, 57 and 58 the cut and rgbmax without a box, 111 the
    // dielc row.
    EXPECT_EQ(second, (std::vector<int>{20, 21, 22, 33, 44, 45, 54, 55, 57, 58, 88, 89,
                                        91, 92, 0,  0,  0,  0,  0,  0,  0,  0,  111}));
    // Numbering starts again at 1 in each half, which is why the case names need the s to tell the
    // halves apart.
    for (const auto half : {option_checks::first_half(), option_checks::second_half()}) {
        int number = 0;
        // Rows with number 0 are passed over without moving the counter, so 1, 2, 0, 3 is
        // accepted. With a gap, as in 1, 2, 4, the check fails at 4 and at each numbered row after
        // it, so the first failure is the one to look at.
        for (const auto& row : half)
            if (row.number != 0)
                EXPECT_EQ(row.number, ++number);
    }
}

// Compares the kind of titration file with the kind of run: in these cases a GB model of 0 in the
// file marks it as implicit and any other value as explicit, while icnstph or icnste 1 means an
// implicit run and 2 an explicit one.
TEST(ConstantPhFiles, KindOfEachFile) {
    struct File_case {
        const char* name;
        int icnstph, icnste, cph_igb, ce_igb;
        // True when one file serves both pH and redox. The message then names the CPEIN file in
        // place of CPIN or CEIN.
        bool combined;
        std::string message; // empty: passes
    };
    // The two combined cases with errors show that cph_igb describes the shared file: in the
    // implicit run cph_igb is 5 and ce_igb is 0, and the file is still refused as explicit. Models
    // 2 and 5 clash for two separate files, but are not compared when the file is shared.
    const File_case cases[] = {
        {"pH 1 implicit file", 1, 0, 0, 0, false, ""},
        {"pH 1 explicit file", 1, 0, 2, 0, false,
         " Error: your CPIN file is invalid for an Implicit Solvent simulation."},
        {"pH 2 implicit file", 2, 0, 0, 0, false,
         " Error: your CPIN file is invalid for an Explicit Solvent simulation."},
        {"pH 2 explicit file", 2, 0, 5, 0, false, ""},
        {"redox 2 implicit file", 0, 2, 0, 0, false,
         " Error: your CEIN file is invalid for an Explicit Solvent simulation."},
        {"redox 1 explicit file", 0, 1, 0, 2, false,
         " Error: your CEIN file is invalid for an Implicit Solvent simulation."},
        {"combined explicit run, implicit file", 2, 2, 0, 0, true,
         " Error: your CPEIN file is invalid for an Explicit Solvent simulation."},
        {"combined implicit run, explicit file", 0, 1, 5, 0, true,
         " Error: your CPEIN file is invalid for an Implicit Solvent simulation."},
        {"different GB models", 2, 2, 2, 5, false,
         " Error: the GB models on your CPIN and CEIN files need to be the same"},
        {"combined file: models not compared", 2, 2, 2, 5, true, ""},
    };
    for (const File_case& fc : cases) {
        // The checks read module variables only, so the cases set them directly and need neither
        // an option file nor a system.
        mdi.icnstph = fc.icnstph;
        mdi.icnste = fc.icnste;
        constantph::cph_igb = fc.cph_igb;
        constante::ce_igb = fc.ce_igb;
        commandline_module::cpein_specified = fc.combined ? 1 : 0;
        // Created anew in each round, so that the text holds only what this case writes to unit 6.
        kestro::testing::Unit_capture log(6);
        // Gives the status with which the function tried to exit, or -1 when it simply returned.
        const int status =
            kestro::testing::exit_status_of([] { option_checks::constant_ph_file_checks(); });
        if (fc.message.empty()) {
            EXPECT_EQ(status, -1) << fc.name;
            EXPECT_EQ(log.text(), "") << fc.name;
        } else {
            EXPECT_EQ(status, 1) << fc.name;
            // The whole text is compared, so a case stops at its first message and no second one
            // may follow.
            EXPECT_EQ(log.text(), fc.message + "\n\n") << fc.name;
        }
    }
    // Later tests in the process would otherwise run with titration switched on.
    mdi.icnstph = mdi.icnste = 0;
    constantph::cph_igb = constante::ce_igb = 0;
    commandline_module::cpein_specified = 0;
}

// Covers both kinds of early row: the EVB one ends the run, while the yammp and NMR ones only
// write a note and return.
TEST(EarlyStops, EvbStopsAndTheNotesGoOn) {
    struct Early {
        const char* name;
        int ievb, iyammp, natom, nmropt;
        int status;
        std::string text;
    };
    // ievb is refused for 1 and for -1, although the message speaks of values above 0. The size
    // note starts at 50001 atoms, and 50000 still passes without a word.
    const Early cases[] = {
        {"ievb 1", 1, 0, 22, 0, 1, "\n  Setting ievb>0 requires compilation with MPI\n"},
        {"ievb -1", -1, 0, 22, 0, 1, "\n  Setting ievb>0 requires compilation with MPI\n"},
        {"yammp", 0, 1, 22, 0, -1, "  Using yammp non-bonded potential\n"},
        {"large NMR run", 0, 0, 50001, 2, -1,
         " WARNING: MATOM in nmr is smaller than the        50001  atoms in this molecule.\n"
         " Printout of NMR violations may be compromised.\n"},
        {"50000 atoms", 0, 0, 50000, 2, -1, ""},
    };
    for (const Early& e : cases) {
        mdi.ievb = e.ievb;
        mdi.iyammp = e.iyammp;
        // A bare number with no system behind it: no arrays are allocated for these atoms, which
        // is enough because the function only looks at the count.
        mm::memory.natom = e.natom;
        restraints::nmr1.nmropt = e.nmropt;
        kestro::testing::Unit_capture log(6);
        EXPECT_EQ(kestro::testing::exit_status_of([] { option_checks::early_stops_and_notes(); }),
                  e.status)
            << e.name;
        // An empty expected text means that the case must write nothing at all.
        EXPECT_EQ(log.text(), e.text) << e.name;
    }
    mdi.ievb = mdi.iyammp = 0;
    // Back to 0 so that later code does not take the count for a loaded system and index arrays
    // that don't have that many atoms.
    mm::memory.natom = 0;
    restraints::nmr1.nmropt = 0;
}

} // namespace

/*
 * Tests the run's options against each other and reports what does not fit, mostly through two
 * tables of rows. A row joins a condition with a message and sometimes a change, and run_all and
 * run_library both walk first_rows and then second_rows in order. The option-file road goes
 * through all rows and leaves the stop to input_error_stop, while the library road takes the rows
 * marked for it and returns at the first error that is not counted. Rows read the shared option
 * records at the moment they run, so a change made by one is seen by those after it. The functions
 * at the end cover cases outside the tables, such as the guided range and the constant pH files.
 */
#include "kestro/input/option_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/linear_response.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/nbips.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/option_ranges.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sgld_options.h"
#include "kestro/core/text_utils.h"
#include "kestro/core/tmd_records.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/ewald_range_checks.h"
#include "kestro/methods/constant_ph.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/output/commandline.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/qmmm/external_options.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/terms/extra_pts.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::option_checks {
namespace {

namespace mm = memory_module;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
using run_options::mds;

constexpr int out = units::run_log;

// The layouts are Fortran formats: "/" starts a new line, "2x" gives two blanks, "a" takes a text
// and "i3" an integer in three columns. Arguments must come in the order of these items.
void put(std::string_view format, std::initializer_list<ffmt::Arg> args) {
    units::write(out, format, args);
}
// The message layouts: text alone; empty line and two blanks; the same with a value in 3 columns;
// empty line then the text; free format.
void plain(std::string_view t) {
    put("(a)", {t});
}
void indented(std::string_view t) {
    put("(/2x,a)", {t});
}
// The value is set right in its three columns: indented("NTB (", 5, ") must be 0, 1 or 2.") shows
// two blanks before the 5.
void indented(std::string_view a, int v, std::string_view b) {
    put("(/2x,a,i3,a)", {a, v, b});
}
void spaced(std::string_view t) {
    put("(/,a)", {t});
}
void free_format(std::string_view t) {
    units::write_list(out, {t});
}

// Meant for option values with gaps, where a range test would let wrong ones through: igb runs
// from 0 to 10 but without 3, 4 and 9. An empty list gives false.
bool one_of(int v, std::initializer_list<int> allowed) {
    for (int a : allowed)
        if (v == a)
            return true;
    return false;
}

// boxr.cut holds the square of the cutoff, so it must go through here before it is compared with a
// length: a stored 64 is a cutoff of 8.
double cutoff() {
    return std::sqrt(boxr.cut);
}

bool angles_differ_from(double angle) {
    const auto& uc = ewald::unitcell;
    for (double a : {uc.alpha, uc.beta, uc.gamma})
        if (std::abs(a - angle) > 1.0e-5)
            return true;
    return false;
}

// Says that neither igb nor ipb is set, not that there is a box: a run with igb = 0 and ntb = 0
// also gives true. Rows that need a periodic cell therefore test ntb as well. The vacuum setting
// igb = 6 gives false.
bool explicit_solvent() {
    return mdi.igb == 0 && mdi.ipb == 0;
}

// Implicit solvent reads no box: with ntb set it is refused by its own row, not by the box's.
bool box_too_small() {
    // One edge below 1 is enough. The row on the cutoff tests the opposite of this first, so a
    // missing box draws one refusal and not two.
    const auto& b = boxr.box;
    return boxi.ntb != 0 && explicit_solvent() && (b[0] < 1.0 || b[1] < 1.0 || b[2] < 1.0);
}

// extprog in capitals, blank-padded, against a keyword.
bool extprog_is(std::string_view keyword) {
    // Works on a copy, so extprog keeps the case the user gave. After this "mbx" and "MBX" are the
    // same keyword.
    Fixed_text<256> name = external_module::extprog;
    kestro_lib::upper(name);
    return name.trimmed() == keyword;
}

constexpr std::string_view amd_main =
    "| AMD error all main parameters are 0.0 for Accelerated MD (AMD) "
    "or Windowed Accelerated MD (wAMD) ";
constexpr std::string_view amd_extra = "| AMD error all extra parameters are 0.0 for Windowed "
                                       "Accelerated MD (wAMD) LOWERING BARRIERS";

using K = Kind;

// The boost factor iamd asks for that is not above 0, or nothing.
std::string amd_factor_refusal() {
    namespace a = amd_mod;
    // iamd = 1 boosts the total energy and needs alphap, 2 boosts the dihedral term and needs
    // alphad, 3 does both. The tests are written as not above 0, rather than 0 or below, so that a
    // NaN fails too.
    const bool total = a::iamd == 1 || a::iamd == 3, dihedral = a::iamd == 2 || a::iamd == 3;
    // alphap is looked at first, so when iamd = 3 has both factors wrong the message names alphap;
    // alphad comes up once that is mended.
    const char* key = total && !(a::alphap > 0.0)      ? "alphap"
                      : dihedral && !(a::alphad > 0.0) ? "alphad"
                                                       : nullptr;
    // With every main value 0 the row of its own says so.
    if (key == nullptr ||
        (a::ethreshd == 0.0 && a::alphad == 0.0 && a::ethreshp == 0.0 && a::alphap == 0.0))
        return {};
    // The two keys differ in their last letter, at index 5, which picks the value here and the
    // advice below. With iamd = 3, alphap = 0.2 and alphad = 0 the key is alphad, and the text
    // offers iamd = 1 as the way to boost the total energy alone.
    const double v = key[5] == 'p' ? a::alphap : a::alphad;
    return std::string("iamd = ") + std::to_string(a::iamd) + " needs " +
           (a::iamd == 3 ? "alphad and alphap" : key) + " above 0 in &cntrl, but " + key + " = " +
           value_checks::number_text(v) + ": a boost whose factor is not above 0 flattens the " +
           "potential to its threshold or divides by zero. Give " + key + " > 0" +
           (a::iamd == 3 ? std::string(" (or iamd = ") + (key[5] == 'p' ? "2" : "1") +
                               " to boost one term alone)"
                         : std::string()) +
           ".";
}

// Why a dielc other than 1 would change nothing in this run, or empty.
std::string dielc_use() {
    // A value of 1 scales nothing, so there is nothing to warn of. Values that are not above 0,
    // NaN included, also leave here without a word, as this function deals with use and not with
    // range.
    const double d = boxr.dielc;
    if (!(d > 0) || d == 1)
        return {};
    // Stays empty when the run is one that does use dielc. The tests go from pGM to PB to igb and
    // the first that fits gives the reason, so a run with several of them set names one.
    std::string where;
    if (pol_gauss_mdin::ipgm == 1)
        where = "pGM (ipgm = 1), whose Gaussian multipoles it does not scale";
    else if (mdi.ipb != 0)
        where = "PB (ipb = " + std::to_string(mdi.ipb) + "): give epsin and epsout in &pb";
    else if (mdi.igb != 0)
        where = "igb = " + std::to_string(mdi.igb) +
                (mdi.igb == 6 ? " (vacuum)" : ": give intdiel and extdiel for generalized Born");
    if (where.empty())
        return {};
    return "dielc = " + value_checks::number_text(d) +
           " would change nothing: the charges are divided by its square root only with igb = 0, "
           "ipb = 0 and no pGM, and this run has " +
           where;
}

bool ntt_is(int v) {
    return mdi.ntt == v;
}

// clang-format off
const Check_row first_rows[] = {
    {1, K::error, false, [] { return mdi.icfe < 0 || mdi.icfe > 1; },
     [] { free_format("icfe must be 0 or 1 (icfe=2 is no longer supported)"); }},
    {2, K::error, false, [] { return mdi.icfe != 0 && file_io_dat::numgroup != 2; },
     [] { free_format("numgroup must be 2 if icfe is set"); }},
    {3, K::error, true,
     [] { return fr_ptr.numextra > 0 && (mdi.igb > 0 || mdi.ipb != 0) && mdi.igb != 6; },
     [] {
         // Fires for ipb as well as for igb above 0. The vacuum setting igb = 6 is let through.
         plain("Cannot use igb>0 (except igb=6) with extra-point force fields");
         plain(" -- the topology holds " + std::to_string(fr_ptr.numextra) +
               " extra points (NUMEXTRA of its POINTERS section)");
     }},
    {4, K::error, false,
     [] {
         namespace a = amd_mod;
         // All four must be exactly 0, which is the state of a run that gave none of them.
         // amd_factor_refusal leaves this same case out so that row 38 stays quiet here; the two
         // conditions have to change together.
         return a::iamd > 0 && a::ethreshd == 0.0 && a::alphad == 0.0 && a::ethreshp == 0.0 &&
                a::alphap == 0.0;
     },
     [] {
         put("(a,i3)", {amd_main});
         free_format("-- iamd > 0 with ethreshd, alphad, ethreshp and alphap all 0 in &cntrl");
     }},
    {5, K::error, false,
     [] {
         namespace a = amd_mod;
         // The windowed form has four parameters of its own, and they are asked for when w_amd is
         // set on top of iamd. One value other than 0 satisfies this row.
         return a::iamd > 0 && a::w_amd > 0 && a::ethreshd_w == 0.0 && a::alphad_w == 0.0 &&
                a::ethreshp_w == 0.0 && a::alphap_w == 0.0;
     },
     [] {
         put("(a,i3)", {amd_extra});
         free_format("-- w_amd > 0 with ethreshd_w, alphad_w, ethreshp_w and alphap_w all 0 in "
                     "&cntrl");
     }},
    {6, K::error, false, [] { return amd_mod::iamd > 0 && amoeba_mdin::iamoeba == 1; },
     [] { free_format("amoeba is incompatible with AMD for now"); }},
    {7, K::error, false, [] { return amd_mod::igamd > 0; },
     [] { free_format("GaMD is not supported in Kestro for now. Please use ZEMTU instead."); }},
    {8, K::error, false, [] { return nbips::ips < 0 || nbips::ips > 6; },
     [] { indented("IPS (", nbips::ips, ") must be between 0 and 6"); }},
    {9, K::error, false, [] { return nbips::ips != 0 && mdi.ipol > 0; },
     [] { indented("IPS and IPOL are inconsistent options"); }},
    {10, K::error, false, [] { return nbips::ips != 0 && mdi.lj1264 > 0; },
     [] { indented("IPS and the LJ 12-6-4 potential are incompatible"); }},
    {11, K::error, false, [] { return nbips::ips > 0 && (mdi.igb > 0 || mdi.ipb != 0); },
     [] {
         // Spelled out here because the indented helper has room for one number and this text
         // shows two.
         put("(/2x,a,i3,a,i3,a)",
             {"IGB (", mdi.igb, ") and ips (", nbips::ips, ") cannot both be turned on"});
     }},
    {12, K::error, true, [] { return !one_of(mdi.igb, {0, 1, 2, 5, 6, 7, 8, 10}); },
     [] { indented("IGB (", mdi.igb, ") must be 0,1,2,5,6,7,8 or 10."); }},
    {13, K::error, true, [] { return !one_of(mdi.alpb, {0, 1}); },
     [] { indented("ALPB (", mdi.alpb, ") must be 0 or 1."); }},
    {14, K::error, true, [] { return mdi.alpb != 0 && !one_of(mdi.igb, {1, 2, 5, 7}); },
     [] { indented("IGB (", mdi.igb, ") must be 1,2,5, or 7 if ALPB > 0."); }},
    {15, K::error, false, [] { return restraints::nmr1.jar < 0 || restraints::nmr1.jar > 1; },
     [] { indented("JAR (", restraints::nmr1.jar, ") must be 0 or 1"); }},
    // rdt serves only the LES build's generalized Born, which also refuses what has no copies.
    {16, K::change, true, [] { return !build::les; }, nullptr, [] { mdr.rdt = 0.0; }},
    {0, K::error, true, [] { return build::les && !one_of(mdi.igb, {0, 1, 5, 7}); },
     [] { spaced("Error: LES is only compatible with IGB > 0,1,5,7"); }},
    {0, K::error, true, [] { return build::les && mdi.alpb != 0; },
     [] { spaced("Error: LES is not compatible with ALPB"); }},
    {0, K::error, true, [] { return build::les && mdi.gbsa > 0; },
     [] { spaced("Error: LES is not compatible with GBSA > 0"); }},
    {0, K::error, true, [] { return build::les && qmmm_module::qmmm_nml.ifqnt != 0; },
     [] { spaced("Error: LES is not compatible with QM/MM"); }},
    {0, K::error, true, [] { return build::les && mdi.ipol > 0; },
     [] { spaced("Error: LES is not compatible with IPOL > 0"); }},
    {0, K::error, true,
     [] { return build::les && les::lesr.temp0les >= 0.0 && restraints::nmr1.iscale > 0; },
     [] { spaced("Error: iscale cannot be used with temp0les"); }},
    {17, K::error, false, [] { return !one_of(mdi.irest, {0, 1}); },
     [] { indented("IREST (", mdi.irest, ") must be 0 or 1."); }},
    {18, K::error, true, [] { return !one_of(mm::memory.ibelly, {0, 1}); },
     [] { indented("IBELLY (", mm::memory.ibelly, ") must be 0 or 1."); }},
    {19, K::error, false, [] { return mdi.imin < 0; },
     [] { indented("IMIN (", mdi.imin, ") must be >= 0."); }},
    {20, K::error, false,
     [] { return mdi.imin > 0 && mdi.ntmin > 2 && restraints::nmr1.iscale > 0; },
     [] { spaced("cannot have iscale>0 when ntmin>2"); }},
    {21, K::error, false, [] { return mdi.ntxo == 0; },
     [] { put("(/2x,a,a)", {"Old style binary restart files (ntxo=0) are no longer supported."}); }},
    {22, K::error, false, [] { return !one_of(mdi.ntxo, {1, 2}); },
     [] { indented("NTXO (", mdi.ntxo, ") must be 1 or 2."); }},
    {23, K::warning, false, [] { return mdi.imin == 5 && boxi.ifbox != 0 && boxi.ntb == 2; },
     [] {
         // A warning prints and lets the run go on: run_row gives false for it, so these lines
         // alone never lead to a stop.
         indented("WARNING: IMIN=5 with changing periodic boundaries (NTB=2) can result in");
         indented("         odd energies being calculated. Use with caution.");
     }},
    {24, K::error, true, [] { return mdr.fswitch > 0.0 && mdr.fswitch >= cutoff(); },
     [] { indented("fswitch must be less than the cutoff."); }},
    {25, K::error, true, [] { return mdr.fswitch > 0.0 && (mdi.igb != 0 || boxi.ntb == 0); },
     [] { indented("fswitch is only compatible with periodic simulations."); }},
    {26, K::error, true, [] { return mdr.fswitch > 0.0 && mdi.lj1264 > 0; },
     [] { indented("fswitch is incompatible with the 12-6-4 L-J model."); }},
    {27, K::error, false, [] { return restraints::nmr1.iscale > 50000; },
     [] {
         // The limit appears twice, in the condition and as the second number printed here, so a
         // new limit must be set in both places.
         put("('ERROR: ISCALE (',i5,') exceeds MXVAR (',i5, '). See nmr.')",
             {restraints::nmr1.iscale, 50000});
     }},
    {28, K::error, false, [] { return mdi.ntx < 1 || mdi.ntx > 7; },
     [] { indented("NTX (", mdi.ntx, ") must be in 1..7."); }},
    {29, K::warning, false, [] { return mdi.ntx == 2; },
     [] {
         put("(/a, /a/)", {"WARNING: ntx set to 2;",
                           "         the file type is now auto-detected; please update to ntx = 1."});
     }},
    {30, K::warning, false, [] { return mdi.ntx == 4 || mdi.ntx == 6; },
     [] {
         // Two values of ntx share this row, so the one given is printed; the row for ntx = 2 can
         // have it in its fixed text.
         put("(/a, i2, a, /a/)",
             {"WARNING: ntx set to", mdi.ntx, ";",
              "         the file type is now auto-detected; please update to ntx = 5."});
     }},
    {31, K::warning, false, [] { return mdi.ntx == 7; },
     [] {
         put("(/a, /a, /a/)",
             {"WARNING: ntx was set to 7;", "         ntx has been redefined to 5 for your safety;",
              "         the file type is now auto-detected; please update to ntx = 5."});
     }},
    {32, K::error, false, [] { return !one_of(boxi.ntb, {0, 1, 2}); },
     [] { indented("NTB (", boxi.ntb, ") must be 0, 1 or 2."); }},
    {33, K::error, false, [] { return boxi.ntb == 0 && mdi.iwrap > 0; },
     [] { indented("Error: IWRAP > 0 cannot be used without a periodic box."); }},
    {34, K::error, false, [] { return mdi.ntt < 0 || mdi.ntt > 11; },
     [] { indented("NTT (", mdi.ntt, ") must be between 0 and 11."); }},
    {35, K::error, false, [] { return (mdi.ntt == 1 || mdi.ntt == 11) && mdr.dt > mdr.tautp; },
     [] { put("(/2x,a,f6.2,a)", {"TAUTP (", mdr.tautp, ") < DT (step size)"}); }},
    {36, K::error, false, [] { return (mdi.ntt <= 2 || mdi.ntt > 10) && mdr.gamma_ln > 0.0; },
     [] { plain("ntt must be 3 to 10 if gamma_ln > 0"); }},
    {37, K::error, false,
     [] { return nfe_kestro_proxy::infe != 0 && nfe_kestro_proxy::infe != 1; },
     [] { indented("IFE (", nfe_kestro_proxy::infe, ") must be 0 or 1."); }},
    // With its factor at 0 or below a boost replaces the energy it boosts by its threshold (or
    // divides by zero on the way), so each boost iamd makes needs its factor above 0.
    {38, K::error, false, [] { return !amd_factor_refusal().empty(); },
     [] { free_format(amd_factor_refusal()); }},
};

// Walked after first_rows, and the order inside matters because a change takes effect at once. Row
// 1 sets nchain to 0 without a message for ntt 3 and 6, and row 44 turns ifbox from 1 to 3 before
// rows 45 and 53 read it. Rows numbered 0 can fire in the LES build alone. A trailing true marks
// errors that the library road collects instead of returning at the first.
const Check_row second_rows[] = {
    {1, K::change, false, [] { return ntt_is(3) || ntt_is(6); }, nullptr,
     [] { nose_hoover_module::nchain = 0; }},
    {2, K::error, false,
     [] { return (ntt_is(3) || ntt_is(4)) && boxi.ntb == 2 && mdr.gamma_ln <= 0.0; },
     [] { plain("gamma_ln must be > 0 for ntt=3 .or. 4 with ntb=2."); }},
    {3, K::error, false, [] { return ntt_is(9) && mdr.gamma_ln <= 0.0; },
     [] { plain("gamma_ln must be > 0 when ntt = 9"); }},
    {4, K::error, false, [] { return ntt_is(9) && mdi.nkija < 1; },
     [] { plain("nkija must be >= 1 when ntt = 9"); }},
    {5, K::error, false, [] { return ntt_is(9) && mdi.idistr < 0; },
     [] { plain("idistr must be >= 0 when ntt = 9"); }},
    {6, K::error, false, [] { return ntt_is(9) && (mdi.ntc != 1 || mdi.ntf != 1); },
     [] { plain("ntc and ntf must be = 1 when ntt = 9"); }},
    {7, K::error, false, [] { return ntt_is(9) && mdr.tempi > mdr.temp0; },
     [] { plain("tempi must be <= temp0 when ntt = 9"); }},
    {8, K::warning, false, [] { return ntt_is(10); }, [] { free_format(""); }},
    {9, K::error, false, [] { return ntt_is(10) && mdr.gamma_ln <= 0.0; },
     [] { plain("gamma_ln must be > 0 when ntt = 10"); }},
    {10, K::error, false, [] { return ntt_is(10) && mdi.nkija < 1; },
     [] { plain("nkija must be >= 1 when ntt = 10"); }},
    {11, K::error, false, [] { return ntt_is(10) && (mdi.ntc != 1 || mdi.ntf != 1); },
     [] { plain("ntc and ntf must be = 1 when ntt = 10"); }},
    {12, K::error, false, [] { return ntt_is(10) && mdr.tempi > mdr.temp0; },
     [] { plain("tempi must be <= temp0 when ntt = 10"); }},
    {13, K::error, false, [] { return ntt_is(10) && mdr.sinrtau < 0.5; },
     [] { plain("sinrtau must be >= 0.5 when ntt = 10"); }},
    {14, K::error, false, [] { return mdi.ntp < 0 || mdi.ntp > 3; },
     [] { indented("NTP (", mdi.ntp, ") must be 0, 1, 2, or 3."); }},
    {15, K::error, false, [] { return mdi.ntp == 3 && mdi.csurften == 0; },
     [] { indented("csurften must be smaller or greater than 0 for ntp=3."); }},
    {16, K::error, false, [] { return mdi.ntp > 0 && mdr.dt > mdr.taup && mdi.barostat == 1; },
     [] { put("(/2x,a,f6.2,a)", {"TAUP (", mdr.taup, ") < DT (step size)"}); }},
    {17, K::error, false, [] { return mdi.ntp > 0 && !one_of(mdi.barostat, {1, 2}); },
     [] { indented("BAROSTAT (", mdi.barostat, ") must be 1 or 2"); }},
    {18, K::error, false, [] { return mdi.ntp > 0 && mdi.barostat == 2 && mdi.mcbarint <= 0; },
     [] { indented("MCBARINT (", mdi.mcbarint, ") must be positive"); }},
    {19, K::warning, false,
     [] { return mdi.ntp > 0 && mdi.barostat == 2 && mdi.mcbarint >= mdi.nstlim; },
     [] {
         // Also fires when the two numbers are equal, for example mcbarint = 1000 with nstlim =
         // 1000. The run goes on, since this is a warning.
         plain("WARNING: mcbarint is greater than the number of steps. This is effectively "
               "constant volume.");
     }},
    {20, K::error, true, [] { return mdi.ntc < 1 || mdi.ntc > 4; },
     [] { indented("NTC (", mdi.ntc, ") must be 1,2,3 or 4."); }},
    {21, K::error, true, [] { return mdi.jfastw < 0 || mdi.jfastw > 4; },
     [] { indented("JFASTW (", mdi.jfastw, ") must be 0->4."); }},
    {22, K::error, true, [] { return mdi.ntf < 1 || mdi.ntf > 8; },
     [] { indented("NTF (", mdi.ntf, ") must be in 1..8."); }},
    {23, K::error, false, [] { return !one_of(file_io_dat::ioutfm, {0, 1}); },
     [] { indented("IOUTFM (", file_io_dat::ioutfm, ") must be 0 or 1."); }},
    {24, K::error, false, [] { return file_io_dat::ntpr < 0; },
     [] { indented("NTPR (", file_io_dat::ntpr, ") must be >= 0."); }},
    {25, K::error, false, [] { return file_io_dat::ntwx < 0; },
     [] { indented("NTWX (", file_io_dat::ntwx, ") must be >= 0."); }},
    {26, K::error, false, [] { return file_io_dat::ntwv < -1; },
     [] { indented("NTWV (", file_io_dat::ntwv, ") must be >= -1."); }},
    {27, K::error, false, [] { return file_io_dat::ntwf < -1; },
     [] { indented("NTWF (", file_io_dat::ntwf, ") must be >= -1."); }},
    {28, K::error, false, [] { return file_io_dat::ntwv == -1 && file_io_dat::ioutfm != 1; },
     [] { indented("IOUTFM must be 1 for NTWV == -1."); }},
    {29, K::error, false, [] { return file_io_dat::ntwf == -1 && file_io_dat::ioutfm != 1; },
     [] { indented("IOUTFM must be 1 for NTWF == -1."); }},
    {30, K::error, false, [] { return file_io_dat::ntwv == -1 && file_io_dat::ntwx == 0; },
     [] { indented("NTWX must be > 0 for NTWV == -1."); }},
    {31, K::error, false, [] { return file_io_dat::ntwe < 0; },
     [] { indented("NTWE (", file_io_dat::ntwe, ") must be >= 0."); }},
    {32, K::error, false, [] { return file_io_dat::ntave < 0; },
     [] { indented("NTAVE (", file_io_dat::ntave, ") must be >= 0."); }},
    {33, K::error, true, [] { return !one_of(mdi.ntr, {0, 1}); },
     [] { indented("NTR (", mdi.ntr, ") must be 0 or 1."); }},
    {34, K::error, false, [] { return !one_of(mdi.ntrx, {0, 1}); },
     [] { indented("NTRX (", mdi.ntrx, ") must be 0 or 1."); }},
    {35, K::error, false,
     [] { return restraints::nmr1.nmropt < 0 || restraints::nmr1.nmropt > 2; },
     [] { indented("NMROPT (", restraints::nmr1.nmropt, ") must be in 0..2."); }},
    {36, K::error, false, [] { return mdi.idecomp < 0 || mdi.idecomp > 4; },
     [] { indented("IDECOMP must be 0..4"); }},
    {37, K::error, false, [] { return mdi.ivcap == 3 || mdi.ivcap == 4; },
     [] { indented("IVCAP == 3 and IVCAP == 4 currently not implemented"); }},
    {38, K::error, false, [] { return mdi.ivcap < 0 || mdi.ivcap > 5; },
     [] { indented("IVCAP must be 0 ... 5"); }},
    {39, K::error, false,
     [] { return (mdi.ivcap == 1 || mdi.ivcap == 5) && mdi.igb != 10 && mdi.ipb == 0; },
     [] { indented("IVCAP == 1,5 only works with Poisson Boltzmann (igb=10 or ipb/=0)"); }},
    {40, K::error, false,
     [] { return one_of(mdi.ivcap, {1, 3, 5}) && boxr.cutcap <= 0.0; },
     [] { indented("For IVCAP == 1,3, or 5, cutcap must be > 0.0"); }},
    {41, K::error, false,
     [] {
         // xlorth, ylorth and zlorth count as missing when negative, xorth, yorth and zorth when
         // above this bound. One missing value of the six is enough to refuse. Row 37 already
         // refuses ivcap = 4, so on the option-file road such a run gets both messages.
         const double unset = 47114710.0;
         return mdi.ivcap == 4 && (boxr.xlorth < 0.0 || boxr.ylorth < 0.0 || boxr.zlorth < 0.0 ||
                                   boxr.xorth > unset || boxr.yorth > unset || boxr.zorth > unset);
     },
     [] { indented("For IVCAP == 4, xlorth, ylorth, zlorth, xorth, yorth, zorth must be set"); }},
    {42, K::error, false, [] { return (mdi.ivcap == 3 || mdi.ivcap == 4) && mm::memory.ibelly == 0; },
     [] {
         // The row can see that ibelly is 0 but not which atoms the belly mask leaves free, so the
         // text has to tell the user the second half of the rule.
         put("(/2x,a,a)", {"For IVCAP == 3 or 4, ibelly must be 1 and all atoms",
                           "  not in the spherical or orthorhombic region must be set NOT moving"});
     }},
    {43, K::error, false, [] { return mdi.ivcap == 5 && (mdi.imin != 1 || mdi.maxcyc > 1); },
     [] { put("(/2x,a,a)", {"IVCAP == 5 only works for single-point energy calculation"}); }},
    {44, K::change, true,
     [] { return boxi.ntb != 0 && explicit_solvent() && boxi.ifbox == 1 && angles_differ_from(90.0); },
     [] { plain("     Setting ifbox to 3 for non-orthogonal unit cell"); },
     [] { boxi.ifbox = 3; }},
    {45, K::error, true,
     [] {
         // ifbox = 2 promises a truncated octahedron, so all three angles must match its angle
         // within the tolerance of angles_differ_from. Row 44 above treats the box marked 1
         // differently: there odd angles lead to a change of ifbox and not to an error.
         return boxi.ntb != 0 && explicit_solvent() && boxi.ifbox == 2 &&
                angles_differ_from(109.471219);
     },
     [] {
         // The file that says octahedron, and the angles the cell has instead.
         const auto& uc = ewald::unitcell;
         // Three angles such as 109.471219 with the words between them take 37 characters, well
         // inside the buffer, and snprintf cuts the text at the buffer's size if the values are
         // wild.
         char angles[128];
         std::snprintf(angles, sizeof angles, "%.6f, %.6f and %.6f", uc.alpha, uc.beta, uc.gamma);
         // Shows the file name and both sets of angles, because the conflict is between the
         // topology and the cell and the user must find out which of the two is wrong.
         indented("Error: ifbox=2 in prmtop but angles are not correct (the topology '" +
                  std::string(file_io_dat::parm.trimmed()) +
                  "' gives IFBOX 2, a truncated octahedron, whose box angles are 109.471219 "
                  "degrees; the cell's are " + angles + ")");
     }},
    {46, K::error, false,
     [] { return restraints::tmd_int.itgtmd < 0 || restraints::tmd_int.itgtmd > 2; },
     [] { indented("ITGTMD (", restraints::tmd_int.itgtmd, ") must be 0, 1 or 2."); }},
    {47, K::error, false,
     [] {
         // With ntr = 1 one combination passes: tgtfitmask left blank and tgtrmsmask given.
         // Setting the first or forgetting the second is refused alike.
         return restraints::tmd_int.itgtmd == 1 && mdi.ntr == 1 &&
                (!mds.tgtfitmask.blank() || mds.tgtrmsmask.blank());
     },
     [] { indented("ITGTMD: tgtrmsmask (and not tgtfitmask) should be specified if NTR=1"); }},
    {48, K::error, false, [] { return mdi.imin > 0 && mdi.nrespa > 1; },
     [] { indented("For minimization, set nrespa,nrespai=1"); }},
    {49, K::error, false, [] { return mdi.ntp > 0 && mdi.nrespa > 1; },
     [] { indented("nrespa must be 1 if ntp>0"); }},
    {50, K::error, false, [] { return mdi.start_mode != 3 && mdi.ntx < 4; },
     [] { indented("NTX / IREST inconsistency"); }},
    {51, K::error, false, [] { return boxi.ntb == 2 && mdi.ntp == 0; },
     [] { indented("NTB set but no NTP option (must be 1 or 2)"); }},
    {52, K::error, false, [] { return mdi.ntp != 0 && boxi.ntb != 2; },
     [] {
         // Rows 51 and 52 are the two halves of one rule, that ntb is 2 exactly when ntp is not 0.
         // ntp = 1 with ntb = 1 lands here, and ntb = 2 with ntp = 0 lands in the row before.
         put("(/,a,a)", {" NTP > 0 but not constant pressure P.B.C.", " (NTB = 2) must be used"});
     }},
    {53, K::error, false, [] { return boxi.ntb != 0 && boxi.ifbox == 0 && mdi.ntp != 0; },
     [] {
         // ifbox comes from the topology, so this is the case of a constant pressure run whose
         // topology describes no box.
         spaced(" (NTB /= 0 and NTP /= 0) but IFBOX == 0");
         spaced(" This combination is not supported");
     }},
    {54, K::error, true, [] { return box_too_small(); },
     [] {
         // The condition does not say which edge failed, so all three are shown; "3f10.3" repeats
         // one item for the three numbers.
         const auto& b = boxr.box;
         put("(/,a,3f10.3)", {" BOX is too small: ", b[0], b[1], b[2]});
     }},
    {55, K::error, true,
     [] {
         // With the cutoff at half an edge or more, an atom could reach another atom and its
         // periodic image at once. Equality is refused: for a box of 30 by 30 by 20 a cut of 10
         // fails and 9.9 passes. Boxes that row 54 has already refused are left out, since an edge
         // near 0 would fail here as well.
         const auto& b = boxr.box;
         const double c = cutoff();
         return !box_too_small() && boxi.ntb != 0 && explicit_solvent() &&
                (c >= 0.5 * b[0] || c >= 0.5 * b[1] || c >= 0.5 * b[2]);
     },
     [] { spaced(" CUT must be < half smallest box dimension"); }},
    {56, K::error, false, [] { return boxi.ntb != 0 && (mdi.igb > 0 || mdi.ipb != 0); },
     [] { spaced(" igb>0 is only compatible with ntb=0"); }},
    {57, K::error, true,
     [] {
         // The limit is the single precision 8.05 widened to double, about 8.0500002. A cut given
         // as 8.05 is therefore still below it and refused, in line with the "must be above 8.05"
         // of the message. Poisson-Boltzmann runs and the vacuum setting igb = 6 are exempt.
         return boxi.ntb == 0 && cutoff() < static_cast<double>(8.05f) && mdi.igb != 10 &&
                mdi.ipb == 0 && mdi.igb != 6;
     },
     [] {
         // The first line shows the cutoff, not the stored square. The second names the key and a
         // way out, for a user who knows the option file better than the log.
         put("(/,a,f8.2)", {" unreasonably small cut for non-periodic run: ", cutoff()});
         spaced(" &cntrl: cut = " + option_ranges::number_text(cutoff()) +
                " must be above 8.05 without a periodic box (ntb = 0); give a larger cut (GB"
                " runs take 9999 when cut is left out)");
     }},
    {58, K::error, true, [] { return mdr.rgbmax < 5.0 * mdr.screen_radius_max; },
     [] {
         // With a largest screened radius of 3.2 the least rgbmax is 16, so 15 is refused and 25
         // passes. The row has no test on igb: when screen_radius_max is 0, any rgbmax of 0 or
         // more goes through.
         put("(/,a,f8.2)", {" rgbmax must be at least ", 5.0 * mdr.screen_radius_max});
         spaced(" &cntrl: rgbmax = " + option_ranges::number_text(mdr.rgbmax) +
                " must be at least five times the largest screened radius of the topology (" +
                option_ranges::number_text(mdr.screen_radius_max) +
                " A); give a larger rgbmax or leave it out (25)");
     }},
    {59, K::error, false, [] { return mdi.icfe != 0 && ewald::inddipi.indmeth == 3; },
     [] { spaced(" indmeth=3 cannot be used with icfe>0"); }},
    {60, K::error, false, [] { return mdi.icfe == 1 && (mdi.klambda < 1 || mdi.klambda > 6); },
     [] { spaced(" klambda must be between 1 and 6"); }},
    {61, K::error, false, [] { return mdr.clambda < 0.0 || mdr.clambda > 1.0; },
     [] { spaced(" clambda must be between 0 and 1"); }},
    {62, K::error, false, [] { return mdi.icfe != 0 && (mdi.idecomp == 3 || mdi.idecomp == 4); },
     [] { spaced(" Pairwise decomposition for thermodynamic integration not implemented"); }},
    {63, K::error, false, [] { return mdi.ipol > 0 && mdi.icfe != 0 && mdi.idecomp != 0; },
     [] { spaced(" IPOL is incompatible with IDECOMP and ICFE"); }},
    {64, K::error, false,
     [] { return linear_response::ilrt != 0 && linear_response::lrtmask.blank(); },
     [] { plain("Linear Response Theory activated, but lrtmask is not set"); }},
    {65, K::error, false,
     [] { return mdi.idecomp > 0 && (mm::memory.ibelly > 0 || mdi.ntr > 0); },
     [] { spaced("IDECOMP is not compatible with NTR or IBELLY"); }},
    // Constant pH.
    {66, K::error, false, [] { return mdi.icnstph != 0 && mdi.icnstph < 0; },
     [] { spaced("icnstph must be greater than 0"); }},
    {67, K::error, false, [] { return mdi.icnstph == 1 && explicit_solvent(); },
     [] { spaced("Constant pH using icnstph = 1 requires GB implicit solvent"); }},
    {68, K::error, false, [] { return mdi.icnstph > 1 && boxi.ntb == 0; },
     [] { spaced("Constant pH using icnstph = 2 requires periodic boundary conditions"); }},
    {69, K::error, false, [] { return mdi.icnstph != 0 && mdi.icfe != 0; },
     [] { spaced("Constant pH and thermodynamic integration are incompatable"); }},
    {70, K::error, false, [] { return mdi.icnstph != 0 && mdi.ntcnstph <= 0; },
     [] { spaced("ntcnstph must be a positive integer."); }},
    {71, K::error, false, [] { return mdi.icnstph > 1 && constantph::mccycles <= 0; },
     [] { spaced("mccycles must be a positive integer."); }},
    {72, K::error, false, [] { return mdi.icnstph != 0 && mdi.ntp > 0; },
     [] {
         // Rows 73 to 79 repeat rows 66 to 72 for the redox keys, with icnste, ntcnste and
         // mccycles_e in place of icnstph, ntcnstph and mccycles. A rule changed in one set
         // usually has its twin in the other.
         spaced("Currently, constant pH simulations cannot be executed at constant pressure!");
     }},
    // Constant redox potential.
    {73, K::error, false, [] { return mdi.icnste != 0 && mdi.icnste < 0; },
     [] { spaced("icnste must be greater than 0"); }},
    {74, K::error, false, [] { return mdi.icnste == 1 && explicit_solvent(); },
     [] { spaced("Constant Redox potential using icnste = 1 requires GB implicit solvent"); }},
    {75, K::error, false, [] { return mdi.icnste > 1 && boxi.ntb == 0; },
     [] {
         // Together with the row before, this ties the value to the solvent: icnste = 1 needs igb
         // or ipb set, and 2 or more needs a periodic box.
         spaced("Constant Redox potential using icnste = 2 requires periodic boundary "
                "conditions");
     }},
    {76, K::error, false, [] { return mdi.icnste != 0 && mdi.icfe != 0; },
     [] { spaced("Constant Redox potential and thermodynamic integration are incompatable"); }},
    {77, K::error, false, [] { return mdi.icnste != 0 && mdi.ntcnste <= 0; },
     [] { spaced("ntcnste must be a positive integer."); }},
    {78, K::error, false, [] { return mdi.icnste > 1 && constante::mccycles_e <= 0; },
     [] { spaced("mccycles_e must be a positive integer."); }},
    {79, K::error, false, [] { return mdi.icnste != 0 && mdi.ntp > 0; },
     [] {
         spaced("Currently, constant redox potential simulations cannot be executed at constant "
                "pressure!");
     }},
    // External potential.
    {80, K::error, false, [] { return mdi.iextpot == 1 && external_module::extprog.blank(); },
     [] { spaced("extprog flag must be set inside the &extpot namelist in the mdin file!"); }},
    {81, K::error, false, [] { return mdi.iextpot != 0 && (mdi.iextpot < 0 || mdi.iextpot > 1); },
     [] { spaced("the value of iextpot is invalid!"); }},
    {82, K::error, false, [] { return mdi.iextpot != 0 && external_module::extprog.blank(); },
     [] { spaced("extprog flag must be set inside the &extpot namelist in the mdin file!"); }},
    {83, K::error, false, [] { return mdi.iextpot != 0 && extprog_is("MBX"); },
     [] { spaced("kestro needs to be compiled with the MBX library!"); }},
    {84, K::error, false, [] { return mdi.iextpot != 0 && extprog_is("ZARKU") && mdi.igb != 6; },
     [] { spaced("ZARKU can only be used as an external library with igb 6!"); }},
    {85, K::error, false, [] { return mdi.iextpot != 0 && mdi.ntp == 1 && mdi.barostat != 2; },
     [] {
         // The external library is held to the Monte Carlo barostat here, so barostat = 1 with ntp
         // = 1 ends up in this row.
         spaced("External library can only be used with the Monte Carlo barostat (barostat=2)!");
     }},
    {86, K::error, false,
     [] { return mdi.iextpot != 0 && (mdi.icnstph != 0 || mdi.icnste != 0); },
     [] {
         // One of the two keys is enough to fail, as the "and/or" of the text says.
         spaced("External library can not be used with constant pH and/or constant Redox "
                "Potential!");
     }},
    {87, K::error, false, [] { return mdi.iextpot != 0 && mdi.icfe > 0; },
     [] { spaced("External library can not be used with TI!"); }},
    // Ewald parameters.
    {88, K::range, true, [] { return explicit_solvent(); },
     [] { ewald_skin_check(); }},
    {89, K::range, true, [] { return explicit_solvent() && ewald::ewcntrl.periodic == 1; },
     [] { ewald_list_cut_check(); }},
    {90, K::error, false,
     [] { return explicit_solvent() && boxi.ntb == 0 && ewald::ewcntrl.use_pme != 0; },
     [] {
         // PME sums over the reciprocal lattice of a periodic cell, and with ntb = 0 there is no
         // cell to build it from. The implicit solvent models are left out by explicit_solvent.
         put("(/,a)", {"Using PME with a non-periodic simulation does not make sense. Set either "
                       "ntb>0 of use_pme=0."});
     }},
    {91, K::range, true, [] { return explicit_solvent(); }, [] { ewald_parameter_checks(); }},
    {92, K::range, true, [] { return explicit_solvent(); }, [] { ewald_table_checks(); }},
    // Path integrals, NEB, polarisable models, belly.
    {93, K::error, false, [] { return pimd_vars::ipimd == 1 && boxi.ntb == 2; },
     [] { free_format("primitive PIMD is incompatible with NTP ensemble"); }},
    {94, K::error, false, [] { return pimd_vars::ipimd == 3 && boxi.ntb == 2; },
     [] { free_format("CMD is incompatible with NTP ensemble"); }},
    {95, K::error, false, [] { return pimd_vars::ipimd == 3 && cmd_vars::adiab_param > 1.0; },
     [] { free_format("For CMD adiab_param must be <=1"); }},
    {96, K::error, false, [] { return pimd_vars::ipimd == 4 && boxi.ntb == 2; },
     [] { free_format("RPMD is incompatible with NTP ensemble"); }},
    {97, K::error, false, [] { return pimd_vars::ipimd == 4 && mdi.ntt != 0; },
     [] { free_format("RPMD is incompatible with NVT ensemble"); }},
    {98, K::error, false, [] { return pimd_vars::ipimd == 2 && mdi.ntt != 4; },
     [] { free_format("NMPIMD requires Nose-Hoover chains (ntt=4)"); }},
    {99, K::error, false, [] { return pimd_vars::ipimd == 3 && mdi.ntt != 4; },
     [] { free_format("CMD requires Nose-Hoover chains (ntt=4)"); }},
    {100, K::error, false, [] { return neb_vars::ineb > 0; },
     [] { free_format("NEB requires MPI"); }},
    {0, K::error, true, [] { return build::les && neb_vars::ineb > 0; },
     [] {
         // On the option-file road a LES run with ineb set also fires row 100, so the user reads
         // both messages. Row 100 is not marked for the library road, which makes this row the one
         // that refuses NEB there.
         free_format("NEB no longer works with LES: use multiple groups and a groupfile instead");
     },
     nullptr, true},
    {101, K::error, false, [] { return neb_vars::ineb > 0 && pimd_vars::ipimd > 0; },
     [] { free_format("ineb>0 and ipimd>0 are incompatible options"); }},
    {0, K::error, true, [] { return build::les && amoeba_mdin::iamoeba == 1; },
     [] { free_format("amoeba is incompatible with LES"); }, nullptr, true},
    {102, K::error, false, [] { return amoeba_mdin::iamoeba == 1 && mdi.ntc > 1; },
     [] { free_format("SHAKE (ntc>1) and amoeba are incompatible options"); }},
    {103, K::error, false,
     [] { return amoeba_mdin::iamoeba == 1 && mdi.ntp > 1 && amoeba_mdin::beeman_integrator > 0; },
     [] { free_format("ntp>1 is not consistent with the beeman integrator"); }},
    {104, K::error, false, [] { return amoeba_mdin::iamoeba == 1 && mdi.igb != 0; },
     [] { spaced("amoeba (iamoeba=1) is incompatible with GB (igb>0)"); }},
    {105, K::error, false, [] { return amoeba_mdin::iamoeba == 1 && mdi.ipb != 0; },
     [] { spaced("amoeba (iamoeba=1) is incompatible with PB (ipb>0)"); }},
    {0, K::error, true, [] { return build::les && pol_gauss_mdin::ipgm == 1; },
     [] { free_format("pGM is incompatible with LES"); }, nullptr, true},
    // The LES build sets up no chains for the adaptive and chain thermostats, runs plain
    // Lennard-Jones pairs without a switch, and its force routine and restart writer leave the
    // biasing layer out.
    {0, K::error, true, [] { return build::les && mdi.ntt >= 5 && mdi.ntt <= 8; },
     [] { free_format("Error: LES is not compatible with ntt 5 to 8"); }, nullptr, true},
    {0, K::error, true, [] { return build::les && mdi.vdwmodel != 0; },
     [] { free_format("Error: LES is not compatible with vdwmodel"); }, nullptr, true},
    {0, K::error, true, [] { return build::les && mdr.fswitch >= 0.0 && mdi.igb == 0; },
     [] { free_format("Error: LES is not compatible with fswitch"); }, nullptr, true},
    {0, K::error, true, [] { return build::les && nfe_kestro_proxy::infe == 1; },
     [] { free_format("Error: LES is not compatible with infe"); }, nullptr, true},
    {0, K::error, true, [] { return !les_wrap_refusal().empty(); },
     [] { free_format("Error: " + les_wrap_refusal()); }, nullptr, true},
    {106, K::error, false, [] { return pol_gauss_mdin::ipgm == 1 && mdi.igb != 0; },
     [] { spaced("GB (igb>0) is not supported with pGM"); }},
    {107, K::error, false, [] { return pol_gauss_mdin::ipgm == 1 && mdi.ipb != 0; },
     [] { spaced("PB (ipb>0) is not supported with pGM"); }},
    {108, K::error, false, [] { return pol_gauss_mdin::ipgm == 1 && amd_mod::iamd > 0; },
     [] { free_format(" AMD (iamd > 0) is incompatible with pGM"); }},
    {109, K::warning, false,
     [] { return boxi.ntb != 0 && mm::memory.ibelly == 1 && explicit_solvent(); },
     [] {
         // Printed for a periodic explicit run with frozen atoms. It is a warning because the
         // setup has a use in equilibration, so the run is not held up.
         put("(/,a,/,a,/,a)", {"WARNING: Although EWALD will work with belly",
                               "(for equilibration), it is not strictly correct!"});
     }},
    // Every charge-relocation update starts from the topology charges and would undo titration.
    {110, K::error, false,
     [] { return crg_reloc::ifcr != 0 && (mdi.icnstph != 0 || mdi.icnste != 0); },
     [] { spaced("ifcr (charge relocation) cannot be used with icnstph or icnste"); }},
    // The charges are divided by the square root of dielc for the plain Coulomb sums only; the
    // solvent models and the Gaussian multipoles take their dielectrics from their own keys.
    {111, K::error, true, [] { return !dielc_use().empty(); },
     [] { free_format(dielc_use()); }},
};
// clang-format on

// One row on the option-file road; true when an error row failed.
bool run_row(const Check_row& row) {
    // The condition is looked at when the row's turn comes and not earlier, so it sees the changes
    // made by rows above it.
    if (!row.applies())
        return false;
    // Null for rows that change an option silently, such as the one that resets rdt, hence the
    // test before the call. The message goes before the change so that it speaks of the values
    // that made the row apply.
    if (row.message)
        row.message();
    if (row.change)
        row.change();
    // Warnings, changes and range rows give false here. A range row does its work inside the call
    // to message, and what it finds does not reach the result of run_all.
    return row.kind == Kind::error;
}

} // namespace

// A view of the fixed table and not a copy, so it stays valid for the whole run. The order of the
// entries is part of the result, because rows may change options for later ones.
std::span<const Check_row> first_half() {
    return first_rows;
}
std::span<const Check_row> second_half() {
    return second_rows;
}

// Goes on after a failure, so that a user sees all conflicts of the option file in one run. It
// does not stop the program itself: the result is meant for input_error_stop.
bool run_all() {
    // Every refusal is one paragraph; a stop repeats them all on standard error.
    units::begin_message(out);
    // In the loop below run_row must stay on the left of the "or". With failed first, the short
    // circuit would skip every row after the first failure, its changes included.
    bool failed = false;
    for (const auto half : {first_half(), second_half()})
        for (const Check_row& row : half)
            failed = run_row(row) || failed;
    // After a failure the message is left open, so that text which follows, such as the last line
    // from input_error_stop, still belongs to it.
    if (!failed)
        units::end_message(out);
    return failed;
}

// Takes the outcome as an argument, so a caller can join the results of several checks and stop
// once. With false it does nothing.
void input_error_stop(bool failed) {
    if (!failed)
        return;
    spaced(" *** input error(s)");
    mexit(out, 1);
}

// Gives true when the options are accepted, the opposite sense of run_all, and never ends the
// program by itself. Changes made by rows before a refusal stay in force, so after false the
// option records may already differ from what the caller set.
bool run_library() {
    // Remembers failures that do not end the walk, so that the result can be false although the
    // loop ran to its end.
    bool counted_failure = false;
    for (const auto half : {first_half(), second_half()})
        for (const Check_row& row : half) {
            // The library mark is tested first, so conditions of rows kept for the option file are
            // not even evaluated on this road.
            if (!row.library || !row.applies())
                continue;
            switch (row.kind) {
            case Kind::error:
                // Called without the null test that run_row makes: an error or range row marked
                // for this road must have a message.
                row.message();
                // A plain error returns at once, with its own text as the last thing written. A
                // counted one is noted and the walk goes on, so several of them can be reported
                // together.
                if (!row.counted)
                    return false;
                counted_failure = true;
                break;
            case Kind::change: // silent on this road
                // An example is row 16, which sets rdt to 0 outside the LES build. The change is
                // made although its text, if it has one, is not shown.
                if (row.change)
                    row.change();
                break;
            case Kind::range:
                // The call is the check itself, not just its text, so it cannot be left out here
                // the way the message of a change row is.
                row.message();
                break;
            case Kind::warning:
                break;
            }
        }
    // Written once for all counted failures. A LES run with ineb and iamoeba both set prints two
    // messages and then this single line, provided no plain error came before them.
    if (counted_failure)
        spaced(" *** input error(s)");
    return !counted_failure;
}

// Gives back the refusal as text, empty when the range is fine, and prints nothing, so the caller
// chooses how to report it. With isgld at 0 or below the range is not used and any values pass.
std::string sgld_range_refusal(std::int32_t natom) {
    if (sgld::isgld <= 0)
        return {};
    const std::string at = "&cntrl: isgld = " + std::to_string(sgld::isgld) +
                           " with isgsta = " + std::to_string(sgld::isgsta) +
                           " and isgend = " + std::to_string(sgld::isgend);
    // The start is tested first, so with 100 atoms a range of 150 to 170 is reported for its
    // start. Atoms count from 1 and natom itself is allowed.
    if (sgld::isgsta > natom)
        return at + ": the guided range starts past the " + std::to_string(natom) +
               " atoms of the system; set isgsta to 1 ... " + std::to_string(natom);
    if (sgld::isgend > natom)
        return at + ": the guided range ends past the " + std::to_string(natom) +
               " atoms of the system; set isgend to " + std::to_string(natom) +
               " or less (0 the last atom)";
    // An isgend of 0 means the last atom and has to be taken out before the comparison, or it
    // would look like an end before the start. With 100 atoms, 50 to 0 passes and 50 to 40 is
    // refused.
    if (sgld::isgend != 0 && sgld::isgend < sgld::isgsta)
        return at + ": the guided range ends before it starts; set isgend to isgsta or more (0 "
                    "the last atom)";
    return {};
}

std::string les_wrap_refusal() {
    // Both wrapping modes fold molecules into the cell one by one.
    if (!build::les || (mdi.iwrap != 1 && mdi.iwrap != 2))
        return {};
    // The molecule sizes are read when this is called, so they must be filled by then; with an
    // empty list there is no molecule border to compare with. The row in second_rows calls the
    // function twice, once as condition and once for the text, which works because it changes
    // nothing.
    const auto& nsp = mm::atoms_per_molecule;
    // Held between 0 and the number of stored sizes, so the span cannot run past the array: nspm =
    // 12 with 10 sizes gives 10, and a negative nspm gives 0. The type is named because int and
    // size_t would not agree inside std::min.
    const auto n = std::min<std::int64_t>(std::max(mdi.nspm, 0), nsp.size());
    const auto [i, j] =
        les::adjust_pair_across_molecules({nsp.data(), static_cast<std::size_t>(n)});
    // Atoms count from 1, so a first atom of 0 says that no adjust pair spans two molecules.
    if (i == 0)
        return {};
    return "iwrap = " + std::to_string(mdi.iwrap) + " with LES: the adjust pair of atoms " +
           std::to_string(i) + " and " + std::to_string(j) + " lies in two molecules";
}

// Needs cph_igb and ce_igb from the constant pH and redox files, so it can run once those are read
// and has no place in the tables above. It ends the program at the first mismatch instead of
// collecting them.
void constant_ph_file_checks() {
    const bool combined = commandline_module::cpein_specified != 0;
    const int ph = mdi.icnstph, redox = mdi.icnste;
    // A value of 0 fits implicit solvent runs and any other value explicit ones, where it names
    // the GB model. The checks below refuse a file whose kind does not match icnstph or icnste.
    const int cph = constantph::cph_igb, ce = constante::ce_igb;
    struct File_check {
        bool fails;
        std::string_view message;
    };
    // All conditions are worked out while the array is built, and the loop then picks the first
    // that is true. With a combined file cph serves both titrations and ce is not read. With
    // separate files, icnstph = 2, icnste = 2, cph = 2 and ce = 5 pass the single file checks and
    // fail the last one, since one run cannot use two GB models.
    const File_check checks[] = {
        {ph == 2 && !combined && cph == 0,
         " Error: your CPIN file is invalid for an Explicit Solvent simulation."},
        {ph == 1 && !combined && cph != 0,
         " Error: your CPIN file is invalid for an Implicit Solvent simulation."},
        {redox == 2 && !combined && ce == 0,
         " Error: your CEIN file is invalid for an Explicit Solvent simulation."},
        {redox == 1 && !combined && ce != 0,
         " Error: your CEIN file is invalid for an Implicit Solvent simulation."},
        {(ph == 2 || redox == 2) && combined && cph == 0,
         " Error: your CPEIN file is invalid for an Explicit Solvent simulation."},
        {(ph == 1 || redox == 1) && combined && cph != 0,
         " Error: your CPEIN file is invalid for an Implicit Solvent simulation."},
        {ph == 2 && redox == 2 && !combined && cph != ce,
         " Error: the GB models on your CPIN and CEIN files need to be the same"},
    };
    // The order of the array decides which message a run with several mismatches gets.
    for (const File_check& c : checks)
        if (c.fails) {
            put("(a,/)", {c.message});
            mexit(out, 1);
        }
}

// Stands apart from the tables because the first test ends the run on the spot, without gathering
// other errors. The two notes after it leave the run alone.
void early_stops_and_notes() {
    if (mdi.ievb != 0) {
        indented("Setting ievb>0 requires compilation with MPI");
        mexit(out, 1);
    }
    if (mdi.iyammp != 0)
        plain("  Using yammp non-bonded potential");
    // Both parts must hold: more than 50000 atoms and nmropt of 2 or more. A system of exactly
    // 50000 atoms passes without a note, and a larger one still runs after the two lines.
    if (mm::memory.natom > 50000 && restraints::nmr1.nmropt > 1) {
        units::write_list(out, {"WARNING: MATOM in nmr is smaller than the ", mm::memory.natom,
                                " atoms in this molecule."});
        free_format("Printout of NMR violations may be compromised.");
    }
}

} // namespace kestro::option_checks

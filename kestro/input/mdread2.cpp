/*
 * Second half of option handling, run once the system's size and arrays are known: it settles
 * options that depend on one another, echoes the settings to the run log, starts the optional
 * methods and checks the result. The steps pass almost nothing to each other as arguments; they
 * read and change shared records, chiefly mdi, mdr, boxi and boxr, so their order in mdread2 is
 * part of the logic. Defaults and the cap flag are settled before the report, so the log shows the
 * values in force. Some echo steps also change options or end the run. An unusable setting ends
 * the run with status 1 or through fatal_line.
 */
#include "kestro/input/mdread2.h"

#include <string>
#include <utility>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/lesr.h"
#include "kestro/core/linear_response.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_arrays.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/tmd_records.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/bndpol.h"
#include "kestro/input/gb_sa_params.h"
#include "kestro/input/option_checks.h"
#include "kestro/input/second_pass.h"
#include "kestro/methods/constant_ph.h"
#include "kestro/methods/lmod_options.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/methods/zund_options.h"
#include "kestro/output/commandline.h"
#include "kestro/qmmm/external_options.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_vsolv.h"
#include "kestro/restraints/emap_options.h"
#include "kestro/terms/extra_pts.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "sebomd/sebomd_files.h"
#include "sebomd/sebomd_namelist.h"
#include "solvix/pb_init.h"

namespace kestro {

namespace {

using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
namespace fio = file_io_dat;

// Run-log unit, already open when this pass begins because the first option pass leaves it so.
constexpr int out = 6;

// Formats are Fortran edit descriptors and the arguments alternate label and value. A repeat count
// is an upper bound, not a promise: 4(a,i8) is used below with two pairs, such as ibelly and ntr,
// and even with one.
void line(std::string_view format, std::initializer_list<ffmt::Arg> args) {
    units::write_fitted(out, format, args);
}

// The leading slash ends an empty record first, which puts a blank line above each section title.
void heading(std::string_view text) {
    line("(/a)", {text});
}

// The three warnings are notes in the log and do not end the run here.
void general_flags() {
    line("(/80('-')/,'   2.  CONTROL  DATA  FOR  THE  RUN',/80('-')/)", {});
    line("(a80)", {fio::title.view()});
    heading("General flags:");
    line("(5x,2(a,i8))", {"imin    =", mdi.imin, ", nmropt  =", restraints::nmr1.nmropt});
    if (mdi.numexchg > 0)
        line("(a)", {"WARNING: numexchg > 0 - for REMD run please recompile kestro for parallel "
                     "runs."});
    // Zero counts as a request here, unlike numexchg and hybridgb, where zero is silent; a
    // negative numwatkeep is what suppresses the warning.
    if (mdi.numwatkeep >= 0)
        line("(a)", {"WARNING: numwatkeep >= 0 - for hybrid REMD run please recompile kestro for "
                     "parallel runs."});
    if (mdi.hybridgb > 0)
        line("(a)", {"WARNING: hybridgb > 0 - for hybrid REMD run please recompile kestro for "
                     "parallel runs."});
}

// Optional lines appear when their option is in use, so a missing line tells the reader that it is
// off. The tests differ: isynctraj and ntwf must be positive, while lj1264 and ifcr need only be
// nonzero, so lj1264 = -1 would still be printed.
void input_output_potential() {
    heading("Nature and format of input:");
    line("(5x,4(a,i8))", {"ntx     =", mdi.ntx, ", irest   =", mdi.irest, ", ntrx    =", mdi.ntrx});
    heading("Nature and format of output:");
    line("(5x,4(a,i8))", {"ntxo    =", mdi.ntxo, ", ntpr    =", fio::ntpr, ", ntrx    =", mdi.ntrx,
                          ", ntwr    =", fio::ntwr});
    line("(5x,5(a,i8))", {"iwrap   =", mdi.iwrap, ", ntwx    =", fio::ntwx,
                          ", ntwv    =", fio::ntwv, ", ntwe    =", fio::ntwe});
    if (mdi.isynctraj > 0)
        line("(5x, a,i8)", {"isynctraj    =", mdi.isynctraj});
    line("(5x,3(a,i8),a,i7)", {"ioutfm  =", fio::ioutfm, ", ntwprt  =", fio::ntwprt,
                               ", idecomp =", mdi.idecomp, ", rbornstat=", mdi.rbornstat});
    if (fio::ntwf > 0)
        line("(5x, a,i8)", {"ntwf    =", fio::ntwf});
    heading("Potential function:");
    line("(5x,5(a,i8))", {"ntf     =", mdi.ntf, ", ntb     =", boxi.ntb, ", igb     =", mdi.igb,
                          ", nsnb    =", mdi.nsnb});
    line("(5x,3(a,i8))", {"ipol    =", mdi.ipol, ", gbsa    =", mdi.gbsa, ", iesp    =", mdi.iesp});
    line("(5x,3(a,f10.5))",
         {"dielc   =", boxr.dielc, ", cut     =", boxr.cut, ", intdiel =", mdr.intdiel});
    if (mdi.lj1264 != 0)
        line("(5x,a,i8)", {"lj1264  =", mdi.lj1264});
    if (crg_reloc::ifcr != 0) {
        heading("Charge relocation:");
        line("(5x,2(a,i8))",
             {"cropt   =", crg_reloc::cropt, ", crprintcharges=", crg_reloc::crprintcharges});
        line("(5x,2(a,f10.5))", {"crcut   =", crg_reloc::crcut, ", crskin  =", crg_reloc::crskin});
    }
}

// Writes up to two parameter blocks: one with a single alpha, beta and gamma, and one with a set
// for each element, used by model 8. They are not exclusive. With igb = 8 and icnstph = 2 both are
// written, and the same happens with hybridgb = 8.
void generalized_born() {
    constexpr std::string_view reals = "(5x,3(a,f10.5))";
    // The bracketed part covers plain runs: igb = 5 with ipb = 0 passes, while igb = 5 with ipb =
    // 1 does not. The other terms override it, so igb = 0 with icnstph = 2 still prints the block,
    // since the solvent model then belongs to the hybrid or titration part and not to igb.
    const bool block_a =
        (mdi.igb != 0 && mdi.igb != 6 && mdi.igb != 10 && mdi.ipb == 0 && mdi.igb != 8) ||
        mdi.hybridgb > 0 || mdi.icnstph > 1 || mdi.icnste > 1;
    if (block_a) {
        line(reals,
             {"saltcon =", mdr.saltcon, ", offset  =", mdr.offset, ", gbalpha= ", mdr.gbalpha});
        line(reals,
             {"gbbeta  =", mdr.gbbeta, ", gbgamma =", mdr.gbgamma, ", surften =", mdr.surften});
        line(reals, {"rdt     =", mdr.rdt, ", rgbmax  =", mdr.rgbmax, "  extdiel =", mdr.extdiel});
        line("(5x,3(a,i8))", {"alpb  = ", mdi.alpb});
    }
    if (mdi.igb == 8 || mdi.hybridgb == 8) {
        line(reals,
             {"saltcon =", mdr.saltcon, ", offset  =", mdr.offset, ", surften =", mdr.surften});
        line(reals, {"rdt     =", mdr.rdt, ", rgbmax  =", mdr.rgbmax, "  extdiel =", mdr.extdiel});
        line("(5x,3(a,i8))", {"alpb  = ", mdi.alpb});
        // Ties each label to its value so that one loop prints the ten rows. The labels carry
        // their own commas and padding, which differ between rows, so they are part of the log
        // layout.
        struct Element {
            const char* a;
            double alpha;
            const char* b;
            double beta;
            const char* c;
            double gamma;
        };
        const Element elements[] = {
            {"gbalphaH  =", mdr.gbalphah, ", gbbetaH   =", mdr.gbbetah,
             ",  gbgammaH  = ", mdr.gbgammah},
            {"gbalphaC  =", mdr.gbalphac, ", gbbetaC   =", mdr.gbbetac,
             ",  gbgammaC  = ", mdr.gbgammac},
            {"gbalphaN  =", mdr.gbalphan, ", gbbetaN   =", mdr.gbbetan,
             ",  gbgammaN  = ", mdr.gbgamman},
            {"gbalphaOS =", mdr.gbalphaos, ", gbbetaOS  =", mdr.gbbetaos,
             ",  gbgammaOS = ", mdr.gbgammaos},
            {"gbalphaP  =", mdr.gbalphap, ", gbbetaP   =", mdr.gbbetap,
             ",  gbgammaP  = ", mdr.gbgammap},
            {"gb_alpha_hnu  =", mdr.gb_alpha_hnu, ", gb_beta_hnu   =", mdr.gb_beta_hnu,
             ",  gb_gamma_hnu  = ", mdr.gb_gamma_hnu},
            {"gb_alpha_cnu  =", mdr.gb_alpha_cnu, ", gb_beta_cnu   =", mdr.gb_beta_cnu,
             ",  gb_gamma_cnu  = ", mdr.gb_gamma_cnu},
            {"gb_alpha_nnu  =", mdr.gb_alpha_nnu, ", gb_beta_nnu   =", mdr.gb_beta_nnu,
             ",  gb_gamma_nnu  = ", mdr.gb_gamma_nnu},
            {"gb_alpha_onu  =", mdr.gb_alpha_onu, ", gb_beta_onu   =", mdr.gb_beta_onu,
             ",  gb_gamma_onu  = ", mdr.gb_gamma_onu},
            {"gb_alpha_pnu  =", mdr.gb_alpha_pnu, ", gb_beta_pnu   =", mdr.gb_beta_pnu,
             ",  gb_gamma_pnu  = ", mdr.gb_gamma_pnu},
        };
        for (const Element& e : elements)
            line(reals, {e.a, e.alpha, e.b, e.beta, e.c, e.gamma});
    }
    // Stands outside both blocks, so a nonzero alpb prints the radius even when neither of them
    // was written.
    if (mdi.alpb != 0)
        line(reals, {"Arad =", mdr.arad});
}

// The restraint weight is shown for ntr equal to 1 and no other value.
void restraints_block() {
    heading("Frozen or restrained atoms:");
    line("(5x,4(a,i8))", {"ibelly  =", memory_module::memory.ibelly, ", ntr     =", mdi.ntr});
    if (mdi.ntr == 1)
        line("(5x,a,f10.5)", {"restraint_wt =", mdr.restraint_wt});
}

// Echoes the minimiser's settings and rejects two kinds of input: a path-integral run, stopped
// before anything else is printed, and an ntmin out of range, stopped after the echo so that the
// log already holds the values.
void minimisation() {
    if (pimd_vars::ipimd > 0) {
        heading("pimd cannot be used in energy minimization (ipimd = " +
                std::to_string(pimd_vars::ipimd) + " with imin = " + std::to_string(mdi.imin) +
                ")");
        mexit(out, 1);
    }
    heading("Energy minimization:");
    line("(5x,4(a,i8))",
         {"maxcyc  =", mdi.maxcyc, ", ncyc    =", mdi.ncyc, ", ntmin   =", mdi.ntmin});
    line("(5x,2(a,f10.5))", {"dx0     =", mdr.dx0, ", drms    =", mdr.drms});
    // Accepted values are 0 to 4. Methods 3 and 4 have a further group to echo, 0 to 2 need
    // nothing more, and a value such as -1 or 5 ends the run.
    if (mdi.ntmin == 3 || mdi.ntmin == 4) {
        lmod_driver::write_lmod_namelist();
    } else if (mdi.ntmin < 0 || mdi.ntmin > 4) {
        line("(/2x,a,i3,a)", {"Error: Invalid NTMIN (", mdi.ntmin, ")."});
        mexit(out, 1);
    }
}

// Prints the block that matches ntt. The lambdas hold the lines shared by several methods; the
// order in which a case calls them fixes the order in the log.
void thermostat() {
    constexpr std::string_view temps = "(5x,3(a,f10.5))";
    const int nchain = nose_hoover_module::nchain;
    // Used by the Langevin-type cases 3, 5, 6 and 8. The deterministic chain cases 4 and 7 leave
    // the seed out, and cases 0 and 2 print ig themselves.
    auto seed = [] { line("(5x,4(a,i8))", {"ig      =", mdi.ig}); };
    auto chains = [nchain] {
        line("(5x,(a,f10.5))", {"gamma_ln=", mdr.gamma_ln});
        line("(5x,(a,i8))", {"number of oscillators=", nchain});
    };
    auto langevin_temps = [&] {
        line(temps,
             {"temp0   =", mdr.temp0, ", tempi   =", mdr.tempi, ", gamma_ln=", mdr.gamma_ln});
    };
    switch (mdi.ntt) {
    case 0:
        // Without a thermostat, temperature and seed matter only for generating a start, so a
        // restarted run (irest = 1) or tempi = 0 prints nothing.
        if (mdr.tempi > 0.0 && mdi.irest == 0) {
            heading("Initial temperature generation:");
            line("(5x,a,i8)", {"ig      =", mdi.ig});
            line("(5x,a,f10.5)", {"tempi   =", mdr.tempi});
        }
        return;
    case 1:
        heading("Berendsen (weak-coupling) temperature regulation:");
        line(temps, {"temp0   =", mdr.temp0, ", tempi   =", mdr.tempi, ", tautp   =", mdr.tautp});
        // Decided at compile time: builds without LES never write this extra temperature.
        if constexpr (build::les)
            line(temps, {"temp0LES   =", les::lesr.temp0les});
        return;
    case 2:
        heading("Anderson (strong collision) temperature regulation:");
        line("(5x,4(a,i8))", {"ig      =", mdi.ig, ", vrand   =", mdi.vrand});
        line(temps, {"temp0   =", mdr.temp0, ", tempi   =", mdr.tempi});
        return;
    case 3:
        heading("Langevin dynamics temperature regulation:");
        seed();
        langevin_temps();
        return;
    case 4:
        heading("Nose-Hoover chains");
        chains();
        return;
    case 5:
        heading("Nose-Hoover chains Langevin");
        seed();
        chains();
        return;
    case 6:
        heading("Adaptive Langevin temperature regulation:");
        seed();
        langevin_temps();
        return;
    case 7:
        heading("Adaptive Nose-Hoover chains");
        chains();
        return;
    case 8:
        heading("Adaptive Nose-Hoover chains Langevin");
        seed();
        chains();
        return;
    case 9:
        heading("Canonical-isokinetic ensemble regulation:");
        langevin_temps();
        line("(5x,2(a,i10),/)", {"nkija   =", mdi.nkija, ", idistr  =", mdi.idistr});
        return;
    case 10:
        heading("Stochastic Isokinetic Nose-Hoover RESPA (SINR) integration:");
        langevin_temps();
        line("(5x,a,i10,a,f12.5,/)", {"nkija   =", mdi.nkija, ", sinrtau  =", mdr.sinrtau});
        return;
    case 11:
        heading("Bussi temperature regulation:");
        line(temps, {"temp0   =", mdr.temp0, ", tempi   =", mdr.tempi, ", tautp   =", mdr.tautp});
        return;
    // An ntt outside 0 to 11 simply has no block in the log.
    default:
        return;
    }
}

// Counterpart of minimisation for runs that move in time. The thermostat part comes first, then
// pressure, surface tension and directional scaling, each with its own test.
void dynamics() {
    heading("Molecular dynamics:");
    line("(5x,4(a,i10))",
         {"nstlim  =", mdi.nstlim, ", nscm    =", mdi.nscm, ", nrespa  =", mdi.nrespa});
    line("(5x,3(a,f10.5))", {"t       =", mdr.t, ", dt      =", mdr.dt, ", vlimit  =", mdr.vlimit});
    thermostat();
    if (mdi.ntp != 0) {
        heading("Pressure regulation:");
        line("(5x,4(a,i8))", {"ntp     =", mdi.ntp});
        line("(5x,3(a,f10.5))",
             {"pres0   =", mdr.pres0, ", comp    =", mdr.comp, ", taup    =", mdr.taup});
        // Nested in the pressure test, so mcbarint is not shown when ntp is 0, whatever barostat
        // says.
        if (mdi.barostat == 2) {
            line("(5x,a)", {"Monte-Carlo Barostat:"});
            line("(5x,a,i8)", {"mcbarint  =", mdi.mcbarint});
        }
    }
    // This test and the next one sit outside the pressure block, so their sections can appear even
    // with ntp = 0.
    if (mdi.csurften != 0) {
        heading("Constant surface tension:");
        line("(5x,a,i8)", {"csurften  =", mdi.csurften});
        line("(5x,a,f10.5,a,i8)", {"gamma_ten =", mdr.gamma_ten, " ninterface =", mdi.ninterface});
    }
    if (mdi.baroscalingdir != 0) {
        heading("Directional pressure scaling:");
        line("(5x,a,i8)", {"baroscalingdir  =", mdi.baroscalingdir});
    }
}

// ntc = 1 is the value without SHAKE, hence the test against 1 and not against 0.
void constraints_and_cap() {
    if (mdi.ntc != 1) {
        heading("SHAKE:");
        line("(5x,4(a,i8))", {"ntc     =", mdi.ntc, ", jfastw  =", mdi.jfastw});
        line("(5x,3(a,f10.5))", {"tol     =", mdr.tol});
    }
    // This is the flag after cap_flag has run, not the topology's raw value. For example, ivcap =
    // 1 arrives here as 2 and prints the water cap, ivcap = 5 arrives as 5 and prints the shell,
    // and ivcap = 2 arrives as 0 and prints nothing.
    const int ifcap = boxi.ifcap;
    if (ifcap >= 1 && ifcap <= 3) {
        heading("Water cap:");
        line("(5x,2(a,i8))", {"ivcap   =", mdi.ivcap, ", natcap  =", boxi.natcap});
        line("(5x,2(a,f10.5))", {"fcap    =", boxr.fcap, ", cutcap  =", boxr.cutcap});
        line("(5x,3(a,f10.5))",
             {"xcap    =", boxr.xcap, ", ycap    =", boxr.ycap, ", zcap    =", boxr.zcap});
    } else if (ifcap == 4) {
        heading("Orthorhombus:");
        line("(5x,1(a,i8))", {"ivcap   =", mdi.ivcap});
        line("(5x,1(a,f10.5))", {"forth   =", boxr.forth});
        line("(5x,3(a,f10.5))",
             {"xlorth  =", boxr.xlorth, ", ylorth  =", boxr.ylorth, ", zlorth  =", boxr.zlorth});
        line("(5x,3(a,f10.5))",
             {"xorth   =", boxr.xorth, ", yorth   =", boxr.yorth, ", zorth   =", boxr.zorth});
    } else if (ifcap == 5) {
        heading("Water shell:");
        line("(5x,(a,i8,a,f10.5))", {"ivcap   =", mdi.ivcap, ", cutcap  =", boxr.cutcap});
    }
}

// Four independent sections, each written when its own feature is on; several can appear in one
// log.
void nmr_extra_points_polarization() {
    const auto& nmr1 = restraints::nmr1;
    if (nmr1.nmropt > 0) {
        heading("NMR refinement options:");
        line("(5x,4(a,i8))", {"iscale  =", nmr1.iscale, ", noeskp  =", nmr1.noeskp, ", ipnlty  =",
                              nmr1.ipnlty, ", mxsub   =", memory_module::memory.mxsub});
        line("(5x,3(a,f10.5))",
             {"scalm   =", nmr1.scalm, ", pencut  =", nmr1.pencut, ", tausw   =", nmr1.tausw});
    }
    if (fr_ptr.numextra > 0) {
        heading("Extra-points options:");
        line("(5x,4(a,i8))",
             {"frameon =", ewald::ewcntrl.frameon, ", chngmask=", ewald::ewcntrl.chngmask});
    }
    if (mdi.ipol > 0) {
        heading("Polarizable options:");
        line("(5x,4(a,i8))",
             {"indmeth =", ewald::inddipi.indmeth, ", maxiter =", ewald::inddipi.maxiter,
              ", irstdip =", ewald::inddipi.irstdip, ", scaldip =", ewald::ewcntrl.scaldip});
        line("(5x,3(a,f10.5))",
             {"diptau  =", ewald::inddipr.diptau, ", dipmass =", ewald::inddipr.dipmass});
        if (mdi.ipol > 1)
            line("(5x,3(a,f10.5))",
                 {"Default Thole coefficient = ", ewald::inddipr.damping_default});
    }
    // This format has no leading slash, so the blank lines around the entry are written by hand.
    if (linear_response::ilrt != 0) {
        units::write_line(out, "");
        line("(a,i4,a,i4)", {" Linear Response Theory: ilrt =", linear_response::ilrt,
                             " lrt_interval =", linear_response::lrt_interval});
        units::write_line(out, "");
    }
}

// Checks and echoes integration over mass. An itimass other than 0, 1 or 2 stops at once. The two
// conflicts are tested after the echo: itimass = 1 with icfe = 1 prints the heading and clambda,
// then ends the run, and so does itimass = 1 with ipimd = 0.
void mass_integration() {
    const int itimass = pimd_vars::itimass;
    if (itimass == 0)
        return;
    if (itimass != 1 && itimass != 2) {
        line("(/2x,a,i2,a)", {"Error: Invalid ITIMASS (", itimass, " )."});
        mexit(out, 1);
    }
    heading("Isotope effects (thermodynamic integration w.r.t. mass):");
    line("(5x,4(a,i8))", {"itimass =", itimass});
    line("(5x,3(a,f10.5))", {"clambda =", mdr.clambda});
    if (mdi.icfe != 0) {
        line("(/2x,a,i2,a,i2,a)", {"Error: Cannot do TI w.r.t. both potential (icfe =", mdi.icfe,
                                   ") and mass (itimass =", itimass, ")."});
        mexit(out, 1);
    }
    if (pimd_vars::ipimd == 0) {
        line("(/2x,a)", {"Error (IPIMD=0): TI w.r.t. mass requires a PIMD run."});
        mexit(out, 1);
    }
}

// Needs itgtmd to be exactly 1; other values leave no trace in the log.
void targeted_md() {
    if (restraints::tmd_int.itgtmd != 1)
        return;
    heading("Targeted molecular dynamics:");
    line("(5x,3(a,f10.5))",
         {"tgtrmsd =", restraints::tmd_real.tgtrmsd, ", tgtmdfrc=", restraints::tmd_real.tgtmdfrc});
}

// More than an echo, because it also clears relaxation lengths that do not apply. A cpein file
// describes both kinds of titration together, so its presence replaces the two separate sections
// with one joint section.
void constant_ph_and_redox() {
    const bool combined = commandline_module::cpein_specified != 0;
    if (mdi.icnstph != 0 && !combined) {
        heading("Constant pH options:");
        line("(5x,a,i8)", {"icnstph =", mdi.icnstph});
        line("(5x,a,i8)", {"ntcnstph =", mdi.ntcnstph});
        line("(5x,a,f10.5)", {"solvph =", mdr.solvph});
        if (mdi.icnstph != 1)
            line("(5x,2(a,i8))", {"ntrelax =", mdi.ntrelax, " mccycles =", constantph::mccycles});
    }
    // Changes the run, not just the log: ntrelax keeps its value only for icnstph = 2. It is
    // cleared after the separate pH section has been written, and with icnstph = 0 as well, so
    // later code does not find a leftover length.
    if (mdi.icnstph != 2)
        mdi.ntrelax = 0;
    if (mdi.icnste != 0 && !combined) {
        heading("Constant Redox potential options:");
        line("(5x,a,i8)", {"icnste =", mdi.icnste});
        line("(5x,a,i8)", {"ntcnste =", mdi.ntcnste});
        line("(5x,a,f10.5)", {"solve =", mdr.solve});
        if (mdi.icnste != 1)
            line("(5x,2(a,i8))",
                 {"ntrelaxe =", mdi.ntrelaxe, " mccycles_e =", constante::mccycles_e});
    }
    // Same rule for the redox side: ntrelaxe survives only with icnste = 2.
    if (mdi.icnste != 2)
        mdi.ntrelaxe = 0;
    if ((mdi.icnstph != 0 || mdi.icnste != 0) && combined) {
        heading("Constant pH and Redox Potential options:");
        line("(5x,a,i8)", {"icnstph =", mdi.icnstph});
        line("(5x,a,i8)", {"ntcnstph =", mdi.ntcnstph});
        line("(5x,a,f10.5)", {"solvph =", mdr.solvph});
        line("(5x,a,i8)", {"icnste =", mdi.icnste});
        line("(5x,a,f10.5)", {"solve =", mdr.solve});
        // Either flag being 2 is enough, so icnstph = 1 with icnste = 2 counts as relaxing. The
        // result selects both the extra line and the note below.
        const bool relaxing = mdi.icnstph == 2 || mdi.icnste == 2;
        if (relaxing)
            line("(5x,2(a,i8))", {"ntrelax =", mdi.ntrelax, " mccycles =", constantph::mccycles});
        const char* const with_relax[] = {"| Note: when the cpein file is provided the flags",
                                          "|       ntcnste and ntrelaxe are not considered,",
                                          "|       only ntcnstph and ntrelax, which works for",
                                          "|       both protonation or redox state changes."};
        const char* const without[] = {"| Note: when the cpein file is provided the flag",
                                       "|       ntcnste is not considered, only ntcnstph,",
                                       "|       which works for both protonation or redox",
                                       "|       state changes."};
        // Both note arrays must have the same number of lines. The conditional yields an array the
        // loop can walk only when the two types match; with a line added to just one of them, both
        // would decay to pointers and the loop would not compile.
        for (const char* note : relaxing ? with_relax : without)
            line("(a)", {note});
    }
}

// Skipped for ntb of 0 or less, where there is no periodic box. The lengths and angles come from
// the unit cell record and the grid sizes from the PME record, so both must be filled before this
// runs.
void ewald_parameters() {
    if (boxi.ntb <= 0)
        return;
    const auto& ew = ewald::ewcntrl;
    const auto& uc = ewald::unitcell;
    heading("Ewald parameters:");
    line("(5x,4(a,i8))", {"verbose =", ew.verbose, ", ew_type =", ew.ew_type,
                          ", nbflag  =", ewald::ew_upd.nbflag, ", use_pme =", ew.use_pme});
    line("(5x,4(a,i8))", {"vdwmeth =", ew.vdwmeth, ", eedmeth =", ewald::eedctab.eedmeth,
                          ", netfrc  =", ew.netfrc});
    line("(5x,'Box X =',f9.3,3x,'Box Y =',f9.3,3x,'Box Z =',f9.3)", {uc.a, uc.b, uc.c});
    line("(5x,'Alpha =',f9.3,3x,'Beta  =',f9.3,3x,'Gamma =',f9.3)", {uc.alpha, uc.beta, uc.gamma});
    line("(5x,'NFFT1 =',i5  ,7x,'NFFT2 =',i5  ,7x,'NFFT3 =',i5)",
         {ewald::pme_size.nfft1, ewald::pme_size.nfft2, ewald::pme_size.nfft3});
    line("(5x,'Cutoff=',f9.3,3x,'Tol   =',e9.3)", {uc.cutoffnb, ewald::pme_pars_real.dsum_tol});
    line("(5x,'Ewald Coefficient =',f9.5)", {ewald::pme_pars_real.ew_coeff});
    line("(5x,'Interpolation order =',i5)", {ewald::pme_size.order});
}

} // namespace

namespace mdread2_steps {

// An ifbox other than 1, 2 or 3 writes no line.
void box_type_line() {
    switch (boxi.ifbox) {
    case 1:
        line("(/5x,'BOX TYPE: RECTILINEAR')", {});
        break;
    case 2:
        line("(/5x,'BOX TYPE: TRUNCATED OCTAHEDRON')", {});
        break;
    case 3:
        line("(/5x,'BOX TYPE: GENERAL')", {});
        break;
    default:
        break;
    }
}

// Zero and negative both mean not given: tautp = -1 becomes 0.2, while 0.5 stays. This has to run
// before the report, or the log would show the unusable value in place of the one in force.
void coupling_time_defaults() {
    if (mdr.tautp <= 0.0)
        mdr.tautp = 0.2;
    if (mdr.taup <= 0.0)
        mdr.taup = 0.2;
}

// Translates the user's ivcap into the flag the rest of the program reads. The numbers do not map
// one to one: 1 becomes 2, 2 switches the cap off with 0, and 3 to 5 are taken as they are. It
// must run before constraints_and_cap and poisson_boltzmann_setup, since both use the result.
void cap_flag() {
    switch (mdi.ivcap) {
    case 1:
        boxi.ifcap = 2;
        break;
    case 2:
        boxi.ifcap = 0;
        break;
    case 3:
    case 4:
    case 5:
        boxi.ifcap = mdi.ivcap;
        break;
    default:
        break; // the topology's cap flag stays
    }
}

// Program name and iextpot are written every time; text settings left blank are omitted.
void external_library_block() {
    namespace ext = external_module;
    heading("External library options:");
    line("(5x,a,i8)", {"iextpot =", mdi.iextpot});
    line("(5x,a,x,a)", {"extprog =", ext::extprog.trimmed()});
    if (!ext::json.blank())
        line("(5x,a,x,a)", {"json =", ext::json.view()});
    if (!ext::outfprefix.blank())
        line("(5x,a,x,a)", {"outfprefix =", ext::outfprefix.trimmed()});
    if (!ext::method.blank())
        line("(5x,a,x,a)", {"method =", ext::method.trimmed()});
    if (!ext::basis.blank())
        line("(5x,a,x,a)", {"basis  =", ext::basis.trimmed()});
    // Charge and multiplicity are numbers and cannot be blank, so their display is tied to whether
    // a method was named.
    if (!ext::method.blank()) {
        line("(5x,a,x,i0)", {"charge =", ext::charge});
        line("(5x,a,x,i0)", {"mult   =", ext::mult});
    }
    if (!ext::keywords.blank())
        line("(5x,a,x,a)", {"keywords =", ext::keywords.trimmed()});
}

// Writes the sections that depend on a method being active. Despite the look of a report, it can
// end the run through mass_integration and changes options through constant_ph_and_redox.
void method_blocks(double* x, std::int32_t* ix, Word4* ih) {
    nmr_extra_points_polarization();
    mass_integration();
    targeted_md();
    constant_ph_and_redox();
    if (mdi.iextpot != 0) {
        // Runs ahead of the echo, so the block below shows the settings as the library set-up
        // leaves them. Note the argument order, ix, ih, x, which differs from this function's own.
        external_module::external_init(ix, ih, x);
        external_library_block();
    }
    ewald_parameters();
}

// Starts the methods that keep their own options and echoes. It follows the main report, so their
// output lands after the general sections of the log.
void method_handoffs() {
    namespace mm = memory_module;
    qmmm_option_report();
    if (qmmm_module::qmmm_nml.vsolv > 0)
        qmmm_vsolv_module::print_qmmm_vsolv_type(qmmm_module::qmmm_vsolv);
    // Options are written and checked before files are opened and arrays are sized by the atom
    // count, so a bad combination has its settings in the log first.
    if (sebomd_module::sebomd_obj.do_sebomd != 0) {
        sebomd_module::sebomd_write_info();
        sebomd_module::sebomd_check_options();
        sebomd_module::sebomd_open_files();
        // A run of the program after another in one process starts from released arrays.
        sebomd_arrays::cleanup_sebomd_arrays();
        sebomd_arrays::init_sebomd_arrays(mm::memory.natom);
    }
    // Unit 5 is still the option file, left open by the first pass. It must stay open until this
    // call and init_zund_dat below are done.
    if (emap::temap)
        emap::emap_options(5);
    if (zund_mod::zund_do_calc > 0)
        mdin_zund_dat_mod::init_zund_dat(5, out);
    second_pass::square_cutoffs();
    bond_polarizabilities();
}

// Acts for ipol = 5 alone. Bonds with and without hydrogen come as two pairs of arrays, and raw
// pointers carry no length, so nbonh and nbona must match the pairs they go with.
void bond_polarizabilities() {
    namespace mm = memory_module;
    if (mdi.ipol == 5)
        bndpol::ew_bndpol(mm::memory.natom, mm::memory.nbonh, mm::memory.nbona,
                          mm::bonds_inc_hydrogen_1.data(), mm::bonds_inc_hydrogen_2.data(),
                          mm::bonds_without_hydrogen_1.data(), mm::bonds_without_hydrogen_2.data(),
                          mm::atom_name.data(), mm::velmo_atom_type.data());
}

// Needed when either igb = 10 or a nonzero ipb selects this solvent model. It hands the solver its
// view of the topology.
void poisson_boltzmann_setup() {
    namespace mm = memory_module;
    if (mdi.igb != 10 && mdi.ipb == 0)
        return;
    const auto& m = mm::memory;
    // These helpers give read-only views and copy nothing, so the module arrays must not be
    // resized or freed while a view is in use.
    auto ints = [](const auto& v) { return std::span<const std::int32_t>(v.data(), v.size()); };
    auto reals = [](const auto& v) { return std::span<const double>(v.data(), v.size()); };
    auto words = [](const auto& v) { return std::span<const Word4>(v.data(), v.size()); };
    // Filled by position, so the order must follow the members of Pb_topology. Many neighbours
    // have the same type, and swapping two of them, such as the two bond arrays of a pair, would
    // compile without complaint.
    const poisson_boltzmann::Pb_topology top{ints(mm::residue_pointer),
                                             ints(mm::atom_type_index),
                                             ints(mm::nonbonded_parm_index),
                                             ints(mm::number_excluded_atoms),
                                             ints(mm::excluded_atoms_list),
                                             ints(mm::bonds_inc_hydrogen_1),
                                             ints(mm::bonds_inc_hydrogen_2),
                                             ints(mm::bonds_without_hydrogen_1),
                                             ints(mm::bonds_without_hydrogen_2),
                                             ints(mm::belly_group),
                                             words(mm::residue_label),
                                             words(mm::atom_name),
                                             words(mm::velmo_atom_type),
                                             reals(mm::charge),
                                             reals(mm::radii),
                                             reals(parms::cn1),
                                             reals(parms::cn2)};
    // Receives the cap flag as cap_flag settled it, not as the topology gave it.
    poisson_boltzmann::pb_init(boxi.ifcap, m.natom, m.nres, m.ntypes, m.nbonh, m.nbona, top);
}

// Runs in three stages: the surface-area gates, the question whether the model needs parameters at
// all, and the assignment itself. The gates come before the early return, so they also apply to
// runs that need no such parameters. A false result from the first or last stage ends the run.
void implicit_solvent_parameters() {
    if (!gb_sa_params::surface_area_gates(true))
        mexit(out, 1);
    if (!gb_sa_params::gb_setup_wanted())
        return;
    if constexpr (build::les)
        units::write_list(out, {"igb=1,5,7 are working with LES, no SA term included"});
    if (!gb_sa_params::set_gb_sa_parameters())
        mexit(out, 1);
}

// The short circuit matters: set_lie_radii is called only when linear response is on, and its
// failure ends the run.
void linear_response_radii() {
    if (linear_response::ilrt != 0 && !gb_sa_params::set_lie_radii())
        mexit(out, 1);
}

// Reads the titration files, prepares the charges and decides whether the solvent parameters must
// be made uniform. Without a cpein file, pH and redox titration are read by separate modules and
// both blocks can run; with one, the constantph reader serves both.
void titration_input() {
    namespace mm = memory_module;
    const bool combined = commandline_module::cpein_specified != 0;
    const int natom = mm::memory.natom;
    bool reset = false;
    if (mdi.icnstph != 0 || (mdi.icnste != 0 && combined)) {
        constantph::cnstphreadlimits();
        constantph::cnstph_zero();
        constantph::cnstphread(mm::charge.data());
        // Copied after the reader has been given the charge array, so the second set starts from
        // whatever charges it leaves. These accessors count atoms from 1.
        for (int i = 1; i <= natom; ++i)
            mm::cnstph_dcharge(i) = mm::charge(i);
        const int m = constantph::cph_igb;
        // Model 5 in the file asks for the reset in each case; model 2 does so only with a
        // titration flag above 1. So cph_igb = 2 with icnstph = 1 leaves the parameters alone, and
        // with icnstph = 2 replaces them.
        reset = m == 5 || (m == 2 && (mdi.icnstph > 1 || (mdi.icnste > 1 && combined)));
    }
    if (mdi.icnste != 0 && !combined) {
        constante::cnstereadlimits();
        constante::cnste_zero();
        constante::cnsteread(mm::charge.data());
        for (int i = 1; i <= natom; ++i)
            mm::cnstph_dcharge(i) = mm::charge(i);
        const int m = constante::ce_igb;
        // The earlier result is kept in the expression, so a reset asked for by the pH file is not
        // lost when the redox file does not need one.
        reset = reset || m == 5 || (m == 2 && mdi.icnste > 1);
    }
    // A file made for the other kind of solvent stops the run before any block is written.
    option_checks::constant_ph_file_checks();
    // Gives each atom the same alpha, beta and gamma, replacing what stood in those blocks. This
    // is why the step comes after implicit_solvent_parameters: the uniform values must be the last
    // ones written. Without the blocks there is no room to write to, hence the second test.
    if (reset && mm::implicit_solvent_blocks()) {
        const auto& m = mm::memory;
        const std::pair<std::int32_t, double> blocks[] = {{m.gb_alpha_off, mdr.gbalpha},
                                                          {m.gb_beta_off, mdr.gbbeta},
                                                          {m.gb_gamma_off, mdr.gbgamma}};
        // Each offset is the position of the first atom's value in x: with an offset of 1001 and 3
        // atoms, elements 1001 to 1003 are set. The sum is widened to 64 bits so that a large
        // array cannot overflow the index.
        for (const auto& [off, value] : blocks)
            for (int i = 0; i < natom; ++i)
                mm::x(std::int64_t{off} + i) = value;
    }
}

// The two refusals that depend on the atom count come first and end the run one at a time. With
// 100 atoms, ntwprt = 100 passes and 101 stops.
void consistency_checks() {
    // Frames of the first ntwprt atoms: more than the system has would be read past its end.
    if (fio::ntwprt > memory_module::memory.natom)
        fatal_line(" &cntrl: ntwprt = " + std::to_string(fio::ntwprt) + " is above the " +
                   std::to_string(memory_module::memory.natom) +
                   " atoms of the system (frames hold the first ntwprt atoms; 0 writes all)");
    // The text itself is the verdict: an empty string means the range is accepted, anything else
    // is the reason to print.
    if (const std::string why = option_checks::sgld_range_refusal(memory_module::memory.natom);
        !why.empty())
        fatal_line(" " + why);
    option_checks::early_stops_and_notes();
    // run_all finishes before its result reaches the stop, so the decision is made once, on the
    // combined outcome.
    option_checks::input_error_stop(option_checks::run_all());
}

// Fixes the section order of the log. It expects settled defaults and is not purely passive, since
// minimisation can end the run.
void control_data_report() {
    general_flags();
    input_output_potential();
    generalized_born();
    restraints_block();
    // Here 0 and 6 take the dynamics report; any other imin, such as 1 or 5, is reported as a
    // minimisation.
    if (mdi.imin != 0 && mdi.imin != 6)
        minimisation();
    else
        dynamics();
    constraints_and_cap();
}

} // namespace mdread2_steps

// Drives the whole pass in a fixed order. The first option pass must have run and the memory sizes
// must be set, because natom sizes the selections straight away. The caller's x, ix and ih are the
// program's work arrays and stay its property.
void mdread2(double* x, std::int32_t* ix, Word4* ih) {
    const auto natom = static_cast<std::size_t>(memory_module::memory.natom);
    // The atom selections of the closing phase.
    std::vector<std::int32_t> selection1(natom), selection2(natom);

    // Set-up steps and the run-option report.
    second_pass::atom_labels_and_close_topology();
    second_pass::run_atom_count();
    mdread2_steps::box_type_line();
    second_pass::centre_of_mass_removal();
    second_pass::run_start_mode();
    second_pass::dielectric_default();
    // This default and the cap flag come before control_data_report; moved after it, the log would
    // disagree with the run.
    mdread2_steps::coupling_time_defaults();
    mdread2_steps::cap_flag();
    second_pass::random_seed();
    mdread2_steps::control_data_report();
    mdread2_steps::method_blocks(x, ix, ih);

    // Method echoes and set-ups, then the first half of the checks.
    mdread2_steps::method_handoffs();
    mdread2_steps::implicit_solvent_parameters();
    mdread2_steps::linear_response_radii();
    mdread2_steps::poisson_boltzmann_setup();
    mdread2_steps::titration_input();
    // Placed late on purpose in the sequence: by now defaults, method set-ups and titration files
    // have had their say, so the checks see the final options.
    mdread2_steps::consistency_checks();

    // The span takes its length from the module's own ix array, so the pointer passed in must
    // reach at least that many elements. The two selections are local buffers that vanish on
    // return; anything needed later has to be stored elsewhere by this step.
    mdread2_steps::atom_groups(
        std::span<std::int32_t>(ix, static_cast<std::size_t>(memory_module::ix.size())), selection1,
        selection2);
}

} // namespace kestro

#include "kestro/input/mdread2.h"

#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/input/second_pass.h"
#include "kestro/methods/lmod_options.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/placeholders.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
namespace fio = file_io_dat;

constexpr int out = 6;

void line(std::string_view format, std::initializer_list<ffmt::Arg> args) {
    units::write(out, format, args);
}

void heading(std::string_view text) {
    line("(/a)", {text});
}

void general_flags() {
    line("(/80('-')/,'   2.  CONTROL  DATA  FOR  THE  RUN',/80('-')/)", {});
    line("(a80)", {fio::title.view()});
    heading("General flags:");
    line("(5x,2(a,i8))", {"imin    =", mdi.imin, ", nmropt  =", restraints::nmr1.nmropt});
    if (mdi.numexchg > 0)
        line("(a)", {"WARNING: numexchg > 0 - for REMD run please recompile kestro for parallel "
                     "runs."});
    if (mdi.numwatkeep >= 0)
        line("(a)", {"WARNING: numwatkeep >= 0 - for hybrid REMD run please recompile kestro for "
                     "parallel runs."});
    if (mdi.hybridgb > 0)
        line("(a)", {"WARNING: hybridgb > 0 - for hybrid REMD run please recompile kestro for "
                     "parallel runs."});
}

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

void generalized_born() {
    constexpr std::string_view reals = "(5x,3(a,f10.5))";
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
    if (mdi.alpb != 0)
        line(reals, {"Arad =", mdr.arad});
}

void restraints_block() {
    heading("Frozen or restrained atoms:");
    line("(5x,4(a,i8))", {"ibelly  =", memory_module::memory.ibelly, ", ntr     =", mdi.ntr});
    if (mdi.ntr == 1)
        line("(5x,a,f10.5)", {"restraint_wt =", mdr.restraint_wt});
}

void minimisation() {
    if (pimd_vars::ipimd > 0) {
        heading("pimd cannot be used in energy minimization");
        mexit(out, 1);
    }
    heading("Energy minimization:");
    line("(5x,4(a,i8))",
         {"maxcyc  =", mdi.maxcyc, ", ncyc    =", mdi.ncyc, ", ntmin   =", mdi.ntmin});
    line("(5x,2(a,f10.5))", {"dx0     =", mdr.dx0, ", drms    =", mdr.drms});
    if (mdi.ntmin == 3 || mdi.ntmin == 4) {
        lmod_driver::write_lmod_namelist();
    } else if (mdi.ntmin < 0 || mdi.ntmin > 4) {
        line("(/2x,a,i3,a)", {"Error: Invalid NTMIN (", mdi.ntmin, ")."});
        mexit(out, 1);
    }
}

void thermostat() {
    constexpr std::string_view temps = "(5x,3(a,f10.5))";
    const int nchain = nose_hoover_module::nchain;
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
        if (mdr.tempi > 0.0 && mdi.irest == 0) {
            heading("Initial temperature generation:");
            line("(5x,a,i8)", {"ig      =", mdi.ig});
            line("(5x,a,f10.5)", {"tempi   =", mdr.tempi});
        }
        return;
    case 1:
        heading("Berendsen (weak-coupling) temperature regulation:");
        line(temps, {"temp0   =", mdr.temp0, ", tempi   =", mdr.tempi, ", tautp   =", mdr.tautp});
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
    default:
        return;
    }
}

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
        if (mdi.barostat == 2) {
            line("(5x,a)", {"Monte-Carlo Barostat:"});
            line("(5x,a,i8)", {"mcbarint  =", mdi.mcbarint});
        }
    }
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

void constraints_and_cap() {
    if (mdi.ntc != 1) {
        heading("SHAKE:");
        line("(5x,4(a,i8))", {"ntc     =", mdi.ntc, ", jfastw  =", mdi.jfastw});
        line("(5x,3(a,f10.5))", {"tol     =", mdr.tol});
    }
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

// The stages the following issues fill stop here, so a run never goes on without them.
[[noreturn]] void stage_not_built(std::string_view stage) {
    not_implemented("mdread2", stage);
}

} // namespace

namespace mdread2_steps {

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

void coupling_time_defaults() {
    if (mdr.tautp <= 0.0)
        mdr.tautp = 0.2;
    if (mdr.taup <= 0.0)
        mdr.taup = 0.2;
}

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

void control_data_report() {
    general_flags();
    input_output_potential();
    generalized_born();
    restraints_block();
    if (mdi.imin != 0 && mdi.imin != 6)
        minimisation();
    else
        dynamics();
    constraints_and_cap();
}

} // namespace mdread2_steps

void mdread2(double* /*x*/, std::int32_t* /*ix*/, Word4* /*ih*/) {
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
    mdread2_steps::coupling_time_defaults();
    mdread2_steps::cap_flag();
    second_pass::random_seed();
    mdread2_steps::control_data_report();
    stage_not_built("the method blocks of the run-option report");
    // Then: the QM/MM echo and method hand-offs, the implicit-solvent parameters, the first and
    // second consistency checks with the input-error stop, the atom groups and the closing set-up.
}

} // namespace kestro

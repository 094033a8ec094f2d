/*
 * Gives the run options their starting values and, once input has been laid over them, settles the
 * values that depend on one another. All state is global and shared: run_option_defaults
 * overwrites it unconditionally, so it has to come before any input is stored. Some defaults are
 * markers meaning "not given", which restart_interval, periodicity_markers and gb_constants later
 * replace with values worked out from other options, leaving a value the user gave in those fields
 * mostly alone. couple_gb_pb has to run before periodicity_markers, which picks the periodicity
 * and cut-off from igb. qmmm_switches and ips_switches turn one option each into the flags of
 * their method.
 */
#include "kestro/input/option_pass.h"

#include <cmath>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/lesr.h"
#include "kestro/core/linear_response.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/nbips.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sgld_options.h"
#include "kestro/core/stack.h"
#include "kestro/core/tmd_records.h"
#include "kestro/core/value_checks.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/qmmm/qm_gb.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro_build_config.h"
#include "lib/constants.h"
#include "lib/units.h"
#include "rism/velmo_rism_interface.h"

namespace kestro::option_pass {

namespace {

using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
using run_options::mds;

// Marker for an integer option that input did not give. Here ntxo and ntb start with it, and
// periodicity_markers compares against it, so a user who entered this very number would get the
// computed default.
constexpr int unset = constants::no_input_value;

// Fills the integer options held in mdi. ntxo and ipol start as markers, not usable settings, so
// nothing should act on ntxo until periodicity_markers has replaced its marker.
void integer_option_defaults() {
    mdi.irest = 0;
    mdi.mask_from_ref = 0;
    mdi.ipol = constants::unset_ipol;
    mdi.iesp = 0;
    mdi.ntx = 1;
    mdi.ntxo = unset;
    mdi.ig = 71277;
    mdi.ntt = 0;
    mdi.ntp = 0;
    mdi.barostat = 1;
    mdi.mcbarint = 100;
    mdi.npscal = 1;
    mdi.nscm = 1000;
    mdi.nstlim = 1;
    mdi.ntc = 1;
    mdi.ntf = 1;
    mdi.nsnb = 25;
    mdi.ipb = 0;
    mdi.inp = 2;
    mdi.ntr = 0;
    mdi.ntrx = 1;
    mdi.ivcap = 0;
    mdi.idecomp = 0; // the member after ivcap
    mdi.numexchg = 0;
    mdi.repcrd = 1;
    mdi.lj1264 = -1;
    mdi.plj1264 = -1;
    mdi.profile_mpi = 0;
    mdi.numwatkeep = -1;
    mdi.hybridgb = 0;
    mdi.reservoir_exchange_step = 2;
    mdi.isynctraj = 0;
    mdi.imin = 0;
    mdi.maxcyc = 1;
    mdi.ncyc = 10;
    mdi.ntmin = 1;
    mdi.jfastw = 0;
    mdi.igb = 0;
    mdi.alpb = 0;
    mdi.iyammp = 0;
    mdi.gbsa = 0;
    mdi.vrand = 1000;
    mdi.iwrap = 0;
    mdi.nrespa = 1;
    mdi.respa_step = 1;
    mdi.nrespai = 1;
    mdi.nkija = 1;
    mdi.idistr = 0;
    mdi.icfe = 0;
    mdi.klambda = 1;
    mdi.ievb = 0;
    mdi.rbornstat = 0;
    mdi.dec_verbose = 3;
    mdi.icnstph = 0;
    mdi.ntcnstph = 10;
    mdi.ntrelax = 500;
    mdi.icnste = 0;
    mdi.ntcnste = 10;
    mdi.ntrelaxe = 500;
    mdi.iextpot = 0;
    mdi.vv = 0;
    mdi.tmode = 1;
    mdi.csurften = 0;
    mdi.ninterface = 2;
    mdi.baroscalingdir = 0;
}

// Fills the real options held in mdr. offset and gbneckscale start as markers because their
// defaults depend on the GB model, which is known only after input; gb_constants fills them in.
void real_option_defaults() {
    mdr.t = 0.0;
    mdr.dt = 0.001;
    mdr.temp0 = 300.0;
    mdr.tempi = 0.0;
    mdr.tautp = 1.0;
    mdr.pres0 = 1.0;
    mdr.comp = 44.6;
    mdr.taup = 1.0;
    mdr.tol = static_cast<double>(1.0e-5f); // the tolerance is held at single precision
    mdr.rdt = 0.0;
    // One heat bath for every atom unless the LES atoms are given their own.
    if constexpr (build::les)
        les::lesr.temp0les = -1.0;
    mdr.fswitch = -1.0;
    mdr.dx0 = 0.01;
    mdr.drms = 1.0e-4;
    mdr.vlimit = 20.0;
    mdr.arad = 15.0;
    mdr.rgbmax = 25.0;
    mdr.saltcon = 0.0;
    mdr.offset = constants::unset_real;
    mdr.gbneckscale = constants::unset_real;
    mdr.surften = 0.005;
    mdr.gamma_ln = 0.0;
    mdr.extdiel = 78.5;
    mdr.intdiel = 1.0;
    // These three stay in force for a GB model without a row in the table of gb_constants; for
    // models 2, 5 and 7 they are replaced there.
    mdr.gbalpha = 1.0;
    mdr.gbbeta = 0.0;
    mdr.gbgamma = 0.0;
    mdr.sinrtau = 1.0;
    mdr.cut_inner = 8.0;
    mdr.clambda = 0.0;
    mdr.restraint_wt = 0.0;
    mdr.solvph = 7.0;
    mdr.solve = -0.22;
    mdr.skmin = 50.0;
    mdr.skmax = 100.0;
    mdr.vfac = 0.0;
    mdr.gamma_ten = 0.0;
    // element parameters of the neck GB model
    mdr.gbalphah = 0.78844;
    mdr.gbbetah = 0.798699;
    mdr.gbgammah = 0.437334;
    mdr.gbalphac = 0.733756;
    mdr.gbbetac = 0.506378;
    mdr.gbgammac = 0.205844;
    mdr.gbalphan = 0.503364;
    mdr.gbbetan = 0.316828;
    mdr.gbgamman = 0.192915;
    mdr.gbalphaos = 0.867814;
    mdr.gbbetaos = 0.876635;
    mdr.gbgammaos = 0.387882;
    mdr.gbalphap = 0.418365;
    mdr.gbbetap = 0.290054;
    mdr.gbgammap = 0.1064245;
    mdr.sh = 1.425952;
    mdr.sc = 1.058554;
    mdr.sn = 0.733599;
    mdr.so = 1.061039;
    mdr.ss = -0.703469;
    mdr.sp = 0.5;
    // nucleic-acid screening and element parameters
    mdr.screen_hnu = 1.696538;
    mdr.screen_cnu = 1.268902;
    mdr.screen_nnu = 1.4259728;
    mdr.screen_onu = 0.1840098;
    mdr.screen_pnu = 1.5450597;
    mdr.gb_alpha_hnu = 0.53705;
    mdr.gb_beta_hnu = 0.362861;
    mdr.gb_gamma_hnu = 0.116704;
    mdr.gb_alpha_cnu = 0.33167;
    mdr.gb_beta_cnu = 0.196842;
    mdr.gb_gamma_cnu = 0.093422;
    mdr.gb_alpha_nnu = 0.686311;
    mdr.gb_beta_nnu = 0.463189;
    mdr.gb_gamma_nnu = 0.138722;
    mdr.gb_alpha_onu = 0.606344;
    mdr.gb_beta_onu = 0.463006;
    mdr.gb_gamma_onu = 0.142262;
    mdr.gb_alpha_pnu = 0.418365;
    mdr.gb_beta_pnu = 0.290054;
    mdr.gb_gamma_pnu = 0.1064245;
}

// Fills the box, cap and mask options. ntb and cut start as markers since their defaults follow
// from ntp and igb; cut is a real and so has a marker of its own, apart from the integer one.
void box_and_text_defaults() {
    boxi.ntb = unset;
    boxi.natcap = 0;
    boxi.nmr_box_count = 0; // water-shell type of the restraint set-up
    boxr.vdwscale = 1.0;
    boxr.cut = constants::no_input_value_float;
    boxr.dielc = 1.0;
    boxr.cutcap = boxr.xcap = boxr.ycap = boxr.zcap = 0.0;
    boxr.fcap = 1.5;
    boxr.xlorth = boxr.ylorth = boxr.zlorth = -1.0;
    boxr.xorth = boxr.yorth = boxr.zorth = 47114711.0;
    boxr.forth = 1.5;
    boxr.nmr_box_scale = 1.0; // water-shell scale of the restraint set-up

    memory_module::memory.ibelly = 0;
    memory_module::memory.mxsub = 1;

    // The list holds addresses because a braced list copies its elements; listing the masks
    // themselves would not reach the stored texts. A new mask option has to be added here, or its
    // text from an earlier run in the same process would remain.
    for (run_options::Mask_text* m :
         {&mds.restraintmask, &mds.bellymask, &mds.tgtfitmask, &mds.tgtrmsmask, &mds.noshakemask,
          &mds.crgmask, &mds.iwrap_mask})
        *m = "";
}

// Resets options that live in the modules of their methods instead of in mdi or mdr. They are
// globals that outlast a run, so each needs an explicit assignment even where its initial value
// would already be the same.
void method_option_defaults() {
    auto& nmr1 = restraints::nmr1;
    nmr1.scalm = 100.0;
    nmr1.pencut = 0.1;
    nmr1.tausw = 0.1;
    nmr1.nmropt = 0;
    nmr1.noeskp = 1;
    nmr1.iscale = 0;
    nmr1.ipnlty = 1;
    nmr1.jar = 0;
    restraints::methylr.omega = 500.0;
    restraints::methylr.taumet = 1.0e-4;
    restraints::tmd_int.itgtmd = 0;
    restraints::tmd_real.tgtrmsd = 0.0;
    restraints::tmd_real.tgtmdfrc = 0.0;

    auto& sg = sgld::sgldr;
    sg.sgft = sg.sgff = sg.sgfg = sg.tempsg = 0.0;
    sg.tsgavg = 0.2;
    sg.tsgavp = 2.0;
    sg.sgsize = 3.0;
    sgld::isgld = 0;
    // Start 1 with end 0 spans the whole system, as an end of 0 stands for the last atom.
    sgld::isgsta = 1;
    sgld::isgend = 0;
    sgld::sgtype = 1;
    sgld::sgmask = ":*";

    namespace fio = file_io_dat;
    fio::ntpr = 50;
    // Zero asks restart_interval to work out the interval from the run length; a nonzero value
    // from input is kept unless nstlim is 0.
    fio::ntwr = 0;
    fio::ntwx = fio::ntwv = fio::ntwf = fio::ntwe = 0;
    fio::ntave = 0;
    fio::ioutfm = 1;
    fio::ntwprt = 0;
    fio::plumed = 0;
    fio::plumedfile = "plumed.dat";
    fio::mdin_ewald = fio::mdin_pb = fio::mdin_amoeba = fio::mdin_pol_gauss = false;

    nose_hoover_module::nchain = 1;
    md_scheme::ischeme = 0;
    md_scheme::ithermostat = 0;
    md_scheme::therm_par = 0.0;
    nbips::ips = 0;
    nbips::raips = -1.0;
    nbips::mipsx = nbips::mipsy = nbips::mipsz = -1;
    nbips::mipso = 4;
    nbips::gridips = 2;
    nbips::dvbips = 1.0e-8;
    emap::gammamap = 1.0;
    linear_response::ilrt = 0;
}

void method_module_defaults() {
    pimd_vars::ipimd = 0;
    pimd_vars::itimass = 0;
    // Without these a second run in one process would take the last run's centroid options.
    cmd_vars::adiab_param = 1.0;
    cmd_vars::eq_cmd = false;
    cmd_vars::restart_cmd = false;
    neb_vars::ineb = 0;
    stack::lastrst = 1;
    stack::lastist = 1;
    constantph::mccycles = 1;
    constante::mccycles_e = 1;
    crg_reloc::ifcr = 0;
    crg_reloc::cropt = 0;
    crg_reloc::crcut = 3.0;
    crg_reloc::crskin = 2.0;
    crg_reloc::crin = "";
    crg_reloc::crprintcharges = 0;
    amd_mod::iamd = amd_mod::iamdlag = amd_mod::w_amd = amd_mod::igamd = 0;
    amd_mod::ethreshd = amd_mod::alphad = amd_mod::ethreshp = amd_mod::alphap = 0.0;
    amd_mod::ethreshd_w = amd_mod::alphad_w = amd_mod::ethreshp_w = amd_mod::alphap_w = 0.0;
    scaledmd_mod::scaledmd = 0;
    scaledmd_mod::scaledmd_lambda = 0.0;
    amoeba_mdin::iamoeba = 0;
    // The bead count sizes every per-atom block: a later run never inherits it.
    amoeba_mdin::am_nbead = 1;
    pol_gauss_mdin::ipgm = 0;
    linear_response::lrt_interval = 50;
    linear_response::lrtmask = "";
    zund_mod::zund_do_calc = 0;
}

} // namespace

// The five groups write separate variables, so their order among themselves is free. Calling this
// after input has been stored would discard that input.
void run_option_defaults() {
    integer_option_defaults();
    real_option_defaults();
    box_and_text_defaults();
    method_option_defaults();
    method_module_defaults();
}

// Settles ntwr from nstlim and numexchg, so both must be final. With nstlim 1000 an unset ntwr
// becomes 1000 without exchanges and 5000 with numexchg 5. With nstlim 100000 and numexchg 50000
// the product 5000000000 does not fit, and ntwr becomes 2147483647. A run of zero steps gets 1
// whatever was asked, so the interval is never left at zero, which could not serve as a divisor.
void restart_interval() {
    int& ntwr = file_io_dat::ntwr;
    if (mdi.nstlim == 0) {
        ntwr = 1;
    } else if (ntwr == 0) {
        // Computed wide: a product past 32 bits would wrap into a meaningless interval.
        const long long product = static_cast<long long>(mdi.nstlim) * mdi.numexchg;
        if (mdi.numexchg == 0)
            ntwr = mdi.nstlim;
        else if (product > 2147483647LL || product < -2147483648LL)
            ntwr = 2147483647;
        else
            ntwr = static_cast<int>(product);
    }
    if (ntwr == 0)
        ntwr = mdi.nstlim;
    if (ntwr == 0)
        ntwr = 1;
}

// Makes ipb and igb agree when only one of them asks for Poisson-Boltzmann: igb 10 alone sets ipb
// to 2, and a nonzero ipb with igb 0 sets igb to 10. A nonzero ipb beside another nonzero igb,
// such as 5, is left as it is.
void couple_gb_pb() {
    if (mdi.ipb == 0 && mdi.igb == 10)
        mdi.ipb = 2;
    if (mdi.ipb != 0 && mdi.igb == 0)
        mdi.igb = 10;
}

// Replaces the markers in ntb, ntxo and cut, then checks the cut-off. It relies on couple_gb_pb
// having run: with ipb 2 and igb still 0, it would choose ntb 1 and cut 8.0 where igb 10 gives ntb
// 0 and cut 9999.0.
void periodicity_markers() {
    // Constant pressure is tested first, so ntp above 0 gives 2 even when igb is set as well;
    // otherwise a positive igb gives 0 and the remaining case gives 1.
    if (boxi.ntb == unset)
        boxi.ntb = mdi.ntp > 0 ? 2 : (mdi.igb > 0 ? 0 : 1);
    if (mdi.ntxo == unset)
        mdi.ntxo = 2;
    // Exact comparison of reals works here because the marker is stored and compared without any
    // arithmetic in between.
    if (boxr.cut == constants::no_input_value_float)
        boxr.cut = mdi.igb != 0 ? 9999.0 : 8.0;
    // Squared later, a negative cut-off would pass for a positive one.
    if (!(std::isfinite(boxr.cut) && boxr.cut > 0.0))
        fatal_line(" &cntrl: cut = " + value_checks::number_text(boxr.cut) +
                   " is not a positive number of Angstrom");
}

// Sets the QM/MM flag and its two GB flags from the switch; a switch of zero or below counts as
// off and succeeds. False comes back only for QM/MM together with Poisson-Boltzmann, and the flags
// are already set by then, so a caller must go by the result and not by ifqnt.
bool qmmm_switches(int qm_switch) {
    auto& nml = qmmm_module::qmmm_nml;
    if (qm_switch <= 0) {
        // The QM GB flags are cleared too, so that an earlier QM/MM set-up leaves nothing behind.
        nml.ifqnt = 0;
        qmmm_module::qm_gb.salt_on = 0;
        qmmm_module::qm_gb.alpb_on = 0;
        return true;
    }
    nml.ifqnt = 1;
    qmmm_module::qm_gb.salt_on = mdr.saltcon != 0.0 ? 1 : 0;
    qmmm_module::qm_gb.alpb_on = mdi.alpb == 1 ? 1 : 0;
    // Testing both options catches either spelling of the request, whether or not couple_gb_pb has
    // brought them into line.
    if (mdi.ipb != 0 || mdi.igb == 10) {
        units::write(6, "(1x,a,/)",
                     {"QMMM is not compatible with Poisson Boltzmann (igb=10 or ipb/=0)."});
        return false;
    }
    return true;
}

// Fills in the GB constants for the model named by igb or hybridgb, so both must be final. offset
// and gbneckscale change only while they hold the marker, whereas the three scaling values are
// overwritten for a listed model even if input gave them.
void gb_constants() {
    const bool neck = mdi.hybridgb == 8 || mdi.igb == 8;
    if (mdr.offset == constants::unset_real)
        mdr.offset = neck ? 0.195141 : 0.09;
    if (mdr.gbneckscale == constants::unset_real)
        mdr.gbneckscale = neck ? 0.826836 : 0.361825;

    struct Scaling {
        int model;
        double alpha, beta, gamma;
    };
    // Rows are tried in this order without stopping at a match, so when igb and hybridgb name two
    // different rows the later one stays: 2 and 5 together end with the values of 5, whichever
    // option holds which.
    static constexpr Scaling scalings[] = {
        {2, 0.8, 0.0, 2.90912499999},
        {5, 1.0, 0.8, 4.85},
        {7, 1.09511284, 1.90792938, 2.50798245},
    };
    for (const Scaling& s : scalings) {
        if (mdi.igb != s.model && mdi.hybridgb != s.model)
            continue;
        mdr.gbalpha = s.alpha;
        mdr.gbbeta = s.beta;
        mdr.gbgamma = s.gamma;
    }
}

// Derives four flags from ips and adjusts the Ewald settings to them. ips 1 sets teips and tvips,
// 2 only teips, 3 only tvips; 4, 5 and 6 do the same in that order and also set the matching
// teaips or tvaips. The Ewald input must already be stored, because its method settings are
// overwritten here and its grid sizes are read.
void ips_switches() {
    using namespace nbips;
    teips = tvips = teaips = tvaips = 0;
    // teaips and tvaips come first because teips and tvips are built from them.
    tvaips = ips == 4 || ips == 6 ? 1 : 0;
    teaips = ips == 4 || ips == 5 ? 1 : 0;
    tvips = tvaips != 0 || ips == 1 || ips == 3 ? 1 : 0;
    teips = teaips != 0 || ips == 1 || ips == 2 ? 1 : 0;
    if (teips != 0) {
        ewald::ewcntrl.use_pme = 0;
        ewald::eedctab.eedmeth = 6;
    }
    if (tvips != 0) {
        ewald::ewcntrl.vdwmeth = 2;
        // use_pme may just have been cleared above, so ips 4 never gets here; only ips 6 with PME
        // still on takes over the PME grid and order. In other cases mipsx, mipsy, mipsz and mipso
        // keep what defaults or input gave them.
        if (ewald::ewcntrl.use_pme != 0 && tvaips != 0) {
            mipsx = ewald::pme_size.nfft1;
            mipsy = ewald::pme_size.nfft2;
            mipsz = ewald::pme_size.nfft3;
            mipso = ewald::pme_size.order;
        }
    }
}

// Sets the residue name first, then the oxygen and the two hydrogens, replacing all four names at
// once.
void default_water_names() {
    mds.water_names = {Word4("WAT"), Word4("O"), Word4("H1"), Word4("H2")};
}

} // namespace kestro::option_pass

#include "kestro/ewald/ewald_info.h"

#include <cmath>

#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_cntrl.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/input_checks.h"
#include "lib/constants.h"

namespace kestro::ewald {

namespace {

using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

// Option values without a record member of their own.
struct Local_options {
    int gridpointers = 1;
};

// Box and method by the run's periodicity, then every option default.
void ewald_defaults(Local_options& local) {
    Unitcell_rec& uc = unitcell;
    if (boxi.ntb != 0) {
        eedctab.eedmeth = 1;
        ewcntrl.periodic = 1;
        ewcntrl.use_pme = 1;
    } else if (mdi.igb == 0 && mdi.ipb == 0) {
        uc.a = uc.b = uc.c = 90.0;
        uc.alpha = uc.beta = uc.gamma = 90.0;
        eedctab.eedmeth = 4;
        ewcntrl.periodic = 0;
        ewcntrl.use_pme = 0;
    }
    uc.cutoffnb = boxr.cut;
    const bool static_vacuum = mdi.imin != 0 && boxi.ntb <= 0;
    pme_pars_real.dsum_tol = 1.0e-5;
    pme_pars_real.ew_coeff = 0.0;
    pme_pars_real.rsum_tol = 5.0e-5;
    pme_pars_real.maxexp = 0.0;
    uc.skinnb = static_vacuum ? 0.0 : 2.0;
    inddipr.diptol = 1.0e-4;
    inddipr.dipmass = 0.33;
    inddipr.diptau = 11.0;
    pme_size.nfft1 = pme_size.nfft2 = pme_size.nfft3 = 0;
    pme_size.order = 4;
    pme_size.mlimit = {0, 0, 0};
    ewcntrl.opt_infl = 1;
    ewcntrl.ischrgd = constants::unset_ipol;
    ewcntrl.verbose = 0;
    ew_upd.nbflag = static_vacuum ? 0 : 1;
    ew_upd.nbtell = 0;
    ewcntrl.netfrc = constants::no_input_value;
    ewcntrl.ew_type = 0;
    ewcntrl.vdwmeth = 1;
    eedctab.ee_type = 1;
    tabpars.eedtbdns = 5000.0;
    inddipi.maxiter = 20;
    inddipi.indmeth = 3;
    inddipi.irstdip = 0;
    inddipi.nquench = 0;
    inddipi.short_diptau = 0;
    ewcntrl.frameon = 1;
    ewcntrl.chngmask = 1;
    ewcntrl.scaldip = 1;
    local.gridpointers = 1;
}

void derived_ewald_options(const Local_options& local) {
    if (mdr.fswitch > 0.0)
        ewcntrl.vdwmeth = 0;
    if (ewcntrl.netfrc == constants::no_input_value)
        ewcntrl.netfrc = (mdi.imin == 0 || mdi.imin == 6) ? 1 : 0;
    else if (mdi.imin != 0 && ewcntrl.netfrc != 0)
        ewcntrl.netfrc = 0;
    nogrd_flags.nogrdptrs = local.gridpointers != 1 ? 1 : 0;
}

bool right_angle(double angle) {
    return std::abs(angle - 90.0) <= 1.0e-5;
}

} // namespace

void load_ewald_info(int ntp, int csurften) {
    Local_options local;
    ewald_defaults(local);
    derived_ewald_options(local);

    Unitcell_rec& uc = unitcell;
    boxr.box = {uc.a, uc.b, uc.c};
    if (ntp > 1 && !(right_angle(uc.alpha) && right_angle(uc.beta) && right_angle(uc.gamma)) &&
        csurften >= 0)
        kestro_bomb("read_ewald", "Cannot do non-isotropic scaling unless orthorhombic",
                    "use ntp=1 if angles are not 90 degrees.");

    if (ew_upd.nbflag == 1 || uc.skinnb > 1.0e-10) {
        uc.cutlist = uc.cutoffnb + uc.skinnb;
        uc.filter_cut = uc.cutoffnb;
    } else {
        uc.cutlist = uc.cutoffnb;
        uc.filter_cut = static_cast<double>(1.4f) * uc.cutoffnb;
    }
    if (eedctab.ee_type == 1)
        tabpars.erfc_arg_scale = pme_pars_real.ew_coeff;
    else if (eedctab.ee_type == 2)
        tabpars.erfc_arg_scale = 1.0 / uc.cutoffnb;
}

} // namespace kestro::ewald

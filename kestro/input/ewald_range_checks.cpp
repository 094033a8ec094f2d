/*
 * Holds the accepted limits of the periodic-electrostatics options as one call per value, grouped
 * so that the caller can run each group once its inputs are set. The values are read from shared
 * state at the time of the call and are not changed here. Because a failed check ends the run, the
 * first bad value in a group is the only one reported.
 */
#include "kestro/input/ewald_range_checks.h"

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/nbips.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/short_ene.h"
#include "kestro/ewald/unitcell.h"

namespace kestro {

void ewald_skin_check() {
    float_legal_range("skinnb: (nonbond list skin) ", ewald::unitcell.skinnb, 0.0, 5.0);
}

void ewald_list_cut_check() {
    // The upper limit is the cell's own sphere, not a constant, so unitcell must be filled in
    // beforehand. A skin of 2 with a cut-off of 8 needs a sphere of at least 10.
    const auto& uc = ewald::unitcell;
    float_legal_range("skinnb+cutoffnb: (nonbond list cut) ", uc.skinnb + uc.cutoffnb, 0.0,
                      uc.sphere);
}

void ewald_parameter_checks() {
    using namespace ewald;
    const auto& uc = unitcell;
    float_legal_range("a: (unit cell size) ", uc.a, 1.0, 1000.0);
    float_legal_range("b: (unit cell size) ", uc.b, 1.0, 1000.0);
    float_legal_range("c: (unit cell size) ", uc.c, 1.0, 1000.0);
    float_legal_range("alpha: (unit cell angle) ", uc.alpha, 30.0, 150.0);
    float_legal_range("beta: (unit cell angle) ", uc.beta, 30.0, 150.0);
    float_legal_range("gamma: (unit cell angle) ", uc.gamma, 30.0, 150.0);
    // The upper limit comes from the spline code, so raising bspl_maxorder there widens this check
    // as well.
    int_legal_range("order: (interpolation order) ", pme_size.order, 3, ew_bspline::bspl_maxorder);
    opt_legal_range("verbose: ", ewcntrl.verbose, 0, 4);
    opt_legal_range("netfrc: ", ewcntrl.netfrc, 0, 1);
    opt_legal_range("nbflag: ", ew_upd.nbflag, 0, 1);
    opt_legal_range("nbtell: ", ew_upd.nbtell, 0, 2);
    opt_legal_range("ew_type: ", ewcntrl.ew_type, 0, 1);
    opt_legal_range("vdwmeth: ", ewcntrl.vdwmeth, 0, 2);
    opt_legal_range("eedmeth: ", eedctab.eedmeth, 1, 7);
    opt_legal_range("ee_type: ", eedctab.ee_type, 1, 2);
    opt_legal_range("maxiter: ", inddipi.maxiter, 1, 50);
    opt_legal_range("indmeth: ", inddipi.indmeth, 0, 3);
    opt_legal_range("fix_quad: ", ewcntrl.fix_quad, 0, 1);
}

void ewald_table_checks() {
    using namespace ewald;
    float_legal_range("eedtbdns: (erfc table density) ", tabpars.eedtbdns, 100.0, 25000.0);
    // The direct-space kernels implement a fixed set of methods; refuse the rest here. AMOEBA's
    // dipoles with isotropic periodic sums take no direct-sum method at all.
    const bool amoeba_ips = amoeba_mdin::iamoeba == 1 && nbips::ips != 0;
    // Passing 0 for induced tells the check that no dipole method is in use.
    check_direct_options(eedctab.eedmeth, amoeba_ips ? 0 : ewcntrl.induced);
}

} // namespace kestro

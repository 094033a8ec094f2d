/*
 * Sets up the options of a PB run: it restores the defaults, reads the pb group from the input
 * unit, checks and reconciles the values, and converts them to the units the solver works in. The
 * options live in module variables shared with the rest of the PB code, while a few keys needed
 * only during reading sit in a local Pb_reading_keys passed from step to step. Conflicts are
 * either repaired with a message or end the run. The steps depend on their order, because later
 * checks test values that earlier ones may have reset, and the conversion comes after the checks
 * that compare input units.
 */
#include "solvix/pb_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/option_group.h"
#include "kestro/core/run_options.h"
#include "kestro/core/value_checks.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/density_surface.h"
#include "solvix/dispersion_cavity.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"

namespace kestro::poisson_boltzmann {

namespace {

namespace sa = solvent_accessibility;
namespace np = dispersion_cavity;
namespace ds = density_surface;
using pb_module::pb_mdi;
using pb_module::pb_mdl;
using run_options::mdi;

constexpr int log_unit = 6;
constexpr int mdin_unit = 5;
constexpr std::string_view here = " PB Bomb in pb_read(): ";

void say(std::string_view line) {
    units::write_line(log_unit, line);
}

[[noreturn]] void bomb(std::string_view text) {
    fatal_line(std::string(here) + std::string(text));
}

// The shortest text that reads back as `v`.
std::string number_text(double v) {
    // The shortest form of a double takes at most 24 characters, so 32 are enough and the error
    // code of to_chars need not be tested.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Written as a negated comparison so that a NaN fails as well; v <= 0.0 would let it through.
void positive(std::string_view key, double v) {
    if (!(v > 0.0))
        bomb(std::string(key) + " must be positive, not " + number_text(v));
}

// Both limits are allowed values.
void in_range(std::string_view key, std::int32_t v, std::int32_t lo, std::int32_t hi) {
    if (v < lo || v > hi)
        bomb(std::string(key) + " = " + std::to_string(v) + " is outside " + std::to_string(lo) +
             " to " + std::to_string(hi));
}

// A box counts only if it has a positive extent along all three axes, so the default limits of
// zero select nothing. A mask that is not blank is enough by itself.
bool focusing_region_selected() {
    return !ligandmask.blank() || (xmax - xmin > 0.0 && ymax - ymin > 0.0 && zmax - zmin > 0.0);
}

// The options are module variables that outlive a call, so they are set back here before the group
// is read; otherwise a key absent from the input would keep its value from the previous read. A
// new key in pb_group needs its default here.
void defaults(Pb_reading_keys& k) {
    epsin = 1.0;
    epsout = 80.0;
    epsmem = 0.0;
    epsmemb = 0.0;
    istrng = 0.0;
    pbtemp = 300.0;
    ivalence = 1.0;
    pbkappa = 0.0;
    npbopt = 0;
    solvopt = 1;
    accept = 0.001;
    laccept = 0.1;
    maxitn = 100;
    fmiccg = 0.9;
    fmiccg2 = 0.9;
    wsor = 1.9;
    lwsor = 1.95;
    bcopt = 5;
    // The value -1 marks eneopt and dbfopt as not given; energy_and_force_options turns it into a
    // real choice.
    eneopt = -1;
    dbfopt = -1;
    frcopt = 0;
    intopt = 1;
    mpopt = 0;
    lmax = 80;
    augtoltype = 1;
    augtol = 0.00001;
    augctf = 0.0;

    k = Pb_reading_keys{};
    nfocus = 2;
    fscale = 8;
    nbuffer = 0;
    fillratio = 2.0;
    fold16 = 0;
    offx = offy = offz = 0.0;
    rxm = rym = rzm = 0;
    rgox = rgoy = rgoz = 0.0;
    // The cut-offs are plain lengths from here until derived_values squares them.
    cutfd = 5.0;
    cutnb = 0.0;
    cutsa = 9.0;
    sepbuf = 4.0;
    ligandmask = "";
    buffer = 8.0;
    xmin = ymin = zmin = xmax = ymax = zmax = 0.0;

    sa::dprob = 1.4;
    sa::iprob = 2.0;
    sa::mprob = 2.7;
    sa::sprob = 0.557;
    sa::vprob = 1.3;
    sa::radiopt = 1;
    sa::radiscale = 1.0;
    sa::protscale = 1.0;
    sa::radires = "";
    sa::radinc = 0.798;
    sa::expthresh = 0.08;
    sa::arcres = 0.25;
    sa::maxsph = 400;
    sa::maxarc = 512;
    sa::maxarcdot = 1500;
    sa::maxtri = 10;
    sa::triopt = 1;
    sasopt = 0;
    saopt = 0;
    smoothopt = 1;
    np::npopt = 2;
    np::decompopt = 2;
    np::use_rmin = 1;
    np::use_sav = 1;
    np::rhow_effect = 1.129;
    np::cavity_surften = 0.0378;
    np::cavity_offset = -0.5692;

    membraneopt = 0;
    mthick = 40.0;
    mctrdz = 0.0;
    poretype = 1;
    poreradi = 6.0;
    phiform = 0;
    outlvlset = false;
    outmlvlset = false;
    isurfchg = 0;
    prt_srfcrg = 0;
    ds::mlses_rdfeature = 0;
    ds::mlses_rdfunction = 0;
    ds::mlses_bench = 0;
    ds::bench_opt = 3;
    ds::grad_opt = 0;

    // From here to mlses_opt the variables are not keys of the group, so the input cannot change
    // them directly. That makes cutres = 99.9 a fixed upper limit for the cut-offs in cutoffs().
    level = 1;
    lastp = 0;
    cutres = 99.9;
    pbgamma_int = 1.0;
    pbgamma_ext = 65.0;
    outphi = 0;
    scalerf = 0;
    ligand = 0;
    epslow = epshigh = 0.0;
    savh.fill(0.0);
    savbcopt.fill(0);
    savxm.fill(1);
    savym.fill(1);
    savzm.fill(1);
    savxmym.fill(1);
    savxmymzm.fill(1);
    savgox.fill(0.0);
    savgoy.fill(0.0);
    savgoz.fill(0.0);
    np::donpsa = 1;
    ds::mlses_opt = 0;

    // The record is replaced as a whole, which also clears its other members. This has to happen
    // before the read, because npbgrid, nsnba, ndofd and ndosas are keys stored in it.
    pb_mdi = pb_module::Pb_mdi_rec{};
    pb_mdi.pb_reserved = 100;
    pb_mdi.npbgrid = 1;
    pb_mdi.reslist_freq = 1;
    pb_mdi.nsnba = 1;
    pb_mdi.reslist_due = 1;
    pb_mdi.atmlist_due = 1;
    pb_mdi.ndofd = 1;
    pb_mdi.ndosas = 1;
    pb_mdl = pb_module::Pb_mdl_rec{false, true, true, true};
}

// Changes the defaults when imin is 0 or more than one cycle is asked for by maxcyc. It runs
// before the group is read, so a key given in the input still wins over these values.
void dynamics_adjustment(Pb_reading_keys& k) {
    if (mdi.imin != 0 && mdi.maxcyc <= 1)
        return;
    k.space = 0.25;
    sa::arcres = 0.125;
    smoothopt = 1;
    nfocus = 2;
    fscale = 4;
    eneopt = 2;
    // This 6 does not last with the frcopt of 2 set next: unless the input changes frcopt,
    // energy_and_force_options resets bcopt to 7.
    bcopt = 6;
    frcopt = 2;
    if (mdi.imin == 0)
        fmiccg = -0.3;
}

// Without a pb group in the input the defaults stand. The rewind lets the search start at the top
// of the unit, wherever earlier reads stopped. Only a read error ends the run; another status
// passes on.
void read_group(Pb_reading_keys& k) {
    if (!file_io_dat::mdin_pb)
        return;
    units::rewind(mdin_unit);
    const option_group::Result r = option_group::read(mdin_unit, pb_group(k));
    if (r.status == option_group::Status::read_error) {
        say(r.message);
        mexit(log_unit, 1);
    }
}

// Values that size tables, index them or divide.
void key_checks(Pb_reading_keys& k) {
    // The group is built again for its bindings, which point at the live variables, so this scan
    // covers each real key without a second list. The kind test is what makes the cast to double
    // valid.
    const option_group::Group group = pb_group(k);
    for (const option_group::Binding& b : group.bindings())
        if (b.kind == option_group::Kind::real64) {
            const double v = *reinterpret_cast<const double*>(b.base);
            if (!std::isfinite(v))
                bomb(b.key + " is not a finite number");
        }
    // pbtemp and epsout are divisors in the Debye-Hueckel parameter and space is one in the buffer
    // width, so zero must be stopped before derived_values.
    positive("pbtemp", pbtemp);
    positive("epsin", epsin);
    positive("epsout", epsout);
    positive("space", k.space);
    positive("ivalence", ivalence);
    // The Debye-Hueckel parameter is the square root of the ionic strength.
    if (istrng < 0.0)
        bomb("istrng (ionic strength, mM) must be zero or positive, not " + number_text(istrng));
    in_range("mpopt", mpopt, 0, 2);
    in_range("decompopt", np::decompopt, 1, 3);
    in_range("sasopt", sasopt, 0, 3);
    if (pb_mdi.npbgrid < 1)
        bomb("npbgrid = " + std::to_string(pb_mdi.npbgrid) + " must be at least 1");
}

void membrane(const Pb_reading_keys& k) {
    if (membraneopt == 0) {
        // With no membrane both keys are overwritten with 1.0 and the rest is skipped, so values
        // given for them in the input have no effect.
        epsmem = epsmemb = 1.0;
        return;
    }
    if (membraneopt < 0 || membraneopt > 3)
        bomb("membrane option not supported ");
    in_range("poretype", poretype, 0, 1);
    // Zero means that epsmem was not given. Then epsmemb serves as a second name for it, and 1.0
    // is taken if that is zero too.
    if (epsmem == 0.0)
        epsmem = epsmemb != 0.0 ? epsmemb : 1.0;
    // Both sides are still relative permittivities here; after derived_values the lower limit of
    // 1.0 would no longer fit their unit.
    if (epsmem < 1.0 || epsmem > epsout)
        bomb("membrane eps is currently limited to values between 1.0 and epsout");
    if (mdi.ipb > 2)
        bomb("membrane setup is only compatible with ipb=1 or 2");
    if (mdi.ipb == 2 && sasopt <= 1)
        bomb("membrane SAS and SES are only compatible with ipb=1");
    // The defaults are nfocus 2 and bcopt 5, so a membrane input has to set nfocus = 1 and bcopt =
    // 10 itself. These two are not repaired but stop the run.
    if (nfocus != 1)
        bomb("membrane setup is only compatible with nonfocussing FDPB");
    if (bcopt != 10)
        bomb("membrane setup is only compatible with the periodic boundary");
    // The same range is demanded again by solver_checks for bcopt 10, but here a value outside it
    // is replaced by 1 instead of ending the run.
    if (solvopt < 1 || solvopt > 4) {
        say(" PB Info in pb_read(): membrane setup requires a periodic solver");
        solvopt = 1;
    }
    if (eneopt > 1 || frcopt > 0) {
        say(" PB Info in pb_read(): membrane setup is only compatible with eneopt=1 and frcopt=0");
        eneopt = 1;
        frcopt = 0;
    }
    // With space = 0.5 the threshold is 6, so the default cutfd of 5 becomes 7 and cutnb becomes
    // 99. That stays just below cutres = 99.9 and passes the later test in cutoffs().
    if (cutfd <= 12.0 * k.space) {
        say(" PB Info in pb_read(): membrane setup requires a normal cutfd, cutnb");
        cutfd = 14.0 * k.space;
        cutnb = 99.0;
    }
}

void surface_and_arcs(const Pb_reading_keys& k) {
    if (mdi.ipb == 1 && sasopt == 2)
        bomb("the smooth density surface must be built with a level set funtion (ipb > 1)");
    // The arc resolution may be at most half the grid spacing: for space = 0.25, an arcres of 0.25
    // is lowered to 0.125.
    if (sa::arcres > k.space / 2.0) {
        sa::arcres = k.space / 2.0;
        units::write(
            log_unit, "(a,f12.4)",
            {" SOLVIX Warning in pb_read(): arcres is too big and is reset to", sa::arcres});
    }
    // The default 1500 is taken as not given, even if the input states it, and grows with the
    // resolution: arcres 0.25 gives 3000 and 0.125 gives 6000. It must follow the reset of arcres
    // above to use the final value.
    if (sa::maxarcdot == 1500)
        sa::maxarcdot = static_cast<std::int32_t>(1500 * std::lround(0.5 / sa::arcres));
}

void probe_radii(const Pb_reading_keys& k) {
    if (sa::dprob > sa::mprob)
        say(" SOLVIX Warning in pb_read(): membrane probe is smaller than solvent probe");
    // An ion probe smaller than the solvent probe is fatal only for sasopt 1; otherwise it is
    // reported, and derived_values then takes the larger radius for the buffer.
    if (sa::dprob > sa::iprob) {
        if (sasopt == 1)
            bomb("ion probe cannot be smaller than solvent prob when the SAS is used (sasopt = 1)");
        say(" SOLVIX Warning in pb_read(): ion probe is smaller than solvent prob");
    }
    // The same condition, equality included, is a warning for ipb 1 and ends the run for ipb 2.
    if (mdi.ipb == 1 && sa::dprob <= k.space) {
        say(" SOLVIX Warning in pb_read(): setting grid spacing larger than solvent probe");
        say("may cause numerical instability if ipb=1");
    }
    if (mdi.ipb == 2 && sa::dprob <= k.space)
        bomb("solvent probe cannot be smaller than grid spacing if ipb=2");
    if ((sasopt == 0 || sasopt == 2) && sa::dprob < 0.1) {
        units::write(log_unit, "(a,/,a,f9.3)",
                     {" PB Bomb in pb_read(): solvent probe cannot be too small ",
                      "   for solvent excluded surface or density surface", sa::dprob});
        mexit(log_unit, 1);
    }
}

void methods_and_focusing() {
    if (mdi.ipb <= 0)
        bomb("ipb can only be larger than or equal to 1.");
    // Zero is left alone; any other value becomes 10.
    if (mdi.igb != 0 && mdi.igb != 10)
        mdi.igb = 10;
    // For ipb 4 to 6 the boundary condition and the focusing are repaired, but salt and a focusing
    // region stop the run, since dropping them would change the problem that was asked for.
    if (mdi.ipb >= 4 && mdi.ipb <= 6) {
        if (bcopt != 2 && bcopt != 6) {
            bcopt = 2;
            say(" PB Info in pb_read(): bcopt has been reset to 2 with ipb=4/5/6");
        }
        if (nfocus != 1) {
            nfocus = 1;
            say(" PB Info in pb_read(): nfocus has been reset to 1 with ipb=4/5/6");
        }
        if (istrng != 0.0)
            fatal_line(" PB Info in pb_read(): ipb=4/5/6 cannot handle the salt solution");
        if (focusing_region_selected())
            fatal_line("IIM/AUG/ANAIIM doesn't work with ligandmask.");
    }
    // Each coarser level has fscale times the spacing of the next finer one, so a factor of 1 or
    // less would give no coarser grid. membrane() has already tested nfocus, so this reset comes
    // too late to satisfy it.
    if (nfocus > 1 && fscale <= 1) {
        say(" PB Info in pb_read(): nfocus reset to 1 due small fscale.");
        nfocus = 1;
    }
    // The per-level tables hold two levels.
    in_range("nfocus", nfocus, 1, max_levels);
}

void nonpolar_model() {
    if (pb_mdi.pqr_input != 0 && mdi.inp == 2)
        bomb("PQR input cannot be used with inp=2.");
    // mdi.inp decides the nonpolar model and replaces an npopt read from the group.
    np::npopt = mdi.inp;
    if (mdi.inp == 1) {
        if (np::use_sav == 1)
            np::use_sav = 0;
        if (np::use_rmin == 1)
            np::use_rmin = 0;
        // Rounding to four decimals recognises the inp = 2 default despite binary representation:
        // 0.557 gives 5570. A value typed as 0.557 is treated the same as an untouched default.
        // The two tests below work likewise.
        if (std::lround(sa::sprob * 10000.0) == 5570) {
            say(" SOLVIX Warning in pb_read(): sprob=0.557 is optimized for inp=2 and  should not "
                "be used with inp=1. It has been reset to 1.4.");
            sa::sprob = 1.4;
        }
        if (std::lround(np::cavity_surften * 10000.0) == 378) {
            say(" SOLVIX Warning in pb_read(): cavity_surften=0.0378 is optimized for inp=2  and "
                "should not be used with inp=1. It has been reset to 0.005000.");
            // The single-precision constant widens to about 0.00499999989, not to the double
            // 0.005, so dropping the suffix would slightly shift results that depend on it.
            np::cavity_surften = static_cast<double>(0.005f);
        }
        if (std::lround(np::cavity_offset * 10000.0) == -5692) {
            say(" SOLVIX Warning in pb_read(): cavity_offset=-0.5692 is optimized for inp=2  and "
                "should not be used with inp=1. It has been reset to 0.000.");
            np::cavity_offset = 0.0;
        }
        if (sa::radiopt != 0)
            say(" SOLVIX Warning in pb_read(): radiopt should be set to 0 when inp = 1.");
        np::donpsa = 0;
    }
    // PQR input gives up forces and eneopt 3 or 4 here, before the combination of the two options
    // is tested. An eneopt of -1 passes and is resolved there.
    if (pb_mdi.pqr_input != 0 && frcopt != 0) {
        say(" SOLVIX Warning in pb_read(): PQR files do not support force calculation");
        frcopt = 0;
    }
    if (pb_mdi.pqr_input != 0 && eneopt > 2) {
        say(" SOLVIX Warning in pb_read(): PQR files do not support P3M energy calculation");
        eneopt = 1;
    }
}

void energy_and_force_options() {
    // An unset eneopt follows dbfopt: 0 gives 1, while 1 or an unset dbfopt gives 2. With neither
    // key in the input the run therefore uses eneopt 2.
    if (eneopt == -1) {
        if (dbfopt == 0) {
            eneopt = 1;
        } else if (dbfopt == 1 || dbfopt == -1) {
            eneopt = 2;
        } else {
            // Despite the wording as information, another dbfopt ends the run.
            say(" PB Info in pb_read(): only dbfopt = 0 or 1 are supported");
            say(" PB Info in pb_read(): dbfopt is replaced by eneopt");
            mexit(log_unit, 1);
        }
    } else if (dbfopt != -1) {
        say(" PB Info in pb_read(): dbfopt is ignored when eneopt is set");
    }
    if (eneopt < 1 || eneopt > 4)
        bomb("only eneopt= 1-4 are supported");
    if (frcopt < 0 || frcopt > 5)
        bomb("only frcopt= 0-5 are supported");
    // What remains allowed is frcopt 0 or 1 with eneopt 1, frcopt 0, 2, 3 or 4 with eneopt 2,
    // frcopt 0 or 2 with eneopt 3, and frcopt 0 or 5 with eneopt 4.
    const bool unsupported =
        (eneopt == 1 && frcopt > 1) || (eneopt == 2 && (frcopt == 1 || frcopt == 5)) ||
        (eneopt == 3 && frcopt != 0 && frcopt != 2) || (eneopt == 4 && frcopt != 0 && frcopt != 5);
    if (unsupported)
        bomb("combination of eneopt and frcopt is unsupported");
    // The boundary charges of an ion-excluded solute do not change with salt.
    if (eneopt == 2 && istrng != 0.0)
        say(" SOLVIX Warning in pb_read(): eneopt = 2 takes its energy from the dielectric "
            "boundary charges alone and leaves out the mobile-ion term of istrng");

    // The force options override the boundary condition, including one given in the input.
    // solver_checks comes later and so judges the value set here.
    if (frcopt >= 2 && frcopt <= 4 && bcopt != 7) {
        bcopt = 7;
        say(" PB Info in pb_read(): bcopt has been reset to 7 for frcopt= 2 - 4");
    }
    if (frcopt == 1 && eneopt == 1 && bcopt != 4 && bcopt != 5) {
        bcopt = 4;
        say(" PB Info in pb_read(): bcopt has been reset to 4 for eneopt/frcopt= 1");
    }
    // The sign of saopt is kept, so -2 to 2 pass unchanged.
    if (saopt != 0 && std::abs(saopt) != 1 && std::abs(saopt) != 2) {
        saopt = 0;
        say(" PB Info in pb_read(): saopt has been reset to 0 for surface area compuation");
    }
}

// Tests solver, equation and boundary condition together and repairs nothing: a conflict ends the
// run. For the nonlinear equation the tests leave solvopt values up to 6.
void solver_checks() {
    if (solvopt == 7)
        bomb("solvopt=7 is no longer supported in 2017 and later release ");
    if (npbopt == 0 && solvopt > 5 && solvopt != 8)
        bomb("solvopt>5 cannot be used to solve linear PB equation");
    // The bcopt of 6 from dynamics_adjustment gets this far only if the chosen frcopt has not
    // forced another value.
    if (solvopt == 2 && bcopt == 6)
        bomb("bcopt=6 cannot be used with solvopt=2");
    if (npbopt == 1 && bcopt == 10)
        bomb("bcopt=10 can be used only with npbopt=0");
    if (nfocus > 1 && bcopt == 10)
        bomb("bcopt=10 can be used only with nfocus=1");
    if ((solvopt < 1 || solvopt > 4) && bcopt == 10)
        bomb("bcopt=10 can be used only with solvopt=1,2,3,4");
    if (npbopt == 1 && solvopt > 6)
        bomb("unsupported solvopt (>6) for e nonlinear PB equation");
    if (npbopt == 1 && eneopt == 2) {
        say(" PB Info in pb_read(): pure charge view method uses ");
        say(" FD greens function for nonlinear PB equation");
    }
    // Nonlinear forces are accepted only with eneopt 4, which by the earlier combination test
    // means frcopt 5.
    if (npbopt == 1 && frcopt > 0 && eneopt != 4) {
        say(" PB Bomb in pb_read(): force computatoin is only supported for");
        say(" nonlinear PB equation with the new p3m method, eneopt = 4");
        mexit(log_unit, 1);
    }
    // The linear driver has no adaptive SOR and no solver 8; it would stop at its first solve.
    if (npbopt == 0 && (solvopt == 5 || solvopt == 8))
        bomb("solvopt = " + std::to_string(solvopt) +
             " does not solve the linear equation (npbopt = 0), which takes solvopt 1 to 4");
}

// Raises the smaller cut-offs to cutfd before comparing with cutres, so the limit is tested on the
// final values. It works on lengths and must precede the squaring in derived_values.
void cutoffs() {
    if (cutfd > cutsa) {
        cutsa = cutfd;
        say(" PB Info in pb_read(): cutsa has been reset to be equal to cutfd");
    }
    // A zero cutnb is a setting of its own, tested further down, so it is not raised: cutfd 5
    // lifts a cutnb of 3 to 5 but leaves 0 as it is.
    if (cutnb != 0.0 && cutfd > cutnb) {
        cutnb = cutfd;
        say(" PB Info in pb_read(): cutnb has been reset to be equal to cutfd");
    }
    if (std::max({cutfd, cutnb, cutsa}) > cutres) {
        units::write_fitted(
            log_unit, "(a,3f12.4)",
            {" PB Bomb in pb_read(): cutnb/cutfd must be <= cutres", cutnb, cutfd, cutres});
        // The line above leaves out cutsa, which may be the one too large.
        const std::pair<const char*, double> cuts[] = {
            {"cutnb", cutnb}, {"cutfd", cutfd}, {"cutsa", cutsa}};
        std::string over;
        for (const auto& [name, v] : cuts)
            if (v > cutres)
                over += std::string(over.empty() ? "" : ", ") + name + " = " +
                        value_checks::number_text(v);
        say(" PB Bomb in pb_read(): every cut-off must be <= cutres = " +
            value_checks::number_text(cutres) + " A; " + over);
        mexit(log_unit, 1);
    }
    // Zero is accepted with eneopt 2, and with eneopt 1 only for boundary conditions outside this
    // list. The default bcopt of 5 with eneopt 1 therefore needs a nonzero cutnb.
    if (cutnb == 0.0) {
        if (eneopt == 1 && (bcopt == 1 || bcopt == 4 || bcopt == 5 || bcopt == 10)) {
            units::write(log_unit, "(a,f12.4,2i6)",
                         {" PB Bomb in pb_read(): cutnb=0 cannot be used with eneopt=1 ", cutnb,
                          eneopt, bcopt});
            mexit(log_unit, 1);
        }
        if (eneopt > 2) {
            units::write(
                log_unit, "(a,f12.4,i6)",
                {" PB Bomb in pb_read(): cutnb=0 cannot be used with eneopt=3,4", cutnb, eneopt});
            mexit(log_unit, 1);
        }
    }
}

// Converts in place, so it may run only once per read: a second pass would square the cut-offs and
// scale the permittivities again.
void derived_values(const Pb_reading_keys& k) {
    pb_mdl.verbose_on = k.npbverb > 0;
    // From here on the cut-offs are squared distances: the default 5 becomes 25 and 9 becomes 81.
    // pb_print takes the roots.
    cutfd *= cutfd;
    cutsa *= cutsa;
    cutnb *= cutnb;
    cutres *= cutres;
    pb_mdi.fd_counter = pb_mdi.ndofd;
    pb_mdi.sas_counter = pb_mdi.ndosas;

    epsin *= eps0;
    epsout *= eps0;
    epsmem *= eps0;
    // These bounds enclose the permittivities in use with a margin of 0.1 percent: epsin 1 and
    // epsout 80 give 0.999 and 80.08 times eps0. Membrane options 2 and 3 bring in the fixed
    // values 1 and 80 instead of epsmem.
    if (membraneopt == 0) {
        epslow = 0.999 * std::min(epsin, epsout);
        epshigh = 1.001 * std::max(epsin, epsout);
    } else if (membraneopt == 1) {
        epslow = 0.999 * std::min({epsin, epsmem, epsout});
        epshigh = 1.001 * std::max({epsin, epsmem, epsout});
    } else {
        epslow = 0.999 * std::min({epsin, epsout, 1.0 * eps0});
        epshigh = 1.001 * std::max({epsin, epsout, 80.0 * eps0});
    }

    istrng *= mm_to_ions;
    // Needs istrng and epsout already converted above. It replaces a pbkappa read from the group,
    // and without salt it is zero.
    pbkappa = std::sqrt(2.0 * istrng / (epsout * gas_constant * pbtemp));

    // Zero asks for a derived width, enough nodes for a probe diameter. With dprob 1.4, space 0.5
    // and no salt, 5.6 is cut to 5 and gives 6; with two levels and fscale 8, 6 is below 8, so the
    // result is 17. For space 0.25 and fscale 4, 12 becomes 25.
    if (nbuffer == 0) {
        const double r = (istrng == 0.0 || sa::dprob >= sa::iprob) ? sa::dprob : sa::iprob;
        nbuffer = static_cast<std::int32_t>(std::trunc(2.0 * r / k.space)) + 1;
        if (nfocus > 1)
            nbuffer = nbuffer >= fscale ? 2 * nbuffer + 1 : 2 * fscale + 1;
    }
    if (k.scalec == 1)
        scalerf = 1;
}

void focusing_levels(const Pb_reading_keys& k) {
    for (int l = 0; l < nfocus; ++l)
        savbcopt[l] = bcopt;
    // The finest level is the last entry and the coarser ones are built backwards from it: space
    // 0.5 with fscale 8 and two levels gives 4.0 and 0.5.
    savh[nfocus - 1] = k.space;
    for (int l = nfocus - 2; l >= 0; --l)
        savh[l] = fscale * savh[l + 1];

    // A set counts as given only if all three of its values are nonzero, so an origin with a
    // component of exactly 0 is treated as absent.
    const bool dims = rxm != 0 && rym != 0 && rzm != 0;
    const bool origins = rgox != 0.0 && rgoy != 0.0 && rgoz != 0.0;
    const int fine = nfocus - 1;
    if (dims) {
        pb_mdl.grid_due = false;
        if (nfocus > 1) {
            units::write(log_unit, "(a,4i6)",
                         {" PB Bomb in pb_read(): focus is invoked while attempting to read in "
                          "grid parameters",
                          rxm, rym, rzm, nfocus});
            mexit(log_unit, 1);
        }
        savxm[fine] = rxm;
        savym[fine] = rym;
        savzm[fine] = rzm;
        savxmym[fine] = rxm * rym;
        savxmymzm[fine] = rxm * rym * rzm;
    }
    if (origins) {
        pb_mdl.grid_due = false;
        if (nfocus > 1) {
            units::write(log_unit, "(a,3f8.3,i6)",
                         {" PB Bomb in pb_read(): focus is invoked while attempting to read in "
                          "grid parameters",
                          rgox, rgoy, rgoz, nfocus});
            mexit(log_unit, 1);
        }
        savgox[fine] = rgox;
        savgoy[fine] = rgoy;
        savgoz[fine] = rgoz;
    }
    // The dimensions and the origin go together: one set without the other ends the run, and with
    // neither grid_due keeps its default.
    if (dims != origins)
        bomb("both grid dimension and grid origins are required if read in");
}

// An unset eneopt has become 2 by now unless dbfopt was 0, so a run with a region has to choose
// its energy option explicitly. nfocus is likewise tested after its possible resets.
void focusing_region() {
    ligand = focusing_region_selected() ? 1 : 0;
    if (ligand == 0)
        return;
    if (frcopt != 0)
        bomb("Ligandmask is not compatible with frcopt /= 0.");
    if (eneopt == 2)
        bomb("Ligandmask is not compatible with eneopt == 2.");
    if (nfocus <= 1)
        bomb("You cannot use ligandmask without focusing.");
}

void potential_map(const Pb_reading_keys& k) {
    if (k.phiout != 1)
        return;
    outphi = 1;
    // This only informs; a radiopt other than 2 is kept and the map is still written.
    if (sa::radiopt != 2)
        units::write(log_unit, "(2a,i6,f6.2)",
                     {" PB Info in pb_read(): radiopt is no longer enforced. Please make sure",
                      " atomic radii and water probe are consistent with those in the "
                      "visualization program.",
                      sa::radiopt, sa::dprob});
    // A map run turns the nonpolar part off. npopt is cleared along with inp because
    // nonpolar_model has already copied the one into the other.
    mdi.inp = 0;
    np::donpsa = 0;
    np::npopt = 0;
}

} // namespace

// Binds each key to the variable that receives it, so reading the group writes straight into the
// module variables and k. The bindings refer to k, which must therefore outlive the returned
// group.
option_group::Group pb_group(Pb_reading_keys& k) {
    option_group::Group g("pb");
    g.add("epsin", epsin)
        .add("epsout", epsout)
        .add("epsmem", epsmem)
        .add("smoothopt", smoothopt)
        .add("istrng", istrng)
        .add("pbtemp", pbtemp)
        .add("radiopt", sa::radiopt)
        .add("dprob", sa::dprob)
        .add("mprob", sa::mprob)
        .add("iprob", sa::iprob)
        .add("npbopt", npbopt)
        .add("solvopt", solvopt)
        .add("accept", accept)
        .add("maxitn", maxitn)
        .add("fillratio", fillratio)
        .add("space", k.space)
        .add("nbuffer", nbuffer)
        .add("nfocus", nfocus)
        .add("fscale", fscale)
        .add("npbgrid", pb_mdi.npbgrid)
        .add("arcres", sa::arcres)
        .add("dbfopt", dbfopt)
        .add("bcopt", bcopt)
        .add("scalec", k.scalec)
        .add("eneopt", eneopt)
        .add("frcopt", frcopt)
        .add("cutfd", cutfd)
        .add("cutnb", cutnb)
        .add("nsnba", pb_mdi.nsnba)
        .add("phiout", k.phiout)
        .add("phiform", phiform)
        .add("npbverb", k.npbverb)
        .add("npopt", np::npopt)
        .add("decompopt", np::decompopt)
        .add("use_rmin", np::use_rmin)
        .add("sprob", sa::sprob)
        .add("vprob", sa::vprob)
        .add("rhow_effect", np::rhow_effect)
        .add("use_sav", np::use_sav)
        .add("cavity_surften", np::cavity_surften)
        .add("cavity_offset", np::cavity_offset)
        .add("maxsph", sa::maxsph)
        .add("maxarc", sa::maxarc)
        .add("cutsa", cutsa)
        .add("ndofd", pb_mdi.ndofd)
        .add("ndosas", pb_mdi.ndosas)
        .add("fmiccg", fmiccg)
        .add("ivalence", ivalence)
        .add("laccept", laccept)
        .add("wsor", wsor)
        .add("lwsor", lwsor)
        .add("pbkappa", pbkappa)
        .add("radinc", sa::radinc)
        .add("expthresh", sa::expthresh)
        .add("offx", offx)
        .add("offy", offy)
        .add("offz", offz)
        .add("sepbuf", sepbuf)
        .add("mpopt", mpopt)
        .add("lmax", lmax)
        .add("saopt", saopt)
        .add("intopt", intopt)
        .add("ligandmask", ligandmask)
        .add("buffer", buffer)
        .add("xmin", xmin)
        .add("ymin", ymin)
        .add("zmin", zmin)
        .add("xmax", xmax)
        .add("ymax", ymax)
        .add("zmax", zmax)
        .add("isurfchg", isurfchg)
        .add("triopt", sa::triopt)
        .add("sasopt", sasopt)
        .add("maxtri", sa::maxtri)
        .add("maxarcdot", sa::maxarcdot)
        .add("radiscale", sa::radiscale)
        .add("protscale", sa::protscale)
        .add("radires", sa::radires)
        .add("membraneopt", membraneopt)
        .add("mthick", mthick)
        .add("mctrdz", mctrdz)
        .add("outlvlset", outlvlset)
        .add("outmlvlset", outmlvlset)
        .add("poretype", poretype)
        .add("poreradi", poreradi)
        .add("augtoltype", augtoltype)
        .add("augtol", augtol)
        .add("augctf", augctf)
        .add("fmiccg2", fmiccg2)
        .add("fold16", fold16)
        .add("rxm", rxm)
        .add("rym", rym)
        .add("rzm", rzm)
        .add("rgox", rgox)
        .add("rgoy", rgoy)
        .add("rgoz", rgoz)
        .add("epsmemb", epsmemb)
        .add("mlses_rdfeature", ds::mlses_rdfeature)
        .add("mlses_rdfunction", ds::mlses_rdfunction)
        .add("mlses_bench", ds::mlses_bench)
        .add("bench_opt", ds::bench_opt)
        .add("grad_opt", ds::grad_opt)
        .add("prt_srfcrg", prt_srfcrg);
    return g;
}

// derived_values needs the checked spacing and cut-offs, and focusing_levels the final nfocus and
// bcopt. Moving a step ahead of one that resets its input would let it test or store a stale
// value.
void pb_read() {
    Pb_reading_keys k;
    defaults(k);
    dynamics_adjustment(k);
    read_group(k);
    key_checks(k);
    membrane(k);
    surface_and_arcs(k);
    probe_radii(k);
    methods_and_focusing();
    nonpolar_model();
    energy_and_force_options();
    solver_checks();
    cutoffs();
    derived_values(k);
    focusing_levels(k);
    focusing_region();
    potential_map(k);
}

} // namespace kestro::poisson_boltzmann

/*
 * Turns the run options and the keys of the ewald group into the settings the periodic
 * electrostatics run with. The load_ewald_info that takes a file name puts that file's box into
 * the unit cell and calls the other overload, where read_ewald lays the defaults, reads the group
 * and derives coefficient, grid and limits before the list cut-offs are set. Results travel
 * through shared records such as unitcell, pme_pars_real, pme_size and ewcntrl, so the order of
 * the steps matters. Input that is refused ends the run with a message on unit 6.
 */
#include "kestro/ewald/ewald_info.h"

#include <cmath>
#include <string>
#include <utility>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/text_utils.h"
#include "kestro/ewald/coord_file.h"
#include "kestro/ewald/erfc.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/ewald/fft_flags.h"
#include "kestro/ewald/recip_reg.h"
#include "kestro/ewald/unitcell.h"
#include "lib/cell_checks.h"
#include "lib/constants.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/netcdf_conventions.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

constexpr int mdin_unit = 5;
constexpr int crd_unit = 9;

[[noreturn]] void stop_list(std::string_view line) {
    units::write_list(6, {line});
    mexit(6, 1);
}

// The tolerance is in degrees: 90.000001 passes and 90.001 does not. A NaN angle compares false
// and so counts as not right.
bool right_angle(double angle) {
    return std::abs(angle - 90.0) <= 1.0e-5;
}

// Reads the group from the option file; a read error stops the run.
void read_group(Ewald_setup& s) {
    // Rewinding starts the search at the top of the unit, wherever an earlier read left it. The
    // values go straight into the storage bound by ewald_group, so a key absent from the group
    // keeps what was there before.
    units::rewind(mdin_unit);
    const option_group::Result r = option_group::read(mdin_unit, ewald_group(s));
    if (r.status == option_group::Status::read_error) {
        units::write_line(6, "ERROR: Problem reading &ewald section of MDIN");
        units::write_line(6, file_io_dat::mdin.trimmed());
        units::write_line(6, r.message);
        mexit(6, 1);
    }
    // ewald_defaults leaves unset_ipol here, so a different value shows that the group set the
    // key. The run goes on after the warning.
    if (ewcntrl.ischrgd != constants::unset_ipol)
        units::write(6, "(/,a,/,a,/,a)",
                     {"Warning: ischrgd has been retired.",
                      "A nonzero net charge due to roundoff error is always neutralized."});
    // A diptau below 10.0 gives 1. The default of 11.0 gives 0, which agrees with the 0 that
    // ewald_defaults leaves when no group is read.
    inddipi.short_diptau = inddipr.diptau < 10.0 ? 1 : 0;
}

// At a given cut-off the coefficient and the direct-sum tolerance fix each other, so one is input
// and the other derived. A coefficient below 1e-6, such as the default 0.0, counts as not given
// and is solved from dsum_tol. A given coefficient wins: dsum_tol is then overwritten, even if the
// group set it too.
void ewald_coefficient() {
    const double rc = unitcell.cutoffnb;
    Pme_pars_real_rec& p = pme_pars_real;
    if (p.ew_coeff < 1.0e-6) {
        float_legal_range("dsum_tol: (direct sum tol) ", p.dsum_tol, 1.0e-12, 1.0e-2);
        find_ewaldcof(rc, p.dsum_tol, p.ew_coeff);
    } else {
        float_legal_range("ew_coeff: (ewald conv. coeff.) ", p.ew_coeff, 0.1, 0.7);
        p.dsum_tol = fasterfc(p.ew_coeff * rc) / rc;
    }
}

void grid_sizes(const Ewald_setup& s) {
    Pme_size_rec& g = pme_size;
    // The first axis must be even, so half of it is sought and then doubled. With a = 61.0 the
    // search starts at 31, finds 32 and gives 64; b = 50.0 starts at 50 and keeps it.
    if (g.nfft1 == 0) {
        compute_nfft((s.a + 1.0) / 2.0, g.nfft1);
        g.nfft1 *= 2;
    }
    if (g.nfft2 == 0)
        compute_nfft(s.b, g.nfft2);
    if (g.nfft3 == 0)
        compute_nfft(s.c, g.nfft3);
    // A grid larger than max_nfft is refused with the memory it needs when it is sized.
    for (const auto& [name, n] :
         {std::pair{"nfft1: (grid size) ", g.nfft1}, std::pair{"nfft2: (grid size) ", g.nfft2},
          std::pair{"nfft3: (grid size) ", g.nfft3}})
        if (n < 6)
            int_legal_range(name, n, 6, max_nfft);
    // The real-to-complex FFT takes the first axis as half as many complex values.
    test_prime_factors("nfft1", g.nfft1, true);
    // These tests matter for sizes given in the group: one from compute_nfft is already a product
    // of 2s, 3s and 5s, and stays so when doubled.
    test_prime_factors("nfft2", g.nfft2, false);
    test_prime_factors("nfft3", g.nfft3, false);
}

// Either maxexp or mlimit is the input and the other follows. With no entry of mlimit at 1 or
// more, maxexp is taken as given or, below 1e-6, found from rsum_tol, and mlimit is computed from
// it. One positive entry is enough to make mlimit the input, and maxexp is then recomputed from
// it.
void regular_ewald_limits() {
    Pme_pars_real_rec& p = pme_pars_real;
    auto& m = pme_size.mlimit;
    if (m[0] < 1 && m[1] < 1 && m[2] < 1) {
        float_legal_range("rsum_tol: (Ewald recip sum tol) ", p.rsum_tol, 1.0e-12, 1.0e-2);
        if (p.maxexp < 1.0e-6)
            find_maxexp(p.ew_coeff, p.rsum_tol, p.maxexp);
        get_mlim(p.maxexp, m.data(), 0.5, unitcell.face_widths.data(), unitcell.recip.data());
    } else {
        maxexp_from_mlim(p.maxexp, m.data(), unitcell.recip.data());
    }
}

} // namespace

// Writes the shared records as well as s, so a repeated set-up starts from the defaults again. The
// method flags can be an exception: with ntb = 0 and a nonzero igb or ipb neither branch runs, and
// eedmeth, periodic and use_pme keep their earlier values.
void ewald_defaults(Ewald_setup& s) {
    Unitcell_rec& uc = unitcell;
    if (boxi.ntb != 0) {
        eedctab.eedmeth = 1;
        ewcntrl.periodic = 1;
        ewcntrl.use_pme = 1;
    } else if (mdi.igb == 0 && mdi.ipb == 0) {
        // These lengths are provisional: with periodic at 0 read_ewald replaces them by the ones
        // firstbox leaves in the unit cell, while the angles of 90 stay.
        s.a = s.b = s.c = 90.0;
        s.alpha = s.beta = s.gamma = 90.0;
        eedctab.eedmeth = 4;
        ewcntrl.periodic = 0;
        ewcntrl.use_pme = 0;
    }
    uc.cutoffnb = boxr.cut;
    // The skin of 0 and the nbflag of 0 chosen from this together lead load_ewald_info to its
    // branch where the list reaches no further than the cut-off.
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
    // A marker, not a setting: read_ewald replaces it after the group has been read, and by it
    // tells a netfrc that was given from one that was not.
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
    s.gridpointers = 1;
    s.column_fft = 0;
}

// The group must not outlive s, because gridpointers and column_fft are bound to its members; the
// other keys are bound to global records.
option_group::Group ewald_group(Ewald_setup& s) {
    option_group::Group g("ewald");
    g.add("dsum_tol", pme_pars_real.dsum_tol)
        .add("ew_coeff", pme_pars_real.ew_coeff)
        .add("skinnb", unitcell.skinnb)
        .add("diptol", inddipr.diptol)
        .add("dipmass", inddipr.dipmass)
        .add("diptau", inddipr.diptau)
        .add("nfft1", pme_size.nfft1)
        .add("nfft2", pme_size.nfft2)
        .add("nfft3", pme_size.nfft3)
        .add("order", pme_size.order)
        .add("opt_infl", ewcntrl.opt_infl)
        .add("ischrgd", ewcntrl.ischrgd)
        .add("verbose", ewcntrl.verbose)
        .add("nbflag", ew_upd.nbflag)
        .add("nbtell", ew_upd.nbtell)
        .add("netfrc", ewcntrl.netfrc)
        .add("ew_type", ewcntrl.ew_type)
        .add("vdwmeth", ewcntrl.vdwmeth)
        .add("eedmeth", eedctab.eedmeth)
        .add("ee_type", eedctab.ee_type)
        .add("eedtbdns", tabpars.eedtbdns)
        .add("rsum_tol", pme_pars_real.rsum_tol)
        .add("maxexp", pme_pars_real.maxexp)
        .add_array("mlimit", std::span(pme_size.mlimit))
        .add("use_pme", ewcntrl.use_pme)
        .add("maxiter", inddipi.maxiter)
        .add("indmeth", inddipi.indmeth)
        .add("irstdip", inddipi.irstdip)
        .add("nquench", inddipi.nquench)
        .add("frameon", ewcntrl.frameon)
        .add("chngmask", ewcntrl.chngmask)
        .add("scaldip", ewcntrl.scaldip)
        .add("gridpointers", s.gridpointers)
        .add("column_fft", s.column_fft);
    return g;
}

// Later steps rest on earlier ones. Keys of the group overwrite the caller's choice, which has
// overwritten the defaults. The unit cell is filled before regular_ewald_limits reads its
// reciprocal vectors, and ewald_coefficient runs before it because the limits depend on ew_coeff.
void read_ewald(double a, double b, double c, double alpha, double beta, double gamma,
                const Method_choice* caller) {
    Ewald_setup s{a, b, c, alpha, beta, gamma};
    ewald_defaults(s);
    if (caller != nullptr) {
        ewcntrl.ew_type = caller->ew_type;
        ewcntrl.vdwmeth = caller->vdwmeth;
    }
    if (file_io_dat::mdin_ewald)
        read_group(s);

    // Applied after the group is read, so a positive fswitch sets vdwmeth to 0 whatever the group
    // or the caller asked for.
    if (mdr.fswitch > 0.0)
        ewcntrl.vdwmeth = 0;
    // Without an input value the flag follows the run type: 1 for imin 0 or 6, otherwise 0. A
    // nonzero value that was given is put back to 0 when imin is not 0.
    if (ewcntrl.netfrc == constants::no_input_value)
        ewcntrl.netfrc = (mdi.imin == 0 || mdi.imin == 6) ? 1 : 0;
    else if (mdi.imin != 0 && ewcntrl.netfrc != 0)
        ewcntrl.netfrc = 0;
    // The record holds the opposite sense: gridpointers = 1 gives 0, another value gives 1.
    // ewald_mem passes this flag on when it sizes the pair-list grid.
    nogrd_flags.nogrdptrs = s.gridpointers != 1 ? 1 : 0;
    // The distance-dependent dielectric has no reciprocal sum to pair with.
    if (eedctab.eedmeth == 5 && ewcntrl.periodic != 0) {
        units::write_line(6, " &ewald: eedmeth = 5 (a distance-dependent dielectric) runs only "
                             "without a periodic box (ntb = 0); with ntb = " +
                                 std::to_string(boxi.ntb) + " give eedmeth 1, 2, 3, 4 or 7");
        mexit(6, 1);
    }
    // The pair list without grid pointers is built for a run without a periodic box only.
    if (nogrd_flags.nogrdptrs != 0 && ewcntrl.periodic != 0) {
        units::write_line(6, " &ewald: gridpointers = " + std::to_string(s.gridpointers) +
                                 " runs only without a periodic box (ntb = 0); with ntb = " +
                                 std::to_string(boxi.ntb) +
                                 " give gridpointers = 1 (the default) or leave it out");
        mexit(6, 1);
    }

    // Without a periodic box the lengths come from firstbox. Copying them back into s keeps
    // fill_ucell and grid_sizes on the same box.
    if (ewcntrl.periodic == 0) {
        firstbox();
        s.a = unitcell.a;
        s.b = unitcell.b;
        s.c = unitcell.c;
    }
    fill_ucell(s.a, s.b, s.c, s.alpha, s.beta, s.gamma);
    ewald_coefficient();
    grid_sizes(s);
    if (ewcntrl.ew_type != 0)
        regular_ewald_limits();
    if (ewcntrl.vdwmeth > 2)
        stop_list("pme vdw not supported yet");
    if (eedctab.ee_type != 1)
        stop_list("only switch supported is erfc");
    // A request for column FFTs is answered with a note; the flag becomes 0 either way.
    if (s.column_fft == 1)
        units::write_line(6, "| Column fft is only for parallel, setting to false");
    fft::column_fft_flag = 0;
    // The box and skin stay in the unit cell, the list switches in ew_upd (both bound directly).
}

void load_ewald_info(int ntp, int csurften, const Method_choice* caller) {
    Unitcell_rec& uc = unitcell;
    read_ewald(uc.a, uc.b, uc.c, uc.alpha, uc.beta, uc.gamma, caller);
    // Copied after read_ewald, not before, because a run without a periodic box gets its lengths
    // there.
    boxr.box = {uc.a, uc.b, uc.c};
    // With ntp above 1 the three angles must pass right_angle, unless csurften is negative, which
    // skips the check.
    if (ntp > 1 && !(right_angle(uc.alpha) && right_angle(uc.beta) && right_angle(uc.gamma)) &&
        csurften >= 0)
        kestro_bomb("read_ewald", "Cannot do non-isotropic scaling unless orthorhombic",
                    "use ntp=1 if angles are not 90 degrees.");
    // With a cut-off of 8.0 and the default skin of 2.0 the list reaches 10.0 and the filter stays
    // at 8.0. With nbflag 0 and no skin the list ends at 8.0 and the filter becomes about 11.2.
    if (ew_upd.nbflag == 1 || uc.skinnb > 1.0e-10) {
        uc.cutlist = uc.cutoffnb + uc.skinnb;
        uc.filter_cut = uc.cutoffnb;
    } else {
        uc.cutlist = uc.cutoffnb;
        // The factor is the single-precision 1.4 widened to double, slightly below 1.4, so a plain
        // 1.4 would shift the filter's last digits. set_direct_cutoff repeats this rule and has to
        // change with it.
        uc.filter_cut = static_cast<double>(1.4f) * uc.cutoffnb;
    }
    if (eedctab.ee_type == 1)
        tabpars.erfc_arg_scale = pme_pars_real.ew_coeff;
    else if (eedctab.ee_type == 2)
        tabpars.erfc_arg_scale = 1.0 / uc.cutoffnb;
}

void set_direct_cutoff(double cut) {
    Unitcell_rec& uc = unitcell;
    if (cut == uc.cutoffnb)
        return;
    uc.cutoffnb = cut;
    uc.filter_cut =
        ew_upd.nbflag == 1 || uc.skinnb > 1.0e-10 ? cut : static_cast<double>(1.4f) * cut;
    // The polynomial switch is scaled by the cut-off itself, so it must reach zero at the new one.
    if (eedctab.ee_type == 2)
        tabpars.erfc_arg_scale = 1.0 / cut;
}

// The list keeps its margin beyond the cut-off and the filter keeps its ratio to it. From cut-off
// 8.0, list 10.0 and filter 8.0, a reach of 9.0 gives 9.0, 11.0 and 9.0. A cut-off of 0 offers no
// ratio, so the filter then takes the reach itself.
void widen_list_reach(double reach) {
    Unitcell_rec& uc = unitcell;
    if (reach <= uc.cutoffnb)
        return;
    uc.cutlist += reach - uc.cutoffnb;
    uc.filter_cut = uc.cutoffnb > 0.0 ? uc.filter_cut * (reach / uc.cutoffnb) : reach;
    // Stored last, since the two lines above need the old cut-off: moved up, it would make the
    // difference 0 and the ratio 1.
    uc.cutoffnb = reach;
}

void fill_ucell_from_file(std::string_view file, double a, double b, double c, double alpha,
                          double beta, double gamma) {
    const auto refuse = [&](const std::string& why) {
        const auto value = [](double x) {
            return std::string(trim(ffmt::format("(1pe16.8e3)", {x})));
        };
        units::write_line(6, "ERROR: the box of the coordinate file " + std::string(file) +
                                 " (a = " + value(a) + ", b = " + value(b) + ", c = " + value(c) +
                                 ", alpha = " + value(alpha) + ", beta = " + value(beta) +
                                 ", gamma = " + value(gamma) + ") " + why);
        mexit(6, 1);
    };
    // The analysis library holds boxes of files to the same rule.
    if (const std::string why = cell_fault(a, b, c, alpha, beta, gamma); !why.empty())
        refuse(why);
    fill_ucell(a, b, c, alpha, beta, gamma);
    // Angles that look plausible one by one can still close no cell: 60, 60 and 150 do not, as the
    // third exceeds the sum of the others. The test looks at the volume, so it follows fill_ucell.
    if (!(std::isfinite(unitcell.volume) && unitcell.volume > 0.0))
        refuse("is no periodic cell: its angles give it no volume");
}

Box_file box_file;

// Clearing box_file first keeps check_box_file_atoms from comparing the topology with the file of
// an earlier set-up. With ntb = 0 the coordinate file is not looked at here.
void load_ewald_info(std::string_view inpcrd, int ntp, int csurften) {
    box_file = {};
    if (boxi.ntb != 0) {
        double a = 0, b = 0, c = 0, alpha = 0, beta = 0, gamma = 0;
        if (velmonetcdf_mod::netcdffileexists(inpcrd)) {
            int ncid = -1;
            int atoms = 0;
            const bool read =
                velmonetcdf_mod::nc_openread(inpcrd, ncid) == 0 &&
                velmonetcdf_mod::getdiminfo(ncid, "atom", atoms) != -1 &&
                velmonetcdf_mod::nc_readrestartbox(ncid, a, b, c, alpha, beta, gamma) == 0;
            // Starting at -1, ncid tells whether there is an open file to close, also when its
            // atom count or box could not be read.
            if (ncid >= 0)
                velmonetcdf_mod::nc_close(ncid);
            if (!read) {
                units::write_line(6, "ERROR: no box in the NetCDF coordinate file " +
                                         std::string(inpcrd));
                mexit(6, 1);
            }
            box_file = {std::string(inpcrd), atoms};
        } else {
            peek_ewald_inpcrd(inpcrd, a, b, c, alpha, beta, gamma);
        }
        fill_ucell_from_file(inpcrd, a, b, c, alpha, beta, gamma);
    }
    // This overload takes the box out of the unit cell, so a periodic box has to be in place by
    // now.
    load_ewald_info(ntp, csurften);
}

// Works on its own copy of n, dividing out 2, 3 and 5; a remainder of 1 means no other prime was
// in it. 60 shrinks to 15, 5 and 1 and is accepted, 14 ends at 7 and is not. The assertion keeps
// out 0, which would be divided for ever.
void check_prime_factors(std::int32_t n, std::int32_t& ok) {
    if (!(n > 0))
        aass(" n > 0 ", "ewald_info.cpp", __LINE__);
    for (const int f : {2, 3, 5})
        while (n % f == 0)
            n /= f;
    ok = n == 1 ? 1 : 0;
}

void test_prime_factors(std::string_view name, std::int32_t n, bool even) {
    std::int32_t ok = 0;
    check_prime_factors(n, ok);
    const bool odd = even && n % 2 != 0;
    if (ok == 1 && !odd)
        return;
    units::write_list(6, {"Checking for valid grid dimensions"});
    if (ok != 1)
        units::write(6, "(1x,a,'= ',i5,' not a product of 2s, 3s and 5s')", {name, n});
    else
        units::write(6, "(1x,a,'= ',i5,' is odd: the real-to-complex FFT halves this axis')",
                     {name, n});
    // The nearest counts the FFT takes, below and above.
    const auto takes = [even](std::int32_t m) {
        std::int32_t f = 0;
        check_prime_factors(m, f);
        return f == 1 && !(even && m % 2 != 0);
    };
    // Both searches step away from n. For 62 with `even` set, 61 fails and 60 is taken below, 63
    // fails and 64 is taken above. The lower search ends at 2 at the latest, which keeps the
    // argument of check_prime_factors positive.
    std::int32_t below = n - 1, above = n + 1;
    while (below > 2 && !takes(below))
        --below;
    while (!takes(above))
        ++above;
    units::write_line(6, " &ewald: " + std::string(name) + " = " + std::to_string(n) + " must be " +
                             (even ? "an even" : "a") + " product of 2s, 3s and 5s between 6 and " +
                             std::to_string(max_nfft) + " (" + std::to_string(below) + " or " +
                             std::to_string(above) + " are near), or 0 to size it from the box");
    mexit(6, 1);
}

void compute_nfft(double x, std::int32_t& n) {
    // A box from hostile coordinates asks for a grid no count can hold.
    if (!(x > 0.0 && x < 2e9)) {
        units::write_line(6, " PME grid: the box of the coordinates or restart file asks for " +
                                 std::to_string(x) + " points on an axis; at most 500 are used");
        mexit(6, 1);
    }
    // The cast truncates: 61.7 starts at 61, passes over 61, 62 and 63 and gives 64. The bound of
    // 2e9 above leaves room for the 100 steps in 32 bits.
    const auto first = static_cast<std::int32_t>(x);
    for (std::int32_t m = first; m < first + 100; ++m) {
        std::int32_t ok = 0;
        check_prime_factors(m, ok);
        if (ok == 1) {
            n = m;
            return;
        }
    }
    units::write_list(6, {"compute_nfft: failed to get good fft array size"});
    units::write_list(6, {"x = ", x});
    mexit(6, 1);
}

// erfc(x * cut) / cut falls as x grows, so doubling finds an upper bound and bisection the
// crossing. With a cut of 8.0 and a tolerance of 1e-5, x = 1.0 is already below it; the midpoints
// 0.5, 0.25 and 0.375 narrow the bracket to 0.25 to 0.375, and the result is near 0.349. The cut
// must be above 0.
void find_ewaldcof(double cut, double dsum_tol, double& ew_coeff) {
    auto above = [&](double x) { return fasterfc(x * cut) / cut >= dsum_tol; };
    double x = 1.0;
    int evaluations = 1;
    while (above(x)) {
        x *= 2.0;
        ++evaluations;
    }
    double lo = 0.0, hi = x, mid = 0.0;
    // The doubling ends at 2 to the power evaluations - 1, so evaluations + 50 halvings leave a
    // bracket of 2 to the power -51, however far the doubling went.
    for (int i = 0; i < evaluations + 50; ++i) {
        mid = 0.5 * (lo + hi);
        if (above(mid))
            lo = mid;
        else
            hi = mid;
    }
    ew_coeff = mid;
}

void check_neutral(std::span<double> charge, int natom) {
    // Rules out a division by zero and an index past the span. The span may be longer than natom;
    // the rest is then left alone.
    if (natom < 1 || static_cast<std::size_t>(natom) > charge.size())
        fatal_line(" check_neutral: atom count " + std::to_string(natom) +
                   " does not fit the charge array");
    double sum = 0.0;
    for (int i = 0; i < natom; ++i)
        sum += charge[i];
    // The limit is tested in e, but the share comes from sum in the internal unit, so nothing is
    // converted back. A sum of 0.1 over 1000 atoms is about 0.0055 e, and each charge loses
    // 0.0001.
    const double net = 0.05487781454591352 * sum;
    if (std::abs(net) >= 0.01)
        return;
    const double share = sum / natom;
    for (int i = 0; i < natom; ++i)
        charge[i] -= share;
}

// The record is used up even when the topology has no atoms yet, so the call belongs after the
// topology has been read.
void check_box_file_atoms() {
    // Looked at once, for the set-up that read it.
    const Box_file file = std::exchange(box_file, {});
    const long topology = memory_module::memory.natom;
    if (file.name.empty() || topology <= 0 || file.atoms == topology)
        return;
    units::write(6, "(/2x,'FATAL: NATOM mismatch in coord and ', 'topology files')", {});
    kestro_lib::write_natom_counts(6, file.atoms, file.name, topology, file_io_dat::parm.trimmed());
    mexit(6, 1);
}

void peek_ewald_inpcrd(std::string_view name, double& a, double& b, double& c, double& alpha,
                       double& beta, double& gamma) {
    vxopen(crd_unit, name, "O", "F", "R");
    std::string line;
    int natom = 0;
    double time = 0.0;
    // The first read passes over the title; the second leaves the line with the count and time for
    // parsing.
    if (!units::read_line(crd_unit, line) || !units::read_line(crd_unit, line) ||
        !read_count_and_time(line, natom, time)) {
        units::write_line(6, "ERROR: I could not find the number of atoms or the time on");
        units::write_line(6, "       the second line of your inpcrd file [" + std::string(name) +
                                 "]. Bad INPCRD file!");
        units::close(crd_unit);
        mexit(6, 1);
    }
    // Another system's file: its atom count says so before its box is taken for this one's.
    box_file = {std::string(name), natom};
    constexpr long max_lines = 9999999;
    long lines = 0;
    // Overwritten by each line that parses, so after the loop it holds the file's last line.
    // Whether that is a box line is settled by the line counts below.
    std::array<double, 6> last{};
    while (lines < max_lines && units::read_line(crd_unit, line)) {
        std::array<double, 6> v{};
        if (!read_six(line, v)) {
            // The explanation of asterisks first: the message a stop repeats on standard error
            // is the last paragraph, which names the file.
            kestro_lib::check_inpcrd_overflow(line, boxi.ntb != 0);
            units::write_line(6, "ERROR: Problem reading coordinates or velocities from " +
                                     std::string(name));
            // Two heading lines come first and lines counts from 0, so adding 3 gives the line's
            // number in the file.
            units::write(6, "(a,i5,a)", {"I could not understand line", lines + 3, " :"});
            units::write_line(6, ffmt::printable(line));
            units::write_line(6, "");
            units::close(crd_unit);
            mexit(6, 1);
        }
        last = v;
        ++lines;
    }
    units::close(crd_unit);
    // Six values a line make two atoms, and an odd count rounds up: 5 atoms take 3 lines, so the
    // file must hold 4 lines with its box, or 7 with velocities.
    const long positions = (static_cast<long>(natom) + 1) / 2;
    // Both stops say what the atom count asks for and what the file holds.
    const auto counts = [&] {
        return "its second line gives " + std::to_string(natom) + " atoms, which take " +
               std::to_string(positions) + " lines of positions (" + std::to_string(2 * positions) +
               " with velocities) and then one box line; it holds " + std::to_string(lines) +
               " lines after the second";
    };
    // With one or two atoms, two lines can be positions with velocities or positions with a box,
    // so the counts cannot tell and the last line is taken as the box. From three atoms on the
    // counts differ.
    if (natom >= 3 && (lines == positions || lines == 2 * positions)) {
        units::write_line(
            6, "ERROR: the coordinate file " + std::string(name) +
                   " has no box line, which a periodic run needs (ntb > 0): " + counts());
        mexit(6, 1);
    }
    if (natom < 1 || (lines != positions + 1 && lines != 2 * positions + 1)) {
        units::write_line(6, "ERROR: the coordinate file " + std::string(name) +
                                 " does not hold what its atom count says (cut short, or a wrong "
                                 "count?): " +
                                 counts());
        mexit(6, 1);
    }
    a = last[0];
    b = last[1];
    c = last[2];
    // One positive angle followed by two zeros is beta, with the others at 90: 105, 0, 0 becomes
    // 90, 105, 90. Three zeros mean right angles. Other values pass as they stand and are judged
    // by fill_ucell_from_file.
    if (last[3] > 0.0 && last[4] == 0.0 && last[5] == 0.0) {
        alpha = 90.0;
        beta = last[3];
        gamma = 90.0;
    } else if (last[3] == 0.0 && last[4] == 0.0 && last[5] == 0.0) {
        alpha = beta = gamma = 90.0;
    } else {
        alpha = last[3];
        beta = last[4];
        gamma = last[5];
    }
}

} // namespace kestro::ewald

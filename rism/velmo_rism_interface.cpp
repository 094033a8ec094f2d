// Set-up, orientation, the solvation force of each force call and the tear-down of 3D-RISM.
#include "rism/velmo_rism_interface.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "lib/units.h"
#include "rism/rism_file_names.h"
#include "rism/rism_io.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"
#include "rism/velmo_rism_thermo.h"

namespace kestro::kestro_rism_interface {

namespace vri = velmo_rism_interface;
namespace rr = rism_report_c;
namespace rt = rism_timer_c;
namespace sm = safemem;

namespace {

constexpr double kb = 0.0019872158728366637; // kcal/(mol K)
// Kept between calls, so that a later set-up starts from the unit number found by an earlier one.
int option_file_unit = 55;

// The two child timers are destroyed before their parent and made after it, since they are given
// its address. A repeated set-up thus starts with new timers.
void make_timers() {
    rt::rism_timer_destroy(vri::timer_write);
    rt::rism_timer_destroy(vri::timer_init);
    rt::rism_timer_destroy(vri::timer);
    rt::rism_timer_new(vri::timer, "3D-RISM Total");
    rt::rism_timer_new(vri::timer_init, "3D-RISM initialization", &vri::timer);
    rt::rism_timer_new(vri::timer_write, "3D-RISM Output", &vri::timer);
}

// Keeps the order of the list, which is the order in which the solver receives the closures. The
// stored entries are character spans of fixed length without a terminator, so the length is passed
// along.
std::vector<std::string> closure_names() {
    std::vector<std::string> names;
    for (std::int64_t i = 1; i <= vri::closurelist.size(); ++i) {
        const std::span<const char> c = vri::closurelist(i);
        names.emplace_back(Fixed_text<8>(std::string_view(c.data(), c.size())).str());
    }
    return names;
}

// The span looks into the solver's own array and is valid only while that solver's solute exists.
std::span<const double> masses(const rism3d_c::Rism3d& solver) {
    return solver.solute.mass.flat();
}

} // namespace

// Reads the options, the solvent and the solute into the globals that rism_init then builds the
// solver from. With irism 0 only the timers are made. The caller must have set irism before, as it
// is tested ahead of the namelist.
void rism_setparam(std::string_view optionfile, std::int32_t natom, std::int32_t ntypes,
                   std::span<const double> charge, std::span<const double> mass,
                   std::span<const double> ljA, std::span<const double> ljB,
                   std::span<const std::int32_t> atomtype,
                   std::span<const std::int32_t> pairindex) {
    make_timers();
    rt::rism_timer_start(vri::timer_init);
    // A reference to the live record, so the tests of irism further down see whatever the namelist
    // has stored by then.
    const vri::Rismprm_rec& p = vri::rismprm;
    if (p.irism != 0) {
        vri::outunit = rr::rism_report_getmunit();
        // Defaults come before the namelist, so that values given there replace them; in the other
        // order they would wipe out the user's input.
        defaults();
        bool opened = false;
        const int unit = open_option_file(optionfile, option_file_unit, opened);
        if (!opened)
            option_file_unit = unit;
        read_namelist(unit);
        close_option_file(unit, opened);
        if (vri::xvvfile.blank())
            rr::error("no solvent susceptibility file: give it with -xvv");
        rism3d_solvent_c::rism3d_solvent_new_readxvv(vri::solvent, vri::xvvfile.trimmed());
        // The solvent has to be read first, because the solute is set up with the solvent's
        // temperature.
        rism3d_solute_c::rism3d_solute_new_kestro(vri::solute, natom, ntypes, atomtype, pairindex,
                                                  charge, ljA, ljB, mass, vri::solvent.temperature);
        // Cell dimensions are taken from the coordinate file only when a periodic potential is
        // named, and before the sanity check so that it can see them.
        if (!vri::periodicpotential.blank())
            rism_io::readunitcelldimensionsfromcrd(vri::crdfile.trimmed(), vri::unitcelldimensions);
        sanity_check();
        // A negative irism still reads and checks everything above, but writes no echo; the checks
        // of the force extrapolation run for the value 1 alone.
        if (p.irism > 0) {
            write_echo(vri::outunit);
            if (p.irism == 1)
                fce_checks();
            units::flush(vri::outunit);
        }
    }
    rt::rism_timer_stop(vri::timer_init);
}

// Builds the solver, the extrapolation basis, the records and the work arrays from what
// rism_setparam left in the globals. It destroys the global solvent and solute at the end, so
// another call with irism set needs another rism_setparam first.
void rism_init() {
    // Timers that rism_setparam already made are kept with the time they have counted. The parent
    // is checked first because the other two are attached to it.
    if (vri::timer.name.trimmed() != "3D-RISM Total")
        rt::rism_timer_new(vri::timer, "3D-RISM Total");
    if (vri::timer_init.name.trimmed() != "3D-RISM initialization")
        rt::rism_timer_new(vri::timer_init, "3D-RISM initialization", &vri::timer);
    if (vri::timer_write.name.trimmed() != "3D-RISM Output")
        rt::rism_timer_new(vri::timer_write, "3D-RISM Output", &vri::timer);
    rt::rism_timer_start(vri::timer_init);
    rr::rism_report_setmunit(6);
    rr::rism_report_setwunit(6);
    rr::rism_report_seteunit(6);
    const vri::Rismprm_rec& p = vri::rismprm;
    if (p.irism != 0) {
        // A fresh object: nothing of an earlier set-up's basis carries over.
        fce_c::fce_destroy(vri::fce_o);
        vri::fce_o = fce_c::Fce{};
        fce_c::fce_new_std(vri::fce_o, vri::solute.natom, p.fcenbasis, p.fcenbase, p.fcecrd,
                           p.fceweigh, p.fcetrans, p.fcesort, p.fceifreq, p.fcentfrcor,
                           p.fceenormsw, p.fcecut);
        if (p.fceread == 1) {
            fce_c::fce_readbasis(vri::fce_o);
            // A read basis is a changed basis: the aligned estimators need its working copy.
            fce_c::Fce& o = vri::fce_o;
            // The transformation needs at least nbase samples. If nbase is 10 and the file held 8,
            // it is skipped here and done by update_basis once enough samples are there.
            if (o.trans >= 1 && o.trans <= 3 && o.nbase >= 1 && o.nsample >= o.nbase)
                fce_c::fce_transformi(o);
        }

        // The previous solver is released before the new one is built in the same global.
        rism3d_c::rism3d_destroy(vri::rism_3d);
        rism3d_c::Rism3d_options o;
        o.centering = p.centering;
        o.npropagate = p.npropagate;
        o.closurelist = closure_names();
        o.solvcut = p.solvcut;
        o.mdiis_nvec = p.mdiis_nvec;
        o.mdiis_del = p.mdiis_del;
        o.mdiis_method = p.mdiis_method;
        o.mdiis_restart = p.mdiis_restart;
        o.tree.treeDCF = p.treedcf;
        o.tree.treeTCF = p.treetcf;
        o.tree.treeCoulomb = p.treecoulomb;
        o.tree.treeDCFMAC = p.treedcfmac;
        o.tree.treeTCFMAC = p.treetcfmac;
        o.tree.treeCoulombMAC = p.treecoulombmac;
        o.tree.treeDCFOrder = p.treedcforder;
        o.tree.treeTCFOrder = p.treetcforder;
        o.tree.treeCoulombOrder = p.treecoulomborder;
        o.tree.treeDCFN0 = p.treedcfn0;
        o.tree.treeTCFN0 = p.treetcfn0;
        o.tree.treeCoulombN0 = p.treecoulombn0;
        o.tree.chargeSmear = p.chargesmear;
        o.asympKSpaceTolerance = p.asympkspacetolerance;
        o.ljTolerance = p.ljtolerance;
        // The sign of buffer chooses how the box is given: zero or more means a buffer around the
        // solute with a grid spacing, a negative value means the fixed box lengths and grid
        // counts. The unused pair keeps the defaults of the options.
        if (p.buffer >= 0.0) {
            o.buffer = p.buffer;
            o.grdspc = p.grdspc;
        } else {
            o.boxlen = p.solvbox;
            o.ng3 = p.ng3;
        }
        if (!vri::periodicpotential.blank())
            o.periodicPotential = vri::periodicpotential.str();
        o.unitCellDimensions = vri::unitcelldimensions;
        o.biasPotential = p.biaspotential;
        rism3d_c::rism3d_new(vri::rism_3d, vri::solute, vri::solvent, o);
        rism3d_c::rism3d_setverbosity(vri::rism_3d, p.verbose);
        rism3d_c::rism3d_settimerparent(vri::rism_3d, vri::timer);

        // The records hold one value for each solvent site, and the polar and apolar ones exist
        // only when the decomposition is asked for.
        const std::int32_t nsite = vri::rism_3d.solvent.natom;
        rismthermo_c::rismthermo_new(vri::rismthermo, nsite);
        if (p.polardecomp == 1) {
            rismthermo_c::rismthermo_new(vri::rismthermo_pol, nsite);
            rismthermo_c::rismthermo_new(vri::rismthermo_apol, nsite);
        }
        // Three components for each solute atom. rism_force clears and refills ff on each call
        // instead of allocating it. The position buffer is made only for a positive fcestride, the
        // condition under which predict and update_basis are reached.
        const std::int64_t n3 = 3 * static_cast<std::int64_t>(vri::rism_3d.solute.natom);
        vri::ff = sm::safemem_realloc_1d_real(vri::ff, n3, false);
        if (p.fcestride > 0)
            vri::atompositions_fce = sm::safemem_realloc_1d_real(vri::atompositions_fce, n3, false);
        temperaturederivativecheck();
        // From here on the solver's own solvent and solute are used, as in rism_force, so the
        // global pair can go. This has to stay after rism3d_new, which is built from them.
        rism3d_solvent_c::rism3d_solvent_destroy(vri::solvent);
        rism3d_solute_c::rism3d_solute_destroy(vri::solute);
        // Failure status and step counters start over, so nothing of an earlier run affects the
        // schedule of the next.
        vri::solve_status = {};
        force_counters = {};
        units::flush(vri::outunit);
    }
    rt::rism_timer_stop(vri::timer_init);
}

// Moves the positions so that their centre lies at the origin and keeps that centre in
// vri::centerofmass for unorient. Centering 0 does nothing, 1 and -1 weight by mass, other values
// weight all atoms equally.
void orient(const rism3d_c::Rism3d& solver, std::span<double> positions, std::int32_t nsolution) {
    const std::int32_t c = vri::rismprm.centering;
    if (c == 0)
        return;
    const std::vector<double> ones(positions.size() / 3, 1.0);
    const std::span<const double> w = std::abs(c) == 1 ? masses(solver) : std::span(ones);
    // A negative centering finds the centre only while no solution exists. With -1 and nsolution
    // 3, the positions are moved by the centre stored earlier, so the solute may drift within the
    // box.
    if (c < 0 && nsolution != 0) {
        const rism_util::Vec3 t{-vri::centerofmass[0], -vri::centerofmass[1],
                                -vri::centerofmass[2]};
        rism_util::translate(positions, t);
        return;
    }
    rism_util::findcenterofmass(positions, vri::centerofmass, w);
    rism_util::translate(positions,
                         {-vri::centerofmass[0], -vri::centerofmass[1], -vri::centerofmass[2]});
}

// Undoes orient, which must have stored the centre before. For centering of size 1 or 2 the
// present centre is first brought to the origin, so any drift is removed: with a stored centre (1,
// 2, 3) and a present one (0.1, 0, 0), the result is centred at (1, 2, 3).
void unorient(const rism3d_c::Rism3d& solver, std::span<double> positions) {
    const std::int32_t c = vri::rismprm.centering;
    if (c == 0)
        return;
    if (std::abs(c) == 1 || std::abs(c) == 2) {
        const std::vector<double> ones(positions.size() / 3, 1.0);
        const std::span<const double> w = std::abs(c) == 1 ? masses(solver) : std::span(ones);
        rism_util::Vec3 centre{};
        rism_util::findcenterofmass(positions, centre, w);
        rism_util::translate(positions, {-centre[0], -centre[1], -centre[2]});
    }
    rism_util::translate(positions, vri::centerofmass);
}

std::int32_t mylcm(std::int32_t a, std::int32_t b) {
    return rism_util::lcm(a, b);
}

// Fills text from at most n characters of ctext, stopping at a null character, and pads with
// blanks without a terminator. Blanks inside the string are lost: "a b" becomes "ab".
void cstr2fstr(std::span<char> text, const char* ctext, std::int32_t n) {
    // Each character is appended to the text without its trailing blanks, so a blank survives
    // only at the end.
    std::string t;
    // A zero or negative n gives a limit of 0, so ctext is not read and text becomes all blanks.
    const std::size_t limit = std::min<std::size_t>(text.size(), n > 0 ? n : 0);
    for (std::size_t i = 0; i < limit && ctext[i] != '\0'; ++i) {
        // Trailing blanks go before each new character. For "a b", t is "a", then "a ", then the
        // blank is dropped and t becomes "ab". A string of blanks alone is cut to nothing each
        // time.
        t.resize(t.find_last_not_of(' ') == std::string::npos ? 0 : t.find_last_not_of(' ') + 1);
        t += ctext[i];
        if (t.size() > text.size())
            t.resize(text.size());
    }
    std::fill(text.begin(), text.end(), ' ');
    std::copy(t.begin(), t.end(), text.begin());
}

void rism_max_memory() {
    vri::outunit = rr::rism_report_getmunit();
    // Entries 0 to 3 are the current amounts by type and 4 their total; entries 5 to 8 are the
    // maxima and 9 their total. The table prints the maximum first, so the indices below run
    // against the column order.
    const std::array<std::int64_t, 10> m = sm::memstatus_global();
    // 2^30 bytes, so 536870912 bytes print as 0.50000 GB.
    constexpr double gb = 1073741824.0;
    const int u = vri::outunit;
    units::write(u, "(a)", {""});
    units::write(u, "(a)", {"|3D-RISM memory allocation summary"});
    units::write(u, "(a)", {"|Type          Maximum        Current   "});
    const char* labels[] = {"|Integer  ", "|Real     ", "|Logical  ", "|Character"};
    for (int i = 0; i < 4; ++i)
        units::write(u, "(a, 2(f12.5, a))",
                     {labels[i], static_cast<double>(m[static_cast<std::size_t>(5 + i)]) / gb,
                      " GB", static_cast<double>(m[static_cast<std::size_t>(i)]) / gb, " GB"});
    units::write(u, "(a)", {"|---------------------------------------"});
    units::write(u, "(a, 2(f12.5, a))",
                 {"|Total    ", static_cast<double>(m[9]) / gb, " GB",
                  static_cast<double>(m[4]) / gb, " GB"});
}

// Releases what set-up made and prints the memory table. Any timer report must come before this,
// because the timers are destroyed first, children before their parent. If irism is not 1, the
// table is printed and nothing else is released.
void rism_finalize() {
    rt::rism_timer_destroy(vri::timer_write);
    rt::rism_timer_destroy(vri::timer_init);
    rt::rism_timer_destroy(vri::timer);
    if (vri::rismprm.irism != 1) {
        rism_max_memory();
        return;
    }
    rism3d_c::rism3d_destroy(vri::rism_3d);
    fce_c::fce_destroy(vri::fce_o);
    rismthermo_c::rismthermo_destroy(vri::rismthermo);
    rismthermo_c::rismthermo_destroy(vri::rismthermo_pol);
    rismthermo_c::rismthermo_destroy(vri::rismthermo_apol);
    rism3d_solvent_c::rism3d_solvent_destroy(vri::solvent);
    rism3d_solute_c::rism3d_solute_destroy(vri::solute);
    // A nonzero return means a failed release; the test stops at the first one and reports a
    // single error for all four arrays.
    if (sm::safemem_dealloc(vri::ff) != 0 || sm::safemem_dealloc(vri::atompositions_fce) != 0 ||
        sm::safemem_dealloc(vri::closurelist) != 0 || sm::safemem_dealloc(vri::tolerancelist) != 0)
        rr::error("Deallocation in Velmo-RISM interface failed");
    // Printed after the release, so the column of current amounts shows what is still held.
    rism_max_memory();
}

// Uses the timers and the output unit of the set-up, so it has to be called before rism_finalize.
void rism_printtimer() {
    rt::rism_timer_start(vri::timer);
    rt::rism_timer_summary(vri::timer, "|", vri::outunit);
    rt::rism_timer_stop(vri::timer);
}

namespace {

// The positions oriented for the extrapolation basis.
std::span<double> oriented_positions(const double* x, std::size_t n3) {
    const std::span<double> apf = vri::atompositions_fce.flat();
    std::copy(x, x + n3, apf.begin());
    orient(vri::rism_3d, apf, *vri::rism_3d.nsolution);
    return apf;
}

// For these values of trans, report_estimate also keeps a running average of idirom.
bool reuses_factorisation(std::int32_t trans) {
    return trans == 2 || trans == 3 || trans == 5 || trans == 6;
}

// The error report of the estimate against the fresh full forces.
void report_estimate(std::span<const double> apf, std::span<const double> ff) {
    fce_c::Fce& o = vri::fce_o;
    Force_counters& k = force_counters;
    std::vector<double> estimate(ff.size(), 0.0);
    double err = 0.0;
    double netacc = 0.0;
    fce_c::fce_estimate(o, ff, apf, estimate, err, netacc, k.iupdate, k.idirom);
    // Only these two methods have their net force accuracy printed. The scales differ: an err of
    // 0.04 prints as 2.000 and a netacc of 0.04 as 4.000.
    if (o.trans == 5 || o.trans == 6)
        units::write(units::run_log, "(a31,f8.3,a28,f8.3,a2)",
                     {"Error of the extrapolation:", 50.0 * err,
                      " %    |  Net force accuracy:", 100.0 * netacc, " %"});
    else
        units::write(units::run_log, "(a31,f8.3,a2)",
                     {"Error of the extrapolation:", 50.0 * err, " %"});
    // The count goes up before the division, so it is at least 1. With idirom 4 and then 6, the
    // second line shows 10 / 2 = 5.
    if (reuses_factorisation(o.trans) && o.ifreq > 1) {
        ++k.llidirom;
        k.mmidirom += k.idirom;
        units::write(units::run_log, "(a42,f11.3)",
                     {"|Averaged inverse frequency after updating:",
                      static_cast<double>(k.mmidirom) / static_cast<double>(k.llidirom)});
    }
}

// Adds the solution's (positions, forces) to the basis, with the reports and the warm-up of the
// outer time step.
void update_basis(const double* x, std::span<const double> ff, std::int32_t step) {
    const vri::Rismprm_rec& p = vri::rismprm;
    Force_counters& k = force_counters;
    fce_c::Fce& o = vri::fce_o;
    const std::int32_t nrespa = p.rismnrespa;
    const std::int32_t stride = p.fcestride;
    const std::span<double> apf = oriented_positions(x, ff.size());
    if (o.nsample >= o.nbase && p.verbose > 0)
        report_estimate(apf, ff);
    // The basis has changed, so the counter of updates that the estimators receive starts again
    // from 0.
    fce_c::fce_update(o, ff, apf);
    k.iupdate = 0;
    if (p.verbose > 0) {
        // Read after the update, so the logged number includes the sample just added.
        const std::int32_t held = o.nsample;
        if (held < o.nbasis - 1 && stride >= k.fsestride)
            units::write(units::run_log, "(a18,i5,a5,a36,i5)",
                         {"|Number of samples:", held, "  /  ",
                          "Size of the outer time step (in dt):", nrespa * k.fsestride});
        else if (held == o.nbasis - 1)
            units::write(units::run_log, "(a18,i5)", {"|Number of samples:", held});
        if (k.fsestride == stride - 1)
            units::write(units::run_log, "(a36,i5)",
                         {"|Size of the outer time step (in dt):", nrespa * k.fsestride});
    }
    // The stride grows by one for each new sample, but only once the basis holds nbase samples;
    // until then it stays as it was.
    if (o.nsample >= o.nbase) {
        if (k.ijrespe == 1) {
            k.fsestride = stride;
        } else if (k.fsestride < stride) {
            if (k.fsestride == stride - 1) {
                k.ijrespe = 1;
                // Gives the number of outer steps left to the next multiple of nrespa * stride.
                // With nrespa 5, stride 4 and step 110: 110 % 20 = 10, 10 / 5 = 2, 4 - 2 = 2, and
                // two outer steps later the step is 120, a multiple of 20.
                k.fsestride = stride - (step % (nrespa * stride)) / nrespa;
            } else {
                ++k.fsestride;
            }
        }
        // rism_force counts from this solution on. With nrespa 5, fcestride 4 and a full basis,
        // the counts 5, 10 and 15 are extrapolated and 20 is solved again.
        k.jrespa = 0;
        // The working copy belongs to the basis before the update, so it is made anew for the
        // methods that use it.
        if (o.trans >= 1 && o.trans <= 3)
            fce_c::fce_transformi(o);
    }
}

// The extrapolated solvation forces into ff.
void predict(const double* x, std::span<double> ff) {
    const vri::Rismprm_rec& p = vri::rismprm;
    Force_counters& k = force_counters;
    if (p.verbose > 1)
        rr::message("|LINEAR PROJECTION PREDICT!!!");
    const std::span<double> apf = oriented_positions(x, ff.size());
    // The positions have been oriented by now, but ff keeps the zeros that rism_force put there.
    if (p.apply_rism_force != 1)
        return;
    double netacc = 0.0;
    fce_c::fce_dispatch(vri::fce_o, ff, apf, netacc, k.iupdate, k.idirom);
    if (p.zerofrc == 1)
        rism_util::corr_drift(ff, masses(vri::rism_3d));
    // The force acts once in nrespa steps, so it is scaled to stand for all of them: with nrespa 5
    // it is five times as large. For fcestride 1 rism_force solves every time and does not come
    // here.
    if (p.fcestride > 1) {
        if (p.verbose > 1)
            rr::message("|IMPULSE FORCE - INTERP!!!");
        for (double& v : ff)
            v *= p.rismnrespa;
    }
}

} // namespace

// Adds the solvation force to f and sets e_rism. On steps between the outer ones f is left alone
// and e_rism is 0, and an extrapolated step also gives 0 since it computes no energy. Needs the
// solver and work arrays from rism_init.
void rism_force(const double* x, double* f, double& e_rism, std::int32_t step, std::int32_t imin) {
    const vri::Rismprm_rec& p = vri::rismprm;
    Force_counters& k = force_counters;
    const std::int32_t natom = vri::rism_3d.solute.natom;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
    // Step 0 sets the count to 0, which passes both remainder tests below as a full solution. Step
    // 1 restarts the count and the growth of the stride; later steps just count on.
    if (step == 0) {
        k.jrespa = 0;
    } else if (step == 1) {
        k.jrespa = 1;
        k.fsestride = 1;
        k.ijrespe = 0;
    } else {
        ++k.jrespa;
    }
    rt::rism_timer_start(vri::timer);
    e_rism = 0.0;
    const std::span<double> ff = vri::ff.flat();
    // Cleared on each call, so forces of the last step cannot be added again when this step gives
    // none.
    std::fill(ff.begin(), ff.end(), 0.0);
    const std::int32_t nrespa = p.rismnrespa;
    // Tested before the remainder below, which would divide by zero.
    if (nrespa == 0)
        rr::error("Programmer error; rismprm%rismnrespa is 0 !");
    bool add = false;
    if (k.jrespa % nrespa == 0) {
        // Extrapolates only with a full basis and away from the multiples of nrespa * fcestride.
        // Until nbasis samples are held, each outer step is solved and can feed the basis.
        const bool extrapolate = p.fcestride > 0 && vri::fce_o.nsample >= vri::fce_o.nbasis &&
                                 k.jrespa % (nrespa * p.fcestride) != 0;
        if (extrapolate) {
            predict(x, ff);
            add = true;
        } else {
            if (p.verbose > 1)
                rr::message("|FULL RISM!!!");
            rism3d_c::rism3d_setcoord(vri::rism_3d, std::span<const double>(x, n3));
            const bool solved = rism3d_c::rism3d_calculatesolution(
                vri::rism_3d, p.saveprogress, p.progress, p.maxstep, p.stoponfail,
                vri::tolerancelist.flat());
            // After a failure add stays false and e_rism stays 0, so f is unchanged; the flag and
            // the count are how a caller learns of it.
            vri::solve_status.last_failed = !solved;
            if (!solved) {
                ++vri::solve_status.failures;
                rr::warn("3D-RISM solution failed at step " + std::to_string(step) +
                         ": no solvation energy or force applied");
            } else {
                if (imin != 0)
                    rism_solvdist_thermo_calc(false, 0);
                if (step == 1)
                    *vri::rism_3d.nsolution = 1;
                // Forces and chemical potential come from the solver in units of kT; this factor,
                // about 0.596 kcal/mol at 300 K, turns both into the energy units of the caller.
                const double kt = kb * vri::rism_3d.solvent.temperature;
                if (p.apply_rism_force == 1) {
                    rism3d_c::rism3d_force(vri::rism_3d, ff);
                    if (p.zerofrc == 1)
                        rism_util::corr_drift(ff, masses(vri::rism_3d));
                    for (double& v : ff)
                        v *= kt;
                    add = true;
                }
                e_rism =
                    rism3d_c::rism3d_excesschemicalpotential_tot(vri::rism_3d, p.asympcorr) * kt;
                // Must stay between the two scalings: after kT, and before nrespa. Samples already
                // multiplied by nrespa would be scaled twice when predict uses them.
                if (p.fcestride > 0 && p.apply_rism_force == 1)
                    update_basis(x, ff, step);
                // The full force also acts once in nrespa steps and is scaled the same way as the
                // extrapolated one. The energy is not scaled.
                if (nrespa > 1) {
                    if (p.verbose > 1)
                        rr::message("|IMPULSE FORCE!!!");
                    for (double& v : ff)
                        v *= nrespa;
                }
            }
        }
    }
    // predict leaves add true even when forces are switched off, so the switch is tested again
    // here.
    if (add && p.apply_rism_force == 1)
        for (std::size_t i = 0; i < n3; ++i)
            f[i] += ff[i];
    // Only rank 0 writes, which keeps several processes from writing the same basis. Step 0 counts
    // as a multiple, so the basis is also written then.
    if (p.fcewrite > 0 && step % p.fcewrite == 0 && vri::fce_o.mpirank == 0)
        fce_c::fce_wrtbasis(vri::fce_o, k.jrespa);
    units::flush(vri::outunit);
    rt::rism_timer_stop(vri::timer);
}

// Tells what a step calls for: 0 nothing, 1 a full solution, 2 an extrapolation. With nrespa 5,
// fcestride 4 and a full basis, step 3 gives 0, step 5 gives 2 and step 20 gives 1. It goes by the
// step number, while rism_force goes by jrespa, which update_basis resets.
std::int32_t rism_calc_type(std::int32_t step) {
    const vri::Rismprm_rec& p = vri::rismprm;
    const std::int32_t nrespa = p.rismnrespa;
    if (nrespa == 0)
        rr::error("Programmer error; rismprm%rismnrespa is 0 !");
    if (step % nrespa != 0)
        return 0;
    // Without extrapolation each outer step is a full solution; returning here also keeps a zero
    // fcestride out of the remainder below.
    if (p.fcestride <= 0)
        return 1;
    return vri::fce_o.nsample >= vri::fce_o.nbasis && step % (nrespa * p.fcestride) != 0 ? 2 : 1;
}

} // namespace kestro::kestro_rism_interface

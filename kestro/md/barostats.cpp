#include "kestro/md/barostats.h"

#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "kestro/core/extra_logical.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/state.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/md/extra_evaluation.h"
#include "kestro/md/force.h"
#include "kestro/output/netcdf_restart.h"
#include "lib/units.h"

namespace kestro::barostats {

namespace {

using run_options::mdi;
using run_options::mdr;

constexpr int out = 6;
constexpr double boltzmann = 0.0019872158728366637; // kcal/(mol K)
// bar A^3 in kcal/mol: Avogadro's number, 1e-25 J per bar A^3, 4184 J per kcal.
constexpr double pv_factor = 6.0221367e23 * 1e-25 / 4184.0;
constexpr double tension_factor = 0.0014393264427781105; // dyne/cm A^2 in kcal/mol

double draw() {
    double u = 0;
    random::vxrand_gen(mcbar_gen, u);
    return u;
}

// The area of the interface normal to axis csurften (1 to 3): the diagonal cell components in
// its plane.
double interface_area(std::int32_t csurften) {
    const auto& u = ewald::unitcell.ucell;
    const double a = u[0], b = u[4], c = u[8];
    switch (csurften) {
    case 1:
        return b * c;
    case 2:
        return a * c;
    default:
        return a * b;
    }
}

// The cell scaled by s along the axes and the positions (and restraint references) with it.
void scale_system(const Trial_args& a, const std::array<double, 3>& s) {
    ewald::redo_ucell(s);
    // The cell rebuilt from its lengths and angles, as a restart's reader builds it, so that a
    // resumed run works on the same cell to the last bit (the scaled vectors, reciprocal and
    // volume differ from it in their last bits). The move keeps the angles when it is isotropic
    // or the cell rectangular.
    const auto& uc = ewald::unitcell;
    if ((s[0] == s[1] && s[1] == s[2]) || (uc.alpha == 90.0 && uc.beta == 90.0 && uc.gamma == 90.0))
        ewald::fill_ucell(uc.a, uc.b, uc.c, uc.alpha, uc.beta, uc.gamma);
    nblist::fill_tranvec();
    const std::int32_t natom = memory_module::memory.natom;
    const auto n3 = 3 * static_cast<std::size_t>(natom);
    const std::span<const double> mass(a.amass, static_cast<std::size_t>(natom));
    const std::span<const int> nsp(a.nsp, static_cast<std::size_t>(mdi.nspm));
    ewald::ew_pscale(natom, {a.x, n3}, mass, mdi.nspm, nsp, mdi.npscal);
    if (mdi.ntr > 0 && mdi.nrc > 0 && a.xc != nullptr)
        ewald::ew_pscale(natom, {a.xc, n3}, mass, mdi.nspm, nsp, mdi.npscal);
}

double evaluate(const Trial_args& a, state::State_rec& rec) {
    force_routine(a.xx, a.ix, a.ih, a.ipairs, a.x, a.f, rec, a.vir, a.screen, a.radii, a.reff,
                  a.onereff, *a.qsetup, *a.do_list_update, a.nstep);
    extra_evaluation_unstep();
    return rec.pot.tot;
}

} // namespace

double length_factor(double u, double width) {
    return std::exp((u - 0.5) * width / 3.0);
}

double move_work(const Work_terms& w) {
    const double beta = 1.0 / (boltzmann * w.temp0);
    double work = (w.e1 - w.e0) + (w.v1 - w.v0) * w.pres0 * pv_factor -
                  (w.nmol + 1) * std::log(w.s[0] * w.s[1] * w.s[2]) / beta;
    work -= w.tension * (w.a1 - w.a0) * tension_factor;
    return work;
}

bool accept_move(double w, double temp0, double u) {
    return std::exp(-w / (boltzmann * temp0)) > u;
}

void adapt_move_size(bool report) {
    if (mcbar_attempts % 10 != 0)
        return;
    const double a = mcbar_attempts, n = mcbar_successes;
    const char* line = nullptr;
    if (n >= 0.75 * a) {
        dvmax *= 1.1;
        line = "| MC Barostat: Increasing size of volume moves";
    } else if (n <= 0.25 * a) {
        dvmax /= 1.1;
        line = "| MC Barostat: Decreasing size of volume moves";
    } else {
        return;
    }
    mcbar_attempts = mcbar_successes = 0;
    if (report)
        units::write_line(out, line);
}

namespace {

std::int32_t mcbar_seed = 0;

// What a restart of this run carries: the barostat's state while the run has one.
std::optional<binrestart::Barostat_state> carried_state() {
    if (mdi.ntp <= 0 || mdi.barostat != 2)
        return std::nullopt;
    return binrestart::Barostat_state{mcbar_gen, mcbar_seed, dvmax, mcbar_attempts,
                                      mcbar_successes};
}

} // namespace

void mcbar_setup(std::int32_t ig) {
    random::vxrset_gen(mcbar_gen, ig + 10);
    mcbar_seed = ig;
    binrestart::barostat_to_write = &carried_state;
    // A resume from a restart that carries the barostat's state continues it: its stream when
    // the run keeps the seed that started it (a new seed asks for new numbers), its adapted
    // move size and its adaptation window either way.
    if (mdi.irest == 1 && !binrestart::barostat_read) {
        units::write_line(out, std::string(" MC barostat: the restart holds no state of the "
                                           "barostat (") +
                                   (binrestart::start_file_netcdf
                                        ? "the NetCDF restart was written by a run without the "
                                          "Monte Carlo barostat"
                                        : "a text restart has no room for it") +
                                   "):");
        units::write_line(out, " its volume moves start afresh from ig and its move size from "
                               "0.02, so this run parts from an unbroken one at its first move");
    }
    if (mdi.irest == 1 && binrestart::barostat_read) {
        const binrestart::Barostat_state& b = *binrestart::barostat_read;
        if (b.seed == ig)
            mcbar_gen = b.gen;
        dvmax = b.dvmax;
        mcbar_attempts = b.attempts;
        mcbar_successes = b.successes;
    }
    binrestart::barostat_read.reset();
}

void mcbar_trial(const Trial_args& a) {
    ++mcbar_attempts;
    ++total_mcbar_attempts;
    const double v0 = ewald::unitcell.volume;
    state::State_rec before{}, after{};
    const double e0 = evaluate(a, before);
    const std::array<double, 3> s =
        volume_move(mdi.ntp, mdi.baroscalingdir, mdi.csurften, dvmax, draw);
    const bool interface = mdi.csurften >= 1 && mdi.csurften <= 3;
    const double a0 = interface ? interface_area(mdi.csurften) : 0.0;
    scale_system(a, s);
    const double e1 = evaluate(a, after);
    Work_terms w{e0, e1, v0, ewald::unitcell.volume, mdr.pres0, mdr.temp0, mdi.nspm, s};
    if (interface) {
        w.tension = mdi.ninterface * mdr.gamma_ten;
        w.a0 = a0;
        w.a1 = interface_area(mdi.csurften);
    }
    if (accept_move(move_work(w), mdr.temp0, draw())) {
        ++mcbar_successes;
        ++total_mcbar_successes;
    } else {
        scale_system(a, {1.0 / s[0], 1.0 / s[1], 1.0 / s[2]});
    }
    adapt_move_size(extra_logical.master != 0);
}

void mcbar_summary() {
    if (extra_logical.master == 0)
        return;
    const double percent =
        total_mcbar_attempts > 0 ? 100.0 * total_mcbar_successes / total_mcbar_attempts : 0.0;
    units::write(out, "(a,i10,a)",
                 {"| MC Barostat: ", total_mcbar_attempts, " volume changes attempted."});
    units::write(
        out, "(a,i10,a,f6.2,a)",
        {"| MC Barostat: ", total_mcbar_successes, " changes successful (", percent, "%)"});
    units::write_line(out, " " + std::string(78, '-'));
    units::write_line(out, "");
}

} // namespace kestro::barostats

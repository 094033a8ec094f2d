#include "zarku/src/vantor/vnt_formstep.h"

#include <algorithm>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_formstep_module {

vnt_allocate::Real1 oldg1;
vnt_allocate::Real1 g1;
vnt_allocate::Real1 oldcoords;
std::int32_t cgstep = 0;
double fricm = 0.0;
bool needhessian = false;
vnt_allocate::Real1 tscoords;
vnt_allocate::Real1 tsmode_r;
bool tsc_ok = false;
bool tsm_ok = false;
bool tenergy = false;
double energy = 0.0;

void formstep_reset() {
    for (auto* a : {&oldg1, &g1, &oldcoords, &tscoords, &tsmode_r})
        vnt_allocate::deallocate_r1(*a);
    cgstep = 0;
    fricm = 0.0;
    needhessian = tsc_ok = tsm_ok = tenergy = false;
    energy = 0.0;
    vnt_hessian::hessian_release();
    vnt_allocate::deallocate_r1(vnt_hessian::tsvector);
    vnt_hessian::fd_hess_running = false;
    vnt_hessian::soft = vnt_hessian::minstep = vnt_hessian::storeenergy = 0.0;
    vnt_hessian::twopoint = vnt_hessian::fracrec = vnt_hessian::tsvectorset = false;
    vnt_hessian::nihvar = vnt_hessian::numfd = vnt_hessian::iivar = vnt_hessian::iupd = 0;
    vnt_hessian::direction = 0;
    vnt_hessian::tsmode = 1;
    vnt_hessian::follow = 0;
}

} // namespace zarku::vnt_formstep_module

namespace zarku::vnt_hessian {

std::int32_t nihvar = 0;
vnt_allocate::Real1 eigval;
vnt_allocate::Real2 eigvec;
bool fd_hess_running = false;
std::int32_t numfd = 0;
std::int32_t iivar = 0;
std::int32_t direction = 0;
bool twopoint = false;
bool fracrec = false;
double soft = 0.0;
double storeenergy = 0.0;
vnt_allocate::Real1 storegrad;
std::int32_t iupd = 0;
double minstep = 0.0;
vnt_allocate::Real1 oldc;
vnt_allocate::Real1 oldgrad;
std::int32_t tsmode = 1;
std::int32_t follow = 0;
vnt_allocate::Real1 tsvector;
bool tsvectorset = false;

void hessian_allocate(std::int32_t n) {
    using namespace vnt_allocate;
    hessian_release();
    nihvar = n;
    allocate_r2(vnt_global::glob.ihessian, n, n);
    vnt_global::glob.hessian_valid = false;
    numfd = n;
    for (auto* a : {&oldc, &oldgrad, &storegrad, &eigval})
        allocate_r1(*a, n);
    allocate_r2(eigvec, n, n);
    iupd = 0;
}

void hessian_release() {
    using namespace vnt_allocate;
    auto& g = vnt_global::glob;
    if (g.ihessian.allocated()) {
        deallocate_r2(g.ihessian);
        g.hessian_valid = false;
    }
    for (auto* a : {&oldc, &oldgrad, &storegrad, &eigval})
        if (a->allocated())
            deallocate_r1(*a);
    if (eigvec.allocated())
        deallocate_r2(eigvec);
}

} // namespace zarku::vnt_hessian

namespace zarku {

namespace {

using namespace vnt_formstep_module;
using vnt_global::glob;
using vnt_global::printl;

double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

void run_log_line(std::string_view text) {
    kestro::units::write_line(kestro::units::run_log, kestro::ffmt::list_directed({text}));
}

void scale_step() {
    for (double& s : glob.step.flat())
        s *= glob.step_scale;
}

void steepest_descent(std::span<const double> g, std::span<double> s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = -g[i];
    if (glob.iline != 0)
        scale_step();
}

// Polak-Ribiere on the previous displacement; a large overlap of successive gradients restarts.
void conjugate_gradient_1(std::span<const double> x, std::span<const double> g,
                          std::span<double> s) {
    const auto og = oldg1.flat();
    const auto oc = oldcoords.flat();
    if (!glob.last_energy_set) {
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = -g[i];
    } else {
        const double p = dot(og, g);
        const double q = 0.2 * dot(g, g);
        double beta = 0.0;
        if (p > q) {
            if (printl >= 2)
                run_log_line("Restarting CG algorithm");
        } else {
            beta = (dot(g, g) - p) / dot(og, og);
            if (printl >= 6)
                run_log_line("Continuing CG algorithm");
        }
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = beta * (x[i] - oc[i]) - g[i];
    }
    std::copy(g.begin(), g.end(), og.begin());
    std::copy(x.begin(), x.end(), oc.begin());
}

// Polak-Ribiere on the previous direction, beta >= 0, a restart after ten conjugate steps.
void conjugate_gradient_2(std::span<const double> g, std::span<double> s) {
    const auto og = oldg1.flat();
    const auto oc = oldcoords.flat();
    if (!glob.last_energy_set) {
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = -g[i];
        cgstep = 0;
    } else {
        double beta = 0.0;
        if (cgstep <= 9) {
            beta = (dot(g, g) - dot(og, g)) / dot(og, og);
            ++cgstep;
            beta = std::max(beta, 0.0);
        } else {
            std::fill(oc.begin(), oc.end(), 0.0);
            cgstep = 0;
            if (printl >= 4)
                kestro::units::write_line(vnt_global::stdout_unit, "Restarting CG algorithm");
        }
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = beta * oc[i] - g[i];
    }
    std::copy(g.begin(), g.end(), og.begin());
    std::copy(s.begin(), s.end(), oc.begin());
    scale_step();
}

void damped_dynamics(std::span<const double> x, std::span<const double> g, std::span<double> s) {
    const auto oc = oldcoords.flat();
    double f = 0.0;
    if (glob.last_energy_set && glob.last_energy > glob.energy) {
        fricm *= glob.friction_factor;
        f = fricm;
    } else if (glob.last_energy_set) {
        f = glob.friction_penalty;
        if (printl >= 4)
            kestro::units::write_line(vnt_global::stdout_unit,
                                      "Energy increasing, using high friction");
    } else {
        fricm = glob.friction_start;
        f = fricm;
        std::copy(x.begin(), x.end(), oc.begin());
    }
    const double dt2 = glob.timestep * glob.timestep;
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = ((1.0 - f) * (x[i] - oc[i]) - dt2 * g[i]) / (1.0 + f);
    std::copy(x.begin(), x.end(), oc.begin());
}

void output_check() {
    if (!(tsc_ok && tsm_ok && tenergy))
        return;
    if (vnt_global::printf > 1) {
        if (printl >= 4)
            kestro::units::write_line(vnt_global::stdout_unit, "Writing TS-mode");
        Vnt_engine* engine = vnt_engine::current();
        if (engine) {
            engine->put_coords(glob.nvar, 3, energy, tscoords.flat(), glob.rank);
            if (glob.coords2_relative) {
                engine->put_coords(glob.nvar, 2, energy, tsmode_r.flat(), glob.rank);
            } else {
                std::vector<double> displaced(tscoords.flat().begin(), tscoords.flat().end());
                for (std::size_t i = 0; i < displaced.size(); ++i)
                    displaced[i] += tsmode_r.flat()[i];
                engine->put_coords(glob.nvar, 2, energy, displaced, glob.rank);
            }
        }
        constexpr int path_tsmode_unit = 32;
        if (vnt_global::printf >= 3 && glob.rank == 0 && kestro::units::is_open(path_tsmode_unit))
            vnt_util::write_xyz(path_tsmode_unit, glob.nat, glob.znuc.flat(), tsmode_r.flat());
    }
    tsc_ok = tsm_ok = tenergy = false;
}

void store_copy(vnt_allocate::Real1& to, std::span<const double> values) {
    vnt_allocate::deallocate_r1(to);
    vnt_allocate::allocate_r1(to, glob.nvar);
    std::copy_n(values.begin(), glob.nvar, to.flat().begin());
}

} // namespace

void vnt_formstep_init(bool& need_hessian) {
    vnt_hessian::fd_hess_running = false;
    needhessian = false;
    tenergy = false;
    vnt_hessian::follow = 0;
    vnt_hessian::tsmode = 1;
    vnt_hessian::soft = glob.soft_limit;
    vnt_hessian::minstep = glob.min_step;
    vnt_hessian::twopoint = glob.inithessian == 0 || glob.inithessian == 2;
    glob.hessian_valid = false;
    const std::int32_t n = glob.nivar;
    switch (glob.iopt) {
    case 1:
    case 2:
    case 30:
        for (auto* a : {&oldg1, &g1, &oldcoords}) {
            vnt_allocate::deallocate_r1(*a);
            vnt_allocate::allocate_r1(*a, n);
        }
        cgstep = 0;
        fricm = glob.friction_start;
        break;
    case 3:
        vnt_lbfgs_init(n, glob.lbfgs_memory);
        break;
    case 9:
        vnt_not_implemented("vnt_formstep_init", "finite-difference delta test");
    case 10:
        vnt_not_implemented("vnt_formstep_init", "P-RFO");
    case 11:
        vnt_not_implemented("vnt_formstep_init", "Hessian and thermal analysis");
    case 12:
        vnt_not_implemented("vnt_formstep_init", "instanton rate");
    case 20:
        vnt_not_implemented("vnt_formstep_init", "Newton-Raphson");
    case 40:
        vnt_not_implemented("vnt_formstep_init", "Lagrange-Newton");
    default:
        break;
    }
    if (needhessian)
        vnt_hessian::hessian_allocate(glob.microiter_mode > 0 ? glob.nicore : n);
    need_hessian = needhessian;
    if (glob.microiter_mode > 0)
        vnt_not_implemented("vnt_formstep_init", "microiterative optimisation");
}

void vnt_formstep() {
    const auto x = std::span<const double>(glob.icoords.flat());
    const auto g = std::span<const double>(glob.igradient.flat());
    const auto s = glob.step.flat();
    switch (glob.iopt) {
    case 0:
        steepest_descent(g, s);
        return;
    case 1:
        conjugate_gradient_1(x, g, s);
        return;
    case 2:
        conjugate_gradient_2(g, s);
        return;
    case 3:
        vnt_lbfgs_step(x, g, s);
        return;
    case 30:
        damped_dynamics(x, g, s);
        return;
    case 9:
    case 11:
    case 12:
        return;
    default:
        kestro::units::write_line(
            vnt_global::stderr_unit,
            kestro::ffmt::list_directed({"Optimisation algorithm", glob.iopt, "not implemented"}));
        vnt_fail("Optimisation algorithm error");
    }
}

void vnt_formstep_destroy() {
    if (glob.iopt == 1 || glob.iopt == 2 || glob.iopt == 30) {
        for (auto* a : {&oldg1, &g1, &oldcoords})
            vnt_allocate::deallocate_r1(*a);
    } else if (glob.iopt == 3) {
        vnt_lbfgs_destroy();
    }
    if (glob.iopt == 10)
        vnt_allocate::deallocate_r1(vnt_hessian::tsvector);
    vnt_hessian::hessian_release();
}

void vnt_formstep_restart() {
    if (glob.iopt == 3) {
        vnt_lbfgs_restart();
    } else if (glob.iopt == 30) {
        fricm = glob.friction_start;
        if (oldcoords.allocated())
            std::copy_n(glob.icoords.flat().begin(), oldcoords.size(), oldcoords.flat().begin());
    } else if (glob.iopt == 2) {
        cgstep = 11;
    }
    glob.last_energy_set = false;
    if (Vnt_engine* engine = vnt_engine::current())
        engine->update();
}

void vnt_formstep_get_logical(std::string_view label, bool& value) {
    const auto l = vnt_util::trim_trailing(label);
    if (l == "NEEDHESSIAN")
        value = needhessian;
    else if (l == "FD_HESS_RUNNING")
        value = vnt_hessian::fd_hess_running;
    else
        vnt_fail("Wrong label in vnt_formstep_get_logical");
}

void vnt_formstep_get_ra(std::string_view label, std::int32_t n, std::span<double> array,
                         bool& ok) {
    const auto l = vnt_util::trim_trailing(label);
    const vnt_allocate::Real1* from = nullptr;
    if (l == "TSCOORDS")
        from = &tscoords;
    else if (l == "TSMODE_R")
        from = &tsmode_r;
    else
        vnt_fail("Wrong label in vnt_formstep_get_ra");
    ok = from->allocated() && from->size() == n && array.size() >= static_cast<std::size_t>(n);
    if (ok)
        std::copy(from->flat().begin(), from->flat().end(), array.begin());
}

void vnt_formstep_set_tsmode(std::int32_t n, std::int32_t mode, std::span<const double> values) {
    if (glob.icoord == 190)
        return;
    const bool whole = n == glob.nvar && values.size() >= static_cast<std::size_t>(n);
    switch (mode) {
    case -2:
        vnt_allocate::deallocate_r1(tscoords);
        vnt_allocate::deallocate_r1(tsmode_r);
        tsc_ok = tsm_ok = false;
        return;
    case -1:
        if (n != 1 || values.empty())
            return;
        energy = values[0];
        tenergy = true;
        output_check();
        return;
    case 0:
        vnt_allocate::deallocate_r1(tscoords);
        if (!whole)
            return;
        store_copy(tscoords, values);
        tsc_ok = true;
        output_check();
        return;
    case 10:
        vnt_allocate::deallocate_r1(tsmode_r);
        if (!whole)
            return;
        store_copy(tsmode_r, values);
        tsm_ok = true;
        output_check();
        return;
    default:
        vnt_not_implemented("vnt_formstep_set_tsmode", "transition modes in internal coordinates");
    }
}

namespace {

namespace ck = vnt_checkpoint;
constexpr int chk_unit = ck::checkpoint_unit;

// What "vnt_formstep.chk" holds besides the transition-state data.
enum class History { none, conjugate, transition_mode, lbfgs };

History history_of(std::int32_t iopt) {
    switch (iopt) {
    case 1:
    case 2:
    case 30:
        return History::conjugate;
    case 10:
        return History::transition_mode;
    case 3:
        return History::lbfgs;
    case 0:
    case 11:
    case 12:
    case 20:
    case 40:
    case 51:
    case 52:
        return History::none;
    default:
        kestro::units::write(vnt_global::stderr_unit, "(a,i4,a)",
                             {"Optimisation algorithm", iopt, "not implemented"});
        vnt_fail("Optimisation algorithm error");
    }
}

// The next data record of the unit, taken whole by `take`; a warning and false when it is
// missing, damaged or of another length.
template <class Take> bool data_record(Take&& take) {
    std::vector<std::byte> bytes;
    const ck::Read got = ck::next_record(chk_unit, bytes);
    ck::Record_in in(bytes);
    if (got == ck::Read::ok && take(in) && in.left() == 0)
        return true;
    ck::close(chk_unit);
    ck::warn(got == ck::Read::end_of_file ? "Error (EOF) reading CG/Hessian checkpoint file"
                                          : "Error reading CG/Hessian checkpoint file");
    return false;
}

bool label(std::string_view text) {
    bool ok = false;
    ck::read_separator(chk_unit, text, ok);
    return ok;
}

void open_for_writing(std::string_view name) {
    if (!ck::open_write(chk_unit, name))
        vnt_fail("Error opening " + std::string(name) + " for writing");
}

// The stored transition-state geometry or mode: present in the file or not, as the record says.
bool read_ts_array(bool present, vnt_allocate::Real1& a) {
    if (!present) {
        vnt_allocate::deallocate_r1(a);
        return true;
    }
    if (!a.allocated())
        vnt_allocate::allocate_r1(a, glob.nvar);
    return data_record([&](ck::Record_in& in) { return in.take(a.flat()); });
}

bool read_hessian_file() {
    using namespace vnt_hessian;
    if (!ck::open_read(chk_unit, "vnt_hessian.chk")) {
        ck::warn("File vnt_hessian.chk not found");
        return false;
    }
    std::int32_t order = 0;
    if (!label("Hessian size") || !data_record([&](ck::Record_in& in) { return in.take(order); }))
        return false;
    if (order != nihvar) {
        kestro::units::write_line(kestro::units::run_log,
                                  kestro::ffmt::list_directed({order, nihvar}));
        ck::warn("Inconsistent Hessian size");
        ck::close(chk_unit);
        return false;
    }
    if (!label("Hessian data") || !data_record([&](ck::Record_in& in) {
            return in.take_logical(glob.hessian_valid) && in.take_logical(fd_hess_running) &&
                   in.take(iivar) && in.take(direction) && in.take(storeenergy) && in.take(iupd) &&
                   in.take_logical(fracrec) && in.take(numfd);
        }))
        return false;
    if (!label("Hessian arrays") || !data_record([&](ck::Record_in& in) {
            return in.take(glob.ihessian.flat()) && in.take(oldc.flat()) && in.take(oldgrad.flat());
        }))
        return false;
    if (storegrad.allocated() &&
        !data_record([&](ck::Record_in& in) { return in.take(storegrad.flat()); }))
        return false;
    if (!label("END"))
        return false;
    ck::close(chk_unit);
    return true;
}

} // namespace

void vnt_checkpoint_formstep_write() {
    using namespace vnt_hessian;
    const History history = history_of(glob.iopt);
    open_for_writing("vnt_formstep.chk");
    if (tscoords.allocated() || tsmode_r.allocated() || tenergy) {
        ck::write_separator(chk_unit, "TSMODE");
        ck::Record_out()
            .put_logical(tscoords.allocated())
            .put_logical(tsmode_r.allocated())
            .put_logical(tenergy)
            .write(chk_unit);
        for (const auto* a : {&tscoords, &tsmode_r})
            if (a->allocated())
                ck::Record_out().put(a->flat()).write(chk_unit);
        if (tenergy)
            ck::Record_out().put(energy).write(chk_unit);
        ck::write_separator(chk_unit, "END TSM");
    }
    if (history == History::conjugate) {
        ck::write_separator(chk_unit, "CG-Arrays");
        ck::Record_out().put(cgstep).put(fricm).write(chk_unit);
        ck::Record_out().put(oldg1.flat()).put(g1.flat()).put(oldcoords.flat()).write(chk_unit);
        ck::write_separator(chk_unit, "END");
    } else if (history == History::transition_mode) {
        ck::write_separator(chk_unit, "TS-vectorset");
        ck::Record_out().put_logical(tsvectorset).write(chk_unit);
        if (tsvectorset) {
            ck::write_separator(chk_unit, "TS-vector");
            ck::Record_out().put(tsmode).put(tsvector.flat()).write(chk_unit);
        }
        ck::write_separator(chk_unit, "END");
    }
    ck::close(chk_unit);
    if (history == History::lbfgs)
        vnt_checkpoint_lbfgs_write();

    if (!glob.ihessian.allocated())
        return;
    open_for_writing("vnt_hessian.chk");
    ck::write_separator(chk_unit, "Hessian size");
    ck::Record_out().put(nihvar).write(chk_unit);
    ck::write_separator(chk_unit, "Hessian data");
    ck::Record_out()
        .put_logical(glob.hessian_valid)
        .put_logical(fd_hess_running)
        .put(iivar)
        .put(direction)
        .put(storeenergy)
        .put(iupd)
        .put_logical(fracrec)
        .put(numfd)
        .write(chk_unit);
    ck::write_separator(chk_unit, "Hessian arrays");
    ck::Record_out().put(glob.ihessian.flat()).put(oldc.flat()).put(oldgrad.flat()).write(chk_unit);
    if (storegrad.allocated())
        ck::Record_out().put(storegrad.flat()).write(chk_unit);
    ck::write_separator(chk_unit, "END");
    ck::close(chk_unit);
}

void vnt_checkpoint_formstep_read(bool& success) {
    using namespace vnt_hessian;
    success = false;
    const History history = history_of(glob.iopt);
    if (!ck::open_read(chk_unit, "vnt_formstep.chk")) {
        ck::warn("File vnt_formstep.chk not found");
        return;
    }
    if (label("TSMODE")) {
        bool has_coords = false, has_mode = false;
        if (!data_record([&](ck::Record_in& in) {
                return in.take_logical(has_coords) && in.take_logical(has_mode) &&
                       in.take_logical(tenergy);
            }))
            return;
        if (!read_ts_array(has_coords, tscoords) || !read_ts_array(has_mode, tsmode_r))
            return;
        if (tenergy && !data_record([&](ck::Record_in& in) { return in.take(energy); }))
            return;
        if (!label("END TSM"))
            return;
    } else if (!ck::open_read(chk_unit, "vnt_formstep.chk")) {
        // Without transition-state data the file starts with the history: read it from the
        // start again.
        ck::warn("File vnt_formstep.chk not found");
        return;
    }
    switch (history) {
    case History::none:
        break;
    case History::lbfgs:
        ck::close(chk_unit);
        vnt_checkpoint_lbfgs_read(success);
        return;
    case History::transition_mode:
        if (!label("TS-vectorset") ||
            !data_record([&](ck::Record_in& in) { return in.take_logical(tsvectorset); }))
            return;
        if (tsvectorset && (!label("TS-vector") || !data_record([&](ck::Record_in& in) {
                return in.take(tsmode) && in.take(tsvector.flat());
            })))
            return;
        if (!label("END"))
            return;
        break;
    case History::conjugate:
        if (!label("CG-Arrays") ||
            !data_record([&](ck::Record_in& in) { return in.take(cgstep) && in.take(fricm); }) ||
            !data_record([&](ck::Record_in& in) {
                return in.take(oldg1.flat()) && in.take(g1.flat()) && in.take(oldcoords.flat());
            }) ||
            !label("END"))
            return;
        break;
    }
    ck::close(chk_unit);
    success = !glob.ihessian.allocated() || read_hessian_file();
}

} // namespace zarku

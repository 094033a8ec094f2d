/*
 * Supplies the behaviour an engine has when it does not override an optional callback, and holds
 * the pointer to the engine of the running optimisation. Most defaults do nothing; the Hessian
 * default reports failure, the error default ends the process, and the banner default prints the
 * step number and the geometry held in the run record. The pointer is process-wide state without
 * ownership: set_current just stores it, and vnt_fail reads it back and tests it for nullptr.
 */
#include "zarku/src/vantor/vnt_engine.h"

#include <algorithm>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

void Vnt_engine::get_hessian(std::int32_t, std::span<const double>, std::span<double> hessian,
                             std::int32_t& status) {
    std::fill(hessian.begin(), hessian.end(), 0.0);
    // The zeros above are not a Hessian; status 1 tells the caller not to use them.
    status = 1;
}

void Vnt_engine::get_multistate_gradients(std::int32_t, std::span<const double>, std::span<double>,
                                          std::span<double>, std::span<double>, bool, std::int32_t,
                                          std::int32_t&) {}

void Vnt_engine::put_coords(std::int32_t, std::int32_t, double, std::span<const double>,
                            std::int32_t) {}

void Vnt_engine::update() {}

void Vnt_engine::error() {
    using namespace vnt_global;
    // Falls back to the error stream when the report stream is not open.
    zarku_exit(kestro::units::is_open(stdout_unit) ? stdout_unit : stderr_unit, 1);
}

void Vnt_engine::step_banner(std::int32_t step) {
    using namespace vnt_global;
    using kestro::units::write_line;
    const int u = stdout_unit;
    write_line(u, "");
    write_line(u, kestro::ffmt::list_directed({"@ Optimize for New Step"}));
    write_line(u, "");
    write_line(u, "");
    kestro::units::write(u, "(a,2x,a,i4,2x,a)",
                         {"============", "GEOMETRY FOR OPTIMIZATION STEP", step, "============"});
    write_line(u, "");
    write_line(u, "GEOMETRY INPUT");
    write_line(u, "ELEMENT      X              Y              Z");
    vnt_util::write_xyz(u, glob.nat, glob.znuc.flat(), glob.xcoords.flat());
}

void Vnt_engine::put_geometry(std::span<const double>) {}

void Vnt_engine::store_geometry(std::span<const double>) {}

} // namespace zarku

namespace zarku::vnt_engine {

namespace {
Vnt_engine* running = nullptr;
}

Vnt_engine* current() {
    return running;
}

void set_current(Vnt_engine* engine) {
    running = engine;
}

} // namespace zarku::vnt_engine

/*
 * Runs adaptive dynamics by calling runmd twice per step, with abfqmmm_next_step and a set-up pass
 * between the two evaluations. The caller's arrays and the shared abfqmmm_param record carry the
 * state from one evaluation to the next. The loop goes on while qmstep stays within the run, no
 * constraint failure is reported and no stop signal is pending.
 */
#include "kestro/api/abfqmmm_md.h"

#include <algorithm>

#include "kestro/api/setup.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/abfqmmm_files.h"
#include "kestro/md/runmd.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "lib/mexit.h"
#include "lib/run_signals.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace mm = memory_module;
namespace abf = abfqmmm_module;
using run_options::mdi;

void evaluate(const Adaptive_md_arrays& a, std::int32_t& erstop, std::int32_t& qsetup) {
    runmd(a.xx, a.ix, a.ih, a.ipairs, a.x, a.winv, a.amass, a.f, a.v, a.vold, a.xr, a.xc, a.conp,
          a.skip, a.nsp, a.tma, erstop, qsetup);
}

// The run's last step: nstlim, or the single zero-step evaluation.
std::int32_t last_step() {
    // With nstlim = 0 this gives 1, so a run at qmstep 1 still gets its pair of evaluations.
    return std::max(mdi.nstlim, 1);
}

} // namespace

bool abfqmmm_md_step(const Adaptive_md_arrays& a, std::int32_t& erstop, std::int32_t& qsetup) {
    auto& p = abf::abfqmmm_param;
    if (p.abfqmmm != 1 || p.system != 1 || p.qmstep < 1) {
        units::write_line(6, " abfqmmm_md_step: the system is not set up for an adaptive step's "
                             "extended evaluation");
        mexit(6, 1);
    }
    if (p.qmstep > last_step())
        return false;
    erstop = 0;
    evaluate(a, erstop, qsetup);
    abf::abfqmmm_next_step();
    kestro_api::setup_steps::abfqmmm_setup_pass();
    evaluate(a, erstop, qsetup);
    if (erstop != 0)
        return false;
    // A negative nspm is clamped to 0 before the cast, which would otherwise turn it into a huge
    // length.
    const auto n = static_cast<std::size_t>(std::max(mdi.nspm, 0));
    abf::abfqmmm_write_pdb({a.x, 3 * static_cast<std::size_t>(mm::memory.natom)},
                           {a.nsp, a.nsp ? n : 0});
    abf::abfqmmm_write_idrst();
    abf::abfqmmm_next_step();
    // True promises that the next step's set-up pass has been done, so the caller may call again
    // at once.
    if (p.qmstep > last_step())
        return false;
    kestro_api::setup_steps::abfqmmm_setup_pass();
    return true;
}

void abfqmmm_runmd(const Adaptive_md_arrays& a, std::int32_t& erstop, std::int32_t& qsetup) {
    // A stop signal ends the run after a whole step.
    while (abfqmmm_md_step(a, erstop, qsetup) && run_signals::pending() == 0) {
    }
}

} // namespace kestro

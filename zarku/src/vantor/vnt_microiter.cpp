/*
 * Relaxes the outer region with its own L-BFGS history between macro steps, while the inner region
 * stays where the macro step put it. Init sizes the regions and creates the history; enter selects
 * and restarts it. A cycle copies the outer coordinates and gradient into the micro arrays, forms
 * and scales a step and adds it to the optimiser vector, and the acceptance test may halve it.
 * glob.step gathers these moves so that a macro step can be taken back with them. The macro
 * reference energy is saved on entry and put back on leaving.
 */
#include "zarku/src/vantor/vnt_microiter.h"

#include <algorithm>
#include <span>

#include "zarku/src/vantor/vnt_convergence.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_scalestep.h"

namespace zarku::vnt_microiter {

Microiter_type microiter;

void microiter_reset() {
    for (auto* a :
         {&microiter.coords, &microiter.gradient, &microiter.step, &microiter.old_gradient})
        vnt_allocate::deallocate_r1(*a);
    microiter = Microiter_type{};
}

} // namespace zarku::vnt_microiter

namespace zarku {

namespace {

using vnt_global::glob;
using vnt_microiter::microiter;
using vnt_stat::stat;
constexpr const char* instance = "microiter";

// A negative count would turn into a huge unsigned length, so it is taken as 0.
std::size_t count(std::int32_t n) {
    return static_cast<std::size_t>(std::max(n, 0));
}

// The outer region of image i (0-based) in the optimiser vector and in the micro arrays.
struct Region {
    std::size_t optimiser, micro, length;
};

// An image stores its core variables first, then its outer ones; the micro arrays hold the outer
// parts back to back. With 9 variables per image, 3 of them core, image 1 has its outer part at 12
// in the optimiser vector and at 6 in the micro arrays.
Region outer(std::size_t i) {
    const std::size_t per = count(microiter.varperimage), core = count(microiter.coreperimage),
                      out = count(microiter.outperimage);
    return {i * per + core, i * out, out};
}

// The core has no place in the micro arrays, so micro is a filler here and not an index.
Region inner(std::size_t i) {
    return {i * count(microiter.varperimage), 0, count(microiter.coreperimage)};
}

std::size_t images() {
    return count(microiter.nimage);
}

// Every outer position of the optimiser vector v with its micro array position.
template <class F> void each_outer(F&& f) {
    for (std::size_t i = 0; i < images(); ++i) {
        const Region r = outer(i);
        for (std::size_t k = 0; k < r.length; ++k)
            f(r.optimiser + k, r.micro + k);
    }
}

// Optimiser arrays may be longer than the images need, but the micro arrays must fit exactly.
void check_micro_arrays() {
    const std::int64_t need = std::int64_t{microiter.nimage} * microiter.varperimage;
    if (glob.icoords.size() < need || glob.igradient.size() < need || glob.step.size() < need ||
        microiter.coords.size() != microiter.nmicvar)
        vnt_fail("vnt_microiter: optimiser arrays do not match the microiterative regions");
}

// False as well when init found no outer region; enter and destroy then leave the L-BFGS list
// alone.
bool have_instance() {
    bool exists = false;
    vnt_lbfgs_exists(instance, exists);
    return exists;
}

} // namespace

void vnt_microiter_init() {
    auto& m = microiter;
    vnt_direct_get_nivar(0, m.varperimage);
    vnt_direct_get_nivar(1, m.coreperimage);
    vnt_direct_get_nivar(2, m.outperimage);
    if (m.coreperimage + m.outperimage != m.varperimage)
        vnt_fail("vnt_microiter_init: inconsistent varperimage, coreperimage, outperimage");
    if (glob.icoord >= 100 && glob.icoord <= 199) {
        m.nimage = glob.nimage;
        m.nmicvar = m.outperimage * m.nimage;
        if (glob.nivar != glob.nicore + m.nmicvar)
            vnt_fail("vnt_microiter_init: inconsistent nivar, nmicvar, nicore for NEB");
    } else if (glob.icoord >= 200 && glob.icoord <= 299) {
        // For a dimer nivar counts the outer variables twice, yet one set is relaxed: nicore 6 and
        // 10 outer variables give nivar 26 and nmicvar 10.
        m.nimage = 1;
        m.nmicvar = m.outperimage;
        if (glob.nivar != glob.nicore + 2 * m.outperimage)
            vnt_fail("vnt_microiter_init: inconsistent nivar, nmicvar, nicore for dimer");
    } else {
        m.nimage = 1;
        m.nmicvar = m.outperimage;
        if (glob.nivar != glob.nicore + m.nmicvar)
            vnt_fail("vnt_microiter_init: inconsistent nivar, nmicvar, nicore");
    }
    // Without an outer region there is nothing for an L-BFGS history to relax.
    if (m.nmicvar > 0) {
        // Select records the tag, init creates the instance, and deselect makes "main" current
        // again for the macro steps.
        vnt_lbfgs_select(instance, true);
        vnt_lbfgs_init(m.nmicvar, glob.lbfgs_memory);
        vnt_lbfgs_deselect();
    }
    for (auto* a : {&m.coords, &m.gradient, &m.step, &m.old_gradient}) {
        vnt_allocate::deallocate_r1(*a);
        vnt_allocate::allocate_r1(*a, m.nmicvar);
    }
    stat.micro_cycle = stat.micro_steps = stat.accepted_micro_steps = 0;
}

// Destroy acts on the current instance, hence the select. If no other instance is initialised, the
// list is gone afterwards and deselect does nothing.
void vnt_microiter_destroy() {
    if (have_instance()) {
        vnt_lbfgs_select(instance, false);
        vnt_lbfgs_destroy();
        vnt_lbfgs_deselect();
    }
    auto& m = microiter;
    for (auto* a : {&m.coords, &m.gradient, &m.step, &m.old_gradient})
        vnt_allocate::deallocate_r1(*a);
}

// Has to run once new coordinates and gradient are in glob and before formstep, which reads the
// micro arrays.
void vnt_microiter_itomic() {
    check_micro_arrays();
    const auto q = glob.icoords.flat(), g = glob.igradient.flat();
    const auto c = microiter.coords.flat(), mg = microiter.gradient.flat();
    each_outer([&](std::size_t at, std::size_t k) {
        c[k] = q[at];
        mg[k] = g[at];
    });
}

// Leaves the macro step to the inner region alone, so the outer part of glob.step starts from zero
// for the micro moves.
void vnt_microiter_check_macrostep() {
    check_micro_arrays();
    const auto s = glob.step.flat();
    each_outer([&](std::size_t at, std::size_t) { s[at] = 0.0; });
}

void vnt_microiter_reset_macrostep() {
    check_micro_arrays();
    const auto q = glob.icoords.flat(), s = glob.step.flat();
    for (std::size_t i = 0; i < images(); ++i) {
        const Region r = inner(i);
        for (std::size_t k = r.optimiser; k < r.optimiser + r.length; ++k) {
            s[k] *= 0.5;
            q[k] -= s[k];
        }
    }
    each_outer([&](std::size_t at, std::size_t) {
        q[at] -= s[at];
        s[at] = 0.0;
    });
}

void vnt_microiter_enter() {
    if (have_instance()) {
        vnt_lbfgs_select(instance, false);
        vnt_lbfgs_restart();
    }
    std::fill(microiter.step.flat().begin(), microiter.step.flat().end(), 0.0);
    // With no step taken yet the acceptance test is told there is no old energy, so the zero below
    // is not used as a reference.
    microiter.step_taken = false;
    microiter.old_energy = 0.0;
    microiter.saved_conv_energy = glob.conv_energy;
    glob.microiter_mode = 2;
    stat.micro_cycle = 0;
}

// Works on the current L-BFGS instance, so the one selected by enter must still be current.
// Without an outer region that would be another history, hence the early return.
void vnt_microiter_formstep() {
    if (microiter.nmicvar < 1)
        return;
    vnt_lbfgs_step(microiter.coords.flat(), microiter.gradient.flat(), microiter.step.flat());
}

void vnt_microiter_scalestep() {
    vnt_scalestep_microiter(microiter.nmicvar, microiter.step.flat());
    // Kept here because the next copy from glob overwrites gradient, and the acceptance test needs
    // the values from before the step.
    std::copy(microiter.gradient.flat().begin(), microiter.gradient.flat().end(),
              microiter.old_gradient.flat().begin());
}

void vnt_microiter_step() {
    check_micro_arrays();
    const auto q = glob.icoords.flat(), s = glob.step.flat();
    const auto ms = microiter.step.flat();
    each_outer([&](std::size_t at, std::size_t k) {
        q[at] += ms[k];
        s[at] += ms[k];
    });
    microiter.step_taken = true;
    // glob.energy still belongs to the point before the move, which makes it the reference for the
    // next acceptance test.
    microiter.old_energy = glob.energy;
}

void vnt_microiter_test_acceptance(bool& switch_to_macro) {
    check_micro_arrays();
    Microiter_acceptance in;
    in.n = microiter.nmicvar;
    in.energy = glob.energy;
    in.gradient = microiter.gradient.flat();
    in.previous_gradient = microiter.old_gradient.flat();
    in.have_old_energy = microiter.step_taken;
    // A rejected step is halved in place and the micro coordinates go back by that half; the
    // optimiser vector follows them to the midpoint of the rejected step.
    test_acceptance_microiter(in, microiter.old_energy, microiter.step.flat(),
                              microiter.coords.flat(), glob.step_accepted, switch_to_macro);
    if (!glob.step_accepted) {
        const auto q = glob.icoords.flat(), s = glob.step.flat();
        const auto ms = microiter.step.flat();
        // ms is already halved here: a coordinate moved from 1.0 by 0.4 to 1.4 goes back by 0.2 to
        // 1.2, and glob.step shrinks by the same amount.
        each_outer([&](std::size_t at, std::size_t k) {
            q[at] -= ms[k];
            s[at] -= ms[k];
        });
    }
    // The macro convergence test must compare with its own energy again, not with one left by the
    // micro cycles.
    if (switch_to_macro) {
        glob.conv_energy_set = true;
        glob.conv_energy = microiter.saved_conv_energy;
    }
}

void vnt_microiter_convergence(bool& converged) {
    converged = false;
    // An empty outer region has nothing left to relax.
    if (microiter.nmicvar < 1) {
        converged = true;
    } else {
        vnt_convergence::convergence_set_info("of microiterations", microiter.nmicvar, glob.energy,
                                              microiter.gradient.flat(), microiter.step.flat());
        // In the first cycle the stored reference energy is still that of the macro iterations, so
        // it is marked as not set.
        if (stat.micro_cycle == 1)
            glob.conv_energy_set = false;
        vnt_convergence::convergence_test(stat.micro_cycle, true, converged);
    }
    if (converged) {
        glob.conv_energy_set = true;
        glob.conv_energy = microiter.saved_conv_energy;
    }
}

} // namespace zarku

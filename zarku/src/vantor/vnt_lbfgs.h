// Named L-BFGS histories of the optimiser ("main", "dimer rotation", "microiter"): a list of
// instances, one of them current; every step, restart and destroy works on the current one.
// The checkpoint file "vnt_lbfgs.chk" holds every instance of the list in list order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::lbfgs_module {

inline constexpr std::size_t tag_length = 40;

struct Lbfgs_type {
    std::int32_t nvar = 0;
    std::int32_t nmem = 0;
    vnt_allocate::Real1 old_gradient; // also the work vector of the recursion
    vnt_allocate::Real1 old_coords;
    vnt_allocate::Real1 rho;
    vnt_allocate::Real1 alpha_coeff;
    vnt_allocate::Real2 step_store;      // (nmem, nvar), slot fastest
    vnt_allocate::Real2 grad_diff_store; // (nmem, nvar)
    vnt_allocate::Real2 precon;          // (nvar, nvar) once a preconditioner is given
    std::int32_t point = 1;              // slot that receives the next pair
    std::int32_t iter = 0;               // 0: the next step is a first step
    bool initialised = false;
    std::string tag = std::string(tag_length, ' ');
    std::unique_ptr<Lbfgs_type> next;
};

extern bool tinit;
extern Lbfgs_type* lbfgs_first;
extern Lbfgs_type* lbfgs; // current instance
extern std::string newtag;

// Releases the whole list and returns the module to load values (tests, end of a job).
void lbfgs_reset();

} // namespace zarku::lbfgs_module

namespace zarku {

void vnt_lbfgs_init(std::int32_t nvar, std::int32_t nmem);
void vnt_lbfgs_select(std::string_view tag, bool new_instance);
void vnt_lbfgs_deselect();
void vnt_lbfgs_exists(std::string_view tag, bool& exists);
// One step of the current instance; x, g and step hold nvar values.
void vnt_lbfgs_step(std::span<const double> x, std::span<const double> g, std::span<double> step);
void vnt_lbfgs_restart();
void vnt_lbfgs_destroy();
// Takes a destroyed instance of this tag out of the list, so that the tag can be made anew; the
// first instance of the list stays.
void vnt_lbfgs_unlink(std::string_view tag);
// matrix: nvar x nvar, column-major.
void vnt_lbfgs_precon(std::span<const double> matrix);
double ddot_internal(std::int32_t n, std::span<const double> x, std::int32_t incx,
                     std::span<const double> y, std::int32_t incy);

void vnt_checkpoint_lbfgs_write();
void vnt_checkpoint_lbfgs_read(bool& tok);

} // namespace zarku

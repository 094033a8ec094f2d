// The callbacks through which the optimiser reaches the program that computes energies: its
// parameters and start geometry, energies and gradients, Hessians, geometry output, the error
// exit, and the additions the main loop makes to that program's own output and records.
#pragma once

#include <cstdint>
#include <span>

namespace zarku {

// What the parameter callback fills. The options themselves go straight into the run record
// (vnt_global::glob) and the print levels; the callback leaves untouched what it does not set.
struct Vnt_params {
    // Sizes of the three arrays (in).
    std::int32_t nvarin = 0;
    std::int32_t nvarin2 = 0;
    std::int32_t nspec = 0;
    // Start geometry; frames, weights, masses and radius scalings; per-atom codes, element
    // numbers, constraints, connections and region codes (layout in vnt_global.h).
    std::span<double> coords;
    std::span<double> coords2;
    std::span<std::int32_t> spec;
    std::int32_t status = 0;
    // Block sizes of coords2 and spec.
    std::int32_t nz = 0;
    std::int32_t nframe = 0;
    std::int32_t nmass = 0;
    std::int32_t nweight = 0;
    std::int32_t n_po_scaling = 0;
    // Integer flags, 1 meaning true.
    std::int32_t atom_flag = 1;
    std::int32_t coords2_relative_flag = 0;
    std::int32_t mass_weight_flag = 0;
    std::int32_t task_farm_flag = 1;
    std::int32_t coupling_flag = 1;
    std::int32_t esp_fit_flag = 0;
};

class Vnt_engine {
public:
    virtual ~Vnt_engine() = default;

    // Lengths of the arrays the optimiser hands to get_params.
    struct Sizes {
        std::int32_t nvarin = 0;
        std::int32_t nvarin2 = 0;
        std::int32_t nspec = 0;
    };
    virtual Sizes sizes() = 0;
    virtual void get_params(Vnt_params& p) = 0;
    // Energy and gradient (nvar values) at coords; status 0 when they are valid. ierr is the
    // caller's error variable, handed through unchanged.
    virtual void get_gradient(std::int32_t nvar, std::span<const double> coords, double& energy,
                              std::span<double> gradient, std::int32_t image, std::int32_t kiter,
                              std::int32_t& status, int& ierr) = 0;
    // Two states' energies (2), their gradients (nvar each, the first state's first) and, when
    // needcoupling, their coupling gradient (nvar), for the seam searches. An engine without
    // them sets nothing.
    virtual void get_multistate_gradients(std::int32_t nvar, std::span<const double> coords,
                                          std::span<double> energies, std::span<double> gradients,
                                          std::span<double> coupling, bool needcoupling,
                                          std::int32_t image, std::int32_t& status);
    // Hessian (nvar x nvar, by columns); an engine without one reports status 1.
    virtual void get_hessian(std::int32_t nvar, std::span<const double> coords,
                             std::span<double> hessian, std::int32_t& status);
    // Writes a geometry or transition mode; nothing by default.
    virtual void put_coords(std::int32_t nvar, std::int32_t mode, double energy,
                            std::span<const double> coords, std::int32_t rank);
    // Called after a change of optimiser variables; nothing by default.
    virtual void update();
    // Ends the run with status 1; the optimiser has cleaned up before. Must not return.
    virtual void error();

    // The engine's own limit of optimisation cycles; the main loop never runs beyond it.
    virtual std::int32_t cycle_limit() = 0;
    // The banner and geometry table of a new step on the report stream.
    virtual void step_banner(std::int32_t step);
    // Takes a new geometry (3 per atom) for the next evaluation and the engine's own output;
    // called only for atom input.
    virtual void put_geometry(std::span<const double> xcoords);
    // Keeps an evaluated geometry for the engine's own files; nothing by default.
    virtual void store_geometry(std::span<const double> xcoords);
};

} // namespace zarku

namespace zarku::vnt_engine {

// The engine of the running optimisation; nullptr outside it.
Vnt_engine* current();
void set_current(Vnt_engine* engine);

} // namespace zarku::vnt_engine

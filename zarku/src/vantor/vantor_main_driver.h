// The QM engine's side of the optimiser: parameters and start geometry from the job card and the
// molecule, SCF energies and gradients at the geometry the optimiser hands back, the small
// geometry file, the engine's Molden record and its error exit.
#pragma once

#include <cstdint>
#include <span>

#include "zarku/src/vantor/vnt_engine.h"

namespace zarku {

class Zarku_vnt_engine final : public Vnt_engine {
public:
    // Keeps the card's integral and primitive cut-offs: every evaluation starts from them.
    Zarku_vnt_engine();

    Sizes sizes() override;
    void get_params(Vnt_params& p) override;
    void get_gradient(std::int32_t nvar, std::span<const double> coords, double& energy,
                      std::span<double> gradient, std::int32_t image, std::int32_t kiter,
                      std::int32_t& status, int& ierr) override;
    // The Hessian of a model Lennard-Jones pair potential at coords (not the QM system's), status
    // 0. The engine's options never ask for it (see store_options).
    void get_hessian(std::int32_t nvar, std::span<const double> coords, std::span<double> hessian,
                     std::int32_t& status) override;
    // One frame into tsmode.xyz (mode 2) or coords.xyz, on rank 0 only.
    void put_coords(std::int32_t nvar, std::int32_t mode, double energy,
                    std::span<const double> coords, std::int32_t rank) override;
    void error() override;
    std::int32_t cycle_limit() override;
    void put_geometry(std::span<const double> xcoords) override;
    void store_geometry(std::span<const double> xcoords) override;

private:
    double integralcutoff_;
    double primitivecutoff_;
};

// One optimisation of the engine's molecule with the job card's options; the last geometry is
// left in the engine's coordinates. A fatal exit on the way leaves no optimiser state behind.
void dl_find(int& ierr, int master);

} // namespace zarku

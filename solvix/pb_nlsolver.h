// The nonlinear finite-difference PB solver module as the driver calls it. Only the parameters
// the driver reads are kept for now; the set-up, assembly, solvers and ionic energy stop the run
// when a solve asks for them (pb_solver_placeholders.cpp).
#pragma once

#include <cstdint>
#include <span>

#include "solvix/bounded_array.h"

namespace kestro::pb_nlsolver {

inline std::int32_t xm = 0, ym = 0, zm = 0, xmym = 0, xmymzm = 0, maxitn = 0, npbstep = 0,
                    npbgrid = 1;
inline double wsor = 0, lwsor = 0;
inline std::int32_t itn = 0;
inline double inorm = 0, norm = 0;
// Right-hand side of the assembled system, 1..xmymzm.
inline poisson_boltzmann::Bounded_array<double, 1> bv;

// Stores the sizes, the step counter, npbgrid and the relaxation factors.
void init_param(std::int32_t xm, std::int32_t ym, std::int32_t zm, std::int32_t xmym,
                std::int32_t xmymzm, std::int32_t maxitn, std::int32_t npbstep,
                std::int32_t npbgrid, double ivalence, double h, double kboltz, double pbtemp,
                double istrng, double wsor, double lwsor);
void allocate_array(std::int32_t solvopt);
void deallocate_array(std::int32_t solvopt);
void init_array(std::span<double> xs, std::span<const double> epsx, std::span<const double> epsy,
                std::span<const double> epsz, std::span<const double> saltgrd,
                std::span<const double> bv, std::int32_t solvopt, std::int32_t npbopt, double h,
                double epsout, double permittivity, double pbtemp, double pbkappa,
                std::int32_t nbnd, std::span<const std::int32_t> iepsav);

void pb_nticcg(std::span<double> phi, std::span<double> xs, std::span<double> bv, double accept,
               std::int32_t npbopt, std::int32_t nbnd, std::span<const std::int32_t> iepsav);
void pb_nmg(std::span<double> phi, std::span<double> xs, std::span<double> bv, double epsout,
            double accept, std::int32_t npbopt, std::int32_t nbnd,
            std::span<const std::int32_t> iepsav);
void pb_ncg(std::span<double> phi, std::span<double> xs, double accept, std::int32_t npbopt);
void pb_nsor(std::span<double> phi, std::span<double> xs, double& wsor, double accept,
             std::int32_t npbopt);
void pb_asor(std::span<double> phi, std::span<double> xs, double& wsor, double accept,
             std::int32_t npbopt);
void pb_dsor(std::span<double> phi, std::span<double> xs, double& wsor, double accept,
             std::int32_t npbopt);

// Adds the level's ionic energy to e_ion and e_osm and writes the mobile-ion charge.
void pb_ionene(std::int32_t nfocus, std::int32_t level, std::span<const double> savgox,
               std::span<const double> savgoy, std::span<const double> savgoz,
               std::span<const std::int32_t> savxm, std::span<const std::int32_t> savym,
               std::span<const std::int32_t> savzm, std::span<const double> savh,
               std::span<const double> phi, std::span<double> ioncrg, double& e_ion, double& e_osm);

} // namespace kestro::pb_nlsolver

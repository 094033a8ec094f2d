// The valence terms as the force routine calls them: once with the list of terms with hydrogen
// and once with the others. Each reads its switch and the run's records, then runs its kernel
// (bonded_kernels.h) over the list. Energies are written to their outputs; a term whose switch
// is off or whose count is 0 leaves its outputs and the forces untouched.
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// Lists hold coordinate offsets 3*(atom - 1) and 1-based type indices; x and f are 3N reals.
void bond(std::int32_t count, const std::int32_t* ib, const std::int32_t* jb,
          const std::int32_t* icb, const double* x, double* f, double& energy);

void angl(std::int32_t count, const std::int32_t* it, const std::int32_t* jt,
          const std::int32_t* kt, const std::int32_t* ict, const double* x, double* f,
          double& energy);

// A list of bonds_and_angles and where its energy goes.
struct Bond_terms {
    std::int32_t count;
    const std::int32_t *ib, *jb, *icb;
    double* energy;
};
struct Angle_terms {
    std::int32_t count;
    const std::int32_t *it, *jt, *kt, *ict;
    double* energy;
};

// The bond lists and then the angle lists, each as bond() or angl() would take it, in turn: the
// same energies, side sums and forces bit for bit, with the lists sharing one team of threads
// where they can.
void bonds_and_angles(std::span<const Bond_terms> bonds, std::span<const Angle_terms> angles,
                      const double* x, double* f);

// charge and iac are per atom (scaled charges, van der Waals types); trial_charge holds the
// constant-pH/redox trial charges (may be null outside such runs); cph_difference is added to.
void ephi(std::int32_t count, const std::int32_t* ip, const std::int32_t* jp,
          const std::int32_t* kp, const std::int32_t* lp, const std::int32_t* icp,
          const double* charge, const std::int32_t* iac, const double* x, double* f,
          double& cph_difference, double& energy, double& vdw_14, double& elec_14,
          const double* trial_charge);

void ephi_ene_amd(std::int32_t count, const std::int32_t* ip, const std::int32_t* jp,
                  const std::int32_t* kp, const std::int32_t* lp, const std::int32_t* icp,
                  const double* x, double& energy);

} // namespace kestro

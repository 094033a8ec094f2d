// The generalized Born energy over the global records: a routine the LES build replaces whole
// (kestro_les/gb_energy.cpp). The kernel is in gb_kernels.cpp.
#include "kestro/terms/gb_driver.h"

#include "kestro/core/fatal.h"
#include "kestro/core/run_options.h"
#include "kestro/terms/gb_setup.h"

namespace kestro::genborn {

using run_options::mdi;

void egb(const double* x, double* f, const double* radii, const double* screen, const double* reff,
         const double* onereff, const double* charge, std::int32_t natom, double& e_gb,
         double& e_elec, double& e_vdw, double& e_surf, double& dvdl) {
    if (mdi.icfe != 0)
        fatal_line(" egb: not implemented yet: free-energy derivatives of the GB terms (icfe)");
    const Gb_options opt = run_gb_options(mdi.igb);
    const Gb_system sys = run_gb_system(natom, x, screen, radii, charge);
    Gb_energies e;
    egb(opt, sys, reff, onereff, f, e, gb_arrays.scratch);
    e_gb = e.gb;
    e_elec = e.elec;
    e_vdw = e.vdw;
    e_surf = e.surf;
    dvdl = 0;
}

} // namespace kestro::genborn

// The engine's reciprocal-sum driver over the records of the periodic set-up. The LES build
// replaces this file whole (kestro_les/pmesh_kspace.cpp); the kernels in ew_recip.cpp serve both.
#include "kestro/ewald/ew_recip.h"

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/output/debug_options.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::ew_recip {

namespace {

// The engine's reciprocal sum keeps its scratch between calls.
Workspace engine_workspace;

} // namespace

void do_pmesh_kspace(int natom, const double* crd, const double* charge, double* frc,
                     const double* prefac1, const double* prefac2, const double* prefac3,
                     double* fftable, bool qm_pot_only, double& e_recip, double* vir_recip) {
    if (flocntrl.term_recip == 0)
        return;
    if (qm_pot_only) {
        // The QM/MM Ewald records that receive the potentials are not part of this build.
        units::write_line(6, " do_pmesh_kspace: QM/MM reciprocal potentials are not available");
        mexit(6, 1);
    }
    const auto& ps = ewald::pme_size;
    const Grid grid{ps.nfft1, ps.nfft2, ps.nfft3, ps.order, prefac1, prefac2, prefac3, fftable};
    const auto& cell = ewald::unitcell;
    pme_recip_sum(natom, crd, charge, cell.recip.data(), cell.volume, ewald::pme_pars_real.ew_coeff,
                  grid, run_options::boxi.ifbox == 1, engine_workspace, e_recip, vir_recip, frc,
                  frcx.data(), decomp::pair_share(2, true));
}

} // namespace kestro::ew_recip

// Shared work arrays of the QM engine: two basis-sized matrices for the whole job, the work
// arrays of the orthogonaliser construction (only while it runs) and the per-primitive-quartet
// vectors of the two-electron gradient (only while a gradient is formed). Also the
// Poisson-Boltzmann work variables that the engine sets up and releases.
#pragma once

#include <array>
#include <vector>

#include "lib/fixed_text.h"
#include "lib/view.h"

namespace zarku::zarku_scratch_module {

struct Zarku_scratch_type {
    std::vector<double> wmat1;      // nbasis x nbasis
    std::vector<double> wmat2;      // nbasis x nbasis
    std::vector<double> fx_dinv;    // nbasis x nbasis, identity when made
    std::vector<double> fx_prod;    // nbasis x nbasis
    std::vector<double> fx_eigval;  // nbasis
    std::vector<double> quartet_w1; // maxcontract^4
    std::vector<double> quartet_w2;
    std::vector<double> quartet_w3;
    std::vector<double> quartet_w4;

    int nbasis_extent = 0; // of wmat1, wmat2
    int fullx_extent = 0;  // of the fx_ arrays

    kestro::View2<double> wmat1_view() { return {wmat1.data(), nbasis_extent, nbasis_extent}; }
    kestro::View2<double> wmat2_view() { return {wmat2.data(), nbasis_extent, nbasis_extent}; }
    kestro::View2<double> fx_dinv_view() { return {fx_dinv.data(), fullx_extent, fullx_extent}; }
    kestro::View2<double> fx_prod_view() { return {fx_prod.data(), fullx_extent, fullx_extent}; }
};

extern Zarku_scratch_type zarku_scratch;

// wmat1, wmat2 for nbasis functions (kept when already made for that size).
void allocate_zarku_scratch(Zarku_scratch_type& rec, int nbasis);
void deallocate_zarku_scratch(Zarku_scratch_type& rec);
// fx_dinv, fx_prod, fx_eigval for nbasis functions; on every call all zero but for 1.0 on the
// diagonal of fx_dinv.
void allocate_fullx_scratch(Zarku_scratch_type& rec, int nbasis);
void deallocate_fullx_scratch(Zarku_scratch_type& rec);
// The four quartet vectors with maxcontract^4 entries.
void allocate_shellopt_scratch(Zarku_scratch_type& rec, int maxcontract);
void deallocate_shellopt_scratch(Zarku_scratch_type& rec);

} // namespace zarku::zarku_scratch_module

// Poisson-Boltzmann run settings (single precision, as the solver keeps them).
namespace zarku::divpb_interface {
extern int gbusedivpb;
extern int gnusrgridnum;
extern float grdielecin, grdielecout, grgridperang, grionstrength, grperfill, grproberadius;
extern float grespcentx, grespcenty, grespcentz, grespedge;
extern float grusrcentx, grusrcenty, grusrcentz;
extern std::vector<float> grpschrgpos; // 3 x point charges
extern std::vector<float> grpschrg;
} // namespace zarku::divpb_interface

// Poisson-Boltzmann working state.
namespace zarku::divpb_private {
inline constexpr int radius_table_size = 83;
extern int gnmolatomnum, count, nallocated, nvdwallocated, nmsallocated, gnradatomnum;
extern float rspectral_divpb, rlastchrg;
extern bool busevdw1, busems1, bfirst, bfirstrun_divpb, bfirstrun_dpchrg, busebndry1,
    first_pb_putpnt;
// H through Bi, capitals, one-letter symbols padded with a blank; radii in Å.
extern std::array<kestro::Fixed_text<2>, radius_table_size> gsaradatomname;
extern std::array<float, radius_table_size> graradatomradii;
// Grid, surface and boundary arrays.
extern std::vector<float> grgridchrg, grgriddielec, grgridpot, grgridion, grgridmask;
extern std::vector<float> grsurfodd, grsurfeven;
// Surface and boundary arrays that refer to storage owned elsewhere (dissociated, never freed).
extern int* gnpgridbndry;
extern float* grpsurfextvdw;
extern float* grpsurfms;
extern float* grpsurfmsarea;
} // namespace zarku::divpb_private

namespace zarku {
void initialize_divpbvars();
void deallocate_divpbvars(int& ierr);
} // namespace zarku

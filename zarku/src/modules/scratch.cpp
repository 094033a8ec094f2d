/*
 * Makes and releases the work arrays the engine shares, and sets and clears the Poisson-Boltzmann
 * working state. The allocate functions size their vectors through ensure_size, and those for
 * matrices also record the extent from which the record's views are built. The matching release
 * functions free the storage and put that extent back to 0, so views and storage have to change
 * together. The Poisson-Boltzmann variables are plain namespace-scope globals, so their values
 * carry over from one job to the next until they are assigned again.
 */
#include "zarku/src/modules/scratch.h"

#include <algorithm>

#include "zarku/src/modules/scratch_sizes.h"
#include "zarku/src/modules/zarku_constants.h"

namespace zarku::zarku_scratch_module {

Zarku_scratch_type zarku_scratch;

// Matrices that already have the right size keep their old contents, so a caller must not count on
// zeros here.
void allocate_zarku_scratch(Zarku_scratch_type& rec, int nbasis) {
    ensure_size(rec.wmat1, {nbasis, nbasis});
    ensure_size(rec.wmat2, {nbasis, nbasis});
    // A negative nbasis gives empty vectors in ensure_size; clamping the extent to 0 keeps the
    // views in step with them.
    rec.nbasis_extent = std::max(nbasis, 0);
}

void deallocate_zarku_scratch(Zarku_scratch_type& rec) {
    release(rec.wmat1);
    release(rec.wmat2);
    rec.nbasis_extent = 0;
}

void allocate_fullx_scratch(Zarku_scratch_type& rec, int nbasis) {
    ensure_size(rec.fx_dinv, {nbasis, nbasis});
    ensure_size(rec.fx_prod, {nbasis, nbasis});
    ensure_size(rec.fx_eigval, {nbasis});
    rec.fullx_extent = std::max(nbasis, 0);
    // Needed because ensure_size leaves a kept array as the last user left it; without the fill,
    // old off-diagonal values would survive in fx_dinv.
    for (auto* v : {&rec.fx_dinv, &rec.fx_prod, &rec.fx_eigval})
        std::fill(v->begin(), v->end(), 0.0);
    // The view copies the data pointer and the extent, so it is taken only after both are final.
    const auto dinv = rec.fx_dinv_view();
    // View indices start at 1. For nbasis = 2 this sets elements 0 and 3 of the vector.
    for (int i = 1; i <= rec.fullx_extent; ++i)
        dinv(i, i) = 1.0;
}

void deallocate_fullx_scratch(Zarku_scratch_type& rec) {
    release(rec.fx_dinv);
    release(rec.fx_prod);
    release(rec.fx_eigval);
    rec.fullx_extent = 0;
}

// No extent is recorded, as these vectors have no view. A maxcontract of 6 gives 6^4 = 1296
// entries in each vector.
void allocate_shellopt_scratch(Zarku_scratch_type& rec, int maxcontract) {
    const std::int64_t m = std::max(maxcontract, 0);
    for (auto* v : {&rec.quartet_w1, &rec.quartet_w2, &rec.quartet_w3, &rec.quartet_w4})
        ensure_size(*v, {m, m, m, m});
}

void deallocate_shellopt_scratch(Zarku_scratch_type& rec) {
    for (auto* v : {&rec.quartet_w1, &rec.quartet_w2, &rec.quartet_w3, &rec.quartet_w4})
        release(*v);
}

} // namespace zarku::zarku_scratch_module

namespace zarku::divpb_interface {
// initialize_divpbvars does not touch the settings in this namespace, so a changed value stays
// until it is assigned again.
int gbusedivpb = 1;
int gnusrgridnum = 12345;
float grdielecin = -1.0f, grdielecout = -1.0f, grgridperang = -1.0f, grionstrength = -1.0f,
      grperfill = -1.0f, grproberadius = -1.0f;
float grespcentx = 12.345f, grespcenty = 12.345f, grespcentz = 12.345f, grespedge = 12.345f;
float grusrcentx = 12.345f, grusrcenty = 12.345f, grusrcentz = 12.345f;
std::vector<float> grpschrgpos;
std::vector<float> grpschrg;
} // namespace zarku::divpb_interface

namespace zarku::divpb_private {
int gnmolatomnum = 0, count = 0, nallocated = 0, nvdwallocated = 0, nmsallocated = 0,
    gnradatomnum = 0;
float rspectral_divpb = 0.0f, rlastchrg = 0.0f;
bool busevdw1 = false, busems1 = false, bfirst = true, bfirstrun_divpb = true,
     bfirstrun_dpchrg = true, busebndry1 = true, first_pb_putpnt = true;
std::array<kestro::Fixed_text<2>, radius_table_size> gsaradatomname;
std::array<float, radius_table_size> graradatomradii{};
std::vector<float> grgridchrg, grgriddielec, grgridpot, grgridion, grgridmask;
std::vector<float> grsurfodd, grsurfeven;
int* gnpgridbndry = nullptr;
float* grpsurfextvdw = nullptr;
float* grpsurfms = nullptr;
float* grpsurfmsarea = nullptr;
} // namespace zarku::divpb_private

namespace zarku {

namespace {
// Van der Waals radii (Å) of H through Bi; 2.0 where no tabulated radius is at hand.
constexpr std::array<float, divpb_private::radius_table_size> vdw_radii = {
    1.20f, 1.40f, 1.82f, 1.53f, 1.92f, 1.70f, 1.55f, 1.52f, 1.47f, 1.54f, // H-Ne
    2.27f, 1.73f, 1.84f, 2.10f, 1.80f, 1.80f, 1.75f, 1.88f,               // Na-Ar
    2.75f, 2.31f, 2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  1.63f, // K-Ni
    1.40f, 1.39f, 1.87f, 2.11f, 1.85f, 1.90f, 1.85f, 2.02f,               // Cu-Kr
    3.03f, 2.49f, 2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  1.63f, // Rb-Pd
    1.72f, 1.58f, 1.93f, 2.17f, 2.06f, 2.06f, 1.98f, 2.16f,               // Ag-Xe
    3.43f, 2.68f, 2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  // Cs-Gd
    2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  2.0f,  // Tb-W
    2.0f,  2.0f,  2.0f,  1.75f, 1.66f, 1.55f, 1.96f, 2.02f, 2.07f,        // Re-Bi
};
} // namespace

// Resets scalars and flags and refills the radius table; the grid and surface vectors keep their
// storage.
void initialize_divpbvars() {
    using namespace divpb_private;
    gnmolatomnum = 0;
    count = 0;
    rspectral_divpb = 0.0f;
    rlastchrg = 0.0f;
    nallocated = 0;
    nvdwallocated = 0;
    nmsallocated = 0;
    busevdw1 = false;
    busems1 = false;
    bfirst = true;
    bfirstrun_divpb = true;
    bfirstrun_dpchrg = true;
    busebndry1 = true;
    first_pb_putpnt = true;
    gnradatomnum = radius_table_size;
    // The symbol table is indexed by atomic number, the two radius arrays from 0. Oxygen, z = 8,
    // goes to slot 7 with 1.52.
    for (int z = 1; z <= radius_table_size; ++z) {
        gsaradatomname[z - 1] = zarku_constants_module::symbol[static_cast<std::size_t>(z)];
        graradatomradii[z - 1] = vdw_radii[z - 1];
    }
}

// Also empties the two point-charge vectors of the settings namespace. Scalars and flags keep
// their values, and ierr comes back as 0.
void deallocate_divpbvars(int& ierr) {
    using namespace divpb_private;
    ierr = 0;
    for (auto* v : {&divpb_interface::grpschrgpos, &divpb_interface::grpschrg, &grgridchrg,
                    &grgriddielec, &grgridpot, &grgridion, &grgridmask, &grsurfodd, &grsurfeven})
        release(*v);
    gnpgridbndry = nullptr;
    grpsurfextvdw = nullptr;
    grpsurfms = nullptr;
    grpsurfmsarea = nullptr;
}

} // namespace zarku

#include "zarku/src/vantor/vnt_neb.h"

namespace zarku::vnt_neb {

Neb_type neb;
double beta_hbar = 0.0;

void neb_reset() {
    vnt_allocate::deallocate_i1(neb.cstart);
    vnt_allocate::deallocate_r2(neb.xcoords_img);
    neb = Neb_type{};
    beta_hbar = 0.0;
}

} // namespace zarku::vnt_neb

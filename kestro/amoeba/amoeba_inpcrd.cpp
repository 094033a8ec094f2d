#include "kestro/amoeba/amoeba_inpcrd.h"

#include "lib/nxtsec.h"
#include "lib/units.h"

namespace kestro {

bool amoeba_check_newstyle_inpcrd(std::string_view inpcrd) {
    const int unit = units::first_free_unit();
    vxopen(unit, inpcrd, "O", "F", "R");
    // The locator scans this file afresh before and after: later readers reopen it.
    nxtsec_crd_reset();
    Section_format format;
    int status = 0;
    nxtsec_crd(unit, 6, 1, "", "TITLE", format, status);
    units::close(unit);
    nxtsec_crd_reset();
    return status == 0;
}

} // namespace kestro

/*
 * Fills the process-wide file names with their defaults, either a fixed name or blank. The
 * assignments are unconditional, so a name taken from the command line or from input survives only
 * when it is stored after this call.
 */
#include "kestro/core/file_io_dat.h"

namespace kestro::file_io_dat {

void initialize_fnames() {
    mdin = "mdin";
    mdout = "mdout";
    mdinfo = "mdinfo";
    parm = "prmtop";
    inpcrd = "inpcrd";
    refc = "refc";
    restrt = "restrt";
    mdcrd = "mdcrd";
    mdvel = "mdvel";
    mdfrc = "mdfrc";
    mden = "mden";
    mtmd = "mtmd";
    inptraj = "inptraj";
    inpdip = "inpdip";
    rstdip = "rstdip";
    mddip = "mddip";
    pimdout = "pimdout";
    cpin = "cpin";
    cpout = "cpout";
    cprestrt = "cprestrt";
    cein = "cein";
    ceout = "ceout";
    cerestrt = "cerestrt";
    cpein = "cpein";
    cpeout = "cpeout";
    cperestrt = "cperestrt";
    vecs = "vecs";
    radii = "radii";
    freqe = "dummy";
    evbin = "evbin";
    evbout = "evbout";
    sechgname = "sebomd.chg";
    seboname = "sebomd.bnd";
    for (File_name* blank :
         {&groups, &gpes, &rismcrdfil, &rismfrcfil, &rismcrdrstfil, &rismfrcrstfil})
        *blank = "";
    // The lengths in iredir stay as they are; this loop blanks the nine names alone.
    for (File_name& r : redir)
        r = "";
}

} // namespace kestro::file_io_dat

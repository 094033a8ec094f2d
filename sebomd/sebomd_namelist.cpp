#include "sebomd/sebomd_namelist.h"

#include "kestro/core/fatal.h"
#include "sebomd/sebomd_module.h"

namespace kestro::sebomd_module {

void sebomd_namelist_default() {
    Sebomd_structure& s = sebomd_obj;
    s.hamiltonian = "PM3";
    s.modif = "none";
    s.method = 0;
    s.ncore = 1;
    s.dbuff1 = 6.0;
    s.dbuff2 = 0.0;
    s.charge = 0;
    s.longrange = 0;
    s.fullscf = 0;
    s.ntwc = 0;
    s.ntwb = 0;
    s.ntwh = 0;
    s.chtype = 0;
    s.chewald = 0;
    s.screen = 0;
    s.guess = 0;
    s.pdump = 0;
    s.ipolyn = 1;
    s.nresidue = 0;
    s.iprec = 4;
    s.dpmax = static_cast<double>(1.0e-7f); // a single-precision constant, widened
    s.diag_routine = 2;
    s.charge_out = "sebomd.chg";
    s.bond_order_out = "sebomd.bnd";
    s.bocut = 0.01;
    s.lambda = 1.0;
    s.peptcorr = 0;
    s.peptk = 0.0;
    s.debugmsg = 0;
    s.debugforces = 0;
}

void read_sebomd_namelist() {
    not_implemented("read_sebomd_namelist", "the &sebomd group (SEBOMD)");
}

} // namespace kestro::sebomd_module

namespace kestro::sebomd_module {

void sebomd_write_info() {
    not_implemented("sebomd_write_info", "the SEBOMD report (SEBOMD)");
}

void sebomd_check_options() {
    not_implemented("sebomd_check_options", "the SEBOMD option checks (SEBOMD)");
}

} // namespace kestro::sebomd_module

// The SEBOMD option and state record shared with the force routine, the MD loops, the energy
// reports and the work-array layout. Zero at program start; the option defaults come from the
// option reader. Member order is fixed.
#pragma once

#include <array>
#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::sebomd_module {

struct Sebomd_structure {
    std::int32_t do_sebomd = 0; // 1 when SEBOMD computes the energy
    std::int32_t iflag = 0;     // 0 start from scratch, 1 running, -1 last call failed
    std::int32_t write_charges = 0;
    std::int32_t write_charges_saved = 0;
    std::int32_t write_bond_orders = 0;
    std::int32_t write_bond_orders_saved = 0;
    std::int32_t write_dmx = 0;
    std::int32_t hessian_ncoord = 0; // coordinates of the finite-difference Hessian
    std::int32_t restarted = 0;
    std::int32_t ctype = 0; // correction model derived from modif
    double esebomd = 0;     // energy of the last call (kcal/mol)
    std::array<double, 3> box{};
    Fixed_text<10> hamiltonian;
    Fixed_text<10> modif;
    std::int32_t ncore = 0;
    double dbuff1 = 0;
    double dbuff2 = 0;
    Fixed_text<256> charge_out;
    Fixed_text<256> bond_order_out;
    double lambda = 0;
    double peptk = 0;
    double dpmax = 0;
    double bocut = 0;
    std::int32_t method = 0;
    std::int32_t charge = 0;
    std::int32_t longrange = 0;
    std::int32_t fullscf = 0;
    std::int32_t ntwc = 0;
    std::int32_t ntwb = 0;
    std::int32_t chtype = 0;
    std::int32_t chewald = 0;
    std::int32_t screen = 0;
    std::int32_t guess = 0;
    std::int32_t pdump = 0;
    std::int32_t ipolyn = 0;
    std::int32_t nresidue = 0;
    std::int32_t ntwh = 0;
    std::int32_t iprec = 0;
    std::int32_t peptcorr = 0;
    std::int32_t debugmsg = 0;
    std::int32_t debugforces = 0;
    std::int32_t diag_routine = 0;
};

inline Sebomd_structure sebomd_obj;

} // namespace kestro::sebomd_module

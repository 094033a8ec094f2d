// The run-state records of the Poisson-Boltzmann model shared with the force routine and the MD
// and minimisation loops: the integer words of pb_mdi and the due flags of pb_mdl. pb_read gives
// both their starting values.
#pragma once

#include <cstdint>

namespace kestro::pb_module {

struct Pb_mdi_rec {
    std::int32_t pqr_input = 0;    // atoms came from a PQR file (never set by this engine)
    std::int32_t pb_step = 0;      // step of the running loop
    std::int32_t pb_reserved = 0;  // read by nothing
    std::int32_t npbgrid = 0;      // grid set-up interval
    std::int32_t reslist_freq = 0; // interval of the second list update
    std::int32_t nsnba = 0;        // pair-list update interval
    std::int32_t reslist_due = 0;
    std::int32_t atmlist_due = 0; // the per-call driver rebuilds the pair list when 1
    std::int32_t fd_counter = 0;
    std::int32_t ndofd = 0; // FD calculation interval
    std::int32_t sas_counter = 0;
    std::int32_t ndosas = 0; // surface calculation interval
};
static_assert(sizeof(Pb_mdi_rec) == 12 * 4);

struct Pb_mdl_rec {
    bool verbose_on = false; // PB verbose output
    bool print_due = false;  // this call prints its reports
    bool grid_due = false;   // this call sets the grids up
    bool first_call = false; // no PB force call has completed yet
};

inline Pb_mdi_rec pb_mdi;
inline Pb_mdl_rec pb_mdl;

} // namespace kestro::pb_module

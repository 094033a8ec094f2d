/*
 * Ends the run through kestro_bomb when an engine or the adaptive scheme is called for, with a
 * message saying what the build needs. Two entries do return: tcpb_finalize, which has nothing to
 * end, and adaptive_reset, which sets first_call again.
 */
#include "kestro/qmmm/disabled_engines.h"

#include <algorithm>

#include "kestro/core/input_checks.h"

namespace kestro {

void xtb_module::get_xtb_qmmm_forces(const Qm_engine_call&) {
    kestro_bomb("get_xtb_qmmm_forces", "XTB is not enabled",
                "Check your installation or reconfigure with the XTB support.");
}

void dftbplus_module::get_dftbplus_qmmm_forces(const Qm_engine_call&) {
    kestro_bomb("get_dftbplus_qmmm_forces", "DFTBPLUS is not enabled",
                "Check your installation or reconfigure with the DFTBPLUS support.");
}

void tcpb_module::get_tcpb_qmmm_forces(const Qm_engine_call& call) {
    // A null escf is skipped and empty gradient spans give the fills nothing to do, so a call
    // without result storage still reaches the message.
    if (call.escf != nullptr)
        *call.escf = 0.0;
    std::fill(call.qm_gradient.begin(), call.qm_gradient.end(), 0.0);
    std::fill(call.cl_gradient.begin(), call.cl_gradient.end(), 0.0);
    kestro_bomb("get_tcpb_qmmm_forces", "TCPB is not enabled",
                "Build the suite with the TCPB client library to enable TCPB support.");
}

void tcpb_module::tcpb_finalize() {}

void qmmm_adaptive_module::adaptive_qmmm() {
    kestro_bomb("adaptive_qmmm (qmmm_adaptive_module)",
                "Adaptive QM/MM needs parallel version (multikestro)", "Will quit now");
}

void qmmm_adaptive_module::adaptive_reset() {
    first_call = true;
}

} // namespace kestro

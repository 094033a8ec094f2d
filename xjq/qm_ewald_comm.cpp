/*
 * Turns caller-supplied QM charges into Ewald energies and potentials by driving the kernels on
 * the shared qmewald record. The MM potential depends on geometry but not on the QM charges, so
 * qmqmewcomm_setup computes it once and qmqmewcomm_calcene can then be called repeatedly with new
 * charges. The setup must therefore be rerun after the atoms move. Both qmqmewcomm_calcene and
 * qmqmewcomm_qm_pot overwrite qm_potential in the shared record, so a result must be read before
 * the next call.
 */
#include "xjq/qm_ewald_comm.h"

#include <algorithm>

#include "kestro/core/unitcell_rec.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "xjq/qm2_calc_rij_and_eqns.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/qm_ewald.h"

namespace kestro::qm_ewald_comm {
namespace {

constexpr double bohr = 0.529177249; // e/A to hartree per electron

// Clamping at zero turns a negative size into an empty span; cast directly, it would wrap to a
// huge length.
template <class T> std::span<const T> view(const Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(std::max<std::int64_t>(a.size(), 0))};
}

} // namespace

void qmqmewcomm_setup(Qmqmewcommt& /*comm*/, std::int32_t load_params, std::int32_t natom,
                      std::span<const double> mm_charges) {
    const auto& nml = qmmm_module::qmmm_nml;
    if (nml.qm_ewald <= 0)
        return;
    if (load_params != 0)
        qm2_load_params_and_allocate(0);
    auto& rs = qmmm_module::qmmm_struct;
    const std::int32_t n = rs.nquant_plus_nlink;
    const std::int32_t np = rs.qm_mm_pair_count;
    if (n < 0 || np < 0 || rs.qm_positions.size() < 3 * std::int64_t{n} ||
        rs.pair_mm_xyzq.size() < 4 * std::int64_t{np})
        aass("the QM/MM records hold the QM slots and the pair list", __FILE__, __LINE__);
    // The arrays may be larger than this step needs, so the spans are cut to the current slot and
    // pair counts.
    const std::span<const double> qm_xyz(rs.qm_positions.data(), 3 * static_cast<std::size_t>(n));
    const std::span<const double> xyzq(rs.pair_mm_xyzq.data(), 4 * static_cast<std::size_t>(np));
    // Must precede qm_ewald_mm_pot, which is handed the stored pair terms in qmmmrijdata.
    qm2_calc_rij_and_eqns(qm_xyz, n, xyzq, natom, np);
    auto& q = qmmm_module::qm2_struct;
    std::fill(q.one_electron_matrix.begin(), q.one_electron_matrix.end(), 0.0);
    rs.core_energy_qmqm = 0;
    rs.core_energy_qmmm = 0;
    auto& e = qmmm_module::qmewald;
    qm_ewald::qm_ewald_mm_pot(xyzq, np, qm_xyz, natom, nml.qmmmrij_incore != 0,
                              view(qmmm_module::qm2_rij_eqns.qmmmrijdata), mm_charges,
                              view(e.k_prefac));
}

void qmqmewcomm_calcene(Qmqmewcommt& /*comm*/, std::span<const double> charges, double& emm,
                        double& eqm, std::span<double> pot) {
    emm = 0;
    eqm = 0;
    const auto& nml = qmmm_module::qmmm_nml;
    if (nml.qm_ewald != 1)
        return;
    const auto& rs = qmmm_module::qmmm_struct;
    auto& e = qmmm_module::qmewald;
    const std::int32_t n = rs.nquant_plus_nlink;
    const auto un = static_cast<std::size_t>(std::max(n, 0));
    if (charges.size() < un || pot.size() < un || e.mm_potential.size() < n ||
        rs.qm_positions.size() < 3 * std::int64_t{n})
        aass("charges and pot hold every QM slot", __FILE__, __LINE__);
    std::fill(e.qm_potential.begin(), e.qm_potential.end(), 0.0);
    qm_ewald::qm_ewald_qm_pot(rs.nquant, rs.nlink, charges, view(rs.qm_positions),
                              view(e.k_prefac));
    for (std::size_t i = 0; i < un; ++i) {
        const double vqm = e.qm_potential.data()[i], vmm = e.mm_potential.data()[i];
        emm += charges[i] * vmm * bohr;
        // The image potential comes from these same charges, so the half avoids counting each
        // interaction twice; the MM charges are external and take no half. With charge 0.5, vqm
        // 0.2 and vmm 0.1, eqm and emm each gain about 0.0265.
        eqm += charges[i] * 0.5 * vqm * bohr;
        // The full vqm enters here because differentiating the halved quadratic energy by a charge
        // restores the factor.
        pot[i] += (vqm + vmm) * bohr;
    }
}

void qmqmewcomm_qm_pot(Qmqmewcommt& comm, std::span<const double> charges,
                       std::span<const double> coords) {
    auto& e = qmmm_module::qmewald;
    const std::int32_t n = qmmm_module::qmmm_struct.nquant_plus_nlink;
    const std::int32_t nk = e.totkq;
    const auto un = static_cast<std::size_t>(std::max(n, 0));
    if (charges.size() < un || coords.size() < 3 * un || e.qm_potential.size() < n ||
        e.k_prefac.size() < nk || e.qm_ktable.size() < 6 * std::int64_t{n} * nk)
        aass("the Ewald record holds every QM slot and k vector", __FILE__, __LINE__);
    // The record's own copies of the table and prefactors of every k vector.
    comm.nquant_plus_nlink = n;
    comm.totkq = nk;
    comm.comm_qm_ktable.assign(e.qm_ktable.data(), e.qm_ktable.data() + 6 * un * nk);
    comm.comm_k_prefac.assign(e.k_prefac.data(), e.k_prefac.data() + nk);
    // Both kernels below add into the array, so old values would otherwise leak into the result.
    std::fill(e.qm_potential.begin(), e.qm_potential.begin() + n, 0.0);
    // The slots are source and target at once, so this sum includes each charge acting on itself,
    // which the self term of image_potential_real removes. The positions enter through the table,
    // so coords must be those it was built from.
    qm_ewald::recip_potential(
        {nk, n, comm.comm_qm_ktable.data(), charges.data(), n, comm.comm_qm_ktable.data()},
        comm.comm_k_prefac.data(), e.qm_potential.data());
    qm_ewald::image_potential_real(n, charges.data(), coords.data(), e.kappa,
                                   ewald::unitcell.volume, 1, n, e.qm_potential.data());
}

void qmqmewcomm_gather(Qmqmewcommt& /*comm*/) {}

void qmqmewcomm_init(Qmqmewcommt& /*comm*/) {}

} // namespace kestro::qm_ewald_comm

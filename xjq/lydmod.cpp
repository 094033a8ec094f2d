/*
 * Runs one energy evaluation of the QM region through an external Ewald library and the in-process
 * QM engine, with the lyd_ arrays carrying the state from step to step. The first prescf call
 * settles the charges and sizes the arrays; later calls only refill them. Prescf adjusts the link
 * coordinates and fetches the near MM charges, the QM call turns these into gradients, and postscf
 * passes the gradients to the library, undoes the adjustment and adds the forces. Each step reads
 * what the one before it left, so the order is fixed.
 */
#include "xjq/lydmod.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/qmmm/zarku_module.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "lyd/lyd.h"
#include "xjq/qm_link_atoms.h"
#include "zarku/src/modules/zarku_lyd.h"

namespace kestro::lydmod {

namespace {

namespace mm = memory_module;
using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

constexpr int out = units::run_log;
constexpr double bohr_per_angstrom = 1.8897259885789233;
// The engine's charges are e x 18.2223.
constexpr double to_e = 0.05487781454591352;

// Releases before allocating, so a repeated initialization with another atom count gets arrays of
// the new size.
template <class T> void fresh(Allocatable<T>& a, std::int64_t n) {
    a.release();
    if (!a.allocate(n))
        aass("ier == 0", "lydmod", __LINE__);
}

void stop() {
    mexit(out, 1);
}

void sum_lines(double all, double qm, double link, double mm_sum) {
    units::write(out, "(a,f10.5)", {" lyd: Sum of all partial charges:       ", all});
    units::write(out, "(a,f10.5)", {" lyd: Sum of qmmask partial charges:    ", qm});
    units::write(out, "(a,f10.5)", {" lyd: Sum of link atom partial charges: ", link});
    units::write(out, "(a,f10.5)", {" lyd: Sum of MM partial charges:        ", mm_sum});
}

// The coefficient is an inverse length, so going from 1/Å to 1/bohr divides: 0.35 per Å becomes
// about 0.1852 per bohr.
double ewald_beta() {
    return ewald::pme_pars_real.ew_coeff / bohr_per_angstrom;
}

void call_new_zarku_lyd(double beta, int n, std::span<const double> charges) {
    zarku::zarku_lyd_module::new_zarku_lyd(beta, n, charges);
}

// The link-pair table's MM atom and the atom number of its QM partner.
std::int32_t link_mm_atom(std::int32_t l) {
    return qmmm_struct.link_atom_pairs(2 * l - 1);
}
// The table holds two entries per link, so link 3 uses entries 5 and 6. The even entry is a
// position in the QM list rather than an atom number, hence the second lookup.
std::int32_t link_qm_atom(std::int32_t l) {
    return qmmm_struct.qm_atom_number_list(qmmm_struct.link_atom_pairs(2 * l));
}

} // namespace

// The initializer is positional, so its order must follow the members of Lyd_calls.
Lyd_calls library_lyd_calls() {
    return {lyd_init_, lyd_prescf_, lyd_postscf_, call_new_zarku_lyd,
            zarku_module::get_zarku_qmmm_forces};
}

// The scaled charges are in e from start to end here; only the write-back near the end converts
// them to the engine's unit. The records are checked first because the loops below index them by
// nquant, nlink and natom.
void lyd_initialize(std::int32_t natom) {
    const auto& s = qmmm_struct;
    auto& scaled = qmmm_struct.mm_charges_scaled;
    const std::int32_t nquant = s.nquant;
    const std::int32_t nlink = s.nlink;
    const std::int32_t n = s.nquant_plus_nlink;
    if (natom < 1 || nquant < 0 || nlink < 0 || n != nquant + nlink || natom < n ||
        scaled.size() < natom || s.qm_atom_number_list.size() < nquant ||
        s.link_atom_pairs.size() < 2 * std::int64_t{nlink} || s.qm_atomic_number_list.size() < n ||
        s.qm_topology_charges.size() < nquant ||
        (nlink > 0 && s.link_partner_charges.size() < nlink))
        aass("the QM/MM records hold this system", __FILE__, __LINE__);

    fresh(lyd_mmcharges, natom);
    fresh(lyd_mmcrd, 3 * std::int64_t{natom});
    fresh(lyd_mmgrd, 3 * std::int64_t{natom});
    fresh(lyd_qmcharges, n);
    fresh(lyd_qmcrd, 3 * std::int64_t{n});
    fresh(lyd_qmgrd, 3 * std::int64_t{n});
    lyd_nmm = 0;

    // The library's QM list, 0-based: the QM atoms, then the MM atoms of the link pairs, where
    // the link atoms sit during the step.
    std::vector<int> qm_list(static_cast<std::size_t>(n));
    std::vector<double> nuclear(static_cast<std::size_t>(n));
    std::vector<int> mm_mask(static_cast<std::size_t>(natom), 1);
    for (std::int32_t i = 1; i <= nquant; ++i)
        qm_list[i - 1] = s.qm_atom_number_list(i) - 1;
    for (std::int32_t l = 1; l <= nlink; ++l)
        qm_list[nquant + l - 1] = link_mm_atom(l) - 1;
    // For entries from nquant on, the atomic number is the link atom's while the list index names
    // the MM atom whose place it takes. Clearing the mask keeps both groups out of the MM sum and
    // out of the spread below.
    for (std::int32_t b = 0; b < n; ++b) {
        if (qm_list[b] < 0 || qm_list[b] >= natom)
            aass("QM list atoms are atoms of the system", __FILE__, __LINE__);
        nuclear[b] = static_cast<double>(s.qm_atomic_number_list(b + 1));
        mm_mask[qm_list[b]] = 0;
    }

    double q_qm = 0, q_link = 0, q_mm = 0;
    for (std::int32_t i = 1; i <= nquant; ++i) {
        lyd_qmcharges(i) = s.qm_topology_charges(i) * to_e;
        q_qm += lyd_qmcharges(i);
    }
    // A link partner's charge is only counted, while the link atom itself gets zero. The count
    // enters the spread below, so the removed charge is not lost from the total.
    for (std::int32_t l = 1; l <= nlink; ++l) {
        q_link += s.link_partner_charges(l) * to_e;
        lyd_qmcharges(nquant + l) = 0.0;
    }
    for (std::int32_t a = 1; a <= natom; ++a)
        if (mm_mask[a - 1] == 1)
            q_mm += scaled(a);
    const std::int32_t qmcharge = qmmm_nml.qmcharge;
    // This total only goes into the printed report. With adjust_q set it takes the requested QM
    // charge in place of the charges found on the QM and link atoms.
    const double q_all = qmmm_nml.adjust_q != 0 ? q_mm + qmcharge : q_link + q_mm + q_qm;

    units::write(out, "(a,a)",
                 {" lyd: Checking partial charges.", " Modifications will be made if necessary."});
    units::write(out, "(a)", {" lyd: On input, the following charge"});
    units::write(out, "(a)", {" information was found."});
    sum_lines(q_all, q_qm, q_link, q_mm);
    units::write(out, "(a,i4)", {" lyd: Expected sum of qmmask charges:   ", qmcharge});
    units::write(out, "(a,f10.5)", {" lyd: Expected sum of link atom charges:", 0.0});

    // The tolerance is half an elementary charge: with qmcharge 0, a combined sum of 0.3 goes on
    // to the shift below, while 0.6 ends the run.
    if (std::abs(qmcharge - q_qm - q_link) > 0.5) {
        units::write(out, "(a,i3,a,f9.5)",
                     {" lyd: qmcharge = ", qmcharge, " but MM charge of QM region is ", q_qm});
        units::write(out, "(a,a)",
                     {" lyd: Either there is an error in qmmask or", " you should modify the"});
        units::write(out, "(a)", {" charges in the parmeter file to make them agree"});
        stop();
    }
    // With qmcharge 0, q_qm 0.3 and 10 QM atoms, each atom moves by -0.03. The test on nquant
    // avoids a division by zero for an empty region.
    const double shift = nquant > 0 ? (qmcharge - q_qm) / nquant : 0.0;
    units::write(out, "(a,f9.5,a)",
                 {" lyd: Each QM atom charge shifted by ", shift,
                  " so the underlying MM charges match the qmcharge"});
    for (std::int32_t i = 1; i <= nquant; ++i)
        lyd_qmcharges(i) += shift;
    // Entries past nquant map to the MM atoms of the link pairs, so those atoms receive the zero
    // charge of their link atoms here.
    for (std::int32_t b = 1; b <= n; ++b)
        scaled(qm_list[b - 1] + 1) = lyd_qmcharges(b);
    // The MM atoms take up what the QM region and the link partners gave away.
    if (qmmm_nml.adjust_q == 0 && natom > n) {
        // Keeps the total charge unchanged: with q_qm 0.3, q_link 0.1 and qmcharge 0, the 0.4
        // taken away returns as 0.0001 on each of 4000 MM atoms.
        const double spread = (q_qm + q_link - qmcharge) / (natom - n);
        for (std::int32_t a = 1; a <= natom; ++a)
            if (mm_mask[a - 1] == 1)
                scaled(a) += spread;
    }
    for (std::int32_t a = 1; a <= natom; ++a)
        mm::charge(a) = scaled(a) / to_e;

    double all = 0, qm = 0, link = 0;
    for (std::int32_t a = 1; a <= natom; ++a)
        all += scaled(a);
    for (std::int32_t i = 1; i <= nquant; ++i)
        qm += lyd_qmcharges(i);
    for (std::int32_t l = 1; l <= nlink; ++l)
        link += lyd_qmcharges(nquant + l);
    units::write(out, "(a)", {" lyd: Charge information after modifications."});
    sum_lines(all, qm, link, all - qm - link);

    const auto& pme = ewald::pme_size;
    const double beta = ewald_beta();
    // A length is multiplied where beta was divided: 8 Å becomes about 15.12 bohr.
    const double cutoff = qmmm_nml.qmcut * bohr_per_angstrom;
    calls.init(&natom, &nquant, &n, qm_list.data(), scaled.data(), lyd_qmcharges.data(),
               nuclear.data(), &pme.nfft1, &pme.nfft2, &pme.nfft3, &pme.order, &beta, &cutoff);
    // Must come after the write-back above, which would set these entries again. The scaled copy
    // keeps its values; only the engine's own array loses the charges of the QM atoms and the
    // link-pair MM atoms.
    for (const int b : qm_list)
        mm::charge(b + 1) = 0.0;
}

void lyd_prescf_worker(std::int32_t natom, double* crd) {
    auto& s = qmmm_struct;
    auto& scratch = qmmm_module::qmmm_scratch.lyd_forces;
    if (s.qm_mm_first_call != 0) {
        s.qm_mm_first_call = 0;
        lyd_initialize(natom);
        fresh(scratch, 3 * std::int64_t{natom});
        // Has to follow lyd_initialize, because it passes on the charges shifted there.
        if (qmmm_nml.qmtheory.ZARKU != 0)
            calls.new_zarku_lyd(
                ewald_beta(), s.nquant_plus_nlink,
                {lyd_qmcharges.data(), static_cast<std::size_t>(s.nquant_plus_nlink)});
    }
    if (scratch.size() != 3 * std::int64_t{natom} || lyd_mmcharges.size() != natom)
        aass("the library road's arrays hold this system", __FILE__, __LINE__);
    // The library must read the adjusted coordinates, so this precedes its call; the postscf
    // worker takes the change back.
    qmmm_module::adj_mm_link_pair_crd(crd);
    // lyd_qmcharges is not in this list because its values are set once at initialization and must
    // outlast the step.
    for (auto* a : {&scratch, &lyd_mmcharges, &lyd_mmcrd, &lyd_qmcrd, &lyd_mmgrd, &lyd_qmgrd})
        std::fill(a->begin(), a->end(), 0.0);
    int nmm = 0;
    calls.prescf(crd, ewald::unitcell.ucell.data(), lyd_qmcrd.data(), &nmm, lyd_mmcharges.data(),
                 lyd_mmcrd.data());
    // The count sizes the QM engine's point-charge arrays.
    if (nmm < 0 || nmm > natom) {
        units::write_line(out, " lyd: the library returned " + std::to_string(nmm) +
                                   " near MM atoms for a system of " + std::to_string(natom) +
                                   " atoms");
        stop();
    }
    lyd_nmm = nmm;
}

void lyd_call_qmmm(double& energy) {
    energy = 0.0;
    if (qmmm_nml.qmtheory.ZARKU == 0) {
        units::write(out, "(a)", {"ERROR in lydmod (lyd_call_qmmm) : unimplemented QM theory"});
        stop();
    }
    const auto& s = qmmm_struct;
    const std::size_t n = static_cast<std::size_t>(s.nquant_plus_nlink);
    const std::size_t m = static_cast<std::size_t>(lyd_nmm);
    // Interleaves position and charge as x, y, z, q: near atom j, counted from 0, fills elements
    // 4j to 4j + 3. Only the first lyd_nmm atoms are valid, so nothing beyond them is read.
    std::vector<double> packed(4 * m);
    for (std::size_t j = 0; j < m; ++j) {
        std::copy_n(lyd_mmcrd.data() + 3 * j, 3, packed.data() + 4 * j);
        packed[4 * j + 3] = lyd_mmcharges.data()[j];
    }
    calls.qm_forces(s.nquant_plus_nlink, {lyd_qmcrd.data(), 3 * n},
                    {s.qm_atomic_number_list.data(), n}, lyd_nmm, packed, energy,
                    {lyd_qmgrd.data(), 3 * n}, {lyd_mmgrd.data(), 3 * m}, use_lyd);
}

void lyd_postscf_worker(std::int32_t natom, double* crd, double* forces, double& extra_energy) {
    auto& scratch = qmmm_module::qmmm_scratch.lyd_forces;
    if (scratch.size() != 3 * std::int64_t{natom})
        aass("the library road's arrays hold this system", __FILE__, __LINE__);
    std::fill(scratch.begin(), scratch.end(), 0.0);
    calls.postscf(lyd_qmgrd.data(), lyd_mmgrd.data(), &extra_energy, scratch.data());
    // The coordinates must be back before the loop, which hands the positions of the real MM and
    // QM atoms to distribute_lnk_f.
    qmmm_module::rst_mm_link_pair_crd(crd);
    // What the library found at a link atom's place is split between its MM and QM atoms.
    for (std::int32_t l = 1; l <= qmmm_struct.nlink; ++l) {
        const std::int64_t m = 3 * std::int64_t{link_mm_atom(l) - 1};
        const std::int64_t q = 3 * std::int64_t{link_qm_atom(l) - 1};
        double* at_m = scratch.data() + m;
        double share[3];
        qmmm_module::distribute_lnk_f(share, at_m, crd + m, crd + q, qmmm_nml.lnk_dis);
        // The two parts add up to the force found at the link place: a component of 2.0 with a
        // share of 0.5 gives the MM atom 0.5 and its QM partner 1.5. Clearing the scratch entry
        // keeps the final loop from adding that force a second time.
        for (int c = 0; c < 3; ++c) {
            forces[m + c] += share[c];
            forces[q + c] += at_m[c] - share[c];
            at_m[c] = 0.0;
        }
    }
    for (std::int64_t k = 0; k < 3 * std::int64_t{natom}; ++k)
        forces[k] += scratch.data()[k];
}

void lyd_prescf_wrapper() {
    lyd_prescf_worker(mm::memory.natom, mm::coordinate.data());
}

void lyd_postscf_wrapper(double& extra_energy) {
    lyd_postscf_worker(mm::memory.natom, mm::coordinate.data(), mm::frc.data(), extra_energy);
}

// The count is reset along with the arrays, so no entry of a released array still counts as valid.
void lyd_free() {
    for (auto* a : {&lyd_mmcharges, &lyd_mmcrd, &lyd_mmgrd, &lyd_qmcharges, &lyd_qmcrd, &lyd_qmgrd})
        a->release();
    lyd_nmm = 0;
}

} // namespace kestro::lydmod

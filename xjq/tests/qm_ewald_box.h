// Test and benchmark support for the QM Ewald terms: a periodic cell in the cell record, a few QM
// atoms among point charges, the Ewald record set up for them, and the Ewald energy of fixed QM
// charges with its gradients per atom.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kestro/core/unitcell_rec.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "xjq/qm_ewald.h"

namespace kestro::qmmm_test {

// The cell with columns a, b, c (A): the reciprocal vectors (rows of the inverse) and volume.
inline void set_cell(const double* a, const double* b, const double* c) {
    auto& u = ewald::unitcell;
    const double* v[3] = {a, b, c};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            u.ucell[3 * j + i] = v[j][i];
    const auto cross = [](const double* p, const double* q, double* r) {
        r[0] = p[1] * q[2] - p[2] * q[1];
        r[1] = p[2] * q[0] - p[0] * q[2];
        r[2] = p[0] * q[1] - p[1] * q[0];
    };
    double bc[3], ca[3], ab[3];
    cross(b, c, bc);
    cross(c, a, ca);
    cross(a, b, ab);
    const double vol = a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2];
    for (int i = 0; i < 3; ++i) {
        u.recip[i] = bc[i] / vol;
        u.recip[3 + i] = ca[i] / vol;
        u.recip[6 + i] = ab[i] / vol;
    }
    u.volume = std::abs(vol);
    // Lengths, face widths and the largest inscribed sphere, for the pair list's box check.
    double smallest = 0;
    for (int j = 0; j < 3; ++j) {
        const double* r = &u.recip[static_cast<std::size_t>(3 * j)];
        u.cell_lengths[static_cast<std::size_t>(j)] = std::hypot(v[j][0], v[j][1], v[j][2]);
        u.face_widths[static_cast<std::size_t>(j)] = 1.0 / std::hypot(r[0], r[1], r[2]);
        smallest = j == 0 ? u.face_widths[0]
                          : std::min(smallest, u.face_widths[static_cast<std::size_t>(j)]);
    }
    u.a = u.cell_lengths[0];
    u.b = u.cell_lengths[1];
    u.c = u.cell_lengths[2];
    u.sphere = 0.5 * smallest;
}

inline void set_cubic_cell(double side) {
    const double a[3] = {side, 0, 0}, b[3] = {0, side, 0}, c[3] = {0, 0, side};
    set_cell(a, b, c);
}

// Frees every QM/MM record and clears the region, task and Ewald records.
inline void release_ewald_records() {
    qmmm_module::deallocate_qmmm(qmmm_module::qmmm_nml, qmmm_module::qmmm_struct,
                                 qmmm_module::qmmm_vsolv, qmmm_module::qm2_params);
    qmmm_module::qmmm_nml = {};
    qmmm_module::qmmm_struct = {};
    qmmm_module::qmmm_mpi = {};
    qmmm_module::qmewald = {};
}

// natom atoms at x (3 natom) with charges q (e); the atoms in qm (1-based, ascending) are the QM
// slots (their charges are taken out of the MM set), `pairs` the pair-list atoms.
struct Ewald_box {
    std::vector<double> x, q;
    std::vector<std::int32_t> qm, pairs;
    qm_ewald::Kvec_limits limits{8, 8, 8, 100};
    double kappa = 0.5;

    std::int32_t natom() const { return static_cast<std::int32_t>(q.size()); }

    // The region and Ewald records for this box (k vectors fixed here).
    void set_up() {
        release_ewald_records();
        auto& s = qmmm_module::qmmm_struct;
        const auto n = static_cast<std::int32_t>(qm.size());
        s.natom = natom();
        s.nquant = s.nquant_plus_nlink = n;
        s.qm_atom_number_list.allocate(n);
        for (std::int32_t i = 1; i <= n; ++i)
            s.qm_atom_number_list(i) = qm[static_cast<std::size_t>(i - 1)];
        s.qm_positions.allocate(3 * std::int64_t{n});
        s.qm_gradient.allocate(3 * std::int64_t{n});
        s.mm_gradient.allocate(3 * std::int64_t{natom()});
        s.pair_mm_xyzq.allocate(4 * std::int64_t{natom()});
        qmmm_module::qmmm_nml.qmmmrij_incore = 0;
        qm_ewald::allocate_qmewald(natom());
        auto& e = qmmm_module::qmewald;
        qm_ewald::qm_ewald_setup(e.totkq, kappa, limits.kmaxqx, limits.kmaxqy, limits.kmaxqz,
                                 limits.ksqmaxq, natom(), n, 0);
        e.kappa = kappa;
    }

    std::vector<double> mm_charges() const {
        std::vector<double> m = q;
        for (auto a : qm)
            m[static_cast<std::size_t>(a - 1)] = 0;
        return m;
    }

    // Tables, positions, pair list and both potentials for slot charges qs.
    void potentials(const std::vector<double>& qs) {
        auto& s = qmmm_module::qmmm_struct;
        auto& e = qmmm_module::qmewald;
        const auto span = [](Allocatable<double>& a) {
            return std::span<double>(a.data(), static_cast<std::size_t>(a.size()));
        };
        qm_ewald::qm_ewald_calc_kvec(span(e.k_prefac), span(e.k_grad_prefac), span(e.k_vec),
                                     limits.kmaxqx, limits.kmaxqy, limits.kmaxqz, limits.ksqmaxq);
        qm_ewald::qm_ewald_calc_ktable(natom(), s.nquant, 0, x.data(), span(e.k_vec));
        for (std::size_t i = 0; i < qm.size(); ++i)
            for (int c = 0; c < 3; ++c)
                s.qm_positions.data()[3 * i + c] =
                    x[3 * static_cast<std::size_t>(qm[i] - 1) + static_cast<std::size_t>(c)];
        s.qm_mm_pair_count = static_cast<std::int32_t>(pairs.size());
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const auto a = static_cast<std::size_t>(pairs[k] - 1);
            for (int c = 0; c < 3; ++c)
                s.pair_mm_xyzq.data()[4 * k + c] = x[3 * a + static_cast<std::size_t>(c)];
            s.pair_mm_xyzq.data()[4 * k + 3] = q[a];
        }
        const auto m = mm_charges();
        qm_ewald::qm_ewald_mm_pot(span(s.pair_mm_xyzq), s.qm_mm_pair_count, span(s.qm_positions),
                                  natom(), false, {}, m, span(e.k_prefac));
        qm_ewald::qm_ewald_qm_pot(s.nquant, 0, qs, span(s.qm_positions), span(e.k_prefac));
    }

    // C_F (sum q_i V_mm(i) + 1/2 sum q_i V_qm(i)), kcal/mol, with the QM charges in q.
    double energy() {
        const auto qs = slot_charges();
        potentials(qs);
        const auto& e = qmmm_module::qmewald;
        double sum = 0;
        for (std::size_t i = 0; i < qs.size(); ++i)
            sum += qs[i] * (e.mm_potential.data()[i] + 0.5 * e.qm_potential.data()[i]);
        return 627.48981 * 0.529177249 * sum;
    }

    std::vector<double> slot_charges() const {
        std::vector<double> qs;
        for (auto a : qm)
            qs.push_back(q[static_cast<std::size_t>(a - 1)]);
        return qs;
    }

    // The analytic gradient (3 natom) of energy(): slot, pair and reciprocal parts per atom.
    std::vector<double> gradient() {
        const auto qs = slot_charges();
        potentials(qs);
        auto& s = qmmm_module::qmmm_struct;
        auto& e = qmmm_module::qmewald;
        std::fill(s.qm_gradient.begin(), s.qm_gradient.end(), 0.0);
        std::fill(s.mm_gradient.begin(), s.mm_gradient.end(), 0.0);
        const auto m = mm_charges();
        const auto span = [](Allocatable<double>& a) {
            return std::span<double>(a.data(), static_cast<std::size_t>(a.size()));
        };
        qm_ewald::qm_ewald_get_forces(span(s.pair_mm_xyzq), span(s.qm_positions), natom(), qs,
                                      false, span(s.qm_gradient), span(s.mm_gradient),
                                      span(e.k_grad_prefac), m);
        std::vector<double> g(e.mm_recip_grad.begin(), e.mm_recip_grad.end());
        for (std::size_t i = 0; i < qm.size(); ++i)
            for (int c = 0; c < 3; ++c)
                g[3 * static_cast<std::size_t>(qm[i] - 1) + static_cast<std::size_t>(c)] +=
                    s.qm_gradient.data()[3 * i + static_cast<std::size_t>(c)];
        for (std::size_t k = 0; k < pairs.size(); ++k)
            for (int c = 0; c < 3; ++c)
                g[3 * static_cast<std::size_t>(pairs[k] - 1) + static_cast<std::size_t>(c)] +=
                    s.mm_gradient.data()[3 * k + static_cast<std::size_t>(c)];
        return g;
    }
};

} // namespace kestro::qmmm_test

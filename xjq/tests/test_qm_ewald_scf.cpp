// The QM/MM step with the k-vector Ewald terms: a semi-empirical water among point-charge waters
// in a periodic cell, through the QM/MM driver. Forces equal central differences of the step's
// energy on QM atoms and on MM atoms inside and outside the pair list; the mode that keeps the
// image potential through the SCF reaches the self-consistent energy when a geometry repeats.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm_ewald.h"
#include "xjq/qm_link_atoms.h"
#include "xjq/qm_mm.h"
#include "xjq/tests/nddo_scf_setup.h"
#include "xjq/tests/qm_boundary_region.h"
#include "xjq/tests/qm_ewald_box.h"

namespace kestro {
namespace {

using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

// A QM water at the centre of a 16 A cube and six point-charge waters: three within the 6 A
// QM-MM cut-off, three beyond it (one across the cell face).
struct Periodic_water {
    std::vector<double> x;
    std::vector<double> q;
    std::vector<Word4> names;
    std::vector<double> mass;

    Periodic_water() {
        const double w[3][3] = {{0, 0, 0}, {0.9572, 0, 0}, {-0.24, 0.9266, 0}};
        const double centres[7][3] = {{8.0, 8.0, 8.0},  {10.6, 8.4, 7.1},  {6.2, 10.3, 9.0},
                                      {8.3, 5.1, 10.2}, {13.4, 12.6, 3.1}, {1.0, 14.7, 13.5},
                                      {15.6, 2.2, 8.4}};
        for (int m = 0; m < 7; ++m)
            for (int k = 0; k < 3; ++k) {
                for (int c = 0; c < 3; ++c)
                    x.push_back(centres[m][c] + w[k][(c + m) % 3]);
                q.push_back(k == 0 ? -0.834 : 0.417);
                names.push_back(Word4(k == 0 ? "O" : "H"));
                mass.push_back(k == 0 ? 15.999 : 1.008);
            }
    }
    std::int32_t natom() const { return static_cast<std::int32_t>(q.size()); }
};

class Qm_ewald_scf : public ::testing::Test {
protected:
    void TearDown() override {
        qmmm_test::release_region_records();
        qmmm_module::qmmm_mpi = {};
        qmmm_module::qmewald = {};
        qmmm_module::qm2_struct = {};
        ewald::unitcell = {};
        get_qm2_forces_reset();
    }

    // The region, options and Ewald arrays of a fresh set-up.
    void set_up(const Periodic_water& s, std::int32_t mode) {
        qmmm_test::region(s.natom(), {1, 2, 3}, {8, 1, 1});
        qmmm_test::set_cubic_cell(16.0);
        qmmm_test::scf_defaults();
        qmmm_test::tight_scf();
        auto& nml = qmmm_nml;
        qmmm_qmtheorymodule::qmtheory_from_text(nml.qmtheory, "MNDO");
        nml.spin = 1;
        nml.qmcut = 6.0;
        nml.qmcut2 = 36.0;
        nml.qmqm_analyt = 1;
        nml.qmqm_erep_incore = 1;
        nml.qmmmrij_incore = 1;
        nml.qm_ewald = mode;
        nml.qm_pme = 0;
        nml.kmaxqx = nml.kmaxqy = nml.kmaxqz = 7;
        nml.ksqmaxq = 49;
        nml.kappa = 0.3;
        auto& r = qmmm_struct;
        qmmm_module::qm_assign_atom_types();
        qmmm_module::qmmm_mpi.is_master = 1;
        r.qm_gradient.allocate(9);
        qmmm_module::qm2_struct.scf_mchg.allocate(3);
        qmmm_module::qmmm_scratch.real_per_atom.allocate(4 * std::int64_t{s.natom()});
        qmmm_module::qmmm_scratch.int_per_atom.allocate(3 * std::int64_t{s.natom()});
        qmmm_module::qm2_struct.mulliken_in_scf = mode == 1 ? 1 : 0;
        qmmm_struct_module::set_first_call_flags(r);
        for (std::int32_t a = 1; a <= s.natom(); ++a)
            r.mm_charges_scaled(a) = a <= 3 ? 0.0 : s.q[static_cast<std::size_t>(a - 1)];
        qm_ewald::allocate_qmewald(s.natom());
        get_qm2_forces_reset();
    }

    // One QM/MM step: the energy (kcal/mol) and the forces into f.
    double step(const Periodic_water& s, std::vector<double>& f) {
        f.assign(s.x.size(), 0.0);
        double e = 0;
        testing::Unit_capture log(6);
        const int status = testing::exit_status_of([&] {
            qmmm_module::qm_mm(s.x.data(), s.natom(), qmmm_struct.mm_charges_scaled.data(),
                               f.data(), e, 1, nullptr, nullptr, 1, 80, 0, 8, nullptr, 0,
                               s.names.data(), nullptr, s.mass.data(), nullptr, 0);
        });
        EXPECT_EQ(status, -1) << log.text();
        return e;
    }
};

TEST_F(Qm_ewald_scf, ForcesAreCentralDifferencesOfTheEnergy) {
    Periodic_water s;
    set_up(s, 1);
    std::vector<double> f, scratch;
    step(s, f);
    EXPECT_EQ(qmmm_struct.qm_mm_pair_count, 9);
    EXPECT_EQ(qmmm_module::qmewald.totkq, qm_ewald::count_kvectors({7, 7, 7, 49}));
    double largest_mm = 0;
    for (int a : {1, 2, 3, 4, 6, 8, 13, 16, 19}) {
        for (int c = 0; c < 3; ++c) {
            const auto k = 3 * static_cast<std::size_t>(a - 1) + static_cast<std::size_t>(c);
            const double keep = s.x[k], h = 1e-4;
            s.x[k] = keep + h;
            const double ep = step(s, scratch);
            s.x[k] = keep - h;
            const double em = step(s, scratch);
            s.x[k] = keep;
            EXPECT_NEAR(f[k], -(ep - em) / (2 * h), 1e-4) << "atom " << a << " axis " << c;
            if (a > 9)
                largest_mm = std::max(largest_mm, std::abs(f[k]));
        }
    }
    // The atoms beyond the cut-off feel the QM charges only through the reciprocal sum.
    EXPECT_GT(largest_mm, 1e-3);
}

TEST_F(Qm_ewald_scf, HeldImagePotentialReachesTheSelfConsistentEnergy) {
    Periodic_water s;
    set_up(s, 1);
    std::vector<double> f;
    for (std::size_t k = 0; k < 9; ++k)
        s.x[k] += 0.05 * std::cos(static_cast<double>(k));
    const double self_consistent = step(s, f);
    const std::vector<double> moved = s.x;

    // Mode 2: the first step at the start geometry, then the moved one repeated; the charges of
    // each step's start make the image potential, so a repeated geometry converges to the same
    // energy.
    Periodic_water t;
    set_up(t, 2);
    step(t, f);
    t.x = moved;
    double previous = step(t, f), last = previous;
    for (int n = 0; n < 12; ++n) {
        last = step(t, f);
        if (std::abs(last - previous) < 1e-9)
            break;
        previous = last;
    }
    EXPECT_NEAR(last, self_consistent, 1e-6);
}

} // namespace
} // namespace kestro

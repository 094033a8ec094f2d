// Test support of the SCF tests: a job prepared as the step driver leaves it before an energy
// (basis, SCF record, job card with the given convergence settings, pair tables and Schwarz
// bounds of the geometry), and the full table of the engine's two-electron integrals for
// brute-force operators.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/engine_integrals.h"
#include "zarku/src/modules/tests/scf_record_setup.h"
#include "zarku/src/subs/eri_quartet.h"
#include "zarku/src/subs/eri_screen.h"

namespace zarku::testing {

using Matrix = std::vector<double>;

// Water of the STO-3G reference energy, bohr.
inline const std::vector<Atom> reference_water = {{8, 0.0, -0.143225816552, 0.0},
                                                  {1, 1.638036840407, 1.136548822547, 0.0},
                                                  {1, -1.638036840407, 1.136548822547, 0.0}};

// A bent, asymmetric water (bohr), so no gradient component vanishes by symmetry.
inline const std::vector<Atom> asymmetric_water = {
    {8, 0.05, -0.12, 0.03}, {1, 1.60, 1.20, -0.10}, {1, -1.70, 1.05, 0.20}};

// Tight settings: density RMS 1e-9, integral and primitive cutoffs 1e-12.
inline void prepare_job(const char* basis, const std::vector<Atom>& atoms, int nelec,
                        bool unrestricted = false) {
    auto& mol = zarku_molspec_module::zarku_molspec;
    mol.nextatom = 0;
    mol.extxyz.clear();
    mol.extchg.clear();
    set_up_scf_record(basis, atoms);
    auto& job = zarku_method_module::zarku_method;
    job.hf = true;
    job.usediis = true;
    job.printenergy = true;
    job.denserms = 1e-9;
    job.integralcutoff = 1e-12;
    job.primitivecutoff = 1e-12;
    if (unrestricted) {
        job.unrst = true;
        zarku_calculated_module::allocate_zarku_qm_struct(zarku_calculated_module::zarku_qm_struct);
        zarku_calculated_module::init_zarku_qm_struct(zarku_calculated_module::zarku_qm_struct);
    }
    mol.nelec = nelec;
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
}

// Every (ij|kl) of the basis, from the engine's unscreened quartet contraction.
class Eri_table {
public:
    Eri_table() : n_(zarku_basis_module::nbasis), v_(static_cast<std::size_t>(n_) * n_ * n_ * n_) {
        for_each_engine_integral(
            [&](int i, int j, int k, int l, double y) { v_[index(i, j, k, l)] = y; });
    }
    double operator()(int i, int j, int k, int l) const { return v_[index(i, j, k, l)]; }
    int size() const { return n_; }

private:
    std::size_t index(int i, int j, int k, int l) const {
        return static_cast<std::size_t>((i - 1) + n_ * ((j - 1) + n_ * ((k - 1) + n_ * (l - 1))));
    }
    int n_;
    std::vector<double> v_;
};

// sum over la, si of Dc(la, si) (mu nu|la si) - x Dx(la, si) (mu la|nu si), every index.
inline Matrix coulomb_exchange(const Eri_table& eri, const Matrix& dc, const Matrix& dx, double x) {
    const int n = eri.size();
    Matrix g(static_cast<std::size_t>(n) * n, 0.0);
    for (int nu = 1; nu <= n; ++nu)
        for (int mu = 1; mu <= n; ++mu) {
            double sum = 0.0;
            for (int si = 1; si <= n; ++si)
                for (int la = 1; la <= n; ++la) {
                    const std::size_t p = static_cast<std::size_t>((la - 1) + (si - 1) * n);
                    sum += dc[p] * eri(mu, nu, la, si) - x * dx[p] * eri(mu, la, nu, si);
                }
            g[static_cast<std::size_t>((mu - 1) + (nu - 1) * n)] = sum;
        }
    return g;
}

inline void expect_near_matrices(const Matrix& got, const Matrix& want, int n, double tol) {
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
            const std::size_t p = static_cast<std::size_t>((i - 1) + (j - 1) * n);
            EXPECT_NEAR(got[p], want[p], tol) << "(" << i << "," << j << ")";
        }
}

} // namespace zarku::testing

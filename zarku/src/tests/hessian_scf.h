// Test support of the analytic Hessian tests: a converged SCF of a small molecule held in the
// record, with the integral screens off so that every term is the unscreened sum.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku::testing {

// Bohr; bent and twisted so that no element vanishes by symmetry.
inline const std::vector<Atom> formaldehyde = {{6, 0.02, -0.03, 0.01},
                                               {8, 0.05, 0.04, 2.29},
                                               {1, 1.78, 0.06, -1.08},
                                               {1, -1.74, -0.10, -1.13}};

// Screens off, so that the engine's gradient terms are the unscreened sums.
inline void unscreened() {
    auto& job = zarku_method_module::zarku_method;
    job.attractioncutoff = 0.0;
    job.integralcutoff = 1e-30;
    job.gradcutoff = 1e-30;
    job.primitivecutoff = 1e-30;
}

// The converged SCF of the molecule: closed shell, or unrestricted with nelecb >= 0 beta
// electrons.
inline void scf(const char* basis, const std::vector<Atom>& atoms, int nelec, int nelecb = -1) {
    const auto& job = zarku_method_module::zarku_method;
    prepare_job(basis, atoms, nelecb < 0 ? nelec : nelec + nelecb, nelecb >= 0);
    if (nelecb >= 0) {
        zarku_molspec_module::zarku_molspec.nelec = nelec;
        zarku_molspec_module::zarku_molspec.nelecb = nelecb;
    }
    unscreened();
    Captured_unit out(zarku_files_module::ioutfile);
    int ierr = 0;
    getenergy(false, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_TRUE(nelecb < 0 ? job.scfconverged : job.uscfconverged);
}

// Tests that run scf() outside a job: the SCF record and scratch it leaves are released after
// each, as a job's end releases them, so a job of another size can follow in the same process.
class Bare_scf : public ::testing::Test {
protected:
    void TearDown() override {
        zarku_calculated_module::deallocate_zarku_qm_struct(
            zarku_calculated_module::zarku_qm_struct);
        zarku_scratch_module::deallocate_zarku_scratch(zarku_scratch_module::zarku_scratch);
    }
};

} // namespace zarku::testing

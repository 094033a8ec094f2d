/*
 * Keeps one solvation record as a single flat array, with named views and pointers laid over it.
 * Creation sizes the array, fills it with the sentinel and then binds the names, so whole-record
 * work such as reset and subtraction runs over the flat array without naming a quantity. The views
 * own nothing: they hold only while that array is not reallocated or released.
 */
#include "rism/rismthermo.h"

#include <algorithm>

#include "rism/rism_report.h"

namespace kestro::rismthermo_c {

namespace {

// Block k starts at element k·n, so with n = 3 slice(12) covers offsets 36 to 38 and the six
// totals take 39 to 44. Must run again whenever mem gets new storage.
void attach(Rismthermo_t& t, std::int64_t n) {
    double* m = t.mem.data();
    const auto slice = [&](std::int64_t k) { return View1<double>(m + k * n, n); };
    t.excessChemicalPotential = slice(0);
    t.excessChemicalPotentialGF = slice(1);
    t.solventPotentialEnergy = slice(2);
    t.solvationEnergy = slice(3);
    t.solvationEnergyGF = slice(4);
    t.excessParticlesBox = slice(5);
    t.excessParticles_dT = slice(6);
    t.kirkwoodBuff = slice(7);
    t.kirkwoodBuff_dT = slice(8);
    t.DCFintegral = slice(9);
    t.DCFintegral_dT = slice(10);
    t.totalParticlesBox = slice(11);
    t.excessParticles = slice(12);
    double* totals = m + 13 * n;
    t.excessChemicalPotentialPCPLUS = totals + 0;
    t.solvationEnergyPCPLUS = totals + 1;
    t.excessChemicalPotentialUC = totals + 2;
    t.solvationEnergyUC = totals + 3;
    t.partialMolarVolume = totals + 4;
    t.partialMolarVolume_dT = totals + 5;
}

} // namespace

void rismthermo_new(Rismthermo_t& self, std::int32_t nsite, std::int32_t /*comm*/) {
    if (nsite < 0)
        rism_report_c::error_i("(a,i0)",
                               "rismthermo_new: number of solvent sites below 0: ", nsite);
    self.mpirank = 0;
    self.mpisize = 1;
    self.mpicomm = 0;
    const std::int64_t n = nsite;
    // The old contents are carried over by default, but the reset below overwrites them.
    self.mem = safemem::safemem_realloc_1d_real(self.mem, 13 * n + 6);
    rismthermo_reset(self);
    attach(self, n);
}

void rismthermo_destroy(Rismthermo_t& self) {
    if (safemem::safemem_dealloc_pointer_1d_real(self.mem) != 0)
        rism_report_c::error("Dealloc failed in rism_thermo");
    // The release above empties only mem; this also nulls the views and total pointers, so
    // created() turns false.
    self = Rismthermo_t{};
}

void rismthermo_reset(Rismthermo_t& self) {
    std::ranges::fill(self.mem.flat(), sentinel);
}

void rismthermo_sub(Rismthermo_t& self, const Rismthermo_t& a, const Rismthermo_t& b) {
    const auto out = self.mem.flat();
    const auto x = a.mem.flat();
    const auto y = b.mem.flat();
    // self must already be created with the operands' site count, since the result is written into
    // its existing storage.
    if (x.size() != out.size() || y.size() != out.size())
        rism_report_c::error("rismthermo_sub: records of different sizes");
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = x[i] != sentinel && y[i] != sentinel ? x[i] - y[i] : sentinel;
}

void rismthermo_mpireduce(Rismthermo_t& /*self*/) {}

} // namespace kestro::rismthermo_c

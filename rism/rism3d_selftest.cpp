// The solver's self-test: every thermodynamic map integrated over the grid must give the total
// computed directly (without long-range corrections, which the maps do not carry).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "rism/rism3d.h"
#include "rism/rism_report.h"

namespace kestro::rism3d_c {

namespace {

namespace rr = rism_report_c;

// The bound is absolute, so it is applied in the units of whichever quantity is being compared.
constexpr double errortolerance = 1e-8;
// Each "a" takes a string and each "e8.2" a number, so the arguments must follow as text,
// difference, text, tolerance.
constexpr std::string_view compare_format = "(a,e8.2,a,e8.2)";
// The map and the direct total both receive this same vector, so the comparison tests their
// agreement and not the coefficients.
const std::vector<double> unit_uccoeff{1.0, 1.0, 1.0, 1.0};

// Carries the solver and the running tally through the self-test; total and sites both end in
// check, the one place where the counts change.
struct Counter {
    Rism3d& self;
    std::int32_t run = 0;
    std::int32_t passed = 0;

    void total(const safemem::Tracked3<double>& map, double reference, std::string_view name) {
        check(map.flat(), reference, name);
    }
    // One comparison per site: the site's block of the map against its value.
    void sites(const safemem::Tracked4<double>& map, const std::vector<double>& reference,
               std::string_view name) {
        // A site map holds one contiguous block of n values per site: with n = 1000, site 2 covers
        // elements 1000 to 1999. The reference vector needs at least natom entries.
        const auto n = static_cast<std::size_t>(self.grid.totalLocalPointsR);
        for (std::int32_t s = 1; s <= self.solvent.natom; ++s) {
            const std::span<char> site = self.solvent.atomName(s);
            check(map.flat().subspan(n * static_cast<std::size_t>(s - 1), n),
                  reference[static_cast<std::size_t>(s - 1)],
                  std::string(name) + std::string(site.data(), site.size()));
        }
    }
    void check(std::span<const double> map, double reference, std::string_view name) {
        // Counted before the comparison, so a failed check still enters the total.
        ++run;
        if (rism3d_integratecompare(self, map, reference, errortolerance, name))
            ++passed;
    }
};

} // namespace

// Integrates by summing the values and multiplying once by the constant voxel volume: a sum of 250
// with voxels of 0.125 gives 31.25, which is then set against the reference. The verdict is both
// reported and returned.
bool rism3d_integratecompare(const Rism3d& self, std::span<const double> map, double reference,
                             double tolerance, std::string_view name) {
    double s = 0.0;
    for (double x : map)
        s += x;
    const double difference = std::abs(s * self.grid.voxelVolume - reference);
    // The comparison is strict, and a NaN difference compares false, so a map or reference holding
    // NaN fails.
    const bool pass = difference < tolerance;
    const std::string head = "|SELFTEST of " + std::string(name);
    if (pass)
        rr::message_rsr(compare_format, head + " PASSED with a difference of ", difference, " < ",
                        tolerance);
    else
        rr::warn_rsr(compare_format, head + " FAILED with a difference of ", difference, " < ",
                     tolerance);
    rr::rism_report_flush();
    return pass;
}

// Needs a converged solution and exact settings before any map is built. The
// temperature-independent quantities come first, then the temperature derivatives when their input
// is present.
void rism3d_selftest(Rism3d& self) {
    // The null test must come first, because the next operand dereferences the pointer.
    if (self.nsolution == nullptr || *self.nsolution < 1 || self.solutionFailed) {
        rr::warn("SELFTEST cannot run without a RISM solution");
        return;
    }
    // Compared exactly with zero: any nonzero setting, however small, ends the test here.
    if (self.ljTolerance != 0.0) {
        rr::warn("SELFTEST must have ljTolerance == 0");
        return;
    }
    if (self.asympKSpaceTolerance != 0.0) {
        rr::warn("SELFTEST must have asympKSpaceTolerance == 0");
        return;
    }
    Counter c{self};
    // A map returned by value lives until the whole call ends, so the span taken from it stays
    // valid while check sums it.
    c.total(rism3d_partialmolarvolume_tot_map(self), rism3d_partialmolarvolume(self),
            "total partialMolarVolume grid ");
    // The false argument requests the total without the long-range correction, to match what the
    // map holds.
    c.total(rism3d_excesschemicalpotential_tot_map(self),
            rism3d_excesschemicalpotential_tot(self, false), "total excessChemicalPotential grid ");
    c.sites(rism3d_excesschemicalpotential_site_map(self),
            rism3d_excesschemicalpotential(self, false), "excessChemicalPotential grid for site ");
    c.total(rism3d_excesschemicalpotentialgf_tot_map(self),
            rism3d_excesschemicalpotentialgf_tot(self, false),
            "total excessChemicalPotentialGF grid ");
    c.sites(rism3d_excesschemicalpotentialgf_site_map(self),
            rism3d_excesschemicalpotentialgf(self, false),
            "excessChemicalPotentialGF grid for site ");
    c.total(rism3d_excesschemicalpotentialpcplus_tot_map(self),
            rism3d_excesschemicalpotentialpcplus(self, false),
            "total excessChemicalPotentialPCPLUS grid ");
    c.total(rism3d_excesschemicalpotentialuc_tot_map(self, unit_uccoeff),
            rism3d_excesschemicalpotentialuc(self, unit_uccoeff, false),
            "total excessChemicalPotentialUC grid ");
    // Everything below needs the temperature derivative data; the checks above have already
    // reported their results.
    if (self.cuvdt.empty()) {
        rr::warn("SELFTEST not performing temperature dependent checks.");
        return;
    }
    c.total(rism3d_partialmolarvolume_dt_tot_map(self), rism3d_partialmolarvolume_dt(self),
            "total partialMolarVolume_dT grid ");
    c.total(rism3d_solvationenergy_tot_map(self), rism3d_solvationenergy_tot(self, false),
            "total solvationEnergy grid ");
    c.sites(rism3d_solvationenergy_site_map(self), rism3d_solvationenergy(self, false),
            "solvationEnergy grid for site ");
    c.total(rism3d_solvationenergygf_tot_map(self), rism3d_solvationenergygf_tot(self, false),
            "total solvationEnergyGF grid ");
    c.sites(rism3d_solvationenergygf_site_map(self), rism3d_solvationenergygf(self, false),
            "solvationEnergyGF grid for site ");
    c.total(rism3d_solvationenergypcplus_tot_map(self), rism3d_solvationenergypcplus(self, false),
            "total solvationEnergyPCPLUS grid ");
    c.total(rism3d_solvationenergyuc_tot_map(self, unit_uccoeff),
            rism3d_solvationenergyuc(self, unit_uccoeff, false), "total solvationEnergyUC grid ");
    // A full run makes 10 total checks and 4 per site, so a solvent with 2 sites gives 18.
    rr::message_isis("(a,i3,a,i3,a)", "3D-RISM selftest: ", c.passed, " of ", c.run, " passed.");
}

} // namespace kestro::rism3d_c

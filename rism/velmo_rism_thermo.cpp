// The thermodynamics of the solver's current solution, converted to kcal/mol (energies) and per
// kelvin (temperature derivatives) into the engine's thermodynamics records. A value the solver
// could not compute (the sentinel) is stored as it is, never scaled.
#include "rism/velmo_rism_thermo.h"

#include <algorithm>
#include <span>
#include <vector>

#include "rism/rism3d.h"
#include "rism/rism_report.h"
#include "rism/rism_timer.h"
#include "rism/rism_volumetric_output.h"
#include "rism/velmo_rism_interface.h"

namespace kestro::kestro_rism_interface {

namespace {

namespace vri = velmo_rism_interface;
namespace rt = rism_timer_c;
namespace rc = rism3d_c;
using rismthermo_c::sentinel;

constexpr double kb = 0.0019872158728366637; // kcal / (mol K)

double scaled(double x, double factor) {
    return x == sentinel ? sentinel : x * factor;
}

void store(View1<double> to, const std::vector<double>& from, double factor = 1.0) {
    for (std::int64_t i = 1; i <= to.size(); ++i)
        to(i) = scaled(from[static_cast<std::size_t>(i - 1)], factor);
}

std::span<const double> uccoeff() {
    return vri::rismprm.uccoeff;
}

// Steps shared by the full and the charge-free solution: the excess chemical potential in its
// forms, the potential energy, the volume, the integrals and the temperature derivatives.
struct Filler {
    rc::Rism3d& r;
    double kt;  // kcal/mol per kT
    double t;   // K
    bool asymp; // the run's asympcorr

    void free_energies(rismthermo_c::Rismthermo_t& th) const {
        const vri::Rismprm_rec& p = vri::rismprm;
        store(th.excessChemicalPotential, rc::rism3d_excesschemicalpotential(r, asymp), kt);
        if (p.gfcorrection == 1)
            store(th.excessChemicalPotentialGF, rc::rism3d_excesschemicalpotentialgf(r, asymp), kt);
        if (p.pcpluscorrection == 1)
            *th.excessChemicalPotentialPCPLUS =
                scaled(rc::rism3d_excesschemicalpotentialpcplus(r, asymp), kt);
        if (vri::cancalculateuc)
            *th.excessChemicalPotentialUC =
                scaled(rc::rism3d_excesschemicalpotentialuc(r, uccoeff(), asymp), kt);
        store(th.solventPotentialEnergy, rc::rism3d_solventpotene(r), kt);
        *th.partialMolarVolume = rc::rism3d_partialmolarvolume(r);
    }

    void integrals(rismthermo_c::Rismthermo_t& th) const {
        store(th.kirkwoodBuff, rc::rism3d_kirkwoodbuff(r, asymp));
        store(th.DCFintegral, rc::rism3d_dcfintegral(r));
    }

    // The energy/entropy decomposition: a temperature-derivative solve, then E and the
    // derivatives. A failed derivative solve leaves them at the sentinel; the solution itself
    // stays valid for the rest of the record.
    void derivatives(rismthermo_c::Rismthermo_t& th) const {
        const vri::Rismprm_rec& p = vri::rismprm;
        if (p.entropicdecomp != 1 || !rc::rism3d_cancalc_dt(r) || r.solutionFailed)
            return;
        const std::span<const double> tol = vri::tolerancelist.flat();
        if (!rc::rism3d_calculatesolution_dt(r, p.progress, p.maxstep, p.stoponfail, tol.back())) {
            r.solutionFailed = false;
            return;
        }
        store(th.solvationEnergy, rc::rism3d_solvationenergy(r, asymp), kt);
        if (p.gfcorrection == 1)
            store(th.solvationEnergyGF, rc::rism3d_solvationenergygf(r, asymp), kt);
        store(th.excessParticles_dT, rc::rism3d_excessparticles_dt(r, asymp), 1.0 / t);
        store(th.kirkwoodBuff_dT, rc::rism3d_kirkwoodbuff_dt(r, asymp), 1.0 / t);
        store(th.DCFintegral_dT, rc::rism3d_dcfintegral_dt(r), 1.0 / t);
        if (vri::cancalculatepartialmolarvolume_dt) {
            *th.solvationEnergyPCPLUS = scaled(rc::rism3d_solvationenergypcplus(r, asymp), kt);
            if (vri::cancalculateuc)
                *th.solvationEnergyUC =
                    scaled(rc::rism3d_solvationenergyuc(r, uccoeff(), asymp), kt);
            *th.partialMolarVolume_dT = scaled(rc::rism3d_partialmolarvolume_dt(r), 1.0 / t);
        }
    }
};

void fill_full(const Filler& f) {
    rismthermo_c::Rismthermo_t& th = vri::rismthermo;
    f.free_energies(th);
    store(th.excessParticlesBox, rc::rism3d_excessparticles(f.r, false));
    const double volume = static_cast<double>(f.r.grid.totalLocalPointsR) * f.r.grid.voxelVolume;
    for (std::int32_t i = 1; i <= f.r.solvent.natom; ++i) {
        const double ex = th.excessParticlesBox(i);
        th.totalParticlesBox(i) = ex == sentinel ? sentinel : ex + f.r.solvent.rhov(i) * volume;
    }
    if (!f.r.periodic)
        store(th.excessParticles, rc::rism3d_excessparticles(f.r, true));
    f.integrals(th);
    f.derivatives(th);
}

// The correlation functions of a solution (and of its temperature derivative), kept while the
// solver works on the charge-free solute: the force and the energy of the step, and every later
// reading, belong to the charged solution.
class Saved_solution {
public:
    explicit Saved_solution(rc::Rism3d& r)
        : r_(r), failed_(r.solutionFailed), guv_(copy(r.guv.flat())), huv_(copy(r.huv.flat())),
          cuv_(copy(r.cuv)), guvdt_(copy(r.guvdt.flat())), huvdt_(copy(r.huvdt.flat())),
          cuvdt_(copy(r.cuvdt)) {}
    void restore() const {
        put(guv_, r_.guv.flat());
        put(huv_, r_.huv.flat());
        put(cuv_, r_.cuv);
        put(guvdt_, r_.guvdt.flat());
        put(huvdt_, r_.huvdt.flat());
        put(cuvdt_, r_.cuvdt);
        r_.solutionFailed = failed_;
    }

private:
    static std::vector<double> copy(std::span<const double> a) { return {a.begin(), a.end()}; }
    // The same positions give the same box; an array that was re-sized keeps what it holds.
    static void put(const std::vector<double>& from, std::span<double> to) {
        if (from.size() == to.size())
            std::copy(from.begin(), from.end(), to.begin());
    }
    rc::Rism3d& r_;
    bool failed_;
    std::vector<double> guv_, huv_, cuv_, guvdt_, huvdt_, cuvdt_;
};

// The charge-free solution of the same solute; rismthermo_pol is what the charges add.
void polar_decomposition(const Filler& f) {
    const vri::Rismprm_rec& p = vri::rismprm;
    rismthermo_c::Rismthermo_t& th = vri::rismthermo_apol;
    const Saved_solution charged(f.r);
    rc::rism3d_unsetcharges(f.r);
    rc::rism3d_calculatesolution(f.r, p.saveprogress, p.progress, p.maxstep, p.stoponfail,
                                 vri::tolerancelist.flat());
    f.free_energies(th);
    store(th.excessParticles, rc::rism3d_excessparticles(f.r, f.asymp));
    f.integrals(th);
    f.derivatives(th);
    rc::rism3d_resetcharges(f.r);
    charged.restore();
}

} // namespace

void rism_solvdist_thermo_calc(bool writedist, std::int32_t step) {
    const vri::Rismprm_rec& p = vri::rismprm;
    rc::Rism3d& r = vri::rism_3d;
    rt::rism_timer_start(vri::timer_write);
    rismthermo_c::rismthermo_reset(vri::rismthermo);
    if (vri::rismthermo_pol.created())
        rismthermo_c::rismthermo_reset(vri::rismthermo_pol);
    if (vri::rismthermo_apol.created())
        rismthermo_c::rismthermo_reset(vri::rismthermo_apol);
    rt::rism_timer_stop(vri::timer_write);
    // After a failed solve nothing is computed: every record keeps the sentinel.
    const bool solved = !r.solutionFailed;
    const double t = r.solvent.temperature;
    const Filler f{r, kb * t, t, p.asympcorr};
    if (solved)
        fill_full(f);
    if (writedist && step >= 0)
        rism_writevolumetricdata(r, step);
    rt::rism_timer_start(vri::timer_write);
    if (solved && p.polardecomp == 1) {
        rt::rism_timer_stop(vri::timer_write);
        polar_decomposition(f);
        rt::rism_timer_start(vri::timer_write);
        rismthermo_c::rismthermo_sub(vri::rismthermo_pol, vri::rismthermo, vri::rismthermo_apol);
    }
    if (p.selftest) {
        rt::rism_timer_stop(vri::timer_write);
        rc::rism3d_selftest(r);
        rt::rism_timer_start(vri::timer_write);
    }
    rt::rism_timer_stop(vri::timer_write);
}

} // namespace kestro::kestro_rism_interface

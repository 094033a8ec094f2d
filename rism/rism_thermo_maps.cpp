// The thermodynamic density maps of an output step. The solver computes every map in kT per
// voxel volume; here each is converted to kcal/mol right after it is computed, -TS is formed in
// place as mu - E, and every map is handed to the chosen writer. The output timer runs on entry
// and is paused around every solver map computation: the solver's own timers live in a sibling
// branch of the same tree, which may not start while the output branch runs.
#include "rism/rism_thermo_maps.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "lib/fixed_text.h"
#include "rism/rism3d_site_maps.h"
#include "rism/rism_file_names.h"
#include "rism/rism_report.h"
#include "rism/rism_timer.h"
#include "rism/rism_volumetric_names.h"
#include "rism/velmo_rism_interface.h"

namespace kestro::kestro_rism_interface {

namespace {

namespace vri = velmo_rism_interface;
namespace rc = rism3d_c;
namespace sm = safemem;
namespace rt = rism_timer_c;
namespace names = rism_volumetric_names;
using rism3d_volumetric::Volumetric_writer;
using Total = sm::Tracked3<double>;
using Sites = sm::Tracked4<double>;

constexpr double kb = 0.0019872158728366637;  // kcal / (mol K)
constexpr double coulomb = 332.0637790571078; // kcal Å / (mol e^2)

// The parallel-run arguments of a single-process run.
constexpr std::int32_t mpirank = 0;
constexpr std::int32_t mpisize = 1;
constexpr std::int32_t mpicomm = 0;

// Kept from call to call, resized at each.
Total charge_map;

bool set(const vri::Rism_file_name& name) {
    return !name.blank();
}

// The real-space map of one site of a site map.
std::span<double> slice(const Sites& m, std::int32_t site) {
    const std::int64_t n = m.extent(1) * m.extent(2) * m.extent(3);
    return m.flat().subspan(static_cast<std::size_t>(n * (site - 1)), static_cast<std::size_t>(n));
}

void scale(std::span<double> a, double f) {
    for (double& x : a)
        x *= f;
}

// a -= b, element by element.
void subtract(std::span<double> a, std::span<const double> b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] -= b[i];
}

// The solver's map (kT), the output timer paused while it is computed.
template <class F> auto paused(F&& compute) {
    rt::rism_timer_stop(vri::timer_write);
    auto m = compute();
    rt::rism_timer_start(vri::timer_write);
    return m;
}

// The same in kcal/mol.
template <class F> auto solver_map(F&& compute, double kt) {
    auto m = paused(compute);
    scale(m.flat(), kt);
    return m;
}

template <class A> void release(A& a, std::string_view what) {
    if (sm::safemem_dealloc(a) != 0)
        rism_report_c::error("RISM_WRITESOLVEDIST: failed to deallocate " + std::string(what));
}

struct Output {
    rc::Rism3d& r;
    Volumetric_writer writer;
    std::string suffix; // "." + step + extension

    void write(const std::string& name, std::span<const double> data) const {
        writer(name, data, r.grid, r.solute, mpirank, mpisize, mpicomm);
    }
    void total(const vri::Rism_file_name& stem, std::span<const double> data) const {
        write(names::file_name(stem.view(), "", suffix), data);
    }
    // The total under stem + suffix, then each site's slice under stem + "." + site + suffix.
    void thermo(const vri::Rism_file_name& stem, const Total& tot, const Sites& site) const {
        total(stem, tot.flat());
        for (std::int32_t s = 1; s <= r.solvent.natom; ++s)
            write(names::file_name(stem.view(),
                                   "." + std::string(rism3d_solvent_c::site_name(r.solvent, s)),
                                   suffix),
                  slice(site, s));
    }
};

bool any_requested() {
    for (const vri::Rism_file_name* f :
         {&vri::quvfile, &vri::chgdistfile, &vri::excesschemicalpotentialfile,
          &vri::solvationenergyfile, &vri::entropyfile, &vri::excesschemicalpotentialgffile,
          &vri::solvationenergygffile, &vri::entropygffile, &vri::excesschemicalpotentialpcplusfile,
          &vri::solvationenergypcplusfile, &vri::entropypcplusfile,
          &vri::excesschemicalpotentialucfile, &vri::solvationenergyucfile, &vri::entropyucfile,
          &vri::solventpotentialenergyfile})
        if (set(*f))
            return true;
    return false;
}

bool derivatives_available(const rc::Rism3d& r) {
    return vri::rismprm.entropicdecomp == 1 && rc::rism3d_cancalc_dt(r);
}

// Charge density: sum over sites of sqrt(kT / coulomb) qv rhov g, e/Å³ (the stored site charges
// are scaled so that q q / r is in kT).
void write_charge(const Output& out) {
    const rc::Rism3d& r = out.r;
    const auto& g = r.grid;
    charge_map = sm::safemem_realloc_3d_real_int32(charge_map, g.globalDimsR[0], g.globalDimsR[1],
                                                   g.localDimsR[2], false);
    const std::span<double> q = charge_map.flat();
    std::fill(q.begin(), q.end(), 0.0);
    const double unit = std::sqrt(kb * r.solvent.temperature / coulomb);
    const std::int64_t n = std::min<std::int64_t>(g.totalLocalPointsR, charge_map.size());
    for (std::int32_t s = 1; s <= r.solvent.natom; ++s) {
        const double a = unit * r.solvent.qv(s) * r.solvent.rhov(s);
        const double* gs = &r.guv(1, s);
        double* qs = q.data();
        for (std::int64_t p = 0; p < n; ++p)
            qs[p] += a * gs[p];
    }
    if (set(vri::quvfile))
        out.total(vri::quvfile, q);
    if (set(vri::chgdistfile)) {
        scale(q, g.voxelVolume);
        out.total(vri::chgdistfile, q);
    }
}

struct Maps {
    Total exchem, solvene, potene;
    Sites exchem_v, solvene_v, potene_v;

    void release_all() {
        release(exchem, "EXCESSCHEMICALPOTENTIAL_MAP");
        release(solvene, "SOLVATIONENERGY_MAP");
        release(potene, "SOLVENTPOTENTIALENERGY_MAP");
        release(exchem_v, "EXCESSCHEMICALPOTENTIAL_V_MAP");
        release(solvene_v, "SOLVATIONENERGY_V_MAP");
        release(potene_v, "SOLVENTPOTENTIALENERGY_V_MAP");
    }
};

void write_plain(const Output& out, Maps& m, bool dt, double kt) {
    rc::Rism3d& r = out.r;
    const bool mu = set(vri::excesschemicalpotentialfile) || set(vri::entropyfile);
    const bool e = dt && (set(vri::solvationenergyfile) || set(vri::entropyfile));
    if (mu) {
        m.exchem = solver_map([&] { return rc::rism3d_excesschemicalpotential_tot_map(r); }, kt);
        m.exchem_v = solver_map([&] { return rc::rism3d_excesschemicalpotential_site_map(r); }, kt);
        // With Lennard-Jones cut-offs the total holds the part beyond them, which no grid point
        // does: the map's sum differs from the total by this much.
        const double beyond = rc::rism3d_excesschemicalpotential_ljcorrection_tot(r) * kt;
        if (beyond != 0.0)
            rism_report_c::message_r(
                "(a,1p,e14.6)",
                "|Excess chemical potential map leaves out the Lennard-Jones correction "
                "beyond the cut-offs that the total holds (kcal/mol): ",
                beyond);
    }
    if (e) {
        m.solvene = solver_map([&] { return rc::rism3d_solvationenergy_tot_map(r); }, kt);
        m.solvene_v = solver_map([&] { return rc::rism3d_solvationenergy_site_map(r); }, kt);
    }
    if (set(vri::solventpotentialenergyfile)) {
        m.potene = solver_map([&] { return rc::rism3d_solventpotene_tot_map(r); }, kt);
        m.potene_v = solver_map([&] { return rc::rism3d_solventpotene_site_map(r); }, kt);
    }
    if (set(vri::excesschemicalpotentialfile))
        out.thermo(vri::excesschemicalpotentialfile, m.exchem, m.exchem_v);
    if (dt && set(vri::solvationenergyfile))
        out.thermo(vri::solvationenergyfile, m.solvene, m.solvene_v);
    if (set(vri::solventpotentialenergyfile))
        out.thermo(vri::solventpotentialenergyfile, m.potene, m.potene_v);
    if (dt && set(vri::entropyfile)) {
        subtract(m.exchem.flat(), m.solvene.flat());
        subtract(m.exchem_v.flat(), m.solvene_v.flat());
        out.thermo(vri::entropyfile, m.exchem, m.exchem_v);
    }
}

// The three files of one corrected form (totals only): mu, E and -TS = mu - E.
struct Corrected_form {
    const vri::Rism_file_name& exchem;
    const vri::Rism_file_name& solvene;
    const vri::Rism_file_name& entropy;
};

template <class Mu, class E>
void write_corrected(const Output& out, Maps& m, const Corrected_form& f, bool e_available,
                     double kt, Mu&& mu_map, E&& e_map) {
    if (set(f.exchem) || set(f.entropy)) {
        m.exchem = solver_map(mu_map, kt);
        if (set(f.exchem))
            out.total(f.exchem, m.exchem.flat());
    }
    if (e_available && (set(f.solvene) || set(f.entropy))) {
        m.solvene = solver_map(e_map, kt);
        if (set(f.solvene))
            out.total(f.solvene, m.solvene.flat());
        if (set(f.entropy)) {
            subtract(m.exchem.flat(), m.solvene.flat());
            out.total(f.entropy, m.exchem.flat());
        }
    }
}

void write_gf(const Output& out, Maps& m, bool dt, double kt) {
    rc::Rism3d& r = out.r;
    if (set(vri::excesschemicalpotentialgffile) || set(vri::entropygffile)) {
        m.exchem = solver_map([&] { return rc::rism3d_excesschemicalpotentialgf_tot_map(r); }, kt);
        m.exchem_v =
            solver_map([&] { return rc::rism3d_excesschemicalpotentialgf_site_map(r); }, kt);
    }
    if (dt && (set(vri::solvationenergygffile) || set(vri::entropygffile))) {
        m.solvene = solver_map([&] { return rc::rism3d_solvationenergygf_tot_map(r); }, kt);
        m.solvene_v = solver_map([&] { return rc::rism3d_solvationenergygf_site_map(r); }, kt);
    }
    if (set(vri::excesschemicalpotentialgffile))
        out.thermo(vri::excesschemicalpotentialgffile, m.exchem, m.exchem_v);
    if (dt && set(vri::solvationenergygffile))
        out.thermo(vri::solvationenergygffile, m.solvene, m.solvene_v);
    if (dt && set(vri::entropygffile)) {
        subtract(m.exchem.flat(), m.solvene.flat());
        subtract(m.exchem_v.flat(), m.solvene_v.flat());
        out.thermo(vri::entropygffile, m.exchem, m.exchem_v);
    }
}

// Hydrogen densities mapped onto site 1 and added to it, in kcal/mol; slice 1 written under
// stem + ".mol" + suffix when the stem is set. The map keeps the reconstruction.
void writereconstruct(const Output& out, const vri::Rism_file_name& stem, Sites& map, double kt) {
    rc::rism3d_map_site_to_site_3d(out.r, map, 1);
    scale(map.flat(), kt);
    const std::span<double> first = slice(map, 1);
    const std::span<const double> second = slice(map, 2);
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] += second[i];
    if (set(stem))
        out.write(names::file_name(stem.view(), ".mol", out.suffix), first);
}

} // namespace

void rism_writethermodynamicsdistributions(rism3d_c::Rism3d& solver, Volumetric_writer writer,
                                           std::int32_t step, std::string_view extension) {
    if (!any_requested())
        return;
    const Output out{solver, writer, names::total_suffix(step, extension)};
    const double kt = kb * solver.solvent.temperature;
    const bool dt = derivatives_available(solver);
    // Without a record (no set-up yet) nothing was computed.
    const double* pmv = vri::rismthermo.partialMolarVolume_dT;
    const bool pmv_dt = pmv != nullptr && *pmv != rismthermo_c::sentinel;

    write_charge(out);

    Maps m;
    write_plain(out, m, dt, kt);
    write_corrected(
        out, m,
        {vri::excesschemicalpotentialpcplusfile, vri::solvationenergypcplusfile,
         vri::entropypcplusfile},
        dt && pmv_dt, kt, [&] { return rc::rism3d_excesschemicalpotentialpcplus_tot_map(solver); },
        [&] { return rc::rism3d_solvationenergypcplus_tot_map(solver); });

    const bool uc = set(vri::excesschemicalpotentialucfile) || set(vri::entropyucfile) ||
                    set(vri::solvationenergyucfile);
    if (uc && !vri::cancalculateuc) {
        rism_report_c::warn("UC coefficients not set. Cannot output UC grid files.");
    } else if (uc) {
        const std::span<const double> c = vri::rismprm.uccoeff;
        write_corrected(
            out, m,
            {vri::excesschemicalpotentialucfile, vri::solvationenergyucfile, vri::entropyucfile},
            dt && pmv_dt, kt,
            [&] { return rc::rism3d_excesschemicalpotentialuc_tot_map(solver, c); },
            [&] { return rc::rism3d_solvationenergyuc_tot_map(solver, c); });
    }

    write_gf(out, m, dt, kt);

    if (vri::rismprm.molreconstruct)
        rism_writemolreconstruct(solver, writer, out.suffix);
    m.release_all();
}

void rism_writemolreconstruct(rism3d_c::Rism3d& solver, Volumetric_writer writer,
                              std::string_view suffix) {
    const Output out{solver, writer, std::string(trim_right(suffix))};
    const double kt = kb * solver.solvent.temperature;
    const bool dt = derivatives_available(solver);
    // Site maps in kT: writereconstruct converts them after the mapping.
    Sites exchem, solvene, potene, entropy;
    if (set(vri::excesschemicalpotentialfile) || set(vri::entropyfile)) {
        exchem = paused([&] { return rc::rism3d_excesschemicalpotential_site_map(solver); });
        writereconstruct(out, vri::excesschemicalpotentialfile, exchem, kt);
    }
    if (dt && (set(vri::solvationenergyfile) || set(vri::entropyfile))) {
        solvene = paused([&] { return rc::rism3d_solvationenergy_site_map(solver); });
        writereconstruct(out, vri::solvationenergyfile, solvene, kt);
    }
    if (set(vri::solventpotentialenergyfile)) {
        potene = paused([&] { return rc::rism3d_solventpotene_site_map(solver); });
        writereconstruct(out, vri::solventpotentialenergyfile, potene, kt);
    }
    if (set(vri::entropyfile) && dt) {
        const auto& g = solver.grid;
        entropy = sm::safemem_realloc_4d_real_int32(entropy, g.globalDimsR[0], g.globalDimsR[1],
                                                    g.localDimsR[2], solver.solvent.natom, false);
        const std::span<double> ts = entropy.flat();
        std::copy(exchem.flat().begin(), exchem.flat().end(), ts.begin());
        subtract(ts, solvene.flat());
        out.write(names::file_name(vri::entropyfile.view(), ".mol", out.suffix), slice(entropy, 1));
    }
    release(exchem, "EXCESSCHEMICALPOTENTIAL_V_MAP");
    release(solvene, "SOLVATIONENERGY_V_MAP");
    release(potene, "SOLVENTPOTENTIALENERGY_V_MAP");
    release(entropy, "SOLVENTENTROPY_V_MAP");
}

} // namespace kestro::kestro_rism_interface

/*
 * Adds guiding forces to molecular and Langevin dynamics, built from running averages of each
 * guided atom's position. psgld has to run first: it derives the factors, selects the guided
 * atoms, sizes the arrays and sets the starting averages that the step routines advance. A step
 * routine turns the averages into guiding momentum and force, applies them with a friction term
 * that balances their work, and closes by updating the averages over all guided atoms. Those
 * closing values, kept in sgldr, feed the next step, so the steps depend on being called in
 * sequence.
 */
#include "kestro/md/sgld.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <string>

#include "kestro/core/findmask.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/sgld_internal.h"
#include "kestro/terms/extra_pts.h"
#include "lib/mexit.h"
#include "lib/random.h"
#include "lib/units.h"

namespace kestro::sgld {

void refuse(const std::string& message) {
    units::write(log_unit, "(a)", {message});
    mexit(log_unit, 1);
}

// natom is 64 bits wide, so the product cannot overflow for 32-bit atom counts. Longer arrays are
// accepted: 10 atoms with 3 values each need at least 30.
void require_values(const char* who, const char* what, std::size_t have, std::int64_t natom,
                    int per_atom) {
    if (static_cast<std::int64_t>(have) < per_atom * natom)
        refuse(std::string(who) + ": " + what + " holds " + std::to_string(have) +
               " values, fewer than " + std::to_string(per_atom * natom) + " for " +
               std::to_string(natom) + " atoms");
}

Guide advance_averages(std::size_t idx, double xbar, double v, double m, double ak, double bk,
                       double dt_int, bool map_form) {
    // The weights sum to one. With sgavg1 0.01, an average of 1.0 and a position of 1.1 give 0.011
    // + 0.99 = 1.001.
    const double a0 = sgldr.sgavg0;
    const double a1 = sgldr.sgavg1;
    const double r = sgldr.sgrate;
    const double x0 = xbar - dt_int * v;
    // d is the gap between the position traced back by one step and the one stored at the last
    // call. Adding it to both averages carries them along when coordinates jump, so a jump does
    // not look like motion. The stored position must be read before it is replaced.
    const double d = x0 - avgx0[idx];
    avgx0[idx] = xbar;
    const double p = avgx1[idx] + d;
    avgx1[idx] = a1 * xbar + a0 * (p + ak);
    // Uses the first average after its update, so the order of these two lines matters.
    avgx2[idx] = a1 * avgx1[idx] + a0 * (avgx2[idx] + d + bk);
    // The guiding momentum is the mass times the distance of the position from its average,
    // divided by the averaging time.
    const double vsg = m * r * (xbar - avgx1[idx]);
    // In the plain form back - p equals the last call's position minus its average, so the force
    // below takes the change since the previous guiding momentum. guide_values uses this form.
    const double back = map_form ? xbar : x0;
    const double fsg =
        r * ((vsg - a0 * m * r * (back - p)) / a1 - 2.0 * vsg + m * r * (avgx1[idx] - avgx2[idx]));
    return {vsg, fsg};
}

namespace {

namespace ro = run_options;
namespace mm = memory_module;

constexpr double kb = 0.001987192;

// The state a step works on must have been made by psgld for this many atoms.
void require_setup(const char* who, std::int32_t natom, std::int32_t istart, std::int32_t iend) {
    // sgatoms is empty until psgld has run, so a step without set-up, or with another atom count,
    // ends here.
    if (natom < 1 || sgatoms.size() != static_cast<std::size_t>(natom))
        refuse(std::string(who) + ": self-guiding is not set up for " + std::to_string(natom) +
               " atoms");
    if (istart < 1 || iend > natom || istart > iend)
        refuse(std::string(who) + ": atom range " + std::to_string(istart) + " to " +
               std::to_string(iend) + " is outside 1 to " + std::to_string(natom));
}

template <class T> std::span<const T> whole(const View1<T>& v) {
    return {v.data(), static_cast<std::size_t>(v.size())};
}

// Friction quotient of a guided atom from its slow averages; a site that never gets a guiding
// momentum (no mass) has none.
double friction(std::size_t i) {
    // The starting averages give 0.01 / 20.455, about 0.00049, for an atom with mass.
    return sgpps[i] != 0.0 ? -sgfps[i] / sgpps[i] : 0.0;
}

// A zero divisor gives zero, which covers a step without guided atoms or without motion.
double quotient(double a, double b) {
    return b != 0.0 ? a / b : 0.0;
}

// Totals over the guided atoms of one step: s1, s2 and s3 are mass-weighted sums of the position
// and its two averages, svv of squared guiding momentum over mass, and smv of mass times squared
// velocity.
struct Step_sums {
    double g = 0; // friction quotients of the guided atoms
    std::array<double, 3> s1{}, s2{}, s3{};
    double svv = 0;
    double smv = 0;
};

// Group position of atom i (0-based), component k: the atom alone, or the mass-weighted mean over
// the atom and its bonded partners.
double group_position(std::size_t i, int k, std::span<const double> mass,
                      std::span<const double> crd) {
    if (!tsgbond)
        return crd[3 * i + k];
    // The list holds atom numbers from 1, hence the shift. The atom itself is not in its own list
    // and is added first.
    const Listdata_rec& list = atm_sg_maskdata[i];
    double sum = mass[i] * crd[3 * i + k];
    for (std::int32_t n = 0; n < list.count; ++n) {
        const std::size_t j = static_cast<std::size_t>(atm_sg_mask[list.offset + n]) - 1;
        sum += mass[j] * crd[3 * j + k];
    }
    // A group without mass has no weighted mean, so the atom's own position stands in.
    return sgmass[i] > 0.0 ? sum / sgmass[i] : crd[3 * i + k];
}

double group_velocity(std::size_t i, int k, std::span<const double> mass,
                      std::span<const double> vel) {
    return group_position(i, k, mass, vel);
}

// The centre-of-mass terms of this call's average updates; left out for isgld 2.
void com_terms(std::array<double, 3>& a, std::array<double, 3>& b) {
    for (int k = 0; k < 3; ++k) {
        // Uses the centre-of-mass values that close_step left in the step before. They are zero
        // after set-up, so the first step adds no correction.
        a[k] = isgld == 2 ? 0.0 : sgldr.sgcom0[k] - sgldr.sgcom1[k];
        b[k] = isgld == 2 ? 0.0 : sgldr.sgcom0[k] - sgldr.sgcom2[k];
    }
}

// Guiding momentum and force of guided atom i for the three components: from the atom's own (or
// its group's) averages, which advance here, or read from this step's map.
void guide_values(std::size_t i, double dt_int, std::span<const double> mass,
                  std::span<const double> crd, std::span<const double> vel,
                  const std::array<double, 3>& a, const std::array<double, 3>& b, Step_sums& sums,
                  double* vsg, double* fsg) {
    const double m = mass[i];
    // The map branch leaves the centre-of-mass sums at zero and the atom's own averages untouched.
    // The map must already be built for this step.
    if (tsgmap) {
        mapvalues(m, &crd[3 * i], vsg, fsg);
        return;
    }
    for (int k = 0; k < 3; ++k) {
        const std::size_t idx = 3 * i + k;
        const double xbar = group_position(i, k, mass, crd);
        const Guide g = advance_averages(idx, xbar, vel[idx], m, a[k], b[k], dt_int, false);
        vsg[k] = g.vsg;
        fsg[k] = g.fsg;
        sums.s1[k] += m * xbar;
        sums.s2[k] += m * avgx1[idx];
        sums.s3[k] += m * avgx2[idx];
    }
}

// One guided atom's sums over its three components, and the slow averages they feed.
struct Atom_sums {
    double pfv = 0, pvv = 0, kin = 0, q = 0;
    // Called once per component with the velocity from before the update. q gathers the guiding
    // force times velocity, from which the callers work out the balancing friction. The division
    // by mass is skipped for massless sites.
    void add(double g, double v, double vsg, double fsg, double m, Step_sums& step) {
        pfv += fsg * vsg;
        pvv += vsg * vsg;
        kin += m * v * v;
        q += g * v;
        if (m > 0)
            step.svv += vsg * vsg / m;
        step.smv += m * v * v;
    }
    // The weights are those of tsgavp. The ratio of these two averages is the friction that the
    // atom uses in the next step.
    void close(std::size_t i) const {
        sgfps[i] = sgldr.sgavp0 * sgfps[i] + sgldr.sgavp1 * pfv;
        sgpps[i] = sgldr.sgavp0 * sgpps[i] + sgldr.sgavp1 * pvv;
    }
};

void close_step(const Step_sums& sums, state::State_rec& ener) {
    auto& r = sgldr;
    // The low-frequency temperature is the reference temperature times the share of guiding motion
    // in the kinetic sum, averaged slowly. The high-frequency part is the remainder, so the two
    // always add up to sgtref.
    r.templf = r.sgavp0 * r.templf + r.sgavp1 * r.sgtref * quotient(sums.svv, sums.smv);
    r.temphf = r.sgtref - r.templf;
    // The mean friction of this step, used for all guided atoms in the next one when isgld is 1.
    // The next line multiplies by 20.455, undoing the division that psgld applies to gamma_ln.
    r.sggammai = quotient(sums.g, nsgatom);
    r.sggamma = 20.455 * r.sggammai;
    for (int k = 0; k < 3; ++k) {
        r.sgcom0[k] = quotient(sums.s1[k], r.sgmsum);
        r.sgcom1[k] = quotient(sums.s2[k], r.sgmsum);
        r.sgcom2[k] = quotient(sums.s3[k], r.sgmsum);
    }
    // Has to come last, as it copies the friction and temperatures set above into the energy
    // record.
    sgenergy(ener);
}

void check_step_arrays(const char* who, std::int32_t natom, std::size_t mass, std::size_t winv,
                       std::size_t crd, std::size_t frc, std::size_t vel) {
    require_values(who, "the mass array", mass, natom, 1);
    require_values(who, "the inverse-mass array", winv, natom, 1);
    require_values(who, "the coordinate array", crd, natom, 3);
    require_values(who, "the force array", frc, natom, 3);
    require_values(who, "the velocity array", vel, natom, 3);
}

// The per-atom arrays, released first so that a second set-up of another size starts clean.
void allocate_arrays(std::int32_t natom, std::int32_t nnb) {
    const std::size_t n = static_cast<std::size_t>(natom);
    try {
        sgatoms.assign(n, 0);
        avgx0.assign(3 * n, 0.0);
        avgx1.assign(3 * n, 0.0);
        avgx2.assign(3 * n, 0.0);
        avgr.assign(3 * n, 0.0);
        sgfps.assign(n, 0.0);
        sgpps.assign(n, 0.0);
        if (tsgbond) {
            atm_sg_maskdata.assign(n, Listdata_rec{});
            // Each bonded pair is entered for both of its atoms, so the list needs two places per
            // excluded-atom entry.
            atm_sg_mask.assign(2 * static_cast<std::size_t>(nnb), 0);
            sgmass.assign(n, 0.0);
        } else {
            atm_sg_maskdata.clear();
            atm_sg_mask.clear();
            sgmass.clear();
        }
    } catch (const std::bad_alloc&) {
        aass(" ierror == 0 ", __FILE__, __LINE__);
    }
}

// Prints the values in use after defaults and derivations, so psgld calls it at its end.
void write_parameters() {
    const auto& r = sgldr;
    const int u = log_unit;
    units::write(u, "(a)", {"  _________________ SGMD/SGLD parameters _________________"});
    units::write(
        u, "(a)",
        {"  Parameters for self-guided Molecular/Langevin dynamics (SGMD/SGLD) simulation"});
    units::write(u, "(a)", {""});
    units::write(
        u, "(a,i5,a,i8,a,i8,a)",
        {"  Guiding range from ", isgsta, "  to ", isgend, " with ", nsgatom, " guiding atoms"});
    units::write(u, "(a,f10.4,a,f10.4,a)",
                 {"  Local averaging time: tsgavg: ", r.tsgavg, " ps,  tsgavp: ", r.tsgavp, " ps"});
    if (ro::mdr.gamma_ln > 0) {
        if (tsgldgle) {
            units::write(u, "(a)",
                         {"  SGLD-GLE method is used to mantain a canonical distribution. "});
            units::write(
                u, "(a,f8.4,a,f8.4)",
                {"  momentum factor sgfgi= ", r.sgfgi, " random force factor fsgldg=", r.fsgldg});
        } else {
            units::write(u, "(a)", {"  SGLDg  method is used to enhance conformational search. "});
        }
        units::write(u, "(a,f8.2,a)", {"  Collision frequency:", ro::mdr.gamma_ln, " /ps"});
    } else {
        units::write(u, "(a)", {"  SGMDg  method is used to enhance conformational search. "});
    }
    units::write(u, "(a,f8.4,a,f8.4)", {"  sgfti: ", r.sgfti, " psgldg: ", r.psgldg});
    units::write(u, "(a,f8.4)", {"  sgffi: ", r.sgffi});
    units::write(u, "(a,f8.2)", {"  Guided sampling effective temperature (TEMPSG): ", r.tempsg});
    if (tsgbond) {
        units::write(u, "(a)",
                     {sgtype == 2
                          ? "  SGTYPE=2, Guiding forces are averaged over 1-2,1-3 bonded structures"
                          : "  SGTYPE=3, Guiding forces are averaged over 1-2,1-3,1-4 bonded "
                            "structures"});
    }
    if (tsgmap)
        units::write(u, "(a,f8.4)",
                     {"  SGTYPE=4, Guiding forces are averaged over a cutoff: ", r.sgsize});
    units::write(u, "(a)", {"  Output properties:"});
    units::write(u, "(a)", {"  SGMD/SGLD:  SGGAMMA TEMPLF  TEMPHF  EPOTLF EPOTHF EPOTLLF SGWT"});
    units::write(u, "(a)", {"         SGMD/SGLD weighting factor =exp(SGWT)"});
    units::write(u, "(a)", {" _______________________________________________________"});
    units::write(u, "(a)", {""});
}

// The guiding factors, the SGLD-GLE factors and the effective temperature (in this order, each
// step using the values of the one before).
void guiding_factors() {
    auto& r = sgldr;
    // Outside isgld 3 the two input factors are taken as given and psgldg follows from the first.
    if (isgld != 3) {
        r.sgfti = r.sgft;
        r.sgffi = r.sgff;
        r.psgldg = guiding_parameter(r.sgfti);
    } else if (r.sgft <= 1.0 && std::abs(r.sgft) > std::abs(r.sgff)) {
        // For isgld 3 the second factor is tied to the first. With sgffi equal to psgldg, the
        // weight in sgenergy is zero, as long as no target temperature changes sgffi below.
        r.sgfti = r.sgft;
        r.psgldg = guiding_parameter(r.sgft);
        r.sgffi = r.psgldg;
    } else {
        r.sgffi = r.sgff;
        // The reverse of guiding_parameter() for results up to 1. An sgff of 0.2 gives 1.44 -
        // 0.8333 = 0.6067, and the next line turns that back into 0.2.
        r.sgfti = (1.0 + r.sgff) * (1.0 + r.sgff) - 1.0 / (1.0 + r.sgff);
        r.psgldg = guiding_parameter(r.sgfti);
    }
    if (tsgldgle) {
        r.sgfgi = r.sgfg;
        // An sgfg of 0.75 gives 0.5 - 1 = -0.5. Values above 1 would need the root of a negative
        // number, so they get the end value -1.
        r.fsgldg = r.sgfg <= 1.0 ? std::sqrt(1.0 - r.sgfg) - 1.0 : -1.0;
    } else {
        r.sgfgi = 0.0;
        r.fsgldg = 0.0;
    }
    if (r.tempsg > 1e-6) {
        // With a reference of 300 and a target of 400, q is 0.25. If sgfti is in use, sgffi is set
        // so that psgldg - sgffi equals q; otherwise psgldg and sgfti are derived from sgffi.
        const double q = 1.0 - r.sgtref / r.tempsg;
        if (r.sgfti * r.sgfti > 1e-8) {
            r.sgffi = r.psgldg - q;
        } else {
            r.psgldg = q + r.sgffi;
            r.sgfti = (1.0 + r.psgldg) * (1.0 + r.psgldg) - 1.0 / (1.0 + r.psgldg);
        }
    } else {
        // No target was given, so the temperature follows from the factors by the same relation: a
        // difference of 0.25 at 300 gives 300 / 0.75 = 400.
        r.tempsg = r.sgtref / (1.0 - r.psgldg + r.sgffi);
    }
}

// Starting averages, the guided set and its mass.
void initial_averages(std::int32_t natom, std::span<const double> mass, std::span<const double> crd,
                      std::span<const double> vel) {
    auto& r = sgldr;
    nsgatom = 0;
    r.sgmsum = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(natom); ++i) {
        if (tsgbond) {
            // The group mass has to be stored before the loop below, because group_position
            // divides by it.
            double m = mass[i];
            const Listdata_rec& list = atm_sg_maskdata[i];
            for (std::int32_t n = 0; n < list.count; ++n)
                m += mass[static_cast<std::size_t>(atm_sg_mask[list.offset + n]) - 1];
            sgmass[i] = m;
        }
        for (int k = 0; k < 3; ++k) {
            const std::size_t idx = 3 * i + k;
            const double xbar = group_position(i, k, mass, crd);
            const double vbar = group_velocity(i, k, mass, vel);
            avgx0[idx] = xbar;
            avgr[idx] = 0.0;
            // The averages start behind the position along the velocity, as if the atom had been
            // moving already. Guiding momentum is then not zero at the first step, unless the atom
            // is at rest.
            avgx1[idx] = xbar - std::sqrt(r.sgavg1) * vbar / r.sgrate;
            avgx2[idx] = avgx1[idx] - r.sgavg1 * vbar / r.sgrate;
        }
        // 0.001987 and 0.01 as single-precision values: a starting friction of 0.01 / ps.
        sgpps[i] = mass[i] * 0.001986999996006489 * r.sgtref * r.sgavg1;
        sgfps[i] = -sgpps[i] * 0.009999999776482582 / 20.455;
        const std::int32_t atom = static_cast<std::int32_t>(i) + 1;
        // An atom is guided only if it lies in the range and is chosen by the mask. Clearing the
        // others lets the step routines test sgatoms alone, and nsgatom and sgmsum count the same
        // set.
        if (atom >= isgsta && atom <= isgend && sgatoms[i] > 0) {
            ++nsgatom;
            r.sgmsum += mass[i];
        } else {
            sgatoms[i] = 0;
        }
    }
}

} // namespace

double guiding_parameter(double s) {
    if (std::abs(s) > 1e-8 && s <= 1.0) {
        // 9 - sqrt(81 - 12 s^3) without the cancellation that loses it for small s.
        const double s3 = s * s * s;
        const double a = 12.0 * s3 / (9.0 + std::sqrt(81.0 - 12.0 * s3));
        const double f = std::cbrt(1.5 * std::abs(a));
        // For negative s the cube root is taken of the absolute value and the sign put back on the
        // sum.
        const double sign = a < 0 ? -1.0 : 1.0;
        return sign * (f / 3.0 + s / f) - 1.0;
    }
    return std::sqrt(1.0 + s) - 1.0;
}

// The spans point into the memory module's arrays and copy nothing, so the result is valid only
// while those arrays stay where they are.
Sgld_topology topology_from_memory() {
    const auto& m = mm::memory;
    Sgld_topology top;
    top.nres = m.nres;
    top.atom_names = whole(mm::atom_name);
    top.atom_types = whole(mm::velmo_atom_type);
    top.residue_pointer = whole(mm::residue_pointer);
    top.residue_labels = whole(mm::residue_label);
    top.numex = whole(mm::number_excluded_atoms);
    top.natex = whole(mm::excluded_atoms_list);
    // nb14_off counts from 1 and each pair takes three integers. Without pairs the span stays
    // empty.
    if (fr_ptr.number_nb14 > 0 && fr_ptr.nb14_off > 0)
        top.pairs14 = {mm::ix.data() + (fr_ptr.nb14_off - 1),
                       3 * static_cast<std::size_t>(fr_ptr.number_nb14)};
    return top;
}

void psgld(std::int32_t natom, const Sgld_topology& top, std::span<const double> mass,
           std::span<const double> crd, std::span<const double> vel, std::int32_t trx) {
    // The order of the steps below matters: flags and averaging times come before the factors, the
    // arrays before the mask that fills sgatoms, and the bonded lists before the starting averages
    // that read them.
    if (natom < 1)
        refuse("psgld: the atom count " + std::to_string(natom) + " is not positive");
    require_values("psgld", "the mass array", mass.size(), natom, 1);
    require_values("psgld", "the coordinate array", crd.size(), natom, 3);
    require_values("psgld", "the velocity array", vel.size(), natom, 3);
    auto& r = sgldr;
    const double dt = ro::mdr.dt;
    const double gamma_ln = ro::mdr.gamma_ln;

    tsgld = isgld > 0;
    tsggamma = isgld == 1;
    tsgbond = sgtype == 2 || sgtype == 3;
    tsgmap = sgtype > 3;
    tsgldgle = std::abs(r.sgfg) > 1e-6 && gamma_ln > 0;
    trxsgld = isgld > 0 && trx > 0;

    if (isgsta < 1)
        isgsta = 1;
    // A missing or too large end means the last atom, so an isgend of 0 guides all that the mask
    // selects.
    if (isgend < 1 || isgend > natom)
        isgend = natom;
    // An averaging time below one step is raised to the step, which keeps sgavg1 at 1 or less and
    // sgavg0 from going negative.
    if (r.tsgavg < dt)
        r.tsgavg = dt;
    // With dt 0.002, tsgavg 0.2 and tsgavp 0, tsgavp becomes 2.0 and the weights are 0.01 and
    // 0.001.
    if (r.tsgavp < dt)
        r.tsgavp = 10.0 * r.tsgavg;
    r.sgavg1 = dt / r.tsgavg;
    r.sgavg0 = 1.0 - r.sgavg1;
    r.sgavp1 = dt / r.tsgavp;
    r.sgavp0 = 1.0 - r.sgavp1;
    r.sgfric = gamma_ln / 20.455;
    // The constant is 1 / 20.455, the factor that also scales the friction in the line above.
    r.sgrate = 0.04888780249327793 / r.tsgavg;
    sglabel = gamma_ln > 0 ? "SGLD:   " : "SGMD:   ";
    // A temp0 of practically zero cannot serve as a divisor, so 300 is used as the reference.
    r.sgtref = ro::mdr.temp0 < 1e-6 ? 300.0 : ro::mdr.temp0;
    guiding_factors();

    const std::int32_t nnb = static_cast<std::int32_t>(top.natex.size());
    allocate_arrays(natom, nnb);
    // A local copy, because atommask is handed writable characters and sgmask should keep its
    // text.
    Fixed_text<256> mask = sgmask;
    findmask::atommask(natom, top.nres, 0, top.atom_names, top.atom_types, top.residue_pointer,
                       top.residue_labels, crd.first(3 * static_cast<std::size_t>(natom)),
                       std::span<char>(mask.data(), mask.size()), sgatoms);
    // pairs14 has three integers per pair, hence the division.
    if (tsgbond)
        make_sgavg_mask_list(natom, nnb, top.numex, top.natex,
                             static_cast<std::int32_t>(top.pairs14.size() / 3), top.pairs14);
    if (tsgmap) {
        // Starts the bounds inverted, so that they enclose nothing yet.
        gxmin = gymin = gzmin = 1e8;
        gxmax = gymax = gzmax = -1e8;
    }
    initial_averages(natom, mass, crd, vel);

    r.templf = r.sgavg1 * r.sgtref;
    r.temphf = r.sgtref - r.templf;
    r.sgwt = 0.0;
    r.sggammai = 0.0004888780249327794;
    // Any value above 1e10 tells sgenergy that no energy has been seen, so its first call takes
    // the energy itself instead of averaging it with this number.
    r.epotlf = r.epotllf = 2e10;
    r.sgcom0 = r.sgcom1 = r.sgcom2 = {0.0, 0.0, 0.0};
    write_parameters();
}

void make_sgavg_mask_list(std::int32_t natom, std::int32_t nnb, std::span<const std::int32_t> numex,
                          std::span<const std::int32_t> natex, std::int32_t npairs14,
                          std::span<const std::int32_t> pairs14) {
    const char* who = "make_sgavg_mask_list";
    if (natom < 1 || nnb < 0 || npairs14 < 0)
        refuse(std::string(who) + ": bad counts natom " + std::to_string(natom) + ", nnb " +
               std::to_string(nnb) + ", npairs14 " + std::to_string(npairs14));
    require_values(who, "the excluded-atom counts", numex.size(), natom, 1);
    require_values(who, "the 1-4 pair list", pairs14.size(), npairs14, 3);
    const std::size_t n = static_cast<std::size_t>(natom);

    // Where each atom's entries start in the excluded-atom list; every entry must lie in it.
    std::vector<std::size_t> first(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (numex[i] < 0)
            refuse(std::string(who) + ": atom " + std::to_string(i + 1) +
                   " has a negative excluded-atom count " + std::to_string(numex[i]));
        first[i + 1] = first[i] + static_cast<std::size_t>(numex[i]);
    }
    // The last atom's entries are never read, so the check stops at where they begin.
    if (first[n - 1] > natex.size())
        refuse(std::string(who) + ": the excluded-atom counts need " +
               std::to_string(first[n - 1]) + " entries, the list holds " +
               std::to_string(natex.size()));
    for (std::size_t e = 0; e < first[n - 1]; ++e)
        if (natex[e] > natom)
            refuse(std::string(who) + ": excluded-atom entry " + std::to_string(e + 1) + " (" +
                   std::to_string(natex[e]) + ") is not an atom of 1 to " + std::to_string(natom));

    // 1-4 partners by first atom, for the filter of sgtype 2.
    std::vector<std::int32_t> start14(n + 1, 0), partners14;
    if (sgtype == 2) {
        for (std::int32_t p = 0; p < npairs14; ++p) {
            const std::int32_t a = pairs14[3 * p];
            if (a < 1 || a > natom || pairs14[3 * p + 1] < 1 || pairs14[3 * p + 1] > natom)
                refuse(std::string(who) + ": 1-4 pair " + std::to_string(p + 1) +
                       " names an atom outside 1 to " + std::to_string(natom));
            // Counting at the 1-based number leaves slot 0 free, so the running total gives each
            // atom's start directly: counts 2, 0 and 1 become 0, 2, 2 and 3.
            ++start14[a];
        }
        for (std::size_t i = 0; i < n; ++i)
            start14[i + 1] += start14[i];
        partners14.resize(static_cast<std::size_t>(start14[n]));
        // fill is a moving write position per atom, kept apart from start14, which the lookup
        // still needs.
        std::vector<std::int32_t> fill(start14.begin(), start14.end() - 1);
        for (std::int32_t p = 0; p < npairs14; ++p)
            partners14[fill[pairs14[3 * p] - 1]++] = pairs14[3 * p + 1];
    }
    // Drops pairs on the 1-4 list, so that sgtype 2 averages over closer partners only. i counts
    // from 0 and j from 1, as the partners are stored.
    auto skipped = [&](std::size_t i, std::int32_t j) {
        if (sgtype != 2)
            return false;
        const auto b = partners14.begin() + start14[i];
        const auto e = partners14.begin() + start14[i + 1];
        return std::find(b, e, j) != e;
    };
    // The last atom's entries are not visited: its partners have all met it before.
    auto visit = [&](auto&& pair) {
        for (std::size_t i = 0; i + 1 < n; ++i)
            for (std::size_t e = first[i]; e < first[i + 1]; ++e) {
                const std::int32_t j = natex[e];
                if (j > 0 && !skipped(i, j))
                    pair(i, static_cast<std::size_t>(j) - 1);
            }
    };

    atm_sg_maskdata.assign(n, Listdata_rec{});
    std::int64_t total = 0;
    // The first pass only counts, for both atoms of a pair. The second pass must visit the same
    // pairs, or entries would run into a neighbour's part of the list.
    visit([&](std::size_t i, std::size_t j) {
        ++atm_sg_maskdata[i].count;
        ++atm_sg_maskdata[j].count;
        total += 2;
    });
    // total counts both ends of each pair, so its limit is the size the list gets below. The test
    // has to come before anything is written.
    if (total > 2 * std::int64_t{nnb}) {
        units::write(
            log_unit, "(a,a)",
            {"SGBOND: ", "The total number of sg substructure exceeds that stipulated by the"});
        units::write(log_unit, "(a,a)",
                     {"SGBOND: ",
                      "prmtop.  This is likely due to a very high density of added extra points."});
        units::write(log_unit, "(a,a)",
                     {"SGBOND: ",
                      "Scale back the model detail, or contact the developers for a workaround."});
        mexit(log_unit, 1);
    }
    std::int32_t offset = 0;
    for (Listdata_rec& list : atm_sg_maskdata) {
        list.offset = offset;
        offset += list.count;
        // The count is set back to zero and serves as the write position in the second pass, after
        // which it holds its full value again.
        list.count = 0;
    }
    atm_sg_mask.assign(2 * static_cast<std::size_t>(nnb), 0);
    visit([&](std::size_t i, std::size_t j) {
        Listdata_rec& lj = atm_sg_maskdata[j];
        atm_sg_mask[lj.offset + lj.count++] = static_cast<std::int32_t>(i) + 1;
        Listdata_rec& li = atm_sg_maskdata[i];
        atm_sg_mask[li.offset + li.count++] = static_cast<std::int32_t>(j) + 1;
    });
}

void sgldw(std::int32_t natom, std::int32_t istart, std::int32_t iend, double dt_int, double temp0,
           state::State_rec& ener, std::span<const double> mass, std::span<const double> winv,
           std::span<const double> crd, std::span<double> frc, std::span<double> vel) {
    require_setup("sgldw", natom, istart, iend);
    check_step_arrays("sgldw", natom, mass.size(), winv.size(), crd.size(), frc.size(), vel.size());
    const auto& r = sgldr;
    std::array<double, 3> a{}, b{};
    com_terms(a, b);
    // The map needs the coordinates and velocities of this step, so it is built before the loop
    // changes the velocities.
    if (tsgmap)
        mapbuild(istart, iend, dt_int, mass, crd, vel, a.data(), b.data());
    const std::int32_t lo = std::max(isgsta, istart);
    const std::int32_t hi = std::min(isgend, iend);
    const double gam = r.sgfric;
    const double gdt = gam * dt_int;
    Step_sums sums;
    for (std::size_t i = 0; i < static_cast<std::size_t>(natom); ++i) {
        const double m = mass[i];
        // The usual width of the random force for friction gam at temp0. It falls to zero for a
        // massless site or without friction.
        const double sigma = std::sqrt(2.0 * gam * kb * temp0 * m / dt_int);
        const double c = 2.0 * dt_int * winv[i];
        double* f = &frc[3 * i];
        double* v = &vel[3 * i];
        const std::int32_t atom = static_cast<std::int32_t>(i) + 1;
        // An unguided atom takes a plain Langevin step. Both branches draw three random numbers
        // per atom in the same order, so the choice of guided atoms does not shift the random
        // sequence for the others.
        if (atom < lo || atom > hi || sgatoms[i] < 1) {
            for (int k = 0; k < 3; ++k) {
                double rf = 0;
                random::gauss(0.0, sigma, rf);
                f[k] = f[k] + rf;
                v[k] = ((2.0 - gdt) * v[k] + c * f[k]) / (2.0 + gdt);
            }
            continue;
        }
        const double own = friction(i);
        sums.g += own;
        // Either the mean friction of the previous step, shared by all guided atoms, or the atom's
        // own.
        const double g0 = tsggamma ? r.sggammai : own;
        double vsg[3], fsg[3];
        guide_values(i, dt_int, mass, crd, vel, a, b, sums, vsg, fsg);
        Atom_sums sums_i;
        for (int k = 0; k < 3; ++k) {
            double rf = 0;
            random::gauss(0.0, sigma, rf);
            const std::size_t idx = 3 * i + k;
            // The running average of the random force is updated before it is used, with the same
            // weights as the positions.
            avgr[idx] = r.sgavg0 * avgr[idx] + r.sgavg1 * rf;
            const double g = r.sgfti * g0 * vsg[k] + r.sgffi * fsg[k] + r.sgfgi * gam * vsg[k] +
                             (r.fsgldg - r.sgffi) * avgr[idx];
            f[k] = f[k] + rf + g;
            sums_i.add(g, v[k], vsg[k], fsg[k], m, sums);
        }
        sums_i.close(i);
        const double kin = sums_i.kin, q = sums_i.q;
        // Extra friction that balances the work of the guiding force. With gdt 0, dt_int 0.1, kin
        // 1 and q 0.2 it is 0.2 / (1 - 0.02), about 0.204. If q is zero the step reduces to the
        // plain Langevin one.
        const double lambda = kin < 1e-8 ? 0.0 : q / (2.0 * kin / (2.0 + gdt) - dt_int * q);
        const double gp = (gam + lambda) * dt_int;
        // A separate loop, because lambda needs the sums over all three components with the old
        // velocities.
        for (int k = 0; k < 3; ++k)
            v[k] = ((2.0 - gp) * v[k] + c * f[k]) / (2.0 + gp);
    }
    close_step(sums, ener);
}

void sgmdw(std::int32_t natom, std::int32_t istart, std::int32_t iend, double dt_int,
           state::State_rec& ener, std::span<const double> mass, std::span<const double> winv,
           std::span<const double> crd, std::span<double> frc, std::span<const double> vel) {
    require_setup("sgmdw", natom, istart, iend);
    check_step_arrays("sgmdw", natom, mass.size(), winv.size(), crd.size(), frc.size(), vel.size());
    const auto& r = sgldr;
    std::array<double, 3> a{}, b{};
    com_terms(a, b);
    if (tsgmap)
        mapbuild(istart, iend, dt_int, mass, crd, vel, a.data(), b.data());
    const std::int32_t lo = std::max(isgsta, istart);
    const std::int32_t hi = std::min(isgend, iend);
    Step_sums sums;
    // Unlike sgldw, this changes forces only and leaves velocities to the caller, so atoms outside
    // the guided range need no work.
    for (std::int32_t atom = lo; atom <= hi; ++atom) {
        const std::size_t i = static_cast<std::size_t>(atom) - 1;
        if (sgatoms[i] == 0)
            continue;
        const double m = mass[i];
        const double h = 0.5 * dt_int * winv[i];
        const double own = friction(i);
        sums.g += own;
        const double g0 = tsggamma ? r.sggammai : own;
        double vsg[3], fsg[3];
        guide_values(i, dt_int, mass, crd, vel, a, b, sums, vsg, fsg);
        double* f = &frc[3 * i];
        const double* v = &vel[3 * i];
        Atom_sums sums_i;
        for (int k = 0; k < 3; ++k) {
            const double g = r.sgfti * g0 * vsg[k] + r.sgffi * fsg[k];
            f[k] = f[k] + g;
            sums_i.add(g, v[k], vsg[k], fsg[k], m, sums);
        }
        sums_i.close(i);
        const double kin = sums_i.kin, q = sums_i.q;
        // An atom practically at rest keeps the guiding force without the balancing term, whose
        // divisor could vanish. Its averages have been closed already.
        if (kin < 1e-8)
            continue;
        const double lp = 2.0 * q / (2.0 * kin - dt_int * q);
        const double c = m * lp / (1.0 + lp * dt_int / 2.0);
        for (int k = 0; k < 3; ++k)
            f[k] = f[k] - c * (v[k] + h * f[k]);
    }
    close_step(sums, ener);
}

void sgenergy(state::State_rec& ener) {
    auto& r = sgldr;
    const double e = ener.pot.tot;
    // True only before the first energy, while the start value from psgld is still in place.
    if (r.epotlf > 1e10) {
        r.epotlf = e;
        r.epotllf = e;
    } else {
        // With weight 0.01, an average of -1000 and an energy of -900 give -999, leaving 99 as the
        // high-frequency part. The second average then smooths the updated first one and becomes
        // -999.99.
        r.epotlf = r.sgavg0 * r.epotlf + r.sgavg1 * e;
        r.epotllf = r.sgavg0 * r.epotllf + r.sgavg1 * r.epotlf;
    }
    r.epothf = e - r.epotlf;
    // The exponent of the reweighting factor, without a unit. It is zero when psgldg equals sgffi
    // and right after the first energy, when both averages are equal.
    r.sgwt = (r.psgldg - r.sgffi) * (r.epotlf - r.epotllf) / (kb * r.sgtref);
    ener.sgld = {r.sggamma, r.templf, r.temphf, r.epotlf, r.epothf, r.epotllf, r.sgwt};
}

void sg_fix_degree_count(double ndf_before, double ndf_through, double /*ndfmin*/,
                         double /*rndf*/) {
    // The guided range's own count is the difference of two running counts: 300 through its end
    // and 30 before it leave 270. The last two arguments are not used.
    sgldr.sgndf = ndf_through - ndf_before;
}

} // namespace kestro::sgld

/*
 * Keeps the arrays and arithmetic that let two end-state systems be blended by weights while the
 * soft-core atoms of each stay apart. Arrays are allocated first, build_force_masks then turns the
 * atom flags into index lists, and mix_frc_sc uses those lists on the forces and moves the dV/dl
 * accumulators into sc_ener before clearing them. adj_dvdl_stat reads the same accumulators, so it
 * has to run before that clearing. The state sits in namespace variables that callers fill, and
 * counts or array sizes that do not fit end in kestro_bomb with the values in the message.
 */
#include "kestro/md/softcore.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/parms.h"
#include "lib/random.h"
#include "lib/units.h"

namespace kestro::softcore {
namespace {

constexpr int log_unit = 6;

std::string count_text(const char* name, std::int64_t value) {
    return std::string(name) + " " + std::to_string(value);
}

// The outcome is also left in the shared ier_alloc, 0 for success and 1 for failure, and is
// overwritten by the next allocation or release.
template <class T>
void allocate_or_bomb(Allocatable<T>& a, std::int64_t n, const char* routine, const char* message) {
    ier_alloc = a.allocate(n) ? 0 : 1;
    if (ier_alloc != 0)
        kestro_bomb(routine, message, "");
}

// An array that was never allocated is passed over, which lets cleanup_sc run whichever arrays a
// run has set up.
template <class T> void release_or_bomb(Allocatable<T>& a, const char* name) {
    if (!a.allocated())
        return;
    ier_alloc = a.release() ? 0 : 1;
    if (ier_alloc != 0)
        kestro_bomb("cleanup_sc[softcore]", std::string("cant deallocate ") + name, "");
}

// An operation that reads an array before it exists, or a table that does not cover what it
// must, stops naming it.
template <class T>
void require(const Allocatable<T>& a, std::int64_t n, const char* routine, const char* name) {
    // An unallocated array is refused even when n is 0, and its size is asked for only once it is
    // known to exist.
    if (!a.allocated() || a.size() < n)
        kestro_bomb(routine,
                    std::string(name) + " must hold " + std::to_string(n) + " values, it holds " +
                        (a.allocated() ? std::to_string(a.size()) : std::string("none")),
                    "");
}

std::int32_t count_flagged(const Allocatable<std::int32_t>& flags, std::int32_t n) {
    std::int32_t c = 0;
    for (std::int32_t i = 1; i <= n; ++i)
        c += flags(i) == 1 ? 1 : 0;
    return c;
}

// The mixed van der Waals and electrostatic dV/dl of this step, own and partner values placed
// by which end state this process runs.
double mixed(double own, double partner, double w0, double w1) {
    // Both processes reach the same number: with w0 = 0.7, w1 = 0.3, a V1 value of 10 and a V0
    // value of 20, the V1 process computes 0.3 * 10 + 0.7 * 20 = 17 and the V0 process 0.3 * 10 +
    // 0.7 * 20 = 17, with own and partner exchanged.
    return isprocessv1 != 0 ? w1 * own + w0 * partner : w1 * partner + w0 * own;
}

// Soft-core deviates of the current sc_lngdyn call, three per atom in atom order; kept at file
// level so that its storage can be reused from step to step.
std::vector<double> random_buffer;

} // namespace

void sc_allocate_arrays(std::int32_t natom, std::int32_t ntypes, std::int32_t nvalues) {
    const char* routine = "allocate_arrays[softcore]";
    if (natom < 0 || ntypes < 0 || nvalues < 0)
        kestro_bomb(routine,
                    "bad counts: " + count_text("natom", natom) + ", " +
                        count_text("ntypes", ntypes) + ", " + count_text("nvalues", nvalues),
                    "");
    allocate_or_bomb(nsc, natom, routine, "cant allocate nsc");
    // Widened before multiplying, so that a large type count cannot overflow 32 bits.
    const std::int64_t pairs = std::int64_t{ntypes} * ntypes;
    allocate_or_bomb(foureps, pairs, routine, "cant allocate foureps");
    allocate_or_bomb(sigma6, pairs, routine, "cant allocate sigma6");
    if (logdvdl == 1) {
        dvdl_pnt = 0;
        allocate_or_bomb(dvdl_values, nvalues, routine, "cant allocate dvdl_values");
    }
}

// Fills one entry per unordered type pair, in the packed order of cn1 and cn2. Three types use 3 *
// 4 / 2 = 6 entries, which fit in the 9 that sc_allocate_arrays provides.
void calc_softcore_parameters(std::int32_t ntypes) {
    const char* routine = "calc_softcore_parameters[softcore]";
    const std::int64_t pairs = std::int64_t{ntypes} * (ntypes + 1) / 2;
    if (ntypes < 0)
        kestro_bomb(routine, count_text("bad type count", ntypes), "");
    require(foureps, pairs, routine, "foureps");
    require(sigma6, pairs, routine, "sigma6");
    require(parms::cn1, pairs, routine, "cn1");
    require(parms::cn2, pairs, routine, "cn2");
    for (std::int64_t t = 1; t <= pairs; ++t) {
        const double a = parms::cn1(t);
        // With cn1 = 4 eps sigma^12 and cn2 = 4 eps sigma^6, the quotient cn2 / cn1 is 1 /
        // sigma^6, and multiplying it by cn2 leaves 4 eps. For cn1 = 4 and cn2 = 2 that gives
        // sigma6 = 0.5 and foureps = 1. The second line reads the sigma6 just stored, so their
        // order matters.
        if (a != 0.0) {
            sigma6(t) = parms::cn2(t) / a;
            foureps(t) = sigma6(t) * parms::cn2(t);
        } else {
            // A zero cn1 cannot be divided by; the well depth 0 switches the pair off, and sigma6
            // only has to be a harmless finite number.
            sigma6(t) = 1.0;
            foureps(t) = 0.0;
        }
    }
}

// Needs nsc, nsc_partner and the three counts in place. Entry n of frcmask and entry n of
// frcmask_partner are later treated as the same component of the same shared atom, so the shared
// atoms must come in the same order in both systems; only their number is checked here.
void build_force_masks(std::int32_t natom) {
    const char* routine = "abuild_force_masks[softcore]";
    require(nsc, natom, routine, "nsc");
    require(nsc_partner, natom_partner, routine, "nsc_partner");
    const std::int32_t own_sc = count_flagged(nsc, natom);
    const std::int32_t partner_mixed = natom_partner - count_flagged(nsc_partner, natom_partner);
    // The masks are sized from nsoftcore and nmixed but filled from the flags, so any disagreement
    // would write past an array or leave entries unset.
    if (own_sc != nsoftcore || natom - own_sc != nmixed || partner_mixed != nmixed)
        kestro_bomb(routine,
                    "counts do not match the soft-core flags: " +
                        count_text("nsoftcore", nsoftcore) + ", " + count_text("nmixed", nmixed) +
                        ", " + count_text("natom_partner", natom_partner),
                    "flags give " + std::to_string(own_sc) + " soft-core and " +
                        std::to_string(natom - own_sc) + " shared atoms here, " +
                        std::to_string(partner_mixed) + " shared atoms in the partner");
    allocate_or_bomb(frcmask_sc, 3 * std::int64_t{nsoftcore}, routine, "cant allocate masks");
    allocate_or_bomb(frcmask, 3 * std::int64_t{nmixed}, routine, "cant allocate masks");
    allocate_or_bomb(frcmask_partner, 3 * std::int64_t{nmixed}, routine, "cant allocate masks");
    std::int64_t n_sc = 0, n_mixed = 0, n_partner = 0;
    for (std::int32_t k = 1; k <= natom; ++k)
        for (std::int32_t c = 2; c >= 0; --c) {
            // Atom 2 yields components 4, 5 and 6 as c runs 2, 1, 0. With three atoms and only
            // atom 2 soft-core, frcmask_sc holds 4, 5, 6 and frcmask holds 1, 2, 3, 7, 8, 9.
            const std::int32_t component = 3 * k - c;
            if (nsc(k) == 1)
                frcmask_sc(++n_sc) = component;
            else
                frcmask(++n_mixed) = component;
        }
    for (std::int32_t l = 1; l <= natom_partner; ++l)
        if (nsc_partner(l) != 1)
            for (std::int32_t c = 2; c >= 0; --c)
                frcmask_partner(++n_partner) = 3 * l - c;
}

// Needs the masks of build_force_masks and the accumulators of both systems. Only the process's
// own force array is written, so the partner's array still holds unmixed forces afterwards.
void mix_frc_sc(double& dvdl, double w0, double w1, std::span<double> f_a, std::span<double> f_b) {
    const char* routine = "mix_frc_sc[softcore]";
    require(frcmask, 3 * std::int64_t{nmixed}, routine, "frcmask");
    require(frcmask_sc, 3 * std::int64_t{nsoftcore}, routine, "frcmask_sc");
    require(frcmask_partner, 3 * std::int64_t{nmixed}, routine, "frcmask_partner");
    // Own forces are f_a in the V1 process and f_b in the V0 process.
    const std::span<double> own = isprocessv1 != 0 ? f_a : f_b;
    const std::span<double> partner = isprocessv1 != 0 ? f_b : f_a;
    // The largest index in the masks tells how long each force array must be. Testing it once up
    // front means no force has been changed when a short array is reported.
    std::int32_t own_max = 0, partner_max = 0;
    for (std::int32_t m : frcmask)
        own_max = std::max(own_max, m);
    for (std::int32_t m : frcmask_sc)
        own_max = std::max(own_max, m);
    for (std::int32_t m : frcmask_partner)
        partner_max = std::max(partner_max, m);
    if (static_cast<std::int64_t>(own.size()) < own_max ||
        static_cast<std::int64_t>(partner.size()) < partner_max)
        kestro_bomb(routine,
                    "force arrays of " + std::to_string(own.size()) + " and " +
                        std::to_string(partner.size()) + " values are shorter than the masks",
                    "");

    // The array index is one less than the position in the sc_ener layout, so index 7 is position
    // 8, the van der Waals dV/dl, and index 9 is the electrostatic one.
    sc_ener[7] = mixed(sc_tot_dvdl, sc_tot_dvdl_partner, w0, w1);
    sc_ener[9] = mixed(sc_tot_dvdl_ee, sc_tot_dvdl_partner_ee, w0, w1);
    sc_ener[10] = sc_ener[7] + sc_ener[9];
    // The potential sums the bonded, 1-4, van der Waals and electrostatic terms; index 5, the
    // kinetic energy, and the dV/dl entries at 7, 9 and 10 are left out.
    sc_ener[11] =
        sc_ener[0] + sc_ener[1] + sc_ener[2] + sc_ener[3] + sc_ener[4] + sc_ener[6] + sc_ener[8];
    dvdl = dvdl + sc_ener[10];
    // Cleared so that the next step starts its sums from zero; whatever still needs this step's
    // values must read them before this call.
    sc_tot_dvdl = sc_tot_dvdl_partner = sc_tot_dvdl_ee = sc_tot_dvdl_partner_ee = 0.0;

    const double w_own = isprocessv1 != 0 ? w1 : w0;
    const double w_partner = isprocessv1 != 0 ? w0 : w1;
    // Shared atoms get the weighted sum of both systems' forces, and since the weights swap along
    // with own and partner, both processes end up with matching forces for them.
    for (std::int64_t i = 1; i <= frcmask.size(); ++i) {
        double& target = own[frcmask(i) - 1];
        target = w_own * target + w_partner * partner[frcmask_partner(i) - 1];
    }
    // Soft-core atoms have no counterpart in the partner, so their force is only scaled by the
    // weight of their own end state.
    for (std::int64_t i = 1; i <= frcmask_sc.size(); ++i) {
        double& target = own[frcmask_sc(i) - 1];
        target = w_own * target;
    }
}

// Only the first n force components are scaled; sc_ener receives the dV/dl terms weighted by
// weight0 alone, since no partner takes part.
void sc_nomix_frc(std::span<double> frc, std::int32_t n, state::State_rec& ener) {
    if (n < 0 || static_cast<std::int64_t>(frc.size()) < n)
        kestro_bomb(
            "sc_nomix_frc[softcore]",
            "force array of " + std::to_string(frc.size()) + " values, " + count_text("n", n), "");
    // Taken while pot.tot is still unscaled and without the soft-core term, which is why it comes
    // before the updates below. With weight0 = 0.5, sc_tot_dvdl = 4 and pot.tot = 10 it is 2 - 10
    // = -8.
    const double t = weight0 * sc_tot_dvdl - ener.pot.tot;
    sc_ener[7] = weight0 * sc_tot_dvdl;
    sc_ener[9] = weight0 * sc_tot_dvdl_ee;
    sc_ener[10] = sc_ener[7] + sc_ener[9];
    ener.pot.tot += weight0 * sc_tot_dvdl;
    ener.pot.vdw += weight0 * sc_tot_dvdl;
    ener = state::mul_state_by_float(ener, weight0);
    for (std::int32_t i = 0; i < n; ++i)
        frc[i] *= weight0;
    // Stored last, because the scaling above replaces the whole record and would otherwise alter
    // it.
    ener.pot.dvdl = t;
}

// Uses the global weight0 and weight1, not weights passed in, and leaves the accumulators alone.
// Calling it again on the same records adds the terms a second time.
void adj_dvdl_stat(state::State_rec& ener_a, state::State_rec& ener_b) {
    const double a = mixed(sc_tot_dvdl, sc_tot_dvdl_partner, weight0, weight1);
    const double b = mixed(sc_tot_dvdl_ee, sc_tot_dvdl_partner_ee, weight0, weight1);
    for (state::State_rec* e : {&ener_a, &ener_b}) {
        e->pot.vdw += a;
        e->pot.elec += b;
        e->pot.tot += a + b;
    }
}

// The call draws 3 * (natom + extra_atoms) deviates whatever istart and iend are, so processes
// that split the atoms between them and start from the same random state stay in step. Changing
// the number or order of draws in any branch breaks that.
void sc_lngdyn(std::span<const double> winv, std::span<const double> mass, std::span<double> vel,
               std::span<const double> frc, double sd_fac, double c_implicit, double c_explicit,
               std::int32_t istart, std::int32_t iend, std::int32_t natom, double dt_int) {
    const char* routine = "sc_lngdyn[softcore]";
    require(nsc, natom, routine, "nsc");
    const std::size_t n = static_cast<std::size_t>(std::max(natom, 0));
    if (natom < 0 || istart < 1 || iend > natom || extra_atoms < 0 || winv.size() < n ||
        mass.size() < n || vel.size() < 3 * n || frc.size() < 3 * n)
        kestro_bomb(routine,
                    "bad atom range or arrays: " + count_text("natom", natom) + ", " +
                        count_text("istart", istart) + ", " + count_text("iend", iend) + ", " +
                        count_text("extra_atoms", extra_atoms),
                    "");
    if (count_flagged(nsc, natom) != nsoftcore)
        kestro_bomb(routine,
                    count_text("nsoftcore", nsoftcore) + " does not match the " +
                        std::to_string(count_flagged(nsc, natom)) + " soft-core flags",
                    "");
    random_buffer.resize(3 * static_cast<std::size_t>(nsoftcore));
    std::size_t fill = 0;
    // Deviates for all soft-core atoms are drawn here, also for those outside istart to iend,
    // already scaled by each atom's own mass.
    for (std::int32_t i = 1; i <= natom; ++i)
        if (nsc(i) == 1) {
            const double s = std::sqrt(mass[i - 1]) * sd_fac;
            for (int c = 0; c < 3; ++c)
                random::gauss(0.0, s, random_buffer[fill++]);
        }
    // Drawn and thrown away, only to move the random stream on by three values per extra atom.
    for (std::int64_t e = 0; e < 3 * std::int64_t{extra_atoms}; ++e)
        random::gauss(0.0, 1.0);
    std::size_t next = 0;
    // Atoms before the range use up their share: a soft-core atom steps over its three buffered
    // values, another atom draws three and drops them. With istart = 3 and only atom 1 soft-core,
    // next reaches 3 and three deviates are discarded.
    for (std::int32_t i = 1; i < istart; ++i) {
        if (nsc(i) == 1) {
            next += 3;
        } else {
            for (int c = 0; c < 3; ++c)
                random::gauss(0.0, 1.0);
        }
    }
    for (std::int32_t i = istart; i <= iend; ++i) {
        const std::size_t a = static_cast<std::size_t>(i) - 1;
        const double s = std::sqrt(mass[a]) * sd_fac;
        for (int c = 0; c < 3; ++c) {
            double r = 0;
            if (nsc(i) == 1)
                r = random_buffer[next++];
            else
                random::gauss(0.0, s, r);
            double& v = vel[3 * a + c];
            // The random force is added to the systematic one before the inverse mass and time
            // step apply; c_implicit damps the old velocity alone, c_explicit the whole sum.
            v = (v * c_implicit + (frc[3 * a + c] + r) * winv[a] * dt_int) * c_explicit;
        }
    }
    // Soft-core atoms are left out because their deviates were already taken at the start.
    for (std::int32_t i = iend + 1; i <= natom; ++i)
        if (nsc(i) != 1)
            for (int c = 0; c < 3; ++c)
                random::gauss(0.0, 1.0);
}

void sc_print_energies(int unit, std::span<const double> ene) {
    if (ene.size() < 19)
        kestro_bomb("sc_print_energies[softcore]",
                    "energy array of " + std::to_string(ene.size()) + " values, 19 needed", "");
    // Lets the positions below follow the 1-based sc_ener layout: e(6) reads element 5.
    const auto e = [&](int position) { return ene[position - 1]; };
    // Set ahead of the early return, so sc_temp is updated even when there is no block to print.
    sc_temp = boltzmann_factor * e(6);
    if (nsoftcore < 1)
        return;
    const char* three = "(1x,a,f11.4,2x,a,f11.4,2x,a,f11.4)";
    units::write(unit, "(2x,a,i5,a,9x,a,f14.2)",
                 {"Softcore part of the system: ", nsoftcore, " atoms,", "TEMP(K)    = ", sc_temp});
    units::write(unit, three,
                 {"SC_Etot=    ", e(13), "SC_EKtot=    ", e(6), "SC_EPtot   =    ", e(12)});
    units::write(unit, three,
                 {"SC_BOND=    ", e(1), "SC_ANGLE=    ", e(2), "SC_DIHED   =    ", e(3)});
    units::write(unit, three,
                 {"SC_14NB=    ", e(4), "SC_14EEL=    ", e(5), "SC_VDW     =    ", e(7)});
    units::write(unit, "(1x,a,f11.4)", {"SC_EEL =    ", e(9)});
    units::write(unit, three,
                 {"SC_RES_DIST=", e(14), "SC_RES_ANG=  ", e(15), "SC_RES_TORS=    ", e(16)});
    units::write(unit, three,
                 {"SC_RES_PLPT=", e(17), "SC_RES_PLPL= ", e(18), "SC_RES_GEN =    ", e(19)});
    units::write(unit, three,
                 {"SC_EEL_DER= ", e(10), "SC_VDW_DER=  ", e(8), "SC_DERIV   =    ", e(11)});
    units::write(unit, "(1x,a)", {std::string(78, '-')});
    units::write(unit, "(a)", {""});
}

// Atoms count as soft-core only when their flag is exactly 1, and at most 13 characters of each
// label are printed.
void summarize_ti_changes(std::int32_t natom, std::span<const Fixed_text<14>> labels) {
    const char* routine = "summarize_ti_changes[softcore]";
    require(nsc, natom, routine, "nsc");
    if (static_cast<std::int64_t>(labels.size()) < natom)
        kestro_bomb(
            routine,
            std::to_string(labels.size()) + " atom labels for " + count_text("natom", natom), "");
    units::write(log_unit, "(a)", {"      TI atoms summary"});
    units::write(log_unit, "(a)", {""});
    for (std::int32_t i = 1; i <= natom; ++i)
        if (nsc(i) == 1)
            units::write(log_unit, "(a,i6,a,a)",
                         {" Atom: ", i, " - ", labels[i - 1].view().substr(0, 13)});
    units::write(log_unit, "(1x,a)", {std::string(78, '-')});
    units::write(log_unit, "(a)", {""});
}

// Does nothing while logdvdl is 0; otherwise the log must have been allocated beforehand.
void log_dvdl(double value) {
    if (logdvdl == 0)
        return;
    if (!dvdl_values.allocated())
        kestro_bomb("log_dvdl[softcore]", "the dV/dlambda log is not allocated", "");
    // The log grows instead of dropping values.
    if (dvdl_pnt >= dvdl_values.size()) {
        // The values are copied out before the array is released and put back after it is
        // enlarged. The size doubles with a floor of 16, so a log of 5 grows to 16 and one of 10
        // to 20, and a log of size 0 can grow as well.
        std::vector<double> kept(dvdl_values.begin(), dvdl_values.end());
        dvdl_values.release();
        allocate_or_bomb(dvdl_values, std::max<std::int64_t>(16, 2 * std::int64_t(kept.size())),
                         "log_dvdl[softcore]", "cant allocate dvdl_values");
        std::copy(kept.begin(), kept.end(), dvdl_values.begin());
    }
    // dvdl_pnt is both the number of stored values and the 1-based position of the newest, so it
    // rises before the store.
    dvdl_pnt += 1;
    dvdl_values(dvdl_pnt) = value;
}

void sc_print_dvdl_values() {
    if (logdvdl == 0)
        return;
    units::write(log_unit, "(a,i8,a)", {"Summary of dvdl values over ", dvdl_pnt, " steps:"});
    for (std::int32_t i = 1; i <= dvdl_pnt; ++i)
        units::write(log_unit, "(f11.4)", {dvdl_values(i)});
    units::write(log_unit, "(a)", {"End of dvdl summary"});
}

void reset_jarzynski_work() {
    jarzynski_cnt = 0;
    jarzynski_work = 0.0;
}

// Walks the atoms and groups that restraint k names and returns at the first soft-core atom. Needs
// nsc to be allocated for this system.
void ti_check_res(const Restraint_tables& tables, std::int32_t k) {
    const char* routine = "ti_check_res[softcore]";
    // Cleared first, so that the result of an earlier restraint cannot linger.
    res_ti_region = 0;
    const std::int64_t restraints = static_cast<std::int64_t>(tables.kinds.size());
    if (k < 1 || k > restraints || static_cast<std::int64_t>(tables.atoms.size()) < 16 * restraints)
        kestro_bomb(routine,
                    "restraint " + std::to_string(k) + " is not in the tables of " +
                        std::to_string(restraints) + " restraints",
                    "");
    const std::int64_t ngroups = static_cast<std::int64_t>(tables.groups.size() / 2);
    const auto atom_entry = [&](int e) { return tables.atoms[16 * (k - 1) + (e - 1)]; };
    // Checks the atom number against nsc before reading its flag, since the number comes straight
    // from the tables.
    const auto soft = [&](std::int64_t atom) {
        if (atom < 1 || atom > nsc.size())
            kestro_bomb(routine,
                        "restraint " + std::to_string(k) + " names atom " + std::to_string(atom) +
                            ", outside 1 to " + std::to_string(nsc.size()),
                        "");
        return nsc(atom) != 0;
    };
    const std::int32_t kind = tables.kinds[k - 1];
    // Kinds 1 to 4 use kind + 1 entries, so kind 1 reads two and kind 3 reads four; higher kinds
    // read all eight, and a negative kind reads none.
    const int used = kind > 4 ? 8 : std::max(0, std::min(8, kind + 1));
    for (int entry = 1; entry <= used; ++entry) {
        const std::int32_t e = atom_entry(entry);
        // Coordinate indices go in threes per atom and start at 0, so an entry of 6 means atom 6 /
        // 3 + 1 = 3.
        if (e >= 0) {
            if (soft(e / 3 + 1)) {
                res_ti_region = 1;
                return;
            }
            continue;
        }
        // An entry of -2 with -4 eight places further on covers groups 2, 3 and 4; if the last
        // number is below the first, no group is visited.
        const std::int64_t first = -std::int64_t{e};
        const std::int64_t last = -std::int64_t{atom_entry(entry + 8)};
        for (std::int64_t g = first; g <= last; ++g) {
            if (g < 1 || g > ngroups)
                kestro_bomb(routine,
                            "restraint " + std::to_string(k) + " names group " + std::to_string(g) +
                                ", outside 1 to " + std::to_string(ngroups),
                            "");
            // Both bounds belong to the group: group 3 takes its first atom from element 4 and its
            // last from element 5.
            for (std::int64_t atom = tables.groups[2 * (g - 1)]; atom <= tables.groups[2 * g - 1];
                 ++atom)
                if (soft(atom)) {
                    res_ti_region = 1;
                    return;
                }
        }
    }
}

// Frees arrays only; counts, weights, accumulators and dvdl_pnt keep their values.
void cleanup_sc() {
    release_or_bomb(nsc, "nsc");
    release_or_bomb(foureps, "foureps");
    release_or_bomb(sigma6, "sigma6");
    release_or_bomb(nsc_partner, "nsc_partner");
    release_or_bomb(frcmask, "frcmask");
    release_or_bomb(frcmask_sc, "frcmask_sc");
    release_or_bomb(frcmask_partner, "frcmask_partner");
    release_or_bomb(dvdl_values, "dvdl_values");
    release_or_bomb(molecule_type, "molecule_type");
    release_or_bomb(molecule_type_partner, "molecule_type_partner");
}

} // namespace kestro::softcore

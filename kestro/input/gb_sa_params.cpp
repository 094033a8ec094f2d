/*
 * Prepares the per-atom inputs of the generalised Born energy and of the surface-area term,
 * writing them into the shared work arrays that memory_module views. An atom's element, from the
 * topology or guessed from name and mass, selects rows in fixed tables or in the options held by
 * mdr. surface_area_gates and gb_setup_wanted decide from the options alone; set_gb_sa_parameters
 * and set_lie_radii then walk the atoms. Refusals are written to unit 0 and returned as false,
 * while notices about fallback parameters go to the run log and the work continues.
 */
#include "kestro/input/gb_sa_params.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/text_utils.h"
#include "kestro/core/value_checks.h"
#include "kestro/qmmm/qm_gb.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/terms/gb_setup.h"
#include "kestro_build_config.h"
#include "lib/fixed_text.h"
#include "lib/units.h"

namespace kestro::gb_sa_params {
namespace {

namespace mm = memory_module;
using run_options::mdi;
using run_options::mdr;

constexpr int out = units::run_log;
constexpr int err = 0;
constexpr int nucleic_names = 60;
// Already included in the surface radii returned below, so it must not be added again: carbon is
// 1.7 + 1.4. In lcpo_row a hydrogen gets this value alone, with zero coefficients.
constexpr double probe = 1.4;
// Radii written as a sum keep the double-precision sum (3.0999999999999996, 2.5999999999999996).
constexpr double carbon_radius = 1.7 + probe;

// True when either option names the model, so a run with igb 0 and hybridgb 8 still gets the model
// 8 tables.
bool model(int m) {
    return mdi.igb == m || mdi.hybridgb == m;
}

// The diagonal pair factor of atom i's LES type; 1 for an atom the LES data do not hold.
[[maybe_unused]] double les_self_factor(int i) {
    const std::int32_t n = les::lesi.les_ntyp;
    if (static_cast<std::size_t>(i) > les::lesi.les_type.size())
        return 1.0;
    const std::int32_t t = les::lesi.les_type[static_cast<std::size_t>(i - 1)];
    // With no LES types n is 0, every t fails this test and the factor is 1. The bounds also keep
    // the index below inside the table: type 2 of 3 reads element 1 * 3 + 1 = 4.
    if (t < 1 || t > n || n > les::max_les_types)
        return 1.0;
    return les::lesr.les_fac[static_cast<std::size_t>(t - 1) * n + static_cast<std::size_t>(t - 1)];
}

// Element of atom i (1-based): from the topology's atomic numbers, else guessed from the atom's
// name and mass (a name and mass that fit no element end the run). An LES copy carries a share
// of its atom's mass, so the LES build guesses once more from the mass its self factor restores.
int element_of(int i) {
    // The integer at atomicnumber_off acts as a flag: only a value of 1 means that the
    // atomicnumber view can be used.
    if (mm::ix(mm::memory.atomicnumber_off) == 1)
        return mm::atomicnumber(i);
    if constexpr (build::les)
        return guessed_element(mm::atom_name(i).view(), mm::mass(i), les_self_factor(i));
    std::int32_t z = 0;
    element_lookup(mm::atom_name(i).view(), mm::mass(i), z, nullptr);
    return z;
}

bool nucleic_atom(int i) {
    int flag = 0;
    genborn::isnucat(flag, i, mm::memory.nres, nucleic_names, mm::residue_pointer.data(),
                     mm::residue_label.data());
    // The answer is also left in the shared options, so after a loop over the atoms is_nucleic
    // describes the last atom tested.
    mdi.is_nucleic = flag;
    return flag == 1;
}

// Always two characters with any blank kept, which the comparisons with two-letter names such as
// "EP" rely on.
std::string type_of(int i) {
    return std::string(mm::velmo_atom_type(i).data(), 2);
}

void notice(std::string_view text, int atom, int heavy, std::string_view closing) {
    units::write_list(out, {text, atom, heavy, closing});
}

// Returns a reference into x, with which 0, 1 or 2 for alpha, beta or gamma and i counted from 1.
// An offset of 1001 puts atom 5 at x(1005).
double& alpha_beta_gamma(int which, int i) {
    const std::int32_t offs[3] = {mm::memory.gb_alpha_off, mm::memory.gb_beta_off,
                                  mm::memory.gb_gamma_off};
    return mm::x(std::int64_t{offs[which]} + i - 1);
}

void set_constants(int i, const std::array<double, 3>& c) {
    for (int k = 0; k < 3; ++k)
        alpha_beta_gamma(k, i) = c[k];
}

// Heavy-atom counts in the num_bonds view; total counts in the natom integers before it, atom i
// at the i-th integer back.
void count_bonds() {
    const int natom = mm::memory.natom;
    // The totals run backwards: atom 1 lies just before num_bonds_off and atom natom lies natom
    // places before it.
    auto total = [](int i) -> std::int32_t& { return mm::ix(mm::memory.num_bonds_off - i); };
    for (int i = 1; i <= natom; ++i)
        mm::num_bonds(i) = 0;
    for (int b = 1; b <= mm::memory.nbona; ++b) {
        // Bond lists store coordinate offsets, three per atom, so a stored 12 means atom 12 / 3 +
        // 1 = 5.
        ++mm::num_bonds(mm::bonds_without_hydrogen_1(b) / 3 + 1);
        ++mm::num_bonds(mm::bonds_without_hydrogen_2(b) / 3 + 1);
    }
    // Totals start from the finished heavy-atom counts, so this copy must sit between the two bond
    // loops. A methyl carbon ends with 1 heavy neighbour and a total of 4.
    for (int i = 1; i <= natom; ++i)
        total(i) = mm::num_bonds(i);
    for (int b = 1; b <= mm::memory.nbonh; ++b) {
        ++total(mm::bonds_inc_hydrogen_1(b) / 3 + 1);
        ++total(mm::bonds_inc_hydrogen_2(b) / 3 + 1);
    }
}

void set_surface(int i, const Lcpo_row& r) {
    mm::gb_vdw_radii(i) = r.radius;
    mm::gb_p1(i) = r.p1;
    mm::gb_p2(i) = r.p2;
    mm::gb_p3(i) = r.p3;
    mm::gb_p4(i) = r.p4;
}

} // namespace

// Held in a variable so that another lookup can be assigned; both element_of and guessed_element
// go through it.
Element_lookup element_lookup = qmmm_module::get_atomic_number;

int guessed_element(std::string_view name, double mass, double self_factor) {
    // Passing missed lets the first lookup fail quietly. The second passes none, so a failure
    // there is final. For a carbon split into four copies of mass 3.0025, a factor of 4 brings
    // back 12.01.
    std::int32_t z = 0, missed = 0;
    element_lookup(name, mass, z, &missed);
    if (missed != 0)
        element_lookup(name, mass * self_factor, z, nullptr);
    return z;
}

// These are bare factors; set_gb_sa_parameters later multiplies them by the atom's reduced radius.
// Elements not listed, phosphorus among them, take 0.5.
double igb7_screen(int element) {
    switch (element) {
    case carbon:
        return 0.484353823306;
    case hydrogen:
        return 1.09085413633;
    case nitrogen:
        return 0.700147318409;
    case oxygen:
        return 1.06557401132;
    case sulfur:
        return 0.602256336067;
    default:
        return 0.5;
    }
}

// Reads the factors from the options, so mdr must be final before the call.
double igb8_screen(int element, bool nucleic) {
    switch (element) {
    case hydrogen:
        return nucleic ? mdr.screen_hnu : mdr.sh;
    case carbon:
        return nucleic ? mdr.screen_cnu : mdr.sc;
    case nitrogen:
        return nucleic ? mdr.screen_nnu : mdr.sn;
    case oxygen:
        return nucleic ? mdr.screen_onu : mdr.so;
    case phosphorus:
        return nucleic ? mdr.screen_pnu : mdr.sp;
    case sulfur:
        // Nucleic sulfur has no option of its own and takes the same 0.5 as unlisted elements.
        return nucleic ? 0.5 : mdr.ss;
    default:
        return 0.5;
    }
}

std::array<double, 3> igb8_constants(int element, bool nucleic) {
    const auto& r = mdr;
    switch (element) {
    case hydrogen:
        return nucleic ? std::array{r.gb_alpha_hnu, r.gb_beta_hnu, r.gb_gamma_hnu}
                       : std::array{r.gbalphah, r.gbbetah, r.gbgammah};
    case carbon:
        return nucleic ? std::array{r.gb_alpha_cnu, r.gb_beta_cnu, r.gb_gamma_cnu}
                       : std::array{r.gbalphac, r.gbbetac, r.gbgammac};
    case nitrogen:
        return nucleic ? std::array{r.gb_alpha_nnu, r.gb_beta_nnu, r.gb_gamma_nnu}
                       : std::array{r.gbalphan, r.gbbetan, r.gbgamman};
    case oxygen:
    // Sulfur shares the oxygen constants in both the nucleic and the other set.
    case sulfur:
        return nucleic ? std::array{r.gb_alpha_onu, r.gb_beta_onu, r.gb_gamma_onu}
                       : std::array{r.gbalphaos, r.gbbetaos, r.gbgammaos};
    case phosphorus:
        return nucleic ? std::array{r.gb_alpha_pnu, r.gb_beta_pnu, r.gb_gamma_pnu}
                       : std::array{r.gbalphap, r.gbbetap, r.gbgammap};
    default:
        return {1.0, 0.8, 4.851};
    }
}

// Picks a row by element first, then by atom type, then by neighbour counts. The type must already
// be upper case, as the caller makes it, because the comparisons are with upper-case names. The
// atom number serves only the notices. An unusual neighbour count is reported and given a default
// row, so this function never refuses an atom.
Lcpo_row lcpo_row(int element, std::string_view type, int heavy, int total, int atom) {
    static constexpr Lcpo_row c_sp3_1{carbon_radius, 0.77887, -0.28063, -0.0012968, 0.00039328};
    static constexpr Lcpo_row c_sp2_2{carbon_radius, 0.51245, -0.15966, -0.00019781, 0.00016392};
    static constexpr Lcpo_row o_1{3.0, 0.77914, -0.25262, -0.0016056, 0.00035071};
    static constexpr Lcpo_row n3_1{3.05, 0.078602, -0.29198, -0.0006537, 0.00036247};
    static constexpr Lcpo_row p_3{3.3, 0.3865, -0.18249, -0.0036598, 0.0004264};
    const std::string t(type.substr(0, std::min<std::size_t>(2, type.size())));
    const auto is = [&](std::string_view two) { return padded_equal(t, two); };

    switch (element) {
    case carbon:
        // Four neighbours in total mark an sp3 carbon; any other total is handled by the sp2 rows
        // below. A methyl carbon, total 4 and heavy 1, gets c_sp3_1.
        if (total == 4) {
            switch (heavy) {
            case 1:
                return c_sp3_1;
            case 2:
                return {carbon_radius, 0.56482, -0.19608, -0.0010219, 0.0002658};
            case 3:
                return {carbon_radius, 0.23348, -0.072627, -0.00020079, 0.00007967};
            case 4:
                return {carbon_radius, 0, 0, 0, 0};
            default:
                notice("Unusual nbond for CT:", atom, heavy,
                       " Using default carbon LCPO parameters");
                return c_sp3_1;
            }
        }
        switch (heavy) {
        case 2:
            return c_sp2_2;
        case 3:
            return {carbon_radius, 0.070344, -0.019015, -0.000022009, 0.000016875};
        // A carbon with a total of 3 but only one heavy neighbour, as in formaldehyde, lands here
        // and gets the sp3 row.
        default:
            notice("Unusual nbond for C :", atom, heavy, " Using default carbon LCPO parameters");
            return c_sp3_1;
        }
    case oxygen:
        // These two types decide before the neighbour count is looked at, so the order of the
        // tests matters: an "O2" oxygen with one heavy neighbour must not reach o_1.
        if (is("O "))
            return {3.0, 0.68563, -0.1868, -0.00135573, 0.00023743};
        if (is("O2"))
            return {3.0, 0.88857, -0.33421, -0.0018683, 0.00049372};
        switch (heavy) {
        case 1:
            return o_1;
        case 2:
            return {3.0, 0.49392, -0.16038, -0.00015512, 0.00016453};
        default:
            notice("Unusual nbond for O:", atom, heavy, " Using default oxygen LCPO parameters");
            return o_1;
        }
    case nitrogen:
        if (is("N3")) {
            switch (heavy) {
            case 1:
                return n3_1;
            case 2:
                return {3.05, 0.22599, -0.036648, -0.0012297, 0.000080038};
            case 3:
                return {3.05, 0.051481, -0.012603, -0.00032006, 0.000024774};
            default:
                notice("Unusual nbond for N3:", atom, heavy,
                       " Using default nitrogen LCPO parameters");
                return n3_1;
            }
        }
        switch (heavy) {
        case 1:
            return {3.05, 0.73511, -0.22116, -0.00089148, 0.0002523};
        case 2:
            return {3.05, 0.41102, -0.12254, -0.000075448, 0.00011804};
        case 3:
            return {3.05, 0.062577, -0.017874, -0.00008312, 0.000019849};
        // A nitrogen without heavy neighbours, such as ammonia, falls back to the N3 row even
        // though its type is not N3.
        default:
            notice("Unusual nbond for N:", atom, heavy, " Using default nitrogen LCPO parameters");
            return n3_1;
        }
    case sulfur:
        if (is("SH"))
            return {3.3, 0.7722, -0.26393, 0.0010629, 0.0002179};
        return {3.3, 0.54581, -0.19477, -0.0012873, 0.00029247};
    case phosphorus:
        switch (heavy) {
        case 3:
            return p_3;
        case 4:
            return {3.3, 0.03873, -0.0089339, 0.0000083582, 0.0000030381};
        default:
            notice("Unusual nbond for P:", atom, heavy,
                   " Using default phosphorus LCPO parameters");
            return p_3;
        }
    default:
        break;
    }
    // Zero coefficients leave such atoms without a surface contribution of their own. Only
    // elements outside the switch arrive here, so a type starting with Z has no effect on a
    // carbon, for example.
    if ((!t.empty() && t[0] == 'Z') || element == hydrogen)
        return {probe, 0, 0, 0, 0};
    if (is("MG"))
        return {2.58, 0.49392, -0.16038, -0.00015512, 0.00016453};
    if (is("F "))
        return {2.87, 0.68563, -0.1868, -0.00135573, 0.00023743};
    // The coefficients are those of c_sp2_2 passed through float, so using that row instead would
    // change results slightly: the radius here is about 3.0999999, not 3.1.
    units::write(out, "(a,a)", {"Using carbon SA parms for atom type", t});
    // This fallback keeps its values at single precision.
    return {static_cast<double>(3.1f), static_cast<double>(0.51245f),
            static_cast<double>(-0.15966f), static_cast<double>(-0.00019781f),
            static_cast<double>(0.00016392f)};
}

// An empty result makes set_gb_sa_parameters refuse the run, so an element has to be listed here
// before gbsa 2 can handle it.
std::optional<double> icosa_radius(int element) {
    switch (element) {
    case nitrogen:
        return 2.95;
    case carbon:
        return carbon_radius;
    case hydrogen:
        return 1.2 + probe;
    case oxygen:
        return 2.9;
    case phosphorus:
    case sulfur:
        return 3.2;
    case 17: // chlorine
        return carbon_radius;
    case 9: // fluorine
        return 2.9;
    case 35: // bromine
        return 3.25;
    case 20: // calcium
        return 2.73;
    case 11: // sodium
        return 3.27;
    case 30: // zinc
        return 2.5;
    case 12: // magnesium
        return 2.58;
    default:
        return std::nullopt;
    }
}

// The element is tested before the type, so "EP" counts only for atoms that are neither nitrogen
// nor carbon. The list is shorter than that of icosa_radius: calcium and zinc, for example, have
// no radius here.
std::optional<double> lie_radius(int element, std::string_view type) {
    if (element == nitrogen)
        return 2.95;
    if (element == carbon)
        return carbon_radius;
    if (element == hydrogen || type == "EP")
        return 1.2 + probe;
    switch (element) {
    case oxygen:
        return 2.9;
    case phosphorus:
    case sulfur:
        return 3.2;
    case 12: // magnesium
        return 2.58;
    default:
        return std::nullopt;
    }
}

// Zero salt gives zero screening, and a saltcon of 0.1 gives 0.73 * sqrt(0.010806), about 0.076. A
// negative saltcon would give NaN.
double debye_kappa(double saltcon) {
    return 0.73 * std::sqrt(0.10806 * saltcon);
}

bool surface_area_gates(bool single_point_rule) {
    if (mdi.igb == 0 && mdi.gbsa > 0 && mdi.hybridgb == 0) {
        units::write_list(err, {"GB/SA calculation is performed only when igb>0 or hybridgb >0"});
        return false;
    }
    // One step or one cycle still counts as a single point: imin 0 with nstlim 1 passes, nstlim 2
    // does not. Values of imin other than 0 and 1 are not restricted, and the caller can switch
    // the rule off altogether.
    if (single_point_rule && mdi.gbsa == 2 &&
        ((mdi.imin == 0 && mdi.nstlim > 1) || (mdi.imin == 1 && mdi.maxcyc > 1))) {
        units::write_list(err, {"GBSA=2 only works for single point energy calc"});
        return false;
    }
    if (mdi.gbsa == 3)
        units::write_list(out, {"using GBSA=3, the pwSASA model"});
    return true;
}

// Stops at the first atom without a radius; atoms before it keep their new values, so after false
// the surface views are only partly filled.
bool set_lie_radii() {
    for (int i = 1; i <= mm::memory.natom; ++i) {
        const std::string t = type_of(i);
        const std::optional<double> r = lie_radius(element_of(i), t);
        if (!r) {
            units::write_list(err, {"bad atom type: ", t, " cannot perform SASA calculation"});
            return false;
        }
        set_surface(i, {*r, 0, 0, 0, 0});
    }
    return true;
}

// Not every igb asks for Born parameters: 10 does not, nor does any value combined with ipb. The
// constant pH and redox options count only above 1, and they or hybridgb can ask for the setup
// while igb is 0.
bool gb_setup_wanted() {
    return (mdi.igb != 0 && mdi.igb != 10 && mdi.ipb == 0) || mdi.hybridgb > 0 || mdi.icnstph > 1 ||
           mdi.icnste > 1;
}

// Screens and constants are set first, then the screens are scaled, then the surface rows are
// chosen. The radius test is written as a negated "greater than" so that a NaN radius is refused
// as well.
bool set_gb_sa_parameters() {
    const int natom = mm::memory.natom;
    // Every Born model but vacuum (igb 6) takes 1 / (radius - offset) as an atom's own inverse
    // Born radius and divides by the radius: a radius at or below the offset has no Born radius.
    if (mdi.igb != 6)
        for (int i = 1; i <= natom; ++i)
            if (!(mm::radii(i) > mdr.offset))
                return value_checks::refuse(err,
                                            "Error: RADII of atom " + std::to_string(i) + " (" +
                                                std::string(mm::atom_name(i).trimmed()) +
                                                ") = " + value_checks::number_text(mm::radii(i)) +
                                                " A is not above the Born radius offset " +
                                                value_checks::number_text(mdr.offset) + " A");
    if (model(7))
        for (int i = 1; i <= natom; ++i)
            mm::screen(i) = igb7_screen(element_of(i));
    // Runs after the model 7 loop and overwrites its screens if igb and hybridgb name both models;
    // the constants further down follow the same order.
    if (model(8))
        for (int i = 1; i <= natom; ++i) {
            const bool nucleic = nucleic_atom(i);
            mm::screen(i) = igb8_screen(element_of(i), nucleic);
        }
    if (model(2) || model(5) || model(7))
        for (int i = 1; i <= natom; ++i)
            set_constants(i, {mdr.gbalpha, mdr.gbbeta, mdr.gbgamma});
    if (model(8))
        for (int i = 1; i <= natom; ++i) {
            const bool nucleic = nucleic_atom(i);
            set_constants(i, igb8_constants(element_of(i), nucleic));
        }

    mdr.screen_radius_max = 0.0;
    for (int i = 1; i <= natom; ++i) {
        // Scales in place, so a second call would scale twice for models whose screens are not
        // reset above. With screen 0.72, radius 1.7 and offset 0.09 the result is 0.72 * 1.61 =
        // 1.1592.
        mm::screen(i) *= mm::radii(i) - mdr.offset;
        mdr.screen_radius_max = std::max(mdr.screen_radius_max, mm::screen(i));
        if (mdi.rbornstat == 1) {
            // Starting values for running statistics: the maximum starts low and the minimum high,
            // so that the first ordinary radius replaces both.
            mm::rborn_max(i) = 0.0;
            mm::rborn_min(i) = 999.0;
            mm::rborn_ave(i) = 0.0;
            mm::rborn_fluct(i) = 0.0;
        }
    }

    mdr.gb_kappa = debye_kappa(mdr.saltcon);
    // The QM part keeps its own copy, so a later change of gb_kappa must be repeated there.
    qmmm_module::qm_gb.kappa = mdr.gb_kappa;

    // Other values of gbsa, 3 among them, leave the surface views as they were.
    if (mdi.gbsa == 1) {
        // Must come before the loop, which reads both the heavy counts and the totals stored ahead
        // of them.
        count_bonds();
        for (int i = 1; i <= natom; ++i) {
            Fixed_text<2> t(type_of(i));
            // Lets lower-case types match the table, so "n3" on a nitrogen is handled as "N3".
            kestro_lib::upper(t);
            set_surface(i, lcpo_row(element_of(i), t.view(), mm::num_bonds(i),
                                    mm::ix(mm::memory.num_bonds_off - i), i));
        }
    } else if (mdi.gbsa == 2) {
        for (int i = 1; i <= natom; ++i) {
            const std::optional<double> r = icosa_radius(element_of(i));
            if (!r) {
                units::write_list(err, {"bad atom type: ", type_of(i)});
                return false;
            }
            // With the four coefficients at 0, only the radius carries information for this
            // method.
            set_surface(i, {*r, 0, 0, 0, 0});
        }
    }
    return true;
}

} // namespace kestro::gb_sa_params

/*
 * Replaces the Gaussian core-core terms of chosen atom pairs with PIF or MAIS pair potentials and
 * adds a torsion term for amide groups. For PIF, se_inter_init must first number the molecules;
 * setupsecorrections then stores elements and constants, finds the amide torsions and gives each
 * atom pair a class. apply_se_corrections walks those classes at each evaluation and returns
 * energies, gradient and virial. The state lives in three function-local statics and in
 * sebomd_arrays, and se_corrections_reset clears the statics.
 */
#include "sebomd/se_corrections.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/sebomd_arrays.h"
#include "kestro/core/sebomd_module.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_pbc.h"
#include "sebomd/se_records.h"

namespace kestro::sebomd {
namespace {

namespace sa = sebomd_arrays;
constexpr int out = 6;

// What the energy terms need on each call: unit constants from putconstants, the torsion constant
// from lookfor_pep and the Gaussian tables from start_typing.
struct Tools {
    se_corrections_tools::Constants c;
    std::int32_t n_gauss = 0;
    double k_pep = 0;
    Per_element<4> agauss, bgauss, cgauss;
};
Tools& tools() {
    static Tools t;
    return t;
}

// Molecule numbers by atom, negative for water and positive for solute. They are kept across calls
// once numbered is set.
struct Inter {
    bool numbered = false;
    std::vector<std::int32_t> molnum;
    std::int32_t molecules = 0, solvent = 0;
};
Inter& inter() {
    static Inter s;
    return s;
}

se_corrections_module::State& corr_state() {
    static se_corrections_module::State s;
    return s;
}

bool is(const Word4& t, std::string_view name) {
    return t == name;
}
bool is_water(const Word4& t) {
    return is(t, "OW") || is(t, "HW");
}

std::string type_name(const Word4* types, std::int32_t i) {
    return std::string(types[i - 1].trimmed());
}

// Gaussian core-core copies and the pair classes cleared: the common start of both typings.
void start_typing(const Per_element<4>& k, const Per_element<4>& l, const Per_element<4>& m) {
    // Limits computegauss to Gaussians 1 and 2 of each element. All classes go back to 0 before
    // the callers' early return for fewer than two atoms, so no class of an earlier set-up
    // survives.
    Tools& t = tools();
    t.agauss = k;
    t.bgauss = l;
    t.cgauss = m;
    t.n_gauss = 2;
    sa::put_all_interactions(0);
}

// The match is exact and case-sensitive. Types not listed, such as HO or HW, are not hydrophobic
// and go through the ordinary PIF choice.
bool hydrophobic_h(const Word4& t) {
    static constexpr std::string_view names[] = {"HC", "hc", "Hc", "hA", "HP", "Hp", "hX", "hx",
                                                 "HZ", "HA", "ha", "Ha", "hB", "H1", "h1", "hE",
                                                 "H2", "h2", "H3", "h3", "H4", "h4", "H5", "h5"};
    return std::any_of(std::begin(names), std::end(names),
                       [&](std::string_view n) { return t == n; });
}

double distance(std::int32_t i, std::int32_t j, const double* xyz, std::int32_t pbc) {
    double r = 0, u[3];
    se_corrections_tools::getrij(i, j, xyz, pbc, r, u);
    return r;
}

// k sin^2(phi) is zero at 0 and 180 degrees and largest at 90, so it favours planar amides without
// preferring cis or trans. The result is in eV, because k_pep was converted.
double torsion_energy(std::int32_t pbc, const double* xyz, const std::array<std::int32_t, 4>& a) {
    double phi = 0;
    se_dihedrpbc(pbc, xyz, a[0], a[1], a[2], a[3], phi);
    const double s = std::sin(phi);
    return tools().k_pep * s * s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
namespace se_inter {

// Numbers the molecules for PIF (ctype 1 or 2) and does nothing for other types. ierror is written
// on failure alone, so the caller has to clear it beforehand.
void se_inter_init(std::int32_t natoms, std::int32_t nmol, const std::int32_t* molsize,
                   const Word4* types, std::int32_t& ierror) {
    const std::int32_t ctype = sebomd_module::sebomd_obj.ctype;
    if (ctype != 1 && ctype != 2)
        return;
    Inter& s = inter();
    // The numbering is done once and later calls just repeat the report. A different system needs
    // se_corrections_reset first.
    if (!s.numbered) {
        s.molnum.assign(static_cast<std::size_t>(std::max(natoms, 0)), 0);
        if (nmol <= 1) {
            // Without molecule sizes, waters are recognised by type. Number 1 is kept for the
            // solute and waters count from 2: C, OW, HW, HW, OW, HW, HW becomes 1, -2, -2, -2, -3,
            // -3, -3.
            std::int32_t counter = 1, waters = 0;
            bool solute = false;
            for (std::int32_t i = 0; i < natoms;) {
                if (types[i] == "OW") {
                    ++counter;
                    ++waters;
                    s.molnum[static_cast<std::size_t>(i++)] = -counter;
                    // Takes the HW atoms that directly follow their OW. An HW found elsewhere
                    // falls to the other branch and is numbered as solute.
                    while (i < natoms && types[i] == "HW")
                        s.molnum[static_cast<std::size_t>(i++)] = -counter;
                } else {
                    solute = true;
                    // All atoms that are not water share one number, so pairs among them count as
                    // being within one molecule.
                    s.molnum[static_cast<std::size_t>(i++)] = counter;
                }
            }
            // The leading 1 stands for the solute and is taken off again for pure water: two
            // waters with a solute give 3 molecules, without one 2.
            s.molecules = 1 + waters - (solute ? 0 : 1);
            s.solvent = waters;
        } else {
            // The sizes index the atoms: they must cover them exactly.
            std::int64_t total = 0;
            // A matching sum is not enough: sizes 4, -1 and 3 add up to 6, yet the loop below
            // would walk 7 atoms.
            bool negative = false;
            for (std::int32_t m = 0; m < nmol; ++m) {
                total += molsize[m];
                negative = negative || molsize[m] < 0;
            }
            if (negative || total != natoms) {
                units::write_line(out, "SEBOMD: PIF Error");
                units::write(out, "(a,i8,a,i8)",
                             {"SEBOMD: the molecule sizes add up to ", total,
                              " atoms, the system has ", natoms});
                ierror = 1;
                // Leaves numbered off, so the next call tries again; until then every atom has
                // molecule number 0.
                return;
            }
            std::int32_t atom = 0, ow = 0;
            for (std::int32_t m = 1; m <= nmol; ++m)
                for (std::int32_t k = 0; k < molsize[m - 1]; ++k, ++atom) {
                    const bool water = is_water(types[atom]);
                    ow += types[atom] == "OW" ? 1 : 0;
                    // The sign is chosen atom by atom from the type, while the number is the
                    // position of the molecule in molsize.
                    s.molnum[static_cast<std::size_t>(atom)] = water ? -m : m;
                }
            s.molecules = nmol;
            s.solvent = ow;
        }
        s.numbered = true;
    }
    units::write_line(out, "");
    units::write(out, "(a,i5,a,i5,a)",
                 {"SEBOMD: PIF info: ", s.molecules, " molecules found, including ", s.solvent,
                  " solvent molecules"});
}

// Gives 0 for an atom out of range or before the numbering. Two such atoms compare equal, and
// se_interres then reports them as one molecule.
std::int32_t molnum(std::int32_t i) {
    const Inter& s = inter();
    return i >= 1 && static_cast<std::size_t>(i) <= s.molnum.size()
               ? s.molnum[static_cast<std::size_t>(i - 1)]
               : 0;
}

// Sorts a pair by its molecule numbers: 0 within one molecule, 1 for two waters, 2 for water with
// solute. Two different solute molecules end the run; that takes explicit molecule sizes, because
// numbering by type makes only one solute.
std::int32_t se_interres(std::int32_t i, std::int32_t j) {
    const std::int32_t a = molnum(i), b = molnum(j);
    if (a == b)
        return 0;
    if ((a < 0) != (b < 0))
        return 2;
    if (a < 0)
        return 1;
    units::write_line(out, "SEBOMD: PIF Error");
    units::write(
        out, "(a,i4,a,i4)",
        {"SEBOMD: solute-solute intermolecular interaction between atom ", i, " and atom ", j});
    units::write_line(out, "SEBOMD: this is not defined in the PIF scheme");
    units::write_line(out, "SEBOMD: exiting...");
    // No value follows this call, so the branch relies on mexit not coming back.
    mexit(out, 1);
}

} // namespace se_inter

// ---------------------------------------------------------------------------------------------
namespace se_corrections_tools {

// Has to run before lookfor_pep, which divides by ev2kcal, and before any energy term is computed.
void putconstants(double hartree2ev, double bohr2ang, double ev2kcal) {
    tools().c = {hartree2ev, bohr2ang, ev2kcal};
}
const Constants& constants() {
    return tools().c;
}
double k_pep() {
    return tools().k_pep;
}

// Gives each pair a class that later serves as its PIF set number, with 0 for no correction. The
// elements must already be in sebomd_arrays and the molecules numbered, since unnumbered atoms
// would all end up in class 0. A failure sets ierror and returns at once with the remaining pairs
// still 0.
void initpif(std::int32_t natoms, std::int32_t ctype, std::int32_t let_pm3, const Word4* types,
             const Per_element<4>& k, const Per_element<4>& l, const Per_element<4>& m,
             std::int32_t& ierror) {
    namespace cp = se_corrections_params;
    start_typing(k, l, m);
    cp::initpifparams();
    if (natoms < 2)
        return;
    const bool pif3 = ctype == 2;
    // Stays all zero for ctype 1, so set 3 is used with ctype 2 alone.
    std::vector<char> hydrophobic(static_cast<std::size_t>(natoms), 0);
    if (pif3) {
        std::int32_t count = 0;
        for (std::int32_t i = 0; i < natoms; ++i) {
            hydrophobic[static_cast<std::size_t>(i)] = hydrophobic_h(types[i]) ? 1 : 0;
            count += hydrophobic[static_cast<std::size_t>(i)];
        }
        const std::string dashes = " " + std::string(62, '-') + " ";
        units::write_line(out, "");
        units::write_line(out, dashes);
        units::write_line(out, "      Applying PIF3 intermolecular potential ");
        units::write_line(out, "");
        units::write(out, "(a,i12)", {" Number of H considered as hydrophobic for PIF3:", count});
        units::write_line(out, dashes);
    }
    // Visits each pair once with i < j. apply_se_corrections asks for the class with the larger
    // index first, so both rely on the class store treating the two orders alike.
    for (std::int32_t i = 1; i < natoms; ++i)
        for (std::int32_t j = i + 1; j <= natoms; ++j) {
            const std::int32_t zi = sa::get_z(i), zj = sa::get_z(j);
            switch (se_inter::se_interres(i, j)) {
            case 0:
                sa::put_interaction(i, j, 0);
                break;
            case 1:
                if (cp::checkpif(zi, zj, 1) == 0) {
                    units::write_line(
                        out, "Error while checking parameters for Water-Water interaction");
                    ierror = 1;
                    return;
                }
                sa::put_interaction(i, j, 1);
                break;
            default:
                // Tested before set 2, because that set also defines H-H and H-O and would
                // otherwise claim these pairs.
                if (pif3 && (hydrophobic[static_cast<std::size_t>(i - 1)] != 0 ||
                             hydrophobic[static_cast<std::size_t>(j - 1)] != 0)) {
                    sa::put_interaction(i, j, 3);
                } else if (cp::checkpif(zi, zj, 2) != 0) {
                    sa::put_interaction(i, j, 2);
                } else if (let_pm3 == 0) {
                    units::write_line(out, "Interaction " + type_name(types, i) + "-" +
                                               type_name(types, j) + " is not defined with PIF");
                    units::write_line(out, "Use let_pm3 = 1 to use PM3 for missing interactions");
                    ierror = 1;
                    return;
                } else {
                    // With let_pm3 on, a pair without parameters gets class 0 and keeps its
                    // uncorrected PM3 terms.
                    sa::put_interaction(i, j, 0);
                }
            }
        }
}

// Unlike PIF this ignores molecules: every atom pair, bonded ones included, gets a class from its
// two elements. The class is again the parameter set number, and a pair without parameters is an
// error unless let_pm3 is on.
void initmais(std::int32_t natoms, std::int32_t ctype, std::int32_t let_pm3,
              const Per_element<4>& k, const Per_element<4>& l, const Per_element<4>& m,
              const Word4* types, std::int32_t& ierror) {
    namespace cp = se_corrections_params;
    start_typing(k, l, m);
    cp::initmaisparams();
    if (natoms < 2)
        return;
    // One set serves the whole system: ctype 3 picks set 1, which lacks chlorine, and ctype 4
    // picks set 2.
    const std::int32_t set = ctype == 3 ? 1 : 2;
    for (std::int32_t i = 1; i < natoms; ++i)
        for (std::int32_t j = i + 1; j <= natoms; ++j) {
            if (cp::checkmais(sa::get_z(i), sa::get_z(j), set) != 0) {
                sa::put_interaction(i, j, set);
            } else if (let_pm3 == 0) {
                units::write_line(out, "Error :: No MAIS parameters for interaction " +
                                           type_name(types, i) + "-" + type_name(types, j));
                units::write_line(out, "         Please set let_pm3 = 1 to use PM3 parameters");
                ierror = 1;
                return;
            } else {
                units::write_line(out, "PM3 parameters used for interaction " +
                                           type_name(types, i) + "-" + type_name(types, j));
                sa::put_interaction(i, j, 0);
            }
        }
}

// Finds amide groups by type and distance: a nitrogen with a carbon within 1.8, an oxygen within
// 1.8 of that carbon, and two further neighbours of the nitrogen. Each group adds two torsion
// entries, so npep counts torsions, not groups.
void lookfor_pep(std::int32_t natoms, const double* xyz, double peptk, std::int32_t pbc,
                 const Word4* types, std::int32_t& npep, std::int32_t& ierror) {
    Tools& t = tools();
    // Brings the constant to eV, the unit in which the correction energies are summed.
    t.k_pep = peptk / t.c.ev2kcal;
    npep = 0;
    const auto typed = [&](std::int32_t a, std::string_view upper, std::string_view lower) {
        return types[a - 1] == upper || types[a - 1] == lower;
    };
    for (std::int32_t n = 1; n <= natoms; ++n) {
        if (!typed(n, "N", "n"))
            continue;
        std::int32_t c = 0, o = 0, nb = 0, x[2] = {0, 0};
        for (std::int32_t j = 1; j <= natoms; ++j) {
            // Waters are dropped before the distance is computed, since they cannot belong to an
            // amide.
            if (j == n || is_water(types[j - 1]))
                continue;
            const double r = distance(n, j, xyz, pbc);
            if (r >= 1.8)
                continue;
            if (typed(j, "C", "c")) {
                // A later matching carbon replaces an earlier one. Clearing o here keeps the
                // oxygen tied to the carbon that was kept.
                c = j;
                o = 0;
                for (std::int32_t k = 1; k <= natoms; ++k)
                    if (k != j && typed(k, "O", "o") && distance(j, k, xyz, pbc) < 1.8)
                        o = k;
            } else if (nb < 2 && (sa::get_z(j) != 1 || r < 1.3)) {
                // Takes the first two remaining neighbours; a hydrogen must be closer than 1.3.
                // The nb < 2 test also keeps the index inside x.
                x[nb++] = j;
            }
        }
        if (c == 0 || o == 0 || nb < 2)
            continue;
        // Checked for both entries of the group before either is written, so the list never ends
        // in half a group: with 4 entries stored, 6 must fit.
        if (npep + 2 > sa::max_pep()) {
            units::write(out, "(a,i8,a,i8,a)",
                         {" SEBOMD ERROR: the amide search needs at least ", npep + 2,
                          " torsion entries; the list holds ", sa::max_pep(),
                          " (a third of the atoms)"});
            ierror = 1;
            return;
        }
        // Both torsions run x-N-C-O and differ only in the substituent on the nitrogen.
        for (const std::int32_t xa : x) {
            ++npep;
            const std::int32_t atoms[4] = {xa, n, c, o};
            for (std::int32_t s = 1; s <= 4; ++s)
                sa::put_pep(npep, s, atoms[s - 1]);
        }
    }
}

// Returns the distance and the unit vector pointing from j to i, which fixes the gradient signs in
// apply_se_corrections. The two atoms need distinct positions, because r divides u.
void getrij(std::int32_t i, std::int32_t j, const double* xyz, std::int32_t pbc, double& r,
            double u[3]) {
    const double* xi = xyz + 3 * (i - 1);
    // A copy of atom j, so moving it to another image leaves the caller's coordinates unchanged.
    double xj[3] = {xyz[3 * (j - 1)], xyz[3 * (j - 1) + 1], xyz[3 * (j - 1) + 2]};
    if (pbc != 0)
        se_pbcxyz(i, j, xj[0], xj[1], xj[2]);
    double r2 = 0;
    for (int k = 0; k < 3; ++k) {
        u[k] = xi[k] - xj[k];
        r2 += u[k] * u[k];
    }
    r = std::sqrt(r2);
    for (int k = 0; k < 3; ++k)
        u[k] /= r;
}

// Sums the Gaussians of both atoms' elements, so a pair of like atoms counts the same set twice.
// The energy is in eV, but its derivative by r is already in kcal/mol per length unit of r, as in
// the other two pair terms.
Term computegauss(std::int32_t i, std::int32_t j, double r) {
    const Tools& t = tools();
    double s = 0, ds = 0;
    for (const std::int32_t z : {sa::get_z(i), sa::get_z(j)})
        for (int k = 1; k <= t.n_gauss; ++k) {
            const double d = r - t.cgauss(k, z), arg = t.bgauss(k, z) * d * d;
            // exp(-25) is about 1.4e-11, so the terms left out are negligible; energy and
            // derivative skip them together.
            if (arg >= 25.0)
                continue;
            const double e = t.agauss(k, z) * std::exp(-arg);
            s += e;
            ds += -2.0 * t.bgauss(k, z) * d * e;
        }
    const double zz = sa::get_zeff(i) * sa::get_zeff(j);
    // The derivative follows the quotient rule for zz * s(r) / r.
    return {zz * s / r, t.c.ev2kcal * (zz * ds / r - zz * s / (r * r))};
}

// Evaluates a exp(-b rho) + c6/rho^6 + c8/rho^8 + c10/rho^10 in atomic units, with rho the
// distance in bohr.
Term computepif(std::int32_t i, std::int32_t j, double r, std::int32_t set) {
    const Constants& c = tools().c;
    const auto p = se_corrections_params::getpifparams(sa::get_z(i), sa::get_z(j), set);
    const double rho = r / c.bohr2ang, ex = std::exp(-p.b * rho);
    const double r2 = 1.0 / (rho * rho), r6 = r2 * r2 * r2, r8 = r6 * r2, r10 = r8 * r2;
    const double e = c.hartree2ev * (p.a * ex + p.c6 * r6 + p.c8 * r8 + p.c10 * r10);
    // The bracket is the derivative by rho; dividing by bohr2ang turns it into one by r.
    const double de = c.hartree2ev * c.ev2kcal / c.bohr2ang *
                      (-p.a * p.b * ex - (6 * p.c6 * r6 + 8 * p.c8 * r8 + 10 * p.c10 * r10) / rho);
    return {e, de};
}

Term computemais(std::int32_t i, std::int32_t j, double r, std::int32_t set) {
    const Constants& c = tools().c;
    const auto p = se_corrections_params::getmaisparams(sa::get_z(i), sa::get_z(j), set);
    const double rho = r / c.bohr2ang;
    double e = 0, de = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const double d = p.c[k] - rho, g = p.a[k] * std::exp(-p.b[k] * d * d);
        e += g;
        // Positive because d is centre minus distance and falls as rho grows; computegauss
        // measures d the other way round and has a minus sign.
        de += g * 2.0 * p.b[k] * d;
    }
    return {c.hartree2ev * e, c.hartree2ev * c.ev2kcal / c.bohr2ang * de};
}

// Adds one torsion to the running energy and gradient. The gradient comes from central
// differences: two torsion evaluations for each of the 12 coordinates, made by moving xyz in
// place, so nothing else may read xyz meanwhile.
void comppep(std::int32_t p, std::int32_t pbc, double* xyz, double& epep, double* grad) {
    constexpr double h = 1.0e-8;
    const std::array<std::int32_t, 4> atoms = sa::get_pep(p);
    epep += torsion_energy(pbc, xyz, atoms);
    const double to_kcal = tools().c.ev2kcal;
    for (const std::int32_t a : atoms)
        for (int k = 0; k < 3; ++k) {
            double& x = xyz[3 * (a - 1) + k];
            const double x0 = x;
            x = x0 - h;
            const double em = torsion_energy(pbc, xyz, atoms);
            x = x0 + h;
            const double ep = torsion_energy(pbc, xyz, atoms);
            // Restores the saved value instead of taking h off again, which could leave a rounding
            // error in the coordinate.
            x = x0;
            // (em - ep) / 2h is minus the slope, so subtracting it adds the true gradient,
            // converted from eV to kcal/mol.
            grad[3 * (a - 1) + k] -= (em - ep) / (2.0 * h) * to_kcal;
        }
}

} // namespace se_corrections_tools

// ---------------------------------------------------------------------------------------------
namespace se_corrections_module {

const State& state() {
    return corr_state();
}

// Resets the switches, stores the inputs and then runs the amide search and the pair typing. An
// error in the search returns before any typing, with both pair switches still off.
void secorr_init(std::int32_t natoms, std::int32_t ctype, std::int32_t pepcorr, double peptk,
                 std::int32_t let_pm3, const std::int32_t* atnum, const double* zcore_of_z,
                 const Word4* types, const Per_element<4>& k, const Per_element<4>& l,
                 const Per_element<4>& m, std::int32_t pbc, const double* xyz, double hartree2ev,
                 double bohr2ang, double ev2kcal, std::int32_t& ierror) {
    namespace ct = se_corrections_tools;
    State& s = corr_state();
    s.natoms = natoms;
    s.if_pbc = pbc;
    ct::putconstants(hartree2ev, bohr2ang, ev2kcal);
    s.dopif = s.domais = s.dopep = 0;
    s.npep = 0;
    for (std::int32_t i = 1; i <= natoms; ++i) {
        // Elements and core charges go in first: the amide search and both typings read the
        // elements back from these arrays.
        sa::put_z(i, atnum[i - 1]);
        sa::put_zeff(i, zcore_of_z[atnum[i - 1]]);
    }
    if (pepcorr != 0) {
        ct::lookfor_pep(natoms, xyz, peptk, pbc, types, s.npep, ierror);
        if (ierror != 0)
            return;
        const std::string dashes = " " + std::string(59, '-') + " ";
        units::write_line(out, dashes);
        units::write_line(out, "                   peptide correction ");
        units::write_line(out, "");
        if (s.npep > 0) {
            // Two torsions were stored per group, so 6 entries are reported as 3 groups.
            units::write(out, "(a,i10)",
                         {" Number of amide group(s) found for MM corection:", s.npep / 2});
            s.dopep = 1;
        } else {
            units::write_line(out, " NO amide group found for MM corection");
        }
        units::write_line(out, "");
        units::write_line(out, dashes);
    }
    if (ctype == 1 || ctype == 2) {
        s.dopif = 1;
        ct::initpif(natoms, ctype, let_pm3, types, k, l, m, ierror);
    } else if (ctype == 3 || ctype == 4) {
        s.domais = 1;
        ct::initmais(natoms, ctype, let_pm3, k, l, m, types, ierror);
    } else if (ctype != 0) {
        // An unknown ctype is only reported: ierror stays as it was and no pair correction is
        // switched on.
        units::write(out, "(a,i5)", {"Problem with SE correction option, ctype = ", ctype});
    }
}

// Overwrites all its outputs, so the caller adds them to its own totals. Energies are in eV,
// gradient and virial in kcal/mol units. xyz is not const because comppep moves atoms for a
// moment; the torsion term adds nothing to vir.
void apply_se_corrections(double* xyz, double& epair, double& epep, double* grad, double vir[3]) {
    namespace ct = se_corrections_tools;
    const State& s = corr_state();
    epair = epep = 0.0;
    vir[0] = vir[1] = vir[2] = 0.0;
    std::fill_n(grad, 3 * s.natoms, 0.0);
    if (s.dopif != 0 || s.domais != 0) {
        for (std::int32_t i = 2; i <= s.natoms; ++i)
            for (std::int32_t j = 1; j < i; ++j) {
                const std::int32_t c = sa::get_interaction(i, j);
                // Class 0 pairs keep their Gaussian terms and receive no potential.
                if (c == 0)
                    continue;
                double r = 0, u[3];
                ct::getrij(i, j, xyz, s.if_pbc, r, u);
                const ct::Term g = ct::computegauss(i, j, r);
                // The class is the parameter set number given at typing, so it has to come from
                // the typing that matches the active switch.
                const ct::Term p =
                    s.dopif != 0 ? ct::computepif(i, j, r, c) : ct::computemais(i, j, r, c);
                // Adds the new potential and takes out the Gaussian term it replaces, which
                // assumes that the energy being corrected contains that term.
                epair += p.e - g.e;
                const double d = p.de - g.de;
                for (int k = 0; k < 3; ++k) {
                    // u points from j to i, so a positive slope d gives i the gradient +d u and j
                    // the opposite; the pair's contributions cancel in the sum.
                    grad[3 * (i - 1) + k] += d * u[k];
                    grad[3 * (j - 1) + k] -= d * u[k];
                    // The diagonal of separation times gradient: r u[k] is the separation along k
                    // and d u[k] the gradient there.
                    vir[k] += u[k] * u[k] * r * d;
                }
            }
    }
    if (s.dopep != 0)
        for (std::int32_t p = 1; p <= s.npep; ++p)
            ct::comppep(p, s.if_pbc, xyz, epep, grad);
}

} // namespace se_corrections_module

// ---------------------------------------------------------------------------------------------
void se_corrections_info_from_kestro(std::int32_t& pepcorr, std::int32_t& ctype, double& peptk) {
    const auto& o = sebomd_module::sebomd_obj;
    pepcorr = o.peptcorr != 0 ? 1 : 0;
    ctype = o.ctype;
    peptk = o.peptk;
}

// Prepares the corrections for the system in se_fulsys. For ctype 1 or 2 se_inter_init must have
// run before, or no pair would be corrected.
void setupsecorrections(const Word4* types, std::int32_t& ierror) {
    const std::int32_t n = se_fulsys.natoms;
    // The library set-up allocates the arrays for the system; a caller of the entry alone gets
    // them here.
    if (!sa::allocated())
        sa::init_sebomd_arrays(n);
    // Arrays larger than the system are accepted; smaller ones would be overrun by the typing
    // loops.
    if (sa::natoms() < n) {
        units::write(out, "(a,i8,a,i8,a)",
                     {" SEBOMD ERROR: the correction arrays hold ", sa::natoms(),
                      " atoms, the system has ", n, ""});
        ierror = 1;
        return;
    }
    std::int32_t pepcorr = 0, ctype = 0;
    double peptk = 0;
    se_corrections_info_from_kestro(pepcorr, ctype, peptk);
    // The amide search looks across images by residue centres: those of this call.
    if (pepcorr != 0 && se_logic.pbc != 0)
        se_setbox();
    const Se_param& p = se_param;
    // The 0 after peptk is let_pm3, so a missing parameter pair is reported as an error here
    // instead of being left to PM3. The three numbers near the end are the hartree-to-eV,
    // bohr-to-angstrom and eV-to-kcal/mol factors.
    se_corrections_module::secorr_init(n, ctype, pepcorr, peptk, 0, se_fulsys.atnum.data(),
                                       se_elemnt().zcore.data(), types, p.gauss_k, p.gauss_l,
                                       p.gauss_m, se_logic.pbc, se_xyzcrd.xyz.data(), 27.21,
                                       0.529177249, 23.061, ierror);
}

// Makes the next se_inter_init number the molecules afresh. sebomd_arrays is not touched, so its
// size still has to suit the next system.
void se_corrections_reset() {
    tools() = Tools{};
    inter() = Inter{};
    corr_state() = se_corrections_module::State{};
}

} // namespace kestro::sebomd

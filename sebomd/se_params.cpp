/*
 * Builds one parameter table per Hamiltonian from the NDDO engine's built-in rows and makes the
 * selected one current. The tables and the element data are created on first use in function-local
 * statics and are constant afterwards. se_getpar copies the selected table into the shared
 * se_param and derives the overlap prefactors from it. se_check_parameters reads that same record,
 * so it has to run after se_getpar. Throughout, a zero one-centre s energy marks an element
 * without parameters.
 */
#include "sebomd/se_params.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "kestro/core/fatal.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "sebomd/se_records.h"
#include "xjq/qm2_atom_params.h"
#include "xjq/qm2_parameters.h"

namespace kestro::sebomd {
namespace {

namespace qp = qm2_parameters;

// The NDDO engine's built-in rows, never a run's tables (those may carry a user's file).
const qp::Tables& nddo_rows() {
    // The initialiser runs once, even if several threads arrive together, and the reference
    // returned stays valid for the rest of the run.
    static const std::unique_ptr<qp::Tables> t = [] {
        auto p = std::make_unique<qp::Tables>();
        qp::built_in_tables(*p);
        return p;
    }();
    return *t;
}

// One element's row of a set: one-centre values, exponents, resonance, core terms, the multipole
// model and the isolated-atom energy. Rows the set does not hold stay empty.
void copy_row(Se_param& p, Se_pddg* pddg, const qp::Parameter_set& s, int z, int gaussians,
              bool elec_eng) {
    const qp::Tables& t = nddo_rows();
    // A zero uss means the set has no row for the element. Returning early leaves ucore(1, z) at
    // zero, which is the value se_check_parameters tests for.
    if (s.uss(z) == 0.0)
        return;
    p.ucore(1, z) = s.uss(z);
    p.ucore(2, z) = s.upp(z);
    p.zeta(1, z) = s.s_orb_exp(z);
    p.zeta(2, z) = s.p_orb_exp(z);
    p.beta(1, z) = s.betas(z);
    p.beta(2, z) = s.betap(z);
    p.gss(z) = s.gss(z);
    p.gpp(z) = s.gpp(z);
    p.gsp(z) = s.gsp(z);
    p.gp2(z) = s.gp2(z);
    p.hsp(z) = s.hsp(z);
    p.alpha(z) = s.alp(z);
    p.eheat(z) = t.heat_of_form(z);
    // The caller's cap limits the Gaussian terms: 0 drops them altogether for MNDO, and 2 keeps at
    // most two for PM3. An element with fewer terms keeps its own number.
    const int terms = std::min(s.num_fn(z), gaussians);
    for (int k = 1; k <= terms; ++k) {
        p.gauss_k(k, z) = s.fn1(k, z);
        p.gauss_l(k, z) = s.fn2(k, z);
        p.gauss_m(k, z) = s.fn3(k, z);
    }
    // The charge separations and additive terms are not copied but computed from the one-centre
    // integrals and exponents, so they follow any change to those, such as the added boron row.
    const qm2_load_params::Multipole m = qm2_load_params::multipole_parameters(
        z, s.gss(z), s.gpp(z), s.gp2(z), s.hsp(z), s.s_orb_exp(z), s.p_orb_exp(z), t.nsshell(z));
    p.dd(1, z) = m.dd;
    p.dd(2, z) = m.qq;
    const double rho[3] = {m.am, m.ad, m.aq};
    // Stored as half the reciprocal, so 0.25 becomes 2.0. A zero stays zero instead of dividing by
    // zero.
    for (int k = 0; k < 3; ++k)
        p.addterm(k + 1, z) = rho[k] != 0.0 ? 0.5 / rho[k] : 0.0;
    // Either the energy tabulated with the set or one computed from the orbital occupations and
    // one-centre integrals. Only the PDDG fill asks for the tabulated one.
    p.eisol(z) =
        elec_eng ? s.elec_eng(z)
                 : qm2_load_params::eisol_formula(t.ios(z), t.iop(z), s.uss(z), s.upp(z), s.gss(z),
                                                  s.gsp(z), s.gpp(z), s.gp2(z), s.hsp(z));
    if (pddg != nullptr)
        for (int k = 1; k <= 2; ++k) {
            pddg->pddg_pa(k, z) = k == 1 ? s.pddgc1(z) : s.pddgc2(z);
            pddg->pddg_da(k, z) = k == 1 ? s.pddge1(z) : s.pddge2(z);
        }
}

// Element symbols in capitals and standard atomic weights (u) by atomic number 0..83.
constexpr std::array<std::string_view, nelem + 1> symbols{
    "XX", "H ", "HE", "LI", "BE", "B ", "C ", "N ", "O ", "F ", "NE", "NA", "MG", "AL",
    "SI", "P ", "S ", "CL", "AR", "K ", "CA", "SC", "TI", "V ", "CR", "MN", "FE", "CO",
    "NI", "CU", "ZN", "GA", "GE", "AS", "SE", "BR", "KR", "RB", "SR", "Y ", "ZR", "NB",
    "MO", "TC", "RU", "RH", "PD", "AG", "CD", "IN", "SN", "SB", "TE", "I ", "XE", "CS",
    "BA", "LA", "CE", "PR", "ND", "PM", "SM", "EU", "GD", "TB", "DY", "HO", "ER", "TM",
    "YB", "LU", "HF", "TA", "W ", "RE", "OS", "IR", "PT", "AU", "HG", "TL", "PB", "BI"};
// Entry 0 is a placeholder so that the atomic number is the index. se_elemnt replaces some of
// these values, so read masses from there.
constexpr std::array<double, nelem + 1> standard_weights{
    0.0,     1.0079,   4.0026, 6.941,    9.0122,  10.811,   12.0107, 14.0067,  15.9994, 18.9984,
    20.1797, 22.9898,  24.305, 26.9815,  28.0855, 30.9738,  32.065,  35.453,   39.948,  39.0983,
    40.078,  44.9559,  47.867, 50.9415,  51.9961, 54.938,   55.845,  58.9332,  58.6934, 63.546,
    65.409,  69.723,   72.64,  74.9216,  78.96,   79.904,   83.798,  85.4678,  87.62,   88.9059,
    91.224,  92.9064,  95.94,  98.0,     101.07,  102.9055, 106.42,  107.8682, 112.411, 114.818,
    118.71,  121.76,   127.6,  126.9045, 131.293, 132.9055, 137.327, 138.9055, 140.116, 140.9077,
    144.24,  145.0,    150.36, 151.964,  157.25,  158.9253, 162.5,   164.9303, 167.259, 168.9342,
    173.04,  174.967,  178.49, 180.9479, 183.84,  186.207,  190.23,  192.217,  195.078, 196.9666,
    200.59,  204.3833, 207.2,  208.9804};

// The AM1 set with its boron row (Dewar, Jie and Zoebisch, Organometallics 7, 513 (1988)), which
// the NDDO engine's rows leave empty.
qp::Parameter_set with_am1_boron(const qp::Parameter_set& am1) {
    // Works on a copy, because the argument is the shared built-in set and has to stay unchanged.
    qp::Parameter_set s = am1;
    constexpr int b = 5;
    s.uss(b) = -34.49287;
    s.upp(b) = -22.631525;
    s.s_orb_exp(b) = 1.611709;
    s.p_orb_exp(b) = 1.555385;
    s.betas(b) = -9.599114;
    s.betap(b) = -6.273757;
    s.alp(b) = 2.446909;
    s.gss(b) = 10.59;
    s.gpp(b) = 8.86;
    s.gsp(b) = 9.56;
    s.gp2(b) = 7.86;
    s.hsp(b) = 1.81;
    const double k[3] = {0.182613, 0.118587, -0.07328}, l[3] = {6.0, 6.0, 5.0},
                 m[3] = {0.727592, 1.466639, 1.570975};
    // Needed for the terms below to take effect, since copy_row reads no more than num_fn of them.
    s.num_fn(b) = 3;
    for (int i = 0; i < 3; ++i) {
        s.fn1(i + 1, b) = k[i];
        s.fn2(i + 1, b) = l[i];
        s.fn3(i + 1, b) = m[i];
    }
    return s;
}

// The table index is the integer value of the Hamiltonian, so each enumerator must lie in 0..6.
// Adding a Hamiltonian means enlarging the array.
struct Built {
    Se_param table[7];
    Se_pddg pddg;
};

const Built& built() {
    static const std::unique_ptr<Built> b = [] {
        auto r = std::make_unique<Built>();
        const qp::Tables& t = nddo_rows();
        // The pddg flag does two things: it passes the PDDG record to be filled, and it selects
        // tabulated isolated-atom energies. Listing an element whose row is empty has no effect,
        // as copy_row returns at once.
        const auto fill = [&](Hamiltonian h, const qp::Parameter_set& s,
                              std::initializer_list<int> zs, int gaussians, bool pddg = false) {
            for (const int z : zs)
                copy_row(r->table[static_cast<int>(h)], pddg ? &r->pddg : nullptr, s, z, gaussians,
                         pddg);
        };
        fill(Hamiltonian::mndo, t.mndo,
             {1, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 30, 32, 35, 50, 53, 80, 82}, 0);
        fill(Hamiltonian::am1, with_am1_boron(t.am1),
             {1, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 30, 32, 35, 53, 80}, 4);
        fill(Hamiltonian::pm3, t.pm3, {1,  4,  6,  7,  8,  9,  11, 12, 13, 14, 15, 16, 17, 30, 31,
                                       32, 33, 34, 35, 48, 49, 50, 51, 52, 53, 80, 81, 82, 83},
             2);
        fill(Hamiltonian::rm1, t.rm1, {1, 6, 7, 8, 9, 15, 16, 17, 35, 53}, 4);
        // AM1/d-PhoT: its own H and O, AM1 for the others, no phosphorus.
        fill(Hamiltonian::am1dphot, t.am1d, {1, 8}, 4);
        // Adds to the table already holding H and O. The two element lists do not overlap, so
        // neither call overwrites the other's rows.
        fill(Hamiltonian::am1dphot, t.am1, {6, 7, 9, 16, 17, 35, 53}, 4);
        fill(Hamiltonian::pm3pddg, t.pddgpm3, {1, 6, 7, 8, 9, 15, 16, 17, 35, 53}, 4, true);
        // AM1/d-CB1: no complete rows on hand; every element counts as missing. AM1 Li and Be
        // and PM3 Na have no rows either: the sets at hand for them go with pairwise core-core
        // terms that these tables have no room for.
        return r;
    }();
    return *b;
}

} // namespace

const Se_param& builtin_table(Hamiltonian h) {
    return built().table[static_cast<int>(h)];
}

const Se_pddg& se_param7_pddg() {
    return built().pddg;
}

// Builds the per-element data once for atomic numbers 0 to nelem. Entry 0 gets zero orbitals and
// zero charge, so code may look up an atom with atomic number 0 without a special case.
const Se_elemnt& se_elemnt() {
    static const Se_elemnt e = [] {
        Se_elemnt r;
        for (int z = 0; z <= nelem; ++z) {
            const std::size_t i = static_cast<std::size_t>(z);
            const std::string_view sym = symbols[i];
            r.elsymb[i] = {sym[0], sym[1]};
            r.nqn[i] = z == 0    ? 0
                       : z <= 2  ? 1
                       : z <= 10 ? 2
                       : z <= 18 ? 3
                       : z <= 36 ? 4
                       : z <= 54 ? 5
                                 : 6;
            // Valence electrons: the main-group count, d blocks up to 11 and the lanthanides
            // up to 16; noble gases 0 but helium 2.
            int zc_ = 0;
            // Each branch subtracts the closed shells below. Iron (26) gives 26 - 18 = 8, zinc is
            // fixed at 2, and bromine (35) gives 35 - 28 = 7 because its filled d shell counts as
            // core. Past the lanthanides, 72 gives 4, 79 gives 11 and 83 gives 5.
            if (z == 1 || z == 2)
                zc_ = z;
            else if (z <= 10)
                zc_ = z == 10 ? 0 : z - 2;
            else if (z <= 18)
                zc_ = z == 18 ? 0 : z - 10;
            else if (z <= 36)
                zc_ = z == 36 ? 0 : z <= 29 ? z - 18 : z == 30 ? 2 : z - 28;
            else if (z <= 54)
                zc_ = z == 54 ? 0 : z <= 47 ? z - 36 : z == 48 ? 2 : z - 46;
            else if (z <= 56)
                zc_ = z - 54;
            else if (z == 57 || z == 71)
                zc_ = 3;
            else if (z <= 70)
                zc_ = z - 54;
            else
                zc_ = z <= 79 ? z - 68 : z == 80 ? 2 : z - 78;
            r.zcore[i] = zc_;
            // Helium and potassium keep their core charge but get no valence electrons, in step
            // with their zero orbital count below.
            r.nvalel[i] = z == 2 || z == 19 ? 0 : zc_;
            // One s orbital for hydrogen, none for the listed elements and an sp set of four for
            // the rest, transition metals included; no element here gets d orbitals.
            r.natorb[i] = z == 1 ? 1
                          : z == 0 || z == 2 || z == 10 || z == 18 || z == 19 || z == 36 || z == 54
                              ? 0
                              : 4;
            // Lanthanum to lutetium get mass 0 whatever the weight table says.
            double mass = (z >= 57 && z <= 71) ? 0.0 : standard_weights[i];
            switch (z) {
            case 6:
                mass = 12.011;
                break;
            case 8:
                mass = 15.99994;
                break;
            case 16:
                mass = 32.06;
                break;
            default:
                break;
            }
            // Going through float rounds the mass to single precision before it is stored as a
            // double, so 12.011 is held as about 12.0109997. Comparing it with the double literal
            // would fail.
            r.atmass[i] = static_cast<double>(static_cast<float>(mass));
        }
        return r;
    }();
    return e;
}

void se_getpar() {
    const Se_logic& l = se_logic;
    const Se_param* from = nullptr;
    // The order is the precedence: if several flags are set, the first in this list wins, so MNDO
    // goes before AM1 and PM3 comes last.
    const std::pair<std::int32_t, Hamiltonian> order[] = {
        {l.mndo, Hamiltonian::mndo},       {l.am1, Hamiltonian::am1},
        {l.rm1, Hamiltonian::rm1},         {l.am1dphot, Hamiltonian::am1dphot},
        {l.am1dcb1, Hamiltonian::am1dcb1}, {l.pm3pddg, Hamiltonian::pm3pddg},
        {l.pm3, Hamiltonian::pm3}};
    for (const auto& [on, which] : order)
        if (on != 0) {
            from = &builtin_table(which);
            break;
        }
    // Without a flag, se_param and se_ovraux both keep what they held.
    if (from == nullptr)
        return;
    // The tables hold zeros where a Hamiltonian has no Gaussian terms, so nothing of an earlier
    // Hamiltonian stays behind.
    Se_param& p = se_param;
    p = *from;
    const Se_elemnt& e = se_elemnt();
    for (int z = 1; z <= nelem; ++z) {
        const int n = e.nqn[static_cast<std::size_t>(z)];
        // This is the shell prefactor zeta^(n + 1/2) / sqrt(2) that sto_overlap takes as c1 and
        // c2. For n = 1 and zeta = 4 it is 8 * 0.7071 = 5.657. copy_row sets no d exponent, so the
        // d entry comes out as 0. It must be recomputed whenever the exponents in se_param change.
        for (int l0 = 0; l0 <= std::min(n, 2); ++l0)
            se_ovraux(l0 + 1, z) = std::pow(p.zeta(l0 + 1, z), n + 0.5) * 0.7071067811865476;
    }
}

// Calls mexit at the first atom whose element has no row in the current table, after printing its
// position and atomic number.
void se_check_parameters(std::int32_t natoms, const std::int32_t* atnum) {
    for (std::int32_t i = 1; i <= natoms; ++i) {
        const std::int32_t z = atnum[i - 1];
        if (z == 0)
            continue; // an atom without orbitals takes part in nothing
        // The range tests come first so that ucore is never indexed with an atomic number outside
        // 1..nelem.
        if (z < 0 || z > nelem || se_param.ucore(1, z) == 0.0) {
            units::write_line(6, "");
            units::write(6, "(' ERROR: NO PARAMETER FOR ATOM ',i6,' (ATOMIC NUMBER =',i3,')')",
                         {i, z});
            mexit(6, 1);
        }
    }
}

} // namespace kestro::sebomd

/*
 * Builds the per-element parameter tables of the semi-empirical methods in one Tables record and
 * then adapts them to the method chosen for the run. built_in clears the record, loads the data
 * lists and adds the values common to the methods, the citation numbers and the extra tables of
 * the corrections. initializeparameter does this on the shared tables object, raises orbital
 * counts, swaps in the special zinc set if asked and applies the user's parameters at the end. The
 * order matters because later steps read or overwrite what earlier ones stored. Tables are indexed
 * by atomic number from 1, the raw data arrays from 0.
 */
#include "xjq/qm2_parameters.h"

#include <initializer_list>
#include <string_view>

#include "xjq/element_orbital_index.h"
#include "xjq/parameter_reader.h"
#include "xjq/qm2_parameters_data.h"

namespace kestro::qm2_parameters {
namespace {

using data::Field;
using data::Set;

// The reference is into t itself, so writes through it change the record. The return after the
// switch is reached by a value outside the listed cases.
Parameter_set& set_of(Tables& t, Set s) {
    switch (s) {
    case Set::mndo:
        return t.mndo;
    case Set::mndod:
        return t.mndod;
    case Set::am1:
        return t.am1;
    case Set::am1d:
        return t.am1d;
    case Set::pm3:
        return t.pm3;
    case Set::pm3carb1:
        return t.pm3carb1;
    case Set::pm3znb:
        return t.pm3znb;
    case Set::pddgpm3:
        return t.pddgpm3;
    case Set::pddgpm3_08:
        return t.pddgpm3_08;
    case Set::pddgmndo:
        return t.pddgmndo;
    case Set::rm1:
        return t.rm1;
    case Set::pm6:
        return t.pm6;
    }
    return t.mndo;
}

// Covers the fields with one real value per element. The fields stored as an integer or by term
// give a null pointer, and store_entry handles those before it gets here. A new field needs a case
// in one of the two functions, because the default branch of store_entry dereferences this result.
Element_table<double>* real_table(Parameter_set& p, Field f) {
    switch (f) {
    case Field::uss:
        return &p.uss;
    case Field::upp:
        return &p.upp;
    case Field::udd:
        return &p.udd;
    case Field::betas:
        return &p.betas;
    case Field::betap:
        return &p.betap;
    case Field::betad:
        return &p.betad;
    case Field::gss:
        return &p.gss;
    case Field::gsp:
        return &p.gsp;
    case Field::gpp:
        return &p.gpp;
    case Field::gp2:
        return &p.gp2;
    case Field::hsp:
        return &p.hsp;
    case Field::gdd:
        return &p.gdd;
    case Field::s_orb_exp:
        return &p.s_orb_exp;
    case Field::p_orb_exp:
        return &p.p_orb_exp;
    case Field::d_orb_exp:
        return &p.d_orb_exp;
    case Field::s_orb_exp_tail:
        return &p.s_orb_exp_tail;
    case Field::p_orb_exp_tail:
        return &p.p_orb_exp_tail;
    case Field::d_orb_exp_tail:
        return &p.d_orb_exp_tail;
    case Field::rho_core:
        return &p.rho_core;
    case Field::alp:
        return &p.alp;
    case Field::gnn:
        return &p.gnn;
    case Field::pddgc1:
        return &p.pddgc1;
    case Field::pddgc2:
        return &p.pddgc2;
    case Field::pddge1:
        return &p.pddge1;
    case Field::pddge2:
        return &p.pddge2;
    case Field::elec_eng:
        return &p.elec_eng;
    case Field::eisol:
        return &p.eisol;
    case Field::f0sd:
        return &p.f0sd;
    case Field::g2sd:
        return &p.g2sd;
    default:
        return nullptr;
    }
}

// Data entries hold their value as a real number, so the count num_fn is cast back to an integer.
// The fn tables take the term number before the element; term is not used for the other fields. If
// two entries name the same slot, the later one stays.
void store_entry(Tables& t, const data::Entry& e) {
    Parameter_set& p = set_of(t, e.set);
    switch (e.field) {
    case Field::num_fn:
        p.num_fn(e.z) = static_cast<std::int32_t>(e.value);
        return;
    case Field::fn1:
        p.fn1(e.term, e.z) = e.value;
        return;
    case Field::fn2:
        p.fn2(e.term, e.z) = e.value;
        return;
    case Field::fn3:
        p.fn3(e.term, e.z) = e.value;
        return;
    default:
        (*real_table(p, e.field))(e.z) = e.value;
    }
}

// The symbol table is searched with two-character names, so one-letter symbols get a trailing
// blank: "H" is looked up as "H ".
std::int32_t z_of(std::string_view symbol) {
    return elementorbitalindex::getatomicnumber(symbol.size() == 1 ? std::string(symbol) + " "
                                                                   : std::string(symbol));
}

// Overwrites whatever the slot held, so defaults have to be set before the exceptions.
void set_for(Element_table<std::int32_t>& t, std::initializer_list<std::string_view> symbols,
             std::int32_t value) {
    for (const std::string_view s : symbols)
        t(z_of(s)) = value;
}

// Flags are raised here and not lowered; clearing them is left to the reset in built_in.
void set_flags(Element_table<bool>& t, std::initializer_list<std::string_view> symbols) {
    for (const std::string_view s : symbols)
        t(z_of(s)) = true;
}

// Values that depend on the element and not on the method. The loop sets the common case, ios 2
// and four orbitals, and the lists further down replace it, so the loop has to come first. The
// orbital counts are a starting point that initializeparameter may raise for some methods.
void shared_tables(Tables& t) {
    const auto& period = elementorbitalindex::spprincipalquantumnumber;
    for (int z = 1; z <= nelements; ++z) {
        t.nsshell(z) = period[static_cast<std::size_t>(z - 1)];
        t.heat_of_form(z) = data::heat_of_form[static_cast<std::size_t>(z - 1)];
        t.ios(z) = 2;
        t.natomic_orbs(z) = 4;
    }
    // Valence electrons: groups 1-11 their group number (La 3, Ce-Yb 4-16), group 12 two,
    // groups 13-17 the group number less ten, noble gases none.
    const std::pair<int, int> runs[] = {{1, 1}, {3, 4}, {11, 12}, {19, 29}, {37, 47}, {55, 56}};
    // Each run counts up from 1 at its first element: in {19, 29} potassium gets 1 and copper 29 -
    // 19 + 1 = 11.
    for (const auto& [first, last] : runs)
        for (int z = first; z <= last; ++z)
            t.core_chg(z) = z - first + 1;
    t.core_chg(57) = 3;
    // Cerium (58) gets 4 and ytterbium (70) 16; the next loop starts again at 3 for element 71 and
    // reaches 11 at gold (79).
    for (int z = 58; z <= 70; ++z)
        t.core_chg(z) = z - 54;
    for (int z = 71; z <= 79; ++z)
        t.core_chg(z) = z - 68;
    for (const int z : {30, 48, 80})
        t.core_chg(z) = 2;
    // Each block of six runs from group 13 to the noble gas. Oxygen is first 5 with k 3, so it
    // gets 6 valence electrons and iop 4; neon, with k 5, gets 0 electrons but iop 6.
    for (const int first : {5, 13, 31, 49, 81})
        for (int k = 0; k < 6; ++k) {
            t.core_chg(first + k) = k < 5 ? k + 3 : 0;
            t.iop(first + k) = k + 1;
        }
    // Helium lies outside the six-element blocks, so its zero is set separately.
    t.core_chg(2) = 0;
    set_for(t.ios,
            {"H", "Li", "Na", "K", "Rb", "Cs", "Cr", "Cu", "Nb", "Mo", "Ru", "Rh", "Ag", "W", "Pt",
             "Au"},
            1);
    set_for(t.ios, {"Ne", "Ar", "Kr", "Xe", "Rn", "Pd", "Ce", "Pr", "Nd", "Pm", "Sm"}, 0);
    t.natomic_orbs(1) = t.natomic_orbs(2) = 1;
    // The ranges stop before group 12, so zinc, cadmium and mercury keep the four orbitals of the
    // default.
    for (const auto& [first, last] : {std::pair{21, 29}, {39, 47}, {71, 79}})
        for (int z = first; z <= last; ++z)
            t.natomic_orbs(z) = 9;
    // Lanthanum to ytterbium get 8; for PM6, lanthanum is raised to 9 later.
    for (int z = 57; z <= 70; ++z)
        t.natomic_orbs(z) = 8;
}

// Numbers the literature source of each element in each method's set. Equal numbers mean the same
// source, so the mndod and am1d lists reuse those of mndo and am1 for many elements. Elements not
// listed keep the value from the reset. pm3znb is absent because its number is set in
// zinc_of_pm3znb.
void citation_indexes(Tables& t) {
    auto& mndo = t.mndo.ref_index;
    set_for(mndo, {"H", "C", "N", "O"}, 1);
    set_for(mndo, {"Li"}, 2);
    set_for(mndo, {"Be", "F"}, 3);
    set_for(mndo, {"B"}, 4);
    set_for(mndo, {"Al"}, 5);
    set_for(mndo, {"Si"}, 6);
    set_for(mndo, {"P"}, 7);
    set_for(mndo, {"S"}, 8);
    set_for(mndo, {"Cl"}, 9);
    set_for(mndo, {"Zn"}, 10);
    set_for(mndo, {"Ge"}, 11);
    set_for(mndo, {"Br"}, 12);
    set_for(mndo, {"Sn"}, 13);
    set_for(mndo, {"I"}, 14);
    set_for(mndo, {"Hg"}, 15);
    set_for(mndo, {"Pb"}, 16);
    set_for(mndo, {"Na"}, 101);
    auto& am1 = t.am1.ref_index;
    set_for(am1, {"H", "C", "N", "O"}, 17);
    set_for(am1, {"F", "Cl", "Br", "I"}, 18);
    set_for(am1, {"Al"}, 19);
    set_for(am1, {"Si"}, 20);
    set_for(am1, {"P"}, 21);
    set_for(am1, {"S"}, 22);
    set_for(am1, {"Zn"}, 23);
    set_for(am1, {"Ge"}, 24);
    set_for(am1, {"Hg"}, 25);
    set_for(am1, {"Mg"}, 103);
    auto& pm3 = t.pm3.ref_index;
    set_for(pm3, {"H", "C", "N", "O", "F", "Al", "Si", "P", "S", "Cl", "Br", "I"}, 26);
    set_for(pm3,
            {"Be", "Mg", "Zn", "Ga", "Ge", "As", "Se", "Cd", "In", "Sn", "Sb", "Te", "Hg", "Tl",
             "Pb", "Bi"},
            27);
    set_for(pm3, {"Fe"}, 32);
    set_for(t.pm3carb1.ref_index, {"H", "O"}, 28);
    auto& pddg = t.pddgpm3.ref_index;
    set_for(pddg, {"H", "C", "N", "O"}, 29);
    set_for(pddg, {"F", "Cl", "Br", "I"}, 30);
    set_for(pddg, {"P", "S"}, 31);
    set_for(t.pddgpm3_08.ref_index, {"H", "C", "N", "O"}, 34);
    auto& pddgmndo = t.pddgmndo.ref_index;
    set_for(pddgmndo, {"H", "C", "N", "O"}, 29);
    set_for(pddgmndo, {"F", "Cl", "Br"}, 30);
    set_for(t.rm1.ref_index, {"H", "C", "N", "O", "F", "P", "S", "Cl", "Br", "I"}, 33);
    auto& mndod = t.mndod.ref_index;
    set_for(mndod, {"H", "C", "N", "O"}, 1);
    set_for(mndod, {"Li"}, 2);
    set_for(mndod, {"Be", "F"}, 3);
    set_for(mndod, {"B"}, 4);
    set_for(mndod, {"Ge"}, 11);
    set_for(mndod, {"Sn"}, 13);
    set_for(mndod, {"Pb"}, 16);
    set_for(mndod, {"Na", "Mg", "Si", "P", "S", "Cl", "Zn", "Br", "Cd", "I", "Hg"}, 101);
    auto& am1d = t.am1d.ref_index;
    set_for(am1d, {"C", "N"}, 17);
    set_for(am1d, {"F", "Cl", "Br", "I"}, 18);
    set_for(am1d, {"Al"}, 19);
    set_for(am1d, {"Si"}, 20);
    set_for(am1d, {"S"}, 22);
    set_for(am1d, {"Zn"}, 23);
    set_for(am1d, {"Ge"}, 24);
    set_for(am1d, {"Hg"}, 25);
    set_for(am1d, {"H", "O", "P"}, 102);
    set_for(am1d, {"Mg"}, 104);
    // Reads the support flags, so these must be loaded before this function runs.
    for (int z = 1; z <= nelements; ++z)
        if (t.pm6.supported(z))
            t.pm6.ref_index(z) = 35;
}

// Three correction terms for each of the pairs H-H, O-H, Cl-H, O-O and Cl-O. The heavier element
// comes first, as in (8, 1, k); nothing is stored under the order (1, 8, k). No Cl-Cl terms are
// entered although chlorine is flagged as supported.
void pm3_mais(Tables& t) {
    set_flags(t.supported_pm3mais, {"H", "O", "Cl"});
    struct Term {
        int a, b, k;
        double alpha, beta, gamma;
    };
    const Term terms[] = {
        {1, 1, 1, 0.009851, 1.376611, 3.297249},   {1, 1, 2, 0.248658, 0.812525, 1.17037},
        {1, 1, 3, 0.195242, 10.759699, 1.1778},    {8, 1, 1, 1.0380054, 2.017471, 2.184459},
        {8, 1, 2, -1.162334, 1.851292, 2.147501},  {8, 1, 3, -1.084972, 1.221409, 0.280095},
        {17, 1, 1, -6.731307, 5.429595, 1.151939}, {17, 1, 2, 6.678218, 5.892119, 1.176673},
        {17, 1, 3, -0.250426, 0.43412, 0.445505},  {8, 8, 1, -184.976043, 1.164736, 0.641029},
        {8, 8, 2, 188.095991, 1.143302, 0.640013}, {8, 8, 3, 2.029969, 4.52865, 1.365028},
        {17, 8, 1, 0.483247, 3.653024, 2.404136},  {17, 8, 2, -0.042831, 1.320588, 3.989375},
        {17, 8, 3, -1.795162, 2.111719, 1.052972},
    };
    for (const Term& e : terms) {
        t.alpab_pm3mais(e.a, e.b, e.k) = e.alpha;
        t.betab_pm3mais(e.a, e.b, e.k) = e.beta;
        t.gamab_pm3mais(e.a, e.b, e.k) = e.gamma;
    }
}

// Scale factors for two variants, with two slots per element. Just hydrogen has a non-zero second
// slot. Sulphur belongs to the second variant alone, so its f1 and f2 are zero while f1x2, f2x2
// and rho are filled.
void modified_interface(Tables& t) {
    set_flags(t.supported_pm3mmx, {"H", "C", "N", "O"});
    set_flags(t.supported_pm3mmx2, {"H", "C", "N", "O", "S"});
    struct Row {
        int z;
        double f1[2], f2[2], f1x2[2], f2x2[2], rho;
    };
    const Row rows[] = {
        {1, {3.4, 2.2}, {3.6, 2.7}, {3.147, 3.04}, {3.21, 3.748}, -0.293},
        {6, {3.4, 0}, {3.9, 0}, {2.915, 0}, {3.577, 0}, 0.931},
        {7, {2.9, 0}, {3.4, 0}, {2.852, 0}, {3.997, 0}, 0.395},
        {8, {3.6, 0}, {3.6, 0}, {2.682, 0}, {4.015, 0}, 0.875},
        {16, {0, 0}, {0, 0}, {3.289, 0}, {2.392, 0}, 0.268},
    };
    for (const Row& r : rows) {
        for (int slot = 1; slot <= 2; ++slot) {
            t.scale_f1_pm3mmx(slot, r.z) = r.f1[slot - 1];
            t.scale_f2_pm3mmx(slot, r.z) = r.f2[slot - 1];
            t.scale_f1_pm3mmx2(slot, r.z) = r.f1x2[slot - 1];
            t.scale_f2_pm3mmx2(slot, r.z) = r.f2x2[slot - 1];
        }
        t.rho_pm3mmx2(r.z) = r.rho;
    }
}

// Having a row is what marks an element as supported, so a new element needs its full set of
// values here. The zq, dq and qq columns are zero except for fluorine and chlorine.
void opnq(Tables& t) {
    struct Row {
        int z;
        double s, z0, zq, d0, dq, q0, qq, neff;
    };
    const Row rows[] = {
        {1, 5.2423, 3.078201, 0, 1.745835, 0, 0, 0, 0.824},
        {6, 21.308085, 2.486688, 0, 8.554845, 0, 0, 0, 2.657},
        {7, 24.833864, 2.535777, 0, 10.759963, 0, 0, 0, 3.187},
        {8, 21.730536, 2.599015, 0, 8.526693, 0, 0, 0, 3.663},
        {9, 7.2, 2.75, -0.37, 3.759, -0.66858, 0, -0.66858, 4.086},
        {17, 16.1, 2.15, -0.26, 14.71, -0.90135, 81.69, -0.90135, 5.551},
    };
    for (const Row& r : rows) {
        t.qxd_supported(r.z) = true;
        t.qxd_s(r.z) = r.s;
        t.qxd_z0(r.z) = r.z0;
        t.qxd_zq(r.z) = r.zq;
        t.qxd_d0(r.z) = r.d0;
        t.qxd_dq(r.z) = r.dq;
        t.qxd_q0(r.z) = r.q0;
        t.qxd_qq(r.z) = r.qq;
        t.qxd_neff(r.z) = r.neff;
    }
}

void built_in(Tables& t) {
    // Starting from an empty record makes a repeated call independent of the last one: raised
    // orbital counts, copied zinc values and user parameters do not carry over.
    t = Tables{};
    // This default comes before the data entries so that an entry for the same field can replace
    // it.
    for (int z = 1; z <= nelements; ++z)
        t.am1d.gnn(z) = 1.0;
    for (const data::Entry& e : data::entries)
        store_entry(t, e);
    for (const data::Support& s : data::support)
        set_of(t, s.set).supported(s.z) = s.supported;
    // Every supported PM6 element is first taken to have an alp value, then the listed exceptions
    // are cleared. Swapping the two loops would set those exceptions again.
    for (int z = 1; z <= nelements; ++z)
        t.pm6_alp_present(z) = t.pm6.supported(z);
    for (const std::int16_t z : data::pm6_without_alp)
        t.pm6_alp_present(z) = false;
    // Pairs are stored in the order a, b given by the list, without a second write for b, a.
    for (const data::Pair& p : data::pm6_pairs) {
        t.alpab_pm6(p.a, p.b) = p.alpha;
        t.xab_pm6(p.a, p.b) = p.x;
    }
    // The calls from here on write separate tables, but citation_indexes depends on the PM6
    // support flags loaded above.
    shared_tables(t);
    citation_indexes(t);
    pm3_mais(t);
    modified_interface(t);
    opnq(t);
}

// Nine orbitals are one s, three p and five d functions.
void raise_orbitals(Tables& t, std::initializer_list<std::string_view> symbols) {
    set_for(t.natomic_orbs, symbols, 9);
}

// Copies the special zinc values over those of the plain PM3 set, so code that reads t.pm3 picks
// them up without a test of its own. Fields not in the lists, such as num_fn, keep the PM3 value.
// Both sets must be loaded before this runs.
void zinc_of_pm3znb(Tables& t) {
    constexpr int zn = 30;
    Parameter_set& p = t.pm3;
    const Parameter_set& q = t.pm3znb;
    for (Element_table<double> Parameter_set::*f :
         {&Parameter_set::uss, &Parameter_set::upp, &Parameter_set::betas, &Parameter_set::betap,
          &Parameter_set::gss, &Parameter_set::gpp, &Parameter_set::gsp, &Parameter_set::gp2,
          &Parameter_set::hsp, &Parameter_set::s_orb_exp, &Parameter_set::p_orb_exp,
          &Parameter_set::alp})
        (p.*f)(zn) = (q.*f)(zn);
    // Two terms are copied for each fn table; any further term would stay as PM3 has it.
    for (Term_table Parameter_set::*f :
         {&Parameter_set::fn1, &Parameter_set::fn2, &Parameter_set::fn3})
        for (int term = 1; term <= 2; ++term)
            (p.*f)(term, zn) = (q.*f)(term, zn);
    t.pm3znb.ref_index(zn) = 36;
}

} // namespace

// Gives the tables before any choice of method: orbital counts are the defaults, PM3 zinc is
// unchanged and no user parameters are applied.
void built_in_tables(Tables& t) {
    built_in(t);
}

// Works on the shared tables object, so a call replaces the values that all its readers see. The
// method tests are separate ifs, not alternatives, and more than one may apply.
void initializeparameter(const qmmm_qmtheorymodule::Qmtheorytype& qmtheory) {
    Tables& t = tables;
    built_in(t);
    // Phosphorus, for example, has 4 orbitals after built_in and 9 once this method, AM1/d or PM6
    // is chosen. Elements not listed keep their default count.
    if (qmtheory.MNDO_D != 0)
        raise_orbitals(t, {"Al", "Si", "P", "S", "Cl", "Br", "I"});
    if (qmtheory.AM1_D != 0)
        raise_orbitals(t, {"Mg", "P"});
    // Transition metals are not listed because shared_tables already gives them 9.
    if (qmtheory.PM6 != 0)
        raise_orbitals(t, {"Al", "Si", "P", "S", "Cl", "As", "Se", "Br", "Sb", "Te", "I", "La"});
    if (qmtheory.PM3_ZNB != 0)
        zinc_of_pm3znb(t);
    // Comes last so that the user's parameters are applied to the tables as adapted to the method,
    // copied zinc values included; an earlier call could have its changes overwritten.
    parameterreader::apply_user_parameters(t, qmtheory);
}

} // namespace kestro::qm2_parameters

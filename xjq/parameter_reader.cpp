/*
 * Reads a user's file of parameter overrides into memory and writes them over the built-in
 * semi-empirical tables. readparameterfile fills the two globals that the counting and lookup
 * functions read, and apply_user_parameters then runs the entries through the key lists of the
 * flagged methods. The read has to come before the apply, and the apply before the tables are
 * copied into per-atom or per-type arrays. A key that no list holds changes nothing and gives no
 * message.
 */
#include "xjq/parameter_reader.h"

#include <cmath>
#include <functional>
#include <string>

#include "lib/ffmt_read.h"
#include "lib/units.h"
#include "xjq/element_orbital_index.h"
#include "xjq/qm2_parameters.h"
#include "xjq/utilities.h"

namespace kestro::parameterreader {
namespace {

constexpr int unit = 21;

// Key, symbol and value of one line (its first 80 characters); false when the line does not
// hold them.
bool read_entry(const std::string& line, Parameterentry& e) {
    std::string key, symbol;
    double value = 0;
    ffmt::Text_line_source src({line.substr(0, std::min<std::size_t>(line.size(), 80))});
    try {
        ffmt::read_list(src, {&key, &symbol, &value});
    } catch (const std::exception&) {
        return false;
    }
    // NaN and infinity are refused here so that they do not reach the tables.
    if (key.empty() || symbol.empty() || !std::isfinite(value))
        return false;
    // Only the first eight characters count, just enough for QXD_NEFF, so a longer word with that
    // start matches too.
    e.key = utilitiesmodule::upcase(key.substr(0, 8));
    e.symbol = symbol.substr(0, 2);
    e.atomic_number = elementorbitalindex::getatomicnumber(e.symbol.view());
    e.value = value;
    return true;
}

} // namespace

void readparameterfile(std::string_view filename) {
    // Cleared before the early returns, so that a failed open cannot leave the entries of an
    // earlier file in force.
    parameterfileexisting = false;
    parameterentries.clear();
    const std::string name(trim_right(filename));
    if (name.empty())
        return;
    std::string error;
    if (!units::open(unit, name, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind, &error))
        return;
    // Entries gather in a local list and reach the globals only after the loop, so an exception on
    // the way leaves those empty, not half filled.
    std::vector<Parameterentry> read;
    std::string line;
    while (units::read_line(unit, line)) {
        Parameterentry e;
        if (!read_entry(line, e))
            break;
        // A bare END already fails the three-item parse above; this test stops at an END line that
        // also carries a symbol and a value.
        if (e.key.trimmed() == "END")
            break;
        // A kept entry has an atomic number of at least 1, which apply_method uses as a table
        // index without a further test.
        if (e.atomic_number < 1)
            continue;
        read.push_back(e);
    }
    units::close(unit);
    parameterentries = std::move(read);
    parameterfileexisting = !parameterentries.empty();
}

std::int32_t getnumberparameterentries() {
    return parameterfileexisting ? static_cast<std::int32_t>(parameterentries.size()) : 0;
}

Parameterentry getparameterentry(std::int32_t index) {
    // Entry 1 is element 0 of the vector. The default entry has atomic number -1 and must not
    // index a table.
    if (index < 1 || index > getnumberparameterentries())
        return Parameterentry{};
    return parameterentries[static_cast<std::size_t>(index - 1)];
}

namespace {

using qm2_parameters::Element_table;
using qm2_parameters::Parameter_set;
using qm2_parameters::Tables;
using Real = Element_table<double> Parameter_set::*;

// Joins a name in the user's file to a pointer to member, so one key list can serve the
// Parameter_set of several methods.
struct Key {
    std::string_view name;
    Real table;
};

constexpr Key k_uss{"USS", &Parameter_set::uss}, k_upp{"UPP", &Parameter_set::upp},
    k_udd{"UDD", &Parameter_set::udd}, k_betas{"BETAS", &Parameter_set::betas},
    k_betap{"BETAP", &Parameter_set::betap}, k_betad{"BETAD", &Parameter_set::betad},
    k_gss{"GSS", &Parameter_set::gss}, k_gpp{"GPP", &Parameter_set::gpp},
    k_gsp{"GSP", &Parameter_set::gsp}, k_gp2{"GP2", &Parameter_set::gp2},
    k_hsp{"HSP", &Parameter_set::hsp}, k_gdd{"GDD", &Parameter_set::gdd},
    k_zs{"ZS", &Parameter_set::s_orb_exp}, k_zp{"ZP", &Parameter_set::p_orb_exp},
    k_zd{"ZD", &Parameter_set::d_orb_exp}, k_zst{"ZST", &Parameter_set::s_orb_exp_tail},
    k_zpt{"ZPT", &Parameter_set::p_orb_exp_tail}, k_zdt{"ZDT", &Parameter_set::d_orb_exp_tail},
    k_pocord{"POCORD", &Parameter_set::rho_core}, k_alp{"ALP", &Parameter_set::alp},
    k_gnn{"GNN", &Parameter_set::gnn}, k_pddgc1{"PDDGC1", &Parameter_set::pddgc1},
    k_pddgc2{"PDDGC2", &Parameter_set::pddgc2}, k_pddge1{"PDDGE1", &Parameter_set::pddge1},
    k_pddge2{"PDDGE2", &Parameter_set::pddge2};

// Keys of a method: real families, then whether the Gaussian keys and NUM_FN follow, in the
// order the method tests them.
struct Method_keys {
    std::vector<Key> before_fn;
    bool gaussians;
    std::vector<Key> after_fn;
};

// Holds s and p keys only: under MNDO, PM3, AM1 and the PDDG methods a UDD or ZD line matches
// nothing.
const std::vector<Key> mndo_keys = {k_uss, k_upp, k_betas, k_betap, k_gss, k_gpp,
                                    k_gsp, k_gp2, k_hsp,   k_zs,    k_zp,  k_alp};

// Family and term number together form the key: FN23 is family FN2, term 3, and sets fn2(3, z).
void apply_gaussians(Parameter_set& p, const Parameterentry& e, int z) {
    const char* families[] = {"FN1", "FN2", "FN3"};
    qm2_parameters::Term_table Parameter_set::*tables[] = {&Parameter_set::fn1, &Parameter_set::fn2,
                                                           &Parameter_set::fn3};
    // FN11, FN21, FN31, FN12, ... in the order the methods test them.
    for (int term = 1; term <= 4; ++term)
        for (int f = 0; f < 3; ++f)
            qm2_parameters::setupuserparameter(std::string(families[f]) + std::to_string(term),
                                               (p.*tables[f])(term, z), e);
}

// Offers one entry to each key of the method; the names are distinct, so at most one target
// changes.
void apply_method(Parameter_set& p, const Method_keys& keys, const Parameterentry& e) {
    const int z = e.atomic_number;
    for (const Key& k : keys.before_fn)
        qm2_parameters::setupuserparameter(k.name, (p.*k.table)(z), e);
    if (keys.gaussians)
        apply_gaussians(p, e, z);
    for (const Key& k : keys.after_fn)
        qm2_parameters::setupuserparameter(k.name, (p.*k.table)(z), e);
    // The count arrives as a real and is truncated after adding 0.25, so 2.9999999 and 3.7 both
    // give 3.
    if (keys.gaussians && padded_equal(e.key.trimmed(), "NUM_FN"))
        p.num_fn(z) = static_cast<std::int32_t>(e.value + 0.25);
}

} // namespace

void apply_user_parameters(Tables& t, const qmmm_qmtheorymodule::Qmtheorytype& q) {
    const std::int32_t n = getnumberparameterentries();
    if (n == 0)
        return;
    const Method_keys mndo{mndo_keys, false, {}};
    const Method_keys pm3{mndo_keys, true, {}};
    const Method_keys pddg{mndo_keys, true, {k_pddgc1, k_pddgc2, k_pddge1, k_pddge2}};
    const Method_keys mndod{{k_uss, k_upp, k_udd,    k_betas, k_betap, k_betad, k_gss,
                             k_gpp, k_gdd, k_gsp,    k_gp2,   k_hsp,   k_zs,    k_zp,
                             k_zd,  k_alp, k_pocord, k_zst,   k_zpt,   k_zdt},
                            false,
                            {}};
    const Method_keys am1d{{k_uss, k_upp, k_udd, k_betas, k_betap, k_betad, k_gss,
                            k_gpp, k_gdd, k_gsp, k_gp2,   k_hsp,   k_zs,    k_zp,
                            k_zd,  k_alp, k_zst, k_zpt,   k_zdt,   k_gnn,   k_pocord},
                           true,
                           {}};
    const Method_keys pm6{{k_uss, k_upp, k_udd, k_betas, k_betap, k_betad, k_gss, k_gpp, k_gsp,
                           k_gp2, k_hsp, k_zs, k_zp, k_zd, k_alp, k_zst, k_zpt, k_zdt, k_pocord},
                          true,
                          {}};
    // AM1 shares the PM3 key list but writes to its own tables. A method with no row here takes
    // only the OPNQ keys.
    const std::pair<std::int32_t, std::pair<Parameter_set*, const Method_keys*>> methods[] = {
        {q.MNDO, {&t.mndo, &mndo}},        {q.PM3, {&t.pm3, &pm3}},
        {q.PDDG_PM3, {&t.pddgpm3, &pddg}}, {q.PDDG_PM3_08, {&t.pddgpm3_08, &pddg}},
        {q.AM1, {&t.am1, &pm3}},           {q.MNDO_D, {&t.mndod, &mndod}},
        {q.AM1_D, {&t.am1d, &am1d}},       {q.PM6, {&t.pm6, &pm6}},
    };
    for (const auto& [flag, method] : methods) {
        if (flag == 0)
            continue;
        // Entries go in file order, so when a key and element occur twice the later line stands.
        for (std::int32_t i = 1; i <= n; ++i)
            apply_method(*method.first, *method.second, getparameterentry(i));
    }
    const std::pair<std::string_view, Element_table<double>*> opnq[] = {
        {"QXD_S", &t.qxd_s},   {"QXD_Z0", &t.qxd_z0},     {"QXD_ZQ", &t.qxd_zq},
        {"QXD_D0", &t.qxd_d0}, {"QXD_DQ", &t.qxd_dq},     {"QXD_Q0", &t.qxd_q0},
        {"QXD_QQ", &t.qxd_qq}, {"QXD_NEFF", &t.qxd_neff},
    };
    for (std::int32_t i = 1; i <= n; ++i) {
        const Parameterentry e = getparameterentry(i);
        for (const auto& [key, table] : opnq)
            qm2_parameters::setupuserparameter(key, (*table)(e.atomic_number), e);
    }
}

} // namespace kestro::parameterreader

namespace kestro::qm2_parameters {

// The entry's key is upcased again but the other key is compared as given, so callers must pass it
// in upper case. Without a match the target keeps its value.
void setupuserparameter(std::string_view key, double& target,
                        const parameterreader::Parameterentry& entry) {
    if (padded_equal(utilitiesmodule::upcase(entry.key.view()), key))
        target = entry.value;
}

} // namespace kestro::qm2_parameters

/*
 * Adds a charge-dependent van der Waals term between QM atoms and listed MM atoms to the Fock
 * matrix, and sums the Lennard-Jones energy of the same pairs. opnq_setup fills the type tables
 * and the exclusion lists and marks the saved type records stale. opnq_fock rebuilds those records
 * when needed, sums every supported QM atom over the pair list, adds the charge derivative to the
 * Fock diagonal and stores both energies in the shared record. The two atom-pair functions give
 * the same terms with gradients for one pair, but read the saved records without refreshing them,
 * so refresh or a Fock build must come first.
 */
#include "xjq/opnq.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/parms.h"
#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/qm2_parameters.h"

namespace kestro::opnq {
namespace {

constexpr double bohr = 1.8897259885789233; // per A
constexpr double ev_per_hartree = 27.21;
constexpr double ev_per_kcal = 0.043363253978578556;

// Effective electron numbers and the g factors of the elements up to calcium.
constexpr double neff_of[21] = {0, 0.824, 0, 0, 0, 0, 2.657, 3.187, 3.663, 0, 0,
                                0, 0,     0, 0, 0, 0, 5.551, 0,     0,     0};
// Indexed by atomic number like the table above. A zero electron number there makes lj2opnq leave
// the element without a term.
constexpr double g_of[21] = {0, 0.00395, 0, 0, 0, 0, 0.20636, 0.18738, 0.17208, 0, 0,
                             0, 0,       0, 0, 0, 0, 0.18944, 0,       0,       0};

// lj2opnq leaves neff at 0 whenever it cannot map a type, so this one field tells whether the
// whole record is usable.
bool has_parameters(const Mm_record& r) {
    return r.neff > 0;
}

// Also false for NaN and infinity, which the divisions and powers of a one-sided Lennard-Jones
// term can produce.
bool positive_finite(double v) {
    return std::isfinite(v) && v > 0;
}

double distance(const Point3& a, const Point3& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

Switch switch_of_record() {
    const auto& o = qmmm_module::qmmm_opnq;
    return {o.switch_on != 0, o.switch_lo, o.switch_hi};
}

Point3 point(const double* x) {
    return {x[0], x[1], x[2]};
}

// Tests the type against the saved records as well as the flag table, so callers may index both
// without a further check. Records not yet built therefore fail here.
std::int32_t checked_type(std::int32_t atom) {
    const auto& o = qmmm_module::qmmm_opnq;
    if (atom < 1 || atom > o.atom_type.size())
        aass("OPNQ atom within the type list", __FILE__, __LINE__);
    const std::int32_t t = o.atom_type(atom);
    if (t < 1 || t > o.type_flag.size() || static_cast<std::size_t>(t) > mm_opnq_list_saved.size())
        aass("OPNQ Lennard-Jones type within the type tables", __FILE__, __LINE__);
    return t;
}

// What one pair-list entry brings: its parameters, charge and Lennard-Jones type.
struct Mm_site {
    Opnq_atom atom;
    double radius, depth;
    // False when the Lennard-Jones type has no usable radius and depth, or its element has no
    // parameters.
    bool covered;
};

Mm_site mm_site(std::int32_t k) {
    const auto& o = qmmm_module::qmmm_opnq;
    const auto& s = qmmm_module::qmmm_struct;
    const std::int32_t t = checked_type(s.qm_mm_pair_list(k));
    const Mm_record& rec = mm_opnq_list_saved[static_cast<std::size_t>(t - 1)];
    const std::int32_t z = o.type_atomic_number(t);
    // An unresolved type has atomic number 0 and gets core charge 0 instead of an index below the
    // table.
    const double core =
        z >= 1 && z <= qm2_parameters::nelements ? qm2_parameters::tables.core_chg(z) : 0;
    // Entries are x, y, z, q counted from 1, so site 3 has its charge at entry 12, while its
    // coordinates start at offset 8 from the data pointer.
    const double q = s.pair_mm_xyzq(4 * std::int64_t{k});
    // The zeros stand where qm_atom puts zq, dq, q0 and qq: the parameters of an MM atom do not
    // change with its charge.
    return {{q, rec.k, rec.zeta, 0, rec.alpha, 0, 0, 0, rec.neff, core},
            o.type_radius(t),
            o.type_depth(t),
            o.type_flag(t) != 0 && has_parameters(rec)};
}

bool qm_supported(std::int32_t i) {
    const auto& p = qmmm_module::qm2_params;
    return p.opnq_supported(qmmm_module::qmmm_struct.qm_atom_type_index(i)) != 0;
}

// The parameters are looked up by type t, but the core charge by the QM entry i itself.
Opnq_atom qm_atom(std::int32_t i, double q) {
    const auto& p = qmmm_module::qm2_params;
    const std::int32_t t = qmmm_module::qmmm_struct.qm_atom_type_index(i);
    return {q,
            p.opnq_s(t),
            p.opnq_z0(t),
            p.opnq_zq(t),
            p.opnq_d0(t),
            p.opnq_dq(t),
            p.opnq_q0(t),
            p.opnq_qq(t),
            p.opnq_neff(t),
            p.atom_core_chg(i)};
}

// Radius and well depth of the Lennard-Jones type of QM entry i.
std::pair<double, double> qm_lj(std::int32_t i) {
    const auto& o = qmmm_module::qmmm_opnq;
    const std::int32_t t = checked_type(qmmm_module::qmmm_struct.qm_atom_number_list(i));
    return {o.type_radius(t), o.type_depth(t)};
}

// The lists lie back to back, and atom j owns the elements from start j - 1 up to, but not
// including, start j. With starts 0, 2, 2, 5 the second atom has no exclusions and the third has
// three. An index beyond the starts, as before any setup, gives an empty list.
std::span<const std::int32_t> excluded_of(std::int32_t j) {
    if (static_cast<std::size_t>(j) >= excluded_first.size())
        return {};
    const auto first = static_cast<std::size_t>(excluded_first[static_cast<std::size_t>(j - 1)]);
    const auto last = static_cast<std::size_t>(excluded_first[static_cast<std::size_t>(j)]);
    return std::span<const std::int32_t>(excluded_atoms).subspan(first, last - first);
}

// The list holds atom numbers, so the pair entry is first translated into one. The binary search
// relies on the sorting done in exclusions.
bool excluded_pair(std::int32_t iqm, std::int32_t jmm) {
    const auto list = excluded_of(iqm);
    return std::binary_search(list.begin(), list.end(),
                              qmmm_module::qmmm_struct.qm_mm_pair_list(jmm));
}

Point3 qm_position(std::int32_t i) {
    return point(qmmm_module::qmmm_struct.qm_positions.data() + 3 * std::int64_t{i - 1});
}

Point3 mm_position(std::int32_t k) {
    return point(qmmm_module::qmmm_struct.pair_mm_xyzq.data() + 4 * std::int64_t{k - 1});
}

void check_qm_entry(std::int32_t iqm) {
    if (iqm < 1 || iqm > qmmm_module::qmmm_struct.nquant)
        aass("OPNQ QM atom among the QM atoms without link atoms", __FILE__, __LINE__);
}

void check_pair_entry(std::int32_t jmm) {
    if (jmm < 1 || jmm > qmmm_module::qmmm_struct.qm_mm_pair_count)
        aass("OPNQ pair entry within the pair list", __FILE__, __LINE__);
}

// The pair-list sites of the current Fock build, gathered once per build.
struct Site_store {
    std::vector<Opnq_atom> atom;
    std::vector<double> radius, depth;
    // Bytes rather than vector<bool>, whose packed elements have no addresses that a view could
    // use.
    std::vector<std::uint8_t> covered;
};
Site_store store;

// Each QM atom's exclusions, both those it lists and those listing it.
void exclusions(const Setup_input& in) {
    const auto& s = qmmm_module::qmmm_struct;
    const std::int32_t nq = std::max(s.nquant, 0);
    std::vector<std::vector<std::int32_t>> per_qm(static_cast<std::size_t>(nq));
    // Maps an atom number to its position among the QM atoms, with 0 for atoms outside the region;
    // the slot for atom 0 stays unused.
    std::vector<std::int32_t> qm_index(static_cast<std::size_t>(in.natom) + 1, 0);
    for (std::int32_t j = 1; j <= nq; ++j) {
        const std::int32_t a = s.qm_atom_number_list(j);
        if (a < 1 || a > in.natom)
            aass("QM atom numbers within the system", __FILE__, __LINE__);
        qm_index[static_cast<std::size_t>(a)] = j;
    }
    if (!in.numex.empty() && static_cast<std::int64_t>(in.numex.size()) < in.natom)
        aass("an exclusion count for every atom", __FILE__, __LINE__);
    std::size_t at = 0;
    // The exclusion list is one run over all atoms, so the atoms outside the QM region must be
    // walked too, or the position for later atoms would be wrong.
    for (std::int32_t a = 1; a <= in.natom && !in.numex.empty(); ++a) {
        const std::int32_t count = in.numex[static_cast<std::size_t>(a - 1)];
        if (count < 0 || at + static_cast<std::size_t>(count) > in.natex.size())
            aass("exclusion counts within the exclusion list", __FILE__, __LINE__);
        for (std::int32_t e = 0; e < count; ++e, ++at) {
            const std::int32_t b = in.natex[at];
            if (b < 1 || b > in.natom)
                continue; // the placeholder of an atom without exclusions
            // A pair is recorded for whichever of its ends is a QM atom. If QM atom 5 lists 9 and
            // MM atom 3 lists 5, the list of atom 5 receives both 9 and 3; a pair of two QM atoms
            // goes into both lists.
            if (const std::int32_t j = qm_index[static_cast<std::size_t>(a)]; j > 0)
                per_qm[static_cast<std::size_t>(j - 1)].push_back(b);
            if (const std::int32_t j = qm_index[static_cast<std::size_t>(b)]; j > 0)
                per_qm[static_cast<std::size_t>(j - 1)].push_back(a);
        }
    }
    // Starting from a single 0 and appending one end per QM atom gives nquant + 1 starts. An atom
    // without exclusions repeats the previous value.
    excluded_first.assign(1, 0);
    excluded_atoms.clear();
    for (auto& list : per_qm) {
        // Sorting serves twice: unique removes only neighbouring duplicates, and the later lookups
        // are binary searches.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        excluded_atoms.insert(excluded_atoms.end(), list.begin(), list.end());
        excluded_first.push_back(static_cast<std::int32_t>(excluded_atoms.size()));
    }
}

} // namespace

// The record is cleared first, so every early return leaves neff at 0 and the type without a term.
// The radius is in Å and the depth in kcal/mol.
void lj2opnq(std::int32_t z, double r, double eps, Mm_record& rec) {
    rec = {};
    if (z < 1 || z > 20)
        return;
    const double neff = neff_of[z], g = g_of[z];
    if (neff <= 0 || !positive_finite(r) || !positive_finite(eps))
        return;
    rec.k = 9.442292940115 * std::pow(r, 2.82083644658535) * std::pow(eps, 0.411072836373204);
    rec.zeta =
        3.78925426936423 * std::pow(r, -0.724935124427059) * std::pow(eps, -0.0192103969646589);
    // Two like atoms attract with 2 eps (2r)^6 = 128 eps r^6. Setting this, reduced by the factor
    // 1 - g, equal to 3/4 sqrt(neff) alpha^1.5 gives the 512 and the 3 here. Radius and depth are
    // converted to bohr and hartree on the way, so alpha is in atomic units.
    rec.alpha = std::pow(
        eps * std::pow(bohr * r, 6) * 512 * (1 - g) / 627.48981 / (3 * std::sqrt(neff)), 2.0 / 3.0);
    rec.neff = neff;
}

void initialize() {
    const auto& o = qmmm_module::qmmm_opnq;
    const std::int64_t natom = std::max<std::int64_t>(o.atom_type.size(), 0);
    const std::int64_t ntypes = std::max<std::int64_t>(o.type_flag.size(), 0);
    // Kept as the reference that refresh compares the current types with.
    type_list_saved.assign(o.atom_type.data(), o.atom_type.data() + natom);
    mm_opnq_list_saved.assign(static_cast<std::size_t>(ntypes), Mm_record{});
    for (std::int32_t t = 1; t <= ntypes; ++t) {
        const std::int32_t z = o.type_atomic_number(t);
        if (z >= 1 && z <= 20)
            lj2opnq(z, o.type_radius(t), o.type_depth(t),
                    mm_opnq_list_saved[static_cast<std::size_t>(t - 1)]);
    }
    initialized = 1;
}

// Only the atom types are compared; new radii or depths under the same types are noticed because
// opnq_setup resets the flag. The lengths are compared before the contents, since std::equal runs
// over the saved length and would read past a shorter current list.
void refresh() {
    const auto& o = qmmm_module::qmmm_opnq;
    const std::int64_t natom = std::max<std::int64_t>(o.atom_type.size(), 0);
    const bool same =
        initialized == 1 && static_cast<std::int64_t>(type_list_saved.size()) == natom &&
        std::equal(type_list_saved.begin(), type_list_saved.end(), o.atom_type.data());
    if (!same)
        initialize();
}

// Takes positions in Å and returns eV, eV per electron and, for the QM atom, eV/Å. The outputs are
// zeroed first, so a pair beyond the switching range simply contributes nothing.
void pair_energy(const Opnq_atom& qm, const Opnq_atom& mm, const Point3& xq, const Point3& xm,
                 const Switch& sw, double& e, double& dedn, Point3* g) {
    e = 0;
    dedn = 0;
    if (g)
        *g = {0, 0, 0};
    const double r = distance(xq, xm);
    double s = 1, ds = 0;
    if (sw.on) {
        opnq_switching::switchoff(r, sw.r_on, sw.r_off, s, &ds);
        // The switch works in Å, so its slope is per Å; dividing makes it per bohr like the
        // gradient gh it is combined with below.
        ds /= bohr;
    }
    if (s == 0)
        return;
    double eh = 0, de_dqa = 0, de_dqb = 0;
    evdwmod::vdw_ij(qm, mm, bohr * r, eh, de_dqa, de_dqb);
    e = ev_per_hartree * s * eh;
    // The charge is the core charge minus the electron population, so the derivative by population
    // has the opposite sign of the one by charge.
    dedn = -ev_per_hartree * s * de_dqa;
    if (!g)
        return;
    const Point3 pa{bohr * xq[0], bohr * xq[1], bohr * xq[2]};
    const Point3 pb{bohr * xm[0], bohr * xm[1], bohr * xm[2]};
    Point3 gh{};
    evdwmod::vdw_ij_dri(qm, mm, pa, pb, gh);
    // The product rule: the switched gradient plus the energy times the slope of the switch. The
    // distance grows as the QM atom moves away from xm, hence the minus sign. The closing factor
    // turns hartree/bohr into eV/Å.
    for (int c = 0; c < 3; ++c) {
        double v = s * gh[c];
        if (ds != 0)
            v += eh * (-ds / r) * (xm[c] - xq[c]);
        (*g)[c] = v * ev_per_hartree * bohr;
    }
}

void lj_pair_energy(double r_qm, double eps_qm, double r_mm, double eps_mm, const Point3& xq,
                    const Point3& xm, const Switch& sw, double& e, Point3* g) {
    e = 0;
    if (g)
        *g = {0, 0, 0};
    const double r = distance(xq, xm);
    double s = 1, ds = 0;
    if (sw.on)
        opnq_switching::switchoff(r, sw.r_on, sw.r_off, s, &ds);
    if (s == 0)
        return;
    // Radii add and depths combine by the geometric mean: depths 0.1 and 0.4 give 0.2. At r = rm
    // the ratio is 1 and the unswitched energy is -eps.
    const double rm = r_qm + r_mm, eps = std::sqrt(eps_qm * eps_mm);
    const double x2 = (rm / r) * (rm / r), x6 = x2 * x2 * x2;
    const double elj = eps * (x6 * x6 - 2 * x6);
    e = ev_per_kcal * s * elj;
    if (!g)
        return;
    // The slope of the bracket above with respect to r; it vanishes at r = rm. Lengths stay in Å
    // throughout, so unlike pair_energy no bohr factor appears.
    const double delj = 12 * eps * (x6 - x6 * x6) / r;
    const double de = ev_per_kcal * (ds * elj + s * delj);
    for (int c = 0; c < 3; ++c)
        (*g)[c] = -(xm[c] - xq[c]) / r * de;
}

// Both energies are summed over the same pairs, so the Lennard-Jones sum matches exactly the pairs
// that received the new term. Null gradient pointers skip the force part, which a Fock build does
// not need.
Atom_sums atom_sums(const Qm_site& qm, const Mm_sites& mm, const Switch& sw) {
    Atom_sums sums;
    const std::size_t n = mm.atom.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (mm.covered[k] == 0 ||
            std::binary_search(qm.excluded.begin(), qm.excluded.end(), mm.atom_number[k]))
            continue;
        const Point3 xm = point(mm.xyzq.data() + 4 * k);
        double e = 0, dedn = 0, elj = 0;
        pair_energy(qm.atom, mm.atom[k], qm.x, xm, sw, e, dedn, nullptr);
        lj_pair_energy(qm.radius, qm.depth, mm.radius[k], mm.depth[k], qm.x, xm, sw, elj, nullptr);
        sums.e += e;
        sums.dedn += dedn;
        sums.e_lj += elj;
    }
    return sums;
}

namespace {

// The MM site of pair entry jmm when QM atom iqm and it have a term; zeroes the gradient.
std::optional<Mm_site> pair_site(std::int32_t iqm, std::int32_t jmm, Point3* g) {
    check_qm_entry(iqm);
    check_pair_entry(jmm);
    if (g)
        *g = {0, 0, 0};
    // An unsupported QM atom leaves before its partner is looked up, with the gradient already
    // zero.
    if (!qm_supported(iqm))
        return std::nullopt;
    const Mm_site m = mm_site(jmm);
    if (!m.covered || excluded_pair(iqm, jmm))
        return std::nullopt;
    return m;
}

} // namespace

// The charge comes from the caller, whereas opnq_fock derives it from the density, so the caller
// must pass the converged charge to get a gradient that fits the stored energy.
void opnq_fock_atom_pair(std::int32_t iqm, std::int32_t jmm, double q_qm, double& e, double& dedn,
                         Point3* g) {
    e = 0;
    dedn = 0;
    const std::optional<Mm_site> site = pair_site(iqm, jmm, g);
    if (!site)
        return;
    const Mm_site& m = *site;
    pair_energy(qm_atom(iqm, q_qm), m.atom, qm_position(iqm), mm_position(jmm), switch_of_record(),
                e, dedn, g);
}

// Returns the energy with its own sign, while opnq_fock stores the negated sum.
void opnq_lj_atom_pair(std::int32_t iqm, std::int32_t jmm, double& e, Point3* g) {
    e = 0;
    const std::optional<Mm_site> site = pair_site(iqm, jmm, g);
    if (!site)
        return;
    const Mm_site& m = *site;
    const auto [r_qm, eps_qm] = qm_lj(iqm);
    lj_pair_energy(r_qm, eps_qm, m.radius, m.depth, qm_position(iqm), mm_position(jmm),
                   switch_of_record(), e, g);
}

void opnq_fock(std::span<double> f, std::span<const double> p) {
    auto& o = qmmm_module::qmmm_opnq;
    const auto& s = qmmm_module::qmmm_struct;
    const auto& prm = qmmm_module::qm2_params;
    // Must come before the sites are gathered, because mm_site reads the saved type records.
    refresh();
    // Without electrostatic embedding the force step applies no QM-MM pair gradient, so the term
    // is left out with it.
    const auto& nml = qmmm_module::qmmm_nml;
    const bool embedded = nml.qmmm_int > 0 && nml.qmmm_int != 5;
    // Uses an empty pair list instead of returning early, so both stored energies are still
    // overwritten with zero.
    const std::int32_t npairs = embedded ? std::max(s.qm_mm_pair_count, 0) : 0;
    if (s.pair_mm_xyzq.size() < 4 * std::int64_t{npairs})
        aass("OPNQ pair list holds every pair entry", __FILE__, __LINE__);
    const auto n = static_cast<std::size_t>(npairs);
    // The store lives at file level, so its vectors keep their capacity from build to build. Every
    // element is rewritten below, and no old site remains.
    store.atom.resize(n);
    store.radius.resize(n);
    store.depth.resize(n);
    store.covered.resize(n);
    for (std::int32_t k = 1; k <= npairs; ++k) {
        const Mm_site m = mm_site(k);
        const auto at = static_cast<std::size_t>(k - 1);
        store.atom[at] = m.atom;
        store.radius[at] = m.radius;
        store.depth[at] = m.depth;
        store.covered[at] = m.covered ? 1 : 0;
    }
    if (s.qm_mm_pair_list.size() < npairs)
        aass("OPNQ pair list holds every pair entry", __FILE__, __LINE__);
    const Mm_sites sites{{s.qm_mm_pair_list.data(), n},
                         {s.pair_mm_xyzq.data(), 4 * n},
                         store.atom,
                         store.radius,
                         store.depth,
                         store.covered};
    const Switch sw = switch_of_record();
    double e = 0, e_lj = 0;
    for (std::int32_t j = 1; j <= s.nquant; ++j) {
        if (!qm_supported(j))
            continue;
        // First and last orbital are stored as pairs, so QM atom 2 reads entries 3 and 4.
        const std::int32_t first = prm.atom_orb_range(2 * std::int64_t{j - 1} + 1);
        const std::int32_t last = prm.atom_orb_range(2 * std::int64_t{j - 1} + 2);
        // The population is the sum of the atom's diagonal density elements, which tri_diag
        // locates in the packed triangle, counting from 1.
        double population = 0;
        for (std::int32_t k = first; k <= last; ++k)
            population += p[static_cast<std::size_t>(prm.tri_diag(k) - 1)];
        const auto [radius, depth] = qm_lj(j);
        const Qm_site qm{qm_atom(j, prm.atom_core_chg(j) - population), qm_position(j), radius,
                         depth, excluded_of(j)};
        const Atom_sums sums = atom_sums(qm, sites, sw);
        e += sums.e;
        e_lj += sums.e_lj;
        // Each diagonal density element enters the population with weight one, so the energy
        // derivative is the same for every orbital of the atom.
        for (std::int32_t k = first; k <= last; ++k)
            f[static_cast<std::size_t>(prm.tri_diag(k) - 1)] += sums.dedn;
    }
    o.opnq_energy = e;
    // Stored negated, so that adding it cancels the Lennard-Jones energy of the covered pairs
    // where that is counted as well.
    o.opnq_vdw_correction = -e_lj;
}

void opnq_setup(const Setup_input& in) {
    auto& o = qmmm_module::qmmm_opnq;
    o.opnq_energy = 0;
    o.opnq_vdw_correction = 0;
    o.qmcut = in.qmcut;
    // The single-precision values of 0.6 and 0.8.
    o.switch_lo = std::min(5.0, 0.6000000238418579 * in.qmcut);
    // A cutoff of 8 Å gives a switching range of 4.8 to 6.4 Å; at 9 Å both limits are capped, at
    // 5.0 and 6.5 Å.
    o.switch_hi = std::min(6.5, 0.800000011920929 * in.qmcut);
    if (in.verbosity > 1 && in.master) {
        units::write(units::run_log, "(a)", {"QMMM: OPNQ correction is turned on"});
        units::write(units::run_log, "(a,f18.8)", {"QMMM: OPNQ Switching cutoff1=", o.switch_lo});
        units::write(units::run_log, "(a,f18.8)", {"QMMM: OPNQ Switching cutoff2=", o.switch_hi});
    }
    const auto make = [](auto& a, std::int64_t n) {
        a.release();
        if (!a.allocate(std::max<std::int64_t>(n, 0)))
            aass("ier == 0", "qm_mm", __LINE__);
    };
    make(o.atom_type, in.natom);
    // The pair table has n(n + 1) / 2 entries, and the root of twice that lies between n and n +
    // 1: 10 entries give 4.47 and thus 4 types.
    const auto n = static_cast<std::int32_t>(std::floor(std::sqrt(2.0 * parms::nttyp)));
    if (n != in.ntypes)
        aass("n==ntype", "qm_mm", __LINE__);
    if (parms::cn1.size() < parms::nttyp || parms::cn2.size() < parms::nttyp)
        aass("Lennard-Jones tables hold every type pair", __FILE__, __LINE__);
    make(o.type_flag, in.ntypes);
    make(o.type_radius, in.ntypes);
    make(o.type_depth, in.ntypes);
    make(o.type_atomic_number, in.ntypes);
    for (std::int32_t a = 1; a <= in.natom; ++a) {
        const std::int32_t t = in.iac[a - 1];
        if (t < 1 || t > in.ntypes)
            fatal_line(" QMMM: OPNQ: atom " + std::to_string(a) + " has Lennard-Jones type " +
                       std::to_string(t) + ", outside 1 to " + std::to_string(in.ntypes) + ".");
        o.atom_type(a) = t;
        // Reset for every atom, so the last atom of a type decides. The number stays 0 if that
        // atom has a mass below about 0.01 or the lookup reports error 1, and the type then gets
        // no parameters.
        o.type_atomic_number(t) = 0;
        const double mass = in.mass[a - 1];
        if (mass >= 0.009999999776482582) {
            std::int32_t z = 0, error = 0;
            qmmm_module::get_atomic_number(in.type_name[a - 1].view(), mass, z, &error);
            if (error != 1)
                o.type_atomic_number(t) = z;
        }
    }
    exclusions(in);
    for (std::int32_t t = 1; t <= in.ntypes; ++t) {
        // The like-with-like entry of the packed triangle: type 3 is found at entry 6.
        const std::int64_t i = std::int64_t{t} * (t + 1) / 2;
        const double a = parms::cn1(i), b = parms::cn2(i);
        o.type_flag(t) = 0;
        o.type_radius(t) = 0;
        o.type_depth(t) = 0;
        // Types without any interaction are left out here, which also avoids the division 0/0
        // below.
        if (std::abs(b) < 1e-5 && std::abs(a) < 1e-5)
            continue;
        // A / r^12 - B / r^6 has its minimum at (2A / B)^(1/6), and the constant is half of
        // 2^(1/6), so this is half the minimum distance. A = 1 and B = 2 give radius 0.5 and depth
        // 1.
        const double radius = std::pow(a / b, 1.0 / 6.0) * 0.5612310241546865;
        const double depth = b * b / (4 * a);
        // A purely repulsive or attractive self term has no radius and depth to map.
        if (!positive_finite(radius) || !positive_finite(depth))
            continue;
        o.type_flag(t) = 1;
        o.type_radius(t) = radius;
        o.type_depth(t) = depth;
    }
    // Makes the next refresh rebuild the records from the new tables even when the atom types are
    // unchanged.
    initialized = 0;
}

} // namespace kestro::opnq

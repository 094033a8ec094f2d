// PCA: the projection on an eigenvector of the fitted, mass-weighted displacement of the PCA
// atoms from their average positions, after a mass-weighted fit of the solute (atoms
// 1..n_solute) on its reference over the fit atoms. The force holds the fitted rotation and the
// current centre fixed: it is the gradient of the projection at fixed fit, so it reaches only
// the PCA atoms and is not minus the full gradient for PCA atoms that also take part in the fit.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_types.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_read_pca.h"
#include "kestro/sampling/nfe_rmsd.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_cv_pca {
namespace {

using nfe_colvar_type::Colvar_t;
using nfe_utils::i0;
// Every entry point asserts this code. Tags start at 0 in each type's own list, so a tag alone
// does not tell which type a variable belongs to.
constexpr std::int32_t code = 14;

// State kept between calls for one variable. The mass and coordinate arrays span all n_solute
// atoms, while total_mass and ref_com cover the fit atoms only. colvar_value rewrites the
// quaternion, the rotation and cur_crd; colvar_force reads the rotation.
struct Priv_t {
    double value = 0;
    double total_mass = 0;
    std::array<double, 3> ref_com{};
    nfe_rmsd::Quaternion quaternion{};
    nfe_rmsd::Mat3 rotation{};
    std::vector<double> mass, ref_crd, cur_crd;
    std::int32_t tag = 0;
};

// Tags rise along the list, since a new one is the last plus one and erasing keeps the order.
// Adding or erasing a record can move the others, so a reference from priv_of must not be held
// across a set-up or cleanup.
std::vector<Priv_t> priv_list;
// The fitted, mass-weighted displacements of one value call.
std::vector<double> fit_crd;

// Linear search by tag; a variable not set up, or already cleaned up (tag -1), fails the second
// assertion.
Priv_t& priv_of(const Colvar_t& cv) {
    NFE_ASSERT(cv.type == code);
    const auto at = std::find_if(priv_list.begin(), priv_list.end(),
                                 [&](const Priv_t& p) { return p.tag == cv.tag; });
    NFE_ASSERT(at != priv_list.end());
    return *at;
}

std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

} // namespace

// The first three integers of the variable are the counts of solute, fit and PCA atoms. The four
// files are read into the variable first, then the private record is built from its flags and
// reference coordinates.
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double> amass) {
    NFE_ASSERT(cv.type == code);
    nfe_colvar_utils::check_i(cv.i, cvno, "PCA", 3);
    const std::int32_t n_solute = (*cv.i)[0], n_pca = (*cv.i)[2];
    if (n_pca <= 1) {
        units::write(6, "(a,a)",
                     {nfe_utils::error_prefix, "CV #" + i0(cvno) + " (PCA) : too few integers"});
        nfe_kestro_proxy::terminate();
    }
    // All four names are checked before any file is opened, so a missing evec_file is reported
    // before the other three are read.
    const std::pair<const char*, const Fixed_text<256>*> files[] = {
        {"index_file", &cv.index_file},
        {"refcrd_file", &cv.refcrd_file},
        {"average_file", &cv.average_file},
        {"evec_file", &cv.evec_file}};
    for (const auto& [key, name] : files)
        if (name->trimmed().empty())
            nfe_utils::fatal("CV #" + i0(cvno) + " (PCA) : no " + key + " given");
    nfe_read_pca::read_index(cv, cv.index_file.trimmed());
    nfe_read_pca::read_refcrd(cv, cv.refcrd_file.trimmed());
    nfe_read_pca::read_avgcrd(cv, cv.average_file.trimmed());
    nfe_read_pca::read_evec(cv, cv.evec_file.trimmed());

    Priv_t p;
    // The last tag plus one, not the list size: with tags 0, 1, 2 and the middle one cleaned up,
    // the size would give 2 again, while this gives 3.
    p.tag = priv_list.empty() ? 0 : priv_list.back().tag + 1;
    p.mass.resize(at(n_solute));
    p.ref_crd.resize(3 * at(n_solute));
    p.cur_crd.resize(3 * at(n_solute));
    const auto& r = *cv.r;
    for (std::size_t k = 0; k < at(n_solute); ++k) {
        NFE_ASSERT(k < amass.size());
        p.mass[k] = amass[k];
        // Only fit atoms count for the centre, but the mass of every solute atom is kept because
        // the PCA atoms need theirs for the square-root weights.
        if ((*cv.ref_flags)[k] != 0) {
            p.total_mass += p.mass[k];
            for (std::size_t d = 0; d < 3; ++d)
                p.ref_com[d] += p.mass[k] * r[3 * k + d];
        }
    }
    // Written as a negation so that a NaN total is refused too; the centre is divided by this
    // total next.
    if (!(p.total_mass > 0))
        nfe_utils::fatal("CV #" + i0(cvno) + " (PCA) : the fit atoms have no mass");
    for (double& c : p.ref_com)
        c /= p.total_mass;
    // All solute atoms are shifted by the centre of the fit atoms, the same rule colvar_value
    // applies to the current coordinates.
    for (std::size_t k = 0; k < at(n_solute); ++k)
        for (std::size_t d = 0; d < 3; ++d)
            p.ref_crd[3 * k + d] = r[3 * k + d] - p.ref_com[d];
    cv.tag = p.tag;
    priv_list.push_back(std::move(p));
}

// Centres the solute on its fit atoms, finds the rotation onto the reference, then sums the
// weighted displacements times the eigenvector. The rotation stays in the record for colvar_force.
double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    NFE_ASSERT(cv.type == code && cv.i.has_value() && (*cv.i)[0] > 1);
    const std::int32_t n_solute = (*cv.i)[0], n_ref = (*cv.i)[1], n_pca = (*cv.i)[2];
    NFE_ASSERT(3 * at(n_solute) <= x.size());
    // The scratch array is shared by all variables of this type, so only one value call may run at
    // a time.
    fit_crd.assign(3 * at(n_pca), 0.0);
    Priv_t& p = priv_of(cv);
    p.value = 0;
    const auto& ref_flags = *cv.ref_flags;
    const auto& pca_flags = *cv.pca_flags;
    double c[3] = {0, 0, 0};
    std::int32_t fitted = 0;
    for (std::size_t k = 0; k < at(n_solute); ++k)
        if (ref_flags[k] != 0) {
            ++fitted;
            for (std::size_t d = 0; d < 3; ++d)
                c[d] += p.mass[k] * x[3 * k + d];
        }
    // The flags and the fit count come from different inputs; a mismatch stops here, before the
    // fit.
    NFE_ASSERT(fitted == n_ref);
    // PCA atoms need not be fit atoms, so the whole solute is moved. c still holds the
    // mass-weighted sum, hence the division.
    for (std::size_t k = 0; k < at(n_solute); ++k)
        for (std::size_t d = 0; d < 3; ++d)
            p.cur_crd[3 * k + d] = x[3 * k + d] - c[d] / p.total_mass;
    double lambda = 0;
    // Both coordinate sets must already be centred on their fit atoms, as only a rotation is
    // sought here; the quaternion is then turned into the matrix.
    nfe_rmsd::rmsd_q1(n_solute, ref_flags, p.mass, p.cur_crd, p.ref_crd, lambda, p.quaternion);
    nfe_rmsd::rmsd_q3u(p.quaternion, p.rotation);
    const auto& U = p.rotation;
    const auto& avg = *cv.avgcrd;
    std::size_t j = 0;
    // k runs over solute atoms and j over PCA atoms. With flags 0, 1, 0, 1, atom 2 takes entries 0
    // to 2 of the average and eigenvector, and atom 4 takes entries 3 to 5.
    for (std::size_t k = 0; k < at(n_solute); ++k) {
        if (pca_flags[k] == 0)
            continue;
        NFE_ASSERT(j < at(n_pca));
        const double sm = std::sqrt(p.mass[k]);
        const double* u = &p.cur_crd[3 * k];
        // U is column-major, so U[d], U[d + 3] and U[d + 6] form row d. Adding ref_com returns the
        // rotated atom to the frame of the average. For mass 4, rotated coordinate 1.5, centre 10
        // and average 11, the entry is 2 * 0.5 = 1.
        for (std::size_t d = 0; d < 3; ++d)
            fit_crd[3 * j + d] = sm * (U[d] * u[0] + U[d + 3] * u[1] + U[d + 6] * u[2] +
                                       p.ref_com[d] - avg[3 * j + d]);
        ++j;
    }
    NFE_ASSERT(j == at(n_pca));
    const auto& e = *cv.evec;
    for (std::size_t l = 0; l < fit_crd.size(); ++l)
        p.value += fit_crd[l] * e[l];
    fit_crd.clear();
    return p.value;
}

// Uses the rotation left by the latest colvar_value of this variable, so that call must come first
// and for the same coordinates. Forces are added to f, not assigned.
void colvar_force(const Colvar_t& cv, std::span<const double>, double fcv, std::span<double> f) {
    NFE_ASSERT(cv.type == code && cv.i.has_value() && (*cv.i)[2] > 1);
    const Priv_t& p = priv_of(cv);
    NFE_ASSERT(p.total_mass > 0);
    const auto& U = p.rotation;
    const auto& e = *cv.evec;
    const auto& atoms = *cv.pca_atoms;
    // The eigenvector is indexed by position in pca_atoms, whereas colvar_value goes through the
    // flags in ascending atom order; the list must have that same order for value and force to
    // agree.
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        const std::size_t k = at(atoms[j] - 1);
        NFE_ASSERT(3 * k + 3 <= f.size());
        const double s = fcv * std::sqrt(p.mass[k]);
        const double* ej = &e[3 * j];
        // U^T e_j: the rows of the column-major U.
        for (std::size_t d = 0; d < 3; ++d)
            f[3 * k + d] += s * (U[3 * d] * ej[0] + U[3 * d + 1] * ej[1] + U[3 * d + 2] * ej[2]);
    }
}

void print_details(const Colvar_t& cv, int lun) {
    NFE_ASSERT(cv.type == code && cv.i.has_value());
    nfe_colvar_utils::print_pca(cv.i, lun);
}

void colvar_cleanup(Colvar_t& cv) {
    NFE_ASSERT(cv.type == code);
    const Priv_t& p = priv_of(cv);
    // p refers into the vector, so the pointer difference is its index. Later records shift down
    // but are still found by tag. p must not be used after this line.
    priv_list.erase(priv_list.begin() + (&p - priv_list.data()));
    cv.tag = -1;
}

} // namespace kestro::nfe_cv_pca

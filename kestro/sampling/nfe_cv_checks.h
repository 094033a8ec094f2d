// The checks every value and force call of the fixed-atom variables repeats: the record's type,
// a list of exactly N distinct atoms within the system and a coordinate array that holds them;
// and their print.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/sampling/nfe_colvar_type.h"
#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"

namespace kestro::nfe_cv_checks {

template <std::size_t N>
std::array<std::int32_t, N> atoms(const nfe_colvar_type::Colvar_t& cv, std::int32_t code,
                                  std::span<const double> x) {
    NFE_ASSERT(cv.type == code);
    NFE_ASSERT(cv.i.has_value() && cv.i->size() == N);
    std::array<std::int32_t, N> a{};
    const std::int32_t natom = nfe_kestro_proxy::kestro_natoms();
    for (std::size_t k = 0; k < N; ++k) {
        a[k] = (*cv.i)[k];
        NFE_ASSERT(a[k] >= 1 && a[k] <= natom);
        NFE_ASSERT(3 * static_cast<std::size_t>(a[k]) <= x.size());
        for (std::size_t j = 0; j < k; ++j)
            NFE_ASSERT(a[j] != a[k]);
    }
    return a;
}

// The positions of the checked atoms.
template <std::size_t N>
std::array<nfe_colvar_math::Vec3, N> points(const std::array<std::int32_t, N>& a,
                                            std::span<const double> x) {
    std::array<nfe_colvar_math::Vec3, N> p{};
    for (std::size_t k = 0; k < N; ++k)
        p[k] = nfe_colvar_utils::atom(x, a[k]);
    return p;
}

// f(atom a[k]) += fcv * d[k].
template <std::size_t N>
void spread(const std::array<std::int32_t, N>& a, double fcv,
            const std::array<nfe_colvar_math::Vec3, N>& d, std::span<double> f) {
    for (std::size_t k = 0; k < N; ++k)
        nfe_colvar_utils::add_to_atom(f, a[k], fcv, d[k]);
}

// The type's details: what `head` writes, then the atom list.
template <class Head>
void print_atoms(const nfe_colvar_type::Colvar_t& cv, std::int32_t code, int lun, Head&& head) {
    NFE_ASSERT(nfe_kestro_proxy::is_master());
    NFE_ASSERT(cv.type == code);
    NFE_ASSERT(cv.i.has_value());
    head();
    nfe_colvar_utils::print_i(cv.i, lun);
}
inline void print_atoms(const nfe_colvar_type::Colvar_t& cv, std::int32_t code, int lun) {
    print_atoms(cv, code, lun, [] {});
}

} // namespace kestro::nfe_cv_checks

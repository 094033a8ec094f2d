// Atom-list services of the collective variables: checks of plain and grouped atom lists
// (groups separated by 0), group mass weights, group centres and the spreading of a centre's
// gradient, and the printing of atom lists with their names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kestro/sampling/nfe_colvar_math.h"
#include "kestro/sampling/nfe_colvar_type.h"

namespace kestro::nfe_colvar_utils {

using List = std::optional<std::vector<std::int32_t>>;

// Each failure ends the run with its message naming CV #cvno and the type key `name`.
void check_i(const List& list, std::int32_t cvno, std::string_view name,
             std::optional<std::int32_t> expected = std::nullopt);
void com_check_i(const List& list, std::int32_t cvno, std::string_view name, std::int32_t& ngroups);

// Divides each group's weights (runs ended by a weight below 1e-10 or by the last entry) by
// their sum.
void com_init_weights(std::optional<std::vector<double>>& w);

// Weighted centre of the group starting at position pos (1-based) of the record's list; pos
// moves one past the group's separator.
void group_com(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x, std::int32_t& pos,
               nfe_colvar_math::Vec3& com);
// Adds each atom's weighted share of d to f; pos moves as in group_com.
void group_com_d(const nfe_colvar_type::Colvar_t& cv, std::span<double> f,
                 const nfe_colvar_math::Vec3& d, std::int32_t& pos);

void print_i(const List& list, int lun);
// head, then "<n> [<name>]" of each atom, five a line; the following lines start with indent
// blanks after the prefix; the last atom is closed by ")".
void print_atoms(std::span<const std::int32_t> atoms, int lun, std::string_view head,
                 std::size_t indent);
// "reference coordinates :", then per atom its number and r(3k-2..3k) in "(f8.3)".
void print_reference(std::span<const std::int32_t> atoms, std::span<const double> r, int lun);
void com_print_i(const List& list, int lun);
void print_pca(const List& list, int lun);

// Atom k (from 1) of a coordinate array.
inline nfe_colvar_math::Vec3 atom(std::span<const double> x, std::int32_t k) {
    const std::size_t o = 3 * static_cast<std::size_t>(k - 1);
    return {x[o], x[o + 1], x[o + 2]};
}
// f(atom k) += s * d.
inline void add_to_atom(std::span<double> f, std::int32_t k, double s,
                        const nfe_colvar_math::Vec3& d) {
    const std::size_t o = 3 * static_cast<std::size_t>(k - 1);
    for (std::size_t c = 0; c < 3; ++c)
        f[o + c] += s * d[c];
}

} // namespace kestro::nfe_colvar_utils

// Multi-centre kinds of the string-method variable set: a bond, angle, dihedral or point-plane
// distance between centres, each centre the plain mean of a list of atoms (kept whole across the
// periodic box by imaging its atoms around the first). The geometry is that of asm_cv on the
// centres; the centre gradient is spread back onto the atoms.
//
// Centre-list file: for each centre a record whose first item is its atom count n (1 to the
// system's atom count), then the n atom numbers in free format from the next record on.
#pragma once

#include "lib/export.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::asm_multicv {

struct Atom_list {
    std::int32_t natoms = 0;
    std::vector<std::int32_t> atoms; // numbers counted from 1
};

struct Multicv {
    std::int32_t kind = 0;     // 5 MBOND, 6 MANGLE, 7 MDIHEDRAL, 8 MPPLANE
    std::int32_t ncenters = 0; // 2, 3, 4, 4
    std::array<Atom_list, 4> atom_lists;
};

inline constexpr std::array<std::int32_t, 4> type_ncenters = {2, 3, 4, 4}; // kinds 5 .. 8

// Every multi-centre variable defined so far; index i of the calls is element i - 1.
KESTRO_EXPORT extern std::vector<Multicv> multicv_list;
// Centres 1 .. 4 of the last evaluation and the value's gradient with respect to them.
KESTRO_EXPORT extern std::array<double, 12> centers;
KESTRO_EXPORT extern std::array<double, 12> centers_gradient;

// Reads the centre lists of a variable of the kind (5 .. 8) from the file (trailing blanks
// ignored) and appends it; index receives its position (from 1). A bad file ends the run with a
// message naming the file and the centre, and appends nothing.
KESTRO_EXPORT void prepare_multicv(std::int32_t kind, std::string_view file, std::int32_t& index);
// The same with the messages begun by context (the variable set names its file and entry).
void read_multicv(std::int32_t kind, std::string_view file, std::int32_t& index,
                  const std::string& context);
KESTRO_EXPORT void extend_multicv_list();
// Value and gradient (as long as x, 3 natom) of the variable at the index.
KESTRO_EXPORT void calculate_multicv(std::int32_t index, std::span<const double> x, double& value,
                                     std::span<double> gradient);

KESTRO_EXPORT void get_center(std::span<double, 3> center, std::span<const std::int32_t> atoms,
                              std::span<const double> x);
// out (3 natom) := each listed atom's share g/n of the centre gradient g; an atom listed twice
// counts twice in the centre and so gets two shares.
KESTRO_EXPORT void unpack_gradient(std::span<double> out, std::int32_t natom,
                                   std::span<const std::int32_t> atoms,
                                   std::span<const double, 3> g);
KESTRO_EXPORT void set_xyz(std::int32_t a, std::span<double> x, std::span<const double, 3> v);
KESTRO_EXPORT void get_xyz(std::span<double, 3> out, std::int32_t a, std::span<const double> x);

} // namespace kestro::asm_multicv

/*
 * Evaluates a bond, angle, dihedral or point-plane value on centres of atom lists instead of on
 * single atoms. read_multicv checks a kind, reads its lists and appends them to multicv_list,
 * handing back the one-based index that calculate_multicv later takes. That call fills the shared
 * array centers, has asm_cv write the value and centers_gradient, and then spreads the gradient
 * over the listed atoms. Both arrays are overwritten by the next evaluation, so copy what must be
 * kept and do not let two evaluations overlap.
 */
#include "kestro/sampling/asm_multicv.h"

#include "kestro/core/memory.h"
#include "kestro/sampling/asm_cv.h"
#include "kestro/sampling/asm_utilities.h"
#include "lib/ffmt_read.h"
#include "lib/unit_lines.h"

#include <algorithm>
#include <string>

namespace kestro::asm_multicv {

std::vector<Multicv> multicv_list;
std::array<double, 12> centers{};
std::array<double, 12> centers_gradient{};

namespace {

using asm_utilities::write_error;

std::string num(long v) {
    return std::to_string(v);
}

// One centre's list: its count on a record of its own, then the atom numbers from the next.
Atom_list read_centre(Unit_line_source& src, const std::string& where, std::int32_t natom) {
    Atom_list list;
    // Starts out of range, so a count that the read leaves unset is refused by the check below.
    std::int32_t n = -1;
    try {
        ffmt::read_list(src, {&n});
    } catch (const ffmt::Read_error& e) {
        write_error(where + ": no atom count: " + e.what());
    }
    if (n < 1 || n > natom)
        write_error(where + ": atom count " + num(n) + " is not within 1 .. " + num(natom));
    list.natoms = n;
    // The list gets its full size before the targets take addresses into it; resizing it later
    // would leave them dangling. Zero is no atom number, so an entry left unset fails the range
    // check after the read.
    list.atoms.assign(static_cast<std::size_t>(n), 0);
    std::vector<ffmt::Target> targets;
    targets.reserve(list.atoms.size());
    for (std::int32_t& a : list.atoms)
        targets.emplace_back(&a);
    try {
        ffmt::read_list(src, targets);
    } catch (const ffmt::Read_error& e) {
        write_error(where + ": cannot read its " + num(n) + " atom numbers: " + e.what());
    }
    for (std::size_t k = 0; k < list.atoms.size(); ++k)
        if (list.atoms[k] < 1 || list.atoms[k] > natom)
            write_error(where + ": atom number " + num(static_cast<long>(k) + 1) + " (" +
                        num(list.atoms[k]) + ") is not within 1 .. " + num(natom));
    return list;
}

// gradient(atom) += g / n for every listed atom.
void add_shares(std::span<double> gradient, std::span<const std::int32_t> atoms,
                std::span<const double, 3> g) {
    // The centre is a plain mean, so its derivative with respect to a listed atom is 1/n: with
    // four atoms and g = (2, 0, 0), each entry adds 0.5 to its atom's x component. The list must
    // not be empty.
    const double w = 1.0 / static_cast<double>(atoms.size());
    for (const std::int32_t a : atoms) {
        const std::size_t k = 3 * static_cast<std::size_t>(a - 1);
        for (int c = 0; c < 3; ++c)
            gradient[k + c] += g[c] * w;
    }
}

} // namespace

void extend_multicv_list() {
    multicv_list.emplace_back();
}

void prepare_multicv(std::int32_t kind, std::string_view file, std::int32_t& index) {
    read_multicv(kind, file, index, "prepare_multicv: ");
}

void read_multicv(std::int32_t kind, std::string_view file, std::int32_t& index,
                  const std::string& context) {
    if (kind < 5 || kind > 8)
        write_error(context + "kind " + num(kind) + " is not a multi-centre kind (5 .. 8)");
    const std::int32_t natom = memory_module::memory.natom;
    Multicv cv;
    cv.kind = kind;
    // The table starts at kind 5, so kind 7 takes element 2 and gets 4 centres.
    cv.ncenters = type_ncenters[static_cast<std::size_t>(kind - 5)];
    {
        // One source serves all centres, so each list is read from where the one before it ended.
        // The scope closes the unit before the new variable is appended.
        const asm_utilities::Text_input in(file, context + "centre list");
        Unit_line_source src(in.unit());
        for (std::int32_t k = 1; k <= cv.ncenters; ++k)
            cv.atom_lists[static_cast<std::size_t>(k - 1)] =
                read_centre(src, context + in.name() + ": centre " + num(k), natom);
    }
    // Growing the vector can move its elements, so do not hold a reference to an entry across this
    // call.
    extend_multicv_list();
    multicv_list.back() = std::move(cv);
    index = static_cast<std::int32_t>(multicv_list.size());
}

// Averages offsets from the first atom rather than raw positions. In a box of length 10, atoms at
// 9.5 and 0.5 have an offset of -9, imaged to 1, so the sum is 9.5 + 10.5 and the centre 10, not
// 5. The result is not wrapped back into the box, and atoms must hold at least one entry.
void get_center(std::span<double, 3> center, std::span<const std::int32_t> atoms,
                std::span<const double> x) {
    std::array<double, 3> ref, sum{0, 0, 0}, d;
    get_xyz(ref, atoms[0], x);
    for (const std::int32_t a : atoms) {
        get_xyz(d, a, x);
        for (int c = 0; c < 3; ++c)
            d[c] -= ref[c];
        asm_cv::map_periodic(d);
        for (int c = 0; c < 3; ++c)
            sum[c] += d[c] + ref[c];
    }
    for (int c = 0; c < 3; ++c)
        center[c] = sum[c] / static_cast<double>(atoms.size());
}

void unpack_gradient(std::span<double> out, std::int32_t natom, std::span<const std::int32_t> atoms,
                     std::span<const double, 3> g) {
    // add_shares accumulates, so old contents must go first; elements past 3 natom are left alone.
    std::fill(out.begin(), out.begin() + 3 * static_cast<std::ptrdiff_t>(natom), 0.0);
    add_shares(out, atoms, g);
}

void calculate_multicv(std::int32_t index, std::span<const double> x, double& value,
                       std::span<double> gradient) {
    if (index < 1 || static_cast<std::size_t>(index) > multicv_list.size())
        write_error("calculate_multicv: index " + num(index) + " is not within 1 .. " +
                    num(static_cast<long>(multicv_list.size())));
    const Multicv& cv = multicv_list[static_cast<std::size_t>(index - 1)];
    // With equal lengths, the atom check below on x covers the writes into gradient too.
    if (gradient.size() != x.size())
        write_error("calculate_multicv: gradient and coordinates differ in length");
    // Reading checked the atom numbers against the system's natom, but x may be shorter here. With
    // 9 coordinates atom 3 passes and atom 4, which needs 12, ends the run.
    for (std::int32_t k = 0; k < cv.ncenters; ++k)
        for (const std::int32_t a : cv.atom_lists[static_cast<std::size_t>(k)].atoms)
            if (3 * static_cast<std::size_t>(a) > x.size())
                write_error("calculate_multicv: atom " + num(a) + " lies beyond the coordinates");

    for (std::int32_t k = 0; k < cv.ncenters; ++k)
        get_center(std::span<double, 3>(centers.data() + 3 * k, 3),
                   cv.atom_lists[static_cast<std::size_t>(k)].atoms, x);
    // The centres are laid out like a coordinate array, so asm_cv can treat them as atoms numbered
    // 1 to 4.
    static constexpr std::array<std::int32_t, 4> points = {1, 2, 3, 4};
    switch (cv.kind) {
    case 5:
        asm_cv::cv_bond(centers, points, value, centers_gradient);
        break;
    case 6:
        asm_cv::cv_angle(centers, points, value, centers_gradient);
        break;
    case 7:
        asm_cv::cv_dihedral(centers, points, value, centers_gradient);
        break;
    case 8:
        asm_cv::cv_pointplane(centers, points, value, centers_gradient);
        break;
    default:
        break;
    }
    // Cleared once before the loop, not per centre, so an atom that belongs to two centres
    // collects shares from both.
    std::fill(gradient.begin(), gradient.end(), 0.0);
    for (std::int32_t k = 0; k < cv.ncenters; ++k)
        add_shares(gradient, cv.atom_lists[static_cast<std::size_t>(k)].atoms,
                   std::span<const double, 3>(centers_gradient.data() + 3 * k, 3));
}

// Atom a occupies three elements from 3(a - 1), so atom 2 is elements 3 to 5. The caller must keep
// a within the array, here and in get_xyz.
void set_xyz(std::int32_t a, std::span<double> x, std::span<const double, 3> v) {
    std::copy(v.begin(), v.end(), x.begin() + 3 * static_cast<std::ptrdiff_t>(a - 1));
}

void get_xyz(std::span<double, 3> out, std::int32_t a, std::span<const double> x) {
    std::copy_n(x.begin() + 3 * static_cast<std::ptrdiff_t>(a - 1), 3, out.begin());
}

} // namespace kestro::asm_multicv

/*
 * Drives one packing cycle through a single process-wide record, gps, which every step reads and
 * fills. A cycle opens with gpack_initialize_; gpack_pack_pts_ then checks the caller's counts and
 * arrays, copies them into buffers, prunes the grid, builds the octree and has the per-bin lists
 * made. The caller reads the resulting counts, sizes its arrays by them and fetches the lists with
 * get_cpu_grid_info_ before gpack_finalize_ frees everything. Bad input or a call out of order
 * ends in refuse, which does not return.
 */
#include "zarku/src/gpack/gpack.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "zarku/src/gpack/octree.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku {

gpack_type* gps = nullptr;

template <class T>
gpack_buffer_type<T>::gpack_buffer_type(std::uint32_t r, std::uint32_t c, const T* h)
    : rows(r), cols(c), data(nullptr), host(h) {
    // Counting is tied to whichever record is current, so a buffer made outside a cycle is not
    // counted. A 3 x 4 buffer of doubles adds 96 bytes.
    if (gps)
        gps->allocated_bytes += size() * sizeof(T);
    // The trailing parentheses zero the elements. A size of 0 is legal and still gives an object
    // that tests as present, which get_cpu_grid_info_ relies on after an empty grid.
    data = new T[size()]();
    if (host && size() != 0)
        std::copy_n(host, size(), data);
}

// Subtracts from the record current at this moment, so a buffer has to die in the cycle that
// counted it or the total goes wrong.
template <class T> gpack_buffer_type<T>::~gpack_buffer_type() {
    delete[] data;
    if (gps)
        gps->allocated_bytes -= size() * sizeof(T);
    data = nullptr;
    host = nullptr;
}

// The constructor and destructor are defined only in this source, so gpack_column in other sources
// links against these two instantiations. A further element type needs its own line here.
template class gpack_buffer_type<double>;
template class gpack_buffer_type<int>;

namespace {

// Callers carry on after this without a return statement, relying on it never coming back: record
// would otherwise dereference a null gps.
[[noreturn, gnu::cold]] void refuse(const std::string& text) {
    zarku_exception_module::stop_with_error("Grid packer: " + text);
}

gpack_type& record(const char* routine) {
    if (!gps)
        refuse(std::string(routine) + " called outside a packing cycle (gpack_initialize_ first)");
    return *gps;
}

template <class T>
Gpack_buffer<T> buffer(std::uint32_t rows, std::uint32_t cols, const T* host = nullptr) {
    return std::make_unique<gpack_buffer_type<T>>(rows, cols, host);
}

// Runs while the count is still signed. Cast to std::uint32_t first, -1 would become 4294967295
// and size a buffer.
void check_count(const char* what, int n) {
    if (n < 0)
        refuse(std::string("negative ") + what + " " + std::to_string(n));
}

// Only whether n is zero matters, so a caller may pass the number of columns for a three-row
// array. A null pointer is accepted when there is nothing to read.
template <class T> void check_array(const char* what, const T* p, std::size_t n) {
    if (n != 0 && !p)
        refuse(std::string("no array for the ") + what);
}

// The basis description indexes the atom positions and the exponent table: checked first.
void check_basis(const gpack_type& g) {
    for (int j = 0; j < g.basis_count; ++j) {
        const int atom = g.basis_atom->data[j];
        // Atoms count from 1 and their positions are read at 3 * (atom - 1): atom 1 starts at
        // element 0, and atom 0 would read before the array.
        if (atom < 1 || atom > g.atom_count)
            refuse("basis function " + std::to_string(j + 1) + " is on atom " +
                   std::to_string(atom) + ", outside 1 to " + std::to_string(g.atom_count));
        const int np = g.basis_primitive_count->data[j];
        // Primitive i of function j sits at i + j * max_contraction. With a largest contraction of
        // 6, function j = 2 owns elements 12 to 17, and a seventh primitive would read the next
        // function's exponent.
        if (np < 0 || np > g.max_contraction)
            refuse("basis function " + std::to_string(j + 1) + " has " + std::to_string(np) +
                   " primitives, outside 0 to " + std::to_string(g.max_contraction));
        for (int k = 0; k < 3; ++k)
            if (g.basis_lxyz->data[3 * j + k] < 0)
                refuse("basis function " + std::to_string(j + 1) +
                       " has a negative Cartesian exponent");
    }
}

double seconds_since(std::clock_t start) {
    return static_cast<double>(std::clock() - start) / 1000000.0;
}

} // namespace

namespace {
// Kept outside the packer record, so a check once set survives gpack_finalize_ and serves later
// cycles.
Gpack_memory_check memory_check = nullptr;
} // namespace

void gpack_set_memory_check(Gpack_memory_check check) {
    memory_check = check;
}

// The size is a double so that a product of large counts cannot wrap around before the check sees
// it.
void gpack_check_memory(const char* what, double bytes) {
    if (memory_check != nullptr)
        memory_check(what, bytes);
}

void get_ssw_pruned_grid() {
    gpack_type& g = record("get_ssw_pruned_grid");
    std::vector<double> x, y, z, pw, w;
    std::vector<int> atom;
    for (int i = 0; i < g.point_count; ++i) {
        const double wi = g.grid_weight->data[i];
        // Written as a negated comparison so that a NaN weight is dropped too. The size of the
        // weight decides, so a negative weight of -0.2 passes a threshold of 0.1, and a threshold
        // of 0 drops just the zero weights.
        if (!(std::abs(wi) > g.weight_threshold))
            continue;
        x.push_back(g.grid_x->data[i]);
        y.push_back(g.grid_y->data[i]);
        z.push_back(g.grid_z->data[i]);
        pw.push_back(g.grid_partition_weight->data[i]);
        w.push_back(wi);
        atom.push_back(g.grid_atom->data[i]);
    }
    // A point that reaches the octree must lie in its boxes.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i]))
            refuse("grid point with a non-finite coordinate");
    // The survivors are already in the local lists, so the full-length buffers are released before
    // the shorter ones are made, and both sets of buffers never exist together.
    for (auto* b : {&g.grid_x, &g.grid_y, &g.grid_z, &g.grid_partition_weight, &g.grid_weight})
        b->reset();
    g.grid_atom.reset();
    // From here on the count means the kept points. The octree and the empty-grid test in
    // pack_grid_pts read this value, not the caller's.
    g.point_count = static_cast<int>(x.size());
    g.grid_x = gpack_column(x);
    g.grid_y = gpack_column(y);
    g.grid_z = gpack_column(z);
    g.grid_partition_weight = gpack_column(pw);
    g.grid_weight = gpack_column(w);
    g.grid_atom = gpack_column(atom);
}

} // namespace zarku

using namespace zarku;

void gpack_initialize_() {
    // A cycle left open is closed first, so its buffers are released and a second record never
    // exists beside it.
    if (gps)
        gpack_finalize_();
    gps = new gpack_type();
    gps->allocated_bytes = 0;
}

void gpack_finalize_() {
    // Makes a repeated call, or one without a cycle, do nothing.
    if (!gps)
        return;
    gpack_type& g = *gps;
    // Buffers go while gps still points at the record they are counted in.
    for (auto* b : {&g.basis_radius_sq, &g.basis_exponent, &g.basis_coefficient, &g.atom_xyz})
        b->reset();
    for (auto* b : {&g.basis_primitive_count, &g.basis_atom, &g.basis_lxyz})
        b->reset();
    for (auto* b :
         {&g.grid_x, &g.grid_y, &g.grid_z, &g.grid_partition_weight, &g.grid_weight, &g.packed_x,
          &g.packed_y, &g.packed_z, &g.packed_partition_weight, &g.packed_weight})
        b->reset();
    for (auto* b : {&g.grid_atom, &g.packed_atom, &g.bin_basis, &g.bin_primitive,
                    &g.bin_basis_start, &g.basis_primitive_start, &g.bin_point_start})
        b->reset();
    delete gps;
    gps = nullptr;
}

void gpack_pack_pts_(const double* x, const double* y, const double* z, const int* atom,
                     const double* partition_weight, const double* weight, const int* point_count,
                     const int* atom_count, const int* basis_count, const int* max_contraction,
                     const double* weight_threshold, const double* xc_cutoff,
                     const double* radius_sq, const int* primitive_count, const double* exponent,
                     const double* coefficient, const int* basis_atom, const int* lxyz,
                     const double* atom_xyz, int* packed_point_count, int* bin_count,
                     int* bin_basis_total, int* bin_primitive_total, double* octree_seconds,
                     double* prescreen_seconds) {
    gpack_type& g = record("gpack_pack_pts_");
    g.point_count = *point_count;
    g.atom_count = *atom_count;
    g.basis_count = *basis_count;
    g.max_contraction = *max_contraction;
    g.weight_threshold = *weight_threshold;
    g.xc_cutoff = *xc_cutoff;
    check_count("point count", g.point_count);
    check_count("atom count", g.atom_count);
    check_count("basis count", g.basis_count);
    check_count("largest contraction", g.max_contraction);

    const auto np = static_cast<std::uint32_t>(g.point_count);
    const auto na = static_cast<std::uint32_t>(g.atom_count);
    const auto nb = static_cast<std::uint32_t>(g.basis_count);
    const auto mc = static_cast<std::uint32_t>(g.max_contraction);
    // One factor is widened first so that the product is formed in std::size_t and not in 32 bits.
    const std::size_t nbasis_prims = static_cast<std::size_t>(mc) * nb;
    check_array("squared radii", radius_sq, nb);
    check_array("primitive counts", primitive_count, nb);
    check_array("exponents", exponent, nbasis_prims);
    check_array("coefficients", coefficient, nbasis_prims);
    check_array("atom positions", atom_xyz, na);
    check_array("basis atoms", basis_atom, nb);
    check_array("Cartesian exponents", lxyz, nb);
    for (const double* p : {x, y, z, partition_weight, weight})
        check_array("grid points", p, np);
    check_array("grid point atoms", atom, np);
    // Its own copy of the points and the pruned one (5 doubles and an atom each, the pruned
    // lists growing to twice their length).
    gpack_check_memory("copy of the grid points",
                       3.0 * static_cast<double>(np) * (5 * sizeof(double) + sizeof(int)));

    g.basis_radius_sq = buffer(nb, 1, radius_sq);
    g.basis_primitive_count = buffer(nb, 1, primitive_count);
    g.basis_exponent = buffer(mc, nb, exponent);
    g.basis_coefficient = buffer(mc, nb, coefficient);
    g.atom_xyz = buffer(3u, na, atom_xyz);
    g.basis_atom = buffer(nb, 1, basis_atom);
    g.basis_lxyz = buffer(3u, nb, lxyz);
    g.grid_x = buffer(np, 1, x);
    g.grid_y = buffer(np, 1, y);
    g.grid_z = buffer(np, 1, z);
    g.grid_partition_weight = buffer(np, 1, partition_weight);
    g.grid_weight = buffer(np, 1, weight);
    g.grid_atom = buffer(np, 1, atom);
    // Has to precede the packing below, which uses these atoms and primitive counts as indices
    // without testing them again.
    check_basis(g);

    // Pruning replaces the grid buffers, and octree points are pointers into them, so it must be
    // finished before the tree is built.
    get_ssw_pruned_grid();
    pack_grid_pts();

    *packed_point_count = g.packed_point_count;
    *bin_count = g.bin_count;
    *bin_basis_total = g.bin_basis_total;
    *bin_primitive_total = g.bin_primitive_total;
    *octree_seconds = g.octree_seconds;
    *prescreen_seconds = g.prescreen_seconds;
}

void pack_grid_pts() {
    gpack_type& g = record("pack_grid_pts");
    // Also reached when the caller's grid had points but pruning removed them all.
    if (g.point_count == 0) {
        // An empty grid: zero counts, empty lists and offset tables holding their single 0.
        const std::vector<double> none;
        const std::vector<int> no_index, zero = {0};
        for (auto* b :
             {&g.packed_x, &g.packed_y, &g.packed_z, &g.packed_partition_weight, &g.packed_weight})
            *b = gpack_column(none);
        g.packed_atom = gpack_column(no_index);
        g.bin_basis = gpack_column(no_index);
        g.bin_primitive = gpack_column(no_index);
        // An offset table has one entry more than the items it describes, entry k to entry k + 1
        // bounding item k. With no items the leading 0 remains.
        g.bin_basis_start = gpack_column(zero);
        g.basis_primitive_start = gpack_column(zero);
        g.bin_point_start = gpack_column(zero);
        g.packed_point_count = g.bin_count = g.bin_basis_total = g.bin_primitive_total = 0;
        g.octree_seconds = g.prescreen_seconds = 0.0;
        return;
    }
    const std::clock_t start = std::clock();
    // A node of up to 256 points stays one bin; 64 bounds the subdivision passes. The nodes refer
    // to the record's grid buffers, which must stay untouched until the lists below are made.
    std::vector<node> nodes = generate_octree(&g, 256, 64);
    g.octree_seconds = seconds_since(start);
    cpu_get_pfbased_basis_function_lists_new_imp(&nodes);
}

void get_cpu_grid_info_(double* x, double* y, double* z, double* partition_weight, double* weight,
                        int* atom, int* bin_basis, int* bin_primitive, int* bin_basis_start,
                        int* basis_primitive_start, int* bin_point_start) {
    const gpack_type& g = record("get_cpu_grid_info_");
    // The first packed buffer marks a finished packing. After an empty grid it exists with length
    // 0, so the call is still accepted.
    if (!g.packed_x)
        refuse("get_cpu_grid_info_ called before gpack_pack_pts_");
    // Lists of length 0 are skipped, so their destination is never touched. The offset tables are
    // never empty: the bin tables need room for bin count + 1 entries and basis_primitive_start
    // for function entries + 1.
    auto copy = [](const auto& b, auto* to) {
        if (b->size() != 0)
            std::copy_n(b->data, b->size(), to);
    };
    copy(g.packed_x, x);
    copy(g.packed_y, y);
    copy(g.packed_z, z);
    copy(g.packed_partition_weight, partition_weight);
    copy(g.packed_weight, weight);
    copy(g.packed_atom, atom);
    copy(g.bin_basis, bin_basis);
    copy(g.bin_primitive, bin_primitive);
    copy(g.bin_basis_start, bin_basis_start);
    copy(g.basis_primitive_start, basis_primitive_start);
    copy(g.bin_point_start, bin_point_start);
}

// Last stage of a packing cycle: which basis functions and primitives are significant in each
// bin, which points keep a significant function, and the compacted lists with their offsets.
#include <cmath>
#include <ctime>
#include <vector>

#include "zarku/src/gpack/octree.h"

namespace zarku {

namespace {

// The bins' points laid out bin after bin, with the hit counts of one call.
struct Layout {
    std::vector<double> x, y, z, partition_weight, weight;
    std::vector<int> atom;
    std::vector<unsigned char> flag;
    std::vector<unsigned> bin_start = {0};
    std::vector<unsigned> basis_hits;
    std::vector<unsigned> primitive_hits;
};

// A primitive whose exponent times r^2 exceeds this at every point of a bin is left out there:
// its share of a value is below 3e-16 of its coefficient, far below what the energy can see,
// whichever side of the bound the points fall as the atoms move.
constexpr double primitive_exponent_bound = 36.0;

} // namespace

void cpu_get_primf_contraf_lists_method_new_imp(double x, double y, double z,
                                                unsigned char* point_flag, unsigned* basis_hits,
                                                unsigned* primitive_hits, unsigned bin,
                                                unsigned point_index) {
    const gpack_type& g = *gps;
    const bool everywhere = g.xc_cutoff < 0.0;
    const auto nb = static_cast<std::size_t>(g.basis_count);
    const auto mc = static_cast<std::size_t>(g.max_contraction);
    bool any = false;
    for (std::size_t j = 0; j < nb; ++j) {
        const std::size_t hit = bin * nb + j;
        const double* a = g.atom_xyz->data + 3 * (g.basis_atom->data[j] - 1);
        const double d[3] = {x - a[0], y - a[1], z - a[2]};
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // The quadrature tapers a function to exactly zero at its radius, so only the points
        // inside it see the function; the test is on positions alone and holds no value that
        // could jump as the atoms move.
        if (!(r2 < g.basis_radius_sq->data[j])) {
            if (everywhere) {
                ++basis_hits[hit];
                any = true;
            }
            continue;
        }
        ++basis_hits[hit];
        any = true;
        const int np = g.basis_primitive_count->data[j];
        for (int i = 0; i < np; ++i) {
            const std::size_t at = static_cast<std::size_t>(i) + j * mc;
            if (g.basis_exponent->data[at] * r2 <= primitive_exponent_bound)
                ++primitive_hits[hit * mc + static_cast<std::size_t>(i)];
        }
    }
    if (!any)
        point_flag[point_index] = 0;
}

void cpu_get_pfbased_basis_function_lists_new_imp(std::vector<node>* nodes) {
    gpack_type& g = *gps;
    const auto nb = static_cast<std::size_t>(g.basis_count);
    const auto mc = static_cast<std::size_t>(g.max_contraction);
    std::size_t bins = 0;
    for (const node& n : *nodes)
        bins += !n.divide;

    // The points laid out by bin (a list grows to twice its length) and the hit counts of every
    // bin.
    std::size_t laid = 0;
    for (const node& n : *nodes)
        if (!n.divide)
            laid += n.points.size();
    const double point_bytes = 5 * sizeof(double) + sizeof(int);
    gpack_check_memory("hit table", 2.0 * static_cast<double>(laid) * (point_bytes + 1.0) +
                                        static_cast<double>(bins) * static_cast<double>(nb) *
                                            (1.0 + static_cast<double>(mc)) * sizeof(unsigned));
    Layout w;
    for (const node& n : *nodes) {
        if (n.divide)
            continue;
        for (const point& p : n.points) {
            w.x.push_back(*p.x);
            w.y.push_back(*p.y);
            w.z.push_back(*p.z);
            w.partition_weight.push_back(*p.partition_weight);
            w.weight.push_back(*p.weight);
            w.atom.push_back(*p.atom);
            w.flag.push_back(1);
        }
        w.bin_start.push_back(static_cast<unsigned>(w.x.size()));
    }
    w.basis_hits.assign(nb * bins, 0u);
    w.primitive_hits.assign(nb * bins * mc, 0u);

    const std::clock_t start = std::clock();
    for (std::size_t k = 0; k < bins; ++k)
        for (unsigned l = w.bin_start[k]; l < w.bin_start[k + 1]; ++l)
            cpu_get_primf_contraf_lists_method_new_imp(w.x[l], w.y[l], w.z[l], w.flag.data(),
                                                       w.basis_hits.data(), w.primitive_hits.data(),
                                                       static_cast<unsigned>(k), l);
    g.prescreen_seconds = static_cast<double>(std::clock() - start) / 1000000.0;

    // The packed lists' lengths, checked and reserved before they are filled.
    std::size_t kept_points = 0, kept_bins = 0, functions = 0, primitives = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        const unsigned* hits = w.basis_hits.data() + k * nb;
        std::size_t used = 0;
        for (std::size_t j = 0; j < nb; ++j) {
            if (hits[j] == 0)
                continue;
            ++used;
            const unsigned* prim = w.primitive_hits.data() + (k * nb + j) * mc;
            for (std::size_t m = 0; m < mc; ++m)
                primitives += prim[m] != 0;
        }
        if (used == 0)
            continue;
        ++kept_bins;
        functions += used;
        for (unsigned l = w.bin_start[k]; l < w.bin_start[k + 1]; ++l)
            kept_points += w.flag[l] != 0;
    }
    // Each list and then its copy in the record.
    gpack_check_memory("packed output", 2.0 * (static_cast<double>(kept_points) * point_bytes +
                                               (2.0 * static_cast<double>(kept_bins) +
                                                2.0 * static_cast<double>(functions) +
                                                static_cast<double>(primitives)) *
                                                   sizeof(int)));
    std::vector<double> px, py, pz, ppw, pw;
    std::vector<int> patom, bin_basis, bin_primitive;
    std::vector<int> bin_point_start = {0}, bin_basis_start = {0}, basis_primitive_start = {0};
    for (auto* v : {&px, &py, &pz, &ppw, &pw})
        v->reserve(kept_points);
    patom.reserve(kept_points);
    bin_basis.reserve(functions);
    bin_primitive.reserve(primitives);
    bin_point_start.reserve(kept_bins + 1);
    bin_basis_start.reserve(kept_bins + 1);
    basis_primitive_start.reserve(functions + 1);
    for (std::size_t k = 0; k < bins; ++k) {
        const unsigned* hits = w.basis_hits.data() + k * nb;
        bool used = false;
        for (std::size_t j = 0; j < nb && !used; ++j)
            used = hits[j] != 0;
        if (!used)
            continue;
        for (unsigned l = w.bin_start[k]; l < w.bin_start[k + 1]; ++l) {
            if (!w.flag[l])
                continue;
            px.push_back(w.x[l]);
            py.push_back(w.y[l]);
            pz.push_back(w.z[l]);
            ppw.push_back(w.partition_weight[l]);
            pw.push_back(w.weight[l]);
            patom.push_back(w.atom[l]);
        }
        bin_point_start.push_back(static_cast<int>(px.size()));
        for (std::size_t j = 0; j < nb; ++j) {
            if (hits[j] == 0)
                continue;
            bin_basis.push_back(static_cast<int>(j));
            const unsigned* prim = w.primitive_hits.data() + (k * nb + j) * mc;
            for (std::size_t m = 0; m < mc; ++m)
                if (prim[m] != 0)
                    bin_primitive.push_back(static_cast<int>(m));
            basis_primitive_start.push_back(static_cast<int>(bin_primitive.size()));
        }
        bin_basis_start.push_back(static_cast<int>(bin_basis.size()));
    }

    g.packed_point_count = static_cast<int>(px.size());
    g.bin_count = static_cast<int>(bin_point_start.size()) - 1;
    g.bin_basis_total = static_cast<int>(bin_basis.size());
    g.bin_primitive_total = static_cast<int>(bin_primitive.size());
    g.packed_x = gpack_column(px);
    g.packed_y = gpack_column(py);
    g.packed_z = gpack_column(pz);
    g.packed_partition_weight = gpack_column(ppw);
    g.packed_weight = gpack_column(pw);
    g.packed_atom = gpack_column(patom);
    g.bin_basis = gpack_column(bin_basis);
    g.bin_primitive = gpack_column(bin_primitive);
    g.bin_basis_start = gpack_column(bin_basis_start);
    g.basis_primitive_start = gpack_column(basis_primitive_start);
    g.bin_point_start = gpack_column(bin_point_start);
}

} // namespace zarku

// Hooks of a learned surface: feature vectors of the grid points near the solute, a small
// network that maps them to level-set values, and the file-driven road that reads features and
// predictions back into the maps.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/unit_lines.h"
#include "lib/units.h"
#include "solvix/density_surface.h"
#include "solvix/pb_print.h"

namespace kestro::density_surface {

namespace {

using B1 = std::array<std::int64_t, 1>;
using B2 = std::array<std::int64_t, 2>;
using B3 = std::array<std::int64_t, 3>;

// A feature vector has room for 24 atoms of four values each, and the weight arrays are sized by
// the same constants, so changing one calls for newly shaped weights.
constexpr int nfeat = 96, per_atom = 4, max_atoms = nfeat / per_atom, hidden1 = 64, hidden2 = 32;

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

template <class A, class L, class H> void renew(A& a, const L& lo, const H& hi, int line) {
    if (a.allocated() && !a.release())
        croak("solvix/density", line);
    if (!a.allocate(lo, hi))
        croak("solvix/density", line);
}

[[noreturn]] void refuse(const char* routine, const std::string& what) {
    fatal_line(std::string(" PB Bomb in ") + routine + "(): " + what);
}

// Reading demands an existing file, while writing replaces whatever was there. A failed open ends
// in refuse with the reason given by the units layer.
void open_unit(const char* routine, int unit, const char* name, bool read) {
    std::string error;
    if (!units::open(unit, name, read ? units::Status::old_file : units::Status::replace,
                     units::Form::formatted, units::Position::rewind, &error))
        refuse(routine, std::string("cannot open ") + name + ": " + error);
}

// One value per record of a formatted unit; a bad or missing record stops the run naming it.
template <class T> void read_record(const char* routine, int unit, T* values, int n) {
    Unit_line_source src(unit);
    // Values are read as doubles and narrowed to T only after the finite test.
    std::vector<double> v(at(n), 0.0);
    std::vector<ffmt::Target> t;
    for (auto& x : v)
        t.emplace_back(&x);
    try {
        ffmt::read_list(src, t);
    } catch (const ffmt::Read_error& e) {
        // The unit is closed before refuse, which does not return.
        units::close(unit);
        refuse(routine, e.what());
    }
    for (int k = 0; k < n; ++k) {
        if (!std::isfinite(v[at(k)])) {
            units::close(unit);
            refuse(routine, "a value of " + units::name_of(unit) + " is not finite");
        }
        values[k] = static_cast<T>(v[at(k)]);
    }
}

// Compares upper bounds only; the arrays tested here are allocated with lower bounds of 1.
bool same_grid(const Bounded_array<std::int32_t, 3>& a, std::int32_t xm, std::int32_t ym,
               std::int32_t zm) {
    return a.allocated() && a.last(0) == xm && a.last(1) == ym && a.last(2) == zm;
}

} // namespace

// Finds the grid points within reach of an atom, numbers them, lists their atoms and packs the
// nearest ones into a0, one column per point. It leaves its results in the shared arrays, where
// mlses_density looks for them, so it has to run first on the same grid.
void mlses_feature(const Mlses_grid& in, std::span<const double> lvlset) {
    const auto n = at(std::max(in.natom, 0));
    const poisson_boltzmann::Grid_dims d{in.xm, in.ym, in.zm};
    if (in.natom < 0 || in.xm < 1 || in.ym < 1 || in.zm < 1 || !(in.h > 0) ||
        !std::isfinite(in.reach) || in.gcrd.size() < 3 * n || in.rad.size() < n ||
        lvlset.size() < at(d.extended_count()))
        refuse("mlses_feature", "the grid, atoms or level set are invalid");
    for (std::size_t a = 0; a < n; ++a)
        if (!std::isfinite(in.rad[a]) || !std::isfinite(in.gcrd[3 * a]) ||
            !std::isfinite(in.gcrd[3 * a + 1]) || !std::isfinite(in.gcrd[3 * a + 2]))
            refuse("mlses_feature", "atom " + std::to_string(a + 1) + " is not finite");
    renew(ndenatm, B3{1, 1, 1}, B3{in.xm, in.ym, in.zm}, __LINE__);
    ndenatm.fill(0);
    // Used for both the counting and the filling pass. The two must visit the same pairs of atom
    // and point, or the lists filled later would not fit the space counted now.
    auto each = [&](auto&& f) {
        for (std::int32_t a = 1; a <= in.natom; ++a) {
            const double* c = in.gcrd.data() + 3 * at(a - 1);
            const double R = in.rad[at(a - 1)] / in.h;
            // Atoms of zero radius are left out altogether, even though the reach would still give
            // them a ball.
            if (R == 0)
                continue;
            scan_ball(in.xm, in.ym, in.zm, c[0], c[1], c[2], in.reach + R,
                      [&](std::int64_t i, std::int64_t j, std::int64_t k) { f(a, i, j, k); });
        }
    };
    each([&](std::int32_t, std::int64_t i, std::int64_t j, std::int64_t k) { ++ndenatm(i, j, k); });

    renew(to_be_index, B3{1, 1, 1}, B3{in.xm, in.ym, in.zm}, __LINE__);
    // Zero means that no atom reaches the point. The others are numbered from 1 with k running
    // fastest, and mlses_density walks the grid in this same order when it reads predictions.
    to_be_index.fill(0);
    std::int64_t count = 0, total = 0;
    for (std::int64_t i = 1; i <= in.xm; ++i)
        for (std::int64_t j = 1; j <= in.ym; ++j)
            for (std::int64_t k = 1; k <= in.zm; ++k)
                if (ndenatm(i, j, k) > 0) {
                    to_be_index(i, j, k) = static_cast<std::int32_t>(++count);
                    total += ndenatm(i, j, k);
                }
    to_be_num = static_cast<std::int32_t>(count);
    to_be_maxlst = static_cast<std::int32_t>(total);
    renew(to_be_ptr, B1{0}, B1{count}, __LINE__);
    renew(to_be_tmp_ptr, B1{0}, B1{count}, __LINE__);
    renew(to_be_lst, B1{1}, B1{total}, __LINE__);
    // Running sums of the counts: the atoms of point p occupy to_be_lst from to_be_ptr(p - 1) + 1
    // to to_be_ptr(p).
    to_be_ptr(0) = 0;
    for (std::int64_t i = 1; i <= in.xm; ++i)
        for (std::int64_t j = 1; j <= in.ym; ++j)
            for (std::int64_t k = 1; k <= in.zm; ++k)
                if (const std::int32_t p = to_be_index(i, j, k); p > 0)
                    to_be_ptr(p) = to_be_ptr(p - 1) + ndenatm(i, j, k);
    // Holds how many atoms each point has received so far; the increment in the pass below happens
    // before the store, so the first atom lands on the first free entry.
    to_be_tmp_ptr.fill(0);
    each([&](std::int32_t a, std::int64_t i, std::int64_t j, std::int64_t k) {
        const std::int32_t p = to_be_index(i, j, k);
        to_be_lst(to_be_ptr(p - 1) + ++to_be_tmp_ptr(p)) = a;
    });

    renew(ax, B2{1, 1}, B2{3, count}, __LINE__);
    renew(a0, B2{1, 1}, B2{nfeat, count}, __LINE__);
    renew(fp, B2{1, 1}, B2{nfeat, count}, __LINE__);
    renew(pred, B1{1}, B1{count}, __LINE__);
    // Slots without an atom must read as zero, since a point with fewer than 24 atoms fills only
    // the start of its column.
    a0.fill(0);
    fp.fill(0);
    pred.fill(0);
    for (std::int64_t i = 1; i <= in.xm; ++i)
        for (std::int64_t j = 1; j <= in.ym; ++j)
            for (std::int64_t k = 1; k <= in.zm; ++k) {
                const std::int32_t p = to_be_index(i, j, k);
                if (p == 0)
                    continue;
                const double g[3] = {static_cast<double>(i), static_cast<double>(j),
                                     static_cast<double>(k)};
                // Distance from the point to the atom's surface in grid units, negative inside the
                // atom, so a large atom can rank ahead of a small one whose centre is nearer.
                auto surface_gap = [&](std::int32_t a) {
                    const double* c = in.gcrd.data() + 3 * at(a - 1);
                    return std::hypot(c[0] - g[0], c[1] - g[1], c[2] - g[2]) -
                           in.rad[at(a - 1)] / in.h;
                };
                std::int32_t* first = to_be_lst.at(to_be_ptr(p - 1) + 1);
                std::int32_t* last = first + (to_be_ptr(p) - to_be_ptr(p - 1));
                // Sorts the shared list in place. Being stable, it keeps equally near atoms in
                // ascending number, which makes the features reproducible.
                std::stable_sort(first, last, [&](std::int32_t a, std::int32_t b) {
                    return surface_gap(a) < surface_gap(b);
                });
                // Turns grid indexes into real coordinates with the origin and spacing; these go
                // out beside the predictions in predict.dat.
                ax(1, p) = static_cast<float>(in.gox + in.h * g[0]);
                ax(2, p) = static_cast<float>(in.goy + in.h * g[1]);
                ax(3, p) = static_cast<float>(in.goz + in.h * g[2]);
                // The nearest atoms fill the vector; farther ones have no room.
                const std::int64_t kept = std::min<std::int64_t>(last - first, max_atoms);
                for (std::int64_t e = 0; e < kept; ++e) {
                    const std::int32_t a = first[e];
                    const double* c = in.gcrd.data() + 3 * at(a - 1);
                    // Offsets run from the point to the atom and are scaled from grid units to
                    // lengths, while the radius is already a length. The second nearest atom, e =
                    // 1, fills rows 5 to 8.
                    for (int r = 0; r < 3; ++r)
                        a0(per_atom * e + r + 1, p) = static_cast<float>((c[r] - g[r]) * in.h);
                    a0(per_atom * e + 4, p) = static_cast<float>(in.rad[at(a - 1)]);
                }
            }

    if (mlses_bench == 1) {
        open_unit("mlses_feature", 100, "bench.dat", false);
        for (std::int64_t i = 1; i <= in.xm; ++i)
            for (std::int64_t j = 1; j <= in.ym; ++j)
                for (std::int64_t k = 1; k <= in.zm; ++k) {
                    const std::int32_t p = to_be_index(i, j, k);
                    if (p == 0)
                        continue;
                    const double v = lvlset[at(d.extended(i, j, k))] * in.h;
                    // Option 3 keeps all numbered points, 1 the positive side, 2 the negative
                    // side, and other values a band of 0.5 about the surface, measured after
                    // scaling by h.
                    const bool keep = bench_opt == 3   ? true
                                      : bench_opt == 1 ? v > 0
                                      : bench_opt == 2 ? v < 0
                                                       : std::abs(v) <= 0.5;
                    if (!keep)
                        continue;
                    // A row holds the scaled level-set value followed by the 96 features, so its
                    // 97 values fit one record of either format.
                    std::vector<ffmt::Arg> row{v};
                    for (int f = 1; f <= nfeat; ++f)
                        row.emplace_back(static_cast<double>(a0(f, p)));
                    units::write(100, bench_opt == 3 ? "(202f15.6)" : "(201f15.6)",
                                 std::span<const ffmt::Arg>(row));
                }
        units::close(100);
        units::write(6, "(a)", {"Successfully write benchmark/features. "});
    }
}

// Runs two hidden layers and one output for n points, whose features lie one after another, 96 per
// point. The grad_opt parameter hides the shared setting of that name, so the caller decides here
// whether deriv is filled.
void mlses_predict_kelpic(std::int32_t n, std::int32_t nfeature, std::span<const float> features,
                          std::span<float> pred_out, std::span<float> deriv, std::int32_t grad_opt,
                          const Mlses_weights* w) {
    if (nfeature != nfeat)
        refuse("mlses_predict_kelpic",
               "the network takes 96 features, not " + std::to_string(nfeature));
    // The null test comes first because the size tests read through w. Weights are stored with the
    // input index running fastest: 96 * 64 values, then 64 * 32, then 32.
    if (!w || w->w1.size() < at(nfeat * hidden1) || w->b1.size() < at(hidden1) ||
        w->w2.size() < at(hidden1 * hidden2) || w->b2.size() < at(hidden2) ||
        w->w3.size() < at(hidden2))
        refuse("mlses_predict_kelpic", "no trained weights are given for the network");
    // A negative n is caught before it can reach the size products, where it would wrap.
    if (n < 0 || features.size() < at(nfeat) * at(n) || pred_out.size() < at(n) ||
        (grad_opt == 1 && deriv.size() < at(nfeat) * at(n)))
        refuse("mlses_predict_kelpic", "the feature, prediction or derivative arrays are short");
    renew(a1, B1{1}, B1{std::int64_t{hidden1} * n}, __LINE__);
    renew(a2, B1{1}, B1{std::int64_t{hidden2} * n}, __LINE__);
    renew(ap, B1{1}, B1{n}, __LINE__);
    // Cleared up front because the loops below skip inputs and whole points whose derivative is
    // left at 0.
    if (grad_opt == 1)
        std::fill_n(deriv.begin(), at(nfeat) * at(n), 0.0f);
    for (std::int32_t p = 0; p < n; ++p) {
        const float* xf = features.data() + at(nfeat) * at(p);
        float* h1 = a1.at(std::int64_t{hidden1} * p + 1);
        float* h2 = a2.at(std::int64_t{hidden2} * p + 1);
        for (int l = 0; l < hidden1; ++l) {
            float s = w->b1[at(l)];
            for (int f = 0; f < nfeat; ++f)
                s += w->w1[at(f + nfeat * l)] * xf[f];
            // Negative sums are cut to 0; the derivative below relies on this, taking h1[l] > 0 to
            // mean that the unit passes its slope on.
            h1[l] = std::max(s, 0.0f);
        }
        for (int k = 0; k < hidden2; ++k) {
            float s = w->b2[at(k)];
            for (int l = 0; l < hidden1; ++l)
                s += w->w2[at(l + hidden1 * k)] * h1[l];
            h2[k] = std::max(s, 0.0f);
        }
        float u = w->b3;
        for (int k = 0; k < hidden2; ++k)
            u += w->w3[at(k)] * h2[k];
        // Records whether the output unit was active, the same condition that decides below if the
        // point has a derivative.
        ap(p + 1) = u > 0 ? 1.0f : 0.0f;
        // The output is cut at 0 and then shifted, so no prediction falls below -1.5: u = 2 gives
        // 0.5 and u = -3 gives -1.5.
        pred_out[at(p)] = std::max(u, 0.0f) - 1.5f;
        // Where u is not positive the output is flat, so the zeros already in deriv are the
        // answer.
        if (grad_opt != 1 || !(u > 0))
            continue;
        float* dv = deriv.data() + at(nfeat) * at(p);
        for (int f = 0; f < nfeat; ++f) {
            // Skips inputs that are practically zero, among them the unfilled atom slots, and
            // leaves their derivative at 0.
            if (!(std::abs(xf[f]) > 1e-6f))
                continue;
            // Chain rule through both layers: the weight products are summed over every path from
            // input f to the output that runs through active units only.
            float s = 0;
            for (int k = 0; k < hidden2; ++k) {
                if (!(h2[k] > 0))
                    continue;
                float t = 0;
                for (int l = 0; l < hidden1; ++l)
                    if (h1[l] > 0)
                        t += w->w1[at(f + nfeat * l)] * w->w2[at(l + hidden1 * k)];
                s += w->w3[at(k)] * t;
            }
            dv[f] = s;
        }
    }
}

// Takes the level set from test.dat at the points numbered by mlses_feature, then derives insas
// from the whole map. Nodes no atom reaches keep the value the caller put in lvlset, so that must
// be set beforehand.
void mlses_density(std::int32_t xm, std::int32_t ym, std::int32_t zm, std::span<std::int32_t> insas,
                   std::span<double> lvlset) {
    const poisson_boltzmann::Grid_dims d{xm, ym, zm};
    nbatch = to_be_num;
    // Also checks that the arrays were sized for the current to_be_num, so that leftovers from
    // another grid or atom set are not indexed.
    auto features_built = [&] {
        return same_grid(ndenatm, xm, ym, zm) && same_grid(to_be_index, xm, ym, zm) &&
               a0.allocated() && a0.last(1) == to_be_num && pred.allocated() &&
               pred.last() == to_be_num && insas.size() >= at(d.extended_count()) &&
               lvlset.size() >= at(d.extended_count());
    };
    if ((mlses_rdfeature == 1 || mlses_rdfunction == 1) && !features_built())
        refuse("mlses_density", "the feature points of this grid are not built");
    if (mlses_rdfeature == 1) {
        a0.fill(0);
        open_unit("mlses_density", 200, "training.dat", true);
        units::write(6, "(a,i8)", {"Read in training data: ", nbatch});
        for (std::int32_t p = 1; p <= nbatch; ++p) {
            const std::int64_t listed = to_be_ptr(p) - to_be_ptr(p - 1);
            // The record length depends on the atoms listed for the point: 2 atoms mean 8 values,
            // while 30 are capped at 24 and mean 96. The rest of the column stays at the zeros set
            // above.
            const int values =
                static_cast<int>(per_atom * std::min<std::int64_t>(listed, max_atoms));
            read_record("mlses_density", 200, a0.at(1, p), values);
        }
        units::close(200);
        units::write(6, "(a)", {"Successfully read training data a0. "});
    }
    // The code below needs mlses_rdfunction to be 1, since only then was the feature grid checked
    // above.
    if (mlses_rdfunction != 1) {
        units::write(6, "(a)",
                     {"PB Bomb in density: mlses does not work outside SOLVIX standalone program"});
        mexit(6, 1);
    }
    open_unit("mlses_density", 200, "test.dat", true);
    units::write(6, "(a)", {"Read in predicted mlses function: "});
    // The file carries no point numbers, so its records must follow this loop order, which visits
    // p as 1, 2, 3 and so on.
    for (std::int64_t i = 1; i <= xm; ++i)
        for (std::int64_t j = 1; j <= ym; ++j)
            for (std::int64_t k = 1; k <= zm; ++k) {
                if (ndenatm(i, j, k) <= 0)
                    continue;
                const std::int32_t p = to_be_index(i, j, k);
                read_record("mlses_density", 200, pred.at(p), 1);
                lvlset[at(d.extended(i, j, k))] = pred(p);
            }
    units::close(200);
    // Negative values are inside (1); a node at exactly 0 counts as outside (-1).
    for (std::size_t q = 0; q < at(d.extended_count()); ++q)
        insas[q] = lvlset[q] >= 0 ? -1 : 1;
    if (mlses_bench == 2) {
        open_unit("mlses_density", 100, "predict.dat", false);
        for (std::int32_t p = 1; p <= to_be_num; ++p)
            units::write(100, "(4f15.6)",
                         {static_cast<double>(pred(p)), static_cast<double>(ax(1, p)),
                          static_cast<double>(ax(2, p)), static_cast<double>(ax(3, p))});
        units::close(100);
        units::write(6, "(a)", {"Successfully write mlses function pred(). "});
        if (grad_opt == 1) {
            open_unit("mlses_density", 100, "deriv.dat", false);
            for (std::int32_t p = 1; p <= to_be_num; ++p) {
                std::vector<ffmt::Arg> row;
                for (int f = 1; f <= nfeat; ++f)
                    row.emplace_back(static_cast<double>(fp(f, p)));
                // The format has room for 24 values, so the 96 of one point spread over four
                // lines.
                units::write(100, "(24e12.3)", std::span<const ffmt::Arg>(row));
            }
            units::close(100);
            units::write(6, "(a)", {"Successfully write mlses function derivative data fp(). "});
        }
    }
}

} // namespace kestro::density_surface

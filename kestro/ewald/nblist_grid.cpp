#include "kestro/ewald/nblist_grid.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/run_options.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_simd.h"
#include "lib/mexit.h"
#include "lib/threads.h"
#include "lib/units.h"

namespace kestro::nblist {

namespace {

using ewald::unitcell;

// The listed image of each atom (0-based, -1 for none), made by the image update for the list
// of `image_of_atom_list` (its build count, -1: none) and kept while that list is: only a build
// writes the images' atoms and which of them the list uses.
std::vector<std::int32_t> image_of_atom;
std::int64_t image_of_atom_list = -1;
int image_of_atom_natom = 0;

// Threads for a loop over n atoms, each of which is a few operations.
int atom_threads(int n) {
    return threads::for_items(n, 4096);
}

// v - std::round(v) bit for bit (halves away from zero, the sign of a zero result too), inline:
// the library call was most of the cost of the per-atom passes. The truncation is exact and
// keeps the sign of v, as std::round does; |v| >= 2^52 is an integer already.
inline double less_nearest(double v) {
    if (!(std::abs(v) < 0x1p52))
        return v - v;
    const double t = std::copysign(static_cast<double>(static_cast<std::int64_t>(v)), v);
    const double d = v - t;
    return d >= 0.5 ? d - 1.0 : (d <= -0.5 ? d + 1.0 : d);
}

// Rows of the half shell as (dy, dz): the home row, then dy = 1..3, then for dz = 1..3 every
// dy = -3..3.
struct Row {
    int dy, dz;
};
constexpr std::array<Row, 25> rows = [] {
    std::array<Row, 25> r{};
    int m = 0;
    r[m++] = {0, 0};
    for (int dy = 1; dy <= 3; ++dy)
        r[m++] = {dy, 0};
    for (int dz = 1; dz <= 3; ++dz)
        for (int dy = -3; dy <= 3; ++dy)
            r[m++] = {dy, dz};
    return r;
}();

// Orthogonal boxes and the virtual box use only the diagonal of the cell, so an image sits
// exactly at its atom's coordinates there.
bool diagonal_cell(int periodic) {
    return periodic != 1 || run_options::boxi.ifbox == 1;
}

void to_cartesian(const double* s, double offset, bool diagonal, double* r) {
    const auto& u = unitcell.ucell;
    const double f[3] = {s[0] + offset, s[1] + offset, s[2] + offset};
    if (diagonal) {
        for (int k = 0; k < 3; ++k)
            r[k] = u[4 * k] * f[k];
        return;
    }
    for (int k = 0; k < 3; ++k)
        r[k] = u[k] * f[0] + u[3 + k] * f[1] + u[6 + k] * f[2];
}

[[noreturn]] void atom_out_of_box(double lo, double hi) {
    units::write_list(6, {"Frac coord min, max: ", lo, hi});
    for (const char* line :
         {"The system has extended beyond ", "    the extent of the virtual box.",
          "Restarting kestro will recalculate", "   a new virtual box with 30 Angstroms",
          "   extra on each side, if there is a", "   restart file for this configuration."})
        units::write_list(6, {line});
    kestro_bomb("Routine: map_coords (ew_force)",
                "Atom out of bounds. If a restart has been written,",
                "restarting should resolve the error");
}

// Non-periodic: fractional coordinates in the virtual box; false when an atom lies outside.
bool map_virtual(std::span<const double> crd, int natom, const ewald::Mat3& recip, double& lo,
                 double& hi) {
    const auto& shift = run_options::boxr.virtual_box;
    lo = hi = 0.5;
    for (int i = 0; i < natom; ++i)
        for (int k = 0; k < 3; ++k) {
            const double s = (crd[3 * i + k] + shift[k]) * recip[4 * k];
            fraccrd[3 * i + k] = s;
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
    return hi <= 1.0 && lo >= 0.0;
}

void write_counts(const char* heading, int n1, int n2, int n3) {
    units::write(6, "(5X,a,/,5X,i9,1X,i9,1X,i9)", {heading, n1, n2, n3});
}

void write_reals(const char* heading, const ewald::Vec3& v) {
    units::write(6, "(5x,a,/,5x,f9.3,1x,f9.3,1x,f9.3)", {heading, v[0], v[1], v[2]});
}

template <class T> void grow(std::vector<T>& v, std::size_t n) {
    if (v.size() < n)
        v.resize(n);
}

} // namespace

void check_cell_fits() {
    const auto& uc = unitcell;
    const double sphere = 0.5 * std::min({uc.face_widths[0], uc.face_widths[1], uc.face_widths[2]});
    if (sphere >= uc.cutlist)
        return;
    units::write_line(6, " Pair list: the cell is too small for the list cut-off");
    units::write(
        6, "(1x,a,3f12.4)",
        {"cell lengths (A)        =", uc.cell_lengths[0], uc.cell_lengths[1], uc.cell_lengths[2]});
    units::write(
        6, "(1x,a,3f12.4)",
        {"face widths (A)         =", uc.face_widths[0], uc.face_widths[1], uc.face_widths[2]});
    units::write(6, "(1x,a,f12.4,a,f12.4)",
                 {"inscribed sphere (A)    =", sphere, "   cutlist (A) =", uc.cutlist});
    units::write_line(6, " -- the cell is the box of the coordinates or restart file; cutlist is "
                         "cut + skinnb of the options");
    mexit(6, 1);
}

void fill_tranvec() {
    if (ewald::ewcntrl.periodic == 1)
        check_cell_fits();
    const auto& u = unitcell.ucell;
    for (int l = 0; l <= 1; ++l)
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                const int t = 5 + i + 3 * j + 9 * l;
                for (int k = 0; k < 3; ++k)
                    tranvec[3 * (t - 1) + k] = i * u[k] + j * u[3 + k] + l * u[6 + k];
            }
}

void fill_xtran() {
    if (dirpars.nghb1 != 3)
        aass("nghb1 == 3", "nblist_grid.cpp", __LINE__);
    xtran.fill(0);
    auto set = [](int pos, int cls, int wrap) { xtran[(pos - 1) + 7 * (cls - 1)] = wrap; };
    // Home row, 4 positions: classes 2..4 wrap the last 1..3 forward.
    for (int w = 1; w <= 3; ++w)
        for (int p = 5 - w; p <= 4; ++p)
            set(p, 1 + w, +1);
    // Other rows, 7 positions: classes 5..7 wrap the first 1..3 back, 8..10 the last 1..3
    // forward.
    for (int w = 1; w <= 3; ++w) {
        for (int p = 1; p <= w; ++p)
            set(p, 4 + w, -1);
        for (int p = 8 - w; p <= 7; ++p)
            set(p, 7 + w, +1);
    }
}

namespace {

// An atom's fractional coordinates in the periodic cell, each in [-0.5, 0.5).
inline void map_atom(const double* r, const ewald::Mat3& recip, bool diagonal, double* s) {
    for (int j = 0; j < 3; ++j) {
        double v = diagonal
                       ? r[j] * recip[4 * j]
                       : r[0] * recip[3 * j] + r[1] * recip[3 * j + 1] + r[2] * recip[3 * j + 2];
        v = less_nearest(v);
        // -0.5 on the dot comes back as +0.5; keep every value in [-0.5, 0.5).
        if (v >= 0.5)
            v -= 1.0;
        s[j] = v;
    }
}

} // namespace

void map_coords(std::span<const double> crd, int natom, const ewald::Mat3& recip) {
    if (ewald::ewcntrl.periodic == 1) {
        const bool diagonal = diagonal_cell(1);
#pragma omp parallel for num_threads(atom_threads(natom)) schedule(static)
        for (int i = 0; i < natom; ++i)
            map_atom(&crd[3 * i], recip, diagonal, &fraccrd[3 * i]);
        return;
    }
    double lo = 0, hi = 0;
    if (map_virtual(crd, natom, recip, lo, hi))
        return;
    ewald::firstbox_from_crd(natom, crd);
    if (!map_virtual(crd, natom, unitcell.recip, lo, hi))
        atom_out_of_box(lo, hi);
}

void save_frac_crds(int natom) {
    const double* from = fraccrd.data();
    double* to = savfrac.data();
#pragma omp parallel for num_threads(atom_threads(natom)) schedule(static)
    for (int i = 0; i < 3 * natom; ++i)
        to[i] = from[i];
}

void save_crds(int natom, std::span<const double> crd) {
    const double* from = crd.data();
    double* to = savcrd.data();
#pragma omp parallel for num_threads(atom_threads(natom)) schedule(static)
    for (int i = 0; i < 3 * natom; ++i)
        to[i] = from[i];
}

void nogrdptrs_decision(int& nogrdptrs, int verbose, const char* heading, bool first_axis_only) {
    auto& d = dirpars;
    if (d.nucgrd1 < 9 || (!first_axis_only && (d.nucgrd2 < 9 || d.nucgrd3 < 9)))
        nogrdptrs = 1;
    if (verbose > 2)
        units::write_list(6, {" List using nogrdptrs ", nogrdptrs != 0});
    if (nogrdptrs == 0 || unitcell.cell_lengths[0] / d.nucgrd1 <= 3.0)
        return;
    int* n[3] = {&d.nucgrd1, &d.nucgrd2, &d.nucgrd3};
    for (int j = 0; j < 3; ++j)
        *n[j] = std::max(1, static_cast<int>(unitcell.cell_lengths[j] / 3.0));
    if (verbose > 0) {
        units::write(6, "(a)", {"|    New Grids set up for nogrdptrs "});
        write_counts(heading, d.nucgrd1, d.nucgrd2, d.nucgrd3);
    }
}

std::int64_t list_cells(const ewald::Vec3& face_widths, double cutlist) {
    const double w0 = cutlist / 3.0;
    double cells = 1.0;
    for (double w : face_widths)
        cells *= std::max(1.0, std::floor(w / w0));
    return cells > static_cast<double>(max_list_cells) ? max_list_cells + 1
                                                       : static_cast<std::int64_t>(cells);
}

namespace {

// setup_grids with subcells of target width w0; the non-periodic test of the no-grid-pointer
// decision looks at the first axis only when first_axis_only is set.
void grid_counts(int periodic, int& nogrdptrs, int verbose, double w0, bool first_axis_only) {
    auto& d = dirpars;
    const auto& uc = unitcell;
    if (!(uc.cutlist > 0.0))
        fatal_line(" setup_grids: the list cut-off must be positive, cutlist = " +
                   std::to_string(uc.cutlist));
    if (list_cells(uc.face_widths, uc.cutlist) > max_list_cells) {
        value_checks::note_refusal();
        fatal_line(" setup_grids: a cell of " + value_checks::number_text(uc.a) + " x " +
                   value_checks::number_text(uc.b) + " x " + value_checks::number_text(uc.c) +
                   " A needs more than " + std::to_string(max_list_cells) +
                   " pair-list subcells for cutlist " + value_checks::number_text(uc.cutlist) +
                   " (cut + skinnb)");
    }
    if (periodic == 1)
        check_cell_fits();
    d.nghb1 = d.nghb2 = d.nghb3 = 3;
    int* n[3] = {&d.nucgrd1, &d.nucgrd2, &d.nucgrd3};
    for (int j = 0; j < 3; ++j)
        *n[j] = std::max(1, static_cast<int>(uc.face_widths[j] / w0));
    if (periodic != 1)
        nogrdptrs_decision(nogrdptrs, verbose,
                           "Number of grids per unit cell x,y,z:", first_axis_only);
    ewald::Vec3 h{};
    double rc = 0.0;
    for (int j = 0; j < 3; ++j) {
        h[j] = uc.face_widths[j] / *n[j];
        rc = j == 0 ? 3.0 * h[j] : std::min(rc, 3.0 * h[j]);
    }
    if (nogrdptrs != 0)
        rc = uc.cutlist;
    if (verbose > 0) {
        write_counts("Number of grids per unit cell in each dimension:", d.nucgrd1, d.nucgrd2,
                     d.nucgrd3);
        write_reals("Unit cell edge lengths in each dimension:", uc.cell_lengths);
        write_reals("Distance between parallel faces of unit cell:", uc.face_widths);
        write_reals("Distance between faces of short range grid subcells:", h);
        units::write(6, "(5x,a,f9.3)", {"Resulting cutoff from subcell neighborhoods is ", rc});
    }
    if (rc < uc.cutlist)
        kestro_bomb("setup_grids", "Resulting cutoff is too small for your lower limit", " ");
}

} // namespace

void setup_grids(int periodic, int& nogrdptrs, int verbose) {
    grid_counts(periodic, nogrdptrs, verbose, unitcell.cutlist / 3.0, false);
}

void setup_grid_sizes(int periodic, int& nogrdptrs, int verbose) {
    grid_counts(periodic, nogrdptrs, verbose, (unitcell.cutlist + 1.34) / 3.0, true);
}

void fix_grid_balance(std::span<const int> counts, int ncells, int ntasks, int mytask, int& size) {
    size = 1000;
    if (ncells <= 0 || ntasks < 1)
        return;
    if (static_cast<std::size_t>(ncells) > counts.size())
        fatal_line(" fix_grid_balance: " + std::to_string(ncells) + " subcells, " +
                   std::to_string(counts.size()) + " counts");
    std::int64_t total = 0;
    for (int c = 0; c < ncells; ++c)
        total += counts[c];
    const std::int64_t target = total / ntasks;
    size = static_cast<int>(std::max<std::int64_t>(target / 10, 1000));
    int task = 0, start = 1;
    std::int64_t run = 0;
    for (int c = 1; c <= ncells && task < ntasks - 1; ++c) {
        run += counts[c - 1];
        if (run >= target) {
            if (task == mytask) {
                myindexlo = start;
                myindexhi = c;
            }
            ++task;
            start = c + 1;
            run = 0;
        }
    }
    if (task == mytask) {
        myindexlo = start;
        myindexhi = ncells;
    }
}

void ensure_cells(int cells) {
    auto& d = dirpars;
    // Every periodic subcell has 25 rows; the tables are laid out with at least that many slots.
    d.nghb = std::max(d.nghb, 25);
    if (cells <= d.max_cells && numimg.size() >= static_cast<std::size_t>(cells) &&
        nghtran.size() >= static_cast<std::size_t>(d.nghb) * cells)
        return;
    d.max_cells = std::max(cells, d.max_cells);
    const auto n = static_cast<std::size_t>(d.max_cells);
    for (auto* v : {&numatg, &indoff, &nlogrid, &nhigrid, &numimg, &my_grids})
        grow(*v, n);
    grow(nghbptr, (d.nghb + 1) * n);
    grow(nghtran, d.nghb * n);
    // The tables must be rebuilt into the new room.
    nucgrd1_0 = nucgrd2_0 = nucgrd3_0 = -1;
}

void grid_ucell(int natom, int periodic) {
    const auto& d = dirpars;
    const double s0 = periodic == 1 ? 0.5 : 0.0;
    const int n[3] = {d.nucgrd1, d.nucgrd2, d.nucgrd3};
    const int cells = n[0] * n[1] * n[2];
    std::fill_n(numatg.begin(), cells, 0);
    // The subcells on the threads, the counting sort by subcell on one.
#pragma omp parallel for num_threads(atom_threads(natom)) schedule(static)
    for (int i = 0; i < natom; ++i) {
        int idx[3];
        for (int j = 0; j < 3; ++j)
            // Rounding can put s + s0 on 1.0; that point belongs to the last subcell.
            idx[j] = std::clamp(static_cast<int>((fraccrd[3 * i + j] + s0) * n[j]), 0, n[j] - 1);
        atmcell[i] = 1 + idx[0] + n[0] * idx[1] + n[0] * n[1] * idx[2];
    }
    for (int i = 0; i < natom; ++i)
        ++numatg[atmcell[i] - 1];
    int before = 0;
    for (int c = 0; c < cells; ++c) {
        indoff[c] = before;
        before += numatg[c];
        numatg[c] = 0;
    }
    for (int i = 0; i < natom; ++i) {
        const int c = atmcell[i] - 1;
        indatg[indoff[c] + numatg[c]++] = i + 1;
    }
}

void grid_pointers(int periodic, int nogrdptrs) {
    auto& d = dirpars;
    const int n1 = d.nucgrd1, n2 = d.nucgrd2, n3 = d.nucgrd3, slots = d.nghb;
    const int cells = n1 * n2 * n3;
    // With one task every subcell is handled here, and so is every subcell a neighbourhood can
    // reach.
    std::fill_n(my_grids.begin(), cells, 0);
    std::fill(my_grids.begin() + (myindexlo - 1), my_grids.begin() + myindexhi, 1);
    if (nogrdptrs != 0)
        return;
    if (periodic == 1)
        d.nghb_rows = 25;
    for (int iz = 0; iz < n3; ++iz)
        for (int iy = 0; iy < n2; ++iy)
            for (int ix = 0; ix < n1; ++ix) {
                const int c = ix + n1 * iy + n1 * n2 * iz; // 0-based
                std::int32_t* ptr = &nghbptr[static_cast<std::size_t>(slots + 1) * c];
                std::int32_t* tran = &nghtran[static_cast<std::size_t>(slots) * c];
                int kept = 0;
                for (int m = 0; m < 25; ++m) {
                    int y = iy + rows[m].dy, z = iz + rows[m].dz;
                    int ty = 0, tz = 0;
                    int cls = 1;
                    if (periodic == 1) {
                        if (y >= n2) {
                            y -= n2;
                            ty = 1;
                        } else if (y < 0) {
                            y += n2;
                            ty = -1;
                        }
                        if (z >= n3) {
                            z -= n3;
                            tz = 1;
                        }
                        const int from_end = n1 - 1 - ix; // 0 in the last column
                        if (m == 0)
                            cls = from_end < 3 ? 4 - from_end : 1;
                        else if (ix < 3)
                            cls = 7 - ix;
                        else if (from_end < 3)
                            cls = 10 - from_end;
                    } else if (y < 0 || y >= n2 || z >= n3) {
                        continue;
                    }
                    ptr[1 + kept] = 1 + ix + n1 * y + n1 * n2 * z;
                    tran[kept] = 256 * cls + 5 + 3 * ty + 9 * tz;
                    ++kept;
                }
                ptr[0] = kept;
            }
}

void grid_image(int natom, int verbose, int periodic) {
    const auto& d = dirpars;
    const int cells = d.nucgrd1 * d.nucgrd2 * d.nucgrd3;
    const double s0 = periodic == 1 ? 0.5 : 0.0;
    const bool diagonal = diagonal_cell(periodic);
    int k = 0;
    for (int c = 0; c < cells; ++c) {
        if (my_grids[c] != 1) {
            numimg[c] = 0;
            continue;
        }
        const int n = numatg[c];
        nlogrid[c] = k + 1;
        nhigrid[c] = k + n;
        numimg[c] = n;
        k += n;
    }
    // The images of each subcell in its own run, on the threads.
#pragma omp parallel for num_threads(atom_threads(k)) schedule(static)
    for (int c = 0; c < cells; ++c) {
        if (my_grids[c] != 1)
            continue;
        for (int a = 0; a < numatg[c]; ++a) {
            const int at = nlogrid[c] - 1 + a;
            const int i = indatg[indoff[c] + a];
            bckptr[at] = i;
            to_cartesian(&fraccrd[3 * (i - 1)], s0, diagonal, &imagcrds[3 * at]);
        }
    }
    if (verbose == 1)
        units::write_list(6, {"grid_image: numimage = ", k});
    (void)natom;
}

namespace {

// The image update of adjust_imagcrds; with recip (periodic cells only) each atom's fractional
// coordinates are mapped first, in the same pass.
void update_images(std::span<const double> crd, int natom, const ewald::Mat3* recip,
                   bool* on_grid) {
    const int periodic = ewald::ewcntrl.periodic;
    const auto& shift = run_options::boxr.virtual_box;
    const bool diagonal = diagonal_cell(periodic);
    // Image k belongs to atom bckptr[k]. The atoms are taken in their own order, so that the
    // per-atom arrays are walked in order and only the images are scattered: by image order
    // each atom's three arrays were a random access apiece.
    if (image_of_atom.size() < static_cast<std::size_t>(natom)) {
        image_of_atom.resize(static_cast<std::size_t>(natom));
        image_of_atom_list = -1;
    }
    std::int32_t* image = image_of_atom.data();
    const bool new_table = image_of_atom_list != list_builds || image_of_atom_natom != natom;
    // Each thread takes a run of whole blocks of atoms and, for a new list, fills their images'
    // table itself, reading all the images: no thread writes where another reads, and no barrier
    // is needed between the table and the pass (an atom listed twice takes its last image).
    constexpr int block = 64;
    const int blocks = (natom + block - 1) / block;
    bool all_on_grid = true;
#pragma omp parallel num_threads(atom_threads(natom)) reduction(&& : all_on_grid)
    {
        const int t = omp_get_thread_num(), nt = omp_get_num_threads();
        const int i0 = std::min(natom, block * static_cast<int>(std::int64_t{blocks} * t / nt));
        const int i1 =
            std::min(natom, block * static_cast<int>(std::int64_t{blocks} * (t + 1) / nt));
        if (new_table) {
            for (int i = i0; i < i1; ++i)
                image[i] = -1;
            for (int k = 0; k < natom; ++k)
                if (mygrdlist[k] == 1 && bckptr[k] - 1 >= i0 && bckptr[k] - 1 < i1)
                    image[bckptr[k] - 1] = k;
        }
        const auto one_atom = [&](int i) {
            if (recip != nullptr)
                map_atom(&crd[3 * i], *recip, diagonal, &fraccrd[3 * i]);
            const int k = image[i];
            if (k < 0)
                return;
            double* img = &imagcrds[3 * static_cast<std::size_t>(k)];
            if (periodic != 1) {
                for (int j = 0; j < 3; ++j)
                    img[j] = crd[3 * i + j] + shift[j];
                return;
            }
            for (int j = 0; j < 3; ++j) {
                const double dj = less_nearest(fraccrd[3 * i + j] - savfrac[3 * i + j]);
                dfrac[3 * i + j] = dj;
                savfrac[3 * i + j] += dj;
            }
            to_cartesian(&savfrac[3 * i], 0.5, diagonal, img);
        };
        if (recip != nullptr && diagonal) {
            // Blocks of atoms that all have an image on vectors, the rest atom by atom.
            const auto& u = unitcell.ucell;
            const auto& rc = *recip;
            const simd::Orthogonal_images p{
                crd.data(),   fraccrd.data(),        savfrac.data(),
                dfrac.data(), {rc[0], rc[4], rc[8]}, {u[0], u[4], u[8]}};
            for (int b0 = i0; b0 < i1; b0 += block) {
                const int b1 = std::min(i1, b0 + block);
                bool listed = true;
                for (int i = b0; i < b1; ++i)
                    listed &= image[i] >= 0;
                int i = b0;
                if (listed) {
                    double place[3 * block];
                    i = simd::orthogonal_images(p, b0, b1, place);
                    for (int a = b0; a < i; ++a)
                        std::copy_n(place + 3 * (a - b0), 3,
                                    &imagcrds[3 * static_cast<std::size_t>(image[a])]);
                }
                for (; i < b1; ++i)
                    one_atom(i);
            }
        } else {
            for (int i = i0; i < i1; ++i)
                one_atom(i);
        }
        if (on_grid != nullptr && recip != nullptr) {
            const double* r = crd.data();
            const double* rc = recip->data();
            bool mine = true;
#pragma omp simd reduction(&& : mine)
            for (int i = i0; i < i1; ++i)
                mine &= ew_bspline::on_grid(r + 3 * i, rc);
            all_on_grid = mine;
        }
    }
    image_of_atom_list = list_builds;
    image_of_atom_natom = natom;
    if (on_grid != nullptr)
        *on_grid = recip != nullptr && all_on_grid;
}

} // namespace

void adjust_imagcrds(std::span<const double> crd, int natom) {
    update_images(crd, natom, nullptr, nullptr);
}

void map_and_adjust_imagcrds(std::span<const double> crd, int natom, const ewald::Mat3& recip,
                             bool* on_grid) {
    if (on_grid != nullptr)
        *on_grid = false;
    if (ewald::ewcntrl.periodic != 1) {
        map_coords(crd, natom, recip);
        adjust_imagcrds(crd, natom);
        return;
    }
    update_images(crd, natom, &recip, on_grid);
}

bool nblist_allocated() {
    return !imagcrds.empty();
}

void nblist_allocate(int natom, int ntypes) {
    // The layout may run again in one process (a new set-up); it then starts afresh.
    nblist_deallocate();
    if (natom < 1 || natom > max_images)
        fatal_line(" nblist_allocate: atom count " + std::to_string(natom) + " outside 1 .. " +
                   std::to_string(max_images));
    if (ntypes < 0)
        fatal_line(" nblist_allocate: negative type count " + std::to_string(ntypes));
    const auto n = static_cast<std::size_t>(natom);
    for (auto* v : {&imagcrds, &fraccrd, &savfrac, &dfrac, &savcrd})
        v->assign(3 * n, 0.0);
    for (auto* v : {&indatg, &atmcell, &bckptr, &mygrdlist, &exclude, &numvdw, &numhbnd, &numexc,
                    &nummask, &maskptr})
        v->assign(n, 0);
    atmlist.assign(n + n / 10, 0);
    itran.assign(n + n / 10, 0);
    for (auto* v : {&iwa, &iwh, &iwe})
        v->assign(n + n / 10, 0);
    const int cells = std::max(dirpars.max_cells, 1);
    dirpars.max_cells = 0;
    ensure_cells(cells);
    lstmask.assign(static_cast<std::size_t>(std::max(dirpars.mask_capacity, 1)), 0);
    nvdwcls.assign(static_cast<std::size_t>(std::max(ntypes, 1)), 0);
    natom_allocated = natom;
}

void nblist_deallocate() {
    if (!nblist_allocated())
        return;
    for (auto* v : {&imagcrds, &fraccrd, &savfrac, &dfrac, &savcrd})
        std::vector<double>().swap(*v);
    for (auto* v :
         {&indatg,  &atmcell,  &bckptr,  &mygrdlist, &exclude, &numvdw, &numhbnd, &numexc,
          &nummask, &maskptr,  &atmlist, &itran,     &numatg,  &indoff, &nlogrid, &nhigrid,
          &numimg,  &my_grids, &nghbptr, &nghtran,   &lstmask, &nvdwcls})
        std::vector<std::int32_t>().swap(*v);
    for (auto* v : {&iwa, &iwh, &iwe, &ipairs})
        std::vector<std::uint32_t>().swap(*v);
    std::vector<std::int32_t>().swap(image_of_atom);
    image_of_atom_list = -1;
    natom_allocated = 0;
    dirpars.list_capacity = 0;
    nucgrd1_0 = nucgrd2_0 = nucgrd3_0 = -1;
    myindexlo = 1;
    myindexhi = 0;
}

} // namespace kestro::nblist

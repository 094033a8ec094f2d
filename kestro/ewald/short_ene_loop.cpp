// The pair-list loop of the direct sum, the option check of the kernels' methods and the view
// of the pair-list module.
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/ewald/cluster_pairs.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene.h"
#include "kestro/ewald/short_ene_common.h"
#include "kestro/ewald/short_ene_simd.h"
#include "kestro/ewald/thread_team.h"
#include "kestro/output/timers.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/phase_times.h"
#include "lib/threads.h"
#include "lib/units.h"
#include "lib/unset_array.h"

namespace kestro::ewald {

void bad_eedmeth(std::string_view text, std::int32_t eedmeth) {
    units::write_list(6, {text, eedmeth});
    mexit(6, 1);
}

void check_direct_options(std::int32_t eedmeth, std::int32_t induced) {
    opt_legal_range("eedmeth: ", eedmeth, first_eedmeth, last_eedmeth);
    // 5: undamped point dipoles with bond dipoles added.
    opt_legal_range("induced: ", induced, 0, 5);
    if (induced != 0)
        opt_legal_range("eedmeth: (with induced dipoles) ", eedmeth, first_eedmeth,
                        last_dipole_eedmeth);
}

Pair_list_view module_pair_list() {
    Pair_list_view v;
    v.ipairs = nblist::ipairs.data();
    v.imagcrds = nblist::imagcrds.data();
    v.bckptr = nblist::bckptr.data();
    v.tranvec = nblist::tranvec.data();
    v.numvdw = nblist::numvdw.data();
    v.numhbnd = nblist::numhbnd.data();
    v.myindexlo = nblist::myindexlo;
    v.myindexhi = nblist::myindexhi;
    v.numimg = nblist::numimg.data();
    v.nlogrid = nblist::nlogrid.data();
    v.nhigrid = nblist::nhigrid.data();
    v.generation = nblist::list_builds;
    return v;
}

namespace {

// The cubic erfc table at a 64-byte boundary: a knot's four reals are then one half of a cache
// line, and a pair's look-up touches one line. The work array puts the table wherever its
// offset falls; an unaligned table is copied, the knots up to the cut-off plus one. The copy is
// written again only where it differs from the table: unchanged, it stays in the threads'
// caches between calls.
// A copy of n reals of a table to bring up to date: in parts, each copied where it differs.
struct Table_refresh {
    double* to = nullptr;
    const double* from = nullptr;
    std::size_t n = 0;
    // Part p of `parts`.
    void part(int p, int parts) const {
        const std::size_t x0 = n * static_cast<std::size_t>(p) / static_cast<std::size_t>(parts);
        const std::size_t x1 =
            n * static_cast<std::size_t>(p + 1) / static_cast<std::size_t>(parts);
        if (x0 < x1 && std::memcmp(to + x0, from + x0, (x1 - x0) * sizeof(double)) != 0)
            std::copy(from + x0, from + x1, to + x0);
    }
};

struct Aligned_table {
    std::vector<double> store;
    std::size_t copied = 0;
    // Whether n reals at a and b differ, compared in parts of 64 KB on threads.
    static bool differs(const double* a, const double* b, std::size_t n) {
        constexpr std::size_t part = 8192;
        const auto parts = static_cast<std::int64_t>((n + part - 1) / part);
        const int nt = threads::for_items(parts, 1);
        int any = 0;
#pragma omp parallel for num_threads(nt) schedule(static) reduction(max : any)
        for (std::int64_t p = 0; p < parts; ++p) {
            const std::size_t x0 = static_cast<std::size_t>(p) * part;
            const std::size_t len = std::min(part, n - x0);
            if (std::memcmp(a + x0, b + x0, len * sizeof(double)) != 0)
                any = 1;
        }
        return any != 0;
    }
    // The table at a line's boundary; `refresh` is what is left to bring the copy up to date
    // before a kernel reads it (nothing where the table is its own or was copied whole now).
    const double* place(const Elec_constants& c, double filter_cut, Table_refresh& refresh) {
        refresh = {};
        constexpr std::uintptr_t line = 64;
        if (reinterpret_cast<std::uintptr_t>(c.cubic) % line == 0)
            return c.cubic;
        const double x_max = c.eedtbdns * c.scale * filter_cut;
        if (!(x_max >= 0.0 && x_max < 1.0e9))
            return c.cubic;
        const std::size_t n = 4 * (static_cast<std::size_t>(x_max) + 2);
        if (store.size() < n + line / sizeof(double)) {
            store.resize(n + line / sizeof(double));
            copied = 0;
        }
        const auto base = reinterpret_cast<std::uintptr_t>(store.data());
        double* a = store.data() + (line - base % line) % line / sizeof(double);
        if (copied != n) {
            std::copy_n(c.cubic, n, a);
            copied = n;
        } else {
            refresh = {a, c.cubic, n};
        }
        return a;
    }
    const double* at(const Elec_constants& c, double filter_cut) {
        Table_refresh refresh;
        const double* a = place(c, filter_cut, refresh);
        if (refresh.n > 0 && differs(refresh.to, refresh.from, refresh.n))
            std::copy_n(refresh.from, refresh.n, refresh.to);
        return a;
    }
};
Aligned_table aligned_table;

// A real array whose data start at a 64-byte boundary, grown as needed and kept between calls.
// It grows with slack: the cluster count creeps up from pass to pass, and each growth zeroes
// the whole array anew.
struct Aligned_reals {
    std::vector<double> store;
    double* data = nullptr;
    double* at_least(std::size_t n) {
        constexpr std::size_t line = 64 / sizeof(double);
        if (data == nullptr || store.size() < n + line) {
            store.assign(n + n / 16 + line, 0.0);
            const auto base = reinterpret_cast<std::uintptr_t>(store.data());
            data = store.data() + (64 - base % 64) % 64 / sizeof(double);
        }
        return data;
    }
};

// A real array at a 64-byte boundary, grown with slack, whose contents are neither set nor kept
// when it grows: its users write every real they read. Pages never written are never mapped.
struct Unset_reals {
    std::unique_ptr<double[]> store;
    std::size_t size = 0;
    double* data = nullptr;
    double* at_least(std::size_t n) {
        constexpr std::size_t line = 64 / sizeof(double);
        if (data == nullptr || size < n) {
            size = n + n / 16;
            store.reset(new double[size + line]);
            const auto base = reinterpret_cast<std::uintptr_t>(store.get());
            data = store.get() + (64 - base % 64) % 64 / sizeof(double);
        }
        return data;
    }
};

// The partners' charges, types and forces in image order, so that the kernel reads and writes
// them for the images of the neighbouring subcells, which sit together, instead of scattered
// atoms; beside them each image's position and charge packed in 4 reals, so that one load brings
// what the cut-off test and the pair need, and the Lennard-Jones coefficients by type pair. Kept
// between calls; grows with the image count.
struct Image_partners {
    std::vector<double> charge, lj;
    std::vector<std::int32_t> iac, numvdw, numhbnd; // numvdw, numhbnd of each image's atom
    std::vector<std::int64_t> lj_offset;            // 2 (type - 1) of each image's atom
    Aligned_reals force, xq, pairs;
    std::vector<std::int32_t> pair_image;
};
Image_partners image_partners;

// Threads for a loop over n images, each of which is a few loads and stores.
int image_threads(std::int32_t n) {
    return threads::for_items(n, 4096);
}

// Type pairs up to this many get the packed coefficient table.
constexpr std::int64_t max_lj_pairs = 1 << 14;

// The image count of the list: the last image of its subcells.
std::int32_t image_count(const Pair_list_view& list) {
    std::int32_t n = 0;
    for (std::int32_t c = list.myindexlo; c <= list.myindexhi; ++c)
        if (list.numimg[c - 1] > 0)
            n = std::max(n, list.nhigrid[c - 1]);
    return n;
}

// cn1, cn2 of every type pair of the van der Waals class, zero for the hydrogen-bond class;
// empty when the model reads more than these two coefficients or has too many types.
bool lj_pairs_packed(const Direct_inputs& in) {
    const Vdw_model& m = in.vdw;
    const Vdw_tables& t = m.tables;
    return m.form == Vdw_form::lj && !m.c4_type && !m.c4_pairs && t.iac != nullptr &&
           t.ico != nullptr && t.cn1 != nullptr && t.cn2 != nullptr && t.ntypes >= 1 &&
           static_cast<std::int64_t>(t.ntypes) * t.ntypes <= max_lj_pairs;
}

void load_lj_pairs(const Direct_inputs& in, std::vector<double>& lj) {
    lj.clear();
    if (!lj_pairs_packed(in))
        return;
    const Vdw_tables& t = in.vdw.tables;
    const std::size_t n = static_cast<std::size_t>(t.ntypes) * t.ntypes;
    lj.assign(2 * n, 0.0);
    for (std::size_t s = 0; s < n; ++s) {
        const std::int32_t ic = t.ico[s];
        if (ic > 0) {
            lj[2 * s] = t.cn1[ic - 1];
            lj[2 * s + 1] = t.cn2[ic - 1];
        }
    }
}

Partner_data load_image_partners(const Pair_list_view& list, const Direct_inputs& in,
                                 std::int32_t nimg) {
    Image_partners& p = image_partners;
    const auto n = static_cast<std::size_t>(nimg);
    if (p.charge.size() < n) {
        p.charge.resize(n);
        p.iac.resize(n);
        p.numvdw.resize(n);
        p.numhbnd.resize(n);
    }
    double* force = p.force.at_least(4 * n);
    double* xq = p.xq.at_least(4 * n);
    const std::int32_t* iac = in.vdw.tables.iac;
    load_lj_pairs(in, p.lj);
    const bool packed_lj = !p.lj.empty();
    if (packed_lj && p.lj_offset.size() < n)
        p.lj_offset.resize(n);
#pragma omp parallel for num_threads(image_threads(nimg)) schedule(static)
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t j = list.bckptr[k] - 1;
        p.charge[k] = in.charge[j];
        p.iac[k] = iac != nullptr ? iac[j] : 1;
        p.numvdw[k] = list.numvdw[j];
        p.numhbnd[k] = list.numhbnd[j];
        for (int a = 0; a < 3; ++a)
            xq[4 * k + a] = list.imagcrds[3 * k + a];
        xq[4 * k + 3] = in.charge[j];
        std::fill_n(force + 4 * k, 4, 0.0);
        if (packed_lj)
            p.lj_offset[k] = 2 * static_cast<std::int64_t>(p.iac[k] - 1);
    }
    Partner_data d{p.charge.data(), p.iac.data(), force, true, 4};
    d.xq = xq;
    if (packed_lj) {
        d.lj = p.lj.data();
        d.lj_offset = p.lj_offset.data();
    }
    return d;
}

// Each image's position and charge in 4 reals.
const double* load_image_xq(const Pair_list_view& list, const Direct_inputs& in,
                            std::int32_t nimg) {
    double* xq = image_partners.xq.at_least(4 * static_cast<std::size_t>(nimg));
#pragma omp parallel for num_threads(image_threads(nimg)) schedule(static)
    for (std::int32_t k = 0; k < nimg; ++k) {
        for (int a = 0; a < 3; ++a)
            xq[4 * k + a] = list.imagcrds[3 * k + a];
        xq[4 * k + 3] = in.charge[list.bckptr[k] - 1];
    }
    return xq;
}

// Whether no atom has two of the list's first nimg images (the list builder's own lists never
// do): only then may threads add the images' forces to the atoms side by side. The marks are
// kept between calls, so a call allocates nothing once they are large enough.
std::vector<std::uint8_t> image_seen;
bool one_image_per_atom(const Pair_list_view& list, std::int32_t nimg) {
    std::int32_t natom = 0;
    for (std::int32_t k = 0; k < nimg; ++k)
        natom = std::max(natom, list.bckptr[k]);
    image_seen.assign(static_cast<std::size_t>(natom), 0);
    for (std::int32_t k = 0; k < nimg; ++k) {
        std::uint8_t& s = image_seen[static_cast<std::size_t>(list.bckptr[k] - 1)];
        if (s != 0)
            return false;
        s = 1;
    }
    return true;
}

// Adds the image forces to their atoms: on threads where each atom has one image, else on one.
void add_image_forces(const Pair_list_view& list, std::int32_t nimg, double* frc) {
    const double* f = image_partners.force.data;
    const int nthreads = image_threads(nimg);
#pragma omp parallel for num_threads(                                                              \
    nthreads > 1 && one_image_per_atom(list, nimg) ? nthreads : 1) schedule(static)
    for (std::int32_t k = 0; k < nimg; ++k) {
        double* fa = frc + 3 * static_cast<std::size_t>(list.bckptr[k] - 1);
        fa[0] += f[4 * k];
        fa[1] += f[4 * k + 1];
        fa[2] += f[4 * k + 2];
    }
}

// What one thread of the direct sum owns: the kernel's scratch, the packed columns, and (past
// the first thread, which writes the shared image forces) its own image forces; kept between
// calls.
struct Thread_work {
    std::vector<double> reals;
    std::vector<std::int32_t> ints;
    Aligned_reals packed, force, cluster_force;
    std::vector<std::int64_t> pair_image;
    Direct_sums sums;
    std::int64_t nnbips = 0;

    Direct_scratch blocks(std::int32_t longest) {
        const auto n = static_cast<std::size_t>(std::max(longest, 1));
        if (reals.size() < 5 * n)
            reals.resize(5 * n);
        if (ints.size() < n)
            ints.resize(n);
        Direct_scratch b{reals.data(),         reals.data() + n,     reals.data() + 2 * n,
                         reals.data() + 3 * n, reals.data() + 4 * n, ints.data()};
        // Room for the padding pairs past the longest class.
        const std::int32_t stride = (longest + 16 + 7) / 8 * 8;
        b.packed = packed.at_least(4 * static_cast<std::size_t>(stride));
        if (pair_image.size() < static_cast<std::size_t>(stride) + 16)
            pair_image.resize(static_cast<std::size_t>(stride) + 16);
        const auto base = reinterpret_cast<std::uintptr_t>(pair_image.data());
        b.packed_image = pair_image.data() + (64 - base % 64) % 64 / 8;
        b.packed_stride = stride;
        return b;
    }
};
std::vector<Thread_work> thread_work;

// An image with a non-empty sublist: its 1-based image and atom, class counts and where its
// sublist starts.
struct Home {
    std::int32_t k, i, nv, nh;
    std::int64_t p;
};
std::vector<Home> homes;

// The homes in image order, on threads: each thread counts the homes and entries of its run of
// subcells, then writes its homes after those of the runs before it.
void list_homes(const Pair_list_view& list, const std::int32_t* img_nv,
                const std::int32_t* img_nh) {
    struct Run {
        std::size_t homes = 0;
        std::int64_t entries = 0;
    };
    static std::vector<Run> runs;
    const std::int32_t c_lo = list.myindexlo;
    const std::int32_t ncell = std::max(0, list.myindexhi - c_lo + 1);
    const int nt = threads::for_items(ncell, 64);
    runs.assign(static_cast<std::size_t>(nt) + 1, Run{});
    const auto classes = [&](std::int32_t k, std::int32_t& i, std::int32_t& nv, std::int32_t& nh) {
        i = list.bckptr[k - 1];
        nv = img_nv != nullptr ? img_nv[k - 1] : list.numvdw[i - 1];
        nh = img_nh != nullptr ? img_nh[k - 1] : list.numhbnd[i - 1];
    };
#pragma omp parallel num_threads(nt)
    {
        const int t = omp_get_thread_num();
        const std::int32_t c0 = c_lo + static_cast<std::int32_t>(std::int64_t{ncell} * t / nt);
        const std::int32_t c1 =
            c_lo + static_cast<std::int32_t>(std::int64_t{ncell} * (t + 1) / nt);
        Run mine;
        std::int32_t i = 0, nv = 0, nh = 0;
        for (std::int32_t c = c0; c < c1; ++c) {
            if (list.numimg[c - 1] <= 0)
                continue;
            for (std::int32_t k = list.nlogrid[c - 1]; k <= list.nhigrid[c - 1]; ++k) {
                classes(k, i, nv, nh);
                if (nv + nh > 0) {
                    ++mine.homes;
                    mine.entries += nv + nh;
                }
            }
        }
        runs[static_cast<std::size_t>(t) + 1] = mine;
#pragma omp barrier
#pragma omp single
        {
            for (std::size_t u = 1; u < runs.size(); ++u) {
                runs[u].homes += runs[u - 1].homes;
                runs[u].entries += runs[u - 1].entries;
            }
            homes.resize(runs.back().homes);
        }
        std::size_t at = runs[static_cast<std::size_t>(t)].homes;
        std::int64_t p = runs[static_cast<std::size_t>(t)].entries;
        for (std::int32_t c = c0; c < c1; ++c) {
            if (list.numimg[c - 1] <= 0)
                continue;
            for (std::int32_t k = list.nlogrid[c - 1]; k <= list.nhigrid[c - 1]; ++k) {
                classes(k, i, nv, nh);
                if (nv + nh <= 0)
                    continue;
                homes[at++] = {k, i, nv, nh, p};
                p += nv + nh;
            }
        }
    }
}

// The list whose homes `homes` holds: a list of the module (generation >= 0) keeps its homes
// until it is built again. homes_made counts the times the homes were listed.
struct Homes_key {
    std::int64_t generation = -1;
    const std::uint32_t* ipairs = nullptr;
    const std::int32_t* bckptr = nullptr;
    const std::int32_t* numvdw = nullptr;
    const std::int32_t* numhbnd = nullptr;
    const std::int32_t* numimg = nullptr;
    const std::int32_t* nlogrid = nullptr;
    const std::int32_t* nhigrid = nullptr;
    std::int32_t lo = 0, hi = -1;
    bool operator==(const Homes_key&) const = default;
};
Homes_key homes_key;
std::int64_t homes_made = 0;
// The image count of the list of the homes (image_count).
std::int32_t homes_images = 0;

// The homes of `list`, listed again unless they are those of the same module list (whose
// subcells' images, like its entries, change only with a build); returns the list's image count.
std::int32_t current_homes(const Pair_list_view& list) {
    const Homes_key key{list.generation, list.ipairs,   list.bckptr,  list.numvdw,
                        list.numhbnd,    list.numimg,   list.nlogrid, list.nhigrid,
                        list.myindexlo,  list.myindexhi};
    if (list.generation >= 0 && key == homes_key)
        return homes_images;
    list_homes(list, nullptr, nullptr);
    homes_key = list.generation >= 0 ? key : Homes_key{};
    homes_images = image_count(list);
    ++homes_made;
    return homes_images;
}

std::vector<char> image_flags;

// dE/dq of the direct sum at the flagged atoms: the pairs and the switch of the kernels, a pair
// term only where an atom is flagged.
template <std::int32_t M, class Policy>
void flagged_charge_reports(const Pair_list_view& list, const Direct_inputs& in) {
    const std::int32_t* flags = in.hooks.cr_flags;
    const terms::Dcdr_fn report = in.hooks.cr_add_dcdr_factor;
    const double rc2 = in.filter_cut * in.filter_cut;
    // The flags in image order, so that a partner's test is one load from a small array.
    const std::int32_t nimg = image_count(list);
    image_flags.resize(static_cast<std::size_t>(nimg));
    for (std::int32_t k = 0; k < nimg; ++k)
        image_flags[static_cast<std::size_t>(k)] = flags[list.bckptr[k] - 1] != 0 ? 1 : 0;
    current_homes(list);
    for (const Home& h : homes) {
        const std::int32_t i = h.i, n = h.nv + h.nh;
        const std::uint32_t* entries = list.ipairs + h.p;
        const bool report_i = image_flags[static_cast<std::size_t>(h.k - 1)] != 0;
        const double* xi = list.imagcrds + 3 * static_cast<std::size_t>(h.k - 1);
        for (std::int32_t e = 0; e < n; ++e) {
            const std::uint32_t w = entries[e];
            const std::uint32_t img = (w & nblist::image_mask) - 1;
            const bool report_j = image_flags[img] != 0;
            if (!report_i && !report_j)
                continue;
            const std::int32_t j = list.bckptr[img];
            const double* t = list.tranvec + 3 * ((w >> nblist::code_shift) - 1);
            const double* xj = list.imagcrds + 3 * static_cast<std::size_t>(img);
            const double dx = xj[0] + t[0] - xi[0];
            const double dy = xj[1] + t[1] - xi[1];
            const double dz = xj[2] + t[2] - xi[2];
            const double r2 = (dx * dx + dy * dy) + dz * dz;
            if (!(r2 < rc2))
                continue;
            const double phi = elec_pair<M>(in.elec, r2, M == 5 ? 0.0 : 1.0 / std::sqrt(r2)).phi *
                               Policy::pair_weight(i, j);
            if (report_i)
                report(i, in.charge[j - 1] * phi);
            if (report_j)
                report(j, in.charge[i - 1] * phi);
        }
    }
}

template <class Policy>
void flagged_charge_reports(const Pair_list_view& list, const Direct_inputs& in) {
    switch (in.eedmeth) {
    case 1:
        return flagged_charge_reports<1, Policy>(list, in);
    case 2:
        return flagged_charge_reports<2, Policy>(list, in);
    case 3:
        return flagged_charge_reports<3, Policy>(list, in);
    case 4:
        return flagged_charge_reports<4, Policy>(list, in);
    case 5:
        return flagged_charge_reports<5, Policy>(list, in);
    case 6:
        return flagged_charge_reports<6, Policy>(list, in);
    default:
        return flagged_charge_reports<7, Policy>(list, in);
    }
}

// The first home of each of n parts of about equal pair counts, and the end: part t takes homes
// [first[t], first[t + 1]). Depends on the list and n only, so a run repeats bit for bit.
std::vector<std::size_t> split_homes(int n) {
    std::vector<std::size_t> first(static_cast<std::size_t>(n) + 1, homes.size());
    const std::int64_t total =
        homes.empty() ? 0 : homes.back().p + homes.back().nv + homes.back().nh;
    std::size_t h = 0;
    for (int t = 0; t < n; ++t) {
        const std::int64_t from = total * t / n;
        while (h < homes.size() && homes[h].p < from)
            ++h;
        first[static_cast<std::size_t>(t)] = h;
    }
    first[0] = 0;
    return first;
}

// The entries of a module list within filter_cut + margin, with what they were cut at: per home
// its kept van der Waals-class then hydrogen-bond-class entries at the home's own place in the
// list. A later call reads them instead of the whole list while every pair has moved by less
// than the margin since: 2 x the largest image shift plus the largest change of a translation.
// The kept entries are the list's in its order, so the sum is the same bit for bit.
struct Pruned_list {
    bool valid = false;
    bool entries_made = false; // the kept entries were written (the cluster road keeps none)
    std::int64_t generation = -1;
    const std::uint32_t* ipairs = nullptr;
    std::int32_t nimg = 0;
    double filter_cut = 0, margin = 0;
    std::vector<Home> homes;
    std::int64_t homes_made = -1; // the listing of the homes at the pass
    std::vector<double> xyz;      // 3 per image at the pass
    std::array<double, 54> tranvec{};
    Unset_array<std::uint32_t> entries; // the kept entries, at their homes' places in the list
    std::vector<std::int32_t> counts;   // 2 per home
};
Pruned_list pruned;

bool same_homes(const std::vector<Home>& a, const std::vector<Home>& b) {
    if (a.size() != b.size())
        return false;
    const auto n = static_cast<std::int64_t>(a.size());
    bool same = true;
#pragma omp parallel for num_threads(threads::for_items(n, 4096)) schedule(static) \
    reduction(&& : same)
    for (std::int64_t h = 0; h < n; ++h) {
        const Home& x = a[static_cast<std::size_t>(h)];
        const Home& y = b[static_cast<std::size_t>(h)];
        same = same && x.k == y.k && x.nv == y.nv && x.nh == y.nh && x.p == y.p;
    }
    return same;
}

// Whether what the last pass kept (`kept_made`: the road that asks has made it) still holds
// every pair within the cut-off of the list at its images; otherwise makes ready for a new pass.
bool pruned_list_holds(const Pair_list_view& list, const Direct_inputs& in, std::int32_t nimg,
                       bool kept_made) {
    Pruned_list& p = pruned;
    const double* xyz = list.imagcrds;
    bool holds = kept_made && p.valid && p.generation == list.generation &&
                 p.ipairs == list.ipairs && p.nimg == nimg && p.filter_cut == in.filter_cut &&
                 p.margin == in.prune_margin &&
                 (p.homes_made == homes_made || same_homes(p.homes, homes));
    if (holds) {
        double shift2 = 0.0;
#pragma omp parallel for num_threads(image_threads(nimg)) schedule(static) reduction(max : shift2)
        for (std::int32_t k = 0; k < nimg; ++k) {
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) {
                const double d = xyz[3 * k + a] - p.xyz[3 * k + a];
                d2 += d * d;
            }
            shift2 = std::max(shift2, d2);
        }
        double tran2 = 0.0;
        for (int t = 0; t < 18; ++t) {
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) {
                const double d = list.tranvec[3 * t + a] - p.tranvec[3 * t + a];
                d2 += d * d;
            }
            tran2 = std::max(tran2, d2);
        }
        // The margin less a hair, for the rounding of the filter's r^2.
        holds = 2.0 * std::sqrt(shift2) + std::sqrt(tran2) <= in.prune_margin * (1.0 - 1e-9);
    }
    if (holds)
        return true;
    p.valid = false;
    p.generation = list.generation;
    p.ipairs = list.ipairs;
    p.nimg = nimg;
    p.filter_cut = in.filter_cut;
    p.margin = in.prune_margin;
    // The homes change with the list only; the positions are copied on the threads.
    if (p.homes_made != homes_made || p.homes.size() != homes.size())
        p.homes = homes;
    p.homes_made = homes_made;
    p.xyz.resize(3 * static_cast<std::size_t>(nimg));
    double* saved = p.xyz.data();
#pragma omp parallel for num_threads(image_threads(nimg)) schedule(static)
    for (std::int64_t k = 0; k < 3 * static_cast<std::int64_t>(nimg); ++k)
        saved[k] = xyz[k];
    std::copy_n(list.tranvec, 54, p.tranvec.begin());
    const std::int64_t total =
        homes.empty() ? 0 : homes.back().p + homes.back().nv + homes.back().nh;
    // Not zeroed: the pass writes the kept entries of every home, on the threads.
    p.entries.at_least(static_cast<std::size_t>(total));
    p.counts.resize(2 * homes.size());
    ++prune_passes;
    return false;
}

// The pass over home h's whole sublist.
void prune_home(const Pair_list_view& list, const double* xq, double r2_keep, std::size_t h) {
    const Home& e = homes[h];
    const simd::Translations4 tran4(list.tranvec, list.imagcrds + 3 * (e.k - 1));
    std::uint32_t* kept = pruned.entries.data() + e.p;
    const std::uint32_t* all = list.ipairs + e.p;
    const int nv = simd::prune_entries(all, e.nv, xq, tran4.v, r2_keep, kept);
    const int nh = simd::prune_entries(all + e.nv, e.nh, xq, tran4.v, r2_keep, kept + nv);
    pruned.counts[2 * h] = nv;
    pruned.counts[2 * h + 1] = nh;
}

void add_sums(Direct_sums& to, const Direct_sums& s) {
    to.e_direct += s.e_direct;
    to.e_vdw += s.e_vdw;
    to.e_hbond += s.e_hbond;
    for (std::size_t a = 0; a < to.vir_direct.size(); ++a)
        to.vir_direct[a] += s.vir_direct[a];
    to.ee_dir_vir_trace += s.ee_dir_vir_trace;
    to.epol_direct += s.epol_direct;
}

// The side job of a call on its own, on as many threads as it takes.
void run_side_alone(Side_job* side) {
    if (side == nullptr)
        return;
    const int n = std::max(1, std::min(threads::count(), side->most_ranks()));
    side->prepare(n);
    run_on_team(n, [&](const Team& team) { side->run(team); });
}

// The kernel's work on one thread per cluster pair, in the units of Side_job::cost (one AVX2
// core).
constexpr double ns_per_cluster_pair = 70.0;

// The threads of a kernel that run its side job first: the fewest whose share of the side job
// ends within an even share of the whole work (kernel and side job), at least one, and never all.
int side_team_size(int nthreads, double kernel_cost, const Side_job* side) {
    if (side == nullptr || nthreads < 2)
        return 0;
    const int most = std::min(nthreads - 1, std::max(1, side->most_ranks()));
    for (int r = 1; r < most; ++r) {
        // One rank runs the mesh stages at its own speed; a team of more at about two thirds of
        // its ranks' speed: they pass the grid between the ranks' caches at every stage.
        const double mesh = (r == 1 ? 1.0 : 1.5) * side->cost();
        if (mesh / r <= (kernel_cost + mesh) / nthreads)
            return r;
    }
    return most;
}

// Where the chunks of the kernel's `total` cluster pairs on n threads start, and the end, in
// `parts` runs of consecutive chunks of about equal pair counts (part p's chunks from
// part_first[p] on, the end at part_first[parts]). Thread p takes the chunks of part p in order,
// so that a chunk finds most of the partners its thread's last chunk read in the core's cache;
// the others take those of a part that falls behind, so that a thread slowed down (or busy with
// the side job) takes fewer. Each chunk takes parts / (2n) of its part's pairs left, down to
// 1/(16n) of all of them: as all the parts shrink alike, the chunks the threads end on, which
// decide how long they wait for each other, are short. Each chunk has a force buffer of its own:
// past `most` chunks (at least one a part), one chunk a part.
void chunk_bounds(int nthreads, int parts, std::int64_t total, std::int64_t most,
                  std::vector<std::int64_t>& bounds, std::vector<std::int32_t>& part_first) {
    bounds.assign(1, 0);
    part_first.assign(1, 0);
    if (nthreads < 2 || total <= 0) {
        bounds.push_back(std::max<std::int64_t>(total, 0));
        part_first.push_back(1);
        return;
    }
    parts = std::clamp(parts, 1, nthreads);
    const std::int64_t least = std::max<std::int64_t>(1, total / (16 * nthreads));
    const auto mark_part = [&] {
        part_first.push_back(static_cast<std::int32_t>(bounds.size()) - 1);
    };
    for (int p = 0; p < parts; ++p) {
        const std::int64_t end = total * (p + 1) / parts;
        for (std::int64_t done = total * p / parts; done < end;) {
            std::int64_t step = std::max(least, (end - done) * parts / (2 * nthreads));
            // No chunk much shorter than the least at a part's end.
            if (end - done - step < least / 2)
                step = end - done;
            done += step;
            bounds.push_back(done);
        }
        mark_part();
    }
    if (static_cast<std::int64_t>(bounds.size()) - 1 > std::max<std::int64_t>(most, parts)) {
        bounds.resize(1);
        part_first.resize(1);
        for (int p = 1; p <= parts; ++p) {
            bounds.push_back(total * p / parts);
            mark_part();
        }
    }
}

// The chunk buffers' reals together at most this many, past one per thread.
constexpr std::size_t chunk_buffer_reals = std::size_t{1} << 25;

// The cluster road (cluster_pairs.h): the whole list grouped as pairs of clusters at each build,
// the pairs near the cut-off kept at each pass, their positions and charges per cluster on every
// call.
struct Cluster_road {
    // The clusters and the whole pair list's entries as cluster pairs (the outer list), made at
    // each build of the pair list (its `outer_homes` listing of the homes); and the pairs of it
    // kept at a pass (the inner list the kernel reads), made at pass `pass`.
    Cluster_slots slots;
    Cluster_list outer, list;
    std::int64_t outer_homes = -1, slots_made = 0;
    std::int64_t pass = -1;
    std::vector<Cluster_home> homes;
    // The atom of each slot (-1 for padding), and per atom the place of its image's x force in
    // the cluster forces (-1 for an atom without an image); the latter is empty where an atom
    // has more than one image.
    std::vector<std::int32_t> slot_atom;
    std::vector<std::int64_t> atom_force;
    // The clusters and image-to-atom table they were placed for.
    std::int64_t atoms_slots = -1, atoms_generation = -1;
    const std::int32_t* atoms_bckptr = nullptr;
    Aligned_reals xq, force;
    std::vector<std::int64_t> lj_offset;
    // Atoms the images stand for (the largest atom number), and their charges and types as the
    // slots hold them, with the arrays those were read from and written to: while these stay the
    // same (value by value), a call fills the slots' positions alone.
    std::int32_t natom = 0;
    std::vector<std::uint64_t> charge_seen;
    std::vector<std::int32_t> type_seen;
    const double* seen_charge = nullptr;
    const std::int32_t* seen_iac = nullptr;
    const double* seen_xq = nullptr;
    const std::int64_t* seen_lj = nullptr;
    // The chunks' first pairs and first i-clusters and the parts' first chunks, for the list of
    // `bounds_pass` on `bounds_threads` threads in `bounds_parts` parts with at most
    // `bounds_most` chunks.
    std::vector<std::int64_t> bounds;
    std::vector<std::int32_t> from, part_first;
    std::int64_t bounds_pass = -1, bounds_most = 0;
    int bounds_threads = 0, bounds_parts = 0;
    // Per part on each call, its first chunk not yet taken (the low 32 bits) and its end (the
    // high 32).
    std::unique_ptr<std::atomic<std::uint64_t>[]> parts_left;
    int part_slots = 0;
    // Per part and stage of the fill, its next piece on each call.
    std::unique_ptr<std::atomic<int>[]> next_piece;
    int piece_slots = 0;
    // Per chunk and block of touched_block clusters, whether the chunk's i-clusters write
    // forces there; made for the list of `touched_pass` cut at `touched_from`.
    std::vector<std::uint8_t> touched;
    std::int64_t touched_pass = -1;
    std::vector<std::int32_t> touched_from;
    // Per block, the chunks that write it, once `touched` is made;
    // and on each call the chunks of them not yet done and whether the block is taken for its
    // sum.
    std::vector<std::int32_t> writers;
    std::unique_ptr<std::atomic<std::int32_t>[]> pending;
    std::unique_ptr<std::atomic<std::uint8_t>[]> summing;
    std::size_t block_slots = 0;
    // Per rank of the side job, whether a thread has taken it on this call.
    std::unique_ptr<std::atomic<std::uint8_t>[]> rank_taken;
    int rank_slots = 0;
    // The forces (past the first chunk, which writes the shared ones) and sums of each chunk.
    std::vector<Unset_reals> chunk_force;
    std::vector<simd::Pair_sums> chunk_sums;
};
Cluster_road cluster_road;
constexpr std::size_t touched_block = 16;

// Whether the outer cluster list is not that of the current pair list and its homes.
bool outer_stale(const Cluster_road& road) {
    return road.outer_homes != homes_made;
}

// Whether a call takes the cluster road: the common case of the packed form (cubic table, plain
// Lennard-Jones with its coefficient table, no per-pair hooks) with kept entries, on vectors of
// 4 lanes or more (on narrower ones the kept entries' own kernel was measured faster).
template <class Policy>
bool takes_cluster_road(const Direct_inputs& in, bool shared_hooks, bool prune) {
    return std::is_same_v<Policy, Standard_direct_policy> && prune && !shared_hooks &&
           in.eedmeth == 1 && in.elec.cubic != nullptr && lj_pairs_packed(in) &&
           simd::cluster_lanes() == cluster_size;
}

// The slots' atoms and the atoms' places in the cluster forces, for new clusters.
void place_atoms(const Pair_list_view& list, std::int32_t nimg, Cluster_road& road) {
    const std::vector<std::int32_t>& image = road.slots.image;
    road.slot_atom.resize(image.size());
    const auto nslots = static_cast<std::int64_t>(image.size());
#pragma omp parallel for num_threads(image_threads(nimg)) schedule(static)
    for (std::int64_t s = 0; s < nslots; ++s)
        road.slot_atom[static_cast<std::size_t>(s)] =
            image[static_cast<std::size_t>(s)] >= 0
                ? list.bckptr[image[static_cast<std::size_t>(s)]] - 1
                : -1;
    std::int32_t natom = 0;
    for (std::int32_t k = 0; k < nimg; ++k)
        natom = std::max(natom, list.bckptr[k]);
    road.natom = natom;
    road.seen_xq = nullptr;
    road.atom_force.assign(static_cast<std::size_t>(natom), -1);
    for (std::int32_t k = 0; k < nimg; ++k) {
        std::int64_t& at = road.atom_force[static_cast<std::size_t>(list.bckptr[k] - 1)];
        if (at >= 0) {
            road.atom_force.clear();
            return;
        }
        const std::int32_t slot = road.slots.slot[static_cast<std::size_t>(k)];
        at = 12 * static_cast<std::int64_t>(slot / cluster_size) + slot % cluster_size;
    }
}

// The direct sum on the cluster road, from the cluster pairs kept (found again when
// `prune_pass`).
// The i-clusters are cut into chunks by their cluster-pair counts; each chunk adds its
// forces and sums into buffers of its own, then added in chunk order, so the sums depend on the
// chunk count alone (a rule from the thread and cluster counts), not on which thread took
// which chunk. With a side job, the last threads run its ranks as they come into the region (or
// a thread with no slots left to fill, for one late to come) and then take chunks too; a pool
// job goes to the first thread that asks for work.
// image_xq: the images' positions and charges (4 reals each) where the clusters are to be made
// again, else null; lj: the packed Lennard-Jones coefficients.
void cluster_direct_sum(const Pair_list_view& list, const Direct_inputs& in, const double* lj,
                        const double* image_xq, std::int32_t nimg, bool prune_pass, int nthreads,
                        double r2_keep, double* frc, Direct_sums& sums, Side_job* side,
                        const Table_refresh& table) {
    Cluster_road& road = cluster_road;
    if (outer_stale(road)) {
        // Clusters from the images where the list was built, and every entry of the list in
        // them: both serve until the next build, each pass keeping the pairs near the cut-off.
        road.homes.resize(homes.size());
        const auto nh = static_cast<std::int64_t>(homes.size());
#pragma omp parallel for num_threads(image_threads(nimg)) schedule(static)
        for (std::int64_t h = 0; h < nh; ++h) {
            const Home& e = homes[static_cast<std::size_t>(h)];
            road.homes[static_cast<std::size_t>(h)] = {e.k - 1, list.ipairs + e.p, e.nv + e.nh};
        }
        make_clusters(image_xq, nimg, road.slots);
        build_cluster_list(road.homes, road.slots, nthreads, road.outer);
        road.outer_homes = homes_made;
        ++road.slots_made;
    }
    // A list of the same entries may map its images to other atoms.
    if (road.atoms_slots != road.slots_made || road.atoms_generation != list.generation ||
        road.atoms_bckptr != list.bckptr) {
        place_atoms(list, nimg, road);
        road.atoms_slots = road.slots_made;
        road.atoms_generation = list.generation;
        road.atoms_bckptr = list.bckptr;
    }
    const std::int32_t nco = road.outer.nclusters;
    double* xq = road.xq.at_least(16 * static_cast<std::size_t>(nco));
    const std::int32_t* slot_image = road.slots.image.data();
    const Cluster_shifts shifts(list.tranvec);
    // Positions by cluster slot on every call, on the threads: before the pass, which reads
    // them, else in the kernel's own team.
    const auto fill_positions = [&](std::int32_t c) {
        for (int s = 0; s < cluster_size; ++s) {
            const std::int32_t k = slot_image[cluster_size * c + s];
            for (int a = 0; a < 3; ++a)
                xq[16 * c + 4 * a + s] = k >= 0 ? list.imagcrds[3 * k + a] : 0.0;
        }
    };
    if (prune_pass) {
#pragma omp parallel for num_threads(nthreads) schedule(static)
        for (std::int32_t c = 0; c < nco; ++c)
            fill_positions(c);
        prune_cluster_list(road.outer, xq, shifts.v, r2_keep, nthreads, road.list);
        pruned.valid = true;
        pruned.entries_made = false;
        road.touched_pass = -1;
        road.pass = prune_passes;
    }
    const std::int32_t nc = road.list.nclusters;
    const auto ncs = static_cast<std::size_t>(nc);
    double* force = road.force.at_least(12 * ncs);
    if (road.lj_offset.size() < cluster_size * ncs)
        road.lj_offset.resize(cluster_size * ncs);
    const std::int32_t* slot_atom = road.slot_atom.data();
    const std::int32_t* iac = in.vdw.tables.iac;
    simd::Cluster_inputs ci{in.elec.cubic,
                            in.elec.scale,
                            in.elec.eedtbdns,
                            in.elec.del,
                            in.filter_cut * in.filter_cut,
                            xq,
                            road.lj_offset.data(),
                            lj,
                            in.vdw.tables.ntypes,
                            shifts.v,
                            &road.list,
                            force,
                            in.virial};
    // First i-cluster of each chunk.
    const std::int64_t total = road.list.first[ncs];
    const auto most =
        static_cast<std::int64_t>(chunk_buffer_reals / std::max<std::size_t>(12 * ncs, 1));
    const int side_ranks =
        side_team_size(nthreads, ns_per_cluster_pair * static_cast<double>(total), side);
    // A part for each thread that takes chunks from the start.
    const int nparts = std::max(1, nthreads - side_ranks);
    if (road.bounds_pass != road.pass || road.bounds_threads != nthreads ||
        road.bounds_parts != nparts || road.bounds_most != most) {
        chunk_bounds(nthreads, nparts, total, most, road.bounds, road.part_first);
        const std::size_t n = road.bounds.size() - 1;
        road.from.assign(n + 1, nc);
        std::int32_t c = 0;
        for (std::size_t k = 0; k < n; ++k) {
            while (c < nc && road.list.first[static_cast<std::size_t>(c)] < road.bounds[k])
                ++c;
            road.from[k] = c;
        }
        road.from[0] = 0;
        road.bounds_pass = road.pass;
        road.bounds_threads = nthreads;
        road.bounds_parts = nparts;
        road.bounds_most = most;
    }
    const std::vector<std::int32_t>& from = road.from;
    const int nchunks = static_cast<int>(road.bounds.size()) - 1;
    const auto nks = static_cast<std::size_t>(nchunks);
    Spin_barrier side_barrier(side_ranks);
    if (side_ranks > 0)
        side->prepare(side_ranks);
    else
        run_side_alone(side);
    const std::size_t n12 = 12 * ncs;
    // The later chunks' force buffers are zeroed and added only over the blocks their clusters
    // touch: a chunk's partners are near its own clusters and across the cell's faces.
    const std::size_t nblocks = (ncs + touched_block - 1) / touched_block;
    const bool new_blocks = road.touched_pass != road.pass || road.touched_from != from;
    if (new_blocks) {
        road.touched.assign(nks * nblocks, 0);
        road.touched_pass = road.pass;
        road.touched_from = from;
        road.writers.clear();
    }
    // With the blocks' writers known, each block's chunk forces are added as soon as its last
    // writer is done, by a thread the pool has no chunk left for: the sums overlap the last
    // chunks, and each block's sum is the same whichever thread makes it.
    const bool early_sums = nchunks > 1 && !road.writers.empty();
    if (early_sums) {
        if (road.block_slots < nblocks) {
            road.pending.reset(new std::atomic<std::int32_t>[nblocks]);
            road.summing.reset(new std::atomic<std::uint8_t>[nblocks]);
            road.block_slots = nblocks;
        }
        for (std::size_t b = 0; b < nblocks; ++b) {
            road.pending[b].store(road.writers[b], std::memory_order_relaxed);
            road.summing[b].store(0, std::memory_order_relaxed);
        }
    }
    std::atomic<std::size_t> blocks_summed{0};
    if (road.chunk_force.size() < nks)
        road.chunk_force.resize(nks);
    road.chunk_sums.assign(nks, simd::Pair_sums{});
    const auto block_span = [&](std::size_t b, std::size_t& x0, std::size_t& x1) {
        x0 = 12 * touched_block * b;
        x1 = std::min(n12, x0 + 12 * touched_block);
    };
    const auto run_chunk = [&](std::size_t k) {
        simd::Cluster_inputs mine = ci;
        std::uint8_t* row = road.touched.data() + k * nblocks;
        const std::int32_t c0 = from[k];
        const std::int32_t c1 = from[k + 1];
        if (new_blocks && c0 < c1) {
            for (std::int32_t c = c0; c < c1; ++c)
                row[static_cast<std::size_t>(c) / touched_block] = 1;
            const std::int64_t q1 = road.list.first[static_cast<std::size_t>(c1)];
            for (std::int64_t q = road.list.first[static_cast<std::size_t>(c0)]; q < q1; ++q)
                row[(road.list.pairs[static_cast<std::size_t>(q)].cluster_code & cluster_mask) /
                    touched_block] = 1;
        }
        // The first chunk writes the shared forces: those of its blocks (of every block when it is
        // the only chunk) zeroed here, so that they start in its thread's cache.
        if (k == 0) {
            std::size_t x0 = 0, x1 = 0;
            for (std::size_t b = 0; b < nblocks; ++b)
                if (nks == 1 || row[b] != 0) {
                    block_span(b, x0, x1);
                    std::fill(force + x0, force + x1, 0.0);
                }
        } else {
            mine.force = road.chunk_force[k].at_least(n12);
            std::size_t x0 = 0, x1 = 0;
            for (std::size_t b = 0; b < nblocks; ++b)
                if (row[b] != 0) {
                    block_span(b, x0, x1);
                    std::fill(mine.force + x0, mine.force + x1, 0.0);
                }
        }
        simd::cluster_sums(mine, c0, c1, road.chunk_sums[k]);
        if (early_sums)
            for (std::size_t b = 0; b < nblocks; ++b)
                if (row[b] != 0)
                    road.pending[b].fetch_sub(1, std::memory_order_acq_rel);
    };
    // Block b's chunk forces onto the shared ones, in chunk order. Where the first chunk left
    // the block alone, the first writer's forces are added to zeros as they are copied in.
    const auto sum_block = [&](std::size_t b) {
        std::size_t x0 = 0, x1 = 0;
        block_span(b, x0, x1);
        bool started = road.touched[b] != 0;
        for (std::size_t k = 1; k < nks; ++k) {
            if (road.touched[k * nblocks + b] == 0)
                continue;
            const double* g = road.chunk_force[k].data;
            if (started)
                for (std::size_t x = x0; x < x1; ++x)
                    force[x] += g[x];
            else
                for (std::size_t x = x0; x < x1; ++x)
                    force[x] = 0.0 + g[x];
            started = true;
        }
        if (!started)
            std::fill(force + x0, force + x1, 0.0);
    };
    // Each chunk's buffer grows here, on one thread, before the threads share the vector.
    for (std::size_t k = 1; k < nks; ++k)
        road.chunk_force[k].at_least(n12);
    // The pool job comes first, to the first thread that asks for work: the others then take
    // more of its part's chunks. On one thread the caller's own road is as fast and needs no
    // buffer.
    Pool_job* const job = nthreads > 1 ? in.pool_job : nullptr;
    std::atomic<std::uint8_t> job_taken{0};
    const int parts = static_cast<int>(road.part_first.size()) - 1;
    if (road.part_slots < parts) {
        road.parts_left.reset(new std::atomic<std::uint64_t>[static_cast<std::size_t>(parts)]);
        road.part_slots = parts;
    }
    std::atomic<std::uint64_t>* const parts_left = road.parts_left.get();
    const auto chunk_run = [](std::uint32_t lo, std::uint32_t hi) {
        return std::uint64_t{lo} | std::uint64_t{hi} << 32;
    };
    for (int p = 0; p < parts; ++p)
        parts_left[p].store(chunk_run(static_cast<std::uint32_t>(road.part_first[p]),
                                      static_cast<std::uint32_t>(road.part_first[p + 1])),
                            std::memory_order_relaxed);
    // Takes part p's first chunk left into k; false where none is left.
    const auto take_chunk = [&](int p, int& k) {
        std::uint64_t v = parts_left[p].load(std::memory_order_relaxed);
        for (;;) {
            const auto lo = static_cast<std::uint32_t>(v);
            const auto hi = static_cast<std::uint32_t>(v >> 32);
            if (lo >= hi)
                return false;
            if (parts_left[p].compare_exchange_weak(v, chunk_run(lo + 1, hi),
                                                    std::memory_order_acq_rel,
                                                    std::memory_order_relaxed)) {
                k = static_cast<int>(lo);
                return true;
            }
        }
    };
    const auto pairs_left = [&](int p) {
        const std::uint64_t v = parts_left[p].load(std::memory_order_relaxed);
        const auto lo = static_cast<std::uint32_t>(v);
        const auto hi = static_cast<std::uint32_t>(v >> 32);
        return lo < hi ? road.bounds[hi] - road.bounds[lo] : std::int64_t{0};
    };
    // Thread t's next chunk: the first left of its own part while that part has no fewer pairs
    // left than any other but for a few of the shortest chunks' worth, else the first left of the
    // part with the most pairs left, so that a part whose thread falls behind (its core shared
    // with other work) is helped long before the others run out; false when no chunk is left.
    const std::int64_t behind = 3 * std::max<std::int64_t>(1, total / (16 * nthreads));
    const auto next_chunk = [&](int t, int& k) {
        for (;;) {
            int best = -1;
            std::int64_t most_left = 0;
            for (int p = 0; p < parts; ++p)
                if (const std::int64_t left = pairs_left(p); left > most_left) {
                    most_left = left;
                    best = p;
                }
            if (best < 0)
                return false;
            const std::int64_t own = t < parts ? pairs_left(t) : 0;
            if (take_chunk(own > 0 && own + behind >= most_left ? t : best, k))
                return true;
        }
    };
    const auto natom = static_cast<std::int64_t>(road.natom);
    const bool kept_values = road.seen_xq == xq && road.seen_lj == road.lj_offset.data() &&
                             road.seen_charge == in.charge && road.seen_iac == iac;
    std::atomic<bool> new_values{!kept_values};
    if (road.charge_seen.size() < static_cast<std::size_t>(natom)) {
        road.charge_seen.resize(static_cast<std::size_t>(natom));
        road.type_seen.resize(static_cast<std::size_t>(natom));
    }
    std::uint64_t* charge_seen = road.charge_seen.data();
    std::int32_t* type_seen = road.type_seen.data();
    // The side job's rank r belongs to thread nthreads - side_ranks + r, which runs it as it
    // comes in, so that each rank's share of the mesh stays in one core's cache from call to
    // call. The other threads fill the slots for the chunks, piece by piece; one that runs out of
    // pieces while a rank is still free past a short grace takes that rank itself: a thread that
    // comes in late (its core held by other work as the region began) then holds neither the
    // side job's team back nor the fill, and becomes a filler.
    const int fill_threads = nthreads - side_ranks;
    if (road.rank_slots < side_ranks) {
        road.rank_taken.reset(new std::atomic<std::uint8_t>[static_cast<std::size_t>(side_ranks)]);
        road.rank_slots = side_ranks;
    }
    std::atomic<std::uint8_t>* const rank_taken = road.rank_taken.get();
    for (int r = 0; r < side_ranks; ++r)
        rank_taken[r].store(0, std::memory_order_relaxed);
    std::atomic<int> ranks_taken{0};
    const auto take_rank = [&](int r) {
        if (rank_taken[r].load(std::memory_order_relaxed) != 0 ||
            rank_taken[r].exchange(1, std::memory_order_acq_rel) != 0)
            return false;
        ranks_taken.fetch_add(1, std::memory_order_relaxed);
        return true;
    };
    constexpr auto rank_grace = std::chrono::microseconds(20);
    // The fill in pieces, first the table's copy, the check and the positions, then (where the
    // values changed) the charges and types; a piece's slots and atoms do not depend on who takes
    // it. No chunk starts before every piece of a stage is done. The pieces' clusters lie in the
    // chunks' parts (part q holds pieces pieces * q / parts on), and a thread takes its own
    // part's pieces first: the clusters its chunks take then sit in its core's cache.
    const int pieces = 4 * nthreads;
    std::array<std::atomic<int>, 2> pieces_done{};
    const auto piece_of = [&](std::int64_t n, int p) {
        return std::pair<std::int64_t, std::int64_t>{n * p / pieces, n * (p + 1) / pieces};
    };
    const auto part_pieces = [&](int q) {
        return std::pair<int, int>{pieces * q / parts, pieces * (q + 1) / parts};
    };
    if (road.piece_slots < parts) {
        road.next_piece.reset(new std::atomic<int>[2 * static_cast<std::size_t>(parts)]);
        road.piece_slots = parts;
    }
    std::atomic<int>* const next_piece = road.next_piece.get();
    for (int q = 0; q < parts; ++q)
        for (int stage = 0; stage < 2; ++stage)
            next_piece[2 * q + stage].store(part_pieces(q).first, std::memory_order_relaxed);
    const auto piece_clusters = [&](int p) {
        // The part q with pieces * q / parts <= p < pieces * (q + 1) / parts.
        const int q = ((p + 1) * parts + pieces - 1) / pieces - 1;
        const auto [p0, p1] = part_pieces(q);
        const std::int64_t q0 = from[static_cast<std::size_t>(road.part_first[q])];
        const std::int64_t q1 = from[static_cast<std::size_t>(road.part_first[q + 1])];
        return std::pair<std::int64_t, std::int64_t>{q0 + (q1 - q0) * (p - p0) / (p1 - p0),
                                                     q0 + (q1 - q0) * (p + 1 - p0) / (p1 - p0)};
    };
    const auto fill_piece = [&](int stage, int p) {
        const auto [a0, a1] = piece_of(natom, p);
        const auto [c0, c1] = piece_clusters(p);
        if (stage == 0) {
            table.part(p, pieces);
            // Charges and types by cluster slot, before any chunk reads them, where an atom's
            // differ from those the slots hold (checked in atom order, filled by slot).
            if (kept_values) {
                bool differs = false;
                for (std::int64_t i = a0; i < a1; ++i)
                    differs |= std::bit_cast<std::uint64_t>(in.charge[i]) != charge_seen[i] ||
                               iac[i] != type_seen[i];
                if (differs)
                    new_values.store(true, std::memory_order_relaxed);
            }
            if (!prune_pass)
                for (auto c = static_cast<std::int32_t>(c0); c < c1; ++c)
                    fill_positions(c);
            return;
        }
        for (std::int64_t i = a0; i < a1; ++i) {
            charge_seen[i] = std::bit_cast<std::uint64_t>(in.charge[i]);
            type_seen[i] = iac[i];
        }
        for (auto c = static_cast<std::int32_t>(c0); c < c1; ++c)
            for (int s = 0; s < cluster_size; ++s) {
                const std::int32_t i = slot_atom[cluster_size * c + s];
                const bool real = i >= 0;
                xq[16 * c + 12 + s] = real ? in.charge[i] : 0.0;
                road.lj_offset[cluster_size * c + s] =
                    real ? 2 * static_cast<std::int64_t>(iac[i] - 1) : 0;
            }
    };
    // Takes the stage's free pieces, those of part `own` first.
    const auto take_pieces = [&](int stage, int own) {
        for (int n = 0; n < parts; ++n) {
            const int q = own + n < parts ? own + n : own + n - parts;
            const int end = part_pieces(q).second;
            std::atomic<int>& next = next_piece[2 * q + stage];
            for (int p = next.load(std::memory_order_relaxed) < end
                             ? next.fetch_add(1, std::memory_order_relaxed)
                             : end;
                 p < end; p = next.fetch_add(1, std::memory_order_relaxed)) {
                fill_piece(stage, p);
                pieces_done[static_cast<std::size_t>(stage)].fetch_add(1,
                                                                       std::memory_order_acq_rel);
            }
        }
    };
    // Takes the stage's free pieces, then waits for the others' to be done.
    const auto fill_stage = [&](int stage, int own) {
        const auto st = static_cast<std::size_t>(stage);
        take_pieces(stage, own);
        while (pieces_done[st].load(std::memory_order_acquire) < pieces)
            std::this_thread::yield();
    };
    const auto run_rank = [&](int r) { side->run(Team{r, side_ranks, &side_barrier}); };
    // The net force comes off in the pass to the atoms only after the pool job's forces, which
    // the caller adds itself where the pool does not take the job.
    Net_force* const net = job != nullptr ? in.net_force : nullptr;
    if (in.net_force != nullptr)
        in.net_force->done = false;
#pragma omp parallel num_threads(nthreads)
    {
        phase_times::Work work(phase_times::Phase::nonbonded);
        const int t = omp_get_thread_num();
        const auto came_in = std::chrono::steady_clock::now();
        if (t >= fill_threads && take_rank(t - fill_threads))
            run_rank(t - fill_threads);
        // The check and the positions' pieces, then any rank its thread has not come for.
        const int own = t % parts;
        take_pieces(0, own);
        if (t < fill_threads)
            while (ranks_taken.load(std::memory_order_relaxed) < side_ranks) {
                if (std::chrono::steady_clock::now() - came_in < rank_grace)
                    continue;
                for (int r = 0; r < side_ranks; ++r)
                    if (take_rank(r))
                        run_rank(r);
            }
        fill_stage(0, own);
        if (new_values.load(std::memory_order_relaxed))
            fill_stage(1, own);
        if (job != nullptr && job_taken.load(std::memory_order_relaxed) == 0 &&
            job_taken.exchange(1, std::memory_order_relaxed) == 0)
            job->run();
        for (int k = 0; next_chunk(t, k);)
            run_chunk(static_cast<std::size_t>(k));
        if (early_sums) {
            // Each thread starts at its own share of the blocks; a block not ready yet is
            // passed over and found again on a later round.
            const std::size_t start =
                nblocks * static_cast<std::size_t>(t) / static_cast<std::size_t>(nthreads);
            while (blocks_summed.load(std::memory_order_acquire) < nblocks) {
                bool any = false;
                for (std::size_t n = 0; n < nblocks; ++n) {
                    const std::size_t b = start + n < nblocks ? start + n : start + n - nblocks;
                    if (road.summing[b].load(std::memory_order_relaxed) != 0 ||
                        road.pending[b].load(std::memory_order_acquire) != 0 ||
                        road.summing[b].exchange(1, std::memory_order_acq_rel) != 0)
                        continue;
                    sum_block(b);
                    blocks_summed.fetch_add(1, std::memory_order_acq_rel);
                    any = true;
                }
                if (!any)
                    std::this_thread::yield();
            }
        }
        work.pause();
#pragma omp barrier
        work.resume();
        if (nchunks > 1 && !early_sums) {
#pragma omp for schedule(static) nowait
            for (std::size_t b = 0; b < nblocks; ++b)
                sum_block(b);
            work.pause();
#pragma omp barrier
            work.resume();
        }
        // To the atoms, after the side job's forces (its ranks are past the barrier above), then
        // the pool job's: in atom order where each atom has one image, else the clusters'
        // forces image by image on one thread (two images of one atom must not be added side by
        // side) and the pool job's in atom order.
        const std::span<const double> job_force =
            job != nullptr ? job->forces() : std::span<const double>{};
        const auto job_atoms = static_cast<std::int64_t>(job_force.size() / 3);
        if (!road.atom_force.empty()) {
            const std::int64_t n = std::max(natom, job_atoms);
            // The net force after the atom's last force, where this pass covers the caller's
            // atoms and the side job's net force is in (its ranks are past the barrier).
            const bool net_here = net != nullptr && n == net->natom;
            double net_atom[3] = {};
            if (net_here)
                for (int c = 0; c < 3; ++c)
                    net_atom[c] = net->frcx[c] / net->atoms;
#pragma omp for schedule(static)
            for (std::int64_t i = 0; i < n; ++i) {
                double* fa = frc + 3 * i;
                const std::int64_t at =
                    i < natom ? road.atom_force[static_cast<std::size_t>(i)] : -1;
                if (at >= 0) {
                    const double* f = force + at;
                    fa[0] += f[0];
                    fa[1] += f[4];
                    fa[2] += f[8];
                }
                if (i < job_atoms) {
                    const double* g = job_force.data() + 3 * i;
                    fa[0] += g[0];
                    fa[1] += g[1];
                    fa[2] += g[2];
                }
                if (net_here) {
                    fa[0] -= net_atom[0];
                    fa[1] -= net_atom[1];
                    fa[2] -= net_atom[2];
                }
            }
            if (net_here && t == 0)
                net->done = true;
        } else {
#pragma omp single
            for (std::int32_t k = 0; k < nimg; ++k) {
                double* fa = frc + 3 * static_cast<std::size_t>(list.bckptr[k] - 1);
                const std::int32_t slot = road.slots.slot[static_cast<std::size_t>(k)];
                const double* f = force + 12 * static_cast<std::size_t>(slot / cluster_size) +
                                  slot % cluster_size;
                fa[0] += f[0];
                fa[1] += f[4];
                fa[2] += f[8];
            }
#pragma omp for schedule(static)
            for (std::int64_t x = 0; x < 3 * job_atoms; ++x)
                frc[x] += job_force[static_cast<std::size_t>(x)];
        }
    }
    road.seen_charge = in.charge;
    road.seen_iac = iac;
    road.seen_xq = xq;
    road.seen_lj = road.lj_offset.data();
    if (nchunks > 1 && road.writers.empty()) {
        road.writers.assign(nblocks, 0);
        for (std::size_t k = 0; k < nks; ++k)
            for (std::size_t b = 0; b < nblocks; ++b)
                road.writers[b] += road.touched[k * nblocks + b];
    }
    for (std::size_t k = 0; k < nks; ++k) {
        const simd::Pair_sums& ps = road.chunk_sums[k];
        Direct_sums cs;
        cs.e_direct = ps.e_el;
        cs.e_vdw = ps.e_vdw;
        cs.ee_dir_vir_trace = ps.trace;
        Home_sums v;
        v.v = {ps.v[0], ps.v[1], ps.v[2], ps.v[3], ps.v[4], ps.v[5]};
        double no_force[3] = {};
        v.add_to(no_force, cs.vir_direct);
        add_sums(sums, cs);
    }
}

} // namespace

// The homes are split into one run of consecutive images per thread. Each thread adds its pairs'
// forces and sums into its own buffers; the buffers are then added in thread order. Per-pair
// hooks and the dipole kernel write shared arrays pair by pair and run on one thread.
template <class Policy>
void get_nb_energy(const Pair_list_view& list, const Direct_inputs& in, const Dipole_inputs* dip,
                   bool direct_on, double* frc, Direct_sums& sums) {
    if (!direct_on) {
        run_side_alone(in.side);
        return;
    }
    sums = Direct_sums{};
    // A method the point-charge kernel does not know evaluates no pair; the side job still runs.
    if (dip == nullptr && (in.eedmeth < first_eedmeth || in.eedmeth > last_eedmeth)) {
        run_side_alone(in.side);
        return;
    }
    timer_start(80);
    Direct_inputs inputs = in;
    // The aligned table's copy is brought up to date before a kernel reads it: on the cluster
    // road by the kernel's own team, part by part, else here.
    Table_refresh table_refresh;
    if (in.eedmeth == 1 && in.elec.cubic != nullptr)
        inputs.elec.cubic = aligned_table.place(in.elec, in.filter_cut, table_refresh);
    const auto refresh_table = [&] {
        const Table_refresh& r = table_refresh;
        if (r.n > 0 && Aligned_table::differs(r.to, r.from, r.n))
            std::copy_n(r.from, r.n, r.to);
    };
    // Flagged charge reports come from their own walk: the kernels run without the hook.
    const bool flagged =
        dip == nullptr && in.hooks.cr_add_dcdr_factor != nullptr && in.hooks.cr_flags != nullptr;
    if (flagged)
        inputs.hooks.cr_add_dcdr_factor = nullptr;
    if (dip != nullptr) {
        refresh_table();
        run_side_alone(in.side);
        current_homes(list);
        for (const Home& h : homes)
            short_ene_dip<Policy>(h.i, list.imagcrds + 3 * (h.k - 1), list.ipairs + h.p, h.nv, h.nh,
                                  list, inputs, *dip, frc, sums);
        timer_stop(80);
        return;
    }
    const std::int32_t nimg = current_homes(list);
    const Direct_hooks& hk = inputs.hooks;
    // Per-pair hooks and bead shares write shared arrays pair by pair.
    const bool shared_hooks =
        hk.cr_add_dcdr_factor != nullptr || hk.decpair != nullptr || Policy::beads();
    const int nthreads =
        shared_hooks ? 1
                     : std::max(1, std::min<int>(threads::count(), static_cast<int>(homes.size())));
    if (thread_work.size() < static_cast<std::size_t>(nthreads))
        thread_work.resize(static_cast<std::size_t>(nthreads));
    // Kept entries near the cut-off: from a pass over the whole list on this call (made
    // inside the threads, each over its own homes) or from an earlier one.
    const bool prune = in.prune_margin > 0.0 && list.generation >= 0;
    const bool clusters = takes_cluster_road<Policy>(inputs, shared_hooks, prune);
    const bool prune_pass =
        prune && !pruned_list_holds(list, in, nimg,
                                    clusters ? cluster_road.pass == prune_passes &&
                                                   !outer_stale(cluster_road)
                                             : pruned.entries_made);
    const double keep_cut = in.filter_cut + in.prune_margin;
    const double r2_keep = keep_cut * keep_cut;
    if (clusters) {
        // The clusters read the images and charges themselves; the images' packed positions
        // only where the clusters are made again.
        load_lj_pairs(inputs, image_partners.lj);
        const double* image_xq =
            outer_stale(cluster_road) ? load_image_xq(list, inputs, nimg) : nullptr;
        cluster_direct_sum(list, inputs, image_partners.lj.data(), image_xq, nimg, prune_pass,
                           nthreads, r2_keep, frc, sums, in.side, table_refresh);
        if (flagged)
            flagged_charge_reports<Policy>(list, in);
        timer_stop(80);
        return;
    }
    refresh_table();
    run_side_alone(in.side);
    const Partner_data partners = load_image_partners(list, inputs, nimg);
    // The homes split and the longest sublist, which the cluster road needs neither of.
    const std::vector<std::size_t> first = split_homes(nthreads);
    const auto n4 = 4 * static_cast<std::size_t>(nimg);
    std::int32_t longest = 0;
    for (const Home& h : homes)
        longest = std::max({longest, h.nv, h.nh});
#pragma omp parallel num_threads(nthreads)
    {
        const int t = omp_get_thread_num();
        Thread_work& w = thread_work[static_cast<std::size_t>(t)];
        Direct_scratch blocks = w.blocks(longest);
        Partner_data mine = partners;
        if (t > 0) {
            mine.force = w.force.at_least(n4);
            std::fill_n(mine.force, n4, 0.0);
        }
        w.sums = Direct_sums{};
        w.nnbips = 0;
        Direct_inputs local = inputs;
        if (inputs.nnbips != nullptr)
            local.nnbips = &w.nnbips;
        for (std::size_t h = first[static_cast<std::size_t>(t)];
             h < first[static_cast<std::size_t>(t) + 1]; ++h) {
            const Home& e = homes[h];
            const std::uint32_t* sublist = list.ipairs + e.p;
            std::int32_t nv = e.nv, nh = e.nh;
            if (prune) {
                if (prune_pass)
                    prune_home(list, partners.xq, r2_keep, h);
                sublist = pruned.entries.data() + e.p;
                nv = pruned.counts[2 * h];
                nh = pruned.counts[2 * h + 1];
            }
            short_ene_partners<Policy>(
                e.i, list.imagcrds + 3 * (e.k - 1), sublist, nv, nh, list, local, mine, e.k - 1,
                mine.force + 4 * static_cast<std::size_t>(e.k - 1), w.sums, blocks);
        }
#pragma omp barrier
        // Image forces of the later threads onto the first thread's, in thread order.
        if (nthreads > 1) {
#pragma omp for schedule(static)
            for (std::int64_t x = 0; x < static_cast<std::int64_t>(n4); ++x) {
                double f = partners.force[x];
                for (int s = 1; s < nthreads; ++s)
                    f += thread_work[static_cast<std::size_t>(s)].force.data[x];
                partners.force[x] = f;
            }
        }
    }
    if (prune_pass) {
        pruned.valid = true;
        pruned.entries_made = true;
    }
    for (int t = 0; t < nthreads; ++t) {
        add_sums(sums, thread_work[static_cast<std::size_t>(t)].sums);
        if (in.nnbips != nullptr)
            *in.nnbips += thread_work[static_cast<std::size_t>(t)].nnbips;
    }
    add_image_forces(list, nimg, frc);
    if (flagged)
        flagged_charge_reports<Policy>(list, in);
    timer_stop(80);
}

template void get_nb_energy<Les_direct_policy>(const Pair_list_view&, const Direct_inputs&,
                                               const Dipole_inputs*, bool, double*, Direct_sums&);
template void get_nb_energy<Standard_direct_policy>(const Pair_list_view&, const Direct_inputs&,
                                                    const Dipole_inputs*, bool, double*,
                                                    Direct_sums&);

} // namespace kestro::ewald

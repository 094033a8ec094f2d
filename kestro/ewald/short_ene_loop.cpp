// The pair-list loop of the direct sum, the option check of the kernels' methods and the view
// of the pair-list module.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene.h"
#include "kestro/ewald/short_ene_common.h"
#include "kestro/output/timers.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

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
    return v;
}

namespace {

constexpr std::string_view routine = "get_nb_energy";

// Scratch blocks of one atom from the engine's stacks, released newest first.
class Stack_scratch {
public:
    explicit Stack_scratch(std::int32_t n) {
        for (std::int32_t& o : real_)
            stack::get_stack(o, n, routine);
        stack::get_istack(int_, n, routine);
        stack::regrow_rstack(routine);
        stack::regrow_istack(routine);
        if (stack::rstack_ok == 0)
            aass("rstack_ok", "kestro/short_ene", 127);
        if (stack::istack_ok == 0)
            aass("istack_ok", "kestro/short_ene", 128);
    }
    ~Stack_scratch() {
        for (int b = 4; b >= 0; --b)
            stack::free_stack(real_[b], routine);
        stack::free_istack(int_, routine);
    }
    Stack_scratch(const Stack_scratch&) = delete;
    Stack_scratch& operator=(const Stack_scratch&) = delete;

    Direct_scratch blocks() const {
        double* r = stack::r_stack.data() - 1;
        return {r + real_[0], r + real_[1], r + real_[2],
                r + real_[3], r + real_[4], stack::i_stack.data() - 1 + int_};
    }

private:
    std::int32_t real_[5] = {};
    std::int32_t int_ = 0;
};

// The cubic erfc table at a 64-byte boundary: a knot's four reals are then one half of a cache
// line, and a pair's look-up touches one line. The work array puts the table wherever its
// offset falls; an unaligned table is copied, the knots up to the cut-off plus one.
struct Aligned_table {
    std::vector<double> store;
    const double* at(const Elec_constants& c, double filter_cut) {
        constexpr std::uintptr_t line = 64;
        if (reinterpret_cast<std::uintptr_t>(c.cubic) % line == 0)
            return c.cubic;
        const double x_max = c.eedtbdns * c.scale * filter_cut;
        if (!(x_max >= 0.0 && x_max < 1.0e9))
            return c.cubic;
        const std::size_t n = 4 * (static_cast<std::size_t>(x_max) + 2);
        if (store.size() < n + line / sizeof(double))
            store.resize(n + line / sizeof(double));
        const auto base = reinterpret_cast<std::uintptr_t>(store.data());
        double* a = store.data() + (line - base % line) % line / sizeof(double);
        std::copy_n(c.cubic, n, a);
        return a;
    }
};
Aligned_table aligned_table;

// A real array whose data start at a 64-byte boundary, grown as needed and kept between calls.
struct Aligned_reals {
    std::vector<double> store;
    double* data = nullptr;
    double* at_least(std::size_t n) {
        constexpr std::size_t line = 64 / sizeof(double);
        if (data == nullptr || store.size() < n + line) {
            store.assign(n + line, 0.0);
            const auto base = reinterpret_cast<std::uintptr_t>(store.data());
            data = store.data() + (64 - base % 64) % 64 / sizeof(double);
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
    Aligned_reals force, xq, pairs;
    std::vector<std::int32_t> pair_image;
};
Image_partners image_partners;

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
void load_lj_pairs(const Direct_inputs& in, std::vector<double>& lj) {
    lj.clear();
    const Vdw_model& m = in.vdw;
    const Vdw_tables& t = m.tables;
    if (m.form != Vdw_form::lj || m.c4_type || m.c4_pairs || t.iac == nullptr ||
        t.ico == nullptr || t.cn1 == nullptr || t.cn2 == nullptr || t.ntypes < 1 ||
        static_cast<std::int64_t>(t.ntypes) * t.ntypes > max_lj_pairs)
        return;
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
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t j = list.bckptr[k] - 1;
        p.charge[k] = in.charge[j];
        p.iac[k] = iac != nullptr ? iac[j] : 1;
        p.numvdw[k] = list.numvdw[j];
        p.numhbnd[k] = list.numhbnd[j];
        for (int a = 0; a < 3; ++a)
            xq[4 * k + a] = list.imagcrds[3 * k + a];
        xq[4 * k + 3] = in.charge[j];
    }
    std::fill_n(force, 4 * n, 0.0);
    load_lj_pairs(in, p.lj);
    Partner_data d{p.charge.data(), p.iac.data(), force, true, 4};
    d.xq = xq;
    d.lj = p.lj.empty() ? nullptr : p.lj.data();
    return d;
}

// Adds the image forces to their atoms.
void add_image_forces(const Pair_list_view& list, std::int32_t nimg, double* frc) {
    const double* f = image_partners.force.data;
    for (std::int32_t k = 0; k < nimg; ++k) {
        double* fa = frc + 3 * static_cast<std::size_t>(list.bckptr[k] - 1);
        fa[0] += f[4 * k];
        fa[1] += f[4 * k + 1];
        fa[2] += f[4 * k + 2];
    }
}

} // namespace

template <class Policy>
void get_nb_energy(const Pair_list_view& list, const Direct_inputs& in, const Dipole_inputs* dip,
                   bool direct_on, double* frc, Direct_sums& sums) {
    if (!direct_on)
        return;
    sums = Direct_sums{};
    timer_start(80);
    Direct_inputs inputs = in;
    if (in.eedmeth == 1 && in.elec.cubic != nullptr)
        inputs.elec.cubic = aligned_table.at(in.elec, in.filter_cut);
    const std::int32_t nimg = dip == nullptr ? image_count(list) : 0;
    const Partner_data partners =
        dip == nullptr ? load_image_partners(list, inputs, nimg) : Partner_data{};
    // One scratch for the whole call, as long as the longest class of any atom.
    std::optional<Stack_scratch> scratch;
    double* packed = nullptr;
    std::int32_t* packed_image = nullptr;
    std::int32_t stride = 0;
    Direct_scratch blocks;
    if (dip == nullptr) {
        std::int32_t longest = 0;
        for (std::int32_t k = 0; k < nimg; ++k)
            longest = std::max({longest, image_partners.numvdw[k], image_partners.numhbnd[k]});
        scratch.emplace(longest);
        // Room for the padding pairs past the longest class.
        stride = (longest + 16 + 7) / 8 * 8;
        packed = image_partners.pairs.at_least(5 * static_cast<std::size_t>(stride));
        if (image_partners.pair_image.size() < static_cast<std::size_t>(stride) + 16)
            image_partners.pair_image.resize(static_cast<std::size_t>(stride) + 16);
        const auto base = reinterpret_cast<std::uintptr_t>(image_partners.pair_image.data());
        packed_image = image_partners.pair_image.data() + (64 - base % 64) % 64 / 4;
        blocks = scratch->blocks();
        blocks.packed = packed;
        blocks.packed_image = packed_image;
        blocks.packed_stride = stride;
    }
    // The class counts by image when the partners are (read in list order, not by atom).
    const std::int32_t* img_nv = dip == nullptr ? image_partners.numvdw.data() : nullptr;
    const std::int32_t* img_nh = dip == nullptr ? image_partners.numhbnd.data() : nullptr;
    std::int64_t p = 0;
    for (std::int32_t c = list.myindexlo; c <= list.myindexhi; ++c) {
        if (list.numimg[c - 1] <= 0)
            continue;
        for (std::int32_t k = list.nlogrid[c - 1]; k <= list.nhigrid[c - 1]; ++k) {
            const std::int32_t i = list.bckptr[k - 1];
            const std::int32_t nv = img_nv != nullptr ? img_nv[k - 1] : list.numvdw[i - 1];
            const std::int32_t nh = img_nh != nullptr ? img_nh[k - 1] : list.numhbnd[i - 1];
            if (nv + nh <= 0)
                continue;
            const double* xi = list.imagcrds + 3 * (k - 1);
            const std::uint32_t* sub = list.ipairs + p;
            if (dip != nullptr) {
                short_ene_dip<Policy>(i, xi, sub, nv, nh, list, inputs, *dip, frc, sums);
            } else {
                short_ene_partners<Policy>(i, xi, sub, nv, nh, list, inputs, partners, k - 1,
                                           partners.force + 4 * static_cast<std::size_t>(k - 1),
                                           sums, blocks);
            }
            p += nv + nh;
        }
    }
    if (dip == nullptr)
        add_image_forces(list, nimg, frc);
    timer_stop(80);
}

template void get_nb_energy<Standard_direct_policy>(const Pair_list_view&, const Direct_inputs&,
                                                    const Dipole_inputs*, bool, double*,
                                                    Direct_sums&);

} // namespace kestro::ewald

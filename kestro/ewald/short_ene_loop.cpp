// The pair-list loop of the direct sum, the option check of the kernels' methods and the view
// of the pair-list module.
#include <algorithm>

#include "kestro/core/stack.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene.h"
#include "kestro/ewald/short_ene_common.h"
#include "kestro/input/input_checks.h"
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
    opt_legal_range("induced: ", induced, 0, 4);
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

} // namespace

template <class Policy>
void get_nb_energy(const Pair_list_view& list, const Direct_inputs& in, const Dipole_inputs* dip,
                   bool direct_on, double* frc, Direct_sums& sums) {
    if (!direct_on)
        return;
    sums = Direct_sums{};
    timer_start(80);
    std::int64_t p = 0;
    for (std::int32_t c = list.myindexlo; c <= list.myindexhi; ++c) {
        if (list.numimg[c - 1] <= 0)
            continue;
        for (std::int32_t k = list.nlogrid[c - 1]; k <= list.nhigrid[c - 1]; ++k) {
            const std::int32_t i = list.bckptr[k - 1];
            const std::int32_t nv = list.numvdw[i - 1];
            const std::int32_t nh = list.numhbnd[i - 1];
            if (nv + nh <= 0)
                continue;
            const double* xi = list.imagcrds + 3 * (k - 1);
            const std::uint32_t* sub = list.ipairs + p;
            if (dip != nullptr) {
                short_ene_dip<Policy>(i, xi, sub, nv, nh, list, in, *dip, frc, sums);
            } else {
                const Stack_scratch scratch(std::max(nv, nh));
                short_ene<Policy>(i, xi, sub, nv, nh, list, in, frc, sums, scratch.blocks());
            }
            p += nv + nh;
        }
    }
    timer_stop(80);
}

template void get_nb_energy<Standard_direct_policy>(const Pair_list_view&, const Direct_inputs&,
                                                    const Dipole_inputs*, bool, double*,
                                                    Direct_sums&);

} // namespace kestro::ewald

/*
 * Forms the attraction integrals of one primitive pair and one point charge by recurrence, then
 * contracts them into the operator, the energy or the gradients. Compile-time tables hold the
 * component steps of each class, the order in which classes are built and how many orders of each
 * are needed. A driver copies the centres into the thread's record, runs the scheduled kernels
 * over the work tables and sums order 0 over the function pairs of the two shells. The (s|s) seeds
 * and zeta must already be set on the same thread, since nothing here computes them. The gradient
 * path also needs derivative seeds, and forms its plain classes before the derivative ones.
 */
#include "zarku/src/subs/attraction.h"

#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <utility>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/subs/cartesian_index.h"

namespace zarku {

// Being thread-local, a zeta or centre stored by one thread is not seen by another: the thread
// that calls a driver must have filled its own record.
thread_local Wupaattra_type wupaattra;

namespace {

namespace prm = zarku_params_module;

constexpr int max_l = attraction_max_momentum;

// Component numbers start at 1 and run on from one momentum to the next, so a class begins one
// past the last component of the momentum below: p at 2, d at 5.
constexpr int first_component(int l) {
    return prm::sumindex(l - 1) + 1;
}
using prm::ncomponents;
using prm::trans;

// Which side a class lowers: B unless B is s, or A is smaller and not s.
constexpr bool lowers_a(int la, int lb) {
    // The smaller momentum that is not s is lowered, and B on a tie: (p|d) lowers A, (d|p) and
    // (p|p) lower B, (d|s) lowers A. The need tables and the kernels must share this rule, or a
    // kernel would read classes that were never scheduled.
    return lb == 0 || (la != 0 && la < lb);
}

// One component pair of a class: target (a|b), the pair lowered once (a1|b1), the pair lowered
// twice on the same side (a2|b2) with factor f2 (0: absent) and the cross pair (a3|b3) with
// factor f3 (0: absent); k the direction (0 x, 1 y, 2 z).
struct Step {
    // Component numbers are 1-based, so 0 can mark an absent term, while k is 0-based because it
    // indexes C arrays directly.
    int a = 0, b = 0, a1 = 0, b1 = 0, a2 = 0, b2 = 0, a3 = 0, b3 = 0, k = 0;
    double f2 = 0.0, f3 = 0.0;
};

// Works out the steps of a class at compile time by taking one power off the lowered side and
// looking up the component numbers of what remains. It must not be instantiated for (s|s), which
// has no power to take off.
template <int LA, int LB>
constexpr std::array<Step, ncomponents(LA) * ncomponents(LB)> make_steps() {
    std::array<Step, ncomponents(LA) * ncomponents(LB)> steps{};
    constexpr bool side_a = lowers_a(LA, LB);
    std::size_t n = 0;
    for (int ib = first_component(LB); ib < first_component(LB) + ncomponents(LB); ++ib)
        for (int ia = first_component(LA); ia < first_component(LA) + ncomponents(LA); ++ia) {
            int pa[3] = {prm::mcal(1, ia), prm::mcal(2, ia), prm::mcal(3, ia)};
            int pb[3] = {prm::mcal(1, ib), prm::mcal(2, ib), prm::mcal(3, ib)};
            int* low = side_a ? pa : pb; // the side lowered
            int* other = side_a ? pb : pa;
            int k = 0;
            // The first direction with a nonzero power is lowered. The search ends because the
            // lowered side has at least momentum 1.
            while (low[k] == 0)
                ++k;
            Step s;
            s.a = ia;
            s.b = ib;
            s.k = k;
            const int nk = low[k];
            low[k] -= 1; // now a' (or b')
            const int i1a = trans(pa[0], pa[1], pa[2]), i1b = trans(pb[0], pb[1], pb[2]);
            s.a1 = i1a;
            s.b1 = i1b;
            // A second power can come off the same side only if two were there. For xx, nk is 2:
            // the pair lowered once holds x, the pair lowered twice holds s, and f2 is 1. For xxx,
            // f2 is 2.
            if (nk >= 2) {
                low[k] -= 1;
                s.a2 = trans(pa[0], pa[1], pa[2]);
                s.b2 = trans(pb[0], pb[1], pb[2]);
                s.f2 = nk - 1;
                // Puts back the second power only; the first stays off, because the cross term
                // below is built on the side lowered once.
                low[k] += 1;
            }
            // The cross term exists when the other side has a power in the same direction, and its
            // factor is that power before lowering. For (x|xx) A is lowered, leaving (s|x) with f3
            // = 2.
            if (other[k] >= 1) {
                const int ok = other[k];
                other[k] -= 1;
                s.a3 = trans(pa[0], pa[1], pa[2]);
                s.b3 = trans(pb[0], pb[1], pb[2]);
                s.f3 = ok;
                other[k] += 1;
            }
            steps[n++] = s;
        }
    return steps;
}

// Geometry of the lowering: P minus the centre lowered, P - C, 1/(2 zeta).
struct Lowering {
    double pq[3], pc[3], h;
};
// The centre taken here must belong to the side make_steps lowered, hence the same lowers_a test.
// zeta must be nonzero.
template <int LA, int LB> Lowering lowering(const Wupaattra_type& g) {
    const auto& Q = lowers_a(LA, LB) ? g.A : g.B;
    return {{g.P[0] - Q[0], g.P[1] - Q[1], g.P[2] - Q[2]},
            {g.P[0] - g.C[0], g.P[1] - g.C[1], g.P[2] - g.C[2]},
            0.5 / g.zeta};
}

// One step of the recurrence over the values x(i, j, m).
template <class X> double recur(const Step& s, const Lowering& l, X&& x, int m) {
    // Each value at order m draws on orders m and m + 1 of lower classes. This is why the orders
    // needed grow by one with each lowering.
    double r = l.pq[s.k] * x(s.a1, s.b1, m) - l.pc[s.k] * x(s.a1, s.b1, m + 1);
    // The test does more than save work: a zero factor comes with component numbers of 0, which
    // would index before the start of the table. The same holds for f3.
    if (s.f2 != 0.0)
        r += (x(s.a2, s.b2, m) - x(s.a2, s.b2, m + 1)) * (l.h * s.f2);
    if (s.f3 != 0.0)
        r += s.f3 * l.h * (x(s.a3, s.b3, m) - x(s.a3, s.b3, m + 1));
    return r;
}

// (a|b)^(m) from the classes lowered on the side chosen by lowers_a.
template <int LA, int LB>
void plain_class(const Wupaattra_type& g, const Attraction_tables& t, int m) {
    static constexpr auto steps = make_steps<LA, LB>();
    const Lowering l = lowering<LA, LB>(g);
    const auto x = [&t](int i, int j, int n) { return t.v(i, j, n); };
    // Steps read only classes of lower total momentum, so the order of the components within a
    // class does not matter.
    for (const Step& s : steps)
        t.v(s.a, s.b, m) = recur(s, l, x, m);
}

// d/dC_c of plain_class for c = x, y, z: the same recurrence on the derivatives plus
// (a1|b1)^(m+1) in the lowering direction.
template <int LA, int LB>
void derivative_class(const Wupaattra_type& g, const Attraction_tables& t, int m) {
    static constexpr auto steps = make_steps<LA, LB>();
    const Lowering l = lowering<LA, LB>(g);
    for (const Step& s : steps)
        for (int c = 1; c <= 3; ++c) {
            const auto x = [&t, c](int i, int j, int n) { return t.d(c, i, j, n); };
            double r = recur(s, l, x, m);
            // Of the geometry only P - C depends on the charge position. Differentiating -(P -
            // C)_k (a1|b1)^(m+1) with respect to C_k leaves + (a1|b1)^(m+1), so the extra term
            // appears just for c equal to the lowering direction; k is 0-based and c 1-based. The
            // plain class must therefore exist at order m + 1.
            if (c == s.k + 1)
                r += t.v(s.a1, s.b1, m + 1);
            t.d(c, s.a, s.b, m) = r;
        }
}

using Kernel = void (*)(const Wupaattra_type&, const Attraction_tables&, int);

// (s|s) is the seed: no kernel.
template <int LA, int LB> constexpr Kernel plain_kernel() {
    // A null entry keeps the tables rectangular without instantiating make_steps for (s|s). The
    // schedules start at total momentum 1, so the entry is not called.
    if constexpr (LA == 0 && LB == 0)
        return nullptr;
    else
        return &plain_class<LA, LB>;
}
template <int LA, int LB> constexpr Kernel derivative_kernel() {
    if constexpr (LA == 0 && LB == 0)
        return nullptr;
    else
        return &derivative_class<LA, LB>;
}
// Turns the flat index back into the two momenta: entry 7 is 7 / 5 = 1 and 7 % 5 = 2, the kernel
// of (p|d). run_plain must use the same stride.
template <std::size_t... I>
constexpr std::array<Kernel, sizeof...(I)> plain_table(std::index_sequence<I...>) {
    return {plain_kernel<I / (max_l + 1), I % (max_l + 1)>()...};
}
// The stride here is 4, not 5, as derivatives stop at f: entry 7 is (p|f).
template <std::size_t... I>
constexpr std::array<Kernel, sizeof...(I)> derivative_table(std::index_sequence<I...>) {
    return {derivative_kernel<I / max_l, I % max_l>()...};
}
// [la * 5 + lb] for la, lb <= 4; derivatives [la * 4 + lb] for la, lb <= 3.
constexpr auto plain_kernels = plain_table(std::make_index_sequence<(max_l + 1) * (max_l + 1)>{});
constexpr auto derivative_kernels = derivative_table(std::make_index_sequence<max_l * max_l>{});

// Highest order needed per class (-1: not formed), for la, lb <= 4.
struct Needs {
    int order[max_l + 1][max_l + 1];
};

// The classes (LA|LB), (s|LB) and (LA|s) at order 0 and everything they are built from.
constexpr Needs energy_needs(int LA, int LB) {
    // For (p|p) this gives (p|p) and (s|p) at order 0 and (p|s) at orders 0 and 1, which together
    // call for seeds 0 to 2.
    Needs n{};
    for (auto& row : n.order)
        for (int& v : row)
            v = -1;
    // Keeps the highest order asked for, since several classes may read the same one, and ignores
    // a momentum below s.
    auto raise = [&n](int la, int lb, int m) {
        if (la >= 0 && lb >= 0)
            n.order[la][lb] = std::max(n.order[la][lb], m);
    };
    // The classes with one side s are wanted as results too, because a shell may carry s functions
    // beside its highest momentum.
    raise(LA, LB, 0);
    raise(0, LB, 0);
    raise(LA, 0, 0);
    // Going down in total momentum makes a class's order final before it is passed on, as demands
    // on it come only from classes with a larger total.
    for (int L = LA + LB; L >= 1; --L)
        for (int la = 0; la <= L; ++la) {
            const int lb = L - la;
            if (la > max_l || lb > max_l || n.order[la][lb] < 0)
                continue;
            // The recurrence reads the lowered classes at m and m + 1, so they are needed one
            // order higher than the class itself.
            const int m = n.order[la][lb] + 1;
            if (lowers_a(la, lb)) {
                raise(la - 1, lb, m);
                if (la >= 2)
                    raise(la - 2, lb, m);
                if (lb >= 1)
                    raise(la - 1, lb - 1, m);
            } else {
                raise(la, lb - 1, m);
                if (lb >= 2)
                    raise(la, lb - 2, m);
                if (la >= 1)
                    raise(la - 1, lb - 1, m);
            }
        }
    // The seed comes from the caller, and -1 keeps it out of the schedule.
    n.order[0][0] = -1; // the seed
    return n;
}

struct Schedule_entry {
    int la, lb, orders; // orders 0 .. orders - 1
};
// Classes by increasing total momentum, so every class follows the classes it reads.
struct Schedule {
    // Holds all 25 momentum pairs; at most 24 are used, since (s|s) is left out.
    std::array<Schedule_entry, (max_l + 1) * (max_l + 1)> entries{};
    int count = 0;
};

constexpr Schedule schedule_of(const Needs& n) {
    Schedule s{};
    for (int L = 1; L <= 2 * max_l; ++L)
        for (int la = std::max(0, L - max_l); la <= std::min(L, max_l); ++la) {
            const int lb = L - la;
            // Turns the highest order into a count: a class needed up to order 0 gets one pass, up
            // to order 1 two.
            if (n.order[la][lb] >= 0)
                s.entries[static_cast<std::size_t>(s.count++)] = {la, lb, n.order[la][lb] + 1};
        }
    return s;
}

// Fills the whole rectangle up to (LA + 1|LB + 1), because the gradient raises or lowers either
// side against every momentum of the other. Each momentum below the top adds one order: for (p|p),
// (d|d) gets order 0, (p|d) up to 1 and (p|p) up to 2. That also covers the order m + 1 the
// derivative kernels read.
constexpr Needs gradient_plain_needs(int LA, int LB) {
    Needs n{};
    for (int la = 0; la <= max_l; ++la)
        for (int lb = 0; lb <= max_l; ++lb)
            n.order[la][lb] = (la <= LA + 1 && lb <= LB + 1) ? LA + LB + 2 - la - lb : -1;
    n.order[0][0] = -1;
    return n;
}

// Schedules by shell pair code 10 LA + LB, LA, LB <= 3.
constexpr int max_shell_l = max_l - 1;
// Shells stop one momentum short of the tables, leaving room for the raised class of a gradient: f
// becomes g.
struct Schedules {
    Schedule energy[max_shell_l + 1][max_shell_l + 1];
    Schedule gradient_plain[max_shell_l + 1][max_shell_l + 1];
};
// Evaluated at compile time, so threads share the schedules without any set-up.
constexpr Schedules schedules = [] {
    Schedules s{};
    for (int la = 0; la <= max_shell_l; ++la)
        for (int lb = 0; lb <= max_shell_l; ++lb) {
            s.energy[la][lb] = schedule_of(energy_needs(la, lb));
            s.gradient_plain[la][lb] = schedule_of(gradient_plain_needs(la, lb));
        }
    return s;
}();

// Code 23 gives la = 2 and lb = 3; 14 is refused because g is not a shell momentum here. On a
// false return la and lb are set but must not be used as indices.
bool split_code(int nij1, int& la, int& lb) {
    la = nij1 / 10;
    lb = nij1 % 10;
    return nij1 >= 0 && la <= max_shell_l && lb <= max_shell_l;
}

// Walks the classes in schedule order, forming all orders of one before moving on, so that each
// kernel finds its lower classes complete.
void run_plain(const Schedule& s, const Wupaattra_type& g, const Attraction_tables& t) {
    for (int e = 0; e < s.count; ++e) {
        const Schedule_entry& c = s.entries[static_cast<std::size_t>(e)];
        const Kernel k = plain_kernels[static_cast<std::size_t>(c.la * (max_l + 1) + c.lb)];
        for (int m = 0; m < c.orders; ++m)
            k(g, t, m);
    }
}

// Leaves zeta and aux alone; they must hold the values of this primitive pair before a driver
// runs.
void copy_centres(const double* A, const double* B, const double* C, const double* P) {
    for (int k = 0; k < 3; ++k) {
        wupaattra.A[k] = A[k];
        wupaattra.B[k] = B[k];
        wupaattra.C[k] = C[k];
        wupaattra.P[k] = P[k];
    }
}

namespace bas = zarku_basis_module;

// Calls f(III, JJJ, weight, component of III, component of JJJ) for every function pair of
// shells II <= JJ with JJJ >= III, weight CONS(III) cJ cI CONS(JJJ) for primitives Iprim, Jprim.
template <class F> void for_each_function_pair(int Iprim, int Jprim, int II, int JJ, F&& f) {
    // Shell, primitive and function numbers are 1-based, hence the subtractions wherever a plain
    // array is indexed. The momentum loops let one shell hold functions of several momenta, each
    // with its own contraction coefficient.
    auto& rec = bas::zarku_basis;
    auto coef = rec.norm_coeff_view();
    const int si = rec.ksumtype[static_cast<std::size_t>(II - 1)];
    const int sj = rec.ksumtype[static_cast<std::size_t>(JJ - 1)];
    for (int l = rec.qstart[static_cast<std::size_t>(II - 1)];
         l <= rec.qfinal[static_cast<std::size_t>(II - 1)]; ++l) {
        const double ci = coef(Iprim, si + l);
        for (int lp = rec.qstart[static_cast<std::size_t>(JJ - 1)];
             lp <= rec.qfinal[static_cast<std::size_t>(JJ - 1)]; ++lp) {
            const double cj = coef(Jprim, sj + lp);
            for (int iii = si + rec.qsbasis(II, l); iii <= si + rec.qfbasis(II, l); ++iii) {
                const auto fi = static_cast<std::size_t>(iii - 1);
                const int* pi = &rec.KLMN[3 * fi];
                const int ci_comp = trans(pi[0], pi[1], pi[2]);
                // Starting at iii visits each unordered pair once when II and JJ are the same
                // shell: functions 2 to 4 give six pairs instead of nine. Callers that need the
                // other half must double the off-diagonal pairs, as pair_weight does.
                for (int jjj = std::max(sj + rec.qsbasis(JJ, lp), iii);
                     jjj <= sj + rec.qfbasis(JJ, lp); ++jjj) {
                    const auto fj = static_cast<std::size_t>(jjj - 1);
                    const int* pj = &rec.KLMN[3 * fj];
                    const double w = rec.cons[fi] * (cj * ci) * rec.cons[fj];
                    f(iii, jjj, w, pi, pj, ci_comp, trans(pj[0], pj[1], pj[2]));
                }
            }
        }
    }
}

// Density weight of a function pair: off-diagonal pairs count twice.
double pair_weight(const Pair_density& d, int iii, int jjj) {
    // Reads the density at (jjj, iii) with jjj >= iii, so only that triangle has to be filled. The
    // doubling stands for the mirrored pair that the loop skips.
    double w = d.alpha(jjj, iii);
    if (d.open_shell)
        w += d.beta(jjj, iii);
    return iii == jjj ? w : 2.0 * w;
}

} // namespace

Attraction_tables attraction_work_tables() {
    int thread = 0;
#ifdef _OPENMP
    thread = omp_get_thread_num();
#endif
    // Thread 0 of the current team works directly in the basis module's arrays, where the seeds it
    // stored already are. Outside a parallel region the thread number is 0 as well.
    if (thread == 0)
        return {bas::attrawupa.data(), bas::attrawupaopt.data(), bas::ncart_work,
                bas::attraction_order_work + 1};
    // Other threads keep private buffers between calls, and resizing to an unchanged size keeps
    // the contents, so seeds written through one call's pointers are still there at the next. If
    // the extents change, earlier pointers may dangle and must be fetched again.
    thread_local std::vector<double> plain, deriv;
    plain.resize(bas::attrawupa.size());
    deriv.resize(bas::attrawupaopt.size());
    return {plain.data(), deriv.data(), bas::ncart_work, bas::attraction_order_work + 1};
}

// Overwrites the scheduled classes for the current charge, reading the seeds already in t; they
// must be renewed for each new pair or charge.
void attraction_classes(int nij1, const Wupaattra_type& g, const Attraction_tables& t) {
    int la, lb;
    if (split_code(nij1, la, lb))
        run_plain(schedules.energy[la][lb], g, t);
}

void attraction_gradient_classes(int nij1, const Wupaattra_type& g, const Attraction_tables& t) {
    int la, lb;
    if (!split_code(nij1, la, lb))
        return;
    // The plain classes come first because each derivative kernel adds a plain value at order m +
    // 1.
    run_plain(schedules.gradient_plain[la][lb], g, t);
    // Derivatives follow the energy schedule: they are needed for the unraised functions only, at
    // the same orders as the energy integrals.
    const Schedule& s = schedules.energy[la][lb];
    for (int e = 0; e < s.count; ++e) {
        const Schedule_entry& c = s.entries[static_cast<std::size_t>(e)];
        const Kernel k = derivative_kernels[static_cast<std::size_t>(c.la * max_l + c.lb)];
        for (int m = 0; m < c.orders; ++m)
            k(g, t, m);
    }
}

// These wrappers bypass the schedules, so the caller orders the calls itself. (p|p) at order 0
// takes psattra(0), psattra(1), then ppattra(0), with seeds 0 to 2 in place.
#define ZARKU_ATTRACTION_KERNEL(name, la, lb)                                                      \
    void name(int m) {                                                                             \
        plain_class<la, lb>(wupaattra, attraction_work_tables(), m);                               \
    }
// Reads derivative values at m and m + 1 and also the plain lowered class at m + 1, so the
// matching plain kernels must have run first.
#define ZARKU_ATTRACTION_DERIVATIVE(name, la, lb)                                                  \
    void name(int m) {                                                                             \
        derivative_class<la, lb>(wupaattra, attraction_work_tables(), m);                          \
    }
ZARKU_ATTRACTION_KERNEL(psattra, 1, 0)
ZARKU_ATTRACTION_KERNEL(spattra, 0, 1)
ZARKU_ATTRACTION_KERNEL(ppattra, 1, 1)
ZARKU_ATTRACTION_KERNEL(dsattra, 2, 0)
ZARKU_ATTRACTION_KERNEL(sdattra, 0, 2)
ZARKU_ATTRACTION_KERNEL(dpattra, 2, 1)
ZARKU_ATTRACTION_KERNEL(pdattra, 1, 2)
ZARKU_ATTRACTION_KERNEL(ddattra, 2, 2)
ZARKU_ATTRACTION_KERNEL(fsattra, 3, 0)
ZARKU_ATTRACTION_KERNEL(sfattra, 0, 3)
ZARKU_ATTRACTION_KERNEL(fpattra, 3, 1)
ZARKU_ATTRACTION_KERNEL(pfattra, 1, 3)
ZARKU_ATTRACTION_KERNEL(fdattra, 3, 2)
ZARKU_ATTRACTION_KERNEL(dfattra, 2, 3)
ZARKU_ATTRACTION_KERNEL(ffattra, 3, 3)
ZARKU_ATTRACTION_KERNEL(gsattra, 4, 0)
ZARKU_ATTRACTION_KERNEL(sgattra, 0, 4)
ZARKU_ATTRACTION_KERNEL(gpattra, 4, 1)
ZARKU_ATTRACTION_KERNEL(pgattra, 1, 4)
ZARKU_ATTRACTION_KERNEL(gdattra, 4, 2)
ZARKU_ATTRACTION_KERNEL(dgattra, 2, 4)
ZARKU_ATTRACTION_KERNEL(gfattra, 4, 3)
ZARKU_ATTRACTION_KERNEL(fgattra, 3, 4)
ZARKU_ATTRACTION_KERNEL(ggattra, 4, 4)
ZARKU_ATTRACTION_DERIVATIVE(psattraopt, 1, 0)
ZARKU_ATTRACTION_DERIVATIVE(spattraopt, 0, 1)
ZARKU_ATTRACTION_DERIVATIVE(ppattraopt, 1, 1)
ZARKU_ATTRACTION_DERIVATIVE(dsattraopt, 2, 0)
ZARKU_ATTRACTION_DERIVATIVE(sdattraopt, 0, 2)
ZARKU_ATTRACTION_DERIVATIVE(dpattraopt, 2, 1)
ZARKU_ATTRACTION_DERIVATIVE(pdattraopt, 1, 2)
ZARKU_ATTRACTION_DERIVATIVE(ddattraopt, 2, 2)
ZARKU_ATTRACTION_DERIVATIVE(fsattraopt, 3, 0)
ZARKU_ATTRACTION_DERIVATIVE(sfattraopt, 0, 3)
ZARKU_ATTRACTION_DERIVATIVE(fpattraopt, 3, 1)
ZARKU_ATTRACTION_DERIVATIVE(pfattraopt, 1, 3)
ZARKU_ATTRACTION_DERIVATIVE(fdattraopt, 3, 2)
ZARKU_ATTRACTION_DERIVATIVE(dfattraopt, 2, 3)
ZARKU_ATTRACTION_DERIVATIVE(ffattraopt, 3, 3)
#undef ZARKU_ATTRACTION_KERNEL
#undef ZARKU_ATTRACTION_DERIVATIVE

void attraction_contract(int Iprim, int Jprim, int II, int JJ, const Attraction_tables& t,
                         kestro::View2<double> v) {
    // Adds to v without clearing it, so contributions of successive primitive pairs and charges
    // accumulate; v has to be initialised beforehand.
    for_each_function_pair(Iprim, Jprim, II, JJ,
                           [&](int iii, int jjj, double w, const int*, const int*, int ci, int cj) {
                               v(jjj, iii) += w * t.v(ci, cj, 0);
                           });
}

Pair_density scf_pair_density() {
    const auto& q = zarku_calculated_module::zarku_qm_struct;
    Pair_density d;
    d.alpha = q.dense.view();
    d.open_shell = zarku_method_module::zarku_method.unrst;
    // beta is set for an open shell only, and pair_weight checks the same flag before reading it.
    if (d.open_shell)
        d.beta = q.denseb.view();
    return d;
}

void attraction_gradient_contract(int Iprim, int Jprim, int II, int JJ, const Attraction_tables& t,
                                  const Pair_density& density, double* ga, double* gb, double* gc) {
    auto& rec = bas::zarku_basis;
    auto expo = rec.prim_expo_view();
    // One exponent serves every function of a shell, so it is looked up at the shell's first index
    // rather than per momentum.
    const double a = expo(Iprim, rec.ksumtype[static_cast<std::size_t>(II - 1)]);
    const double b = expo(Jprim, rec.ksumtype[static_cast<std::size_t>(JJ - 1)]);
    for (int k = 0; k < 3; ++k)
        ga[k] = gb[k] = gc[k] = 0.0;
    for_each_function_pair(
        Iprim, Jprim, II, JJ,
        [&](int iii, int jjj, double w0, const int* pi, const int* pj, int ci, int cj) {
            // The weight keeps the normalisation of the original function even for the raised and
            // lowered integrals, since differentiation does not change that constant.
            const double w = w0 * pair_weight(density, iii, jjj);
            for (int k = 0; k < 3; ++k) {
                // d/dA_k of (x - A_k)^l e^(-a (x - A_k)^2) = 2a (x - A_k)^(l+1) - l (x - A_k)^(l-1)
                int ri[3] = {pi[0], pi[1], pi[2]}, rj[3] = {pj[0], pj[1], pj[2]};
                ri[k] += 1;
                ga[k] += 2.0 * a * w * t.v(trans(ri[0], ri[1], ri[2]), cj, 0);
                // For xx along x the raised term is xxx with 2a and the lowered term x with factor
                // 2. Along y the power is 0, so only xxy contributes, and the test keeps a
                // negative power out of trans.
                if (pi[k] > 0) {
                    // Takes off two because the power was raised by one just above, leaving l - 1.
                    ri[k] -= 2;
                    ga[k] -= pi[k] * w * t.v(trans(ri[0], ri[1], ri[2]), cj, 0);
                }
                rj[k] += 1;
                gb[k] += 2.0 * b * w * t.v(ci, trans(rj[0], rj[1], rj[2]), 0);
                if (pj[k] > 0) {
                    rj[k] -= 2;
                    gb[k] -= pj[k] * w * t.v(ci, trans(rj[0], rj[1], rj[2]), 0);
                }
                gc[k] += w * t.d(k + 1, ci, cj, 0);
            }
        });
}

void nuclearattra(int Iprim, int Jprim, int II, int JJ, int NIJ1, double Ax, double Ay, double Az,
                  double Bx, double By, double Bz, double Cx, double Cy, double Cz, double Px,
                  double Py, double Pz, int iatom) {
    (void)iatom;
    const double A[3] = {Ax, Ay, Az}, B[3] = {Bx, By, Bz}, C[3] = {Cx, Cy, Cz}, P[3] = {Px, Py, Pz};
    copy_centres(A, B, C, P);
    const Attraction_tables t = attraction_work_tables();
    attraction_classes(NIJ1, wupaattra, t);
    // NIJ1 must match the two shells: the contraction reads the tables whatever classes were
    // formed.
    attraction_contract(Iprim, Jprim, II, JJ, t, zarku_calculated_module::zarku_qm_struct.o.view());
}

void nuclearattraenergy(int Iprim, int Jprim, int II, int JJ, int NIJ1, const double* A,
                        const double* B, const double* C, const double* P) {
    copy_centres(A, B, C, P);
    const Attraction_tables t = attraction_work_tables();
    attraction_classes(NIJ1, wupaattra, t);
    const Pair_density d = scf_pair_density();
    // The energy is added straight into the shared record without synchronisation, so calls from
    // several threads must not overlap. The gradient driver below has the same rule for its
    // arrays.
    double& e = zarku_calculated_module::zarku_qm_struct.electronic_energy;
    for_each_function_pair(Iprim, Jprim, II, JJ,
                           [&](int iii, int jjj, double w, const int*, const int*, int ci, int cj) {
                               e += w * pair_weight(d, iii, jjj) * t.v(ci, cj, 0);
                           });
}

void nuclearattraopt(int Iprim, int Jprim, int II, int JJ, int NIJ1, const double* A,
                     const double* B, const double* C, const double* P, int iatom) {
    copy_centres(A, B, C, P);
    const Attraction_tables t = attraction_work_tables();
    attraction_gradient_classes(NIJ1, wupaattra, t);
    double ga[3], gb[3], gc[3];
    attraction_gradient_contract(Iprim, Jprim, II, JJ, t, scf_pair_density(), ga, gb, gc);
    auto& rec = bas::zarku_basis;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const int natom = zarku_molspec_module::natom;
    const int atom_i = rec.katom[static_cast<std::size_t>(II - 1)];
    const int atom_j = rec.katom[static_cast<std::size_t>(JJ - 1)];
    for (int k = 1; k <= 3; ++k) {
        q.gradient(3 * (atom_i - 1) + k) += ga[k - 1];
        q.gradient(3 * (atom_j - 1) + k) += gb[k - 1];
        // Centres are numbered nuclei first, then external charges, from 1. With natom = 3, iatom
        // = 5 is the second charge and fills elements 4 to 6 of extchg_gradient. When atoms
        // coincide, their contributions simply add up in the same elements.
        if (iatom <= natom)
            q.gradient(3 * (iatom - 1) + k) += gc[k - 1];
        else
            q.extchg_gradient(3 * (iatom - natom - 1) + k) += gc[k - 1];
    }
}

} // namespace zarku

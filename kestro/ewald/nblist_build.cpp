#include "kestro/ewald/nblist_build.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/ew_startup.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/nblist_pack.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/output/timers.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/phase_times.h"
#include "lib/threads.h"
#include "lib/trace.h"
#include "lib/units.h"

#include "kestro_build_config.h"

namespace kestro::nblist {

// The LES build filters the pairs that cross beads.
using Pack_policy = std::conditional_t<build::les, Les_pack_policy, Standard_pack_policy>;

namespace {

constexpr int list_timer = 11;

// QM atoms of the run as per-atom flags, empty without QM/MM.
std::vector<std::int32_t> qm_flag;

void need(bool ok, const std::string& what) {
    if (!ok)
        fatal_line(" nonbond_list: " + what);
}

// The topology arrays index the pair rules before anything is packed.
void check_rules(const Pair_rules& r, int natom) {
    need(natom >= 1 && natom <= natom_allocated,
         "atom count " + std::to_string(natom) + " does not fit the list arrays");
    need(r.ntypes >= 1, "type count " + std::to_string(r.ntypes) + " below 1");
    need(r.iac.size() >= static_cast<std::size_t>(natom), "fewer type indices than atoms");
    need(r.ico.size() >= static_cast<std::size_t>(r.ntypes) * r.ntypes,
         "type-pair table shorter than ntypes^2");
    for (int i = 0; i < natom; ++i)
        if (r.iac[i] < 1 || r.iac[i] > r.ntypes)
            need(false, "type index " + std::to_string(r.iac[i]) + " of atom " +
                            std::to_string(i + 1) + " out of range");
    if ((r.ibelly & 1) != 0)
        need(r.belly.size() >= static_cast<std::size_t>(natom), "fewer belly flags than atoms");
    need(nummask.size() >= static_cast<std::size_t>(natom), "mask list not loaded");
}

void load_qm_flags(int natom) {
    qm_flag.clear();
    if (qmmm_module::qmmm_nml.ifqnt != 0)
        qm_flag = qmmm_module::qm_atom_flags(natom);
}

// The candidate and class buffers of one build share: the globals for the serial road, a
// thread's own for the threaded one.
struct Candidate_lists {
    std::vector<std::int32_t>& atmlist;
    std::vector<std::int32_t>& itran;
    std::vector<std::uint32_t>& iwa;
    std::vector<std::uint32_t>& iwh;
    std::vector<std::uint32_t>& iwe;
};

Candidate_lists global_lists() {
    return {atmlist, itran, iwa, iwh, iwe};
}

// Room for n candidates in the candidate and class buffers.
void ensure_candidates(std::size_t n, Candidate_lists& l) {
    if (n <= l.atmlist.size())
        return;
    const std::size_t m = std::max(n, l.atmlist.size() + l.atmlist.size() / 2);
    l.atmlist.resize(m);
    l.itran.resize(m);
    l.iwa.resize(m);
    l.iwh.resize(m);
    l.iwe.resize(m);
}

// Appends the images of subcell c (1-based) with translation code t.
inline void add_cell(int c, int t, int& n, Candidate_lists& l) {
    const int count = numimg[c - 1];
    if (count == 0)
        return;
    ensure_candidates(static_cast<std::size_t>(n) + count, l);
    const int lo = nlogrid[c - 1];
    for (int k = 0; k < count; ++k) {
        l.atmlist[n + k] = lo + k;
        l.itran[n + k] = t;
    }
    n += count;
}

// Images of the half-shell neighbourhood of subcell h, the home subcell first. The x wrap of
// each position comes from the home x index itself rather than from the row's wrap class: a
// cell that just holds the cut-off has only 5 subcells along an axis, where one row can wrap
// at both ends.
int gather(int h, int periodic, Candidate_lists& l) {
    const auto& d = dirpars;
    const int n1 = d.nucgrd1, slots = d.nghb;
    const int ix = (h - 1) % n1;
    const std::int32_t* ptr = &nghbptr[static_cast<std::size_t>(slots + 1) * (h - 1)];
    const std::int32_t* tran = &nghtran[static_cast<std::size_t>(slots) * (h - 1)];
    const int nrows = periodic == 1 ? 25 : ptr[0];
    int n = 0;
    for (int m = 1; m <= nrows; ++m) {
        const int c0 = ptr[m];
        const int base = tran[m - 1] & 255;
        const int dxlo = m == 1 ? 0 : (periodic == 1 ? -3 : -std::min(3, ix));
        const int dxhi = periodic == 1 ? 3 : std::min(3, n1 - 1 - ix);
        for (int dx = dxlo; dx <= dxhi; ++dx) {
            const int x = ix + dx;
            const int w = x >= n1 ? 1 : (x < 0 ? -1 : 0);
            add_cell(c0 + dx - w * n1, base + w, n, l);
        }
    }
    return n;
}

// The candidates of the current home subcell in the form pack_candidates reads, with the marks
// of excluded images; grown on demand.
struct Candidate_store {
    std::vector<double> x, y, z, r2;
    std::vector<std::uint32_t> entry;
    std::vector<std::int32_t> atom, type, near, excluded_image;
};

// Per image its atom's type, per atom its image (0-based): read by every thread of a build.
std::vector<std::int32_t> image_type, image_of;

// One thread's share of a build: its candidates, exclusion marks and the entries of its home
// subcells, which are joined in subcell order afterwards.
struct Build_share {
    std::vector<std::int32_t> atmlist, itran, exclude;
    std::vector<std::uint32_t> iwa, iwh, iwe, list;
    Candidate_store store;
    std::int32_t count = 0, short_count = 0;
    Candidate_lists lists() { return {atmlist, itran, iwa, iwh, iwe}; }
};
std::vector<Build_share> build_shares;

void load_image_tables(int natom, const Pair_rules& rules) {
    const auto n = static_cast<std::size_t>(natom);
    image_type.assign(n, 0);
    image_of.assign(n, 0);
    // Each atom has one image here: the stores of image_of do not meet.
#pragma omp parallel for num_threads(threads::for_items(natom, 4096)) schedule(static)
    for (int k = 0; k < natom; ++k) {
        const int j = bckptr[k];
        image_type[k] = rules.iac[j - 1];
        image_of[j - 1] = k;
    }
}

// Fills the candidate store from the candidate lists: positions plus their translation (none
// without neighbour tables), entries, atoms and types.
Candidate_block load_candidates(int n, bool translate, const Candidate_lists& l,
                                Candidate_store& s) {
    const auto m = static_cast<std::size_t>(n);
    if (s.x.size() < m) {
        const std::size_t room = std::max(m, s.x.size() + s.x.size() / 2);
        for (auto* v : {&s.x, &s.y, &s.z, &s.r2})
            v->resize(room);
        s.entry.resize(room);
        for (auto* v : {&s.atom, &s.type, &s.near})
            v->resize(room);
    }
    const double* img = imagcrds.data();
    const double* tv = tranvec.data();
    for (int c = 0; c < n; ++c) {
        const int k = l.atmlist[c];
        const int t = translate ? l.itran[c] : 5;
        const double* p = img + 3 * static_cast<std::size_t>(k - 1);
        if (translate) {
            const double* v = tv + 3 * (t - 1);
            s.x[c] = p[0] + v[0];
            s.y[c] = p[1] + v[1];
            s.z[c] = p[2] + v[2];
        } else {
            s.x[c] = p[0];
            s.y[c] = p[1];
            s.z[c] = p[2];
        }
        s.entry[c] = pack_entry(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(t));
        s.atom[c] = bckptr[k - 1];
        s.type[c] = image_type[k - 1];
    }
    return {s.x.data(),    s.y.data(),  s.z.data(),    s.entry.data(),  s.atom.data(),
            s.type.data(), s.r2.data(), s.near.data(), image_of.data(), s.excluded_image.data()};
}

// The home subcells lo .. hi (1-based) split into runs of about equal image counts, one per
// thread: run t is bounds[t] .. bounds[t + 1] - 1.
std::vector<int> subcell_runs(int lo, int hi, int runs) {
    std::vector<int> bounds(static_cast<std::size_t>(runs) + 1, hi + 1);
    bounds[0] = lo;
    long long total = 0;
    for (int h = lo; h <= hi; ++h)
        total += numimg[h - 1];
    long long seen = 0;
    int t = 1;
    for (int h = lo; h <= hi && t < runs; ++h) {
        while (t < runs && seen >= total * t / runs)
            bounds[t++] = h;
        seen += numimg[h - 1];
    }
    return bounds;
}

// The list of the standard road: home subcells in runs on the caller's threads, each run's
// entries in its own buffer, then copied into ipairs in subcell order, so that the list is the
// same for every thread count.
void threaded_list(const Pack_inputs& in, int natom, std::vector<std::uint32_t>& ipairs,
                   int periodic, int nogrdptrs, int& count) {
    const int runs = threads::for_items(natom, 256);
    if (build_shares.size() < static_cast<std::size_t>(runs))
        build_shares.resize(static_cast<std::size_t>(runs));
    const std::vector<int> bounds = subcell_runs(myindexlo, myindexhi, runs);
#pragma omp parallel for num_threads(runs) schedule(static, 1)
    for (int t = 0; t < runs; ++t) {
        const phase_times::Work work(phase_times::Phase::list);
        Build_share& b = build_shares[t];
        b.exclude.assign(static_cast<std::size_t>(natom), 0);
        b.store.excluded_image.assign(static_cast<std::size_t>(natom), 0);
        Candidate_lists lists = b.lists();
        Pack_state st;
        st.exclude = b.exclude.data();
        st.mygrdlist = mygrdlist.data();
        st.numvdw = numvdw.data();
        st.numhbnd = numhbnd.data();
        st.numexc = numexc.data();
        st.list = &b.list;
        st.record_capacity = false;
        for (int h = bounds[t]; h < bounds[t + 1]; ++h) {
            const int nimg = numimg[h - 1];
            if (nimg == 0)
                continue;
            int n = 0;
            if (nogrdptrs == 0)
                n = gather(h, periodic, lists);
            else
                for (int c = h; c <= dirpars.num_cells; ++c)
                    add_cell(c, 5, n, lists);
            st.iwa = b.iwa.data();
            st.iwh = b.iwh.data();
            st.iwe = b.iwe.data();
            const Candidate_block cand = load_candidates(n, nogrdptrs == 0, lists, b.store);
            const int first = nlogrid[h - 1];
            for (int p = 0; p < nimg; ++p) {
                const int k = first + p;
                mark_listed(mygrdlist[k - 1]);
                pack_candidates<Pack_policy>(in, st, bckptr[k - 1], &imagcrds[3 * (k - 1)], cand,
                                             p + 1, n);
            }
        }
        b.count = st.count;
        b.short_count = st.short_count;
    }
    std::vector<std::size_t> offset(static_cast<std::size_t>(runs) + 1, 0);
    int shorts = 0;
    for (int t = 0; t < runs; ++t) {
        offset[t + 1] = offset[t] + static_cast<std::size_t>(build_shares[t].count);
        shorts += build_shares[t].short_count;
    }
    if (ipairs.size() < offset[runs]) {
        ipairs.resize(std::max(offset[runs], ipairs.size() + ipairs.size() / 2 + 1024));
        dirpars.list_capacity = static_cast<std::int32_t>(ipairs.size());
    }
#pragma omp parallel for num_threads(runs) schedule(static, 1)
    for (int t = 0; t < runs; ++t)
        std::copy_n(build_shares[t].list.data(), build_shares[t].count, ipairs.data() + offset[t]);
    count = static_cast<int>(offset[runs]);
    list_short_tot = shorts;
}

// A position that is not finite has no cell of the grid: the run stops naming the atom before
// the grid is indexed.
void require_finite(std::span<const double> crd, int natom) {
    for (int i = 0; i < natom; ++i) {
        const double* r = crd.data() + 3L * i;
        if (std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]))
            continue;
        fatal_line(" pair list: atom " + std::to_string(i + 1) + " at (" +
                   value_checks::number_text(r[0]) + ", " + value_checks::number_text(r[1]) + ", " +
                   value_checks::number_text(r[2]) +
                   ") has a position that is not finite; no list can be built");
    }
}

} // namespace

namespace {

void clear_values(std::span<double> v) {
    if (v.empty())
        return;
    const auto n = static_cast<std::int64_t>(v.size());
    double* p = v.data();
#pragma omp parallel for num_threads(threads::for_items(n, 16384)) schedule(static)
    for (std::int64_t k = 0; k < n; ++k)
        p[k] = 0.0;
}

} // namespace

void check_skin(std::span<const double> crd, int natom, bool& update, std::span<double> cleared) {
    trace::trace_enter("check_skin");
    auto& upd = ewald::ew_upd;
    ++upd.skin_checks;
    const double s = ewald::unitcell.skinnb;
    const double limit = 0.25 * s * s;
    double largest = 0.0;
    int moved = 0;
    // A count and a maximum: the same for every split among threads.
    const double* saved = savcrd.data();
    const int clear_atoms = static_cast<int>(
        std::min<std::size_t>(cleared.size() / 3, static_cast<std::size_t>(natom)));
    double* clear = cleared.data();
#pragma omp parallel for num_threads(threads::for_items(natom, 4096)) schedule(static) \
    reduction(+ : moved) reduction(max : largest)
    for (int i = 0; i < natom; ++i) {
        if (i < clear_atoms)
            clear[3 * i] = clear[3 * i + 1] = clear[3 * i + 2] = 0.0;
        const double dx = crd[3 * i] - saved[3 * i], dy = crd[3 * i + 1] - saved[3 * i + 1],
                     dz = crd[3 * i + 2] - saved[3 * i + 2];
        const double d2 = dx * dx + dy * dy + dz * dz;
        // A position that is no longer finite moves too: the build refuses it.
        if (!(d2 <= limit)) {
            ++moved;
            largest = std::max(largest, d2);
        }
    }
    clear_values(cleared.subspan(3 * static_cast<std::size_t>(clear_atoms)));
    update = moved > 0;
    if (upd.nbtell != 0 && update) {
        units::write(6, "(1x,a,i7)",
                     {"List Build Triggered: Number of atoms triggering = ", moved});
        units::write(6, "(1x,a,f8.4)", {" Maximum distance moved = ", std::sqrt(largest)});
    }
    trace::trace_logical("do_list_update", update);
    trace::trace_exit("check_skin");
}

void get_nb_list(const Pair_rules& rules, int natom, std::vector<std::uint32_t>& ipairs,
                 int periodic, int nogrdptrs, int& count) {
    check_rules(rules, natom);
    std::fill_n(mygrdlist.begin(), natom, 0);
    std::fill_n(exclude.begin(), natom, 0);
    list_short_tot = 0;
    count = 0;
    if (nogrdptrs != 0 && periodic == 1)
        kestro_bomb("get_nb_list", "Cannot run nogrdptrs with ntb=1", "turn off nogrdptrs ");
    load_qm_flags(natom);
    const auto& uc = ewald::unitcell;
    Pack_inputs in;
    in.imagcrds = imagcrds.data();
    in.bckptr = bckptr.data();
    in.tranvec = tranvec.data();
    in.iac = rules.iac.data();
    in.ico = rules.ico.data();
    in.ntypes = rules.ntypes;
    in.nummask = nummask.data();
    in.maskptr = maskptr.data();
    in.lstmask = lstmask.data();
    if (!qm_flag.empty()) {
        in.qm_flag = qm_flag.data();
        const std::span<const std::int32_t> qm = qmmm_module::qm_atoms();
        in.qm_atoms = qm.data();
        in.nquant = static_cast<int>(qm.size());
    }
    in.belly = (rules.ibelly & 1) != 0 ? rules.belly.data() : nullptr;
    in.cut2 = uc.cutlist * uc.cutlist;
    in.short_cut2 = (scf_local_cut + uc.skinnb) * (scf_local_cut + uc.skinnb);
    in.pgm = ipgm >= 1;
    Pack_state st;
    st.exclude = exclude.data();
    st.mygrdlist = mygrdlist.data();
    st.numvdw = numvdw.data();
    st.numhbnd = numhbnd.data();
    st.numexc = numexc.data();
    st.list = &ipairs;
    if (!in.pgm) {
        load_image_tables(natom, rules);
        threaded_list(in, natom, ipairs, periodic, nogrdptrs, count);
        list_tot = count;
        return;
    }
    // The excluded class of the pGM model: one thread over the global buffers.
    // The threaded road sizes the list to its entries instead: a list sized up front to the
    // set-up's estimate is zeroed to no use.
    if (ipairs.size() < static_cast<std::size_t>(dirpars.list_capacity))
        ipairs.resize(static_cast<std::size_t>(dirpars.list_capacity));
    Candidate_lists lists = global_lists();
    for (int h = myindexlo; h <= myindexhi; ++h) {
        const int nimg = numimg[h - 1];
        if (nimg == 0)
            continue;
        int n = 0;
        if (nogrdptrs == 0)
            n = gather(h, periodic, lists);
        else
            for (int c = h; c <= dirpars.num_cells; ++c)
                add_cell(c, 5, n, lists);
        st.iwa = iwa.data();
        st.iwh = iwh.data();
        st.iwe = iwe.data();
        const int first = nlogrid[h - 1];
        for (int p = 0; p < nimg; ++p) {
            const int k = first + p;
            mygrdlist[k - 1] = 1;
            const double* home = &imagcrds[3 * (k - 1)];
            const int rest = n - p - 1;
            if (nogrdptrs == 0)
                pack_nb_list<Pack_policy>(in, st, bckptr[k - 1], home, &atmlist[p + 1],
                                          &itran[p + 1], rest);
            else
                pack_nb_nogrdptrs<Pack_policy>(in, st, bckptr[k - 1], home, &atmlist[p + 1], rest);
        }
    }
    count = st.count;
    list_short_tot = st.short_count;
    list_tot = count;
}

void nonbond_list(std::span<const double> crd, const Pair_rules& rules,
                  std::span<const std::int32_t> numex, std::span<const std::int32_t> natex,
                  int natom, std::span<double> x, std::span<std::int32_t> ix,
                  std::vector<std::uint32_t>& ipairs, int ntnb, int& balance, bool& first,
                  bool& update, std::span<double> cleared) {
    trace::trace_enter("nonbond_list");
    auto& upd = ewald::ew_upd;
    if (first || ewald::nogrd_flags.build_once != 0 || upd.nbflag == 0)
        clear_values(cleared);
    need(natom >= 1 && natom <= natom_allocated && crd.size() >= 3 * std::size_t(natom),
         "coordinates of " + std::to_string(natom) + " atoms do not fit the list arrays");
    update = false;
    if (first) {
        bcshift = {0.0, 0.0, 0.0};
        ewald::ew_startup(natom, numex, natex, x, ix);
        nucgrd1_0 = nucgrd2_0 = nucgrd3_0 = -1;
        save_crds(natom, crd);
        balance = 0;
        upd.skin_checks = 0;
    } else if (ewald::nogrd_flags.build_once != 0) {
        trace::trace_exit("nonbond_list");
        return;
    } else if (upd.nbflag != 0) {
        check_skin(crd, natom, update, cleared);
        if (!update) {
            trace::trace_exit("nonbond_list");
            return;
        }
        save_crds(natom, crd);
    } else {
        if (upd.nbtell != 0)
            units::write(6, "(1x,a,i2)", {"OLD LIST LOGIC; ntnb = ", ntnb});
        if (ntnb == 0) {
            trace::trace_exit("nonbond_list");
            return;
        }
    }
    first = false;
    update = true;
    timer_start(list_timer);
    if (upd.nbtell != 0)
        units::write(6, "(1x,a,i7,a)",
                     {"Building list: ", upd.skin_checks, " steps since previous list build."});
    upd.skin_checks = 0;
    build_list(crd, rules, natom, ipairs);
    timer_stop(list_timer);
    trace::trace_exit("nonbond_list");
}

void build_list(std::span<const double> crd, const Pair_rules& rules, int natom,
                std::vector<std::uint32_t>& ipairs) {
    need(natom >= 1 && natom <= natom_allocated && crd.size() >= 3 * std::size_t(natom),
         "coordinates of " + std::to_string(natom) + " atoms do not fit the list arrays");
    require_finite(crd, natom);
    const int periodic = ewald::ewcntrl.periodic;
    const int verbose = ewald::ewcntrl.verbose;
    int& nogrdptrs = ewald::nogrd_flags.nogrdptrs;
    map_coords(crd, natom, ewald::unitcell.recip);
    save_frac_crds(natom);
    setup_grids(periodic, nogrdptrs, verbose);
    if (periodic != 1)
        nogrdptrs_decision(nogrdptrs, verbose, "Number of grids per unit cell in x,y,z:");
    auto& d = dirpars;
    const int cells = d.nucgrd1 * d.nucgrd2 * d.nucgrd3;
    // A larger cell than at set-up needs more subcells: the arrays grow instead of ending the run.
    ensure_cells(cells);
    fill_tranvec();
    myindexlo = 1;
    myindexhi = d.num_cells = cells;
    grid_ucell(natom, periodic);
    if (periodic != 1 || d.nucgrd1 != nucgrd1_0 || d.nucgrd2 != nucgrd2_0 ||
        d.nucgrd3 != nucgrd3_0) {
        grid_pointers(periodic, nogrdptrs);
        if (periodic == 1) {
            nucgrd1_0 = d.nucgrd1;
            nucgrd2_0 = d.nucgrd2;
            nucgrd3_0 = d.nucgrd3;
        }
    }
    grid_image(natom, verbose, periodic);
    int count = 0;
    get_nb_list(rules, natom, ipairs, periodic, nogrdptrs, count);
    ++list_builds;
    if (verbose >= 1)
        units::write_list(6, {"listtot = ", count});
}

} // namespace kestro::nblist

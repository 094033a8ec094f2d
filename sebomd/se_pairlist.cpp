/*
 * Turns a partition into the index lists that the diatomic blocks need, all of them 1-based and
 * held in shared records. se_pair_data is the driver and its order matters: se_sproc1 writes each
 * atom's ascending subsystem list, se_bpair intersects those lists to find the pairs, se_ijmake
 * hashes the pairs into buckets, and se_sproc2 looks pairs up there through se_ijfind. Lists of
 * variable length are stored as start arrays with one extra closing entry, so the length of run x
 * is start(x + 1) - start(x), and an empty run has equal starts.
 */
#include "sebomd/se_pairlist.h"

#include <algorithm>
#include <vector>

#include "lib/units.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "sebomd/se_scf.h"

namespace kestro::sebomd {
namespace {

// Atoms count from 1 while atnum is indexed from 0. The atomic number then indexes the element
// table directly, so it must lie in that table's range; 0 is valid and gives no orbitals.
std::int32_t natorb_of(std::int32_t atom) {
    return se_elemnt()
        .natorb[static_cast<std::size_t>(se_fulsys.atnum[static_cast<std::size_t>(atom - 1)])];
}

// pair_start(n + 1) is one past the last pair, hence the minus 1. Below two atoms the answer is 0
// without reading the list.
std::int32_t npairs_listed() {
    const std::int32_t n = se_fulsys.natoms;
    return n < 2 ? 0 : se_bpairs.pair_start(n + 1) - 1;
}

// Position of key in values(lo..hi), 0 when absent.
std::int32_t binary_search(const std::int32_t* values, std::int32_t lo, std::int32_t hi,
                           std::int32_t key) {
    // The shift makes v[1] the first value, so positions start at 1 and 0 is free to mean absent.
    // An empty range (lo > hi) skips the loop and gives 0.
    const std::int32_t* v = values - 1;
    while (lo <= hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (v[mid] == key)
            return mid;
        if (key > v[mid])
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

} // namespace

void se_binloc(const std::int32_t* values, std::int32_t lo, std::int32_t hi, std::int32_t key,
               std::int32_t& pos) {
    pos = binary_search(values, lo, hi, key);
}

// Numbers the orbitals and checks the limits first, and only then inverts the subsystem-to-atom
// lists. A storage error returns before anything is sized or inverted, so the per-atom lists then
// keep their earlier contents.
void se_sproc1(std::int32_t& error_flag) {
    Se_subsys& ss = se_subsys;
    const Se_limits& lim = se_limits;
    const std::int32_t out = se_parproc.iout;
    const std::int32_t natoms = se_fulsys.natoms;
    const std::int32_t nsub = ss.subsys_count;

    std::int32_t slot = 1, largest = 0;
    for (std::int32_t k = 1; k <= nsub; ++k) {
        ss.subsys_orb_start(k) = slot;
        std::int32_t m = 0;
        for (std::int32_t e = ss.subsys_atom_start(k); e < ss.subsys_atom_start(k + 1); ++e) {
            // The offset is taken before the atom's own orbitals are added. Atoms with 4, 1 and 4
            // orbitals get offsets 1, 5 and 6, and m ends at 9.
            ss.entry_orb_offset(e) = 1 + m;
            m += natorb_of(ss.subsys_atom(e));
        }
        // The loop goes on after this message so that the largest count over all subsystems is
        // known for the advice printed below.
        if (m > lim.msorb)
            units::write(
                out, "(a,i4,a,i4,a)",
                {" SUBSYSTEM ", k, " HAS ", m, " ATOMIC ORBITALS, WHICH EXCEEDS MAXIMUM ALLOWED"});
        largest = std::max(largest, m);
        slot += m;
    }
    ss.subsys_orb_start(nsub + 1) = slot;
    bool failed = false;
    if (largest > lim.msorb) {
        units::write_line(out, "");
        units::write_line(out, " LOCAL STORAGE FOR SUBSYSTEM ATOMIC ORBITALS EXCEEDED --");
        units::write(out, "(a,i4)",
                     {" INCREASE MSORB PARAMETER IN sebomd.dim TO AT LEAST ", largest});
        failed = true;
    }
    if (slot > lim.msval) {
        units::write_line(out, "");
        units::write_line(out, " GLOBAL STORAGE FOR SUBSYSTEM EIGENVALUES EXCEEDED --");
        units::write(out, "(a,i7)", {" INCREASE MSVAL PARAMETER IN sebomd.dim TO AT LEAST ", slot});
        failed = true;
    }
    if (failed) {
        error_flag = 1;
        return;
    }
    // The SCF's solvers write whole runs of these from pointers: sized here, before any thread.
    for (auto* list : {&se_electr.eigval, &se_electr.weight, &se_electr.occ})
        list->fit(slot - 1);
    se_electr1.ideg.fit(largest);

    // Per atom: core memberships and every subsystem that holds it, counted then filled in
    // subsystem order so that each atom's list ascends.
    Se_sublst& sl = se_sublst;
    // Static buffers keep their capacity between calls, which also means that two threads must not
    // run this at once. Element 0 is unused.
    static std::vector<std::int32_t> cores, members, fill;
    for (auto* v : {&cores, &members, &fill})
        v->assign(static_cast<std::size_t>(natoms) + 1, 0);
    for (std::int32_t k = 1; k <= nsub; ++k)
        for (std::int32_t e = ss.subsys_atom_start(k); e < ss.subsys_atom_start(k + 1); ++e) {
            const std::int32_t a = ss.subsys_atom(e);
            // Atoms without orbitals enter no list. Their equal start entries are what se_bpair
            // later takes as a sign to skip them.
            if (natorb_of(a) <= 0)
                continue;
            ++members[static_cast<std::size_t>(a)];
            if (ss.subsys_layer(e) == 0)
                ++cores[static_cast<std::size_t>(a)];
        }
    // Running sums turn the counts into start positions. fill keeps a second copy of each start as
    // a write cursor, because atom_sub_start itself must stay intact.
    std::int32_t ncore = 1, nmember = 1;
    for (std::int32_t a = 1; a <= natoms; ++a) {
        ss.core_count_start(a) = ncore;
        ncore += cores[static_cast<std::size_t>(a)];
        sl.atom_sub_start(a) = nmember;
        fill[static_cast<std::size_t>(a)] = nmember;
        nmember += members[static_cast<std::size_t>(a)];
    }
    ss.core_count_start(natoms + 1) = ncore;
    sl.atom_sub_start(natoms + 1) = nmember;

    // Each atom with orbitals has to be core (layer 0) in at least one subsystem. The scan does
    // not stop at the first failure, so all such atoms are reported, and the lists are still
    // completed.
    for (std::int32_t a = 1; a <= natoms; ++a)
        if (natorb_of(a) > 0 && cores[static_cast<std::size_t>(a)] == 0) {
            units::write(out, "(a,i5,a)",
                         {" ATOM ", a, " DOES NOT APPEAR AS A NON-BUFFER ATOM IN ANY SUBSYSTEM"});
            error_flag = 1;
        }
    for (std::int32_t k = 1; k <= nsub; ++k)
        for (std::int32_t e = ss.subsys_atom_start(k); e < ss.subsys_atom_start(k + 1); ++e) {
            const std::int32_t a = ss.subsys_atom(e);
            if (natorb_of(a) > 0)
                sl.atom_sub(fill[static_cast<std::size_t>(a)]++) = k;
        }
}

void se_bpair(std::int32_t& error_atom) {
    Se_bpairs& bp = se_bpairs;
    Se_pairij& old = se_pairij;
    const Se_sublst& sl = se_sublst;
    const std::int32_t natoms = se_fulsys.natoms;
    // The old pairs and block starts must be saved before the loops below overwrite the list. The
    // copy runs over the current natoms, so it relies on the atom count being the same as in the
    // previous build.
    if (bp.built != 0) {
        const std::int32_t npairs = npairs_listed();
        for (std::int32_t i = 2; i <= natoms + 1; ++i)
            old.old_pair_start(i) = bp.pair_start(i);
        for (std::int32_t k = 1; k <= npairs; ++k)
            old.old_pair_partner(k) = bp.pair_partner(k);
        for (std::int32_t k = 1; k <= npairs + 1; ++k)
            old.old_block_start(k) = se_glbmat2.block_start(k);
    }
    bp.built = 1;

    error_atom = 0;
    const std::int32_t limit = se_limits.mbpair;
    std::int32_t count = 0;
    const auto in_none = [&](std::int32_t a) {
        return se_fulsys.atnum[static_cast<std::size_t>(a - 1)] == 0 ||
               sl.atom_sub_start(a + 1) == sl.atom_sub_start(a);
    };
    for (std::int32_t i = 2; i <= natoms; ++i) {
        // Set before the skip test, so an atom without pairs still gets a valid, empty run.
        bp.pair_start(i) = count + 1;
        if (in_none(i))
            continue;
        const std::int32_t ifirst = sl.atom_sub_start(i), ilast = sl.atom_sub_start(i + 1) - 1;
        for (std::int32_t j = 1; j < i; ++j) {
            if (in_none(j))
                continue;
            const std::int32_t jfirst = sl.atom_sub_start(j), jlast = sl.atom_sub_start(j + 1) - 1;
            // Since the lists ascend, their ends are their minimum and maximum, and disjoint
            // ranges can be dismissed cheaply. Lists {1, 3} and {5, 7} fail here because 3 < 5.
            // in_none has already ruled out empty lists, so both ends exist.
            if (sl.atom_sub(jlast) < sl.atom_sub(ifirst) ||
                sl.atom_sub(ilast) < sl.atom_sub(jfirst))
                continue;
            // A subsystem common to both ascending lists.
            bool common = false;
            // Merge walk that advances the side with the smaller subsystem. For {1, 4, 6} and {2,
            // 4} it steps p, then q, and stops at the shared 4.
            for (std::int32_t p = ifirst, q = jfirst; p <= ilast && q <= jlast;) {
                const std::int32_t a = sl.atom_sub(p), b = sl.atom_sub(q);
                if (a == b) {
                    common = true;
                    break;
                }
                if (a < b)
                    ++p;
                else
                    ++q;
            }
            if (!common)
                continue;
            // Tested before the write, so the list never grows past the limit. On this return the
            // later pair_start entries are not set, and the list must not be used.
            if (count == limit) {
                error_atom = i;
                return;
            }
            bp.pair_partner(++count) = j;
        }
    }
    // The closing entry. With a single atom it lands at pair_start(2) = 1, an empty list.
    if (natoms >= 1)
        bp.pair_start(std::max(natoms + 1, 2)) = count + 1;
}

void se_ijmake() {
    Se_pairij& ix = se_pairij;
    const Se_bpairs& bp = se_bpairs;
    const std::int32_t m = npairs_listed();
    const std::int32_t n = se_fulsys.natoms;
    ix.bucket_start(1) = 1;
    if (m == 0)
        return;
    // The pair list runs in increasing code order, so a stable counting sort by bucket gives
    // the same index as visiting every code bucket by bucket, at a cost of the pairs alone.
    const auto code = [](std::int32_t i, std::int32_t j) {
        // Triangular numbering of pairs with i > j: (2,1) is 1, (3,1) is 2, (3,2) is 3, (4,1) is
        // 4. The product is twice as large as the code and is formed in 64 bits; the codes
        // themselves fit 32 bits up to 65536 atoms.
        return static_cast<std::int32_t>(std::int64_t{i - 1} * (i - 2) / 2 + j);
    };
    const auto bucket = [m](std::int32_t p) {
        const std::int32_t b = p % m;
        return b == 0 ? m : b;
    };
    for (std::int32_t b = 1; b <= m + 1; ++b)
        ix.bucket_start(b) = 0;
    // Counts go one place to the right so that the running sum below yields starts. Codes 1, 2 and
    // 4 with m = 3 fall in buckets 1, 2 and 1, which gives starts 1, 3, 4, 4.
    for (std::int32_t i = 2; i <= n; ++i)
        for (std::int32_t k = bp.pair_start(i); k < bp.pair_start(i + 1); ++k)
            ++ix.bucket_start(bucket(code(i, bp.pair_partner(k))) + 1);
    ix.bucket_start(1) = 1;
    for (std::int32_t b = 1; b <= m; ++b)
        ix.bucket_start(b + 1) += ix.bucket_start(b);
    static List1<std::int32_t> next;
    for (std::int32_t b = 1; b <= m; ++b)
        next(b) = ix.bucket_start(b);
    // Same traversal as the count. Codes rise along it, so they also ascend inside a bucket, which
    // the binary search in se_ijfind depends on.
    for (std::int32_t i = 2; i <= n; ++i)
        for (std::int32_t k = bp.pair_start(i); k < bp.pair_start(i + 1); ++k) {
            const std::int32_t p = code(i, bp.pair_partner(k));
            const std::int32_t e = next(bucket(p))++;
            ix.bucket_code(e) = p;
            ix.bucket_pair(e) = k;
        }
}

// npairs must be the count that se_ijmake used, since it is the modulus that chooses the bucket.
// With codes 1, 2 and 4 and npairs 3, pair (4,1) has code 4, goes to bucket 1 and is found at
// position 2 of the index.
void se_ijfind(std::int32_t npairs, std::int32_t i, std::int32_t j, std::int32_t& k) {
    k = 0;
    // An empty list has no buckets; a pair is named by its higher atom first.
    if (npairs <= 0 || j < 1 || j >= i)
        return;
    const Se_pairij& ix = se_pairij;
    const std::int64_t p = std::int64_t{i - 1} * (i - 2) / 2 + j;
    std::int32_t b = static_cast<std::int32_t>(p % npairs);
    if (b == 0)
        b = npairs;
    const std::int32_t at = binary_search(&ix.bucket_code(1), ix.bucket_start(b),
                                          ix.bucket_start(b + 1) - 1, static_cast<std::int32_t>(p));
    if (at != 0)
        k = ix.bucket_pair(at);
}

void se_sproc2() {
    Se_subsys& ss = se_subsys;
    const std::int32_t npairs = npairs_listed();
    if (se_fulsys.natoms < 2 || npairs == 0)
        return;
    // Two counters per pair, resized and cleared so that counts of an earlier partition do not add
    // up with these.
    ss.pair_sub_count_v.v.assign(2 * static_cast<std::size_t>(npairs), 0);
    for (std::int32_t s = 1; s <= ss.subsys_count; ++s) {
        const std::int32_t first = ss.subsys_atom_start(s), end = ss.subsys_atom_start(s + 1);
        for (std::int32_t e = first + 1; e < end; ++e)
            for (std::int32_t f = first; f < e; ++f) {
                std::int32_t k = 0;
                // The lookup wants the higher atom first, so a subsystem's atoms must be listed in
                // ascending order for their pairs to be counted. Pairs with an orbital-free atom
                // are not listed and come back as 0.
                se_ijfind(npairs, ss.subsys_atom(e), ss.subsys_atom(f), k);
                if (k == 0)
                    continue;
                ++ss.pair_sub_count(2, k);
                // A layer sum of 0 is core with core and 1 is core with inner buffer. Two inner
                // buffer atoms sum to 2 and count only in the second counter.
                if (ss.subsys_layer(e) + ss.subsys_layer(f) <= 1)
                    ++ss.pair_sub_count(1, k);
            }
    }
}

// ierror is written only on failure, so the caller has to clear it beforehand.
void se_pair_data(std::int32_t& ierror) {
    std::int32_t flag = 0;
    se_sproc1(flag);
    if (flag != 0) {
        ierror = 1;
        return;
    }
    std::int32_t error_atom = 0;
    se_bpair(error_atom);
    if (error_atom != 0) {
        const std::int32_t out = se_parproc.iout;
        units::write_line(out, "");
        units::write(
            out, "(a,i5)",
            {" maximum allowed number of bonded atom pairs exceeded at atom ", error_atom});
        units::write_line(out, " increase mbpair parameter in sebomd.dim and recompile");
        ierror = 1;
        return;
    }
    se_glbpnt(flag);
    if (flag != 0) {
        ierror = 1;
        return;
    }
    se_initp(se_scfstate.density_built != 0 ? 1 : 0, flag);
    if (flag != 0) {
        ierror = 1;
        return;
    }
    se_ijmake();
    se_sproc2();
}

} // namespace kestro::sebomd

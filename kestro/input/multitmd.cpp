/*
 * Steers a run toward several reference structures at once, each with its own atom mask, step
 * window and schedules for the target RMSD and the force constant. mtmdlx counts the `tgt` groups
 * of the target file and sets the block lengths; once the blocks have their offsets in the work
 * arrays, the READ action of mtmdcall fills them, CALC adds energies and forces, and PRNT reports
 * the RMSD values of the last CALC. The shared state is mtmdloci, with the counts and the step
 * number, and mtmdstf, with the block offsets and lengths. The step number advances by one with
 * each CALC, and the schedules are evaluated from it.
 */
#include "kestro/input/multitmd.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/findmask.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/option_group.h"
#include "kestro/input/rdrest.h"
#include "kestro/terms/restraint_terms.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace mm = memory_module;
namespace fio = file_io_dat;
using multitmd::mtmdloci;

constexpr int out = 6;

// The keys of one `tgt` group; a group that omits a key keeps the previous group's value.
struct Tgt_keys {
    Fixed_text<256> refin;
    Fixed_text<256> mtmdmask = "*";
    std::int32_t mtmdstep1 = 0, mtmdstep2 = 0, mtmdform = 1, mtmdninc = 0, mtmdmult = 0,
                 mtmdvari = 0;
    double mtmdforce = 0, mtmdforce2 = 0, mtmdrmsd = 0, mtmdrmsd2 = 0;
};

// The group is bound to the fields of `k`, so `k` must live as long as the group is read. Counting
// and reading both build it here, which keeps their key sets the same.
option_group::Group tgt_group(Tgt_keys& k) {
    option_group::Group g("tgt");
    g.add("refin", k.refin)
        .add("mtmdmask", k.mtmdmask)
        .add("mtmdstep1", k.mtmdstep1)
        .add("mtmdstep2", k.mtmdstep2)
        .add("mtmdforce", k.mtmdforce)
        .add("mtmdforce2", k.mtmdforce2)
        .add("mtmdrmsd", k.mtmdrmsd)
        .add("mtmdrmsd2", k.mtmdrmsd2)
        .add("mtmdform", k.mtmdform)
        .add("mtmdninc", k.mtmdninc)
        .add("mtmdmult", k.mtmdmult)
        .add("mtmdvari", k.mtmdvari);
    return g;
}

// The two blocks, cut into their fields for the targets counted and natom atoms.
struct Blocks {
    // Each field is stored for all targets before the next field begins. With 10 atoms and 2
    // targets the real block has 72 values: references 0 to 59, RMSD schedules 60 to 63, force
    // schedules 64 to 67, target values 68 and 69, current values 70 and 71. The integer block has
    // 28: atom lists 0 to 19, step triples 20 to 25, counts 26 and 27.
    std::int32_t ntgt = 0, natom = 0;
    double* real = nullptr;
    std::int32_t* ints = nullptr;

    double* reference(int k) const { return real + std::int64_t{3} * natom * k; }
    double* rmsd_sched(int k) const { return real + std::int64_t{3} * natom * ntgt + 2 * k; }
    double* force_sched(int k) const {
        return real + std::int64_t{3} * natom * ntgt + 2 * ntgt + 2 * k;
    }
    double& target(int k) const { return real[std::int64_t{3} * natom * ntgt + 4 * ntgt + k]; }
    double& current(int k) const { return real[std::int64_t{3} * natom * ntgt + 5 * ntgt + k]; }
    std::int32_t* list(int k) const { return ints + std::int64_t{natom} * k; }
    std::int32_t* steps(int k) const { return ints + std::int64_t{natom} * ntgt + 3 * k; }
    std::int32_t& count(int k) const { return ints[std::int64_t{natom} * ntgt + 3 * ntgt + k]; }
};

// The pointers are worked out anew for each action from the current offsets. With no targets they
// stay null and no check is made, which suits callers whose loops then do not run.
Blocks blocks() {
    const auto& s = restraints::mtmdstf;
    Blocks b;
    b.ntgt = mtmdloci.ntgt;
    b.natom = mtmdloci.natom;
    const std::int64_t reals = (std::int64_t{3} * b.natom + 6) * b.ntgt;
    const std::int64_t ints = (std::int64_t{b.natom} + 4) * b.ntgt;
    if (b.ntgt == 0)
        return b;
    // Offsets count from 1, hence the minus 1 in the end test and in the pointers. Both the
    // reserved lengths and the ends of the work arrays are checked before any pointer is formed.
    if (s.nmr_real_len < reals || s.nmr_int_len < ints || s.nmr_real_off < 1 || s.nmr_int_off < 1 ||
        s.nmr_real_off - 1 + reals > mm::x.size() || s.nmr_int_off - 1 + ints > mm::ix.size())
        aass("target blocks within the work arrays", __FILE__, __LINE__);
    b.real = mm::x.data() + s.nmr_real_off - 1;
    b.ints = mm::ix.data() + s.nmr_int_off - 1;
    return b;
}

void start() {
    // Runs on the first mtmdcall of any action, so steps are counted from 0.
    mtmdloci.step = 0;
    mtmdloci.started = true;
}

void mtmdread(const double* x, const Word4* atom_name, const Word4* residue_label,
              const std::int32_t* residue_pointer, const Word4* atom_type, std::int32_t natom,
              std::int32_t nres) {
    const Blocks b = blocks();
    vxopen(multitmd::target_unit, fio::mtmd.trimmed(), "O", "F", "R");
    Tgt_keys k;
    const option_group::Group group = tgt_group(k);
    const auto n = static_cast<std::size_t>(natom);
    std::vector<std::int32_t> flags(n);
    std::int32_t read = 0;
    // The limit is the count from mtmdlx, which sized the blocks, so a file that has grown since
    // then cannot write past them.
    for (int t = 0; t < b.ntgt; ++t) {
        // The other keys carry over from group to group, but refin must be cleared: a blank name
        // marks the end of the targets, and a leftover one would hide it.
        k.refin = "";
        const option_group::Result res = option_group::read(multitmd::target_unit, group);
        if (res.status == option_group::Status::read_error) {
            units::write_line(out, res.message);
            mexit(out, 1);
        }
        if (!res.ok() || k.refin.blank())
            break;
        for (const auto& [name, v] : {std::pair{"mtmdforce", k.mtmdforce},
                                      {"mtmdforce2", k.mtmdforce2},
                                      {"mtmdrmsd", k.mtmdrmsd},
                                      {"mtmdrmsd2", k.mtmdrmsd2}})
            if (!std::isfinite(v)) {
                units::write(out, "(a,i0,a,a,a)",
                             {" Error: target ", t + 1, ": ", name, " is not a finite number."});
                mexit(out, 1);
            }
        rdrest(natom, k.mtmdform, k.refin.trimmed(), {b.reference(t), 3 * n});
        units::write(out, "(a,a)", {"     Read in coords from ", k.refin.trimmed()});
        std::string mask(k.mtmdmask.trimmed());
        // The mask parser gets its own writable copy with two blanks added at the end.
        std::vector<char> text(mask.begin(), mask.end());
        text.resize(mask.size() + 2, ' ');
        findmask::atommask(natom, nres, 0, {atom_name, n}, {atom_type, n},
                           {residue_pointer, static_cast<std::size_t>(nres) + 1},
                           {residue_label, static_cast<std::size_t>(nres)}, {x, 3 * n}, text,
                           flags);
        // Selected atoms are packed in ascending order, numbered from 1. The slots after `count`
        // are not written, so readers must go by the count.
        std::int32_t* list = b.list(t);
        std::int32_t count = 0;
        for (std::int32_t a = 1; a <= natom; ++a)
            if (flags[static_cast<std::size_t>(a - 1)] > 0)
                list[count++] = a;
        b.count(t) = count;
        units::write(out, "(a,a,a,i5,a)",
                     {"     Mask \"", std::string_view(mask), "\" matches ", count, " atoms"});
        // An empty selection has no mass to weight a fit with.
        if (count == 0) {
            units::write(out, "(a,i0,a)",
                         {" Error: the mask of target ", t + 1, " selects no atom."});
            mexit(out, 1);
        }
        std::int32_t* steps = b.steps(t);
        // The energy code needs the window in ascending order: 5000 and 1000 are stored as 1000
        // and 5000. A second step of 0 is left in place because it means a window with no end.
        const bool swap = k.mtmdstep2 > 0 && k.mtmdstep1 >= k.mtmdstep2;
        steps[0] = swap ? k.mtmdstep2 : k.mtmdstep1;
        steps[1] = swap ? k.mtmdstep1 : k.mtmdstep2;
        // At least 1, because mtmdenergy divides by this value.
        const std::int32_t inc = std::max(k.mtmdninc, 1);
        steps[2] = inc;
        double* rs = b.rmsd_sched(t);
        double* fs = b.force_sched(t);
        // Both steps must differ and the second must not be 0, so `span` below cannot be zero.
        // Otherwise the first RMSD and force are held constant.
        const bool varies = k.mtmdvari > 0 && k.mtmdstep2 != 0 && k.mtmdstep1 != k.mtmdstep2;
        if (varies) {
            // The schedule is a line, slope then intercept. From RMSD 4 at step 0 to 2 at step
            // 1000 the slope is -0.002 and the intercept 2 + 0.002 x 1000 = 4, so step 500 gives
            // 3. Swapped keys give the same line, since both ends change places together.
            const double span = static_cast<double>(k.mtmdstep2) - k.mtmdstep1;
            rs[0] = (k.mtmdrmsd2 - k.mtmdrmsd) / span;
            rs[1] = k.mtmdrmsd2 - rs[0] * k.mtmdstep2;
            if (k.mtmdmult <= 0) {
                fs[0] = (k.mtmdforce2 - k.mtmdforce) / span;
                fs[1] = k.mtmdforce2 - fs[0] * k.mtmdstep2;
            } else {
                // A factor per block needs a start value and an end of the same sign.
                if (k.mtmdforce == 0 || k.mtmdforce2 / k.mtmdforce < 0) {
                    units::write(out, "(a,i0,a)",
                                 {" Error: target ", t + 1,
                                  ": a multiplicative force schedule (mtmdmult > 0) needs "
                                  "mtmdforce other than 0 and of the sign of mtmdforce2."});
                    mexit(out, 1);
                }
                // The force grows by a fixed factor per block of `inc` steps. From 1 to 16 over
                // steps 0 to 400 with inc 100 there are 4 blocks and the factor is 2, giving 1, 2,
                // 4, 8, 16. A window shorter than one block counts as one, which avoids a division
                // by zero.
                const std::int32_t m = std::max((steps[1] - steps[0]) / inc, 1);
                fs[0] = std::pow(k.mtmdforce2 / k.mtmdforce, 1.0 / m);
                fs[1] = k.mtmdforce;
                // The negative sign is how mtmdenergy knows that the force schedule is a factor
                // and not a line.
                steps[2] = -inc;
            }
        } else {
            rs[0] = 0;
            rs[1] = k.mtmdrmsd;
            fs[0] = 0;
            fs[1] = k.mtmdforce;
        }
        b.target(t) = 0;
        b.current(t) = 0;
        ++read;
    }
    units::close(multitmd::target_unit);
    // The energy and print loops run to this number, not to ntgt, so blocks that were not filled
    // are left out.
    mtmdloci.ntgt_read = read;
}

void mtmdenergy(double& e, const double* x, double* f, const double* mass) {
    const Blocks b = blocks();
    const std::int64_t n = mtmdloci.step;
    e = 0;
    for (int t = 0; t < mtmdloci.ntgt_read; ++t) {
        // Cleared before the window test, so that a target outside its window prints as 0 and not
        // with its last active values.
        b.current(t) = 0;
        b.target(t) = 0;
        const std::int32_t* steps = b.steps(t);
        // Both ends belong to the window, and an end below 1 leaves it open.
        if (n < steps[0] || (steps[1] >= 1 && n > steps[1]))
            continue;
        const std::int64_t inc = std::abs(static_cast<std::int64_t>(steps[2]));
        // Targets move in blocks, held at the value of the block's first step. With a start of
        // 100, inc 50 and step 170, the remainder is 20 and m is 150; the factor form uses the
        // whole blocks passed, 70 / 50 = 1, as its power.
        const std::int64_t m = n - (n - steps[0]) % inc;
        const double* rs = b.rmsd_sched(t);
        const double* fs = b.force_sched(t);
        const double target = rs[0] * static_cast<double>(m) + rs[1];
        const double k = steps[2] >= 1
                             ? fs[0] * static_cast<double>(m) + fs[1]
                             : fs[1] * std::pow(fs[0], static_cast<double>((n - steps[0]) / inc));
        double rmsd = 0;
        bool ok = false;
        const std::int32_t* list = b.list(t);
        // The same atom list serves for the fit and for the RMSD. The fit must come before xtgtmd,
        // which takes the RMSD it returns.
        rmsfit(b.reference(t), const_cast<double*>(x), mass, list, list, rmsd, b.count(t),
               b.count(t), ok);
        if (!ok) {
            units::write_line(out, "Fatal Error calculating RMSD !");
            mexit(out, 1);
        }
        b.current(t) = rmsd;
        b.target(t) = target;
        double ek = 0;
        xtgtmd(ek, list, x, f, b.reference(t), mass, target, k, rmsd, b.count(t));
        e += ek;
    }
    // Advances once per CALC whether or not a target was active; mtmdunstep takes one such step
    // back.
    ++mtmdloci.step;
}

void mtmdprint() {
    const Blocks b = blocks();
    for (int t = 0; t < mtmdloci.ntgt_read; ++t) {
        units::write(out, "(a,i3,a,f8.3)",
                     {"Current RMSD from reference ", t + 1, ":      ", b.current(t)});
        units::write(out, "(a,i3,a,f8.3)",
                     {"Current target RMSD to reference ", t + 1, ": ", b.target(t)});
    }
    units::write(out, "(t2,78('-'),/)", {});
}

} // namespace

void mtmdcall(double& e, const double* x, double* f, const Word4* atom_name,
              const Word4* residue_label, const std::int32_t* residue_pointer,
              const Word4* atom_type, const double* mass, std::int32_t natom, std::int32_t nres,
              std::string_view action) {
    if (!mtmdloci.started)
        start();
    if (action == "READ") {
        mtmdread(x, atom_name, residue_label, residue_pointer, atom_type, natom, nres);
    } else if (action == "CALC") {
        mtmdenergy(e, x, f, mass);
    } else if (action == "PRNT") {
        mtmdprint();
    } else {
        units::write(out, "(' Error: Unrecognized option passed to MTMDCALL: CALLTYPE = ', a4)",
                     {action});
        mexit(out, 1);
    }
}

// Must run before READ, since it supplies the target count, the atom count and the block lengths
// that blocks() works with. It stops at the first blank refin, the same end rule as the reading
// pass.
void mtmdlx(std::int32_t natom) {
    vxopen(multitmd::count_unit, fio::mtmd.trimmed(), "O", "F", "R");
    Tgt_keys k;
    const option_group::Group group = tgt_group(k);
    std::int32_t count = 0;
    for (int t = 0; t < 999999; ++t) {
        k.refin = "";
        const option_group::Result res = option_group::read(multitmd::count_unit, group);
        // A group that does not read would drop its target and every later one unseen.
        if (res.status == option_group::Status::read_error) {
            units::close(multitmd::count_unit);
            units::write_line(out, res.message);
            mexit(out, 1);
        }
        if (!res.ok() || k.refin.blank())
            break;
        ++count;
    }
    units::close(multitmd::count_unit);
    mtmdloci.ntgt = count;
    mtmdloci.natom = natom;
    auto& s = restraints::mtmdstf;
    // These match the sizes blocks() asks for: 10 atoms and 2 targets give 28 integers and 72
    // reals.
    s.nmr_int_len = (natom + 4) * count;
    s.nmr_real_len = (3 * natom + 6) * count;
}

void mtmdunstep() {
    // Lets the next CALC evaluate the schedules at the same step as the last one.
    --mtmdloci.step;
}

} // namespace kestro

namespace kestro::multitmd {

void reset() {
    // The counts from mtmdlx are dropped along with the step number, so counting has to be
    // repeated before the next READ.
    mtmdloci = {};
}

} // namespace kestro::multitmd

/*
 * Computes the SEBOMD energy and forces of one force call and blends them with the classical
 * result. sebomd_force_energy drives the status sebomd_obj.iflag, a set-up call at 0 and an energy
 * call at 1, and sends both through call_sebomd to a replaceable function. The gradient lands in
 * block G of the work array and is negated there into forces. Bookkeeping mode 3, which adds the
 * restraint forces to G, therefore has to follow the energy call, and sebomd_force_mix comes last
 * because it weights G by lambda.
 */
#include "sebomd/sebomd_coupling.h"

#include <string>
#include <utility>

#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "sebomd/se_entry.h"

namespace kestro::sebomd_module {
namespace {

namespace mm = memory_module;

// The function-local static is built at first use, so a replacement can be installed even during
// another file's static initialisation.
Sebomd_energy_fn& energy_door() {
    static Sebomd_energy_fn door;
    return door;
}

// The four SEBOMD blocks of the work array xx.
struct Blocks {
    double* g;
    double* s;
    double* a;
    double* charge;
};

// The offsets count from 1, so offset 1 is xx[0]. All four are checked together: a bookkeeping
// call that needs only G, S and A still stops the run if the charge block has no place.
Blocks blocks(double* xx) {
    const auto& m = mm::memory;
    if (xx == nullptr || m.sebomd_work1_off < 1 || m.sebomd_work2_off < 1 ||
        m.sebomd_work3_off < 1 || m.sebomd_charge_off < 1)
        fatal_line(" sebomd: the SEBOMD work blocks are not laid out");
    return {xx + (m.sebomd_work1_off - 1), xx + (m.sebomd_work2_off - 1),
            xx + (m.sebomd_work3_off - 1), xx + (m.sebomd_charge_off - 1)};
}

} // namespace

void sebomd_save_forces(std::int32_t mode, std::int32_t natom, const double* f, double* t,
                        double* s, double* a) {
    // The count is widened before the loops so that three times a large atom number does not
    // overflow 32 bits.
    const std::int64_t n = 3 * std::int64_t{natom};
    switch (mode) {
    case 0:
        for (std::int64_t i = 0; i < n; ++i)
            a[i] = 0.0;
        break;
    case 1:
        for (std::int64_t i = 0; i < n; ++i)
            s[i] = f[i];
        break;
    // Adds whatever has joined f since the mode 1 snapshot: with s = 5 and f = 7, a grows by 2.
    // Several pairs of modes 1 and 2 may follow one mode 0, each adding its own share.
    case 2:
        for (std::int64_t i = 0; i < n; ++i)
            a[i] = a[i] + f[i] - s[i];
        break;
    case 3:
        for (std::int64_t i = 0; i < n; ++i)
            t[i] = t[i] + a[i];
        break;
    default:
        break;
    }
}

void sebomd_save_forces(std::int32_t mode, std::int32_t natom, const double* f) {
    const Blocks b = blocks(mm::x.data());
    sebomd_save_forces(mode, natom, f, b.g, b.s, b.a);
}

void sebomd_energy(std::int32_t& iflag, std::int32_t& write_charges,
                   std::int32_t& write_bond_orders, std::int32_t& ntb, std::int32_t& natom,
                   double* vir, double& esebomd, double* box, const double* x, double* grad,
                   std::int32_t& nres, const std::int32_t* ipres, const double* charge,
                   const Word4* atype, std::int32_t& nmol, const std::int32_t* molsize,
                   std::int32_t& write_dmx) {
    Sebomd_energy_fn& door = energy_door();
    // An empty std::function tests false, and calling it would throw, so this test has to come
    // first.
    if (!door) {
        sebomd::se_sebomd_energy(iflag, write_charges, write_bond_orders, ntb, natom, vir, esebomd,
                                 box, x, grad, nres, ipres, charge, atype, nmol, molsize,
                                 write_dmx);
        return;
    }
    door(iflag, write_charges, write_bond_orders, ntb, natom, vir, esebomd, box, x, grad, nres,
         ipres, charge, atype, nmol, molsize, write_dmx);
}

void set_sebomd_energy(Sebomd_energy_fn fn) {
    energy_door() = std::move(fn);
}

} // namespace kestro::sebomd_module

namespace kestro {
namespace {

namespace mm = memory_module;
namespace so = sebomd_module;
using run_options::mdi;

[[noreturn]] void sebomd_failed() {
    units::write_list(6, {"Error during SEBOMD calculation"});
    // Divide and conquer can fail where the whole system converges at the same positions; only
    // when the whole system fails too are the positions of the step the likely cause.
    if (so::sebomd_obj.method != 0)
        units::write_line(6, " -- divide and conquer found no energy for the atoms' positions of "
                             "this step: try method = 0 (the whole system) or a larger dbuff1; "
                             "if the whole system fails too, check the coordinates");
    else
        units::write_line(6, " -- the SCF found no energy for the atoms' positions of this step: "
                             "check the coordinates, or try another hamiltonian");
    mexit(6, 1);
}

// One call of the door with the engine's arrays; the energy and status land in sebomd_obj.
void call_sebomd(double* x, double* g, const double* charge, double* vir) {
    // ntb, natom, nres and nmol are passed as local copies because the energy call takes non-const
    // references; a change made there does not reach the engine's settings. iflag, the write
    // switches and esebomd are passed straight from the record, so their changes stay.
    auto& o = so::sebomd_obj;
    std::int32_t ntb = run_options::boxi.ntb;
    std::int32_t natom = mm::memory.natom;
    std::int32_t nres = mm::memory.nres;
    std::int32_t nmol = mdi.nspm;
    so::sebomd_energy(o.iflag, o.write_charges, o.write_bond_orders, ntb, natom, vir, o.esebomd,
                      o.box.data(), x, g, nres, mm::residue_pointer.data(), charge,
                      mm::velmo_atom_type.data(), nmol, mm::atoms_per_molecule.data(), o.write_dmx);
}

// Central differences of the SEBOMD energy for every coordinate against its analytic force, on
// standard error. The accumulated restraint forces are left as they are.
void check_forces(double* x, double* g, const double* charge, double* vir, std::int32_t natom) {
    auto& o = so::sebomd_obj;
    const double h = 1e-5;
    // Each evaluation also overwrites g and the recorded energy. A failure here ends the run; the
    // restart of sebomd_force_energy does not apply.
    const auto energy_at = [&] {
        call_sebomd(x, g, charge, vir);
        if (o.iflag == -1)
            sebomd_failed();
        return o.esebomd;
    };
    for (std::int64_t i = 0; i < 3 * std::int64_t{natom}; ++i) {
        const std::int64_t atom = i / 3 + 1;
        const double x0 = x[i];
        // Needed for its gradient: the previous coordinate left g at its last displaced point. The
        // check thus costs five energy calls per coordinate.
        energy_at();
        const double grad = g[i];
        const double fa = -grad;
        x[i] = x0 - h;
        const double em1 = energy_at();
        x[i] = (x0 - h) - h;
        const double em2 = energy_at();
        x[i] = x0 + h;
        const double ep1 = energy_at();
        x[i] = (x0 + h) + h;
        const double ep2 = energy_at();
        const double d2 = (ep1 - em1) / 2e-5;
        const double f2 = -d2;
        // Five-point formula for the force, -dE/dx, with weights 1/12 and 2/3. For E = 3x the
        // terms are 12h/12 - 6h * 2/3 = -3h, and division by h gives -3.
        const double f4 =
            ((ep2 - em2) * 0.08333333333333333 + (em1 - ep1) * 0.6666666666666666) / 1e-5;
        units::write(0, "(\"gradients \",2i4,3f25.16)", {atom, i + 1, fa, f4, f2});
        // Both columns are analytic minus numerical force, since d2 - grad equals fa - f2.
        units::write(0, "(\"delta grad\",2i4,2f25.16)", {atom, i + 1, fa - f4, d2 - grad});
        // Assigning the saved value, rather than stepping back by 2h, restores the coordinate
        // without rounding error.
        x[i] = x0;
    }
}

} // namespace

void sebomd_force_energy(double* xx, std::int32_t* /*ix*/, double* x, double* /*f*/,
                         state::State_rec& /*ener*/, double* vir) {
    auto& o = so::sebomd_obj;
    const std::int32_t natom = mm::memory.natom;
    const so::Blocks b = so::blocks(xx);
    o.restarted = 0;
    // The box is taken anew on every call under these settings; otherwise it is refreshed only by
    // the set-up branch below.
    if (mdi.ntp > 0 || run_options::boxi.ntb == 2)
        o.box = run_options::boxr.box;
    // iflag lives in the record between force calls, so set-up runs only when it is 0. The loop
    // makes at most two passes: a first failed energy call sets iflag back to 0 and repeats the
    // set-up, a second one ends the run. A failed set-up ends it at once.
    for (;;) {
        if (o.iflag == 0) {
            if (run_options::boxi.ntb != 0)
                o.box = run_options::boxr.box;
            else
                o.box = {0.0, 0.0, 0.0};
            // The engine's charges carry the factor 18.2223, while the energy call takes electron
            // units: a stored 18.2223 becomes 1. With chtype 1 or more the block is left as it is.
            if (o.chtype < 1)
                for (std::int32_t i = 1; i <= natom; ++i)
                    b.charge[i - 1] = mm::charge(i) / 18.2223;
            call_sebomd(x, b.g, b.charge, vir);
        }
        if (o.iflag == -1)
            sebomd_failed();
        o.iflag = 1;
        call_sebomd(x, b.g, b.charge, vir);
        if (o.iflag != -1)
            break;
        if (o.restarted == 0) {
            o.iflag = 0;
            o.restarted = 1;
            units::write_list(
                6,
                {"Error during SEBOMD calculation, restarting with a new initial density matrix"});
            continue;
        }
        sebomd_failed();
    }
    if (o.debugforces != 0) {
        check_forces(x, b.g, b.charge, vir, natom);
        // The check leaves the gradient and energy of its last displaced point: take them again
        // at the restored positions.
        call_sebomd(x, b.g, b.charge, vir);
        if (o.iflag == -1)
            sebomd_failed();
    }
    // The sign changes only after the check, which reads this block as a gradient.
    for (std::int64_t i = 0; i < 3 * std::int64_t{natom}; ++i)
        b.g[i] = -b.g[i];
}

void sebomd_force_mix(state::Potential_energy_rec& pe, std::int32_t natom, double* f) {
    const auto& o = so::sebomd_obj;
    const double lambda = o.lambda;
    const double* g = so::blocks(mm::x.data()).g;
    // The restraint energy is added to the SEBOMD share only. With lambda 0.25, constraint 2,
    // esebomd -100 and a classical total of -60, the result is -98 * 0.25 - 60 * 0.75 = -69.5. The
    // other terms of pe keep their classical values.
    pe.tot = (pe.constraint + o.esebomd) * lambda + pe.tot * (1.0 - lambda);
    for (std::int64_t i = 0; i < 3 * std::int64_t{natom}; ++i)
        f[i] = g[i] * lambda + f[i] * (1.0 - lambda);
}

} // namespace kestro

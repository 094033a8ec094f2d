/*
 * Builds, reconfigures and tears down the 3D-RISM solver object, without solving anything itself.
 * Construction makes the timer tree first, then copies the solute and solvent, validates the
 * options, and sets up grid, potential, accelerator and closure. The setters record new settings
 * under the object's timer and leave the work arrays as they are. Switching between charged and
 * uncharged solute redirects two borrowed pointers to that state's history, and point_work_views
 * keeps cuv and cuvres in line with the accelerator.
 */
#include "rism/rism3d.h"

#include <algorithm>
#include <string>

#include "rism/rism_report.h"

namespace kestro::rism3d_c {

using rism_timer_c::Rism_timer;

namespace {

// Setters and construction are charged to the object's own timer.
struct Timed {
    Rism_timer& t;
    explicit Timed(Rism_timer& timer) : t(timer) { rism_timer_c::rism_timer_start(t); }
    ~Timed() { rism_timer_c::rism_timer_stop(t); }
};

void make_timers(Rism3d& s) {
    struct Entry {
        Rism_timer* timer;
        const char* name;
        Rism_timer* parent;
    };
    // FFT and R1RISM each appear twice, once in the RXRISM branch and once in the RXRISM_dT
    // branch, so the parent and not the name tells them apart.
    const Entry entries[] = {
        {&s.timer, "3D-RISM", nullptr},
        {&s.resizeTimer, "Solvation box resize", &s.solveTimer},
        {&s.reorientTimer, "Solute reorientation", &s.solveTimer},
        {&s.cuvpropTimer, "Cuv propagation", &s.solveTimer},
        {&s.fftTimer, "FFT", &s.r1rismTimer},
        {&s.solveTimer, "Solve 3D-RISM", &s.timer},
        {&s.rxrismTimer, "RXRISM", &s.solveTimer},
        {&s.r1rismTimer, "R1RISM", &s.rxrismTimer},
        {&s.thermoTimer, "Thermodynamics", &s.timer},
        {&s.forceTimer, "Force", &s.thermoTimer},
        {&s.exchemTimer, "Excess Chemical Potential", &s.thermoTimer},
        {&s.rxrismdtTimer, "RXRISM_dT", &s.solveTimer},
        {&s.r1rismdtTimer, "R1RISM", &s.rxrismdtTimer},
        {&s.fftdtTimer, "FFT", &s.r1rismdtTimer},
    };
    // Every timer exists before any is attached, so each parent's list is in field order.
    for (const Entry& e : entries)
        rism_timer_c::rism_timer_new(*e.timer, e.name);
    for (const Entry& e : entries)
        if (e.parent != nullptr)
            rism_timer_c::rism_timer_setparent(*e.timer, *e.parent);
}

void check_mdiis(std::int32_t method, std::int32_t nvec) {
    if (method < 0 || method > 2)
        rism_report_c::error_i("(a,i0)", "RISM3D: mdiis_method must be 0, 1 or 2. Got ", method);
    const std::int32_t least = method == 1 ? 2 : 1;
    if (nvec < least)
        rism_report_c::error_i("(a,i0,a,i0)",
                               "RISM3D: mdiis_nvec must be at least " + std::to_string(least) +
                                   " for mdiis_method " + std::to_string(method) + ". Got ",
                               nvec);
}

std::vector<Closure_name> closure_names(std::span<const std::string> names) {
    // store_closures takes the front of the list unchecked, so an empty one has to stop here.
    if (names.empty())
        rism_report_c::error("RISM3D: the closure list is empty");
    std::vector<Closure_name> out;
    for (const std::string& n : names)
        out.emplace_back(n);
    return out;
}

// The list as given (each name cut or padded to 8 characters) and the closure of its first name.
void store_closures(Rism3d& self, std::span<const std::string> names) {
    // Only the first closure is built; the others are kept by name. self.potential must already be
    // set up, since the closure is built on it.
    self.closurelist = closure_names(names);
    rism3d_closure_c::rism3d_closure_destroy(self.closure);
    rism3d_closure_c::rism3d_closure_new(self.closure, self.closurelist.front().view(),
                                         self.potential);
}

// One overload for each array rank the object holds, so rism3d_destroy can free them all with the
// same call. Rank 4 has none because no field has it.
void release(safemem::detail::Handle<1>& a) {
    safemem::safemem_dealloc(a);
}
void release(safemem::detail::Handle<2>& a) {
    safemem::safemem_dealloc(a);
}
void release(safemem::detail::Handle<3>& a) {
    safemem::safemem_dealloc(a);
}
void release(safemem::detail::Handle<5>& a) {
    safemem::safemem_dealloc(a);
}

// Unset or reset the solute charges and switch to that state's solution history.
void switch_charges(Rism3d& self, bool charged) {
    // Vectors gathered for the other charge state belong to a different problem and must not be
    // mixed into this one. The views are taken again because they follow the accelerator's work
    // vector.
    mdiis_c::mdiis_reset(self.mdiis);
    point_work_views(self);
    if (charged) {
        rism3d_solute_c::rism3d_solute_resetcharges(self.solute);
        self.nsolution = self.nsolutionChg.get();
        self.oldcuv = &self.oldcuvchg;
    } else {
        rism3d_solute_c::rism3d_solute_unsetcharges(self.solute);
        self.nsolution = self.nsolutionNoChg.get();
        self.oldcuv = &self.oldcuvnochg;
    }
    const auto& old = *self.oldcuv;
    const auto& w = self.cuvwrk;
    // The fifth extent is not compared, because it counts stored solutions in one array and
    // accelerator vectors in the other; only the first four make up a single solution.
    const bool same_box = old.associated() && w.associated() && old.extent(1) == w.extent(1) &&
                          old.extent(2) == w.extent(2) && old.extent(3) == w.extent(3) &&
                          old.extent(4) == w.extent(4);
    // Starts cuv from the newest solution of this charge state, the first slice of old: 786432
    // values for 64 x 64 x 64 points and 3 sites. Otherwise cuv keeps its contents.
    if (self.nsolution != nullptr && *self.nsolution >= 1 && same_box && !self.cuv.empty())
        std::copy_n(old.data(), self.cuv.size(), self.cuv.begin());
}

} // namespace

void rism3d_new(Rism3d& self, const rism3d_solute_c::Rism3d_solute& solute,
                const rism3d_solvent_c::Rism3d_solvent& solvent, const Rism3d_options& o) {
    make_timers(self);
    const Timed timed(self.timer);
    // A blank name counts as no periodic potential. self.periodic has to be set here, before the
    // unit cell is handed to the grid with it.
    if (o.periodicPotential && !trim_right(*o.periodicPotential).empty()) {
        self.periodic = true;
        self.periodicPotential.assign(*o.periodicPotential);
    }
    self.mpisize = 1;
    self.mpirank = 0;
    self.mpicomm = 0;
    rism3d_solute_c::rism3d_solute_clone(solute, self.solute);
    rism3d_solvent_c::rism3d_solvent_clone(solvent, self.solvent);
    self.centering = o.centering;
    self.npropagate = o.npropagate;
    const std::vector<std::string> names = o.closurelist;

    // Buffer and grdspc together select the variable box, anything less the fixed one. A buffer
    // without grdspc therefore fails even beside a complete boxlen and ng3, and both pairs
    // together fail too.
    const bool variable = o.buffer && o.grdspc;
    if (variable) {
        if (o.boxlen || o.ng3)
            rism_report_c::error("RISM3D: do not set BOXLEN or NG3 for variable box size");
    } else {
        if (!o.boxlen || !o.ng3)
            rism_report_c::error("RISM3D: not enough parameters for fixed or variable box size");
        if (o.buffer || o.grdspc)
            rism_report_c::error("RISM3D: do not set BUFFER or GRDSPC for fixed box size");
    }
    check_mdiis(o.mdiis_method, o.mdiis_nvec);

    rism3d_grid_c::rism3d_grid_new(self.grid, self.mpicomm);
    self.mdiis_del = o.mdiis_del;
    self.mdiis_nvec = o.mdiis_nvec;
    self.mdiis_method = o.mdiis_method;
    self.mdiis_restart = o.mdiis_restart;
    rism3d_potential_c::rism3d_potential_new(self.potential, self.grid, self.solvent, self.solute,
                                             0.0, &self.fft, self.periodicPotential.view(),
                                             o.biasPotential, o.tree);
    rism3d_potential_c::rism3d_potential_settimerparent(self.potential, self.solveTimer);
    mdiis_c::mdiis_new(self.mdiis, self.mdiis_method, self.mdiis_del, 0.0, self.mdiis_restart);
    mdiis_c::mdiis_settimerparent(self.mdiis, self.r1rismTimer);
    rism3d_potential_c::rism3d_potential_setcut_ljdistance(self.potential, o.solvcut);
    store_closures(self, names);
    // The variable box passes its spacing to the grid at once; the fixed box only records lengths
    // and counts, to be used when the box is sized.
    if (variable) {
        self.varbox = true;
        self.buffer = *o.buffer;
        rism3d_grid_c::rism3d_grid_setspacing(self.grid, *o.grdspc);
    } else {
        self.varbox = false;
        self.boxlen = *o.boxlen;
        self.ng3 = *o.ng3;
    }
    if (o.unitCellDimensions) {
        self.unitCellDimensions = *o.unitCellDimensions;
        rism3d_grid_c::rism3d_grid_setunitcelldimensions(self.grid, self.unitCellDimensions,
                                                         self.periodic);
    }
    self.nsolutionChg = std::make_unique<std::int32_t>(0);
    self.nsolutionNoChg = std::make_unique<std::int32_t>(0);
    // A new object starts in the charged state. nsolution and oldcuv borrow a counter and a
    // history that this object owns, and have to be switched together.
    self.nsolution = self.nsolutionChg.get();
    self.oldcuv = &self.oldcuvchg;
    self.asympKSpaceTolerance = o.asympKSpaceTolerance;
    self.ljTolerance = o.ljTolerance;
    rism3d_fft_c::rism3d_fft_global_init();
    self.fftw_planner = 0;
    self.fft_aligned = true;
    self.fft_option = 1;
}

void rism3d_destroy(Rism3d& self) {
    // Children come before their parents, so no timer is destroyed while one from this list still
    // hangs under it.
    for (Rism_timer* t : {&self.fftTimer, &self.r1rismTimer, &self.rxrismTimer, &self.fftdtTimer,
                          &self.r1rismdtTimer, &self.rxrismdtTimer, &self.cuvpropTimer,
                          &self.reorientTimer, &self.resizeTimer, &self.solveTimer,
                          &self.exchemTimer, &self.forceTimer, &self.thermoTimer, &self.timer})
        rism_timer_c::rism_timer_destroy(*t);
    rism3d_solvent_c::rism3d_solvent_destroy(self.solvent);
    rism3d_solute_c::rism3d_solute_destroy(self.solute);
    rism3d_potential_c::rism3d_potential_destroy(self.potential);
    rism3d_grid_c::rism3d_grid_destroy(self.grid);
    rism3d_closure_c::rism3d_closure_destroy(self.closure);
    mdiis_c::mdiis_destroy(self.mdiis);
    release(self.xvva);
    release(self.cuvwrk);
    release(self.oldcuvchg);
    release(self.oldcuvnochg);
    release(self.cuvreswrk);
    release(self.xvvdta);
    release(self.cuvdtwrk);
    release(self.cuvresdtwrk);
    self.closurelist.clear();
    self.nsolutionChg.reset();
    self.nsolutionNoChg.reset();
    // The spans and the two pointers own nothing; they are cleared because the memory behind them
    // has just been released.
    self.cuv = {};
    self.cuvres = {};
    self.cuvdt = {};
    self.cuvresdt = {};
    self.oldcuv = nullptr;
    self.nsolution = nullptr;
    release(self.guv);
    release(self.huv);
    release(self.cuvk);
    release(self.guvdt);
    release(self.huvdt);
    release(self.electronMap);
    rism3d_fft_c::rism3d_fft_destroy(self.fft);
    rism3d_fft_c::rism3d_fft_destroy(self.fftdt);
    rism3d_fft_c::rism3d_fft_destroy(self.fftdt2);
}

void rism3d_setcoord(Rism3d& self, std::span<const double> ratu) {
    const Timed timed(self.timer);
    rism3d_solute_c::rism3d_solute_setcoord_ratu(self.solute, ratu);
}

void rism3d_setmdiis(Rism3d& self, std::int32_t nvec, double del, std::int32_t method,
                     double restart) {
    const Timed timed(self.timer);
    check_mdiis(method, nvec);
    // Changes the recorded settings only; self.mdiis, built from the earlier ones, is not touched
    // here.
    self.mdiis_nvec = nvec;
    self.mdiis_del = del;
    self.mdiis_method = method;
    self.mdiis_restart = restart;
}

void rism3d_setcut(Rism3d& self, double cutoff) {
    const Timed timed(self.timer);
    rism3d_potential_c::rism3d_potential_setcut_ljdistance(self.potential, cutoff);
}

void rism3d_setverbosity(Rism3d& self, std::int32_t level) {
    const Timed timed(self.timer);
    self.verbose = level;
}

void rism3d_setclosure(Rism3d& self, std::string_view name) {
    const Timed timed(self.timer);
    // closurelist stays as it was, so its first name may differ from the closure in use. name must
    // not view text held by self.closure.
    rism3d_closure_c::rism3d_closure_destroy(self.closure);
    rism3d_closure_c::rism3d_closure_new(self.closure, name, self.potential);
}

void rism3d_setclosurelist(Rism3d& self, std::span<const std::string> names) {
    const Timed timed(self.timer);
    store_closures(self, names);
}

void rism3d_setbox_fixed(Rism3d& self, const std::array<double, 3>& boxlen,
                         const std::array<std::int32_t, 3>& ng3) {
    const Timed timed(self.timer);
    // The mode, lengths and counts are only recorded; grid and arrays stay as they are until the
    // box is sized.
    self.varbox = false;
    self.boxlen = boxlen;
    self.ng3 = ng3;
}

void rism3d_setbox_variable(Rism3d& self, double buffer, const std::array<double, 3>& spacing) {
    const Timed timed(self.timer);
    self.varbox = true;
    self.buffer = buffer;
    rism3d_grid_c::rism3d_grid_setspacing(self.grid, spacing);
}

void rism3d_settimerparent(Rism3d& self, Rism_timer& parent) {
    const Timed timed(self.timer);
    rism_timer_c::rism_timer_setparent(self.timer, parent);
}

bool rism3d_cancalc_molreconstruct(const Rism3d& self) {
    return rism3d_solvent_c::rism3d_solvent_cancalc_molreconstruct(self.solvent);
}

bool rism3d_cancalc_dt(const Rism3d& self) {
    // Depends on the closure in use, so the answer can change after rism3d_setclosure or
    // rism3d_setclosurelist.
    return rism3d_solvent_c::rism3d_solvent_cancalc_dt(self.solvent) &&
           rism3d_closure_c::rism3d_closure_cancalc_dt(self.closure);
}

void rism3d_unsetcharges(Rism3d& self) {
    switch_charges(self, false);
}

void rism3d_resetcharges(Rism3d& self) {
    switch_charges(self, true);
}

void point_work_views(Rism3d& self) {
    const std::int32_t w = mdiis_c::mdiis_getworkvector(self.mdiis);
    const auto& c = self.cuvwrk;
    if (c.associated() && w >= 1 && w <= c.extent(5)) {
        // Vector w starts n (w - 1) values in: with n 1000 and w 3, cuv covers offsets 2000 to
        // 2999. The span holds a raw address and must be taken again after cuvwrk is reallocated
        // or the work vector moves.
        const std::int64_t n = c.extent(1) * c.extent(2) * c.extent(3) * c.extent(4);
        self.cuv = std::span<double>(c.data() + n * (w - 1), static_cast<std::size_t>(n));
    } else {
        self.cuv = {};
    }
    const auto& r = self.cuvreswrk;
    // Checked apart from cuvwrk, since here the vectors lie along the third extent and the first
    // two, points and sites, can have another size.
    if (r.associated() && w >= 1 && w <= r.extent(3)) {
        const std::int64_t n = r.extent(1) * r.extent(2);
        self.cuvres = std::span<double>(r.data() + n * (w - 1), static_cast<std::size_t>(n));
    } else {
        self.cuvres = {};
    }
}

} // namespace kestro::rism3d_c

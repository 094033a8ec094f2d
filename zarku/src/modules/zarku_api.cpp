/*
 * Runs one QM job inside a host process as a sequence of geometry steps. set_zarku_job checks the
 * host's input, opens the job and records its atoms; an energy or gradient call then checks its
 * arrays, copies them into the shared record zarku_api, lets run_zarku convert them to bohr and
 * compute, and copies the results back out. Both step calls and the deletion need a set-up job,
 * which open_job_flag tracks. Bad input is refused through the fatal exit, before a step has
 * changed the record.
 */
#include "zarku/src/modules/zarku_api.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "lib/run_files.h"
#include "lib/units.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/optimizer_builtin.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_lyd.h"
#include "zarku/src/subs/text_read.h"

namespace zarku::zarku_api_module {

// The one record through which the host calls, run_zarku and the engine's start-up share the job's
// state, so two jobs cannot coexist in a process.
Zarku_api_type zarku_api;

namespace {

namespace files = zarku_files_module;
namespace mol = zarku_molspec_module;
namespace calc = zarku_calculated_module;
using zarku_exception_module::raise_exception;
using zarku_exception_module::stop_with_error;

// Å to bohr off and on the QM/MM Ewald coupling (the coupling library's own factor).
constexpr double bohr_per_angstrom = 1.8897261328856432;
constexpr double bohr_per_angstrom_ewald = 1.8897259885789233;
// A point charge this close to a nucleus gives an infinite energy.
constexpr double min_charge_distance = 1e-6;

// take_step_input and run_zarku both choose their length factor by this switch, so the distance
// check measures the same bohr positions that the step computes with.
bool ewald_coupling_enabled() {
    return zarku_lyd_module::zarku_lyd.enabled;
}

// Set as the last act of set_zarku_job and cleared by job_ended, so a set-up that fails halfway
// never counts as open.
bool open_job_flag = false;
// The integral cut-offs of the job card: the SCF tightens the card's cut-offs as it converges,
// and each step starts from the card's, as a job file of the step's geometry would.
double card_integralcutoff = 0.0;
double card_primitivecutoff = 0.0;

// Does not return, so code after a refused check can rely on the condition having held.
[[noreturn]] void refuse(const std::string& text) {
    stop_with_error("Job interface: " + text);
}

void need_open_job(std::string_view entry) {
    if (!open_job_flag)
        refuse(std::string(entry) + " was called before set_zarku_job");
}

// Names the offending item and entry counted from 1. With per_item 3, index 7 is reported as item
// 7 / 3 + 1 = 3, entry 7 % 3 + 1 = 2, the y coordinate of the third atom.
void check_finite(std::span<const double> v, std::size_t per_item, std::string_view what) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!std::isfinite(v[i]))
            refuse(std::string(what) + " " + std::to_string(i / per_item + 1) + " has a value " +
                   "that is not a finite number (entry " + std::to_string(i % per_item + 1) + ")");
}

// Checks the host's arrays of one step and copies them into the record.
void take_step_input(std::string_view entry, std::span<const double> coords, int nptchg,
                     std::span<const double> xc_coord) {
    auto& api = zarku_api;
    need_open_job(entry);
    const auto n3 = 3 * static_cast<std::size_t>(api.natoms);
    if (coords.size() < n3)
        refuse(std::string(entry) + ": the coordinates hold " + std::to_string(coords.size()) +
               " values; the job's " + std::to_string(api.natoms) + " atoms need " +
               std::to_string(n3));
    if (nptchg < 0)
        refuse(std::string(entry) +
               ": the number of point charges is negative: " + std::to_string(nptchg));
    // Four values a charge: x, y, z and the charge itself. With no charges the array is not looked
    // at and may be empty.
    const auto m4 = 4 * static_cast<std::size_t>(nptchg);
    if (nptchg > 0 && xc_coord.size() < m4)
        refuse(std::string(entry) + ": the point-charge array holds " +
               std::to_string(xc_coord.size()) + " values; " + std::to_string(nptchg) +
               " point charges need " + std::to_string(m4));
    // Longer host arrays are allowed; only the front part the job uses is checked and copied.
    coords = coords.first(n3);
    // Finiteness is checked before distances because a NaN distance compares false with the limit
    // and would slip past the test below.
    check_finite(coords, 3, "QM atom");
    if (nptchg > 0) {
        xc_coord = xc_coord.first(m4);
        check_finite(xc_coord, 4, "Point charge");
        const double f = ewald_coupling_enabled() ? bohr_per_angstrom_ewald : bohr_per_angstrom;
        for (int k = 0; k < nptchg; ++k)
            for (int a = 0; a < api.natoms; ++a) {
                // Every charge is compared with every atom in bohr. The fourth value is not read,
                // so a charge of zero on a nucleus is refused too.
                double r2 = 0.0;
                for (int c = 0; c < 3; ++c) {
                    const double d = (xc_coord[4 * static_cast<std::size_t>(k) + c] -
                                      coords[3 * static_cast<std::size_t>(a) + c]) *
                                     f;
                    r2 += d * d;
                }
                if (std::sqrt(r2) < min_charge_distance)
                    refuse("point charge " + std::to_string(k + 1) + " lies on QM atom " +
                           std::to_string(a + 1) + " (closer than 1e-6 bohr)");
            }
    }
    // The record changes only from here on, after all checks of the step have passed. Coordinates
    // stay in Å; run_zarku does the conversion.
    api.coords.assign(coords.begin(), coords.end());
    api.nptchg = nptchg;
    mol::zarku_molspec.nextatom = nptchg;
}

} // namespace

namespace {

// The step on the point charges of the checked host arrays.
void run_checked_step(std::span<const double> xc_coord, bool want_gradient) {
    auto& api = zarku_api;
    int ierr = 0;
    // The allocation must come first, since copy_n writes into ptchg_coords without growing it.
    // Without charges both are skipped, and want_gradient then has no effect.
    if (api.nptchg > 0) {
        allocate_point_charge(want_gradient, ierr);
        std::copy_n(xc_coord.begin(), 4 * static_cast<std::size_t>(api.nptchg),
                    api.ptchg_coords.begin());
    }
    zarku_memory_module::with_memory_stop([&] { run_zarku(ierr); });
    raise_exception(ierr);
}

} // namespace

bool job_is_open() {
    return open_job_flag;
}

// Exchanging the report name for an empty string makes a second call harmless: the lock is
// released once, whichever of this and delete_zarku_job gets there first. The test looks at the
// report and not at open_job_flag, so a set-up that fails after taking the lock gives it up as
// well.
void job_ended() {
    open_job_flag = false;
    zarku_api.steps_need_gradient = false;
    // The report's lock goes with the job on every road out of it: a failed step's stop gives
    // up only the locks the failing call took.
    if (!zarku_api.report.empty())
        kestro::run_files::release_lock(std::exchange(zarku_api.report, std::string()));
}

void set_zarku_job(std::string_view file_prefix, Host_keywords& keywords, int natoms,
                   std::span<const int> atomic_numbers, bool reuse_dm, int& ierr) {
    auto& api = zarku_api;
    ierr = 0;
    if (open_job_flag)
        refuse("set_zarku_job was called while a job is open; delete it first");
    // Nothing of an earlier job's keyword line or file names carries over.
    api.api_mode = false;
    api.has_keywd = false;
    api.keywd = Zarku_api_type::nul_line();
    api.fqin = "";
    api.gradient_added = false;
    if (natoms < 1)
        refuse("the number of QM atoms must be at least 1: " + std::to_string(natoms));
    if (atomic_numbers.size() < static_cast<std::size_t>(natoms))
        refuse("the atomic-number list holds " + std::to_string(atomic_numbers.size()) +
               " entries for " + std::to_string(natoms) + " atoms");
    // The upper limit keeps each number a valid index into the symbol table, which run_zarku reads
    // without a further check. Zero is accepted and has the entry "XX".
    for (int a = 0; a < natoms; ++a) {
        const int z = atomic_numbers[static_cast<std::size_t>(a)];
        if (z < 0 || z > zarku_constants_module::max_atomic_number)
            refuse("atom " + std::to_string(a + 1) + " has atomic number " + std::to_string(z) +
                   "; the engine knows 0 to " +
                   std::to_string(zarku_constants_module::max_atomic_number));
    }
    const std::string_view prefix = kestro::trim_right(file_prefix);
    // The 3 stands for ".in": a prefix of 77 characters just fits the 80-character name, one of 78
    // is refused.
    if (prefix.size() + 3 > decltype(api.fqin)::size())
        refuse("the file prefix is " + std::to_string(prefix.size()) +
               " characters long; with \".in\" it must fit the " +
               std::to_string(decltype(api.fqin)::size()) + "-character input-file name");

    // Collects the distinct elements in order of first appearance: atoms 8, 1, 1 give types 8, 1
    // and ntypes 2. run_zarku relies on each type occurring in the atom list.
    std::vector<int> types;
    for (int a = 0; a < natoms; ++a) {
        const int z = atomic_numbers[static_cast<std::size_t>(a)];
        if (std::find(types.begin(), types.end(), z) == types.end())
            types.push_back(z);
    }
    // Sized for this set-up: a later job may have more atoms or elements.
    api.natoms = natoms;
    api.ntypes = static_cast<int>(types.size());
    api.atom_type_ids = types;
    api.atomic_numbers.assign(atomic_numbers.begin(), atomic_numbers.begin() + natoms);
    api.coords.assign(3 * static_cast<std::size_t>(natoms), 0.0);
    api.gradient.assign(3 * static_cast<std::size_t>(natoms), 0.0);
    api.reuse_dm = reuse_dm;
    // A job set up after an earlier one's deletion runs its own molecule set-up.
    api.first_step = true;
    api.step = 1;

    // With a shorter prefix api_mode stays false, the input name stays blank and no report is
    // locked.
    if (prefix.size() > 1) {
        api.api_mode = true;
        // Capitals come first because the searches below are case-sensitive; the host's own line
        // is changed by this.
        upcase(keywords.c, static_cast<int>(keywords.size()));
        const std::string_view line = keywords.view();
        const auto has = [line](std::string_view w) {
            return line.find(w) != std::string_view::npos;
        };
        // an MP2 line is taken too, so that the job says why it cannot run here
        if (has("HF") || has("MP2") || (has("DFT") && has("BASIS="))) {
            api.has_keywd = true;
            api.keywd = keywords;
        }
        api.fqin = std::string(prefix) + ".in";
        // The job's report is this run's: a second run in the same folder stops here.
        api.report = std::string(prefix) + ".out";
        const kestro::run_files::Run_file report[] = {{api.report, "QM report"}};
        // A non-empty answer means the lock was not obtained. The name is cleared before refusing
        // so that job_ended does not release a lock this job never held.
        if (const std::string why = kestro::run_files::lock_outputs(report); !why.empty()) {
            api.report.clear();
            refuse(why);
        }
    }

    // Raised before open_job so that the flag already stands while the job's card is being read.
    api.steps_need_gradient = true;
    zarku_memory_module::with_memory_stop([&] { open_job(api.fqin.trimmed(), api.api_mode); });
    // The step has no correlation stage: an MP2 card would get Hartree-Fock energies.
    if (zarku_method_module::zarku_method.mp2)
        stop_with_error("MP2 is not available through the job interface, whose steps return "
                        "the SCF energy; remove MP2 from the keyword line.");
    // Nor a Hessian stage: its displaced runs would move the host's atoms under it.
    for (const auto& [on, keyword] :
         {std::pair{zarku_method_module::zarku_method.freq, "FREQ"},
          std::pair{zarku_method_module::zarku_method.analyticalhess, "HESSIAN"}})
        if (on)
            stop_with_error(std::string(keyword) +
                            " is not available through the job interface, whose steps return "
                            "the energy and gradient; remove " +
                            keyword + " from the keyword line.");

    // Taken after open_job has read the card and before the first step, because run_zarku writes
    // these values back at the start of each step.
    card_integralcutoff = zarku_method_module::zarku_method.integralcutoff;
    card_primitivecutoff = zarku_method_module::zarku_method.primitivecutoff;
    // The atom and type counts go into the molecule record before its arrays are allocated.
    mol::natom = natoms;
    mol::zarku_molspec.natomtype = api.ntypes;
    mol::allocate_zarku_molspec(mol::zarku_molspec, ierr);
    raise_exception(ierr);
    open_job_flag = true;
}

// Works from api.nptchg, which must already hold the step's count. For 5 charges the record gets
// 20 position values and, if wanted, 15 gradient values set to zero. Without want_gradient
// ptchg_grad is left alone, and its being empty later tells run_zarku not to copy charge
// gradients.
void allocate_point_charge(bool want_gradient, int& ierr) {
    auto& api = zarku_api;
    ierr = 0;
    const auto n = static_cast<std::size_t>(api.nptchg);
    if (api.ptchg_coords.size() != 4 * n)
        api.ptchg_coords.assign(4 * n, 0.0);
    mol::reallocate_zarku_molspec(mol::zarku_molspec, ierr);
    raise_exception(ierr);
    if (want_gradient)
        api.ptchg_grad.assign(3 * n, 0.0);
    calc::reallocate_zarku_qm_struct(calc::zarku_qm_struct, ierr);
    raise_exception(ierr);
}

// Expects the record to hold checked coordinates and, if there are charges, arrays sized by
// allocate_point_charge. It resets the per-step settings, fills the molecule record in bohr, makes
// a guess if one is due, runs the job step and copies energy and gradients back.
void run_zarku(int& ierr) {
    namespace u = kestro::units;
    auto& api = zarku_api;
    auto& job = zarku_method_module::zarku_method;
    auto& m = mol::zarku_molspec;
    const int unit = files::ioutfile;
    ierr = 0;
    // Decided anew each step, since the host may pass charges in one step and none in the next.
    job.extcharges = api.nptchg != 0;
    job.integralcutoff = card_integralcutoff;
    job.primitivecutoff = card_primitivecutoff;

    u::write_line(unit, " ");
    u::write(unit, "(1x,A16,1x,I12)", {std::string("@ Running Step :"), api.step});
    u::write_line(unit, " ");

    if (ewald_coupling_enabled())
        zarku_lyd_module::check_lyd_charges(api.natoms);
    const double f = ewald_coupling_enabled() ? bohr_per_angstrom_ewald : bohr_per_angstrom;
    // The grid belongs to the previous geometry and is dropped before the new one is built. In
    // step 1 there is none yet to drop.
    if (api.step >= 2 && (job.dft || ewald_coupling_enabled()))
        zarku_gridpoints_module::dealloc_grid_variables(zarku_gridpoints_module::zarku_dft_grid);
    files::wrtstep = api.step;

    for (int i = 0; i < api.ntypes; ++i) {
        const int z = api.atom_type_ids[static_cast<std::size_t>(i)];
        m.atomtypesym[static_cast<std::size_t>(i)] =
            zarku_constants_module::symbol[static_cast<std::size_t>(z)];
        // Stores the position of the first atom of each type counted from 1: for atoms 8, 1, 1
        // type 8 gets 1 and type 1 gets 2. The search always succeeds because the types were drawn
        // from this same list.
        const auto first = std::find(api.atomic_numbers.begin(), api.atomic_numbers.end(), z);
        m.atomtypefirst[static_cast<std::size_t>(i)] =
            static_cast<int>(first - api.atomic_numbers.begin()) + 1;
    }
    const auto n3 = 3 * static_cast<std::size_t>(api.natoms);
    if (mol::xyz.size() != n3)
        mol::xyz.assign(n3, 0.0);
    if (m.atomicno.size() != static_cast<std::size_t>(api.natoms))
        m.atomicno.assign(static_cast<std::size_t>(api.natoms), 0);
    for (int a = 0; a < api.natoms; ++a)
        m.atomicno[static_cast<std::size_t>(a)] = api.atomic_numbers[static_cast<std::size_t>(a)];
    for (std::size_t e = 0; e < n3; ++e)
        mol::xyz[e] = api.coords[e] * f;
    // The molecule record points at the shared coordinate array and keeps no copy, so later
    // changes to mol::xyz show through it.
    m.xyz = &mol::xyz;
    // Splits the packed charges into positions and charge values; only positions are scaled. For
    // the second charge, entries 4 to 6 go to extxyz 3 to 5 and entry 7 goes to extchg 1.
    for (int k = 0; k < api.nptchg; ++k) {
        const auto sk = static_cast<std::size_t>(k);
        for (std::size_t c = 0; c < 3; ++c)
            m.extxyz[3 * sk + c] = api.ptchg_coords[4 * sk + c] * f;
        m.extchg[sk] = api.ptchg_coords[4 * sk + 3];
    }

    zarku_timer_module::begin_phase(&zarku_timer_module::Timer_phases::t_ini_guess);
    // With reuse_dm off this runs in every step; with it on, only in the first, and later steps
    // start from the density already there.
    if (api.first_step || !api.reuse_dm) {
        guess_and_molecule();
        api.first_step = false;
    }
    zarku_timer_module::end_phase(&zarku_timer_module::Timer_phases::t_ini_guess);

    // The pair tables, Schwarz bounds and Molden file of the step are made by the job step.
    run_job_step();

    const auto& q = calc::zarku_qm_struct;
    api.tot_ene = q.total_energy;
    if (job.grad) {
        for (std::size_t e = 0; e < n3; ++e)
            api.gradient[e] = q.gradient.data()[e];
        // An energy-only step leaves ptchg_grad empty even when the card computes gradients, so
        // the emptiness test prevents writing into an unallocated array.
        if (job.extcharges && api.nptchg > 0 && !api.ptchg_grad.empty())
            for (std::size_t e = 0; e < 3 * static_cast<std::size_t>(api.nptchg); ++e)
                api.ptchg_grad[e] = q.extchg_gradient.data()[e];
    }
    // Advanced last, so that the number printed and tested above is that of the running step.
    ++api.step;
}

void get_zarku_energy_gradients(std::span<const double> coords, int nptchg,
                                std::span<const double> xc_coord, double& energy,
                                std::span<double> gradients, std::span<double> ptchggrad,
                                int& ierr) {
    auto& api = zarku_api;
    ierr = 0;
    take_step_input("get_zarku_energy_gradients", coords, nptchg, xc_coord);
    const auto n3 = 3 * static_cast<std::size_t>(api.natoms);
    // Output sizes are checked before the step runs, so a short array costs no SCF and is never
    // written past its end.
    if (gradients.size() < n3)
        refuse("get_zarku_energy_gradients: the gradient array holds " +
               std::to_string(gradients.size()) + " values; " + std::to_string(api.natoms) +
               " atoms need " + std::to_string(n3));
    if (nptchg > 0 && ptchggrad.size() < 3 * static_cast<std::size_t>(nptchg))
        refuse("get_zarku_energy_gradients: the point-charge gradient array holds " +
               std::to_string(ptchggrad.size()) + " values; " + std::to_string(nptchg) +
               " point charges need " + std::to_string(3 * nptchg));
    run_checked_step(xc_coord, true);
    energy = api.tot_ene;
    std::copy(api.gradient.begin(), api.gradient.end(), gradients.begin());
    if (nptchg > 0) {
        std::copy(api.ptchg_grad.begin(), api.ptchg_grad.end(), ptchggrad.begin());
        // Swapping with an empty vector gives the memory back, which clear would not do. The
        // arrays are sized afresh at the next step with charges.
        std::vector<double>().swap(api.ptchg_coords);
        std::vector<double>().swap(api.ptchg_grad);
    }
}

void get_zarku_energy(std::span<const double> coords, int nptchg, std::span<const double> xc_coord,
                      double& energy, int& ierr) {
    auto& api = zarku_api;
    ierr = 0;
    take_step_input("get_zarku_energy", coords, nptchg, xc_coord);
    // Passing false skips allocating charge gradients; otherwise the step is the same as the one
    // with gradients.
    run_checked_step(xc_coord, false);
    energy = api.tot_ene;
    if (nptchg > 0)
        std::vector<double>().swap(api.ptchg_coords);
}

void delete_zarku_job(int& ierr) {
    auto& api = zarku_api;
    ierr = 0;
    need_open_job("delete_zarku_job");
    // The shutdown runs while the job's arrays still exist; they are freed only afterwards. The
    // open flag is left to job_ended.
    finalize(files::ioutfile, 0, 0);
    api.steps_need_gradient = false;
    if (!api.report.empty())
        kestro::run_files::release_lock(std::exchange(api.report, std::string()));
    std::vector<int>().swap(api.atom_type_ids);
    std::vector<int>().swap(api.atomic_numbers);
    std::vector<double>().swap(api.coords);
    std::vector<double>().swap(api.gradient);
}

} // namespace zarku::zarku_api_module

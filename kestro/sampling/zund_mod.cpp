/*
 * Passes the engine's own arrays to a free-energy library loaded at run time, which works on them
 * in place. zund_init opens the library and describes the system to it; zund_step, which needs
 * that done first, makes the Monte Carlo attempt, asks for the forces and puts back a switch the
 * library has saved. The two sides share the zund_ variables of the header through their
 * addresses. Arrays are checked after each of the three library calls, and a failure ends the run
 * with a message on unit 6 and status 1.
 */
#include "kestro/sampling/zund_mod.h"

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/gb_models.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/methods/zund_options.h"
#include "lib/mexit.h"
#include "lib/process_env.h"
#include "lib/units.h"
#include "zund_loader/zund_loader.h"

namespace kestro::zund_mod {

namespace {

namespace mm = memory_module;
namespace names = mdin_zund_dat_mod;
constexpr int out = 6;

// Does not return, so callers can go on as if the condition they tested holds, as library() does
// when it dereferences its pointer.
[[noreturn]] void stop(const std::string& message) {
    units::write_line(out, "| ERROR:   " + message);
    mexit(out, 1);
}

const Zund_entry_points& library() {
    const Zund_entry_points* e = zund_loader_entry_points();
    if (e == nullptr)
        stop("the free-energy library is not loaded");
    return *e;
}

// A name without trailing blanks, with a NUL.
std::vector<char> c_text(std::string_view name) {
    const std::string_view t = trim_right(name);
    std::vector<char> c(t.begin(), t.end());
    c.push_back('\0');
    return c;
}

// What the library hands back must be usable by the integration.
void check_finite(const char* call, std::int32_t natom, const double* x, const double* f,
                  const double* v) {
    const auto n = 3 * static_cast<std::size_t>(natom);
    const struct {
        const double* values;
        const char* what;
    } arrays[] = {{x, "coordinate"}, {f, "force"}, {v, "velocity"}};
    for (const auto& a : arrays) {
        if (a.values == nullptr)
            continue;
        for (std::size_t k = 0; k < n; ++k)
            if (!std::isfinite(a.values[k]))
                stop(std::string("the free-energy library call ") + call + " left a non-finite " +
                     a.what + " of atom " + std::to_string(k / 3 + 1));
    }
}

} // namespace

void zund_init(std::int32_t natom, double beta, double* mass, double* x, double* f, double* v,
               double* box) {
    // Clears what an earlier set-up may have left. In the two saved switches zero means that
    // nothing is waiting to be restored.
    zund_lambdamol = zund_lambdarest = zund_softcore_scale = 0;
    zund_save_pme = zund_save_gb = 0;
    // The finiteness test is needed as well as the sign test: a NaN compares false with 0, and a
    // zero temperature makes 1/kT infinite.
    if (!std::isfinite(beta) || beta <= 0)
        stop("zund_do_calc > 0 needs a positive temp0: the library works at beta = 1/kT");
    const std::optional<std::string> path = process_env::environment("ZUND_LIBRARY");
    if (!path || path->empty())
        stop("zund_do_calc > 0 needs the free-energy library named by the environment variable "
             "ZUND_LIBRARY, which is not set");
    if (zund_loader_open(path->c_str()) != 0)
        stop("the free-energy library ZUND_LIBRARY = " + *path +
             " cannot be loaded: " + zund_loader_error());
    // The library gets the addresses of the switches before its init call, so a value it saves
    // there is seen by zund_step.
    zund_loader_share_switches(&zund_save_pme, &zund_save_gb);

    std::vector<char> param = c_text(names::zund_paramfile.view());
    std::vector<char> log = c_text(names::zund_logfile.view());
    std::vector<char> model_in = c_text(names::zund_model_infile.view());
    std::vector<char> model_out = c_text(names::zund_model_outfile.view());
    const auto& m = mm::memory;
    // The library takes its scalars by address. Handing over local copies means that a write
    // through these pointers cannot change the engine's own counts.
    std::int32_t n = natom, nres = m.nres, nmol = run_options::mdi.nspm, ntypes = m.ntypes;
    std::int32_t zero = 0, one = 1, zero_last = 0, nstlim = run_options::mdi.nstlim;
    // Runs without the Ewald set-up (generalized Born, vacuum) hold their cut-off only in the
    // run options, squared.
    double cut = ewald::unitcell.cutoffnb > 0.0 ? ewald::unitcell.cutoffnb
                                                : std::sqrt(run_options::boxr.cut);
    // The views are contiguous: the library works on the engine's own arrays.
    library().init(&n, &nres, &nmol, mm::residue_pointer.data(), mm::atoms_per_molecule.data(),
                   mass, mm::atom_name.data()->data(), mm::residue_label.data()->data(), &ntypes,
                   &cut, mm::atom_type_index.data(), mm::nonbonded_parm_index.data(),
                   mm::charge.data(), x, f, v, box, parms::cn1.data(), parms::cn2.data(),
                   &zund_lambdamol, &zund_lambdarest, &zund_softcore_scale, &beta, &zero, &one,
                   &nstlim, mm::number_excluded_atoms.data(), mm::excluded_atoms_list.data(),
                   param.data(), log.data(), model_in.data(), model_out.data(), &zero_last, 4, 4,
                   param.size(), log.size(), model_in.size(), model_out.size());
    check_finite(ZUND_INIT, natom, x, f, v);
}

// The attempt comes before the force call, so the forces are worked out for the coordinates and
// box it leaves behind. beta and step are parameters by value; the addresses passed on are those
// of this call's copies.
void zund_step(std::int32_t natom, std::int32_t step, double beta, double* x, double* f, double* v,
               double epot_no_pme, double epot_pme, double* box) {
    // Chosen before any restoring below, with the switch as it stands on entry.
    double e = ewald::ewcntrl.use_pme != 0 ? epot_pme : epot_no_pme;
    const Zund_entry_points& lib = library();
    lib.mcattempt(x, f, v, box, &zund_base_epot, &zund_mc_done, &beta, &zund_base_evdw,
                  &zund_base_eelec);
    check_finite(ZUND_MCATTEMPT, natom, x, f, v);
    double zero = 0;
    std::int32_t n = natom, zero_i = 0;
    lib.forces(x, f, box, &zund_dvdl, &e, &zero, &beta, &step, &zero_i, &n, &zund_calc_velmo);
    check_finite(ZUND_FORCES, natom, x, f, v);
    // At most one switch is restored per call, the Ewald one first. The value is checked before it
    // is used, and the saved copy is then zeroed so that the next step does not restore it again.
    if (zund_save_pme != 0) {
        if (zund_save_pme != 1)
            stop("the free-energy library saved use_pme = " + std::to_string(zund_save_pme) +
                 ", which is not 0 or 1");
        ewald::ewcntrl.use_pme = zund_save_pme;
        zund_save_pme = 0;
    } else if (zund_save_gb != 0) {
        if (!known_gb_model(zund_save_gb))
            stop("the free-energy library saved igb = " + std::to_string(zund_save_gb) +
                 ", which is not a solvent model (1, 2, 5, 6, 7, 8 or 10)");
        run_options::mdi.igb = zund_save_gb;
        zund_save_gb = 0;
    }
}

} // namespace kestro::zund_mod

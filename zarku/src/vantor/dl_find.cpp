/*
 * Runs one optimisation job for an engine handed in, from reading its input to clearing up.
 * dl_find registers the engine, asks it for its array sizes, and lets vnt_read_in have it fill
 * temporary arrays and options, which are checked and passed on to the global run record. vnt_task
 * then does the optimisation, and the record and stored data are released. The state lives in
 * module globals, so jobs must run one after another, and vnt_read_in works only while an engine
 * is registered.
 */
#include "zarku/src/vantor/dl_find.h"

#include <algorithm>
#include <string>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_conint.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_store.h"
#include "zarku/src/vantor/vnt_task.h"
#include "zarku/src/vantor/vnt_time.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

using vnt_global::glob;
constexpr int out = vnt_global::stdout_unit;

// The engine of this job for the callbacks, also when the job ends through a failure.
class Running_engine {
public:
    // Only the address is registered, so the engine must outlive this object.
    explicit Running_engine(Vnt_engine& engine) { vnt_engine::set_current(&engine); }
    // Also runs while an exception unwinds, so no pointer to a finished job's engine stays behind.
    ~Running_engine() { vnt_engine::set_current(nullptr); }
    // Destroying a copy would clear the registration while the job still runs.
    Running_engine(const Running_engine&) = delete;
    Running_engine& operator=(const Running_engine&) = delete;
};

void size_line(std::string_view label, std::int32_t value) {
    kestro::units::write(out, "(a,i6)", {label, value});
}

// "**", the text centred in 67 columns, "**".
std::string framed(std::string_view text) {
    // The 21 dashes get (67 - 21) / 2 = 23 blanks on the left and the rest on the right. An odd
    // blank goes to the right, and text longer than 67 characters is cut.
    const std::size_t inner = 67;
    const std::size_t left = text.size() < inner ? (inner - text.size()) / 2 : 0;
    std::string line = "**" + std::string(left, ' ') + std::string(text);
    line.resize(2 + inner, ' ');
    return line + "**";
}

// "**", blanks to the column given, the text, blanks to the frame, "**".
std::string framed_at(std::size_t blanks, std::string_view text) {
    std::string line = "**" + std::string(blanks, ' ') + std::string(text);
    // 69 is the opening "**" plus the 67 inner columns, so the line closes at 71 like those of
    // framed.
    line.resize(69, ' ');
    return line + "**";
}

} // namespace

void vnt_printheader() {
    using kestro::units::write_line;
    const std::string stars(71, '*');
    const std::string empty = framed("");
    const std::string dashes = framed(std::string(21, '-'));
    write_line(out, "");
    write_line(out, stars);
    write_line(out, empty);
    write_line(out, dashes);
    write_line(out, framed_at(30, "VANTOR"));
    write_line(out, framed_at(23, "Geometry Optimisation"));
    write_line(out, dashes);
    write_line(out, empty);
    write_line(out, framed("Geometry optimiser of the QM engine,"));
    write_line(out, framed("written by the developers of this suite"));
    write_line(out, empty);
    write_line(out, framed("Reference: the documentation of this suite"));
    write_line(out, empty);
    write_line(out, framed_at(3, "Please include this reference in published work using VANTOR."));
    write_line(out, empty);
    write_line(out, framed("Distributed with this suite under its licence"));
    std::string version(30, ' ');
    vnt_util::vnt_svnversion(version);
    // Brought back to 30 characters whatever length came back, because the frame needs 27 + 10 +
    // 30 = 67 inner columns.
    version.resize(30, ' ');
    write_line(out, "**" + std::string(27, ' ') + "Revision: " + version + "**");
    write_line(out, empty);
    write_line(out, stars);
    write_line(out, "");
    kestro::units::flush(out);
}

void vnt_read_in(std::int32_t nvarin, std::int32_t nvarin2, std::int32_t nspec,
                 std::int32_t master) {
    using namespace vnt_allocate;
    Vnt_engine* engine = vnt_engine::current();
    vnt_global::pi = 3.141592653589793;
    vnt_time::time_init();
    vnt_constants::vnt_constants_init();
    vnt_time::clock_start("TOTAL");
    if (nvarin < 1)
        vnt_fail("A positive number of variables is needed");
    // The engine is used without a further test below, so this relies on vnt_fail not returning.
    if (!engine)
        vnt_fail("vnt_read_in: no engine to read the parameters from");

    Real1 coords, coords2;
    Int1 spec;
    allocate_r1(coords, nvarin);
    // At least one element even for a size of zero, so p.nvarin2 and p.nspec can be 1 where the
    // argument is 0. The size checks below therefore compare the arguments.
    allocate_r1(coords2, std::max(1, nvarin2));
    allocate_i1(spec, std::max(1, nspec));
    // Defaults come before get_params, so the engine need only set what it wants to differ.
    vnt_global::vnt_default_init(nspec, spec.flat());

    Vnt_params p;
    p.nvarin = nvarin;
    p.nvarin2 = static_cast<std::int32_t>(coords2.size());
    p.nspec = static_cast<std::int32_t>(spec.size());
    p.coords = coords.flat();
    p.coords2 = coords2.flat();
    p.spec = spec.flat();
    engine->get_params(p);
    if (p.status != 0)
        vnt_fail("Failed to read parameters");
    if (glob.ntasks < 1) {
        kestro::units::write(out, "(a,i6)", {"glob%ntasks = ", glob.ntasks});
        vnt_fail("Number of task farms must be positive");
    }
    vnt_make_taskfarm(p.task_farm_flag);
    // Only the value 1 switches a flag on; any other number counts as off.
    glob.atom_input = p.atom_flag == 1;
    glob.coords2_relative = p.coords2_relative_flag == 1;
    glob.mass_weight = p.mass_weight_flag == 1;
    glob.esp_fit = p.esp_fit_flag == 1;
    if (glob.imultistate > 1 && p.coupling_flag == 1)
        glob.needcoupling = true;
    vnt_global::vnt_default_set(nvarin);

    const std::int32_t nat = nvarin / 3;
    // Three atoms with nz = 3 and no constraints or connections need 3 + 3 + 0 + 0 + 3 = 9
    // entries. The sum is taken in 64 bits so that large counts cannot wrap into a match.
    const std::int64_t spec_wanted =
        std::int64_t{nat} + p.nz + 5LL * glob.ncons + 2LL * glob.nconn + nat;
    if (nspec != spec_wanted) {
        size_line("nspec ", nspec);
        size_line("nat   ", nat);
        size_line("nz    ", p.nz);
        size_line("ncons ", glob.ncons);
        size_line("nconn ", glob.nconn);
        kestro::units::write_line(out, "nspec should be: nat + nz + 5*ncons + 2*nconn + nat");
        vnt_fail("Inconsistent size of array spec - interface error");
    }
    if (glob.atom_input) {
        const std::int64_t wanted =
            3LL * p.nframe * nat + std::int64_t{p.nweight} + p.nmass + p.n_po_scaling;
        // Checking the sum alone is not enough, since a wrong nweight could be offset by a wrong
        // nmass or a negative n_po_scaling. With 3 atoms, one frame, weights and masses, the sum
        // is 9 + 3 + 3 = 15.
        if (nvarin2 != wanted || (p.nweight != 0 && p.nweight != nat) ||
            (p.nmass != 0 && p.nmass != nat) || p.n_po_scaling < 0) {
            size_line("nvarin2      ", nvarin2);
            size_line("nframe       ", p.nframe);
            size_line("nat          ", nat);
            size_line("nweight      ", p.nweight);
            size_line("nmass        ", p.nmass);
            size_line("n_po_scaling ", p.n_po_scaling);
            kestro::units::write_line(
                out, "varin2 should be: nframe*nat*3 + nweight + nmass + n_po_scaling");
            kestro::units::write_line(out, "nweight should be either 0 or nat");
            kestro::units::write_line(out, "nmass should be either 0 or nat");
            vnt_fail("Inconsistent size of array coords2 - interface error");
        }
    }
    if (glob.imultistate > 0)
        vnt_conint_check_consistency();
    // Comes after get_params, which may set the print levels itself and would otherwise undo the
    // silencing.
    if (master == 0) {
        vnt_global::printl = -2;
        vnt_global::printf = -2;
    } else if (vnt_global::printl > 1) {
        vnt_printheader();
    }

    vnt_global::Glob_input in;
    in.nvarin = nvarin;
    in.nvarin2 = nvarin2;
    in.nspec = nspec;
    in.coords = coords.flat();
    in.coords2 = coords2.flat();
    in.spec = spec.flat();
    in.nz = p.nz;
    in.nframe = p.nframe;
    in.nmass = p.nmass;
    in.nweight = p.nweight;
    in.n_po_scaling = p.n_po_scaling;
    // The input holds views into the temporary arrays, so this call must come before they are
    // freed.
    vnt_global::vnt_allocate_glob(in);

    deallocate_r1(coords);
    deallocate_r1(coords2);
    deallocate_i1(spec);
    // The counters are global and would otherwise carry on from an earlier job in the same
    // process.
    vnt_stat::stat.energy_cycles = 0;
    vnt_stat::stat.energy_calls = 0;
    vnt_stat::vnt_stat_reset();
    vnt_store::store_initialise();
}

void dl_find(int& ierr, int master, Vnt_engine& engine) {
    const Running_engine running(engine);
    glob.fail_count = 0;
    // Asked first, because vnt_read_in allocates the arrays the engine fills from these numbers.
    const Vnt_engine::Sizes sizes = engine.sizes();
    vnt_read_in(sizes.nvarin, sizes.nvarin2, sizes.nspec, master);
    vnt_task(ierr);
    vnt_global::vnt_deallocate_glob();
    vnt_formstep_set_tsmode(1, -2, {});
    vnt_store::store_delete_all();
    // Closes the clock that vnt_read_in started.
    vnt_time::clock_stop("TOTAL");
}

} // namespace zarku

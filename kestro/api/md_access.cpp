/*
 * Turns a caller's settings text into a dynamics run ready to start, and lends out the engine's
 * arrays for it. The text is read straight onto the engine's global option records; a refused read
 * is undone from a snapshot of the bound storage. Accepted settings then go through the
 * second-pass rules, velocity and self-guided set-up, scratch sizing, and output locking and
 * opening, in that order. Scratch vectors and the lock mark live at namespace scope, so they
 * outlast a call and are shared by setting options, fetching arrays and closing files. Fetch the
 * arrays after setting the options, since that step may move the scratch storage.
 */
#include "kestro/api/md_access.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestro/api/lifecycle.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/option_ranges.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sgld_options.h"
#include "kestro/input/cntrl_group.h"
#include "kestro/input/option_checks.h"
#include "kestro/input/option_pass.h"
#include "kestro/input/second_pass.h"
#include "kestro/md/sgld.h"
#include "kestro/output/dump_files.h"
#include "kestro/output/velocities.h"
#include "kestro/terms/restraint_terms.h"
#include "lib/random.h"
#include "lib/run_files.h"
#include "lib/units.h"

namespace kestro::kestro_api {
namespace {

namespace mm = memory_module;
namespace fio = file_io_dat;
using run_options::mdi;
using run_options::mdr;

// Works as an allow-list: a cntrl key missing here never enters the run's group. The array length
// must follow the entries, because a length too large would pad the list with empty names.
constexpr std::array<std::string_view, 43> run_keys = {
    "nstlim",    "dt",     "t",      "irest",  "nscm",      "nsnb",   "nrespa",  "vlimit",
    "tempi",     "ig",     "ntpr",   "ntwx",   "ntwv",      "ntwf",   "ntwe",    "ntwr",
    "ntave",     "ntwprt", "ioutfm", "ntxo",   "isynctraj", "iwrap",  "ischeme", "ithermostat",
    "therm_par", "ntt",    "temp0",  "tautp",  "gamma_ln",  "vrand",  "nchain",  "isgld",
    "isgsta",    "isgend", "sgtype", "sgsize", "tsgavg",    "tsgavp", "sgft",    "sgff",
    "sgfg",      "tempsg", "sgmask"};

// The cntrl keys of a run, bound where the option file's reader binds them, and the file names.
option_group::Group run_group(Cntrl_locals& locals) {
    // The bindings hold addresses, some of which may lie in `locals`, so the caller has to keep
    // `locals` alive as long as the returned group. A listed key that cntrl_group does not bind is
    // skipped without a message.
    const option_group::Group all = cntrl_group(locals);
    option_group::Group g("cntrl");
    for (const std::string_view key : run_keys)
        if (const option_group::Binding* b = all.find(key))
            g.add(*b);
    g.add("mdinfo", fio::mdinfo)
        .add("mdcrd", fio::mdcrd)
        .add("mdvel", fio::mdvel)
        .add("mdfrc", fio::mdfrc)
        .add("mden", fio::mden)
        .add("restrt", fio::restrt);
    return g;
}

// The first value out of range, or an empty text.
std::string out_of_range(std::int32_t natom) {
    // The checks read the option records, not the text, so a value already out of range before the
    // call is refused too, even if the settings never mention it.
    const std::pair<const char*, double> reals[] = {{"dt", mdr.dt},
                                                    {"t", mdr.t},
                                                    {"tempi", mdr.tempi},
                                                    {"temp0", mdr.temp0},
                                                    {"vlimit", mdr.vlimit},
                                                    {"tautp", mdr.tautp},
                                                    {"gamma_ln", mdr.gamma_ln},
                                                    {"therm_par", md_scheme::therm_par}};
    for (const auto& [key, value] : reals)
        if (std::string why = option_ranges::refusal("cntrl", key, value); !why.empty())
            return why;
    struct Int {
        const char* name;
        std::int32_t value, lo, hi;
    };
    // Both bounds are inclusive, and those set to natom depend on the system: with natom 100,
    // ntwprt = 100 passes and 101 is reported as out of range.
    const Int ints[] = {{"nstlim", mdi.nstlim, 0, INT32_MAX},
                        {"nscm", mdi.nscm, 0, INT32_MAX},
                        {"nrespa", mdi.nrespa, 1, INT32_MAX},
                        {"ntwprt", fio::ntwprt, 0, natom},
                        {"ntave", fio::ntave, 0, INT32_MAX},
                        {"ntpr", fio::ntpr, 0, INT32_MAX},
                        {"ntwe", fio::ntwe, 0, INT32_MAX},
                        {"ntwx", fio::ntwx, 0, INT32_MAX},
                        {"ntwv", fio::ntwv, -1, INT32_MAX},
                        {"ntwf", fio::ntwf, -1, INT32_MAX},
                        {"isgsta", sgld::isgsta, 0, natom},
                        {"isgend", sgld::isgend, 0, natom},
                        {"iwrap", mdi.iwrap, 0, 1}};
    for (const Int& i : ints)
        if (i.value < i.lo || i.value > i.hi)
            return std::string(i.name) + " = " + std::to_string(i.value) + " is out of range";
    if (mdi.iwrap > 0 && run_options::boxi.ntb == 0)
        return "iwrap = 1 needs a periodic box";
    if (std::string les = option_checks::les_wrap_refusal(); !les.empty())
        return les;
    if (std::string sg = option_checks::sgld_range_refusal(natom); !sg.empty())
        return sg;
    return {};
}

// The values a group's keys are bound to, kept as they are. A refused read puts them back from
// here, not by reading the group written as text: that reading is held to the range table and
// would stop half-way at a value set outside it (by the engine or a caller), leaving part of the
// refused settings in place.
class Bound_values {
public:
    explicit Bound_values(const option_group::Group& g) {
        for (const option_group::Binding& b : g.bindings())
            for (std::size_t i = 0; i < b.count(); ++i) {
                // A key may bind several elements, `stride` bytes apart: with stride 8, element 2
                // lies 16 bytes past the base. Strings are copied as objects, since putting back
                // their raw bytes could revive a pointer to a buffer freed by a later assignment.
                std::byte* p = b.base + static_cast<std::ptrdiff_t>(i) * b.stride;
                if (b.kind == option_group::Kind::string)
                    strings_.emplace_back(reinterpret_cast<std::string*>(p),
                                          *reinterpret_cast<const std::string*>(p));
                else
                    bytes_.emplace_back(p, std::vector<std::byte>(p, p + width(b)));
            }
    }
    void restore() const {
        // Writes to the addresses recorded at construction, so the bound storage must still exist.
        for (const auto& [p, held] : bytes_)
            std::copy(held.begin(), held.end(), p);
        for (const auto& [p, held] : strings_)
            *p = held;
    }

private:
    static std::size_t width(const option_group::Binding& b) {
        switch (b.kind) {
        case option_group::Kind::real64:
            return sizeof(double);
        case option_group::Kind::boolean:
            return sizeof(bool);
        case option_group::Kind::text:
            return b.text_len;
        // Remaining kinds are saved as four bytes; a new kind of another width needs its own case,
        // or its restore would be partial.
        default:
            return sizeof(std::int32_t);
        }
    }
    std::vector<std::pair<std::byte*, std::vector<std::byte>>> bytes_;
    std::vector<std::pair<std::string*, std::string>> strings_;
};

std::vector<double> xr_scratch, tma_scratch;
std::vector<std::int32_t> skip_scratch;
// The mark of the locks md_options took on its outputs, while they are open.
std::optional<std::uint64_t> output_locks;

} // namespace

bool read_md_settings(std::string_view settings, std::int32_t natom, std::string& message) {
    Cntrl_locals locals;
    cntrl_local_defaults(locals);
    const option_group::Group g = run_group(locals);
    // Taken before the read, because a read that fails midway may already have stored some keys.
    const Bound_values before(g);
    const option_group::Result r = option_group::read_text(settings, g);
    if (r.ok())
        message = out_of_range(natom);
    else if (r.status == option_group::Status::not_found)
        message = "no &cntrl group in the settings";
    else
        message = r.message;
    // An empty message is the success signal; out_of_range assigns one when its checks pass, which
    // also clears old text the caller left in `message`.
    if (message.empty())
        return true;
    before.restore();
    return false;
}

void md_options(std::string_view settings, std::int32_t& ierr) {
    ierr = 1;
    if (is_setup_ != 1) {
        units::write_line(6, " md_options: no system is set up");
        return;
    }
    // Has to come before the new lock mark is stored, which would otherwise overwrite the earlier
    // call's mark and leave its locks unreleased.
    md_close_files();
    fio::initialize_fnames();
    // The snapshot is taken after ntwr is zeroed, so a refused read restores 0, not the old value.
    // With ntwr 500 before the call, this copy is what brings 500 back.
    const std::int32_t ntwr_before = fio::ntwr;
    fio::ntwr = 0; // not given: one restart at the end, as the option file's default
    std::string message;
    if (!read_md_settings(settings, mm::memory.natom, message)) {
        fio::ntwr = ntwr_before;
        units::write_line(6, " md_options: " + message);
        return;
    }
    if (fio::owrite.blank())
        fio::owrite = "R";
    if (fio::facc.blank())
        fio::facc = "W";
    option_pass::restart_interval();
    second_pass::centre_of_mass_removal();
    second_pass::run_start_mode();
    // The seed is settled before either vxrset call below reads mdi.ig.
    second_pass::random_seed();

    const std::size_t natom = static_cast<std::size_t>(mm::memory.natom);
    if (mdi.irest == 0) {
        random::vxrset(mdi.ig);
        setvel(mdi.natom_md, mm::velocity.data(), mm::massinv.data(), mdr.tempi, 0, 0.0);
        if (mm::memory.ibelly > 0)
            bellyf(mm::memory.natom, mm::belly_group.data(), mm::velocity.data());
    }
    // Reseeding makes the run's stream independent of how many numbers the velocity draw used:
    // with ig = 71277, velocities come from 71277 and the run starts from 71278, restart or not.
    random::vxrset(mdi.ig + 1);
    if (sgld::isgld > 0)
        sgld::psgld(mm::memory.natom, sgld::topology_from_memory(), {mm::mass.data(), natom},
                    {mm::coordinate.data(), 3 * natom}, {mm::velocity.data(), 3 * natom}, 0);
    xr_scratch.assign(3 * natom + 3, 0.0);
    skip_scratch.assign(2 * natom + 2, 0);
    // At least one element, even with nspm 0, because md_arrays takes an empty vector to mean that
    // it was not yet made.
    tma_scratch.assign(static_cast<std::size_t>(std::max(mdi.nspm, 1)), 0.0);
    // The outputs judged and locked as the program does, before any is opened.
    output_locks = run_files::lock_mark();
    if (const std::string why = library_output_refusal(); !why.empty()) {
        units::write_line(6, " md_options: " + why);
        // Dropping the mark along with the locks keeps a later md_close_files from releasing them
        // a second time.
        run_files::release_locks_since(*output_locks);
        output_locks.reset();
        return;
    }
    open_dump_files();
    ierr = 0;
}

Md_arrays md_arrays() {
    if (is_setup_ != 1)
        return {};
    Md_arrays a;
    a.xx = mm::x.data();
    a.ix = mm::ix.data();
    a.ih = mm::ih.data();
    a.ipairs = ipairs.data();
    a.x = mm::coordinate.data();
    a.winv = mm::massinv.data();
    a.amass = mm::mass.data();
    a.f = mm::frc.data();
    a.v = mm::velocity.data();
    a.vold = mm::velocity_old.data();
    a.xc = mm::ref_coordinate.data();
    a.conp = mm::conp.data();
    a.nsp = mm::atoms_per_molecule.data();
    a.natom = mm::memory.natom;
    // natom is widened before the multiplication so that it cannot overflow 32 bits, and a
    // negative iscale counts as 0. With natom 100 and iscale 2 this gives 302.
    a.nvalues = 3 * std::int64_t{a.natom} + std::max(restraints::nmr1.iscale, 0);
    const std::size_t natom = static_cast<std::size_t>(a.natom);
    // Covers a call without md_options before it. Storage that is large enough is left alone, so
    // pointers handed out earlier stay valid and the contents are kept.
    if (xr_scratch.size() < 3 * natom + 3)
        xr_scratch.assign(3 * natom + 3, 0.0);
    if (skip_scratch.size() < 2 * natom + 2)
        skip_scratch.assign(2 * natom + 2, 0);
    if (tma_scratch.empty())
        tma_scratch.assign(static_cast<std::size_t>(std::max(mdi.nspm, 1)), 0.0);
    a.xr = xr_scratch.data();
    a.skip = skip_scratch.data();
    a.tma = tma_scratch.data();
    return a;
}

void md_close_files() {
    // Files are closed while their locks are still held. With no mark stored, the lock release is
    // skipped, so calling this repeatedly or before md_options is allowed.
    close_dump_files();
    if (output_locks)
        run_files::release_locks_since(*output_locks);
    output_locks.reset();
}

Md_result md_result() {
    // Filled by position, so the order must match the fields of Md_result; report_value supplies
    // the average temperature.
    return {mdr.t, mdr.report_value, mdi.start_mode};
}

} // namespace kestro::kestro_api

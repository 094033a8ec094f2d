/*
 * Reads the extpot options and readies the outside program they name. TOVK is started with its
 * file at once, MBX is merely recorded, and ZARKU gets a job built from a keyword line and the
 * atomic numbers. The library is reached through the function table outside, whose real entries
 * library_calls supplies. The variable program records the choice, and external_cleanup goes by it
 * to decide whether there is a job to end.
 */
#include "kestro/qmmm/external_options.h"

#include <algorithm>
#include <cctype>

#include "kestro/core/memory.h"
#include "kestro/core/option_group.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "tovk/context.h"
#include "zarku/src/modules/zarku_api.h"

namespace kestro::external_module {

namespace {

namespace mm = memory_module;
namespace za = zarku::zarku_api_module;

constexpr int log_unit = 6;
constexpr int mdin_unit = 5;

[[noreturn]] void stop(const std::string& line) {
    units::write_line(log_unit, line);
    mexit(log_unit, 1);
}

std::string upper(std::string_view s) {
    std::string u(s);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

void set_job(std::string_view prefix, Fixed_text<256>& line, int natom,
             std::span<const int> numbers, bool reuse_dm, int& ierr) {
    za::set_zarku_job(prefix, line, natom, numbers, reuse_dm, ierr);
}

void energy_gradients(std::span<const double> crd, double& energy, std::span<double> gradient,
                      int& ierr) {
    za::get_zarku_energy_gradients(crd, 0, {}, energy, gradient, {}, ierr);
}

void fill_atomic_numbers(const std::int32_t* ix) {
    const std::int32_t natom = mm::memory.natom;
    atomic_numbers.assign(natom, 0);
    // ix is a plain pointer counted from 0, so the flag at 1-based position atomicnumber_off is
    // one entry lower. Testing the offset first avoids reading before the array.
    const bool listed = mm::memory.atomicnumber_off > 0 && ix[mm::memory.atomicnumber_off - 1] == 1;
    for (std::int32_t i = 1; i <= natom; ++i) {
        if (listed)
            atomic_numbers[i - 1] = mm::atomicnumber(i);
        else
            qmmm_module::get_atomic_number(mm::atom_name(i).view(), mm::mass(i),
                                           atomic_numbers[i - 1]);
    }
}

} // namespace

Outside_calls library_calls() {
    // The entries must stand in the order of the members of Outside_calls.
    return {tovk_init_,       tovk_frccalc_,        set_job,
            energy_gradients, za::delete_zarku_job, za::job_is_open};
}

std::string zarku_keyword_line() {
    // Keywords given by the user replace the whole line, so method, basis, charge and mult then
    // have no effect on it.
    if (!keywords.blank())
        return std::string(keywords.trimmed());
    const std::string m(method.trimmed());
    // Method b3lyp with basis 6-31g*, charge 0 and mult 1 gives "DFT b3lyp BASIS=6-31g* CHARGE=0
    // MULT=1 GRADIENT". Method hf, in either case, gets no DFT in front.
    const std::string line = m + " BASIS=" + std::string(basis.trimmed()) +
                             " CHARGE=" + std::to_string(charge) + " MULT=" + std::to_string(mult) +
                             " GRADIENT";
    return upper(m) == "HF" ? line : "DFT " + line;
}

void external_init(std::int32_t* ix, Word4* /*ih*/, double* /*x*/) {
    // The defaults are set anew on every call, since options absent from the input would otherwise
    // keep the values of an earlier system.
    extprog = "";
    json = "";
    outfprefix = "zarku";
    method = "";
    basis = "";
    charge = 0;
    mult = 1;
    keywords = "";
    program = Program::none;
    option_group::Group g("extpot");
    g.add("extprog", extprog)
        .add("json", json)
        .add("outfprefix", outfprefix)
        .add("method", method)
        .add("basis", basis)
        .add("charge", charge)
        .add("mult", mult)
        .add("keywords", keywords);
    units::rewind(mdin_unit);
    const option_group::Result r = option_group::read(mdin_unit, g);
    // A missing group is told apart from a faulty one, which has a reader's message to pass on.
    if (r.status == option_group::Status::not_found)
        stop("ERROR: Could not find the namelist extpot in the mdin file");
    if (!r.ok())
        stop("ERROR: reading the namelist extpot: " + r.message);

    const std::string prog = upper(extprog.trimmed());
    if (prog == "TOVK") {
        program = Program::tovk;
        const std::string path(json.trimmed());
        outside.tovk_init(path.c_str());
        // Leaves before the atomic numbers are filled, so this choice doesn't refresh
        // atomic_numbers.
        return;
    }
    fill_atomic_numbers(ix);
    if (prog == "MBX") {
        program = Program::mbx; // no MBX library in this build: the term adds nothing
        return;
    }
    if (prog != "ZARKU")
        stop("ERROR: External program " + std::string(extprog.trimmed()) +
             " is not valid! Please set a valid value in the extprog flag");
    // Keywords alone are enough; without them both method and basis are required, and each has its
    // own message.
    if (keywords.blank() && method.blank())
        stop("ERROR: Please specify the keywords flag or method and basis"
             " flags for ZARKU in the extpot namelist!");
    if (keywords.blank() && basis.blank())
        stop("ERROR: Please specify the basis set for ZARKU using the"
             " basis flag in the extpot namelist!");
    Fixed_text<256> line(zarku_keyword_line());
    int ierr = 0;
    // A job left by an earlier system was built for its atoms: a new one replaces it.
    if (outside.job_open())
        outside.delete_job(ierr);
    // Skipped if deleting the old job failed; ierr then still holds that failure and leads to the
    // same stop below.
    if (ierr == 0)
        outside.set_job(outfprefix.trimmed(), line, mm::memory.natom, atomic_numbers, true, ierr);
    if (ierr != 0)
        stop("ERROR: setting up Zarku in setZarkuJob at external");
    if (za::zarku_api.gradient_added)
        units::write_line(log_unit, "| &extpot keywords ask for no gradient: GRADIENT is added to "
                                    "the QM job, as the forces need it");
    // Set last, once the job exists, because external_cleanup takes this value to mean that there
    // is a job to delete.
    program = Program::zarku;
}

void external_cleanup() {
    if (program != Program::zarku)
        return;
    int ierr = 0;
    outside.delete_job(ierr);
    if (ierr != 0)
        stop("ERROR: ending Zarku in deleteZarkuJob at external");
    // With the choice cleared, a second call returns at the first test instead of deleting the job
    // twice.
    program = Program::none;
}

} // namespace kestro::external_module

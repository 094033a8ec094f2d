// The dprc, extpot and zarku option groups read from the option file on unit 5, with the outside
// programs replaced by stand-ins that do nothing.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/core/memory.h"
#include "kestro/qmmm/dprc.h"
#include "kestro/qmmm/external_options.h"
#include "kestro/qmmm/zarku_module.h"
#include "lib/units.h"

using namespace kestro;
namespace ext = kestro::external_module;

// Reads one input file on unit 5 as three option groups in turn: dprc, then external_init's, then
// zarku. Before the first read the hooks to outside programs are replaced, so set-up runs without
// starting any. The two keyword lines are built from what was read and then dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static initialiser runs once, so the hooks are replaced on the first call and stay so. The
    // job hooks set ierr to 0, which lets the callers carry on, and job_open answers that no job
    // is open.
    static const bool quiet = [] {
        ext::outside.tovk_init = [](const char*) { return 0; };
        ext::outside.set_job = [](std::string_view, Fixed_text<256>&, int, std::span<const int>,
                                  bool, int& ierr) { ierr = 0; };
        ext::outside.delete_job = [](int& ierr) { ierr = 0; };
        ext::outside.job_open = [] { return false; };
        return true;
    }();
    (void)quiet;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "engine_groups");
    const std::string log = fuzz::scratch_file("", "engine_groups_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    memory_module::memory.natom = 0;
    static dprcmod::Dprc_type record;
    fuzz::guarded([] { dprcmod::dprc_type_read_mdin(5, record); });
    std::int32_t ix[2] = {0, 0};
    fuzz::guarded([&] { ext::external_init(ix, nullptr, nullptr); });
    // external_init chooses the program from the input, so this line is built only when zarku was
    // picked.
    if (ext::program == ext::Program::zarku)
        (void)ext::zarku_keyword_line();
    static zarku_module::Zarku_nml_type zarku_options;
    // Here the keyword line depends on the guarded read having finished, not on the program chosen
    // above.
    if (fuzz::guarded([] { zarku_module::read_zarku_nml(zarku_options); }))
        (void)zarku_module::zarku_keyword_line(zarku_options, 0, 1, 1);
    units::close(5);
    units::close(6);
    return 0;
}

// The lmod option group read from the option file on unit 5, its settings echo for both
// searches, and the ligand list splitters over the list texts that were read.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/run_options.h"
#include "kestro/methods/lmod_options.h"
#include "lib/units.h"

using namespace kestro;
namespace ld = kestro::lmod_driver;

// The input text becomes the option file on unit 5, and what the code prints goes to a scratch log
// on unit 6. Both must be open before the group is read, and both are closed at the end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "lmod");
    const std::string log = fuzz::scratch_file("", "lmod_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    // The settings are global to the process, so they go back to their defaults here; otherwise
    // one input's values would carry into the next.
    ld::lmod = ld::Lmod_settings{};
    fuzz::guarded([] { ld::read_lmod_namelist(); });
    for (const int ntmin : {3, 4}) {
        run_options::mdi.ntmin = ntmin;
        fuzz::guarded([] { ld::write_lmod_namelist(); });
    }
    // The ligand count comes from the input, so it sizes the buffers only within 1 to 64. A count
    // of 0, -5 or 65 gives 3.
    const int n = ld::lmod.number_ligands >= 1 && ld::lmod.number_ligands <= 64
                      ? ld::lmod.number_ligands
                      : 3;
    std::vector<std::int32_t> ints(n);
    std::vector<double> reals(n);
    // Each list has its own guard, so a list that stops the run does not keep the later ones from
    // being split.
    for (const auto* t : {&ld::lmod.ligstart_list, &ld::lmod.ligend_list, &ld::lmod.ligcent_list})
        fuzz::guarded([&] { ld::split_list_int(t->view(), ints); });
    for (const auto* t : {&ld::lmod.rotmin_list, &ld::lmod.rotmax_list, &ld::lmod.trmin_list,
                          &ld::lmod.trmax_list})
        fuzz::guarded([&] { ld::split_list_real(t->view(), reals); });
    units::close(5);
    units::close(6);
    return 0;
}

// The basis-set file reader: line 1 the molecule's atomic numbers, the rest the basis file.
#include "fuzz/fuzz_support.h"
#include "fuzz/qm_support.h"
#include "zarku/src/modules/basis_reader.h"
#include "zarku/src/modules/method.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::open_qm_output();
    std::string_view text = fuzz::text_of(data, size);
    // Must come before the basis file is written: the first line supplies the atoms, and text then
    // stands for the remaining lines.
    fuzz::set_qm_molecule(fuzz::first_line(text));
    zarku::zarku_method_module::zarku_method = {};
    zarku::zarku_files_module::basisfilename = fuzz::scratch_file(text, "basis");
    fuzz::guarded([&] {
        int ierr = 0, first = 0, last = 0;
        // natom is reached through a pointer, so the molecule has to be set up before this call.
        zarku::readbasis(*zarku::zarku_molspec_module::zarku_molspec.natom, 1, 1, first, last,
                         ierr);
    });
    // Closed here in case the read stopped before doing so, which would leave the unit open for
    // the next input.
    for (int unit : {zarku::zarku_files_module::ibasisfile})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}

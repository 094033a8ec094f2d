// The ECP file reader: line 1 the molecule's atomic numbers, the rest the ECP file.
#include "fuzz/fuzz_support.h"
#include "fuzz/qm_support.h"
#include "zarku/src/modules/ecp.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::open_qm_output();
    std::string_view text = fuzz::text_of(data, size);
    fuzz::set_qm_molecule(fuzz::first_line(text));
    zarku::zarku_files_module::ecpfilename = fuzz::scratch_file(text, "ecp");
    fuzz::guarded([] { zarku::zarku_ecp_module::readecp(); });
    if (units::is_open(zarku::zarku_files_module::iecpfile))
        units::close(zarku::zarku_files_module::iecpfile);
    return 0;
}

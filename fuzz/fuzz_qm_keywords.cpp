// The QM job card and keyword parser: the input is the keyword line, read into a fresh job card,
// made consistent and printed; the molecule header (charge, multiplicity) is read from it too.
#include "fuzz/fuzz_support.h"
#include "fuzz/qm_support.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"

using namespace kestro;
namespace zm = zarku::zarku_method_module;
namespace zmol = zarku::zarku_molspec_module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::open_qm_output();
    const int out = zarku::zarku_files_module::ioutfile;
    std::string_view text = fuzz::text_of(data, size);
    const std::string_view keywords = fuzz::first_line(text);
    fuzz::guarded([&] {
        zm::Zarku_method_type rec;
        int ierr = 0;
        zm::init_zarku_method(rec, ierr);
        zm::Keyword_line line = keywords.substr(0, zm::keyword_line_length);
        zm::read_zarku_method(rec, line, ierr);
        zm::check_zarku_method(rec, out, ierr);
        zm::print_zarku_method(rec, out, ierr);
    });
    fuzz::guarded([&] {
        zmol::is_extcharge = false;
        zmol::Zarku_molspec_type mol;
        int ierr = 0;
        zmol::init_zarku_molspec(mol, ierr);
        zmol::read_zarku_molspec(mol, out, true, true, keywords.substr(0, zm::keyword_line_length),
                                 ierr);
    });
    return 0;
}

// The adaptive QM/MM breakable-bond rule file over a small dipeptide fragment and a water; the
// input is the file, the run log goes to a scratch file.
#include "fuzz/abfqmmm_system.h"
#include "fuzz/fuzz_support.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::load_abfqmmm_system();
    const std::string rules = fuzz::scratch_file(fuzz::text_of(data, size), "cut_bonds");
    const std::string log = fuzz::scratch_file("", "log");
    abfqmmm_module::abfqmmm_param.cut_bond_list_file = rules;
    fuzz::guarded([&] {
        units::open(6, log, units::Status::replace, units::Form::formatted,
                    units::Position::rewind);
        abfqmmm_module::abfqmmm_cut_bond_list();
    });
    for (const int unit : {6, 1983})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}

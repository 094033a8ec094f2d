// The user's NDDO parameter file: read from a scratch file, then applied to the tables of a
// method picked by the first input byte.
#include <string>

#include "fuzz/fuzz_support.h"
#include "xjq/parameter_reader.h"
#include "xjq/qm2_parameters.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const char* methods[] = {"MNDO",   "PM3",   "PDDG-PM3", "PDDGPM3_08", "AM1",
                                    "MNDO/D", "AM1/D", "PM6",      "RM1"};
    qmmm_qmtheorymodule::Qmtheorytype t{};
    qmmm_qmtheorymodule::qmtheory_from_text(t, methods[data[0] % 9]);
    const std::string path = fuzz::scratch_file(fuzz::text_of(data + 1, size - 1), "params");
    fuzz::guarded([&] {
        parameterreader::readparameterfile(path);
        qm2_parameters::initializeparameter(t);
    });
    return 0;
}

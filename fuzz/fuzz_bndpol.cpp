// The bond-polarizability reader over a four-atom chain with two bonds to hydrogen and one
// without; the input is the file of unit 100.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/ewald/bndpol.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "bndpol");
    units::open(6, "", units::Status::scratch, units::Form::formatted, units::Position::rewind);
    units::open(200, "", units::Status::scratch, units::Form::formatted, units::Position::rewind);
    if (!units::open(100, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    static const std::vector<std::int32_t> ih{0, 9}, jh{3, 6}, ia{0}, ja{9};
    static const std::vector<Word4> names{"O", "H1", "H2", "C"}, types{"OW", "HW", "HW", "CT"};
    fuzz::guarded([&] {
        bndpol::ew_bndpol(4, 2, 1, ih.data(), jh.data(), ia.data(), ja.data(), names.data(),
                          types.data());
    });
    units::close(100);
    return 0;
}

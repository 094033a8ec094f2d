// The PB reader's small text routines: the first line is a residue mask parsed against 40
// residues, the rest an option file echoed and searched for the pb group.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "solvix/pb_mask.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    const std::string mask(fuzz::first_line(text));
    std::vector<std::int32_t> flags(40, 0);
    fuzz::guarded([&] {
        poisson_boltzmann::myresmask(mask, static_cast<std::int32_t>(mask.size()), flags, 40);
    });
    const std::string in = fuzz::scratch_file(text, "pb_mask_in");
    const std::string out = fuzz::scratch_file("", "pb_mask_out");
    if (units::open(31, in, units::Status::old_file, units::Form::formatted,
                    units::Position::rewind) &&
        units::open(32, out, units::Status::replace, units::Form::formatted,
                    units::Position::rewind)) {
        fuzz::guarded([] { poisson_boltzmann::myechoin(31, 32); });
        std::int32_t found = 0;
        fuzz::guarded([&] { poisson_boltzmann::mynmlsrc("pb", 31, found); });
    }
    for (int u : {31, 32})
        if (units::is_open(u))
            units::close(u);
    return 0;
}

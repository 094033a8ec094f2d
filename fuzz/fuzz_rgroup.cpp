// The atom group cards over a small system of three residues (12 atoms, one of them ALA); the
// first input byte picks the mode (weight, targeted, belly, plain, decomposition 1 or 3), the
// rest is the card input on unit 5.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/input/rgroup.h"
#include "lib/units.h"

using namespace kestro;

namespace {

// Runs the group card parser once per input against a fixed topology that all inputs share, with
// output tables built anew each time. The first byte is removed before the cards are written to a
// scratch file, so one card text can be tried under another mode by changing that byte alone.
// Units 5 and 6 are opened inside the guarded call and closed after it if still open, which frees
// them for the next input.
struct System {
    std::vector<std::int32_t> pointers{1, 4, 8, 13};
    std::vector<Word4> labels{"GLY", "ALA", "DA5"};
    std::vector<Word4> names{"N", "CA", "C", "N", "CA", "CB", "C", "P", "O5'", "C5'", "C1'", "N9"};
    std::vector<Word4> types{"N", "CT", "C", "N", "CT", "CT", "C", "P", "OS", "CT", "CT", "N*"};
    std::vector<Word4> tree{"M", "M", "M", "M", "M", "3", "M", "M", "M", "M", "S", "S"};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const System s;
    const Group_topology top{12, 3, s.pointers, s.labels, s.names, s.types, s.tree};
    Group_modes modes;
    // Byte 10 gives 10 % 6 = 4, so idecomp becomes 1.
    switch (data[0] % 6) {
    case 0:
        modes.weight = true;
        break;
    case 1:
        modes.targeted = true;
        break;
    case 2:
        modes.belly = true;
        break;
    case 3:
        break;
    case 4:
        modes.idecomp = 1;
        break;
    default:
        modes.idecomp = 3;
        break;
    }
    // Bit 3 overlaps the mode choice, yet each mode is reachable with and without the report:
    // bytes 2 and 8 both select belly, and 8 alone sets the flag.
    modes.report = (data[0] & 8) != 0;
    std::vector<std::int32_t> igroup(12), jgroup(12), indx(3), irespw(3);
    std::vector<double> weight(12);
    Group_tables tables{igroup, weight, jgroup, indx, irespw};
    const std::string cards = fuzz::scratch_file(fuzz::text_of(data + 1, size - 1), "cards");
    const std::string log = fuzz::scratch_file("", "log");
    fuzz::guarded([&] {
        units::open(5, cards, units::Status::old_file, units::Form::formatted,
                    units::Position::rewind);
        units::open(6, log, units::Status::replace, units::Form::formatted,
                    units::Position::rewind);
        rgroup(top, modes, tables);
    });
    for (const int unit : {5, 6})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}

// The job's keyed data file and the unit table's record framing under it: the input is the
// file. The framing check must agree with the record reader (every intact record reads; after
// them the reader meets the end of the file, or stops the run when the framing is damaged), and
// the keyed readers must never end the run, whatever the file holds.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/modules/keyed_file.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "keyed_file");
    constexpr int unit = 77;
    if (!units::open(unit, path, units::Status::old_file, units::Form::unformatted,
                     units::Position::rewind))
        return 0;

    const units::Record_framing framing = units::record_framing(unit);
    std::vector<std::byte> rec;
    for (long long k = 0; k < framing.intact; ++k)
        if (!fuzz::guarded([&] {
                if (!units::read_record(unit, rec))
                    std::abort(); // counted intact, yet the file ended
            }))
            std::abort(); // counted intact, yet the reader stopped the run
    bool more = false;
    const bool returned = fuzz::guarded([&] { more = units::read_record(unit, rec); });
    if (framing.damaged ? returned : (!returned || more))
        std::abort();

    int fail = 0;
    std::int32_t value = 0;
    double array[6] = {};
    const bool kept = fuzz::guarded([&] {
        zarku::keyed_file::rchk_int(unit, "NBASIS", value, fail);
        zarku::keyed_file::rchk_darray(unit, "DENSE", 2, 3, 1, array, fail);
    });
    if (!kept)
        std::abort();
    units::close(unit);
    std::filesystem::remove(path);
    return 0;
}

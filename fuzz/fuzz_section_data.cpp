// The count rule of sectioned files: the first line is the section's layout, the second its
// expected count, the rest its lines, read whole through the rule: as reals under a numeric
// layout, as four-character names (by the layout's field width) under a text one; and read again
// as counts of which the section may hold fewer (as POINTERS is read), at least half of them.
#include <charconv>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/ffmt_read.h"
#include "lib/section_data.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    const std::string layout(fuzz::first_line(text));
    const std::string_view count_text = fuzz::first_line(text);
    long count = 0;
    std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
    if (count < 0 || count > 4096)
        return 0;
    const std::string path = fuzz::scratch_file(text, "section");
    constexpr int unit = 40;
    if (!units::open(unit, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    std::vector<double> values(static_cast<std::size_t>(count));
    std::vector<Word4> names(static_cast<std::size_t>(count));
    const auto l = section_layout(layout);
    const bool names_layout = l && l->text;
    std::vector<std::int32_t> counts(static_cast<std::size_t>(count));
    fuzz::guarded([&] {
        try {
            Section_source src(unit, layout, "FUZZ", -1);
            src.run([&](ffmt::Line_source& s) {
                read_held_ints(layout, s, "FUZZ", counts, counts.size() / 2);
            });
        } catch (const ffmt::Read_error&) {
        } catch (const std::invalid_argument&) {
        }
    });
    units::rewind(unit);
    fuzz::guarded([&] {
        try {
            Section_source src(unit, layout, "FUZZ", count, "N");
            src.run([&](ffmt::Line_source& s) {
                if (names_layout)
                    read_names(layout, s, "FUZZ", std::span<Word4>(names));
                else
                    ffmt::read_reals(layout, s, values);
            });
        } catch (const ffmt::Read_error&) {
        } catch (const std::invalid_argument&) {
        }
    });
    units::close(unit);
    return 0;
}

// The rate code's inputs: the first input byte selects the rate-input reader ("class.in") or
// the reference-rate reader ("rate_H", every data line taken as the rate loop takes them); the
// rest of the input is the file. A reader may refuse through the fatal exit, nothing else.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_htst_rate.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const bool reference = data[0] & 1;
    std::vector<std::string> lines;
    std::string line;
    for (const char c : fuzz::text_of(data + 1, size - 1)) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    ffmt::Text_line_source src(std::move(lines), reference ? "rate_H" : "class.in");
    const bool returned = fuzz::guarded([&] {
        if (!reference) {
            const zarku::Htst_input in = zarku::read_htst_input(src);
            if (in.nzero_rs < 0 || in.nzero_ts < 0 || !(in.t_start > 0.0) || !(in.t_end > 0.0))
                __builtin_trap();
            return;
        }
        zarku::Htst_reference r(src);
        if (!r.start())
            return;
        do {
            const auto v = r.values();
            (void)v;
        } while (r.advance());
    });
    (void)returned;
    zarku::vnt_global::vnt_global_reset();
    units::close(zarku::vnt_global::stdout_unit);
    return 0;
}

// The engine program's command line and its option file: the first input line is split at blanks
// into command-line arguments for mdfil, the rest is the option file that mdread1 reads. The run
// files are always scratch files of this process, whatever the arguments named.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/input/mdread1.h"
#include "kestro/output/commandline.h"
#include "lib/process_env.h"
#include "lib/units.h"

using namespace kestro;

namespace {

std::vector<std::string> arguments_of(std::string_view line) {
    std::vector<std::string> args{"kestro"};
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            args.emplace_back(line.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

const std::string box_crd = "box\n    2\n"
                            "   1.0000000   2.0000000   3.0000000   4.0000000   5.0000000   "
                            "6.0000000\n"
                            "  30.0000000  31.0000000  32.0000000  90.0000000  90.0000000  "
                            "90.0000000\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    const std::vector<std::string> args = arguments_of(fuzz::first_line(text));
    process_env::install({[args] { return args; },
                          [] { return process_env::Local_time{2026, 1, 1, 0, 0, 0, 0}; },
                          [] { return std::string("/fuzz"); },
                          [](std::string_view) { return std::optional<std::string>(); }});
    commandline_module::forget_given_names();
    fuzz::guarded([] {
        std::int32_t done = 0;
        commandline_module::mdfil(std::string_view("24.0"), done);
    });

    namespace fio = file_io_dat;
    fio::mdin = fuzz::scratch_file(text, "mdin");
    fio::mdout = fuzz::scratch_file("", "mdout");
    fio::inpcrd = fuzz::scratch_file(box_crd, "inpcrd");
    fio::owrite = "R";
    fuzz::guarded([] { mdread1(); });
    for (const int unit : {5, 6, 9})
        if (units::is_open(unit))
            units::close(unit);
    process_env::reset();
    return 0;
}

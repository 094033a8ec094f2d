#include "messages.h"

#include "lorimax/options.h"

#include <atomic>
#include <cstdio>

namespace lorimax {

namespace {
std::atomic<bool> errors_silent{false};
std::atomic<bool> world_silent{false};

void write_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
} // namespace

void SuppressErrorMsg(bool turnoff) {
    errors_silent = turnoff;
}
void SetWorldSilent(bool turnoff) {
    world_silent = turnoff;
}

void error_line(std::string_view text) {
    if (!errors_silent)
        write_line(stderr, text);
}

void output_line(std::string_view text) {
    if (!world_silent)
        write_line(stdout, text);
}

int refuse(std::string_view text) {
    error_line(text);
    return 1;
}

} // namespace lorimax

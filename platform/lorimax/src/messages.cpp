/*
 * Sends each error line to the innermost capture on the calling thread, or to standard error when
 * there is none. Captures form a stack linked through outer_, with the thread's pointer at its
 * top. Ordinary lines bypass the captures.
 */
#include "messages.h"

#include "lorimax/options.h"

#include <atomic>
#include <cstdio>

namespace lorimax {

namespace {
std::atomic<bool> errors_silent{false};
std::atomic<bool> world_silent{false};
// The innermost capture; the interpreter's lock keeps the bindings on one thread at a time.
thread_local Error_capture* capture = nullptr;

// The length is passed explicitly because a string_view need not end in a null character.
void write_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
} // namespace

void keep_error_line(Error_capture& c, const std::string& line) {
    c.text_ += line;
    c.text_ += '\n';
}

Error_capture::Error_capture() : outer_(capture) {
    capture = this;
}

// Restores the enclosing capture, so captures must end in the reverse order of their creation.
Error_capture::~Error_capture() {
    capture = outer_;
}

// The text is kept, so a second call would deliver it again.
void Error_capture::pass_on() const {
    if (outer_ != nullptr) {
        outer_->text_ += text_;
    } else if (!errors_silent && !text_.empty()) {
        std::fputs(text_.c_str(), stderr);
        std::fflush(stderr);
    }
}

void SuppressErrorMsg(bool turnoff) {
    errors_silent = turnoff;
}
void SetWorldSilent(bool turnoff) {
    world_silent = turnoff;
}

void error_line(std::string_view text) {
    // A capture takes precedence over the silent switch and collects lines even while errors are
    // silenced.
    if (capture != nullptr)
        keep_error_line(*capture, std::string(text));
    else if (!errors_silent)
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

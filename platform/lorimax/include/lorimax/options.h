// Process-wide settings of the analysis library: its two output channels, its default random
// number generator, and a text naming its build's features.
#pragma once

#include "lorimax/export.h"

#include <string>

namespace lorimax {

// true: error lines (standard error) are dropped; false: written again.
LORIMAX_EXPORT void SuppressErrorMsg(bool turnoff);
// true: ordinary output (standard output) is dropped; false: written again.
LORIMAX_EXPORT void SetWorldSilent(bool turnoff);

// While one is alive, error lines are kept in it instead of written (a caller that raises them
// as its own error); a nested capture keeps the lines written while it is the innermost.
class LORIMAX_EXPORT Error_capture {
public:
    Error_capture();
    ~Error_capture();
    Error_capture(const Error_capture&) = delete;
    Error_capture& operator=(const Error_capture&) = delete;
    // The lines kept, each ended by a newline.
    const std::string& text() const { return text_; }
    // Writes the lines kept as the error channel would have (into the capture around this one,
    // or nothing while errors are suppressed): for a caller that did not raise them after all.
    void pass_on() const;

private:
    friend void keep_error_line(Error_capture&, const std::string&);
    std::string text_;
    Error_capture* outer_;
};

// Default random-number generator: 0 the suite's lagged subtract-with-borrow generator, 1 the
// 64-bit Mersenne twister. Return 0, or 1 with one error line for another number (the setting
// unchanged).
LORIMAX_EXPORT int EXT_SetDefaultRng(int rtype);
LORIMAX_EXPORT int DefaultRngType();

// The build's features, one word each, separated by blanks.
LORIMAX_EXPORT std::string Defines();

} // namespace lorimax

// The engine program's command line: run-file names, output modes, the i-PI address, the X-ray
// switch, an output-name suffix and the version request.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/fixed_text.h"
#include "lib/process_env.h"

namespace kestro::commandline_module {

// 1 once -cpein named a combined constant-pH and redox input file.
inline std::int32_t cpein_specified = 0;

// Resets every run-file name to its default, then reads the process's arguments into the file
// names and modes they name. With a version text, -V / --version print the version and set
// done = 1 (nothing else is done); done is left alone otherwise. Every error ends the run with
// status 1.
void mdfil(std::optional<std::string_view> version, std::int32_t& done);

// Forgets which names earlier calls were given and whether a suffix was (a process reads one
// command line; drivers that read several, and tests, start over with this).
void forget_given_names();

// Whether the command line named the run-information file (-inf).
bool mdinfo_given();

// The number of arguments after the program name.
std::int32_t iargc_wrap();
// Argument `index` (0 the program path) cut or blank-padded to the text; blank beyond the last.
template <std::size_t N> void getarg_wrap(std::int32_t index, Fixed_text<N>& text) {
    text = process_env::argument(index);
}

// The longest file name the command line takes: the longest path the system takes.
inline constexpr std::size_t longest_name = PATH_MAX - 1;

// name becomes "<name>.<suffix>" (both without trailing blanks); longer than longest_name
// characters ends the run with a message on standard error.
void add_suffix(Fixed_text<PATH_MAX>& name, const Fixed_text<PATH_MAX>& suffix);
// The part after the last '/' (the whole text without one), blank-padded.
template <std::size_t N> void basename(Fixed_text<N>& path) {
    const std::string_view t = path.trimmed();
    const std::size_t slash = t.rfind('/');
    if (slash != std::string_view::npos)
        path = std::string(t.substr(slash + 1));
}

} // namespace kestro::commandline_module

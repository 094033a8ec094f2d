/*
 * Turns a format name into a writer with its extension, and builds the names of the volumetric
 * output files. A caller looks up the format first, passes its extension to a suffix builder, and
 * joins the result to a stem. Checks are split along that path: the site name is tested before it
 * enters a suffix, the suffix for length, and the joined name for control characters. A failed
 * check ends the run, while an unknown format only gives an empty result.
 */
#include "rism/rism_volumetric_names.h"

#include <array>

#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "rism/rism_report.h"

namespace kestro::rism_volumetric_names {

namespace {

// Suffixes live in 64-character fields; none built from a 4-character site name, a 32-bit step
// and an extension comes near it, so a longer one is refused rather than cut.
constexpr std::size_t suffix_field = 64;

// The limit is inclusive: 64 characters pass unchanged, 65 end the run.
std::string checked_suffix(std::string s) {
    if (s.size() > suffix_field)
        rism_report_c::error("volumetric output: file-name suffix \"" + s + "\" is longer than " +
                             std::to_string(suffix_field) + " characters");
    return s;
}

// The cast keeps bytes above 127 from turning negative where char is signed; without it they would
// count as control characters.
bool control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 32 || u == 127;
}

} // namespace

std::optional<Volumetric_format> volumetric_format(std::string_view volfmt) {
    struct Entry {
        std::string_view name;
        Volumetric_format format;
    };
    // mrc and ccp4 share one writer and differ only in the extension.
    static const std::array<Entry, 4> formats{{
        {"mrc", {&rism3d_mrc::rism3d_mrc_map_write, ".mrc  "}},
        {"ccp4", {&rism3d_mrc::rism3d_mrc_map_write, ".ccp4 "}},
        {"dx", {&rism3d_opendx::rism3d_opendx_write, ".dx   "}},
        {"xyzv", {&rism3d_xyzv::rism3d_xyzv_write, ".xyzv "}},
    }};
    const std::string_view wanted = trim_right(volfmt);
    for (const Entry& e : formats)
        if (e.name == wanted)
            return e.format;
    return std::nullopt;
}

std::string site_suffix(std::string_view site, std::int32_t step, std::string_view extension) {
    const std::string_view name = trim_right(site);
    // A slash is refused here and not in file_name, because a stem may legitimately name a folder.
    for (const char c : name)
        if (c == '/' || control(c))
            rism_report_c::error("volumetric output: solvent site name \"" +
                                 ffmt::printable(name) + "\" cannot be part of a file name");
    // Site "O   ", step 100 and extension ".dx   " give ".O.100.dx".
    return checked_suffix("." + std::string(name) + "." + std::to_string(step) +
                          std::string(trim_right(extension)));
}

std::string total_suffix(std::int32_t step, std::string_view extension) {
    return checked_suffix("." + std::to_string(step) + std::string(trim_right(extension)));
}

std::string file_name(std::string_view stem, std::string_view infix, std::string_view suffix) {
    // Only the stem is trimmed here; the suffix builders have already trimmed the extension.
    std::string name = std::string(trim_right(stem)) + std::string(infix) + std::string(suffix);
    for (const char c : name)
        if (control(c))
            rism_report_c::error("volumetric output: file name \"" + name +
                                 "\" holds a control character");
    return name;
}

} // namespace kestro::rism_volumetric_names

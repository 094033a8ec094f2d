/*
 * Forwards section searches to one shared locator, which is built on first use and holds the
 * address of initprmtop, so raising that flag asks the next search to scan again.
 */
#include "rism/rism_parm.h"

namespace kestro::rism_parm {

std::int32_t initprmtop = 0;

Section_locator& locator() {
    static Section_locator l = [] {
        Section_locator made("RISM", "RISM", &initprmtop, Section_locator::Error_style::file_name);
        made.silence();
        return made;
    }();
    return l;
}

std::string filename() {
    return locator().file_name();
}

void rism_parm_nxtsec(int unit, int err_unit, int missing_mode, std::string_view fallback_format,
                      std::string_view flag, std::span<char> format, int& status, float* version) {
    status = 0;
    Section_locator& l = locator();
    // Asked before the search, because version is written only by a call that scans.
    const bool scans = l.scan_pending();
    status = l.search(unit, err_unit, missing_mode, fallback_format, flag, format);
    if (scans && version != nullptr && !l.old_style())
        *version = l.format_version();
}

void rism_parm_nxtsec_init() {
    initprmtop = 1;
}

std::int32_t nnbchr(std::string_view text, std::int32_t start, std::int32_t end,
                    std::int32_t mode) {
    // The qualified name is needed; without it this function would call itself.
    return kestro::nnbchr(text, start, end, mode);
}

} // namespace kestro::rism_parm

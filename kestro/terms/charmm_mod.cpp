#include "kestro/core/charmm_mod.h"

#include <algorithm>

#include "kestro/core/ew_cntrl.h"

namespace kestro::charmm_mod {

void check_for_charmm(std::int32_t count, std::span<const Fixed_text<80>> lines) {
    charmm_active = 0;
    const auto n =
        std::min<std::size_t>(count < 0 ? 0 : static_cast<std::size_t>(count), lines.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (lines[i].view().find("CHARMM") != std::string_view::npos)
            charmm_active = 1;
    }
    if (charmm_active == 1)
        ewald::ewcntrl.chngmask = 0;
}

} // namespace kestro::charmm_mod

// The box rule the engine and the analysis library share, on six values: the first byte picks
// whether they are the next 48 bytes as they are (any bit pattern) or the box line of a text
// coordinate file read by the engine's box reader. A box the rule takes must give a finite cell
// of positive volume in the engine and in the analysis library; a box one of them refuses that
// the rule takes, or a library road that judges a box otherwise than the rule, is a finding.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/unitcell.h"
#include "lib/cell_checks.h"
#include "lib/units.h"
#include "lorimax/box.h"
#include "lorimax/options.h"

using namespace kestro;

namespace {

bool finite_all(const double* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

void check_taken(const std::array<double, 6>& p) {
    // The library roads (pykestro's setup and set_box) take exactly the cells the rule takes.
    const bool rule = cell_fault(p[0], p[1], p[2], p[3], p[4], p[5]).empty();
    const bool library = value_checks::box_usable(units::run_log, p, true);
    value_checks::take_refusal();
    if (rule != library)
        std::abort();
    if (!rule)
        return;
    const ewald::Unitcell_rec& uc = ewald::unitcell;
    if (!fuzz::guarded(
            [&] { ewald::fill_ucell_from_file("fuzz", p[0], p[1], p[2], p[3], p[4], p[5]); }))
        std::abort();
    if (!(finite_all(uc.ucell.data(), 9) && finite_all(uc.recip.data(), 9) &&
          finite_all(uc.face_widths.data(), 3) && std::isfinite(uc.volume) && uc.volume > 0.0 &&
          std::isfinite(uc.sphere) && uc.sphere > 0.0))
        std::abort();
    lorimax::Box box;
    if (box.SetupFromXyzAbg(p.data()) != 0 || !box.HasBox() ||
        !(std::isfinite(box.CellVolume()) && box.CellVolume() > 0.0))
        std::abort();
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(box.FracCell()[i]))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lorimax::SuppressErrorMsg(true);
    if (size < 1)
        return 0;
    std::array<double, 6> p{};
    if ((data[0] & 1) != 0) {
        if (size < 1 + sizeof p)
            return 0;
        std::memcpy(p.data(), data + 1, sizeof p);
    } else {
        const std::string path = fuzz::scratch_file(fuzz::text_of(data + 1, size - 1), "box_check");
        if (!fuzz::guarded(
                [&] { ewald::peek_ewald_inpcrd(path, p[0], p[1], p[2], p[3], p[4], p[5]); }))
            return 0;
    }
    check_taken(p);
    return 0;
}

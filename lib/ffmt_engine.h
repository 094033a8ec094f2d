// Internal to the fixed-format writer and reader: the walk over a compiled format that both
// share (groups, repeat counts, '/', ':' and format reversion).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "lib/ffmt.h"

namespace kestro::ffmt::detail {

// Deepest group nesting a format may have.
constexpr int max_depth = 16;

// Walks `cf` for `nvalues` values. V provides
//   void value(const Edit_item&)    the value edit applied to the next value
//   void control(const Edit_item&)  x, t, tl, tr, literal, scale
//   void record_end()               '/' and format reversion
// The walk ends at the first value edit, colon or final parenthesis reached with no value left.
template <class V> void run(const Compiled_format& cf, std::size_t nvalues, V& v) {
    const auto& items = cf.items();
    struct Frame {
        std::int32_t open;
        std::int32_t left;
    };
    Frame stack[max_depth];
    int depth = 0;
    std::size_t used = 0;
    std::int32_t pc = 1;
    // Whether the part that reversion repeats has a value edit; found at the first reversion.
    int reversion_takes_values = -1;
    for (;;) {
        const Edit_item& it = items[pc];
        switch (it.kind) {
        case Edit::open:
            stack[depth++] = {pc, it.repeat};
            ++pc;
            break;
        case Edit::close:
            if (depth == 0) {
                if (used == nvalues)
                    return;
                if (reversion_takes_values < 0) {
                    reversion_takes_values = 0;
                    for (std::size_t i = static_cast<std::size_t>(cf.reversion()); i < items.size();
                         ++i)
                        if (takes_value(items[i].kind))
                            reversion_takes_values = 1;
                }
                // Without a value edit in what reversion repeats, no further value is ever taken.
                if (reversion_takes_values == 0)
                    throw std::invalid_argument("ffmt: format '" + cf.text() +
                                                "' has no edit for the values given");
                v.record_end();
                pc = cf.reversion();
                if (pc == 0) {
                    pc = 1;
                } else {
                    stack[depth++] = {pc, items[pc].repeat};
                    ++pc;
                }
                break;
            }
            if (--stack[depth - 1].left > 0) {
                pc = stack[depth - 1].open + 1;
            } else {
                --depth;
                ++pc;
            }
            break;
        case Edit::slash:
            for (std::int32_t r = 0; r < it.repeat; ++r)
                v.record_end();
            ++pc;
            break;
        case Edit::colon:
            if (used == nvalues)
                return;
            ++pc;
            break;
        default:
            if (takes_value(it.kind)) {
                for (std::int32_t r = 0; r < it.repeat; ++r) {
                    if (used == nvalues)
                        return;
                    v.value(it);
                    ++used;
                }
            } else {
                v.control(it);
            }
            ++pc;
            break;
        }
    }
}

} // namespace kestro::ffmt::detail

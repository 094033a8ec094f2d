// A member that counts the live objects of a value record (copies included), so the binding tests
// can see that every record a wrapper makes is released.
#pragma once

#include "lorimax/export.h"

namespace lorimax {

enum class Live_kind { arg_lists, atom_masks, boxes };

LORIMAX_EXPORT void live_change(Live_kind kind, int by);

template <Live_kind K> class Live_tag {
public:
    Live_tag() { live_change(K, 1); }
    Live_tag(const Live_tag&) { live_change(K, 1); }
    Live_tag& operator=(const Live_tag&) { return *this; }
    ~Live_tag() { live_change(K, -1); }
};

} // namespace lorimax

// Shared use counter for objects that share one resource between copies.
#pragma once

#include "lib/export.h"

#include <cstdint>

namespace braxel {

class KESTRO_EXPORT UseCount {
public:
    UseCount();
    UseCount(const UseCount& other);
    ~UseCount();
    UseCount& operator=(const UseCount&) = delete; // reattach says whether the old one died

    // Share other's counter. True when this object was the last holder of its old counter.
    bool reattach(const UseCount& other);
    // Take a counter of one's own unless already the only holder. True when a new one was taken.
    bool makeonly();

private:
    std::int32_t* count_;
};

} // namespace braxel

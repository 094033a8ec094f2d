/*
 * Multiplies array extents into an element count while a running byte total guards the product
 * against overflow.
 */
#include "zarku/src/modules/scratch_sizes.h"

#include <limits>

#include "zarku/src/modules/zarku_exception.h"

namespace zarku {

std::size_t array_count(std::initializer_list<std::int64_t> extents, std::size_t element_size) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t bytes = static_cast<std::int64_t>(element_size);
    std::int64_t count = 1;
    for (const std::int64_t e : extents) {
        if (e <= 0)
            return 0;
        // Dividing the limit keeps the test itself from overflowing. The count never exceeds the
        // byte total, so it needs no test of its own.
        if (bytes > limit / e)
            zarku_exception_module::stop_with_error(
                "Integer overflow when calculating the amount of memory to allocate");
        bytes *= e;
        count *= e;
    }
    return static_cast<std::size_t>(count);
}

} // namespace zarku

// An array kept between calls whose contents are neither set nor kept when it grows: its users
// write every element they read. It grows with slack, as sizes creep up from call to call; pages
// never written are never mapped, and the first writes (on the threads that own the parts) map
// them instead of one thread zeroing the whole array.
#pragma once

#include <cstddef>
#include <memory>

namespace kestro {

template <class T> struct Unset_array {
    std::unique_ptr<T[]> store;
    std::size_t size = 0;
    // Room for n elements; the contents are undefined after a growth.
    T* at_least(std::size_t n) {
        if (n > size || store == nullptr) {
            size = n + n / 8;
            store.reset(new T[size > 0 ? size : 1]);
        }
        return store.get();
    }
    T* data() const { return store.get(); }
};

} // namespace kestro

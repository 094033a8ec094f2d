#include "braxel/use_count.h"

namespace braxel {

UseCount::UseCount() : count_(new std::int32_t(1)) {}

UseCount::UseCount(const UseCount& other) : count_(other.count_) {
    ++*count_;
}

UseCount::~UseCount() {
    if (--*count_ == 0)
        delete count_;
}

bool UseCount::reattach(const UseCount& other) {
    // Raise the other counter first so that sharing the same counter is a no-op.
    ++*other.count_;
    bool released = false;
    if (--*count_ == 0) {
        delete count_;
        released = true;
    }
    count_ = other.count_;
    return released;
}

bool UseCount::makeonly() {
    if (*count_ == 1)
        return false;
    --*count_;
    count_ = new std::int32_t(1);
    return true;
}

} // namespace braxel

/*
 * Hands out blocks of two scratch arrays, one real and one integer, in last-in first-out order;
 * shared templates do the work and the public functions pick the stack and its messages. A request
 * moves the top and records the block's offset. If it does not fit, the live part is copied aside,
 * the new length is noted and ok drops to 0, and the caller must regrow before touching the block.
 * Regrowing allocates fresh storage and copies the live part back. Set-up must come first, and a
 * block freed out of order ends the run.
 */
#include "kestro/core/stack.h"

#include <algorithm>
#include <limits>
#include <string>

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::stack {

Scratch_stack<double> real_stack;
Scratch_stack<std::int32_t> int_stack;
// Shared by both stacks: a save or a regrow on either one overwrites it, so it tells only of the
// latest such step.
std::int32_t alloc_ier = 0;

namespace {

// The lines that tell the two stacks apart.
struct Messages {
    const char* growth_failed;
    const char* get_name;
    const char* increase_ptrs;
    const char* middle;
    const char* must_free_top;
    const char* freed_too_much;
    const char* below_bottom;
    bool save_when_empty; // the integer stack saves (and later releases) even an empty live part
};

constexpr Messages real_messages{
    " REALLOCATION of real stack FAILED... ",
    "Exceeding MAX_STACK_PTRS in get_stack() ",
    "increase MAX_STACK_PTRS in stack",
    "Trying to free stack from the middle",
    "   Must free from top (last one freed first)",
    "Problem in stack, freed too much.",
    "Problem in stack, freed too much, corrupt pointer",
    false,
};

constexpr Messages int_messages{
    " REALLOCATION of int stack FAILED... ",
    "Exceeding MAX_STACK_PTRS in get_istack() ",
    "increase max_stack_ptrs in stack",
    "Trying to free int stack from the middle",
    "   Must free from top (last one made freed first",
    "Problem in int stack, freed too much.",
    "Problem in integer stack, freed too much.",
    true,
};

void say(std::initializer_list<ffmt::Arg> items) {
    units::write_list(6, items);
}

[[noreturn]] void stop() {
    mexit(6, 1);
}

void check(bool ok, int line) {
    if (!ok)
        aass(" ier == 0 ", "stack", line);
}

// Takes the storage size from s.length, which must be set beforehand, and resets the other fields.
// Both arrays must be unallocated, so a second set-up needs deallocate_stacks in between.
template <class T> void setup(Scratch_stack<T>& s) {
    check(!s.ptr.allocated() && !s.data.allocated(), __LINE__);
    s.top = 0;
    s.bot = 0;
    s.num_ptrs = 0;
    s.last_ptr = 0;
    s.highest = 0;
    check(s.ptr.allocate(max_stack_ptrs), __LINE__);
    check(s.data.allocate(s.length), __LINE__);
    s.ok = 1;
    s.resized = 0;
    s.old.release();
    s.top_last = 0;
}

template <class T>
void resize(Scratch_stack<T>& s, const Messages& msg, std::int32_t needed, std::int32_t& length) {
    // Only the first growth since the last regrow saves; later ones just raise the length. With
    // length 100 and top 80, a request for 50 saves 80 elements and sets length 130; a further 20
    // sets 150, and the regrow restores the 80. Writes made to live blocks after the save are not
    // carried over.
    if (s.resized == 0) {
        // get calls this before it moves top, so top still counts just the elements of the older
        // blocks.
        const std::int32_t keep = s.top;
        if (keep > 0 || msg.save_when_empty) {
            if (s.old.allocated() || !s.old.allocate(keep)) {
                say({"Unable to reallocate more stack"});
                alloc_ier = 1;
            } else {
                std::copy(s.data.begin(), s.data.begin() + keep, s.old.begin());
                alloc_ier = 0;
            }
        } else {
            alloc_ier = 0;
        }
        if (alloc_ier == 0) {
            s.top_last = keep;
            s.resized = 1;
        }
    }
    length = needed;
}

template <class T>
void get(Scratch_stack<T>& s, const Messages& msg, std::int32_t& offset, std::int32_t n,
         std::string_view routine) {
    if (!s.ptr.allocated()) // requested before stack_setup
        aass(" stack_setup done ", "stack", __LINE__);
    // A negative size would lower the top under live blocks; a top past 32 bits cannot be
    // addressed by an offset.
    const std::int64_t t = std::int64_t{s.top} + n;
    if (n < 0 || t > std::numeric_limits<std::int32_t>::max()) {
        say({"Invalid stack request from ", routine});
        say({" Request that could not be allocated was size :", n});
        stop();
    }
    // With top 80 and n = 50 the block is 81..130. A request for 0 elements leaves top alone but
    // still takes a pointer entry, so it has to be freed in its turn too.
    offset = s.top + 1;
    if (t > s.length) {
        s.ok = 0;
        resize(s, msg, static_cast<std::int32_t>(t), s.length);
        if (alloc_ier != 0) {
            say({msg.growth_failed});
            say({" Request that could not be allocated was size :", n});
            stop();
        }
    }
    // This runs in the growth case as well: the offset is final, though the storage has room for
    // the block only after the regrow.
    s.top = static_cast<std::int32_t>(t);
    s.last_ptr = offset;
    // At most 100 blocks can be live at once; testing before the write keeps the 101st offset from
    // landing beyond the end of ptr.
    if (++s.num_ptrs > max_stack_ptrs) {
        say({msg.get_name});
        say({msg.increase_ptrs});
        stop();
    }
    s.ptr(s.num_ptrs) = offset;
    s.highest = std::max(s.highest, s.top);
}

template <class T> void free_block(Scratch_stack<T>& s, const Messages& msg, std::int32_t offset) {
    if (offset != s.last_ptr) {
        say({msg.middle});
        say({"highest pointer is ", s.last_ptr});
        say({"free req ptr is    ", offset});
        say({msg.must_free_top});
        stop();
    }
    // When the last block goes, last_ptr keeps its offset, so freeing that block twice passes the
    // test above and is caught here.
    if (--s.num_ptrs < 0) {
        say({msg.freed_too_much});
        say({" There are zero pointers left on the stack"});
        say({" cannot free anymore"});
        stop();
    }
    if (s.num_ptrs > 0)
        s.last_ptr = s.ptr(s.num_ptrs);
    // A block starts one above the top it was requested at, so this restores that top: freeing
    // offset 81 gives 80.
    s.top = offset - 1;
    if (s.top < s.bot) {
        say({msg.below_bottom});
        say({"top of stack is below the top of heap"});
        stop();
    }
}

// Second half of a growth: the saved elements return to the start of the new storage, so the
// offsets callers hold stay valid while pointers into the old storage do not.
template <class T>
void reassign(Scratch_stack<T>& s, const Messages& msg, std::string_view routine) {
    // Storage shorter than the new length means the caller did not reallocate.
    if (alloc_ier != 0 || s.data.size() < s.length) {
        say({"Unable to reallocate more stack"});
        say({"Routine ", routine, "  size needed: ", s.length});
        stop();
    }
    // This has to match the condition for saving in resize, because old holds a copy in just those
    // cases.
    if (s.top_last > 0 || msg.save_when_empty) {
        std::copy(s.old.begin(), s.old.begin() + s.top_last, s.data.begin());
        s.old.release();
    }
    s.resized = 0;
    s.ok = 1;
}

template <class T> void regrow(Scratch_stack<T>& s, const Messages& msg, std::string_view routine) {
    if (s.ok != 0)
        return;
    // The live part is already in old, so the storage can go first and the old and new arrays
    // never take up memory together.
    s.data.release();
    alloc_ier = s.data.allocate(s.length) ? 0 : 1;
    reassign(s, msg, routine);
    check(s.ok == 1, __LINE__);
}

} // namespace

void stack_setup() {
    setup(int_stack);
    setup(real_stack);
}

// A top above zero means blocks were not given back; it is reported, and the release goes on
// regardless.
void deallocate_stacks() {
    if (top_stk > 0)
        units::write(6, "(\"| ERROR top_stk not zero!!!\",i12)", {top_stk});
    if (itop_stk > 0)
        units::write(6, "(\"| ERROR itop_stk not zero!!!\",i12)", {itop_stk});
    check(istk_ptr.release(), __LINE__);
    check(rstk_ptr.release(), __LINE__);
    i_stack.release();
    r_stack.release();
}

void get_stack(std::int32_t& offset, std::int32_t n, std::string_view routine) {
    get(real_stack, real_messages, offset, n, routine);
}
void free_stack(std::int32_t offset, std::string_view) {
    free_block(real_stack, real_messages, offset);
}
void reassign_rstack(std::string_view routine) {
    reassign(real_stack, real_messages, routine);
}
void resize_stack(std::int32_t needed, std::int32_t& length) {
    resize(real_stack, real_messages, needed, length);
}
void regrow_rstack(std::string_view routine) {
    regrow(real_stack, real_messages, routine);
}

void get_istack(std::int32_t& offset, std::int32_t n, std::string_view routine) {
    get(int_stack, int_messages, offset, n, routine);
}
void free_istack(std::int32_t offset, std::string_view) {
    free_block(int_stack, int_messages, offset);
}
void reassign_istack(std::string_view routine) {
    reassign(int_stack, int_messages, routine);
}
void resize_istack(std::int32_t needed, std::int32_t& length) {
    resize(int_stack, int_messages, needed, length);
}
void regrow_istack(std::string_view routine) {
    regrow(int_stack, int_messages, routine);
}

} // namespace kestro::stack

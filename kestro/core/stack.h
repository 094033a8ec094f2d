// Scratch stacks of the force terms: one real and one integer stack per process. A caller asks
// for n elements and gets the 1-based offset of its block; blocks go back newest first. A request
// beyond the current length leaves the stack's `ok` flag at 0 with the live part saved; the
// caller then reallocates the storage (regrow_rstack / regrow_istack do that step) and takes its
// views again from the offsets, since the storage has moved.
#pragma once

#include <cstdint>
#include <string_view>

#include "kestro/core/allocatable.h"

namespace kestro::stack {

inline constexpr std::int32_t max_stack_ptrs = 100;

// The state of one stack; the module's names below refer into the two instances.
template <class T> struct Scratch_stack {
    Allocatable<T> data;
    std::int32_t length = 1;       // set from the run options before stack_setup
    std::int32_t top = 0;          // highest slot in use, 0 when empty
    std::int32_t bot = 0;          // lowest legal top
    Allocatable<std::int32_t> ptr; // start offsets of the live blocks
    std::int32_t num_ptrs = 0;
    std::int32_t last_ptr = 0; // start offset of the newest live block
    std::int32_t highest = 0;  // highest top since set-up
    std::int32_t ok = 0;       // 0 between a growth request and the caller's reallocation
    std::int32_t resized = 0;  // 1 while a growth is pending
    Allocatable<T> old;        // the live part saved during a growth
    std::int32_t top_last = 0; // its length
};

extern Scratch_stack<double> real_stack;
extern Scratch_stack<std::int32_t> int_stack;

inline Allocatable<double>& r_stack = real_stack.data;
inline Allocatable<std::int32_t>& i_stack = int_stack.data;
inline std::int32_t& lastrst = real_stack.length;
inline std::int32_t& lastist = int_stack.length;
inline std::int32_t& top_stk = real_stack.top;
inline std::int32_t& itop_stk = int_stack.top;
inline std::int32_t& bot_stk = real_stack.bot;
inline std::int32_t& ibot_stk = int_stack.bot;
inline Allocatable<std::int32_t>& rstk_ptr = real_stack.ptr;
inline Allocatable<std::int32_t>& istk_ptr = int_stack.ptr;
inline std::int32_t& num_stkptrs = real_stack.num_ptrs;
inline std::int32_t& inum_stkptrs = int_stack.num_ptrs;
inline std::int32_t& last_stkptr = real_stack.last_ptr;
inline std::int32_t& ilast_stkptr = int_stack.last_ptr;
inline std::int32_t& highest_stk = real_stack.highest;
inline std::int32_t& ihighest_stk = int_stack.highest;
inline std::int32_t& rstack_ok = real_stack.ok;
inline std::int32_t& istack_ok = int_stack.ok;
inline std::int32_t& rstack_resized = real_stack.resized;
inline std::int32_t& istack_resized = int_stack.resized;
inline Allocatable<double>& r_stack_old = real_stack.old;
inline Allocatable<std::int32_t>& i_stack_old = int_stack.old;
inline std::int32_t& top_stk_last = real_stack.top_last;
inline std::int32_t& itop_stk_last = int_stack.top_last;

// Status of the last save or reallocation: 0 success.
extern std::int32_t alloc_ier;

void stack_setup();
void deallocate_stacks();

void get_stack(std::int32_t& offset, std::int32_t n, std::string_view routine);
void free_stack(std::int32_t offset, std::string_view routine);
void reassign_rstack(std::string_view routine);
void resize_stack(std::int32_t needed, std::int32_t& length);

void get_istack(std::int32_t& offset, std::int32_t n, std::string_view routine);
void free_istack(std::int32_t offset, std::string_view routine);
void reassign_istack(std::string_view routine);
void resize_istack(std::int32_t needed, std::int32_t& length);

// The caller's side of a growth: when the stack's ok flag is 0, reallocate the storage at the
// new length, complete the growth and check that the stack is usable again.
void regrow_rstack(std::string_view routine);
void regrow_istack(std::string_view routine);

} // namespace kestro::stack

// A small dynamically typed value for outside programs: nothing, one integer, one real, one
// 256-character text, or a non-empty list of further values (lists nest to any depth). A value
// owns everything it refers to; assignment and appending copy deeply. Every misuse (a read of
// the wrong kind, a value that breaks the invariant, a text over 256 characters) ends the run
// through the layer's assertion report.
#pragma once

#include "lib/export.h"
#include "lib/fixed_text.h"

#include <cstdint>
#include <string_view>

namespace kestro::nfe_value {

struct Value_node_t;

// Exactly one of: nothing set (empty), int_value, real_value, string_value, or head and tail.
struct KESTRO_EXPORT Value_t {
    std::int32_t* int_value = nullptr;
    double* real_value = nullptr;
    Fixed_text<256>* string_value = nullptr;
    Value_node_t* list_head = nullptr;
    Value_node_t* list_tail = nullptr;

    Value_t() = default;
    ~Value_t(); // frees what the value still holds
    Value_t(const Value_t&) = delete;
    Value_t& operator=(const Value_t&) = delete;
};

struct Value_node_t {
    Value_t value;
    Value_node_t* next = nullptr;
};

KESTRO_EXPORT bool value_is_integer(const Value_t& v);
KESTRO_EXPORT bool value_is_real(const Value_t& v);
KESTRO_EXPORT bool value_is_string(const Value_t& v);
KESTRO_EXPORT bool value_is_list(const Value_t& v);
KESTRO_EXPORT bool value_is_empty(const Value_t& v);
KESTRO_EXPORT std::int32_t value_get_integer(const Value_t& v);
KESTRO_EXPORT double value_get_real(const Value_t& v);
KESTRO_EXPORT Fixed_text<256> value_get_string(const Value_t& v);
// The value's own first node, for walking; valid until the value next changes.
KESTRO_EXPORT const Value_node_t* value_get_list(const Value_t& v);

KESTRO_EXPORT void assign_i_to_v(Value_t& v, std::int32_t i);
KESTRO_EXPORT void assign_r_to_v(Value_t& v, double r);
// Stored without leading and trailing blanks, blank-padded to 256.
KESTRO_EXPORT void assign_s_to_v(Value_t& v, std::string_view s);
KESTRO_EXPORT void assign_v_to_v(Value_t& target, const Value_t& source);
KESTRO_EXPORT void append_i_to_v(Value_t& v, std::int32_t i);
KESTRO_EXPORT void append_r_to_v(Value_t& v, double r);
KESTRO_EXPORT void append_s_to_v(Value_t& v, std::string_view s);
// Appends a deep copy of the item as one element (a list item stays one nested element).
KESTRO_EXPORT void append_v_to_v(Value_t& v, const Value_t& item);
KESTRO_EXPORT void value_cleanup(Value_t& v);
// The value's text form on the unit, without ending the line.
KESTRO_EXPORT void value_print(const Value_t& v, int unit);

} // namespace kestro::nfe_value

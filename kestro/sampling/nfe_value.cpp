/*
 * Implements a value that is empty, an integer, a real, a string or a list of further values, held
 * through owned pointers. Assignment replaces the old content; appending fills a new node by the
 * matching assignment and links it at the tail, turning a scalar into a list on the way. Copies
 * are deep: copying, assigning and appending call each other down through nested lists. A broken
 * invariant or a failed allocation ends the run through nfe_utils.
 */
#include "kestro/sampling/nfe_value.h"

#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

namespace kestro::nfe_value {

namespace {

// The caller passes its own __LINE__, so the report names the place that asked for memory rather
// than this template.
template <class T, class... A> T* allocated(int line, A&&... args) {
    T* p = new (std::nothrow) T(std::forward<A>(args)...);
    if (!p)
        nfe_utils::out_of_memory(nfe_utils::source_name(__FILE__), line);
    return p;
}

bool has_scalar(const Value_t& v) {
    return v.int_value || v.real_value || v.string_value;
}

// The invariant of a value: at most one kind is set, and the head and tail of a list are both null
// or both set. Nothing set is valid too and means empty.
bool value_ok(const Value_t& v) {
    const int set = (v.int_value ? 1 : 0) + (v.real_value ? 1 : 0) + (v.string_value ? 1 : 0) +
                    (v.list_head || v.list_tail ? 1 : 0);
    return set <= 1 && (v.list_head == nullptr) == (v.list_tail == nullptr);
}

// Frees everything without checks; lists node by node, nested values depth-first.
void release(Value_t& v) {
    delete v.int_value;
    delete v.real_value;
    delete v.string_value;
    v.int_value = nullptr;
    v.real_value = nullptr;
    v.string_value = nullptr;
    while (Value_node_t* node = v.list_head) {
        // The head moves on before the node is deleted. Deleting the node destroys its value,
        // whose destructor calls release again, so the recursion is as deep as the nesting, not as
        // long as the list.
        v.list_head = node->next;
        delete node;
    }
    v.list_tail = nullptr;
}

// The target takes over the source's references; the source is left empty.
void take(Value_t& target, Value_t& source) {
    std::swap(target.int_value, source.int_value);
    std::swap(target.real_value, source.real_value);
    std::swap(target.string_value, source.string_value);
    std::swap(target.list_head, source.list_head);
    std::swap(target.list_tail, source.list_tail);
    release(source);
}

void append_node(Value_t& v, Value_node_t* node) {
    NFE_ASSERT(node != nullptr);
    // A scalar becomes the first element of a new list: appending 4 to the value 3 gives (3, 4).
    // Its pointer is moved, not copied, and the value must hold no scalar once the list is set, or
    // value_ok would fail.
    if (has_scalar(v)) {
        NFE_ASSERT(v.list_tail == nullptr && v.list_head == nullptr);
        Value_node_t* first = allocated<Value_node_t>(__LINE__);
        first->value.int_value = std::exchange(v.int_value, nullptr);
        first->value.real_value = std::exchange(v.real_value, nullptr);
        first->value.string_value = std::exchange(v.string_value, nullptr);
        v.list_head = v.list_tail = first;
    }
    if (v.list_tail) {
        NFE_ASSERT(v.list_head != nullptr && !has_scalar(v));
        node->next = nullptr;
        v.list_tail->next = node;
        v.list_tail = node;
    } else {
        NFE_ASSERT(value_is_empty(v));
        v.list_head = v.list_tail = node;
    }
}

// Deep copy of a valid source into an empty value.
void copy_into(Value_t& out, const Value_t& source) {
    // An empty source leaves the target empty. A list of one element stays a list, because
    // appending to an empty value starts a list instead of setting a scalar.
    if (source.int_value)
        assign_i_to_v(out, *source.int_value);
    else if (source.real_value)
        assign_r_to_v(out, *source.real_value);
    else if (source.string_value)
        assign_s_to_v(out, source.string_value->view());
    else if (source.list_head)
        for (const Value_node_t* n = source.list_head; n; n = n->next)
            append_v_to_v(out, n->value);
    else
        NFE_ASSERT(value_is_empty(source));
}

// A list of 1, 2.5 and abc gives "(1, 2.5000, abc)"; nested lists get their own parentheses.
void dispatch(const Value_t& v, std::string& out) {
    if (v.int_value) {
        out += nfe_utils::i0(*v.int_value);
    } else if (v.real_value) {
        out += nfe_utils::f0(*v.real_value, 4);
    } else if (v.string_value) {
        out += v.string_value->trimmed();
    } else if (v.list_tail) {
        out += '(';
        for (const Value_node_t* n = v.list_head; n; n = n->next) {
            dispatch(n->value, out);
            if (n->next)
                out += ", ";
        }
        out += ')';
    } else {
        out += "<EMPTY>";
    }
}

} // namespace

// Calls release directly, so destruction does not run the validity check that value_cleanup makes.
Value_t::~Value_t() {
    release(*this);
}

bool value_is_integer(const Value_t& v) {
    NFE_ASSERT(value_ok(v));
    return v.int_value != nullptr;
}

bool value_is_real(const Value_t& v) {
    NFE_ASSERT(value_ok(v));
    return v.real_value != nullptr;
}

bool value_is_string(const Value_t& v) {
    NFE_ASSERT(value_ok(v));
    return v.string_value != nullptr;
}

bool value_is_list(const Value_t& v) {
    NFE_ASSERT(value_ok(v));
    return v.list_head != nullptr;
}

bool value_is_empty(const Value_t& v) {
    NFE_ASSERT(value_ok(v));
    return !has_scalar(v) && v.list_head == nullptr;
}

std::int32_t value_get_integer(const Value_t& v) {
    NFE_ASSERT(value_is_integer(v));
    return *v.int_value;
}

double value_get_real(const Value_t& v) {
    NFE_ASSERT(value_is_real(v));
    return *v.real_value;
}

Fixed_text<256> value_get_string(const Value_t& v) {
    NFE_ASSERT(value_is_string(v));
    return *v.string_value;
}

// The nodes still belong to the value: the pointer dangles once the value is assigned, cleaned up
// or destroyed.
const Value_node_t* value_get_list(const Value_t& v) {
    NFE_ASSERT(value_is_list(v));
    return v.list_head;
}

void assign_i_to_v(Value_t& v, std::int32_t i) {
    value_cleanup(v);
    v.int_value = allocated<std::int32_t>(__LINE__, i);
}

void assign_r_to_v(Value_t& v, double r) {
    value_cleanup(v);
    v.real_value = allocated<double>(__LINE__, r);
}

void assign_s_to_v(Value_t& v, std::string_view s) {
    // The text may be the value's own: strip it before the value lets it go.
    const std::size_t first = s.find_first_not_of(' ');
    // For "  ab " the first kept position is 2 and the last 3, so the length is 3 - 2 + 1 = 2.
    // Text of blanks alone becomes an empty string, which still counts as a string and not as an
    // empty value. The limit of 256 applies after stripping.
    const std::string_view stripped = first == std::string_view::npos
                                          ? std::string_view{}
                                          : s.substr(first, s.find_last_not_of(' ') - first + 1);
    NFE_ASSERT(stripped.size() <= 256);
    Fixed_text<256>* text = allocated<Fixed_text<256>>(__LINE__, stripped);
    value_cleanup(v);
    v.string_value = text;
}

void assign_v_to_v(Value_t& target, const Value_t& source) {
    // Each value owns its storage, so a shared pointer means that target and source are the same
    // object, and there is nothing to do.
    const bool same = (target.int_value && target.int_value == source.int_value) ||
                      (target.real_value && target.real_value == source.real_value) ||
                      (target.string_value && target.string_value == source.string_value) ||
                      (target.list_tail && target.list_tail == source.list_tail);
    if (target.list_tail && target.list_tail == source.list_tail)
        NFE_ASSERT(target.list_head == source.list_head);
    if (same)
        return;
    // Copied aside first, so a source that lives inside the target survives its clean-up.
    Value_t copy;
    copy_into(copy, source);
    value_cleanup(target);
    take(target, copy);
}

void append_i_to_v(Value_t& v, std::int32_t i) {
    NFE_ASSERT(value_ok(v));
    // The unique_ptr owns the node until append_node has linked it; release() then leaves it to
    // the list, which would otherwise hold a deleted node.
    std::unique_ptr<Value_node_t> node(allocated<Value_node_t>(__LINE__));
    assign_i_to_v(node->value, i);
    append_node(v, node.get());
    node.release();
}

void append_r_to_v(Value_t& v, double r) {
    NFE_ASSERT(value_ok(v));
    std::unique_ptr<Value_node_t> node(allocated<Value_node_t>(__LINE__));
    assign_r_to_v(node->value, r);
    append_node(v, node.get());
    node.release();
}

void append_s_to_v(Value_t& v, std::string_view s) {
    NFE_ASSERT(value_ok(v));
    std::unique_ptr<Value_node_t> node(allocated<Value_node_t>(__LINE__));
    assign_s_to_v(node->value, s);
    append_node(v, node.get());
    node.release();
}

// The item is copied in full before the node is linked, so a value can be appended to itself: (1,
// 2) becomes (1, 2, (1, 2)). A list is added as one nested element, not spliced in, and an empty
// item still takes up a node.
void append_v_to_v(Value_t& v, const Value_t& item) {
    NFE_ASSERT(value_ok(v));
    NFE_ASSERT(value_ok(item));
    std::unique_ptr<Value_node_t> node(allocated<Value_node_t>(__LINE__));
    assign_v_to_v(node->value, item);
    append_node(v, node.get());
    node.release();
}

void value_cleanup(Value_t& v) {
    NFE_ASSERT(value_ok(v));
    release(v);
}

void value_print(const Value_t& v, int unit) {
    NFE_ASSERT(value_ok(v));
    std::string text;
    dispatch(v, text);
    units::write_text(unit, text);
}

} // namespace kestro::nfe_value

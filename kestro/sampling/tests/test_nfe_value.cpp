// Tagged option values: building, reading, printing, deep copies and the assertion report on
// misuse.
#include "kestro/sampling/nfe_value.h"

#include "lib/tests/unit_capture.h"
#include "lib/units.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nv = kestro::nfe_value;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

namespace {

// Returns the exact characters value_print sends to unit 31. The text is read while the capture is
// still alive, and no newline is added, so callers compare against bare text.
std::string printed(const nv::Value_t& v) {
    Unit_capture out(31);
    nv::value_print(v, 31);
    return out.text();
}

} // namespace

TEST(NfeValue, PrintTable) {
    nv::Value_t pair, mixed, nested, empty, real, big, text, blank;
    nv::append_i_to_v(pair, 3);
    nv::append_i_to_v(pair, 5);

    nv::assign_i_to_v(mixed, 7);
    // The address is taken before the append that turns the integer into a list, so the checks
    // below can tell a moved number from a copied one.
    std::int32_t* const storage = mixed.int_value;
    nv::append_r_to_v(mixed, 2.5);
    EXPECT_EQ(mixed.int_value, nullptr);
    EXPECT_EQ(mixed.list_head->value.int_value, storage); // moved into the first node

    // Appending a list makes it one element: 0 followed by the list of 1 and 2 prints as (0, (1,
    // 2)), not as three numbers.
    nv::Value_t one_two;
    nv::append_i_to_v(one_two, 1);
    nv::append_i_to_v(one_two, 2);
    nv::assign_i_to_v(nested, 0);
    nv::append_v_to_v(nested, one_two);

    nv::assign_r_to_v(real, -0.25);
    nv::assign_r_to_v(big, 12.5);
    nv::assign_s_to_v(text, "  abc  ");
    nv::assign_s_to_v(blank, "    ");
    struct Case {
        const char* name;
        const nv::Value_t& v;
        std::string text;
    };
    const Case cases[] = {
        {"two integers", pair, "(3, 5)"},       {"integer then real", mixed, "(7, 2.5000)"},
        {"nested list", nested, "(0, (1, 2))"}, {"new value", empty, "<EMPTY>"},
        {"negative real", real, "-0.2500"},     {"real", big, "12.5000"},
        {"stripped text", text, "abc"},         {"blank text", blank, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printed(c.v), c.text) << c.name;

    // Printing never ends the line: two values on one record.
    Unit_capture out(31);
    nv::value_print(pair, 31);
    nv::value_print(real, 31);
    // The empty line supplies the newline that ends the record holding both values.
    kestro::units::write_line(31, "");
    EXPECT_EQ(out.text(), "(3, 5)-0.2500\n");
}

TEST(NfeValue, QueriesAndStoredText) {
    nv::Value_t v;
    EXPECT_TRUE(nv::value_is_empty(v));
    EXPECT_FALSE(nv::value_is_list(v));
    nv::assign_s_to_v(v, "  abc  ");
    EXPECT_TRUE(nv::value_is_string(v));
    // Stored text is 256 characters wide, so the three letters are followed by 253 blanks.
    EXPECT_EQ(nv::value_get_string(v).view(), "abc" + std::string(253, ' '));
    nv::assign_s_to_v(v, "");
    EXPECT_EQ(nv::value_get_string(v).view(), std::string(256, ' '));
    // The raw text has 1 + 256 + 3 = 260 characters, so a length check made before stripping would
    // refuse it.
    nv::assign_s_to_v(v, " " + std::string(256, 'x') + "   "); // 256 after stripping fits
    EXPECT_EQ(nv::value_get_string(v).view(), std::string(256, 'x'));

    nv::assign_r_to_v(v, 1.5);
    EXPECT_TRUE(nv::value_is_real(v));
    EXPECT_FALSE(nv::value_is_integer(v));
    EXPECT_EQ(nv::value_get_real(v), 1.5);
    // Appending to a single value first turns that value into the list's first element, so 1.5
    // comes before the new text.
    nv::append_s_to_v(v, " z ");
    EXPECT_TRUE(nv::value_is_list(v));
    const nv::Value_node_t* n = nv::value_get_list(v);
    // A fatal assertion is needed here because the next lines read through the pointer.
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(nv::value_get_real(n->value), 1.5);
    ASSERT_NE(n->next, nullptr);
    EXPECT_EQ(nv::value_get_string(n->next->value).str(), "z");
    EXPECT_EQ(n->next->next, nullptr);
    nv::value_cleanup(v);
    EXPECT_TRUE(nv::value_is_empty(v));
}

TEST(NfeValue, CopiesAreDeepAndSelfAssignmentChangesNothing) {
    nv::Value_t source, copy;
    nv::append_i_to_v(source, 1);
    nv::Value_t inner;
    nv::append_s_to_v(inner, "a");
    nv::append_r_to_v(inner, 0.5);
    nv::append_v_to_v(source, inner);

    // If self-assignment emptied the target before copying, the source would be lost with it. The
    // unchanged head address shows that the list was not even rebuilt.
    const nv::Value_node_t* head = source.list_head;
    nv::assign_v_to_v(source, source);
    EXPECT_EQ(source.list_head, head);
    EXPECT_EQ(printed(source), "(1, (a, 0.5000))");
    nv::Value_t number;
    nv::assign_i_to_v(number, 4);
    const std::int32_t* storage = number.int_value;
    nv::assign_v_to_v(number, number);
    EXPECT_EQ(number.int_value, storage);

    nv::assign_v_to_v(copy, source);
    EXPECT_NE(copy.list_head, source.list_head);
    // Both the source and the list appended to it are emptied before the copy is printed, so a
    // node shared at either depth would show up in the text.
    nv::value_cleanup(source);
    nv::value_cleanup(inner);
    EXPECT_EQ(printed(copy), "(1, (a, 0.5000))");

    // An integer assigned over a nested list replaces it whole.
    nv::assign_i_to_v(copy, 9);
    EXPECT_EQ(printed(copy), "9");
    EXPECT_EQ(copy.list_head, nullptr);

    // A value may take a copy of one of its own elements.
    nv::Value_t outer;
    // The list starts as (1, 9); appending "x" to its tail element turns that 9 into the nested
    // list (9, x).
    nv::append_i_to_v(outer, 1);
    nv::append_v_to_v(outer, copy);
    nv::append_s_to_v(outer.list_tail->value, "x");
    EXPECT_EQ(printed(outer), "(1, (9, x))");
    // The source lies inside the target, so its contents must be copied before the old list is
    // released.
    nv::assign_v_to_v(outer, outer.list_tail->value);
    EXPECT_EQ(printed(outer), "(9, x)");
}

TEST(NfeValue, MisuseEndsWithTheAssertionReport) {
    nv::Value_t integer, broken;
    nv::assign_i_to_v(integer, 3);
    double stray = 1;
    // A value of two kinds at once is built by hand from pointers it merely borrows: one belongs
    // to integer, the other points to a local variable.
    broken.int_value = integer.int_value;
    broken.real_value = &stray;
    // One character over the 256 that a text value holds; with no blanks to strip, it cannot be
    // shortened to fit.
    const std::string long_text(257, 'y');
    struct Case {
        const char* name;
        // The calls capture local values, so a plain function pointer would not hold them.
        std::function<void()> call;
    };
    const Case cases[] = {
        {"real read of an integer", [&] { nv::value_get_real(integer); }},
        {"list read of an integer", [&] { nv::value_get_list(integer); }},
        {"text over 256 characters", [&] { nv::assign_s_to_v(integer, long_text); }},
        {"query of two kinds at once", [&] { nv::value_is_integer(broken); }},
        {"print of an invalid value", [&] { nv::value_print(broken, 6); }},
        {"append to an invalid value", [&] { nv::append_i_to_v(broken, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.call), 1);
        const std::string text = log.text();
        // The line number between the two matched ends is left open, so moving an assertion within
        // its source does not break the test. Since the print case also writes to unit 6, the
        // match at the start shows that nothing was printed before the report.
        EXPECT_TRUE(text.starts_with("\n ** NFE-Error ** : nfe_value.cpp:")) << text;
        EXPECT_TRUE(text.ends_with(": nfe_assert() failed\n\n")) << text;
    }
    EXPECT_EQ(nv::value_get_integer(integer), 3); // a refused text keeps the value
    // The borrowed pointers are dropped before the values go out of scope, so broken no longer
    // refers to storage that it does not own.
    broken.int_value = nullptr;
    broken.real_value = nullptr;
}

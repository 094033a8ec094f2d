// Prints every key of the cntrl option group as the option-file reader holds it, after the
// defaults the first option pass sets: one line per key, "key<TAB>type<TAB>default<TAB>allowed"
// (the allowed values of the range table; empty for a key without a row). With --ranges: the
// range table's rows of the other groups, "group<TAB>key<TAB>allowed". The reference of
// docs/program.md is made from these lists (scripts/cntrl_reference.py).
#include <cstdio>
#include <string>
#include <string_view>

#include "kestro/core/option_group.h"
#include "kestro/core/option_ranges.h"
#include "kestro/input/cntrl_group.h"
#include "kestro/input/option_pass.h"

namespace {

namespace og = kestro::option_group;

std::string type_of(const og::Binding& b) {
    std::string t;
    switch (b.kind) {
    case og::Kind::int32:
        t = "integer";
        break;
    case og::Kind::real64:
        t = "real";
        break;
    case og::Kind::boolean:
    case og::Kind::logical32:
        t = "logical";
        break;
    case og::Kind::text:
        t = "text(" + std::to_string(b.text_len) + ")";
        break;
    case og::Kind::string:
        t = "text";
        break;
    }
    if (b.rank == 1)
        t += "(" + std::to_string(b.extent[0]) + ")";
    else if (b.rank == 2)
        t += "(" + std::to_string(b.extent[0]) + "," + std::to_string(b.extent[1]) + ")";
    return t;
}

// The values of a written "  key = v1, v2, ..." line; equal elements as "all v".
std::string default_of(std::string_view line, const og::Binding& b) {
    std::string_view v = line.substr(line.find('=') + 1);
    while (!v.empty() && v.front() == ' ')
        v.remove_prefix(1);
    if (b.count() <= 1)
        return std::string(v);
    const std::string_view first = v.substr(0, v.find(", "));
    std::string same(first);
    for (std::size_t i = 1; i < b.count(); ++i)
        same += ", " + std::string(first);
    return v == same ? "all " + std::string(first) : std::string(v);
}

} // namespace

int main(int argc, char** argv) {
    namespace ranges = kestro::option_ranges;
    if (argc > 1 && std::string_view(argv[1]) == "--ranges") {
        for (const ranges::Range& r : ranges::table())
            if (r.group != "cntrl")
                std::printf("%s\t%s\t%s\n", std::string(r.group).c_str(),
                            std::string(r.key).c_str(), ranges::page_text(r).c_str());
        return 0;
    }
    kestro::option_pass::run_option_defaults();
    kestro::Cntrl_locals locals;
    kestro::cntrl_local_defaults(locals);
    const og::Group group = kestro::cntrl_group(locals);
    const std::string text = og::write(group);
    std::size_t at = text.find('\n') + 1; // past " &cntrl"
    for (const og::Binding& b : group.bindings()) {
        const std::size_t nl = text.find('\n', at);
        const std::string_view line = std::string_view(text).substr(at, nl - at);
        const ranges::Range* r = ranges::find("cntrl", b.key);
        std::printf("%s\t%s\t%s\t%s\n", b.key.c_str(), type_of(b).c_str(),
                    default_of(line, b).c_str(), r ? ranges::page_text(*r).c_str() : "");
        at = nl + 1;
    }
    return 0;
}

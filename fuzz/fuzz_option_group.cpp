// The option-group reader over a group that binds every element kind and array shape, read from
// the text in memory and twice from a unit (a repeated group); and the range check of groups the
// run does not read, which binds only the keys of the range table.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/core/option_group.h"
#include "lib/units.h"

using namespace kestro;

namespace {

struct Rec {
    std::int32_t first = 0;
    double second = 0.0;
    Fixed_text<12> label;
};

struct Values {
    std::int32_t nstlim = 1;
    double cut = 8.0;
    bool flag = false;
    std::int32_t logical = 0;
    Fixed_text<16> name;
    std::string text;
    std::array<double, 10> arr{};
    std::array<std::int32_t, 6> iarr{};
    std::array<double, 12> mat{};
    std::array<Rec, 4> recs{};
    std::array<Fixed_text<4>, 5> words{};
};

void bind(option_group::Group& g, Values& v) {
    g.add("nstlim", v.nstlim)
        .add("cut", v.cut)
        .add("flag", v.flag)
        .add_logical("logical", v.logical);
    g.add("name", v.name).add("text", v.text);
    g.add_array("arr", std::span(v.arr)).add_array("iarr", std::span(v.iarr), 0);
    g.add_array2("mat", v.mat.data(), 3, 4).add_array("words", std::span(v.words));
    g.add_component("s", std::span(v.recs), &Rec::first, 0);
    g.add_component("s%second", std::span(v.recs), &Rec::second, 0);
    g.add_component("s%label", std::span(v.recs), &Rec::label, 0);
}

constexpr int unit = 77;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    Values v;
    option_group::Group g("cntrl");
    bind(g, v);
    fuzz::guarded([&] { (void)option_group::read_text(text, g); });
    const std::string path = fuzz::scratch_file(text, "option_group");
    fuzz::guarded([&] {
        if (!units::open(unit, path, units::Status::old_file, units::Form::formatted,
                         units::Position::rewind))
            return;
        if (option_group::read(unit, g).ok())
            (void)option_group::read(unit, g);
        for (const char* name : {"amoeba", "zarku", "rism", "cnstph"})
            (void)option_group::check_ranges(unit, name);
    });
    if (units::is_open(unit))
        units::close(unit);
    return 0;
}

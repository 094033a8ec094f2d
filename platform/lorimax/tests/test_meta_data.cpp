// Data-set descriptions, axes and value formats.
#include "lorimax/meta_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using lorimax::TextFormat;

// Checks what a data-set description prints, how an axis turns an index into a coordinate, and
// which printf string a value format builds, including what a refused format leaves behind.
TEST(MetaData, NamesAxesAndFormats) {
    EXPECT_EQ(lorimax::MetaData("rms").PrintName(), "rms");
    EXPECT_EQ(lorimax::MetaData("d", "x", 2).PrintName(), "d[x]:2");
    lorimax::MetaData m("phi");
    EXPECT_EQ(m.ScalarType(), lorimax::MetaData::UNDEFINED);
    m.SetScalarType(lorimax::MetaData::PHI);
    EXPECT_EQ(m.ScalarType(), 14);
    EXPECT_EQ(lorimax::MetaData::IREDVEC, 32);
    // A coordinate is the minimum plus index times step: -180 + 4 * 2.5 = -170. The numbers are
    // exact in binary, so plain equality holds.
    EXPECT_EQ(lorimax::Dimension(-180.0, 2.5, "phi").Coord(4), -170.0);

    struct Case {
        TextFormat::FmtType type;
        int width, precision;
        const char* fmt;
    };
    // INTEGER drops the precision it is given, and a STRING of width 0 prints no width.
    const std::vector<Case> cases = {{TextFormat::DOUBLE, 8, 3, "%8.3f"},
                                     {TextFormat::SCIENTIFIC, 12, 4, "%12.4e"},
                                     {TextFormat::INTEGER, 6, 3, "%6i"},
                                     {TextFormat::STRING, 0, 0, "%s"}};
    for (const auto& c : cases) {
        TextFormat f;
        ASSERT_EQ(f.SetFormat(c.type, c.width, c.precision), 0);
        EXPECT_EQ(f.fmt(), c.fmt);
    }
    TextFormat f;
    testing::internal::CaptureStderr();
    // A negative width is refused with status 1 and one line on stderr; this fresh object keeps
    // its default.
    EXPECT_EQ(f.SetFormat(TextFormat::DOUBLE, -1, 2), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(f.fmt(), "%8.3f");
}

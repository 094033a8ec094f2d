#include "lib/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Every kind a reader has to tell apart: the text (bytes as they are, a zero byte and CR
// included), a file with nothing in it, a name with no file, and a folder, which opens but
// fails its first read. A failed read leaves no partial text behind.
TEST(WholeFile, TellsTextFromMissingAndUnreadable) {
    using kestro::Whole_file;
    const std::string dir = ::testing::TempDir() + "whole_file";
    std::filesystem::create_directories(dir + "/folder");
    const std::string bytes("a\0b\r\nc", 6);
    std::ofstream(dir + "/text", std::ios::binary) << bytes;
    std::ofstream(dir + "/empty", std::ios::binary).flush();
    const struct {
        const char* name;
        Whole_file kind;
        std::string text;
    } cases[] = {
        {"text", Whole_file::read, bytes},
        {"empty", Whole_file::read, ""},
        {"none", Whole_file::missing, ""},
        {"folder", Whole_file::unreadable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "left over";
        EXPECT_EQ(kestro::read_whole_file(dir + "/" + c.name, text), c.kind);
        EXPECT_EQ(text, c.text);
    }
}

} // namespace

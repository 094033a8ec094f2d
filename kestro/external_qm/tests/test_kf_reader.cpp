// The keyed result-file reader over files of the stand-ins' writer: both integer widths and
// byte orders, variables spread over blocks, name matching, refusals of damaged files, and the
// one-step read of the ADF interface.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/external_qm/kf_reader.h"
#include "lib/mexit.h"

namespace kestro::kf_reader {
namespace {

namespace fs = std::filesystem;

// Builds small result files from JSON specs with an outside Python writer, then reads them back
// through the reader under test and compares values, return codes and stderr text. A spec goes
// from layout to write_kf, which hands back the path of the written file. The damage tests pass
// that file through damaged, which alters its bytes before the reader opens it. The last tests run
// read_adf_results_ on whole files and catch its fatal stop as an exception. Scratch files lie in
// a folder named after the process id, so test processes running side by side do not overwrite
// each other's files.
std::string scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("kf_reader_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
}

// Writes a KF file from the writer's JSON spec; returns its path.
std::string write_kf(const std::string& json, const std::string& name) {
    // Both paths go into a shell command without quotes, so neither `name` nor the temporary
    // folder may contain blanks or shell characters.
    const std::string spec = scratch(name + ".json"), out = scratch(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // spec before the writer reads it.
    std::ofstream(spec) << json;
    const std::string cmd = "/usr/bin/python3 " + std::string(KESTRO_TEST_DATA) +
                            "/../../platform/extqm/kf_writer.py " + out + " < " + spec;
    // This check does not end the test: after a failed writer the path is still returned, and the
    // caller's open has to notice.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
}

// Wraps ready-made section objects in the writer's top-level JSON. `order` is "little" or "big",
// and `sections` is pasted in unchanged, so it must already be a valid comma-separated list.
std::string layout(int width, const std::string& order, int cap, const std::string& sections) {
    return "{\"width\":" + std::to_string(width) + ",\"order\":\"" + order +
           "\",\"cap\":" + std::to_string(cap) + ",\"sections\":[" + sections + "]}";
}

// Covers the four type codes: 1 is read as 32-bit integers, 2 as doubles, 3 as characters and 4 as
// flags delivered in 32-bit integers. "shadow" adds a second record of the same name holding 9.0,
// and "length" declares more elements than there are values.
const std::string mixed_sections =
    R"j({"name":"Energy","vars":[{"name":"Bond Energy","type":2,"values":[-1.25],"shadow":[9.0]}]},)j"
    R"j({"name":"Data","vars":[)j"
    R"j({"name":"big","type":1,"values":[2147483653,-7,3]},)j"
    R"j({"name":"chars","type":3,"values":"abc def"},)j"
    R"j({"name":"flags","type":4,"values":[1,0,1]},)j"
    R"j({"name":"spread","type":2,"values":[0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,8.5,9.5,10.5]},)j"
    R"j({"name":"short","type":2,"values":[1.0,2.0],"length":5},)j"
    R"j({"name":"a name of exactly thirty-two ch.","type":1,"values":[42]}]})j";

TEST(KfReader, WidthsAndByteOrdersGiveEqualValues) {
    struct Case {
        int width;
        const char* order;
        int cap; // small caps spread every variable over several blocks
    };
    // Four rows pair both integer widths with both byte orders at small caps; the fifth repeats
    // 8-byte little-endian at cap 160. The expectations in the body are the same for all rows, so
    // no layout may change a delivered value.
    for (const Case c : {Case{4, "little", 2}, Case{4, "big", 3}, Case{8, "little", 2},
                         Case{8, "big", 3}, Case{8, "little", 160}}) {
        SCOPED_TRACE(std::to_string(c.width) + " " + c.order + " cap " + std::to_string(c.cap));
        const std::string path =
            write_kf(layout(c.width, c.order, c.cap, mixed_sections), "mixed.kf");
        KFFile f;
        // An assertion that ends the test, because the checks below need an open file.
        ASSERT_GE(openKFFile(f, path), 0);
        EXPECT_EQ(f.width, c.width);
        // The reader records the byte order it detected as 2 for little-endian and 1 for
        // big-endian.
        EXPECT_EQ(f.byte_order, std::string(c.order) == "little" ? 2 : 1);

        // The first of two index records of one name wins.
        double e = 0;
        EXPECT_EQ(getKFData(f, "Energy%Bond Energy", std::span<double>(&e, 1)), 1);
        EXPECT_EQ(e, -1.25);

        // Above 2^31 - 1 only the low 32 bits arrive.
        std::array<std::int32_t, 3> big{};
        EXPECT_EQ(getKFData(f, "Data%big", std::span<std::int32_t>(big)), 3);
        // 2147483653 is 2^31 + 5, so its low 32 bits read as a signed integer give 2147483653 -
        // 4294967296 = -2147483643. The small values -7 and 3 arrive unchanged.
        EXPECT_EQ(big,
                  (std::array<std::int32_t, 3>{static_cast<std::int32_t>(2147483653u), -7, 3}));

        std::array<char, 7> chars{};
        EXPECT_EQ(getKFData(f, "Data%chars", std::span<char>(chars)), 7);
        EXPECT_EQ(std::string(chars.data(), 7), "abc def");
        std::array<std::int32_t, 3> flags{};
        EXPECT_EQ(getKFData(f, "Data%flags", std::span<std::int32_t>(flags)), 3);
        EXPECT_EQ(flags, (std::array<std::int32_t, 3>{1, 0, 1}));
        // The type query still reports 4, although the values are fetched through an integer span.
        EXPECT_EQ(getKFVariableType(f, "Data%flags"), 4);

        // Eleven values do not fit in one block at cap 2 or 3, so the gather must join pieces in
        // order; element i is 0.5 + i, which exposes a lost or swapped piece.
        std::vector<double> spread(11);
        EXPECT_EQ(getKFData(f, "Data%spread", std::span<double>(spread)), 11);
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(spread[static_cast<std::size_t>(i)], 0.5 + i);

        // Used length below length: two delivered, the rest of the buffer untouched.
        std::array<double, 5> shortv{-1, -1, -1, -1, -1};
        EXPECT_EQ(getKFData(f, "Data%short", std::span<double>(shortv)), 2);
        EXPECT_EQ(shortv, (std::array<double, 5>{1, 2, -1, -1, -1}));
        // The length query gives the declared 5, not the 2 elements in use, so a buffer of that
        // size is large enough while the return value of getKFData tells how many were filled.
        EXPECT_EQ(getKFVariableLength(f, "Data%short"), 5);
        EXPECT_EQ(getKFVariableType(f, "Data%short"), 2);

        std::int32_t v = 0;
        // The name fills all 32 characters of the name field, leaving no padding blank to mark its
        // end.
        EXPECT_EQ(getKFData(f, "Data%a name of exactly thirty-two ch.", std::span(&v, 1)), 1);
        EXPECT_EQ(v, 42);
        closeKFFile(f);
        EXPECT_EQ(f.descriptor, -1);
        // The validity check takes a path and not the closed record, so it works after the close.
        EXPECT_EQ(isValidKFFile(path), 1);
    }
}

TEST(KfReader, NamesAreBlankPaddedCaseSensitiveAndSplitAtTheFirstPercent) {
    const std::string path = write_kf(layout(8, "little", 160, mixed_sections), "names.kf");
    KFFile f;
    ASSERT_GE(openKFFile(f, path), 0);
    struct Case {
        const char* spec;
        bool found;
    };
    // Names are compared over 32 characters: a longer request is cut to 32 and still matches,
    // while the one ending in "thirty-two" is padded with blanks and does not. "Energy%Bond
    // Energy%" splits at its first percent sign, so it looks for a variable called "Bond Energy%".
    for (const Case c :
         {Case{"Energy%Bond Energy", true}, Case{"energy%Bond Energy", false},
          Case{"Energy%Bond energy", false}, Case{"Energy%", false}, Case{"%Bond Energy", false},
          Case{"%", false}, Case{"Energy%Bond Energy%", false},
          Case{"Data%a name of exactly thirty-two ch.and more", true},
          Case{"Data%a name of exactly thirty-two", false}}) {
        // A well-formed name that is absent gives a null result without any message, so callers
        // can probe for optional variables quietly.
        testing::internal::CaptureStderr();
        EXPECT_EQ(findVariable(f, c.spec) != nullptr, c.found) << c.spec;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.spec;
    }
    testing::internal::CaptureStderr();
    // Without a percent sign there is no section to look in; unlike an absent name, this is
    // reported on stderr.
    EXPECT_EQ(findVariable(f, "EnergyBond Energy"), nullptr);
    double e = 0;
    EXPECT_EQ(getKFData(f, "EnergyBond Energy", std::span(&e, 1)), -1);
    // The failure values differ: the type query returns 0, which is none of the codes 1 to 4,
    // while the length query and the gather return -1.
    EXPECT_EQ(getKFVariableType(f, "nothing"), 0);
    EXPECT_EQ(getKFVariableLength(f, "Energy%nothing"), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("Incomplete variable name \"EnergyBond Energy\" in findVariable()\n"),
        std::string::npos)
        << err;
}

TEST(KfReader, ArrayListGrowsInsertsAndRemoves) {
    ArrayList list;
    int items[20];
    // Inserting at index 5 of an empty list fills slots 0 to 4 with null and counts them, so the
    // count becomes 6 and the first allocation is 16 slots.
    insertArrayListElement(list, &items[0], 5);
    EXPECT_EQ(list.capacity(), 16);
    EXPECT_EQ(list.count, 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(getArrayListElement(list, i), nullptr);
    EXPECT_EQ(getArrayListElement(list, 5), &items[0]);
    EXPECT_EQ(getArrayListElement(list, 6), nullptr);
    // Eleven more elements take the count from 6 to 17, one past the 16 slots, so the capacity
    // doubles to 32.
    for (int i = 1; i < 12; ++i)
        addArrayListElement(list, &items[i]);
    EXPECT_EQ(list.count, 17);
    EXPECT_EQ(list.capacity(), 32);
    insertArrayListElement(list, &items[19], 0); // shifts everything up
    EXPECT_EQ(getArrayListElement(list, 6), &items[0]);
    // Removal hands back the stored pointer and moves the later elements down, which returns
    // items[0] from slot 6 to slot 5. An index beyond the count gives null and changes nothing.
    EXPECT_EQ(removeArrayListElement(list, 0), &items[19]);
    EXPECT_EQ(removeArrayListElement(list, 99), nullptr);
    EXPECT_EQ(getArrayListElement(list, 5), &items[0]);
    // The slot vacated by the shift must be null; reading it is within bounds because the count is
    // 17 and the capacity 32.
    EXPECT_EQ(list.data[static_cast<std::size_t>(list.count)], nullptr);
    clearArrayList(list);
    EXPECT_EQ(list.capacity(), 0);
    EXPECT_EQ(list.count, 0);
}

// One section "S" (index block 2, data block 3) of a 4-byte little-endian file, then damaged.
std::string damaged(const std::string& name, void (*damage)(std::string&)) {
    // The file is built afresh on each call, so damage from one case cannot carry over to the
    // next.
    const std::string path =
        write_kf(layout(4, "little", 160,
                        R"j({"name":"S","vars":[{"name":"x","type":2,"values":[1,2,3]}]})j"),
                 name);
    std::string bytes;
    {
        // The inner scope closes the input stream before the same path is truncated and rewritten.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    damage(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// Copies the host's own byte order, which matches the little-endian test file on a little-endian
// host. The caller must keep at + 4 within the string.
void put_int(std::string& b, std::size_t at, std::int32_t v) {
    std::memcpy(&b[at], &v, 4);
}

TEST(KfReader, DamagedFilesAreRefusedCleanly) {
    // Blocks are 4096 bytes and numbered from 1, so block 2 starts at offset 4096. Within the
    // record the name takes 32 bytes, followed by 4-byte integers: the data block number at +32,
    // the position in that block at +36 and the type code at +52.
    constexpr std::size_t var_record = 4096 + 60; // first variable record of block 2
    struct Case {
        const char* name;
        void (*damage)(std::string&);
        bool opens;       // the open succeeds and the gather fails
        const char* text; // expected in the messages
    };
    // The split in `opens` follows when the reader looks: the open walks the index chain and
    // checks type codes, while block numbers, positions and counts inside data blocks are tested
    // only when values are gathered.
    const Case cases[] = {
        {"intact", [](std::string&) {}, true, ""},
        {"unknown width", [](std::string& b) { b[48] = 'X'; }, false, "unknown integer width"},
        {"looping chain",
         [](std::string& b) {
             // Offset 44 holds the number of the next index block. It is set before block 1 is
             // copied over block 2, so the copy carries the same link and the chain runs 1, 2, 2
             // without end.
             put_int(b, 44, 2);
             b.replace(4096, 4096, b.substr(0, 4096)); // block 2 a superindex pointing at itself
         },
         false, "does not return to block 1"},
        {"chain out of the file", [](std::string& b) { put_int(b, 44, 99); }, false, "outside"},
        {"truncated index block", [](std::string& b) { b.resize(4096 + 100); }, false,
         "read failed"},
        {"type code 7", [](std::string& b) { put_int(b, var_record + 32 + 20, 7); }, false,
         "unknown type code 7"},
        {"uncovered block", [](std::string& b) { put_int(b, var_record + 32, 5); }, true,
         "lies in no run"},
        {"truncated data block", [](std::string& b) { b.resize(2 * 4096 + 10); }, true,
         "incomplete block read"},
        {"position past the block", [](std::string& b) { put_int(b, var_record + 36, 600); }, true,
         "Corrupted data block"},
        {"negative block count", [](std::string& b) { put_int(b, 2 * 4096, -3); }, true,
         "Corrupted data block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = damaged("damaged.kf", c.damage);
        testing::internal::CaptureStderr();
        KFFile f;
        const int fd = openKFFile(f, path);
        std::array<double, 3> x{};
        // Starts at -2, which is not the reader's failure value, so the -1 expected below can only
        // come from a gather that ran and failed.
        std::int32_t got = -2;
        if (fd >= 0)
            got = getKFData(f, "S%x", std::span<double>(x));
        // Google Test allows one stderr capture at a time, so this one must end before the intact
        // case starts its own.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fd >= 0, c.opens) << err;
        if (std::string(c.name) == "intact") {
            EXPECT_EQ(got, 3);
            EXPECT_EQ(x, (std::array<double, 3>{1, 2, 3}));
            // A destination shorter than the used length is refused, naming file and variable.
            testing::internal::CaptureStderr();
            std::array<double, 2> small{};
            EXPECT_EQ(getKFData(f, "S%x", std::span<double>(small)), -1);
            // This buffer has room for three elements, so the refusal comes from asking for
            // integers from a variable stored as doubles.
            std::int32_t as_int[3];
            EXPECT_EQ(getKFData(f, "S%x", std::span<std::int32_t>(as_int)), -1);
            const std::string e2 = testing::internal::GetCapturedStderr();
            EXPECT_NE(e2.find("S%x of " + path + " holds 3 elements"), std::string::npos) << e2;
        } else {
            if (c.opens) {
                EXPECT_EQ(got, -1);
            }
            EXPECT_NE(err.find(c.text), std::string::npos) << err;
        }
        // Closing is also done after a failed open, and the descriptor must be -1 in both cases.
        closeKFFile(f);
        EXPECT_EQ(f.descriptor, -1);
    }

    testing::internal::CaptureStderr();
    KFFile f;
    EXPECT_EQ(openKFFile(f, scratch("no such file")), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no such file: "), std::string::npos) << err;
    EXPECT_EQ(isValidKFFile(scratch("no such file")), 0);
    // Changing the first byte spoils the file's signature. The open then returns -1 without a
    // message, in contrast to a file that cannot be opened, whose path and error are printed.
    const std::string plain = damaged("plain.kf", [](std::string& b) { b[0] = 's'; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(openKFFile(f, plain), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(isValidKFFile(plain), 0);
}

// The gradients are stored in the engine's atom order. The index holds two entries per atom, here
// 2, 1, 3 in both halves, so the first two atoms are swapped.
const std::string adf_sections =
    R"j({"name":"GeoOpt","vars":[{"name":"Gradients_CART","type":2,"values":[1,2,3,4,5,6,7,8,9]}]},)j"
    R"j({"name":"Energy","vars":[{"name":"Bond Energy","type":2,"values":[-0.75]}]},)j"
    R"j({"name":"Geometry","vars":[{"name":"atom order index","type":1,"values":[2,1,3,2,1,3]}]},)j"
    R"j({"name":"Properties","vars":[{"name":"Dipole","type":2,"values":[0.1,0.2,0.3]}]})j";

// Atom 1 of the caller receives the second stored triple, 4, 5, 6, and atom 2 the first, 1, 2, 3,
// while atom 3 keeps 7, 8, 9. At cap 4 the nine gradient values also span several blocks.
TEST(KfReader, AdfStepPutsGradientsInTheCallersOrder) {
    for (const char* order : {"little", "big"}) {
        const std::string path = write_kf(layout(8, order, 4, adf_sections), "TAPE21");
        double e = 0;
        std::vector<double> g(9, -1);
        std::array<double, 3> dip{};
        read_adf_results_(3, e, g, false, dip, path, true);
        EXPECT_EQ(e, -0.75);
        EXPECT_EQ(g, (std::vector<double>{4, 5, 6, 1, 2, 3, 7, 8, 9}));
        EXPECT_EQ(dip, (std::array<double, 3>{0.1, 0.2, 0.3}));

        // Without gradients the array is left as it was.
        std::vector<double> kept(9, -1);
        read_adf_results_(3, e, kept, false, dip, path, false);
        EXPECT_EQ(kept, std::vector<double>(9, -1));
    }
}

// The fourth argument switches to the other set of names: gradients from "Value(2)" with no
// reordering and the energy from "Value(3)". The dipole is not written on this road, so the 9s
// must survive.
TEST(KfReader, DftbStepReadsValuesAsStored) {
    const std::string path = write_kf(
        layout(
            4, "little", 160,
            R"j({"name":"Properties","vars":[{"name":"Value(2)","type":2,"values":[1,2,3,4,5,6]},)j"
            R"j({"name":"Value(3)","type":2,"values":[-2.5]}]})j"),
        "dftb.rkf");
    double e = 0;
    std::vector<double> g(6);
    std::array<double, 3> dip{9, 9, 9};
    read_adf_results_(2, e, g, true, dip, path, true);
    EXPECT_EQ(e, -2.5);
    EXPECT_EQ(g, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(dip, (std::array<double, 3>{9, 9, 9}));
}

TEST(KfReader, AdfStepStopsOnMissingOrBadResults) {
    struct Case {
        const char* name;
        std::string sections;
        std::int32_t n;
        const char* text;
    };
    // In the third row nine stored values meet room for six, so the gather itself refuses. In the
    // last row the index entry 4 lies outside the single atom and must be caught before it is used
    // to place a gradient.
    const Case cases[] = {
        {"no gradients",
         R"j({"name":"Energy","vars":[{"name":"Bond Energy","type":2,"values":[-0.75]}]})j", 3,
         "GeoOpt%Gradients_CART is missing"},
        {"no energy",
         R"j({"name":"GeoOpt","vars":[{"name":"Gradients_CART","type":2,"values":[1,2,3]}]})j", 1,
         "Energy%Bond Energy is missing"},
        {"more gradients than atoms", adf_sections, 2, "GeoOpt%Gradients_CART could not be read"},
        {"order index outside the atoms",
         R"j({"name":"GeoOpt","vars":[{"name":"Gradients_CART","type":2,"values":[1,2,3]}]},)j"
         R"j({"name":"Energy","vars":[{"name":"Bond Energy","type":2,"values":[-0.75]}]},)j"
         R"j({"name":"Geometry","vars":[{"name":"atom order index","type":1,"values":[4,1]}]})j",
         1, "Geometry%atom order index holds an atom outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_kf(layout(4, "little", 160, c.sections), "TAPE21");
        double e = 0;
        std::vector<double> g(3 * static_cast<std::size_t>(c.n));
        std::array<double, 3> dip{};
        testing::internal::CaptureStderr();
        // Stays 0 if the call returns normally, so the check for 1 also fails when no stop
        // happens.
        int status = 0;
        try {
            // While the guard lives, a fatal stop throws Fatal_exit instead of ending the process,
            // which lets the loop go on to the next case.
            Mexit_guard guard;
            read_adf_results_(c.n, e, g, false, dip, path, true);
        } catch (const Fatal_exit& x) {
            status = x.status;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(path + ": " + c.text), std::string::npos) << err;
    }
    // A results file that does not exist must stop the step with status 1 as well; the capture
    // here only keeps the message out of the test output.
    int status = 0;
    testing::internal::CaptureStderr();
    try {
        Mexit_guard guard;
        double e = 0;
        std::vector<double> g(3);
        std::array<double, 3> dip{};
        read_adf_results_(1, e, g, false, dip, scratch("missing TAPE21"), true);
    } catch (const Fatal_exit& x) {
        status = x.status;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
}

} // namespace
} // namespace kestro::kf_reader

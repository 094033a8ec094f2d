// The soft-core ranges file "soft_atm.txt", read from a scratch folder of this process.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs once per process. The process id keeps parallel runs apart, and changing the working
    // directory lets the reader find its fixed file name here.
    static const std::filesystem::path folder = [] {
        const auto f = std::filesystem::temp_directory_path() /
                       ("kestro_fuzz_soft_" + std::to_string(getpid()));
        std::filesystem::create_directories(f);
        std::filesystem::current_path(f);
        return f;
    }();
    {
        // The inner block closes the stream, so the bytes are flushed before the reader opens the
        // file; trunc drops the tail of a longer earlier input.
        std::ofstream out(folder / "soft_atm.txt", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string log = fuzz::scratch_file("", "soft_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    fuzz::guarded([] { amoeba_mdin::amoeba_read_soft(); });
    // A read that ends early may leave its unit open, so both are checked here.
    for (const int unit : {6, 11})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}

// Shared frame of the fuzz targets for the optimiser's checkpoint readers: the input becomes the
// checkpoint file in a scratch folder of this process, the optimiser's output goes to /dev/null,
// and the reader runs under the guard. It may not end the run whatever the file holds; after it
// the module, the global record and the checkpoint stream are reset for the next input.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_global.h"

namespace kestro::fuzz {

// `name` names the module: the file is `name`.chk. `setup` makes the record as the module's
// set-up leaves it, `read` calls the reader and checks what it left (std::abort on a fault),
// `reset` frees the module's record.
template <class Setup, class Read, class Reset>
int vnt_checkpoint_reader(const std::uint8_t* data, std::size_t size, const std::string& name,
                          Setup&& setup, Read&& read, Reset&& reset) {
    static const auto dir = [&] {
        auto d = std::filesystem::temp_directory_path() /
                 ("kestro_fuzz_" + std::to_string(getpid()) + "_" + name);
        std::filesystem::create_directories(d);
        std::filesystem::current_path(d);
        return d;
    }();
    (void)dir;
    std::ofstream(name + ".chk", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    setup();
    const bool kept = guarded(read);
    reset();
    zarku::vnt_global::vnt_global_reset();
    units::close(100);
    if (!kept)
        std::abort();
    units::close(zarku::vnt_global::stdout_unit);
    return 0;
}

} // namespace kestro::fuzz

// The process id read from another run's lock file: any text gives a refusal naming the output,
// and no lock is kept.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/run_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        char name[] = "/tmp/fuzz_lock_holder_XXXXXX";
        if (mkdtemp(name) == nullptr)
            std::abort();
        return std::string(name);
    }();
    const std::string output = folder + "/md.nc";
    const int held = ::open((output + ".lock").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const std::string_view text = kestro::fuzz::text_of(data, size);
    if (held < 0 || ::write(held, text.data(), text.size()) < 0 || ::flock(held, LOCK_EX) != 0)
        std::abort();
    const kestro::run_files::Run_file outputs[] = {{output, "trajectory (-x)"}};
    const std::string why = kestro::run_files::lock_outputs(outputs);
    if (why.find("\"" + output + "\" is being written by another run") == std::string::npos)
        std::abort();
    ::close(held);
    // Free again: the refused call kept nothing.
    if (!kestro::run_files::lock_outputs(outputs).empty())
        std::abort();
    kestro::run_files::release_locks();
    return 0;
}

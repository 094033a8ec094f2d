// The text of a lock file beside an output: while another run holds it, any text gives a refusal
// naming the output and no lock is kept; once it is free, the file is taken over only when it
// reads as a lock file, and is otherwise left byte for byte as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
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
    const std::string lock = output + ".lock";
    ::unlink(lock.c_str());
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const std::string_view text = kestro::fuzz::text_of(data, size);
    if (held < 0 || ::write(held, text.data(), text.size()) < 0 || ::flock(held, LOCK_EX) != 0)
        std::abort();
    const kestro::run_files::Run_file outputs[] = {{output, "trajectory (-x)"}};
    const std::string why = kestro::run_files::lock_outputs(outputs);
    if (why.find("\"" + output + "\" is being written by another run") == std::string::npos)
        std::abort();
    ::close(held);
    // Free: taken, or refused with the file as it was.
    if (kestro::run_files::lock_outputs(outputs).empty()) {
        kestro::run_files::release_locks();
        if (::access(lock.c_str(), F_OK) == 0)
            std::abort();
        return 0;
    }
    std::ifstream in(lock, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (now != text)
        std::abort();
    return 0;
}

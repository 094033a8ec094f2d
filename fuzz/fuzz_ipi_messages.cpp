// The i-PI client's message loop over a byte stream from a server: the bytes go in through one
// end of a socket pair, the client handles messages until it stops or the stream ends; a small
// stand-in engine of three atoms answers.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/api/ipi_client.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16)
        return 0;
    static const std::string log = fuzz::scratch_file("", "ipi_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    // Room for every reply: the client's writes never wait for a reader.
    const int room = 1 << 22;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t w = ::write(sv[1], data + sent, size - sent);
        if (w <= 0)
            break;
        sent += static_cast<std::size_t>(w);
    }
    ::shutdown(sv[1], SHUT_WR);
    ipimod::ipi = {};
    ipimod::ipi.socket = sv[0];
    ipimod::ipi.isinit = true;
    ipimod::Engine_hooks engine;
    engine.natom = [] { return 3; };
    engine.init = [] {};
    engine.evaluate = [](const ipimod::Posdata& p) {
        if (p.positions.size() != 9)
            __builtin_trap();
    };
    engine.results = [](double& e, std::span<double> f, std::array<double, 9>& v) {
        e = 1.0;
        for (double& x : f)
            x = 0.5;
        v.fill(0.25);
    };
    // Each call handles one message; the stream's end always stops the client.
    for (int calls = 0; calls <= static_cast<int>(size) + 1; ++calls)
        if (!fuzz::guarded([&] { ipimod::loop_ipi_with(engine); }))
            break;
    ::close(sv[0]);
    ::close(sv[1]);
    units::close(6);
    return 0;
}

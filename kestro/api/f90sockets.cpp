/*
 * Connects to a server and moves values over the connection as plain bytes. The typed reads gather
 * their bytes through read_all, and the typed writes pass theirs to write_all. Failures end the
 * run in stop instead of reaching the caller, so callers have no error codes to test. Nothing on
 * the wire marks a value's type or length, so the order and sizes of the calls must match what the
 * peer sends and expects.
 */
#include "kestro/api/f90sockets.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::f90sockets {

namespace {

constexpr int log_unit = 6;

[[noreturn]] void stop(std::string_view message) {
    units::write_line(log_unit, " " + std::string(message));
    mexit(log_unit, 1);
}

// Bytes read into buffer until it is full, the stream ends or a read fails (EINTR retried).
std::size_t read_all(int sockfd, std::span<char> buffer) {
    // A stream may deliver fewer bytes than asked for, so each read continues behind the last. A
    // 12-byte header arriving as 5 and then 7 bytes takes got from 0 to 5 to 12.
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t r = ::read(sockfd, buffer.data() + got, buffer.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero is the end of the stream and a negative value a failure; either leaves a short
        // count, which the callers compare with the buffer size.
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

void write_all(int sockfd, const void* data, std::size_t n) {
    ssize_t w;
    do {
        // A server gone away must not raise SIGPIPE: the run ends with the message instead.
        w = ::send(sockfd, data, n, MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    if (w < 0 || static_cast<std::size_t>(w) != n)
        stop("Error in writing to socket buffer");
}

void open_inet(int& sockfd, int port, const std::string& host) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    // Either IPv4 or IPv6 will do; the socket is then created with the family the look-up
    // returned.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const std::string service = std::to_string(port);
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || res == nullptr)
        stop("Error fetching host data. Wrong host name?");
    sockfd = ::socket(res->ai_family, res->ai_socktype, res->ai_protocol);
    if (sockfd < 0) {
        ::freeaddrinfo(res);
        stop("Error opening socket");
    }
    int rc;
    do {
        rc = ::connect(sockfd, res->ai_addr, res->ai_addrlen);
    } while (rc < 0 && errno == EINTR);
    ::freeaddrinfo(res);
    if (rc < 0)
        stop("Error opening INET socket: wrong port or server unreachable");
}

void open_unix(int& sockfd, const Host_text& host) {
    const std::string path = unix_socket_path(host);
    // The limit must be tested before the copy below, which also moves the closing NUL. The prefix
    // takes 9 bytes, so a trimmed host text of up to 98 characters fits.
    if (path.size() > max_unix_path)
        stop("Local socket path " + path + " is longer than " + std::to_string(max_unix_path) +
             " bytes");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    sockfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (sockfd < 0 ||
        ::connect(sockfd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) < 0)
        stop("Could not open UNIX socket. Non-existing path?");
}

} // namespace

std::string fstr2cstr(std::string_view text) {
    std::string s(trim_right(text));
    // The NUL counts in the string's size: "ab" with trailing blanks comes back with size 3.
    s.push_back('\0');
    return s;
}

std::string fstr2cstr(std::string_view text, std::size_t n) {
    std::string s(text.substr(0, std::min(n, text.size())));
    // Pads or keeps the length at n: "EXIT" with n = 12 gains eight blanks, while a longer text
    // has already been cut.
    s.resize(n, ' ');
    return s;
}

std::string unix_socket_path(const Host_text& host) {
    return "/tmp/ipi_" + std::string(host.trimmed());
}

void open_socket(int& sockfd, int inet, int port, const Host_text& host) {
    if (inet > 0) {
        std::string h = fstr2cstr(host.view());
        // Drops the NUL that fstr2cstr counted as a character; c_str() supplies its own
        // terminator.
        h.pop_back();
        open_inet(sockfd, port, h);
    } else {
        open_unix(sockfd, host);
    }
}

void readbuffer_cstr(int sockfd, std::span<char> buffer) {
    if (read_all(sockfd, buffer) < buffer.size())
        stop("Error in reading from socket");
}

bool readbuffer_or_end(int sockfd, std::span<char> buffer) {
    const std::size_t got = read_all(sockfd, buffer);
    // An empty buffer also gives a count of 0 but is a complete read, hence the second test.
    if (got == 0 && !buffer.empty())
        return false;
    if (got < buffer.size())
        stop("Error in reading from socket");
    return true;
}

void readbuffer_i(int sockfd, std::int32_t& value) {
    char b[sizeof value];
    readbuffer_cstr(sockfd, b);
    std::memcpy(&value, b, sizeof value);
}

void readbuffer_d(int sockfd, double& value) {
    char b[sizeof value];
    readbuffer_cstr(sockfd, b);
    std::memcpy(&value, b, sizeof value);
}

void readbuffer_dv(int sockfd, std::span<double> values) {
    std::vector<char> b(values.size_bytes());
    readbuffer_cstr(sockfd, b);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!b.empty())
        std::memcpy(values.data(), b.data(), b.size());
}

void readbuffer_s(int sockfd, std::span<char> text) {
    std::vector<char> b(text.size());
    readbuffer_cstr(sockfd, b);
    std::copy(b.begin(), b.end(), text.begin());
}

void writebuffer_i(int sockfd, std::int32_t value) { write_all(sockfd, &value, sizeof value); }

void writebuffer_d(int sockfd, double value) { write_all(sockfd, &value, sizeof value); }

void writebuffer_dv(int sockfd, std::span<const double> values) {
    write_all(sockfd, values.data(), values.size_bytes());
}

void writebuffer_s(int sockfd, std::string_view text) {
    write_all(sockfd, text.data(), text.size());
}

} // namespace kestro::f90sockets

// Raw values over a stream socket for the i-PI client: 32-bit integers, 64-bit reals, real
// vectors and texts in the host's own representation, no framing. Every call moves exactly the
// bytes asked for or writes its message on unit 6 and ends the run (status 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::f90sockets {

using Host_text = Fixed_text<1024>;

// Longest local-socket path the address record holds (its 108 bytes less the NUL).
inline constexpr std::size_t max_unix_path = 107;

// inet > 0: a network connection to host:port (the first address of the look-up only);
// otherwise a local socket at "/tmp/ipi_" followed by the host text.
void open_socket(int& sockfd, int inet, int port, const Host_text& host);

// Reads exactly buffer.size() bytes; a short read (end of stream or an error) ends the run.
void readbuffer_cstr(int sockfd, std::span<char> buffer);
// As readbuffer_cstr, but the stream ending before the first byte returns false instead.
bool readbuffer_or_end(int sockfd, std::span<char> buffer);
void readbuffer_i(int sockfd, std::int32_t& value);
void readbuffer_d(int sockfd, double& value);
void readbuffer_dv(int sockfd, std::span<double> values);
void readbuffer_s(int sockfd, std::span<char> text);

void writebuffer_i(int sockfd, std::int32_t value);
void writebuffer_d(int sockfd, double value);
void writebuffer_dv(int sockfd, std::span<const double> values);
void writebuffer_s(int sockfd, std::string_view text);

// The text without its trailing blanks followed by a NUL byte.
std::string fstr2cstr(std::string_view text);
// Exactly n characters of the text (blank-padded), no NUL.
std::string fstr2cstr(std::string_view text, std::size_t n);

// The path of the local socket for a host text.
std::string unix_socket_path(const Host_text& host);

} // namespace kestro::f90sockets

#include "kestro/output/f90stream.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "lib/units.h"

namespace kestro {

namespace f90streammod {
std::int32_t cout = units::run_log;
} // namespace f90streammod

// The unit table is built before the buffer so that its exit flush runs after the buffer's
// destructor has handed over the last text.
F90streamBuffer::F90streamBuffer() : std::basic_stringbuf<char>(std::ios::in | std::ios::out) {
    units::build_table();
}

F90streamBuffer::~F90streamBuffer() {
    // At exit a unit that is no longer open cannot take the text: standard error gets it
    // rather than ending the process a second time.
    const std::string pending = str();
    if (!pending.empty() && !units::is_open(f90streammod::cout)) {
        std::fwrite(pending.data(), 1, pending.size(), stderr);
        str(std::string());
        return;
    }
    sync();
}

int F90streamBuffer::sync() {
    const std::string pending = str();
    if (!pending.empty()) {
        f90stream_cout(static_cast<std::int32_t>(pending.size()), pending.data());
        str(std::string());
    }
    return 0;
}

namespace f90stream {
F90streamBuffer buffer_;
std::ostream cout(&buffer_);

std::int32_t set_cout_unit(std::int32_t unit) { return f90stream_set_cout_unit(unit); }
std::int32_t get_cout_unit() { return f90stream_get_cout_unit(); }
} // namespace f90stream

} // namespace kestro

extern "C" {

void f90stream_cout(std::int32_t n, const char* characters) {
    if (n < 1 || characters == nullptr)
        return;
    kestro::units::write_text(kestro::f90streammod::cout,
                              std::string_view(characters, static_cast<std::size_t>(n)));
}

void f90stream_flush_cout() { kestro::f90stream::cout.flush(); }

std::int32_t f90stream_set_cout_unit(std::int32_t unit) {
    kestro::f90stream::cout.flush();
    kestro::f90streammod::cout = unit;
    return unit;
}

std::int32_t f90stream_get_cout_unit() { return kestro::f90streammod::cout; }
}

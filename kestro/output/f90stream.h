// The engine's text stream: code linked with the engine writes to f90stream::cout and its text
// lands on the engine unit held in f90streammod::cout (the run log, unit 6, at load), in order
// with the records the engine writes there. Text waits in the buffer until the stream is
// flushed (std::flush, std::endl, a unit change, or process exit).
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>

#include "lib/export.h"

namespace kestro {

class KESTRO_EXPORT F90streamBuffer : public std::basic_stringbuf<char> {
public:
    F90streamBuffer();
    ~F90streamBuffer() override;

protected:
    // Hands what is buffered to the unit and empties the buffer; always 0.
    int sync() override;
};

namespace f90streammod {
// The unit that receives the stream's text.
KESTRO_EXPORT extern std::int32_t cout;
} // namespace f90streammod

namespace f90stream {
KESTRO_EXPORT extern F90streamBuffer buffer_;
KESTRO_EXPORT extern std::ostream cout;
KESTRO_EXPORT std::int32_t set_cout_unit(std::int32_t unit);
KESTRO_EXPORT std::int32_t get_cout_unit();
} // namespace f90stream

} // namespace kestro

extern "C" {
// Writes n characters to the stream's unit as they are (no record end added); n < 1 does nothing.
KESTRO_EXPORT void f90stream_cout(std::int32_t n, const char* characters);
KESTRO_EXPORT void f90stream_flush_cout();
// Flushes first, so pending text goes to the old unit; returns the new unit.
KESTRO_EXPORT std::int32_t f90stream_set_cout_unit(std::int32_t unit);
KESTRO_EXPORT std::int32_t f90stream_get_cout_unit();
}

#include "lib/ffmt.h"

#include <stdexcept>

namespace kestro::ffmt {

std::string format(std::string_view fmt, std::span<const Arg> args) {
    throw std::invalid_argument("ffmt::format: not implemented");
}

std::string list_directed(std::span<const Arg> args) {
    throw std::invalid_argument("ffmt::list_directed: not implemented");
}

}  // namespace kestro::ffmt

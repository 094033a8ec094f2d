// The one notion of a blank shared by the readers of option groups and of the files they name:
// a space, a tab, or the CR or LF of a line end. Wherever a reader takes a blank, it takes a tab.
#pragma once

namespace kestro {

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace kestro

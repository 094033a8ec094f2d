// Groups of the option file that the run does not read (their switch is off): each is named in
// the run log and its values are held to the range table all the same, so that a mistyped value
// is refused whether or not the run reads it.
#pragma once

namespace kestro::unread_groups {

// After the option passes of the program road: writes "&name is given but <switch> = <value>: it
// is not read" for each such group on unit 6, and ends the run (status 1) when one of their
// values is outside its range.
void check_unread_groups();

} // namespace kestro::unread_groups

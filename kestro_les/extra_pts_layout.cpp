// The LES build refuses extra points, so their frame tables and 1-4 list get no room.
#include "kestro/terms/extra_pts.h"

namespace kestro {

void init_extra_pts1() {}

} // namespace kestro

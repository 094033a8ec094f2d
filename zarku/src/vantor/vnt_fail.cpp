#include "zarku/src/vantor/vnt_fail.h"

#include "lib/units.h"
#include <string>

#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_scalestep.h"
#include "zarku/src/vantor/vnt_store.h"

namespace zarku {
namespace {

// The report stream is written only while it is bound: a failure before the job opened its
// output must not turn into a second failure on the unbound unit.
void both_streams(std::string_view line) {
    using namespace vnt_global;
    kestro::units::write_line(stderr_unit, line);
    if (kestro::units::is_open(stdout_unit))
        kestro::units::write_line(stdout_unit, line);
}

void flush_streams() {
    using namespace vnt_global;
    kestro::units::flush(stderr_unit);
    if (kestro::units::is_open(stdout_unit))
        kestro::units::flush(stdout_unit);
}

} // namespace

void vnt_fail(std::string_view message) {
    using namespace vnt_global;
    flush_streams();
    both_streams("");
    both_streams("VANTOR ERROR:");
    both_streams(message);
    both_streams("");
    flush_streams();
    ++glob.fail_count;
    if (glob.fail_count > 1) {
        both_streams("");
        both_streams("vnt_fail: clean up failed");
        both_streams("");
        flush_streams();
    } else {
        linesearch_destroy();
        vnt_formstep_destroy();
        vnt_coords_destroy();
        vnt_deallocate_glob();
        vnt_formstep_set_tsmode(1, -2, {});
        vnt_store::store_delete_all();
    }
    if (Vnt_engine* engine = vnt_engine::current())
        engine->error();
    // An engine whose error exit returned, or a failure outside a run.
    zarku_exit(kestro::units::is_open(stdout_unit) ? stdout_unit : stderr_unit, 1);
}

} // namespace zarku

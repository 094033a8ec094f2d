/*
 * Turns status codes and message texts into the end of the job. raise_exception looks up a code's
 * text and passes it to stop_with_error, which prints it and calls zarku_exit; that makes sure the
 * message is kept or echoed, then runs the installed handler. The handler is shared by the process
 * and replaceable, and the run ends even if it returns.
 */
#include "zarku/src/modules/zarku_exception.h"

#include <array>
#include <atomic>
#include <string>

#include "lib/mexit.h"
#include "lib/stop_message.h"
#include "lib/units.h"
#include "zarku/src/subs/files_timing.h"
#include "zarku/src/subs/output.h"

namespace zarku::zarku_exception_module {

// Keeps just the fixed text of the code; a file-specific reason added by raise_exception goes to
// the printed message only.
kestro::Fixed_text<200> error_message;

namespace {

// Codes map to the table by position: 10 is the first message and 39 the last of the 30. New
// messages belong at the end, with the array size raised, or existing codes change their meaning.
constexpr int first_code = 10;
constexpr std::array<std::string_view, 30> messages = {
    "f basis functions are currently not supported.",
    "UHF/UDFT is currently not implemented.",
    "Failed to overwrite file.",
    "Failed to open input file.",
    "Failed to open output file.",
    "Failed to open basis file.",
    "Failed to open .dat file.",
    "Failed to open file.",
    "Atom out of range for core.",
    "Systems with unpaired electrons require UHF/UDFT calculations.",
    "Higher multiplicities require UHF/UDFT calculations.",
    "Incorrect number of electrons for a doublet.",
    "Incorrect number of electrons for a triplet.",
    "Incorrect number of electrons for a quadruplet.",
    "No CUDA enabled devices found.",
    "Illegal device ID.",
    "CUDA version required for selected device is less than 1.3.",
    "CUDA 1.3 (or higher) enabled device not found.",
    "Device microarchitecture must be higher than 1.3.",
    "Microarchitecture of selected device is less than 3.0.",
    "Insufficient memory available on selected device.",
    "LIBXC keyword must be followed by a functional name.",
    "Requested LIBXC functional does not exist.",
    "SCF failed to converge. ALLOW_BAD_SCF keyword must be specified to proceed with geometry "
    "optimization.",
    "Dispersion correction unavailable for DFT functional being used.",
    "Requested export file format is not available.",
    "Support for F functions is disabled. Please recompile the code with support for F "
    "functions.",
    "G functions are not supported. Please choose a different basis set.",
    "Support for F functions is currently not available in lYD-enabled QM/MM.",
    "Support for F functions is currently not available for GPU accelerated UHF/UDFT gradients.",
};

// Never null, since set_fatal_handler swaps a null for the default; zarku_exit can call it without
// a test.
std::atomic<Fatal_handler> handler{default_fatal_handler};

// Until the output file is connected (it may be the file that failed to open), the message goes
// to standard error so it is not lost.
int message_unit() {
    return kestro::units::is_open(error_unit) ? error_unit : 0;
}

} // namespace

std::string_view error_text(int ierr) {
    // Both bounds are tested before indexing, so negative codes and codes below 10 get the
    // fallback text.
    if (ierr >= first_code && ierr < first_code + static_cast<int>(messages.size()))
        return messages[ierr - first_code];
    return "Unknown error.";
}

void raise_exception(int ierr) {
    if (ierr == 0)
        return;
    error_message = error_text(ierr);
    // The fixed text alone names neither the file nor the reason.
    std::string text(error_text(ierr));
    // Code 12 is the overwrite failure, the third table entry; the reason is added only if one was
    // recorded.
    if (ierr == 12 && !backup_failure().empty())
        text += " " + std::string(backup_failure());
    stop_with_error(text);
}

void stop_with_error(std::string_view text) {
    const int unit = message_unit();
    // Printed before zarku_exit, which repeats the last message written to the unit.
    prterr(unit, text);
    zarku_exit(unit, 1);
}

Fatal_handler set_fatal_handler(Fatal_handler h) {
    // The exchange is atomic, so the handler returned is exactly the one replaced, and a caller
    // can put it back later.
    return handler.exchange(h ? h : default_fatal_handler);
}

void default_fatal_handler(int unit, int status) {
    // Unit 0, standard error, is not flushed here, nor is any unit on a normal end.
    if (status != 0 && unit > 0)
        kestro::units::flush(unit);
    kestro::mexit(unit, status);
}

} // namespace zarku::zarku_exception_module

namespace zarku {

void zarku_exit(int unit, int status) {
    // The job's shutdown closes its output file: the message reaches the terminal first.
    if (unit > 0 && status != 0) {
        // While a guard is armed the message is kept for the host that will catch the exit;
        // otherwise it is echoed to the terminal. With unit 0 neither is needed, as the message
        // went to standard error in the first place.
        if (kestro::Mexit_guard::armed())
            kestro::keep_stop_message(unit);
        else
            kestro::units::echo_last_message(unit);
    }
    zarku_exception_module::handler.load()(unit, status);
    kestro::mexit(0, status); // a handler that returned still ends the run
}

} // namespace zarku

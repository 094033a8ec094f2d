#include "kestro/api/exports_python.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/api/lifecycle.h"
#include "kestro/api/setup.h"
#include "kestro/core/value_checks.h"
#include "lib/fixed_text.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace api = kestro::kestro_api;

namespace {

// Lines of a failed call's output that make up its message: the engine writes its reason last.
constexpr std::size_t message_lines = 20;

std::string last_message;
// Whether a failed call's message also reaches the streams (the caller may raise it instead).
bool message_on_streams = true;

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Sends one standard stream (descriptor 1 or 2) into an in-memory file for the length of a call,
// then hands what was written on to the real stream and returns it. Without an in-memory file
// or a spare descriptor the stream is left alone and nothing is kept.
class Stream_capture {
public:
    Stream_capture(int fd, std::FILE* stream) : fd_(fd), stream_(stream) {
        std::fflush(stream_);
        const int store = store_for(fd);
        if (store < 0 || ftruncate(store, 0) != 0 || lseek(store, 0, SEEK_SET) != 0)
            return;
        saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
        if (saved_ < 0)
            return;
        if (dup2(store, fd_) < 0) {
            ::close(saved_);
            saved_ = -1;
            return;
        }
        store_ = store;
    }
    ~Stream_capture() { finish(); }
    Stream_capture(const Stream_capture&) = delete;
    Stream_capture& operator=(const Stream_capture&) = delete;

    // Ends the capture; what was written, also handed on to the real stream when `pass_on`.
    std::string finish(bool pass_on = true) {
        if (saved_ < 0)
            return {};
        std::fflush(stream_);
        dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
        std::string text;
        const off_t size = lseek(store_, 0, SEEK_END);
        if (size > 0) {
            text.resize(static_cast<std::size_t>(size));
            const ssize_t n = pread(store_, text.data(), text.size(), 0);
            text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        if (pass_on)
            write_all(fd_, text);
        return text;
    }

private:
    // One in-memory file a stream, made on first use. A forked child makes its own: the one it
    // inherited is shared with the parent.
    static int store_for(int fd) {
        static int stores[2] = {-1, -1};
        static pid_t owner = 0;
        if (owner != getpid()) {
            for (int& s : stores) {
                if (s >= 0)
                    ::close(s);
                s = -1;
            }
            owner = getpid();
        }
        int& store = stores[fd == 1 ? 0 : 1];
        if (store < 0)
            store = memfd_create(fd == 1 ? "kestro-stdout" : "kestro-stderr", MFD_CLOEXEC);
        return store;
    }

    int fd_;
    std::FILE* stream_;
    int saved_ = -1;
    int store_ = -1;
};

std::string trimmed(std::string_view s) {
    return std::string(kestro::trim(s, " \t\r"));
}

std::string message_of(const std::string& output, const std::string& fallback) {
    std::deque<std::string> lines;
    std::string_view rest = output;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        std::string line = trimmed(rest.substr(0, end));
        // A message the engine writes on both streams is kept once.
        if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) {
            lines.push_back(std::move(line));
            if (lines.size() > message_lines)
                lines.pop_front();
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    if (lines.empty())
        return fallback;
    std::string message = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i)
        message += "\n" + lines[i];
    return message;
}

// `text` without the lines that, trimmed, are lines of `message`.
std::string without_lines(std::string_view text, const std::string& message) {
    std::vector<std::string> drop;
    for (std::string_view m = message; !m.empty();) {
        const std::size_t end = std::min(m.find('\n'), m.size());
        drop.emplace_back(m.substr(0, end));
        m.remove_prefix(std::min(end + 1, m.size()));
    }
    std::string kept;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, std::min(end + 1, text.size()));
        if (std::find(drop.begin(), drop.end(), trimmed(text.substr(0, end))) == drop.end())
            kept += line;
        text.remove_prefix(line.size());
    }
    return kept;
}

// Runs `call` with the fatal exit caught and the standard streams captured. `call` returns false
// when it reports a failure of its own (the set-up's error flag). A stop releases the system.
template <class Call> void guarded(std::int32_t* ierr, Call&& call) {
    (void)kestro::value_checks::take_refusal();
    std::string output;
    std::string fallback;
    bool ok = false;
    {
        Stream_capture out(1, stdout);
        Stream_capture err(2, stderr);
        bool stopped = false;
        {
            kestro::Mexit_guard guard;
            try {
                ok = call();
            } catch (const kestro::Fatal_exit& e) {
                stopped = true;
                fallback = "the engine stopped with exit status " + std::to_string(e.status);
            } catch (const std::exception& e) {
                stopped = true;
                fallback = std::string("the engine failed: ") + e.what();
            }
            if (stopped) {
                try {
                    api::release_system();
                } catch (...) {
                    // The stop is what gets reported; a second one during release adds nothing.
                }
            }
        }
        kestro::units::flush_all();
        std::string err_text = err.finish(false);
        std::string out_text = out.finish(false);
        output = err_text + out_text;
        if (!ok)
            last_message = message_of(output, fallback.empty() ? "the call failed" : fallback);
        // A caller that raises the message keeps it off the streams; the rest of the output
        // still reaches them.
        if (!ok && !message_on_streams) {
            err_text = without_lines(err_text, last_message);
            out_text = without_lines(out_text, last_message);
        }
        write_all(2, err_text);
        write_all(1, out_text);
    }
    *ierr = ok ? 0 : kestro::value_checks::take_refusal() ? 2 : 1;
}

// A text handed out: at most *capacity bytes (no NUL), *length its full size.
void copy_text(const std::string& text, char* buffer, const std::int64_t* capacity,
               std::int64_t* length) {
    const auto size = static_cast<std::int64_t>(text.size());
    *length = size;
    if (buffer && *capacity > 0)
        std::copy_n(text.data(), std::min(size, *capacity), buffer);
}

} // namespace

extern "C" {

void ext_kestro_setup_guarded_(const char* prmname, const double* coordinates,
                               const std::int64_t* ncoord, const double* box,
                               const api::Kestro_input* input,
                               const kestro::qmmm_module::Qmmm_input_options* qmmm_options,
                               std::int32_t* ierr) {
    guarded(ierr, [&] {
        std::int32_t flag = 1;
        api::kestro_setup_checked(api::file_name_from_field(prmname), coordinates, *ncoord, box,
                                  *input, qmmm_options, flag);
        return flag == 0;
    });
}

void ext_energy_forces_guarded_(kestro::state::Potential_energy_rec* energy, double* forces,
                                std::int32_t* ierr) {
    guarded(ierr, [&] { return api::usable_energy_forces(*energy, forces); });
}

void ext_set_positions_guarded_(const double* positions, std::int32_t* ierr) {
    guarded(ierr, [&] { return api::set_positions(positions); });
}

void ext_get_positions_guarded_(double* positions, std::int32_t* ierr) {
    guarded(ierr, [&] {
        api::get_positions(positions);
        return true;
    });
}

void ext_set_box_guarded_(const double* a, const double* b, const double* c, const double* alpha,
                          const double* beta, const double* gamma, std::int32_t* ierr) {
    guarded(ierr, [&] { return api::set_box(*a, *b, *c, *alpha, *beta, *gamma); });
}

void ext_get_box_guarded_(double* a, double* b, double* c, double* alpha, double* beta,
                          double* gamma, std::int32_t* ierr) {
    guarded(ierr, [&] {
        api::get_box(*a, *b, *c, *alpha, *beta, *gamma);
        return true;
    });
}

void ext_kestro_cleanup_guarded_(std::int32_t* ierr) {
    guarded(ierr, [] {
        api::kestro_cleanup();
        return true;
    });
}

void ext_guarded_message_on_streams_(const std::int32_t* on) {
    message_on_streams = *on != 0;
}

void ext_last_engine_message_(char* buffer, const std::int64_t* capacity, std::int64_t* length) {
    copy_text(last_message, buffer, capacity, length);
}

void ext_energy_warning_(char* buffer, const std::int64_t* capacity, std::int64_t* length) {
    copy_text(api::energy_warning(), buffer, capacity, length);
}

} // extern "C"

// Outside programs and the files exchanged with them: a program is started from an argument
// vector, never through a shell, so no word of outside input is reinterpreted; its working
// directory and standard streams are set up by the runner. File moves, removals and directory
// creation happen in this process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/export.h"

namespace kestro::process_runner {

struct Command {
    std::vector<std::string> argv; // argv[0]: a plain name looked up on PATH, or a path
    std::string working_directory; // empty: this process's working directory
    std::string stdin_path;        // empty: inherited
    std::string stdout_path;       // empty: inherited; else created or emptied
    std::string stderr_path;       // empty: inherited; may equal stdout_path
    // Redirection paths that are relative are taken in the child's working directory.
    // "NAME=value" settings the program gets in place of this process's (a view of the cores
    // given here replaces the run's own).
    std::vector<std::string> environment;
};

struct Result {
    bool started = false; // false: refused or not startable (`error` says why)
    int exit_status = -1; // the program's exit status; -1 when it ended by a signal
    int signal = 0;       // the ending signal, or 0
    std::string error;

    bool succeeded() const { return started && exit_status == 0; }
};

// A name made only of letters, digits and "._+-/", not empty: what may be run as a program.
KESTRO_EXPORT bool is_plain_program_name(std::string_view name);

// The executable a program name stands for: a name holding "/" is taken as a path (relative to
// this process's working directory), any other is searched in the directories of PATH (an empty
// entry meaning the working directory). Empty when nothing executable is found.
KESTRO_EXPORT std::optional<std::string> find_program(std::string_view name);

// Runs the command and waits for it. The program gets SIGTERM when the thread that started it
// ends (the whole run killed outright included), so it never outlives its run; it starts with no
// signal blocked and SIGTERM at its default action.
KESTRO_EXPORT Result run(const Command& command);

// The command as a readable line (for logs): words separated by blanks, then the redirections.
KESTRO_EXPORT std::string describe(const Command& command);

// File operations; each returns false with `error` (when given) set on failure.
KESTRO_EXPORT bool rename_file(std::string_view from, std::string_view to,
                               std::string* error = nullptr);
// True also when the file did not exist.
KESTRO_EXPORT bool remove_file(std::string_view path, std::string* error = nullptr);
// Creates the directory and its missing parents; true when it exists afterwards.
KESTRO_EXPORT bool make_directories(std::string_view path, std::string* error = nullptr);
// Copies `from` over `to` (replacing it).
KESTRO_EXPORT bool copy_file(std::string_view from, std::string_view to,
                             std::string* error = nullptr);
// Appends the contents of `from` to `to` (created when absent).
KESTRO_EXPORT bool append_file(std::string_view from, std::string_view to,
                               std::string* error = nullptr);

} // namespace kestro::process_runner

// Text trajectories and the files written along a dynamics run: one block of values a call
// (ten to a line, 8 columns, 3 decimals or 2 when a value needs the room), and the opening and
// closing of the trajectory, constant-pH/redox and energy files around the run.
#pragma once

#include <cstdint>
#include <span>

#include "lib/run_files.h"

namespace kestro {

// Writes values[first..last] (1-based, inclusive) to `unit` as text, or hands them to the NetCDF
// trajectory when `formatted` is false. Nothing happens when last < first.
void corpac(std::span<const double> values, std::int32_t first, std::int32_t last,
            std::int32_t unit, bool formatted);

// Opens the files of the write intervals that are set (master only) and writes the titles.
void open_dump_files();
void close_dump_files();
// The trajectories, the energy file and the run log on the disk (fsync), before a restart that a
// resumed run will start from.
void sync_dump_files();
// Before the first step: every output file the run will write (the run log too) can be made in
// its folder and, without -O or -A, does not exist yet; none is an input or another output; and
// no other run is writing one (each is locked for this run). The first that cannot is refused
// with its name and reason, on standard error; the held run log is then never written.
// `more_read` and `more_written` are the files the option file's groups name.
void check_output_files(std::span<const run_files::Run_file> more_read = {},
                        std::span<const run_files::Run_file> more_written = {});
// The same for the library road (the dynamics options of a caller): its outputs alone, the log
// and the system being the caller's. The reason of the first refusal, else empty.
std::string library_output_refusal();
// Locks the outputs made since check_output_files() as files (any name of them); stops the run
// when another run holds one.
void hold_output_files();

} // namespace kestro

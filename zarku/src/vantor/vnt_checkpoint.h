// Checkpoint record files: unformatted units of the unit table (length-framed records), each
// section introduced by a 20-character label record. Readers never end the run: a missing
// file, a damaged frame, a short record or a wrong label is reported as a
// "Checkpoint reading WARNING: " line and a false success flag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarku::vnt_checkpoint {

inline constexpr std::size_t label_length = 20;
// The unit every optimiser checkpoint file is written and read on.
inline constexpr int checkpoint_unit = 100;

// The label record: the label cut to 20 characters and right-aligned, blank-filled.
std::array<char, label_length> label_record(std::string_view label);

void write_separator(int unit, std::string_view label);
// Reads the next record and compares it with label_record(label); on every failure the unit is
// closed, a warning is written and ok is false.
void read_separator(int unit, std::string_view label, bool& ok);

// The same label as one line of a formatted (text) unit, and its check with the warnings of
// read_separator.
void write_text_separator(int unit, std::string_view label);
void read_text_separator(int unit, std::string_view label, bool& ok);

// "Checkpoint reading WARNING: " followed by the message, on the report stream.
void warn(std::string_view message);

// Binds `unit` to an existing checkpoint file for reading and checks its framing once; false
// (without a warning) when it cannot be opened.
bool open_read(int unit, std::string_view path);
// Binds `unit` to a new (replaced) checkpoint file.
bool open_write(int unit, std::string_view path);
void close(int unit);

enum class Read { ok, end_of_file, damaged };
// The next record of a unit opened with open_read (a unit opened otherwise is checked from its
// start at the first read). Never ends the run.
Read next_record(int unit, std::vector<std::byte>& bytes);

// open_read of a file named `path`; false after the warning "File <path> not found".
bool open_read_or_warn(int unit, std::string_view path);
// next_record; false after closing the unit and warning with `at_end` at the end of the file
// and with `damaged` otherwise.
bool next_record_or_warn(int unit, std::vector<std::byte>& bytes, std::string_view damaged,
                         std::string_view at_end);

// One record's payload, items back to back: 4-byte integers, 8-byte reals, logicals as 4-byte
// 0/1, texts blank-padded to their declared length.
class Record_out {
public:
    Record_out& put(std::int32_t v);
    Record_out& put(double v);
    Record_out& put_logical(bool v);
    Record_out& put_text(std::string_view text, std::size_t length);
    Record_out& put(std::span<const double> v);
    Record_out& put(std::span<const std::int32_t> v);
    std::span<const std::byte> bytes() const { return bytes_; }
    void write(int unit) const;

private:
    void raw(const void* p, std::size_t n);
    std::vector<std::byte> bytes_;
};

// Takes items off a record's payload; every take is false (and takes nothing) when the record
// has too few bytes left.
class Record_in {
public:
    explicit Record_in(std::span<const std::byte> bytes) : bytes_(bytes) {}
    bool take(std::int32_t& v);
    bool take(double& v);
    bool take_logical(bool& v);
    bool take_text(std::string& text, std::size_t length);
    bool take(std::span<double> v);
    bool take(std::span<std::int32_t> v);
    std::size_t left() const { return bytes_.size() - at_; }

private:
    bool raw(void* p, std::size_t n);
    std::span<const std::byte> bytes_;
    std::size_t at_ = 0;
};

} // namespace zarku::vnt_checkpoint

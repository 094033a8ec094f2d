// DCD trajectories: Fortran unformatted records with 4-byte length markers, either byte order.
// Header: "CORD" and 20 control words (frames, first step, steps between frames, steps, ..., the
// fixed-atom count in word 9, the time step as a float in word 10, the cell flag in word 11, the
// four-dimension flag in word 12, the version in word 20); the title lines; the atom count. Each
// frame: the cell record (six doubles a, gamma, b, beta, alpha, c; the angles either in degrees
// or as cosines) when the flag is set, then the x, y and z records of float32 values.
#include "messages.h"
#include "traj_io.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace lorimax {

namespace {

// The time unit of the control word's step (the engine's time unit), in ps.
constexpr double time_unit_ps = 0.04888821;

std::uint32_t swap32(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// An angle of the cell record: a cosine (|x| <= 1) becomes degrees, degrees stay.
double cell_angle(double x) {
    if (std::abs(x) <= 1.0)
        return 90.0 - std::asin(x) * 180.0 / std::numbers::pi;
    return x;
}

class Dcd_io : public TrajIO {
public:
    ~Dcd_io() override { close(); }

    int open_read(const std::string& path, int want, const Box&) override {
        path_ = path;
        in_.open(path, std::ios::binary);
        if (!in_)
            return refuse("Error: DCD file '" + path + "' cannot be read.");
        in_.seekg(0, std::ios::end);
        const std::int64_t size = in_.tellg();
        in_.seekg(0);
        std::uint32_t marker = 0;
        if (!get(&marker, 4))
            return bad("it is shorter than its first record marker");
        swap_ = marker != 84 && swap32(marker) == 84;
        if (fix(marker) != 84)
            return bad("its first record is " + std::to_string(fix(marker)) +
                       " bytes, not the 84 of a DCD header (64-bit record markers are not read)");
        char cord[4];
        std::array<std::uint32_t, 20> control{};
        if (!get(cord, 4) || !get(control.data(), 80) || !end_marker(84))
            return bad("its header record is cut short");
        if (std::memcmp(cord, "CORD", 4) != 0)
            return bad("its header does not start with CORD");
        for (auto& w : control)
            w = fix(w);
        if (control[8] != 0)
            return bad(std::to_string(control[8]) +
                       " fixed atoms: frames without their fixed atoms are not read");
        if (control[11] != 0)
            return bad("it holds four-dimensional coordinates, which are not read");
        has_cell_ = control[10] != 0;
        float delta = 0.0f;
        std::memcpy(&delta, &control[9], 4);
        const auto first = static_cast<std::int32_t>(control[1]);
        const auto every = static_cast<std::int32_t>(control[2]);
        // A time step that is not a positive finite number gives no times.
        has_time_ = std::isfinite(delta) && delta > 0.0f && every > 0;
        if (has_time_) {
            time0_ = first * static_cast<double>(delta) * time_unit_ps;
            dt_ = every * static_cast<double>(delta) * time_unit_ps;
        }
        // The title record: a line count and 80 bytes a line.
        if (!get(&marker, 4))
            return bad("it ends before its title record");
        marker = fix(marker);
        std::uint32_t lines = 0;
        if (marker < 4 || (marker - 4) % 80 != 0 || marker > size || !get(&lines, 4) ||
            fix(lines) != (marker - 4) / 80)
            return bad("its title record of " + std::to_string(marker) +
                       " bytes is not a line count and lines of 80 bytes");
        in_.seekg(marker - 4, std::ios::cur);
        if (!end_marker(marker))
            return bad("its title record is cut short");
        std::uint32_t n = 0;
        if (!get(&marker, 4) || fix(marker) != 4 || !get(&n, 4) || !end_marker(4))
            return bad("its atom-count record is not one 4-byte count");
        n = fix(n);
        if (n == 0 || n > 100000000u)
            return bad("its atom count " + std::to_string(n) + " is not from 1 to 100000000");
        if (static_cast<int>(n) != want)
            return refuse("Error: DCD file '" + path + "' holds " + std::to_string(n) +
                          " atoms, the topology " + std::to_string(want) + ".");
        natom = want;
        header_ = in_.tellg();
        frame_bytes_ = (has_cell_ ? 56 : 0) + 3 * (8 + 4 * static_cast<std::int64_t>(natom));
        // The frames are what the file holds whole: the header's count may be stale.
        const std::int64_t whole = (size - header_) / frame_bytes_;
        if (whole > 2147483647)
            return bad("it holds more than 2147483647 frames");
        nframes = static_cast<int>(whole);
        if (control[0] != 0 && control[0] != static_cast<std::uint32_t>(nframes))
            error_line("Warning: DCD file '" + path + "' lists " + std::to_string(control[0]) +
                       " frames and holds " + std::to_string(nframes) + " whole; those are read.");
        info.SetTime(has_time_);
        xyz_.resize(static_cast<std::size_t>(natom));
        if (has_cell_ && nframes > 0 && box_from_first_frame(natom) != 0)
            return 1;
        return 0;
    }

    int read_frame(int i, Frame& f) override {
        in_.clear();
        in_.seekg(header_ + static_cast<std::int64_t>(i) * frame_bytes_);
        const std::string where = "frame " + std::to_string(i + 1);
        if (has_cell_) {
            double c[6];
            std::uint32_t m = 0;
            if (!get(&m, 4) || fix(m) != 48 || !get(c, 48) || !end_marker(48))
                return bad(where + ": its cell record is not six 8-byte reals");
            if (swap_)
                for (double& v : c) {
                    std::uint64_t u;
                    std::memcpy(&u, &v, 8);
                    u = (static_cast<std::uint64_t>(swap32(static_cast<std::uint32_t>(u))) << 32) |
                        swap32(static_cast<std::uint32_t>(u >> 32));
                    std::memcpy(&v, &u, 8);
                }
            const double cell[6] = {
                c[0], c[2], c[5], cell_angle(c[4]), cell_angle(c[3]), cell_angle(c[1])};
            Box box;
            if (cell_refused("DCD file '" + path_ + "' " + where, cell) != 0 ||
                box.SetupFromXyzAbg(cell) != 0)
                return 1;
            f.SetBox(box);
        } else {
            f.SetBox(Box());
        }
        const std::uint32_t bytes = 4 * static_cast<std::uint32_t>(natom);
        for (int k = 0; k < 3; ++k) {
            std::uint32_t m = 0;
            if (!get(&m, 4) || fix(m) != bytes || !get(xyz_.data(), bytes) || !end_marker(bytes))
                return bad(where + ": its " + "xyz"[k] + " record is not " + std::to_string(natom) +
                           " 4-byte reals");
            for (int a = 0; a < natom; ++a) {
                std::uint32_t u;
                std::memcpy(&u, &xyz_[static_cast<std::size_t>(a)], 4);
                u = fix(u);
                float v;
                std::memcpy(&v, &u, 4);
                if (!std::isfinite(v))
                    return bad(where + " atom " + std::to_string(a + 1) + ": its " + "xyz"[k] +
                               " coordinate is not a finite number");
                f.XYZ(a)[k] = v;
            }
        }
        f.SetHasVelocity(false);
        f.SetHasForce(false);
        if (has_time_)
            f.SetTime(time0_ + i * dt_);
        return 0;
    }

    int open_write(const std::string& path, const Topology& top, const CoordinateInfo& ci,
                   const std::string& title) override {
        path_ = path;
        out_.open(path, std::ios::binary | std::ios::trunc);
        if (!out_)
            return refuse("Error: DCD file '" + path + "' cannot be created.");
        natom = top.Natom();
        has_cell_ = ci.HasBox() || top.ParmBox().HasBox();
        has_time_ = ci.HasTime();
        written_ = 0;
        xyz_.resize(static_cast<std::size_t>(natom));
        write_header();
        // The title: one line of 80 bytes.
        std::string line = title.substr(0, 80);
        line.resize(80, ' ');
        put_u32(84);
        put_u32(1);
        out_.write(line.data(), 80);
        put_u32(84);
        put_u32(4);
        put_u32(static_cast<std::uint32_t>(natom));
        put_u32(4);
        return out_ ? 0
                    : refuse("Error: DCD file '" + path + "': the header could not be written.");
    }

    int write_frame(const Frame& f) override {
        if (f.Natom() != natom)
            return refuse("Error: DCD file '" + path_ + "': a frame of " +
                          std::to_string(f.Natom()) + " atoms cannot be written for " +
                          std::to_string(natom) + " atoms.");
        // Opened without a cell, the frames keep theirs from the first on.
        if (written_ == 0 && f.BoxCrd().HasBox())
            has_cell_ = true;
        if (written_ == 0)
            time0_ = f.Time();
        else if (written_ == 1)
            dt_ = f.Time() - time0_;
        if (has_cell_) {
            const Box& b = f.BoxCrd();
            auto cosine = [](double degrees) {
                return std::cos(degrees * std::numbers::pi / 180.0);
            };
            const double c[6] = {b[0], cosine(b[5]), b[1], cosine(b[4]), cosine(b[3]), b[2]};
            put_u32(48);
            out_.write(reinterpret_cast<const char*>(c), 48);
            put_u32(48);
        }
        const std::uint32_t bytes = 4 * static_cast<std::uint32_t>(natom);
        for (int k = 0; k < 3; ++k) {
            for (int a = 0; a < natom; ++a)
                xyz_[static_cast<std::size_t>(a)] = static_cast<float>(f.XYZ(a)[k]);
            put_u32(bytes);
            out_.write(reinterpret_cast<const char*>(xyz_.data()), bytes);
            put_u32(bytes);
        }
        ++written_;
        // The header follows the frames written, so a file cut short still reads.
        const auto end = out_.tellp();
        out_.seekp(0);
        write_header();
        out_.seekp(end);
        out_.flush();
        if (!out_)
            return refuse("Error: DCD file '" + path_ + "': frame " + std::to_string(written_) +
                          " could not be written.");
        return 0;
    }

    void close() override {
        if (out_.is_open())
            out_.close();
        if (in_.is_open())
            in_.close();
    }

private:
    std::uint32_t fix(std::uint32_t v) const { return swap_ ? swap32(v) : v; }
    bool get(void* p, std::streamsize n) {
        in_.read(static_cast<char*>(p), n);
        return in_.gcount() == n;
    }
    bool end_marker(std::uint32_t want) {
        std::uint32_t m = 0;
        return get(&m, 4) && fix(m) == want;
    }
    int bad(const std::string& what) {
        return refuse("Error: DCD file '" + path_ + "': " + what + ".");
    }
    void put_u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }

    // Times are written as the first frame's step and the steps between frames, in a time step
    // of the first two frames' spacing (1 fs when there is one frame or no times).
    void write_header() {
        std::array<std::uint32_t, 20> control{};
        double dt = has_time_ && written_ > 1 && dt_ > 0.0 ? dt_ : 0.001;
        const float delta = static_cast<float>(dt / time_unit_ps);
        const auto first = has_time_ ? static_cast<std::int32_t>(std::lround(time0_ / dt)) : 0;
        control[0] = static_cast<std::uint32_t>(written_);
        control[1] = static_cast<std::uint32_t>(first);
        control[2] = 1;
        control[3] = static_cast<std::uint32_t>(written_);
        std::memcpy(&control[9], &delta, 4);
        control[10] = has_cell_ ? 1 : 0;
        control[19] = 24;
        put_u32(84);
        out_.write("CORD", 4);
        out_.write(reinterpret_cast<const char*>(control.data()), 80);
        put_u32(84);
    }

    std::string path_;
    std::ifstream in_;
    std::ofstream out_;
    bool swap_ = false;
    bool has_cell_ = false;
    bool has_time_ = false;
    double time0_ = 0.0, dt_ = 0.0;
    std::int64_t header_ = 0, frame_bytes_ = 0;
    int written_ = 0;
    std::vector<float> xyz_;
};

} // namespace

std::unique_ptr<TrajIO> make_dcd_io() {
    return std::make_unique<Dcd_io>();
}

} // namespace lorimax

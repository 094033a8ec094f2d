// DCD trajectories: Fortran unformatted records with 4- or 8-byte length markers, either byte
// order.
// Header: "CORD" and 20 control words (frames, first step, steps between frames, steps, ..., the
// fixed-atom count in word 9, the time step as a float in word 10, the cell flag in word 11, the
// four-dimension flag in word 12, the version in word 20); the title lines; the atom count. Each
// frame: the cell record (six doubles a, gamma, b, beta, alpha, c; the angles either in degrees
// or as cosines) when the flag is set, then the x, y and z records of float32 values, and a fourth
// record when the four-dimension flag is set. With fixed atoms the atom count is followed by the
// free atoms' numbers, and frames after the first hold the free atoms only. Version 0 headers keep
// the time step as a double in words 10-11.
#include "messages.h"
#include "traj_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
        // The header's marker tells the byte order and the marker width: 84 in four bytes, or in
        // eight (files of 64-bit Fortran record markers).
        unsigned char head[12] = {};
        if (!get(head, 12))
            return bad("it is shorter than its first record marker");
        std::uint32_t w0, w1;
        std::memcpy(&w0, head, 4);
        std::memcpy(&w1, head + 4, 4);
        if (w0 == 84 || swap32(w0) == 84) {
            swap_ = w0 != 84;
            marker_bytes_ = 4;
        }
        if (std::memcmp(head + 8, "CORD", 4) == 0 &&
            ((w0 == 84 && w1 == 0) || (w0 == 0 && swap32(w1) == 84))) {
            swap_ = w0 == 0;
            marker_bytes_ = 8;
        }
        if (marker_bytes_ == 0)
            return bad("its first record marker is not the 84 bytes of a DCD header");
        in_.seekg(marker_bytes_);
        char cord[4];
        std::array<std::uint32_t, 20> control{};
        if (!get(cord, 4) || !get(control.data(), 80) || !end_marker(84))
            return bad("its header record is cut short");
        if (std::memcmp(cord, "CORD", 4) != 0)
            return bad("its header does not start with CORD");
        const std::array<std::uint32_t, 20> raw = control;
        for (auto& w : control)
            w = fix(w);
        // Version 0 is the older layout: the time step a double in words 10-11, no cell record
        // and no fourth dimension.
        const bool versioned = control[19] != 0;
        has_cell_ = versioned && control[10] != 0;
        four_d_ = versioned && control[11] != 0;
        double delta = 0.0;
        if (versioned) {
            float d = 0.0f;
            std::memcpy(&d, &control[9], 4);
            delta = d;
        } else {
            std::uint64_t u = swap_ ? (static_cast<std::uint64_t>(control[9]) << 32) | control[10]
                                    : (static_cast<std::uint64_t>(raw[10]) << 32) | raw[9];
            std::memcpy(&delta, &u, 8);
        }
        const auto first = static_cast<std::int32_t>(control[1]);
        const auto every = static_cast<std::int32_t>(control[2]);
        // A time step that is not a positive finite number gives no times.
        has_time_ = std::isfinite(delta) && delta > 0.0 && delta < 1e30 && every > 0;
        if (has_time_) {
            time0_ = first * delta * time_unit_ps;
            dt_ = every * delta * time_unit_ps;
        }
        // The title record: a line count and 80 bytes a line.
        std::uint64_t length = 0;
        if (!get_marker(length))
            return bad("it ends before its title record");
        std::uint32_t lines = 0;
        if (length < 4 || (length - 4) % 80 != 0 || length > static_cast<std::uint64_t>(size) ||
            !get(&lines, 4) || fix(lines) != (length - 4) / 80)
            return bad("its title record of " + std::to_string(length) +
                       " bytes is not a line count and lines of 80 bytes");
        in_.seekg(static_cast<std::streamoff>(length - 4), std::ios::cur);
        if (!end_marker(length))
            return bad("its title record is cut short");
        std::uint32_t n = 0;
        if (!get_marker(length) || length != 4 || !get(&n, 4) || !end_marker(4))
            return bad("its atom-count record is not one 4-byte count");
        n = fix(n);
        if (n == 0 || n > 100000000u)
            return bad("its atom count " + std::to_string(n) + " is not from 1 to 100000000");
        if (static_cast<int>(n) != want)
            return refuse("Error: DCD file '" + path + "' holds " + std::to_string(n) +
                          " atoms, the topology " + std::to_string(want) + ".");
        natom = want;
        // Fixed atoms: the first frame holds every atom, later frames the free ones only, whose
        // numbers (from 1) follow the atom count.
        free_.clear();
        if (control[8] != 0) {
            if (control[8] >= n)
                return bad(std::to_string(control[8]) + " fixed atoms of " + std::to_string(n) +
                           ": no atom is free");
            const std::uint32_t nfree = n - control[8];
            if (!get_marker(length) || length != 4ull * nfree)
                return bad("its free-atom record is not the " + std::to_string(nfree) +
                           " atom numbers its " + std::to_string(control[8]) +
                           " fixed atoms leave");
            free_.resize(nfree);
            if (!get(free_.data(), 4 * static_cast<std::streamsize>(nfree)) || !end_marker(length))
                return bad("its free-atom record is cut short");
            std::vector<char> seen(n, 0);
            for (std::uint32_t j = 0; j < nfree; ++j) {
                free_[j] = fix(free_[j]);
                if (free_[j] < 1 || free_[j] > n || seen[free_[j] - 1] != 0)
                    return bad("free atom " + std::to_string(j + 1) + " is numbered " +
                               std::to_string(free_[j]) +
                               ", not a number from 1 to the atom count used once");
                seen[free_[j] - 1] = 1;
            }
        }
        header_ = in_.tellg();
        const std::int64_t cell_bytes = has_cell_ ? 48 + 2 * marker_bytes_ : 0;
        const std::int64_t records = four_d_ ? 4 : 3;
        first_bytes_ =
            cell_bytes + records * (2 * marker_bytes_ + 4 * static_cast<std::int64_t>(n));
        frame_bytes_ = free_.empty()
                           ? first_bytes_
                           : cell_bytes + records * (2 * marker_bytes_ +
                                                     4 * static_cast<std::int64_t>(free_.size()));
        // The frames are what the file holds whole: the header's count may be stale.
        const std::int64_t rest = size - header_;
        const std::int64_t whole =
            rest < first_bytes_ ? 0 : 1 + (rest - first_bytes_) / frame_bytes_;
        if (whole > 2147483647)
            return bad("it holds more than 2147483647 frames");
        nframes = static_cast<int>(whole);
        if (control[0] != 0 && control[0] != static_cast<std::uint32_t>(nframes))
            error_line("Warning: DCD file '" + path + "' lists " + std::to_string(control[0]) +
                       " frames and holds " + std::to_string(nframes) + " whole; those are read.");
        info.SetTime(has_time_);
        // Later frames take their fixed atoms from the first.
        if (!free_.empty() && nframes > 0) {
            fixed_.SetupFrame(natom);
            if (read_frame(0, fixed_) != 0)
                return 1;
        }
        if (has_cell_ && nframes > 0 && box_from_first_frame(natom) != 0)
            return 1;
        return 0;
    }

    int read_frame(int i, Frame& f) override {
        in_.clear();
        in_.seekg(header_ +
                  (i == 0 ? 0 : first_bytes_ + static_cast<std::int64_t>(i - 1) * frame_bytes_));
        const std::string where = "frame " + std::to_string(i + 1);
        if (has_cell_) {
            double c[6];
            std::uint64_t m = 0;
            if (!get_marker(m) || m != 48 || !get(c, 48) || !end_marker(48))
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
            // Lengths of zero are a cell record written for a system without a box.
            const bool none = cell[0] == 0.0 && cell[1] == 0.0 && cell[2] == 0.0;
            if (!none && (cell_refused("DCD file '" + path_ + "' " + where, cell) != 0 ||
                          box.SetupFromXyzAbg(cell) != 0))
                return 1;
            f.SetBox(box);
        } else {
            f.SetBox(Box());
        }
        const bool all = i == 0 || free_.empty();
        const int count = all ? natom : static_cast<int>(free_.size());
        if (!all)
            for (int a = 0; a < natom; ++a)
                for (int k = 0; k < 3; ++k)
                    f.XYZ(a)[k] = fixed_.XYZ(a)[k];
        const std::uint32_t bytes = 4 * static_cast<std::uint32_t>(count);
        // The three records in one read: a marker, the values and a marker each.
        const std::size_t w = static_cast<std::size_t>(marker_bytes_ / 4);
        const std::size_t stride = static_cast<std::size_t>(count) + 2 * w;
        raw_.resize(3 * stride);
        if (!get(raw_.data(), static_cast<std::streamsize>(12 * stride)))
            return bad(where + ": it is cut inside its coordinate records");
        const auto atom_of = [&](int j) {
            return all ? j : static_cast<int>(free_[static_cast<std::size_t>(j)]) - 1;
        };
        double* x = f.xAddress();
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t* rec = raw_.data() + static_cast<std::size_t>(k) * stride;
            if (marker(rec) != bytes || marker(rec + w + static_cast<std::size_t>(count)) != bytes)
                return bad(where + ": its " + "xyz"[k] + " record is not " + std::to_string(count) +
                           " 4-byte reals");
            const std::uint32_t* values = rec + w;
            // Exponent bits all set: an infinity or a NaN, looked for once the record is in.
            std::uint32_t special = 0;
            for (int j = 0; j < count; ++j) {
                const std::uint32_t u = fix(values[j]);
                special |= (u & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
                float v;
                std::memcpy(&v, &u, 4);
                x[3 * atom_of(j) + k] = v;
            }
            if (special != 0)
                for (int j = 0; j < count; ++j)
                    if (!std::isfinite(x[3 * atom_of(j) + k]))
                        return bad(where + " atom " + std::to_string(atom_of(j) + 1) + ": its " +
                                   "xyz"[k] + " coordinate is not a finite number");
        }
        // The fourth dimension is passed over.
        if (four_d_) {
            std::uint64_t m = 0;
            if (!get_marker(m) || m != bytes)
                return bad(where + ": its fourth-dimension record is not " + std::to_string(count) +
                           " 4-byte reals");
            in_.seekg(bytes, std::ios::cur);
            if (!end_marker(bytes))
                return bad(where + ": its fourth-dimension record is cut short");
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
        errno = 0;
        out_.open(path, std::ios::binary | std::ios::trunc);
        if (!out_)
            return refuse("Error: DCD file '" + shown(path) +
                          "' cannot be created: " + write_reason() + ".");
        natom = top.Natom();
        has_cell_ = ci.HasBox() || top.ParmBox().HasBox();
        has_time_ = ci.HasTime();
        written_ = 0;
        times_ = Header_times();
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
                    : refuse("Error: DCD file '" + shown(path) +
                             "': the header could not be written: " + write_reason() + ".");
    }

    int write_frame(const Frame& f) override {
        if (f.Natom() != natom)
            return refuse("Error: DCD file '" + shown(path_) + "': a frame of " +
                          std::to_string(f.Natom()) + " atoms cannot be written for " +
                          std::to_string(natom) + " atoms.");
        if (has_time_ && header_times(f.Time()) != 0)
            return 1;
        // Opened without a cell, the frames keep theirs from the first on.
        if (written_ == 0 && f.BoxCrd().HasBox())
            has_cell_ = true;
        errno = 0;
        if (has_cell_) {
            const Box& b = f.BoxCrd();
            auto cosine = [](double degrees) {
                return degrees == 90.0 ? 0.0 : std::cos(degrees * std::numbers::pi / 180.0);
            };
            // A frame without a box among frames with one: zero lengths at right angles.
            const bool box = b.HasBox();
            const double c[6] = {box ? b[0] : 0.0,         box ? cosine(b[5]) : 0.0,
                                 box ? b[1] : 0.0,         box ? cosine(b[4]) : 0.0,
                                 box ? cosine(b[3]) : 0.0, box ? b[2] : 0.0};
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
            return refuse("Error: DCD file '" + shown(path_) + "': frame " +
                          std::to_string(written_) + " could not be written: " + write_reason() +
                          ".");
        return 0;
    }

    int end_write() override {
        if (in_.is_open())
            in_.close();
        if (!out_.is_open())
            return 0;
        errno = 0;
        out_.close();
        return out_.fail() ? refuse("Error: DCD file '" + shown(path_) +
                                    "' could not be written: " + write_reason() + ".")
                           : 0;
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
    // A record marker of the file's width and byte order.
    bool get_marker(std::uint64_t& v) {
        if (marker_bytes_ == 8) {
            std::uint32_t w[2] = {0, 0};
            if (!get(w, 8))
                return false;
            v = swap_ ? (static_cast<std::uint64_t>(swap32(w[0])) << 32) | swap32(w[1])
                      : (static_cast<std::uint64_t>(w[1]) << 32) | w[0];
            return true;
        }
        std::uint32_t m = 0;
        if (!get(&m, 4))
            return false;
        v = fix(m);
        return true;
    }
    // The record marker at p, of the file's width and byte order.
    std::uint64_t marker(const std::uint32_t* p) const {
        if (marker_bytes_ == 8)
            return swap_ ? (static_cast<std::uint64_t>(swap32(p[0])) << 32) | swap32(p[1])
                         : (static_cast<std::uint64_t>(p[1]) << 32) | p[0];
        return fix(p[0]);
    }
    bool end_marker(std::uint64_t want) {
        std::uint64_t m = 0;
        return get_marker(m) && m == want;
    }
    int bad(const std::string& what) {
        return refuse("Error: DCD file '" + path_ + "': " + what + ".");
    }
    void put_u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }

    // The time of frame k is (first + k every) delta in the engine's time unit: the first
    // frame's time fixes first and delta, the second's every; each later time is held to them.
    // No times: a time step of 0.
    struct Header_times {
        std::int32_t first = 0, every = 1;
        float delta = 0.0f;
        double t0 = 0.0, step = 0.0;
    };

    // The time of frame k as a reader takes it from the header.
    double header_time(long k) const {
        const double d = static_cast<double>(times_.delta) * time_unit_ps;
        return static_cast<double>(times_.first) * d + static_cast<double>(k) * times_.every * d;
    }

    // Fits the times of the frames so far with frame written_ at time t: 0, or 1 with an error
    // line when no header holds them.
    int header_times(double t) {
        const std::string what = "Error: DCD file '" + shown(path_) + "': frame " +
                                 std::to_string(written_ + 1) + " at " + ps(t) + " ps";
        const char* why = "; a DCD header holds times as a first step and steps between frames "
                          "of one float time step, from -2147483648 to 2147483647 steps (frames "
                          "without times write none)";
        if (written_ == 0) {
            times_.t0 = t;
            if (!fit_times(t, std::abs(t) > 0 ? std::abs(t) : 1.0))
                return refuse(what + " cannot be written as a first step" + why + ".");
            return 0;
        }
        if (written_ == 1) {
            times_.step = t - times_.t0;
            if (!(times_.step > 0.0))
                return refuse(what + " is not after frame 1 at " + ps(times_.t0) + " ps" + why +
                              ".");
            if (!fit_times(times_.t0, times_.step))
                return refuse(what + " and frame 1 at " + ps(times_.t0) +
                              " ps make no whole first step and step" + why + ".");
            return 0;
        }
        const double want = header_time(written_);
        if (std::abs(want - t) > time_tolerance(t))
            return refuse(what + " is not " + ps(want) + " ps, where steps of " + ps(times_.step) +
                          " ps from " + ps(times_.t0) + " ps put it" + why + ".");
        return 0;
    }

    // A time is held to the header's within a ten-thousandth of the step and the float
    // precision of its size.
    double time_tolerance(double t) const {
        return 1e-4 * times_.step + 2.5e-7 * std::max(std::abs(t), std::abs(times_.t0));
    }

    // A first step and a step between frames that give t0 and t0 + step (one frame: t0 alone,
    // `step` its size): true when found. Of the whole divisions of the step, the one whose float
    // time step is nearest its value keeps later times closest.
    bool fit_times(double t0, double step) {
        Header_times best = times_;
        double best_error = -1.0;
        const double tol = 1e-4 * step + 2.5e-7 * std::abs(t0);
        for (int every = 1; every <= 1000 && best_error != 0.0; ++every) {
            const double delta = step / every;
            const double first = t0 / delta;
            if (!(std::abs(first) < 2147483647.0) ||
                std::abs(first - std::round(first)) > 1e-6 * std::max(1.0, std::abs(first)))
                continue;
            times_.delta = static_cast<float>(delta / time_unit_ps);
            if (!(times_.delta > 0.0f) || !std::isfinite(times_.delta))
                break;
            times_.every = every;
            times_.first = static_cast<std::int32_t>(std::lround(first));
            const double error =
                std::abs(static_cast<double>(times_.delta) * time_unit_ps - delta) / delta;
            if (std::abs(header_time(0) - t0) <= tol &&
                (written_ == 0 || std::abs(header_time(1) - (t0 + step)) <= tol) &&
                (best_error < 0.0 || error < best_error)) {
                best = times_;
                best_error = error;
            }
        }
        times_ = best;
        return best_error >= 0.0;
    }

    static std::string ps(double t) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.10g", t);
        return buf;
    }

    void write_header() {
        std::array<std::uint32_t, 20> control{};
        const float delta = has_time_ ? times_.delta : 0.0f;
        control[0] = static_cast<std::uint32_t>(written_);
        control[1] = static_cast<std::uint32_t>(has_time_ ? times_.first : 0);
        control[2] = static_cast<std::uint32_t>(times_.every);
        control[3] = static_cast<std::uint32_t>(written_) * control[2];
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
    bool four_d_ = false;
    std::int64_t marker_bytes_ = 0;
    std::vector<std::uint32_t> free_; // numbers of the free atoms, from 1; empty: none fixed
    Frame fixed_;                     // the first frame, whose fixed atoms later frames keep
    double time0_ = 0.0, dt_ = 0.0;
    Header_times times_;
    std::int64_t header_ = 0, first_bytes_ = 0, frame_bytes_ = 0;
    int written_ = 0;
    std::vector<float> xyz_;         // a coordinate record as written
    std::vector<std::uint32_t> raw_; // a frame's coordinate records as read
};

} // namespace

std::unique_ptr<TrajIO> make_dcd_io() {
    return std::make_unique<Dcd_io>();
}

} // namespace lorimax

// The i-PI client of a set-up system against a small server (a Python script on the loopback
// address with an ephemeral port): the state answers, a header in two pieces, the reply against
// the library energy call at the same positions, and the exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/api/ipi_client.h"
#include "kestro/api/lifecycle.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/qmmm/ipimod.h"
#include "kestro/api/tests/api_systems.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;

// The server: STATUS, INIT, STATUS, POSDATA, STATUS, GETFORCE, STATUS (its header sent 5 + 7),
// then the ending named on the command line. The answers and the force reply go to a file.
constexpr const char* server_script = R"PY(
import socket, struct, sys
crd_file, out_file, ending = sys.argv[1], sys.argv[2], sys.argv[3]
vals = [float(v) for v in open(crd_file).read().split()]
box, x = vals[:3], vals[3:]
n = len(x) // 3
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
print(srv.getsockname()[1], flush=True)
c, _ = srv.accept()
def recv(k):
    b = b""
    while len(b) < k:
        p = c.recv(k - len(b))
        if not p:
            raise SystemExit("short")
        b += p
    return b
def hdr(h):
    c.sendall(h.ljust(12).encode())
answers = []
def status(split=False):
    if split:
        c.sendall(b"STATU"); import time; time.sleep(0.05); c.sendall(b"S      ")
    else:
        hdr("STATUS")
    answers.append(recv(12).decode())
status()
hdr("INIT"); c.sendall(struct.pack("ii", 0, 5) + b"hello")
status()
au = 1.8897261
cell = [box[0] * au, 0, 0, 0, box[1] * au, 0, 0, 0, box[2] * au]
hdr("POSDATA")
c.sendall(struct.pack("9d", *cell) + struct.pack("9d", *[0.0] * 9) + struct.pack("i", n))
c.sendall(struct.pack(f"{3*n}d", *[v * au for v in x]))
status()
hdr("GETFORCE")
assert recv(12) == b"FORCEREADY  "
reply = recv(8 + 4 + 24 * n + 72 + 4)
extra = recv(1)
status(split=True)
with open(out_file, "wb") as f:
    f.write("".join(answers).encode() + reply + extra)
if ending == "exit":
    hdr("EXIT")
elif ending == "bad":
    hdr("HELLO")
c.close()
)PY";

struct Server_run {
    // The defaults mark a run without a usable reply: if the output file has the wrong size, natom
    // stays 0 and forces stays empty.
    int status = -1;
    std::string answers;
    double energy = 0;
    std::int32_t natom = 0;
    std::vector<double> forces;
    std::array<double, 9> virial{};
    std::int32_t extra_length = 0;
    char extra = 0;
};

std::string temp_file(const std::string& tag) { return kestro::testing::temp_path(tag); }

// Runs one full exchange: the script is started as the server, a forked child plays the client,
// and the parent collects the child's exit status and the bytes the script saved. The box and x
// must describe the system that the child sets up again.
Server_run serve(const std::string& ending, const std::vector<double>& x,
          const std::array<double, 6>& box) {
    const std::string script = temp_file("ipi_server") + ".py";
    const std::string crd = temp_file("ipi_crd");
    const std::string out = temp_file("ipi_out");
    kestro::testing::spit(script, server_script);
    {
        std::ofstream c(crd);
        // Seventeen significant digits bring every double back unchanged when the script parses
        // the text.
        c.precision(17);
        // The script takes the first three numbers as the box edges and the rest as coordinates,
        // so the edges must come first.
        c << box[0] << ' ' << box[1] << ' ' << box[2] << '\n';
        for (double v : x)
            c << v << '\n';
    }
    const std::string cmd = "/usr/bin/python3 " + script + " " + crd + " " + out + " " + ending;
    FILE* server = ::popen(cmd.c_str(), "r");
    EXPECT_NE(server, nullptr);
    int port = 0;
    // The script prints its port only after it has begun to listen, so this blocking read also
    // ensures that the client cannot connect too early.
    EXPECT_EQ(std::fscanf(server, "%d", &port), 1);

    Server_run r;
    // Output still buffered at the fork would exist in both processes and could be written twice,
    // so it is flushed first.
    std::fflush(nullptr);
    // The client ends by exiting its process, so it runs in a child. The child's set-up changes
    // only its own copy of the library state and leaves the parent's untouched.
    const pid_t child = ::fork();
    if (child == 0) {
        // The client: the system set up again in this process, then one message per call.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<double> y;
        kestro::testing::setup_ala2_water(y);
        // The port has to be in place before init_ipi, which makes the connection.
        ipimod::ipi_port = port;
        ipimod::init_ipi();
        // The loop has no exit of its own: the child leaves through the client's process exit, so
        // it does not run on into the parent's code below.
        for (;;)
            ipimod::loop_ipi(kestro_api::ipairs.data());
    }
    int ws = 0;
    ::waitpid(child, &ws, 0);
    // A child killed by a signal is reported as 128 plus the signal number, 139 for signal 11 for
    // instance, so a crash cannot pass for exit status 0 or 1.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    ::pclose(server);

    // The pclose above waits for the script to end, so its output file is complete when it is read
    // here.
    const std::string bytes = kestro::testing::slurp(out);
    // This counts coordinates, not atoms: three per atom, and so also the number of force
    // components in the reply.
    const std::size_t n = x.size();
    // The file holds four 12-character answers, then the reply without its header. With two atoms
    // n is 6 and the size must be 48 + 8 + 4 + 48 + 72 + 4 + 1 = 185. A file of another size is
    // not decoded at all.
    if (bytes.size() == 48 + 8 + 4 + 8 * n + 72 + 4 + 1) {
        r.answers = bytes.substr(0, 48);
        const char* p = bytes.data() + 48;
        std::memcpy(&r.energy, p, 8);
        std::memcpy(&r.natom, p + 8, 4);
        r.forces.resize(n);
        std::memcpy(r.forces.data(), p + 12, 8 * n);
        std::memcpy(r.virial.data(), p + 12 + 8 * n, 72);
        std::memcpy(&r.extra_length, p + 84 + 8 * n, 4);
        r.extra = p[88 + 8 * n];
    }
    for (const std::string& f : {script, crd, out})
        std::remove(f.c_str());
    return r;
}

class Ipi_server_run : public kestro::testing::Api_test {};

TEST_F(Ipi_server_run, ReplyEqualsTheLibraryEnergyCallAtTheSamePositions) {
    std::vector<double> x;
    ASSERT_EQ(kestro::testing::setup_ala2_water(x).ierr, 0);
    const auto box = kestro::testing::restart_box("ala2_water");
    // The first set-up only supplies the coordinates and the box. It is released before the fork
    // so that the child starts its own set-up from a cleaned-up library.
    ext_kestro_cleanup_();
    const Server_run run = serve("exit", x, box);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.answers, "NEEDINIT    READY       HAVEDATA    READY       ");
    const int natom = static_cast<int>(x.size() / 3);
    // A fatal check, because the loops below index run.forces, which is filled only when a
    // complete reply was decoded.
    ASSERT_EQ(run.natom, natom);
    EXPECT_EQ(run.extra_length, 1);
    EXPECT_EQ(run.extra, ' ');

    // The same positions as the client saw them, through the library's own energy call.
    ASSERT_EQ(kestro::testing::setup_ala2_water(x).ierr, 0);
    // The positions travel in bohr and come back to angstrom in the client. Multiplying and
    // dividing by the same factor repeats that rounding, so both energy calls see the same values
    // to the last bits.
    std::vector<double> p(x.size());
    for (std::size_t k = 0; k < x.size(); ++k)
        p[k] = x[k] * 1.8897261 / 1.8897261;
    ext_set_positions_(p.data());
    const kestro::testing::Energy e = kestro::testing::energy(natom);
    EXPECT_NEAR(run.energy, e.pot.tot * 0.0015936567245923236, 1e-9 * std::abs(run.energy));
    // Force errors are measured against the largest component of the whole system, since a
    // relative test on each component would fail for those near zero. The force factor equals the
    // energy factor 0.0015936567 divided by 1.8897261.
    double worst = 0, scale = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        worst = std::max(worst, std::abs(run.forces[k] - e.f[k] * 0.0008433268813701164));
        scale = std::max(scale, std::abs(run.forces[k]));
    }
    EXPECT_LT(worst, 1e-8 * scale);
    // The atomic virial is left in ew_comm3 by the energy call above, so no other energy call may
    // come between.
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(run.virial[k], ewald::ew_comm3.vir_atomic[k] * 0.0015936567245923236,
                    1e-8 * std::abs(run.virial[0]))
            << k;
    // The first component sets the tolerance of the virial checks, and a nonzero value shows that
    // they did not merely compare zeros.
    EXPECT_GT(std::abs(run.virial[0]), 0.0);
}

TEST_F(Ipi_server_run, ExitStatusesOfTheServersEndings) {
    std::vector<double> x;
    ASSERT_EQ(kestro::testing::setup_ala2_water(x).ierr, 0);
    const auto box = kestro::testing::restart_box("ala2_water");
    ext_kestro_cleanup_();
    struct Case {
        const char* ending;
        int status;
    };
    // The script acts only on "exit" and "bad". With "close" it just closes the connection after
    // the last answer, which the client takes as a normal end, while "bad" sends an unknown header
    // first.
    for (const Case c : {Case{"close", 0}, Case{"bad", 1}})
        EXPECT_EQ(serve(c.ending, x, box).status, c.status) << c.ending;
}

} // namespace

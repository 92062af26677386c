// robot_sim: sweeps the twenty joints of the robot sinusoidally between their
// limits and writes the segment end points of every time step to data.txt
// and to standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mbmodel.h"
#include "robot_sim.h"

namespace {

constexpr double kEndTime = 600.0;
constexpr double kStep = 0.1;
constexpr double kHeadDrop = 0.02525;

// Formatted output dominates the run: both streams get large full buffers.
constexpr std::size_t kBufferSize = 1 << 20;
char stdout_buffer[kBufferSize];
char file_buffer[kBufferSize];

void report(const char *what, int err) {
    std::fprintf(stderr, "robot_sim: %s: %s\n", what, std::strerror(err));
}

// A standard descriptor closed at start would be taken by the next file
// opened, data.txt, and standard output's lines or error messages would go
// into it: a closed one is held open on /dev/null. Called for 0, 1 and 2 in
// turn, so that the open takes fd. 1 when fd was closed and now holds
// /dev/null, 0 when it was open, -1 when it stays closed.
int hold_open(int fd) {
    errno = 0;
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return 0;
    const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd == fd) return 1;
    if (null_fd >= 0) {
        close(null_fd);
        errno = EBADF;
    }
    return -1;
}

// Lowers the z component of a joint-point vector, read and written back
// through the model's getter and setter.
void lower_z(void (*get)(int, double[3]), void (*set)(int, double[3]), int joint) {
    double v[3];
    get(joint, v);
    v[2] = v[2] - kHeadDrop;
    set(joint, v);
}

}  // namespace

int main() {
    bool stdout_closed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        const int held = hold_open(fd);
        if (held < 0) {
            report("cannot open /dev/null", errno);
            return 1;
        }
        if (fd == STDOUT_FILENO && held == 1) stdout_closed = true;
    }
    // Standard output's lines cannot be written: the run fails as it would at
    // its first write, before data.txt is touched. A closed standard input or
    // error only loses what nobody could read.
    if (stdout_closed) {
        report("error writing standard output", EBADF);
        return 1;
    }
    std::setvbuf(stdout, stdout_buffer, _IOFBF, kBufferSize);

    double q[27] = {};
    double u[26] = {};
    q[26] = 1.0;
    double t = 0.0;

    fid = std::fopen("data.txt", "w");
    if (fid == nullptr) {
        report("cannot open data.txt for writing", errno);
        return 1;
    }
    std::setvbuf(fid, file_buffer, _IOFBF, kBufferSize);

    mbinit();
    mbprinterr(stderr);

    if (HEAD_HEIGHT == 1) {
        lower_z(mbgetbtj, mbbtj, 19);
        lower_z(mbgetitj, mbitj, 20);
        lower_z(mbgetbtj, mbbtj, 20);
    }
    mbinit();
    mbprinterr(stderr);

    mbstate(t, q, u);
    mbprinterr(stderr);

    int file_error = 0;
    int stdout_error = 0;
    for (;;) {
        const double s = std::sin(kStep * t) + 1.0;
        for (int k = 0; k < 20; ++k) {
            const double a = joint_limits_rad[k][0];
            const double b = joint_limits_rad[k][1];
            const double h = (a - b) / 2.0;
            q[k + 6] = b + s * h;
        }
        mbstate(t, q, u);
        mbprinterr(stderr);
        save_data_for_animation();

        // A failed write makes the rest of the output worthless: stop.
        if (std::ferror(fid)) file_error = errno != 0 ? errno : EIO;
        if (std::ferror(stdout)) stdout_error = errno != 0 ? errno : EIO;
        if (file_error != 0 || stdout_error != 0) break;

        if (t > kEndTime) break;
        t = kStep + t;
    }

    errno = 0;
    if (std::fclose(fid) != 0 && file_error == 0) file_error = errno != 0 ? errno : EIO;
    fid = nullptr;
    mbprinterr(stderr);

    errno = 0;
    if (std::fflush(stdout) != 0 && stdout_error == 0)
        stdout_error = errno != 0 ? errno : EIO;

    if (file_error != 0) report("error writing data.txt", file_error);
    if (stdout_error != 0) report("error writing standard output", stdout_error);
    return file_error != 0 || stdout_error != 0 ? 1 : 0;
}

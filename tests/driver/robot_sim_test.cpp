// robot_sim end to end: the program runs in a fresh directory; its data.txt,
// standard output and standard error are checked byte by byte, and every
// printed point against an independent forward kinematics of the robot.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/lower_head.h"
#include "driver/robot_chain.h"
#include "mbmodel.h"
#include "model/fixture.h"
#include "robot_sim.h"

namespace {

constexpr int kFrames = 6001;
constexpr int kSegments = 21;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A new temporary directory with an empty working directory "run" in it,
// or "" (reported) when none can be made.
std::string make_temp_dir() {
    const char *base = std::getenv("TMPDIR");
    std::string path = std::string(base != nullptr ? base : "/tmp") + "/robot_sim_XXXXXX";
    if (mkdtemp(path.data()) == nullptr) {
        ADD_FAILURE() << "no temporary directory: " << std::strerror(errno);
        return "";
    }
    if (mkdir((path + "/run").c_str(), 0755) != 0) {
        ADD_FAILURE() << "no working directory: " << std::strerror(errno);
        return "";
    }
    return path;
}

struct ProgramRun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out, err;
    std::string data;  // data.txt as the run left it
};

// A resource limit for the program's process.
struct Limit {
    int resource;
    rlim_t value;
};

// Starts the program in a child process with the working directory dir,
// standard input from /dev/null, standard output into out and standard error
// into err, and then closes the descriptors listed in closed and sets the
// limits (a write past the file-size limit then fails with EFBIG instead of
// ending the process).
pid_t start_program(const std::string &dir, const std::string &out, const std::string &err,
                    const std::vector<int> &closed, const std::vector<Limit> &limits = {}) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        // Not truncated: a fresh file, a device or a descriptor of the test's.
        const int o = open(out.c_str(), O_WRONLY | O_CREAT, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (int fd : {in, o, e})
            if (fd > 2) close(fd);
        for (int fd : closed) close(fd);
        std::signal(SIGXFSZ, SIG_IGN);
        for (const Limit &l : limits) {
            const rlimit r{l.value, l.value};
            if (setrlimit(l.resource, &r) != 0) _exit(126);
        }
        execl(ROBOT_SIM_PATH, "robot_sim", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

// Runs the program with the working directory <root>/run, standard output
// into <root>/stdout (or into stdout_path when given) and standard error into
// <root>/stderr, the descriptors listed in closed closed and the limits set.
// prepare may lay out the working directory first.
template <class Prepare>
ProgramRun run_program(Prepare prepare, const char *stdout_path = nullptr,
                       const std::vector<int> &closed = {},
                       const std::vector<Limit> &limits = {}) {
    ProgramRun r;
    const std::string root = make_temp_dir();
    if (root.empty()) return r;
    const std::string dir = root + "/run";
    prepare(dir);
    const std::string out = stdout_path != nullptr ? stdout_path : root + "/stdout";
    const std::string err = root + "/stderr";

    const pid_t pid = start_program(dir, out, err, closed, limits);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = exit_status(wstatus);
    if (stdout_path == nullptr) r.out = read_file(out);
    r.err = read_file(err);
    if (std::filesystem::is_regular_file(dir + "/data.txt")) r.data = read_file(dir + "/data.txt");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return r;
}

ProgramRun run_program() {
    return run_program([](const std::string &) {});
}

// The full run, once per test process.
const ProgramRun &normal_run() {
    static const ProgramRun run = run_program();
    return run;
}

// "%f": an optional minus, digits, a point and exactly six digits.
bool is_fixed_number(const std::string &s, std::size_t from, std::size_t to) {
    std::size_t i = from;
    if (i < to && s[i] == '-') ++i;
    const std::size_t int_start = i;
    while (i < to && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == int_start || i >= to || s[i] != '.') return false;
    ++i;
    const std::size_t frac_start = i;
    while (i < to && s[i] >= '0' && s[i] <= '9') ++i;
    return i == to && to - frac_start == 6;
}

// Splits "n n n ... n " (every number followed by one blank) into numbers;
// false when the text has any other shape.
bool parse_numbers(const std::string &s, std::size_t from, std::size_t to,
                   std::vector<double> &values) {
    std::size_t i = from;
    while (i < to) {
        const std::size_t blank = s.find(' ', i);
        if (blank == std::string::npos || blank >= to) return false;
        if (!is_fixed_number(s, i, blank)) return false;
        values.push_back(std::strtod(s.c_str() + i, nullptr));
        i = blank + 1;
    }
    return true;
}

// The printed frames of standard output: line l of frame f holds segment l.
struct Frames {
    std::vector<std::string> lines;
    std::vector<double> values;  // 6 per line
};

Frames parse_stdout(const std::string &out) {
    Frames f;
    std::size_t i = 0;
    while (i < out.size()) {
        const std::size_t nl = out.find('\n', i);
        if (nl == std::string::npos) {
            ADD_FAILURE() << "last line without a line break";
            break;
        }
        f.lines.push_back(out.substr(i, nl - i + 1));
        const std::size_t before = f.values.size();
        if (!parse_numbers(out, i, nl, f.values) || f.values.size() - before != 6) {
            ADD_FAILURE() << "malformed line " << f.lines.size() << ": " << f.lines.back();
            break;
        }
        i = nl + 1;
    }
    return f;
}

robot_chain::Vec point_of(const Frames &f, int frame, int segment, int end) {
    const std::size_t at = (static_cast<std::size_t>(frame) * kSegments + segment) * 6 + 3 * end;
    return {f.values[at], f.values[at + 1], f.values[at + 2]};
}

const Frames &normal_frames() {
    static const Frames frames = parse_stdout(normal_run().out);
    return frames;
}

TEST(RobotSim, OutputLayout) {
    const ProgramRun &run = normal_run();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");

    const Frames &f = normal_frames();
    ASSERT_EQ(f.lines.size(), static_cast<std::size_t>(kFrames) * kSegments);
    ASSERT_EQ(f.values.size(), static_cast<std::size_t>(kFrames) * kSegments * 6);
    EXPECT_EQ(f.lines.front().substr(f.lines.front().size() - 2), " \n");

    // data.txt: one line, no line break, every number followed by a blank,
    // the same numbers as standard output.
    const std::string &data = run.data;
    EXPECT_EQ(data.find('\n'), std::string::npos);
    std::vector<double> numbers;
    ASSERT_TRUE(parse_numbers(data, 0, data.size(), numbers));
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kFrames) * 126);
    std::string joined;
    for (const std::string &line : f.lines) joined.append(line, 0, line.size() - 1);
    EXPECT_TRUE(joined == data) << "data.txt differs from standard output";
}

TEST(RobotSim, BaseSegmentIsTheSameInEveryFrame) {
    const Frames &f = normal_frames();
    ASSERT_EQ(f.lines.size(), static_cast<std::size_t>(kFrames) * kSegments);
    // The joint-0 point at the origin; the joint-19 point at itj19 - btj0.
    const std::string first = "0.000000 0.000000 0.000000 0.005000 0.000000 0.172700 \n";
    int differing = 0;
    for (int fr = 0; fr < kFrames; ++fr)
        if (f.lines[static_cast<std::size_t>(fr) * kSegments] != first) ++differing;
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(f.lines[0], first);

    // The first end points of the five segments that hang from the base are
    // fixed ground points: the base's mass centre plus the joint's itj.
    const robot_chain::Geometry g(true);
    const robot_chain::Vec centre = robot_chain::sub(g.itj[0], g.btj[0]);
    for (int seg : {1, 2, 7, 8, 19}) {
        const robot_chain::Vec expect = robot_chain::add(centre, g.itj[seg]);
        for (int fr = 0; fr < kFrames; fr += 250) {
            const robot_chain::Vec p = point_of(f, fr, seg, 0);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], expect[c], 5.0e-7) << seg;
        }
    }
}

TEST(RobotSim, SegmentLengths) {
    const Frames &f = normal_frames();
    ASSERT_EQ(f.lines.size(), static_cast<std::size_t>(kFrames) * kSegments);
    // Each printed coordinate is within 5e-7 of the true one, so a printed
    // length is within sqrt(3) * 1e-6 of the true length.
    const double tol = 1.8e-6;
    const struct {
        int segment;
        double length;
    } fixed[] = {{5, 0.129}, {6, 0.129}, {17, 0.0335}, {18, 0.0335}, {19, 0.0}, {20, 0.05925}};
    for (const auto &e : fixed) {
        double worst = 0.0;
        for (int fr = 0; fr < kFrames; ++fr) {
            const double len =
                robot_chain::distance(point_of(f, fr, e.segment, 0), point_of(f, fr, e.segment, 1));
            worst = std::max(worst, std::fabs(len - e.length));
        }
        EXPECT_LE(worst, tol) << "segment " << e.segment;
    }
}

TEST(RobotSim, PointsMatchAnIndependentChain) {
    const Frames &f = normal_frames();
    ASSERT_EQ(f.values.size(), static_cast<std::size_t>(kFrames) * kSegments * 6);
    const robot_chain::Geometry g(true);
    // A printed number is the model's value rounded to six decimals.
    const double tol = 5.0e-7 + 1e-12;

    // Frame 0: every pin at the midpoint of its limits.
    double angles[20];
    for (int k = 0; k < 20; ++k)
        angles[k] = (robot_chain::kLimits[k][0] + robot_chain::kLimits[k][1]) / 2.0;
    {
        const auto segs = robot_chain::segments(g, angles, 0.05925);
        for (int s = 0; s < kSegments; ++s)
            for (int end = 0; end < 2; ++end) {
                const robot_chain::Vec p = point_of(f, 0, s, end);
                const robot_chain::Vec &e = end == 0 ? segs[s].p1 : segs[s].p2;
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], e[c], tol) << s << " " << end;
            }
    }

    // Every frame, with the time as a running sum of 0.1 steps.
    double t = 0.0;
    double worst = 0.0;
    int worst_frame = -1;
    for (int fr = 0; fr < kFrames; ++fr) {
        if (fr > 0) t = 0.1 + t;
        for (int k = 0; k < 20; ++k) {
            const double a = robot_chain::kLimits[k][0], b = robot_chain::kLimits[k][1];
            angles[k] = b + (std::sin(0.1 * t) + 1.0) * ((a - b) / 2.0);
        }
        const auto segs = robot_chain::segments(g, angles, 0.05925);
        for (int s = 0; s < kSegments; ++s)
            for (int end = 0; end < 2; ++end) {
                const robot_chain::Vec p = point_of(f, fr, s, end);
                const robot_chain::Vec &e = end == 0 ? segs[s].p1 : segs[s].p2;
                for (int c = 0; c < 3; ++c)
                    if (std::fabs(p[c] - e[c]) > worst) {
                        worst = std::fabs(p[c] - e[c]);
                        worst_frame = fr;
                    }
            }
    }
    EXPECT_LE(worst, tol) << "worst in frame " << worst_frame;
    // The last frame belongs to the first running sum above 600.
    EXPECT_EQ(t, 600.0000000000679);
    EXPECT_GT(t, 600.0);
    EXPECT_LE(t - 0.1, 600.0);
}

TEST(RobotSim, UnopenableDataFile) {
    const ProgramRun run = run_program([](const std::string &dir) {
        mkdir((dir + "/data.txt").c_str(), 0755);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("data.txt"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::strerror(EISDIR)), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(RobotSim, FullStandardOutputIsAFailure) {
    // Standard output on a full device, and, where the system has sealed
    // memory files, on memory that cannot grow (EPERM, number 1).
    struct Case {
        std::string target;
        int cause;
    };
    std::vector<Case> cases = {{"/dev/full", ENOSPC}};
    const int memory = memfd_create("stdout", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory >= 0 && fcntl(memory, F_ADD_SEALS, F_SEAL_GROW) == 0) {
        cases.push_back({"/proc/self/fd/" + std::to_string(memory), EPERM});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        const ProgramRun run = run_program([](const std::string &) {}, c.target.c_str());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("robot_sim: error writing standard output: ") + std::strerror(c.cause) + "\n");
        // The sweep stops at the failed write: data.txt holds a beginning of
        // the ordinary run's data, far from all of it.
        const std::string &full = normal_run().data;
        EXPECT_LT(run.data.size(), full.size() / 2);
        EXPECT_TRUE(full.compare(0, run.data.size(), run.data) == 0);
    }
    if (memory >= 0) close(memory);
}

TEST(RobotSim, FullDataFileIsAFailure) {
    // data.txt on a full device, and, where the system has sealed memory
    // files, on memory that cannot grow, where a write fails with EPERM,
    // whose number is 1.
    struct Case {
        std::string target;
        int cause;
    };
    std::vector<Case> cases = {{"/dev/full", ENOSPC}};
    const int memory = memfd_create("data", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory >= 0 && fcntl(memory, F_ADD_SEALS, F_SEAL_GROW) == 0) {
        cases.push_back({"/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(memory), EPERM});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        const ProgramRun run = run_program([&](const std::string &dir) {
            ASSERT_EQ(symlink(c.target.c_str(), (dir + "/data.txt").c_str()), 0);
        });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("robot_sim: error writing data.txt: ") + std::strerror(c.cause) + "\n");
        // The sweep stops at the failed write, and standard output with it.
        const std::string &full = normal_run().out;
        EXPECT_LT(run.out.size(), full.size() / 2);
        EXPECT_TRUE(full.compare(0, run.out.size(), run.out) == 0);
    }
    if (memory >= 0) close(memory);
}

TEST(RobotSim, FailureOfTheLastWrite) {
    // Room for all but the last byte of a stream's text: every write of the
    // sweep succeeds and the last one, when the stream is flushed or closed
    // at the end, fails. The failure is reported with its cause; the other
    // stream is complete.
    const ProgramRun &normal = normal_run();
    ASSERT_EQ(normal.status, 0);
    enum class Out { file, null, sealed };
    const struct {
        const char *name;
        Out out;  // standard output: a file, /dev/null, or memory that cannot grow
        bool data_short;
        int cause;
    } cases[] = {
        {"standard output, file-size limit", Out::file, false, EFBIG},
        {"data.txt, file-size limit", Out::null, true, EFBIG},
        // A write beyond the size of a sealed memory file fails with EPERM,
        // whose number is 1.
        {"standard output, sealed size", Out::sealed, false, EPERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Limit> limits;
        if (c.out != Out::sealed) {
            const std::size_t full = c.data_short ? normal.data.size() : normal.out.size();
            limits.push_back({RLIMIT_FSIZE, full - 1});
        }
        int memory = -1;
        std::string memory_path;
        if (c.out == Out::sealed) {
            memory = memfd_create("stdout", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            ASSERT_GE(memory, 0) << std::strerror(errno);
            ASSERT_EQ(ftruncate(memory, static_cast<off_t>(normal.out.size() - 1)), 0);
            ASSERT_EQ(fcntl(memory, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK), 0);
            memory_path = "/proc/self/fd/" + std::to_string(memory);
        }
        const char *stdout_path = c.out == Out::file     ? nullptr
                                  : c.out == Out::null ? "/dev/null"
                                                       : memory_path.c_str();
        const ProgramRun run = run_program([](const std::string &) {}, stdout_path, {}, limits);
        if (memory >= 0) close(memory);
        EXPECT_EQ(run.status, 1);
        const std::string message = c.data_short ? "error writing data.txt"
                                                 : "error writing standard output";
        EXPECT_EQ(run.err,
                  "robot_sim: " + message + ": " + std::strerror(c.cause) + "\n");
        if (c.data_short) {
            EXPECT_TRUE(run.data == normal.data.substr(0, normal.data.size() - 1));
        } else {
            if (c.out == Out::file) {
                EXPECT_TRUE(run.out == normal.out.substr(0, normal.out.size() - 1));
            }
            EXPECT_TRUE(run.data == normal.data) << "data.txt differs from the ordinary run";
        }
    }
}

TEST(RobotSim, NoDescriptorForAClosedStandardStream) {
    // Standard input and output closed and room for one descriptor only:
    // standard input takes it on /dev/null, and standard output cannot be
    // held open. The program says so and fails before data.txt is touched.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    // Under valgrind the descriptor limit is valgrind's to keep.
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "vgpreload")) GTEST_SKIP() << "runs under valgrind";
    const ProgramRun run = run_program([](const std::string &) {}, nullptr,
                                       {STDIN_FILENO, STDOUT_FILENO}, {{RLIMIT_NOFILE, 1}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("robot_sim: cannot open /dev/null: ") + std::strerror(EMFILE) +
                           "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.data, "");
}

// The documented start-up and sweep, replayed in this process through the
// model and the frame routine: the frames the program must write.
ProgramRun replayed_run() {
    ProgramRun r;
    testing_support::reset_model();
    double q[27] = {}, u[26] = {};
    q[26] = 1.0;
    double t = 0.0;
    std::FILE *file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return r;
    }
    fid = file;
    mbinit();
    lower_head();
    mbinit();
    mbstate(t, q, u);
    testing::internal::CaptureStdout();
    for (;;) {
        for (int k = 0; k < 20; ++k) {
            const double a = robot_chain::kLimits[k][0], b = robot_chain::kLimits[k][1];
            q[k + 6] = b + (std::sin(0.1 * t) + 1.0) * ((a - b) / 2.0);
        }
        mbstate(t, q, u);
        save_data_for_animation();
        if (t > 600.0) break;
        t = 0.1 + t;
    }
    r.out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing_support::stored_error(), 0);
    std::fflush(file);
    std::rewind(file);
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) r.data.append(buffer, n);
    std::fclose(file);
    fid = nullptr;
    r.status = 0;
    return r;
}

// The first line where two texts differ, for the failure message.
std::string first_difference(const std::string &a, const std::string &b) {
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    const std::size_t pos = static_cast<std::size_t>(at.first - a.begin());
    const std::size_t line = static_cast<std::size_t>(std::count(a.begin(), at.first, '\n'));
    return "first difference at byte " + std::to_string(pos) + ", line " +
           std::to_string(line + 1);
}

TEST(RobotSim, OutputIsTheDocumentedSweepOfTheModel) {
    // Byte for byte, down to the sign of points within rounding of zero:
    // the head-height adjustment leaves every joint point in place but moves
    // the mass centres of bodies 19 and 20, and so the roundings of the
    // positions measured from them.
    const ProgramRun &run = normal_run();
    ASSERT_EQ(run.status, 0);
    const ProgramRun replay = replayed_run();
    EXPECT_TRUE(replay.out == run.out) << first_difference(replay.out, run.out);
    EXPECT_TRUE(replay.data == run.data) << first_difference(replay.data, run.data);
}

// data.txt is a named pipe that the test reads while the program runs, so
// that the program's descriptors can be seen with the file open: the run's
// data.txt bytes, and whether data.txt was on standard descriptor 0, 1 or 2.
struct PipedRun {
    ProgramRun run;
    bool data_on_standard_fd = false;
    bool fds_checked = false;  // the descriptors were seen with the pipe open
};

PipedRun run_with_piped_data(const std::vector<int> &closed) {
    PipedRun r;
    const std::string root = make_temp_dir();
    if (root.empty()) return r;
    const std::string dir = root + "/run";
    const std::string fifo = dir + "/data.txt";
    if (mkfifo(fifo.c_str(), 0644) != 0) {
        ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
        return r;
    }
    // Open before the program starts, without waiting for it: its open of
    // data.txt then does not wait either, whatever it does.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat pipe_stat {};
    if (reader < 0 || fstat(reader, &pipe_stat) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        if (reader >= 0) close(reader);
        return r;
    }

    const pid_t pid = start_program(dir, root + "/stdout", root + "/stderr", closed);
    bool exited = false;
    bool first_read_done = false;
    int wstatus = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got > 0) {
            r.run.data.append(buffer, static_cast<std::size_t>(got));
            if (!first_read_done) {
                // The program has written, so its data.txt descriptor exists,
                // and it is still running: it is blocked on the full pipe or
                // writes to it yet.
                first_read_done = true;
                for (int fd = 0; fd <= 2; ++fd) {
                    struct stat st {};
                    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" +
                                             std::to_string(fd);
                    if (stat(link.c_str(), &st) != 0) continue;
                    // Standard output is the test's file in every case.
                    if (fd == 1) r.fds_checked = true;
                    if (st.st_dev == pipe_stat.st_dev && st.st_ino == pipe_stat.st_ino)
                        r.data_on_standard_fd = true;
                }
            }
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR) {
            ADD_FAILURE() << "read: " << std::strerror(errno);
            break;
        }
        // No data now: either no writer yet, or the writer is busy or gone.
        // After the program has ended, one more pass drains the pipe.
        if (exited) break;
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            exited = true;
            continue;
        }
        usleep(1000);
    }
    close(reader);
    if (!exited) waitpid(pid, &wstatus, 0);
    r.run.status = exit_status(wstatus);
    r.run.out = read_file(root + "/stdout");
    r.run.err = read_file(root + "/stderr");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return r;
}

TEST(RobotSim, ClosedStandardInputOrErrorDoesNotMeetDataFile) {
    // With standard input or error closed the run is the ordinary one, and
    // data.txt never takes the place of the closed descriptor, where error
    // messages would go into it.
    const ProgramRun &normal = normal_run();
    ASSERT_EQ(normal.status, 0);
    const std::vector<int> cases[] = {{STDIN_FILENO}, {STDERR_FILENO}, {STDIN_FILENO, STDERR_FILENO}};
    for (const auto &closed : cases) {
        SCOPED_TRACE(testing::PrintToString(closed));
        const PipedRun piped = run_with_piped_data(closed);
        EXPECT_TRUE(piped.fds_checked);
        EXPECT_FALSE(piped.data_on_standard_fd);
        EXPECT_EQ(piped.run.status, 0);
        EXPECT_TRUE(piped.run.data == normal.data) << "data.txt differs from the ordinary run";
        EXPECT_TRUE(piped.run.out == normal.out) << "standard output differs from the ordinary run";
        EXPECT_EQ(piped.run.err, "");
    }
}

TEST(RobotSim, ClosedStandardOutputIsAFailure) {
    // Standard output's lines cannot be written: the write failure is
    // reported before data.txt is touched, which keeps what it held.
    const std::string message =
        std::string("robot_sim: error writing standard output: ") + std::strerror(EBADF) + "\n";
    const std::vector<int> cases[] = {
        {STDOUT_FILENO}, {STDIN_FILENO, STDOUT_FILENO}, {STDOUT_FILENO, STDERR_FILENO}};
    for (const auto &closed : cases) {
        SCOPED_TRACE(testing::PrintToString(closed));
        const ProgramRun run = run_program(
            [](const std::string &dir) { std::ofstream(dir + "/data.txt") << "earlier data"; },
            nullptr, closed);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.data == "earlier data") << "data.txt: " << run.data.substr(0, 120);
        EXPECT_EQ(run.out, "");
        const bool stderr_open =
            std::find(closed.begin(), closed.end(), STDERR_FILENO) == closed.end();
        EXPECT_EQ(run.err, stderr_open ? message : "");
    }
}

}  // namespace

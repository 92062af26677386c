// One animation frame written in-process: its points against an independent
// forward kinematics for both head settings, the identical bytes on both
// streams, and the frame written when the model refuses its queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/lower_head.h"
#include "driver/robot_chain.h"
#include "mbanalysis.h"
#include "model/fixture.h"
#include "robot_sim.h"

namespace {

struct Written {
    std::string out, err, file;
};

// save_data_for_animation with fid on a temporary file (or none) and both
// standard streams captured.
Written write_frame(bool with_file = true) {
    fid = with_file ? std::tmpfile() : nullptr;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_data_for_animation(), 0);
    Written w;
    w.out = testing::internal::GetCapturedStdout();
    w.err = testing::internal::GetCapturedStderr();
    if (fid != nullptr) {
        std::fflush(fid);
        std::rewind(fid);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fid)) > 0) w.file.append(buf, n);
        std::fclose(fid);
        fid = nullptr;
    }
    return w;
}

// The 21 lines of standard output as six numbers each.
std::vector<std::vector<double>> lines_of(const std::string &out) {
    std::vector<std::vector<double>> lines;
    std::size_t i = 0;
    while (i < out.size()) {
        const std::size_t nl = out.find('\n', i);
        if (nl == std::string::npos) break;
        std::vector<double> v(6);
        int used = 0;
        const std::string line = out.substr(i, nl - i);
        const int got = std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf %n", &v[0], &v[1],
                                    &v[2], &v[3], &v[4], &v[5], &used);
        EXPECT_EQ(got, 6) << line;
        EXPECT_EQ(static_cast<std::size_t>(used), line.size()) << line;
        lines.push_back(v);
        i = nl + 1;
    }
    return lines;
}

std::string without_line_breaks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
}

class AnimationTest : public ModelTest {
protected:
    void TearDown() override {
        HEAD_HEIGHT = 1;
        fid = nullptr;
    }
};

TEST_F(AnimationTest, PointsForBothHeadSettings) {
    const struct {
        int head_height;
        bool lowered;
        double head_offset;
    } cases[] = {{0, false, 0.034}, {2, false, 0.034}, {1, true, 0.059250000000000004}};
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head_height);
        testing_support::reset_model();
        HEAD_HEIGHT = c.head_height;
        mbinit();
        if (c.lowered) {
            lower_head();
            mbinit();
        }
        double q[27] = {}, u[26] = {};
        q[26] = 1.0;
        double angles[20];
        for (int k = 0; k < 20; ++k) q[k + 6] = angles[k] = angle(rng);
        mbstate(0.5, q, u);
        ASSERT_EQ(testing_support::stored_error(), 0);

        const Written w = write_frame();
        EXPECT_EQ(w.err, "");
        EXPECT_EQ(w.file, without_line_breaks(w.out));
        const auto lines = lines_of(w.out);
        ASSERT_EQ(lines.size(), 21u);

        const auto segs = robot_chain::segments(robot_chain::Geometry(c.lowered), angles,
                                                c.head_offset);
        for (int s = 0; s < 21; ++s)
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(lines[s][i], segs[s].p1[i], 5.0e-7 + 1e-12) << s;
                EXPECT_NEAR(lines[s][3 + i], segs[s].p2[i], 5.0e-7 + 1e-12) << s;
            }
        const double head = robot_chain::distance({lines[20][0], lines[20][1], lines[20][2]},
                                                  {lines[20][3], lines[20][4], lines[20][5]});
        EXPECT_NEAR(head, c.lowered ? 0.05925 : 0.034, 1.8e-6);
    }
}

TEST_F(AnimationTest, RefusedQueriesWriteZeroPoints) {
    // After mbinit and before mbstate every mbpos is refused: the frame
    // holds zeros and every print after the first refusal repeats it.
    mbinit();
    const Written w = write_frame();
    std::string zero_line;
    for (int i = 0; i < 6; ++i) zero_line += "0.000000 ";
    std::string out, file, err;
    for (int s = 0; s < 21; ++s) {
        out += zero_line + "\n";
        file += zero_line;
    }
    // Two prints follow the first refusal in segment 0, 22 in each other one.
    for (int i = 0; i < 2 + 20 * 22; ++i) err += "\nmbpos:\nmbstate must be called first\n";
    EXPECT_EQ(w.out, out);
    EXPECT_EQ(w.file, file);
    EXPECT_EQ(w.err, err);
}

TEST_F(AnimationTest, CallingOrderOfTheFrame) {
    // The frame's queries accept the state after the derivative pass too
    // (callstate 3): the same frame. After a parameter set since the state
    // (callstate 0) every position query asks for a new state: zero points,
    // and every print after the first refusal repeats it.
    double q[27] = {}, u[26] = {};
    q[26] = 1.0;
    for (int k = 0; k < 20; ++k) q[k + 6] = 0.05 * (k + 1);
    mbinit();
    mbstate(0.3, q, u);
    const Written at_state = write_frame();
    double qdot[27], udot[26];
    mbderiv(qdot, udot);
    ASSERT_EQ(mbginput.callstate, 3);
    const Written derived = write_frame();
    EXPECT_EQ(derived.out, at_state.out);
    EXPECT_EQ(derived.file, at_state.file);
    EXPECT_EQ(derived.err, "");

    double g[3];
    mbgetgrav(g);
    mbgrav(g);
    ASSERT_EQ(mbginput.callstate, 0);
    const Written w = write_frame();
    std::string zero_line;
    for (int i = 0; i < 6; ++i) zero_line += "0.000000 ";
    std::string out, err;
    for (int s = 0; s < 21; ++s) out += zero_line + "\n";
    for (int i = 0; i < 2 + 20 * 22; ++i) err += "\nmbpos:\nmbstate must be called first\n";
    EXPECT_EQ(w.out, out);
    EXPECT_TRUE(w.err == err) << w.err.substr(0, 200);
}

TEST_F(AnimationTest, StoredErrorIsPrintedByEveryPrintOfAFrame) {
    double q[27] = {}, u[26] = {};
    q[26] = 1.0;
    mbinit();
    mbstate(0.0, q, u);
    const Written clean = write_frame();
    // A stored error that nothing in a frame clears: a refused joint number,
    // and error number 1 (as mbinit records it for a zero pin axis).
    const struct {
        const char *name;
        void (*store)();
        int error;
        const char *text;
    } cases[] = {
        {"refused joint",
         [] {
             int info[11], tran[6];
             mbjnt(21, info, tran);
         },
         16, "\nmbjnt:\nillegal joint number\n"},
        {"error 1", [] { mbseterr(7, 1); }, 1, "\nmbinit:\na tree joint pin axis was zero\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mbclearerr();
        c.store();
        ASSERT_EQ(testing_support::stored_error(), c.error);
        const Written w = write_frame();
        std::string err;
        for (int i = 0; i < 3 + 20 * 22; ++i) err += c.text;
        EXPECT_TRUE(w.err == err) << w.err.substr(0, 200);
        EXPECT_EQ(w.out, clean.out);
        EXPECT_EQ(w.file, clean.file);
    }
}

TEST_F(AnimationTest, FrameOfTheLongestNumbers) {
    // The base far out: every point is about -1e300, over 300 characters in
    // "%f", and the whole frame still reaches both streams.
    double q[27] = {}, u[26] = {};
    q[0] = q[1] = q[2] = -1e300;
    q[26] = 1.0;
    for (int k = 0; k < 20; ++k) q[k + 6] = 0.1 * k;
    mbinit();
    mbstate(0.0, q, u);
    const Written w = write_frame();
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(w.file, without_line_breaks(w.out));
    const auto lines = lines_of(w.out);
    ASSERT_EQ(lines.size(), 21u);
    for (const auto &line : lines)
        for (double v : line) EXPECT_EQ(v, -1e300);
    EXPECT_GT(w.out.size(), 21u * 6u * 300u);
}

TEST_F(AnimationTest, WithoutFileStreamOnlyStandardOutput) {
    double q[27] = {}, u[26] = {};
    q[26] = 1.0;
    mbinit();
    mbstate(0.0, q, u);
    const Written with = write_frame(true);
    const Written without = write_frame(false);
    EXPECT_EQ(without.out, with.out);
    EXPECT_EQ(without.file, "");
}

TEST_F(AnimationTest, UserForceRoutineChangesNothing) {
    std::mt19937 rng(7);
    testing_support::State s = testing_support::random_state(rng);
    init_and_set(s);
    const testing_support::State before = s;
    auto bytes = [](const auto &record) {
        std::vector<unsigned char> b(sizeof record);
        std::memcpy(b.data(), &record, sizeof record);
        return b;
    };
    const auto input = bytes(mbginput), state = bytes(mbgstate), lhs = bytes(mbglhs);
    mbuforce(s.t, s.q, s.u);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
    EXPECT_TRUE(bytes(mbginput) == input);
    EXPECT_TRUE(bytes(mbgstate) == state);
    EXPECT_TRUE(bytes(mbglhs) == lhs);
    EXPECT_EQ(testing_support::stored_error(), 0);
}

}  // namespace

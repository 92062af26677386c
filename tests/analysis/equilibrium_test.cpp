// Assembly, initial velocity, static equilibrium and steady motion of the
// robot, with joint springs as the user's loads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "mbanalysis.h"
#include "model/fixture.h"

namespace {

bool springs = false;
double stiffness = 10.0;
double rest[21];  // rest angle of each pin joint 1..20
int uforce_calls = 0;

}  // namespace

void mbuforce(double, double q[27], double[26]) {
    ++uforce_calls;
    if (!springs) return;
    for (int j = 1; j <= 20; ++j) mbhinget(j, 0, -stiffness * (q[j + 5] - rest[j]));
}

namespace {

using testing_support::State;

void pack(const State &s, double y[53]) {
    std::memcpy(y, s.q, sizeof s.q);
    std::memcpy(y + 27, s.u, sizeof s.u);
}

// Accelerations of the robot at (t, y) with the user's loads.
void accelerations(double t, double y[53], double udot[26]) {
    double qdot[27];
    mbstate(t, y, y + 27);
    mbuforce(t, y, y + 27);
    mbderiv(qdot, udot);
}

double largest(const double v[], int n) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) m = std::fmax(m, std::fabs(v[i]));
    return m;
}

// The Euler parameters of y scaled to unit length.
void expect_normalised_copy(const double y[53], const double original[53]) {
    const double n = std::sqrt(original[3] * original[3] + original[4] * original[4] +
                               original[5] * original[5] + original[26] * original[26]);
    const double sign = original[26] * y[26] + original[3] * y[3] + original[4] * y[4] +
                                    original[5] * y[5] <
                                0
                            ? -1.0
                            : 1.0;
    for (int i : {3, 4, 5, 26}) EXPECT_NEAR(y[i], sign * original[i] / n, 1e-15) << i;
    for (int i = 0; i < 53; ++i) {
        if (i < 3 || (i > 5 && i != 26)) {
            EXPECT_EQ(y[i], original[i]) << i;
        }
    }
}

class Equilibrium : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        springs = false;
        uforce_calls = 0;
    }
    // Gravity off, springs on, rest angles drawn at random.
    void spring_robot(std::mt19937 &rng) {
        double g0[3] = {0.0, 0.0, 0.0};
        mbgrav(g0);
        mbinit();
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        for (int j = 1; j <= 20; ++j) rest[j] = d(rng);
        springs = true;
    }
};

TEST_F(Equilibrium, AssembleAndInitialVelocityEvaluateOnce) {
    mbinit();
    std::mt19937 rng(1);
    State s = testing_support::random_state(rng);
    s.q[3] = s.q[4] = s.q[5] = 0.0;
    s.q[26] = 2.0;
    double y[53], original[53];
    pack(s, y);
    std::memcpy(original, y, sizeof y);
    int count = -1, code = -1, fixed[26] = {};
    mbassemble(s.t, y, fixed, 1e-9, 10, &count, &code);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(code, 0);
    expect_normalised_copy(y, original);
    EXPECT_EQ(y[26], 1.0);
    // The model holds those coordinates with zero speeds.
    EXPECT_EQ(mbginput.callstate, 2);
    EXPECT_EQ(mbgstate.statetime, s.t);
    EXPECT_EQ(std::memcmp(mbgstate.q, y, sizeof mbgstate.q), 0);
    for (double v : mbgstate.u) EXPECT_EQ(v, 0.0);

    pack(testing_support::random_state(rng), y);
    std::memcpy(original, y, sizeof y);
    mbinitvel(2.5, y, fixed, 1e-9, 10, &count, &code);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::memcmp(y, original, sizeof y), 0);
    EXPECT_EQ(mbginput.callstate, 2);
    EXPECT_EQ(mbgstate.statetime, 2.5);
    EXPECT_EQ(std::memcmp(mbgstate.q, y, sizeof mbgstate.q), 0);
    EXPECT_EQ(std::memcmp(mbgstate.u, y + 27, sizeof mbgstate.u), 0);
    EXPECT_EQ(uforce_calls, 0);  // neither applies loads
    EXPECT_EQ(testing_support::stored_error(), 0);
}

TEST_F(Equilibrium, StaticFindsTheSpringRestPose) {
    std::mt19937 rng(2);
    spring_robot(rng);
    State s = testing_support::random_state(rng);
    for (double &v : s.u) v = 0.0;
    std::uniform_real_distribution<double> d(-0.2, 0.2);
    for (int j = 1; j <= 20; ++j) s.q[j + 5] = rest[j] + d(rng);
    double y[53], original[53];
    pack(s, y);
    std::memcpy(original, y, sizeof y);

    const double tol = 1e-8;
    int fixed[26] = {}, count = -1, code = -1;
    mbstatic(s.t, y, fixed, 1e-6, tol, 500, &count, &code);
    ASSERT_EQ(code, 0);
    EXPECT_GT(count, 1);
    EXPECT_LE(count, 500 + 60);
    EXPECT_EQ(testing_support::stored_error(), 0);
    // The model describes the returned state, not the last trial point.
    EXPECT_EQ(mbginput.callstate, 3);
    EXPECT_EQ(std::memcmp(mbgstate.q, y, sizeof mbgstate.q), 0);
    double udot[26];
    std::memcpy(udot, mbgrhs.udot, sizeof udot);
    EXPECT_LE(largest(udot, 26), tol);
    // Independently: the accelerations there are below the tolerance, the
    // joints sit at their rest angles, the speeds were kept.
    accelerations(s.t, y, udot);
    EXPECT_LE(largest(udot, 26), tol);
    for (int j = 1; j <= 20; ++j) EXPECT_NEAR(y[j + 5], rest[j], 1e-6) << j;
    for (int i = 27; i < 53; ++i) EXPECT_EQ(y[i], original[i]);
    // Without gravity the base pose does not matter and is not moved.
    for (int i : {0, 1, 2}) EXPECT_EQ(y[i], original[i]);

    // Steady motion with the speeds held at zero is the same equilibrium.
    double z[53];
    std::memcpy(z, original, sizeof z);
    int fixed52[52] = {};
    for (int i = 26; i < 52; ++i) fixed52[i] = 1;
    mbsteady(s.t, z, fixed52, 1e-6, tol, 500, &count, &code);
    ASSERT_EQ(code, 0);
    accelerations(s.t, z, udot);
    EXPECT_LE(largest(udot, 26), tol);
    for (int j = 1; j <= 20; ++j) EXPECT_NEAR(z[j + 5], rest[j], 1e-6) << j;
    for (int i = 27; i < 53; ++i) EXPECT_EQ(z[i], 0.0);
}

TEST_F(Equilibrium, FreeFloatingRobotUnderGravityHasNone) {
    mbinit();
    std::mt19937 rng(3);
    State s = testing_support::random_state(rng);
    for (double &v : s.u) v = 0.0;
    double y[53];
    pack(s, y);
    int fixed[26] = {}, count = -1, code = -1;
    mbstatic(s.t, y, fixed, 1e-6, 1.0, 200, &count, &code);
    EXPECT_TRUE(code == 1 || code == 2) << code;
    EXPECT_EQ(code, count >= 200 ? 2 : 1);
    EXPECT_NEAR(mbgrhs.udot[2], -9.8, 1e-9);  // free fall at the returned pose
}

TEST_F(Equilibrium, EverythingFixedChangesNothingButTheNormalisation) {
    mbinit();
    std::mt19937 rng(4);
    State s = testing_support::random_state(rng);
    for (int i : {3, 4, 5, 26}) s.q[i] *= 1.5;
    double y[53], original[53];
    pack(s, y);
    std::memcpy(original, y, sizeof y);
    int fixed[26], fixed52[52], count = -1, code = -1;
    for (int &f : fixed) f = 1;
    for (int &f : fixed52) f = 1;
    mbstatic(s.t, y, fixed, 1e-6, 1e-6, 100, &count, &code);
    EXPECT_NE(code, 0);  // speeds nonzero: the robot accelerates
    EXPECT_GE(count, 2);
    expect_normalised_copy(y, original);

    std::memcpy(y, original, sizeof y);
    mbsteady(s.t, y, fixed52, 1e-6, 1e-6, 100, &count, &code);
    EXPECT_NE(code, 0);
    expect_normalised_copy(y, original);
    EXPECT_EQ(mbginput.callstate, 3);
    EXPECT_EQ(std::memcmp(mbgstate.u, y + 27, sizeof mbgstate.u), 0);
    EXPECT_EQ(testing_support::stored_error(), 0);
}

TEST_F(Equilibrium, ErrorCodeWeighsEveryEvaluationAgainstTheLimit) {
    // Everything fixed and speeds nonzero: the search runs the same course
    // whatever the limit, so the count is known; with the final evaluation it
    // reaching the limit exactly is code 2, one below the limit code 1.
    mbinit();
    std::mt19937 rng(6);
    State s = testing_support::random_state(rng);
    double y[53], original[53];
    pack(s, y);
    std::memcpy(original, y, sizeof y);
    int fixed[52];
    for (int &f : fixed) f = 1;
    for (bool steady : {false, true}) {
        auto search = [&](int limit, int *count, int *code) {
            std::memcpy(y, original, sizeof y);
            uforce_calls = 0;
            if (steady) {
                mbsteady(s.t, y, fixed, 1e-6, 1e-6, limit, count, code);
            } else {
                mbstatic(s.t, y, fixed, 1e-6, 1e-6, limit, count, code);
            }
            EXPECT_EQ(*count, uforce_calls);  // every evaluation, the final one too
        };
        int n = -1, code = -1;
        search(1000, &n, &code);
        ASSERT_EQ(code, 1) << steady;
        ASSERT_GE(n, 2);
        for (const auto &[limit, expected] : {std::pair{n, 2}, std::pair{n + 1, 1}}) {
            int count = -1;
            search(limit, &count, &code);
            EXPECT_EQ(count, n) << steady << " " << limit;
            EXPECT_EQ(code, expected) << steady << " " << limit;
        }
    }
    EXPECT_EQ(testing_support::stored_error(), 0);
}

TEST_F(Equilibrium, RefusedModelNeverConverges) {
    // No mbinit: every evaluation is refused and writes no acceleration.
    std::mt19937 rng(5);
    State s = testing_support::random_state(rng);
    double y[53], original[53];
    pack(s, y);
    std::memcpy(original, y, sizeof y);
    int fixed[26] = {}, fixed52[52] = {}, count = -1, code = -1;
    for (double tol : {1e-6, 1e300}) {
        std::memcpy(y, original, sizeof y);
        mbstatic(s.t, y, fixed, 1e-6, tol, 1000, &count, &code);
        EXPECT_EQ(code, 1) << tol;
        EXPECT_LT(count, 1000);
        expect_normalised_copy(y, original);

        std::memcpy(y, original, sizeof y);
        mbsteady(s.t, y, fixed52, 1e-6, tol, 1000, &count, &code);
        EXPECT_EQ(code, 1) << tol;
        expect_normalised_copy(y, original);
    }
    EXPECT_EQ(testing_support::stored_error(), 22);
    EXPECT_EQ(testing_support::stored_routine(), 8);
}

}  // namespace

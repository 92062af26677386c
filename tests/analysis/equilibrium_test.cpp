// Assembly, initial velocity, static equilibrium and steady motion of the
// robot, with joint springs as the user's loads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "mbanalysis.h"
#include "analysis/guarded_memory.h"
#include "model/fixture.h"

namespace {

bool springs = false;
double stiffness = 10.0;
double rest[21];  // rest angle of each pin joint 1..20
int uforce_calls = 0;
int uforce_mismatches = 0;  // calls not handed the state just given to mbstate

// Springs on all 26 axes about the pose qstar, dampers on every speed and a
// constant load that cancels the generalized gravity forces at qstar: under
// the compiled-in gravity, qstar at rest is an exact equilibrium.
struct Held {
    bool on = false;
    double qstar[27] = {};
    double k = 1.0;        // pins and base rotation, N m/rad
    double ktrans = 10.0;  // base translation, N/m
    double damping = 0.0;  // on every speed
    double cancel[26] = {};
} held;

// The load on each speed's axis at (q, u): forces along the ground axes at
// joint 0 for speeds 0 to 2, torques about body 0's axes for 3 to 5 (the
// spring takes the rotation from qstar to q, 2 sin(angle/2) about its axis),
// pin torques for the rest.
void held_loads(const double q[27], const double u[26], double load[26]) {
    const double *e0 = held.qstar;
    const double n = std::sqrt(q[3] * q[3] + q[4] * q[4] + q[5] * q[5] + q[26] * q[26]);
    const double e[3] = {q[3] / n, q[4] / n, q[5] / n}, es = q[26] / n;
    // Vector and scalar part of conj(e0) * e.
    const double rv[3] = {e0[26] * e[0] - es * e0[3] - (e0[4] * e[2] - e0[5] * e[1]),
                          e0[26] * e[1] - es * e0[4] - (e0[5] * e[0] - e0[3] * e[2]),
                          e0[26] * e[2] - es * e0[5] - (e0[3] * e[1] - e0[4] * e[0])};
    const double rs = e0[26] * es + e0[3] * e[0] + e0[4] * e[1] + e0[5] * e[2];
    const double sign = rs < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < 26; ++i) {
        double spring;
        if (i < 3) {
            spring = -held.ktrans * (q[i] - e0[i]);
        } else if (i < 6) {
            spring = -held.k * 2.0 * sign * rv[i - 3];
        } else {
            spring = -held.k * (q[i] - e0[i]);
        }
        load[i] = spring - held.damping * u[i] + held.cancel[i];
    }
}

}  // namespace

void mbuforce(double t, double q[27], double u[26]) {
    ++uforce_calls;
    // After an accepted mbstate the user's routine gets that time and state.
    if (mbginput.callstate == 2 &&
        (t != mbgstate.statetime || std::memcmp(q, mbgstate.q, sizeof mbgstate.q) != 0 ||
         std::memcmp(u, mbgstate.u, sizeof mbgstate.u) != 0))
        ++uforce_mismatches;
    if (held.on) {
        double load[26];
        held_loads(q, u, load);
        for (int i = 0; i < 26; ++i) i < 6 ? mbhinget(0, i, load[i]) : mbhinget(i - 5, 0, load[i]);
        return;
    }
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

// Checks the whole robot's momentum balance at (t, y) from kinematics alone:
// the rates of its linear momentum and of its angular momentum about the mass
// centre (central differences along qdot with the speeds held; zero at rest)
// against gravity and the loads on the base. The pin loads act between bodies
// and cancel; uniform gravity has no moment about the mass centre.
void expect_momentum_balance(double t, const double y[53], double bound) {
    double q[27], u[26], qdot[27], load[26];
    std::memcpy(q, y, sizeof q);
    std::memcpy(u, y + 27, sizeof u);
    held_loads(q, u, load);
    mbstate(t, q, u);
    mbqdot(qdot);
    double mass = 0.0, c[3], inertia[3][3], r0[3][3], itj0[3], grav[3];
    mbsys(&mass, c, inertia);
    mborient(0, r0);
    mbgetitj(0, itj0);
    mbgetgrav(grav);
    double force[3], torque[3], arm[3];
    for (int i = 0; i < 3; ++i) {
        force[i] = mass * grav[i] + load[i];
        arm[i] = itj0[i] + q[i] - c[i];  // joint 0's point from the mass centre
    }
    mbvcross(arm, load, torque);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) torque[i] += r0[i][j] * load[3 + j];

    const double h = 1e-5;
    double lin[2][3], ang[2][3];
    for (int side = 0; side < 2; ++side) {
        double qs[27];
        for (int i = 0; i < 27; ++i) qs[i] = q[i] + (side == 0 ? h : -h) * qdot[i];
        double kinetic;
        mbstate(t, qs, u);
        mbmom(lin[side], ang[side], &kinetic);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR((lin[0][i] - lin[1][i]) / (2 * h), force[i], bound) << "force " << i;
        EXPECT_NEAR((ang[0][i] - ang[1][i]) / (2 * h), torque[i], bound) << "moment " << i;
    }
    mbstate(t, q, u);
}

class Equilibrium : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        springs = false;
        held = Held{};
        uforce_calls = 0;
        uforce_mismatches = 0;
    }
    void TearDown() override { EXPECT_EQ(uforce_mismatches, 0); }
    // Compiled-in gravity, the held springs of stiffness k about a random
    // pose; returns that pose (with zero speeds) as an analysis state.
    void held_robot(std::mt19937 &rng, double k, double damping, double y[53]) {
        mbinit();
        State s = testing_support::random_state(rng);
        for (int i = 6; i < 26; ++i) s.q[i] /= 3.0;
        held.on = true;
        held.k = k;
        held.ktrans = 10.0 * k;
        held.damping = damping;
        std::memcpy(held.qstar, s.q, sizeof s.q);
        double u0[26] = {};
        mbstate(0.0, s.q, u0);
        double gravity_forces[26];
        mbfrcmat(gravity_forces);  // no load given: the generalized gravity forces
        for (int i = 0; i < 26; ++i) held.cancel[i] = -gravity_forces[i];
        std::memset(y, 0, 53 * sizeof y[0]);
        std::memcpy(y, s.q, sizeof s.q);
    }
    // y moved off by about `offset` in every angle-form coordinate.
    static void offset_pose(std::mt19937 &rng, double offset, double y[53]) {
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        double a[26];
        mbst2ang(y, a);
        for (double &v : a) v += offset * d(rng);
        mbang2st(a, y);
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

TEST_F(Equilibrium, AssembleAndInitialVelocityBeforeMbinit) {
    // They test no calling order of their own: the one evaluation is
    // refused by mbstate, whose error is the one recorded, and the state
    // array is treated as always.
    std::mt19937 rng(8);
    State s = testing_support::random_state(rng);
    for (int i : {3, 4, 5, 26}) s.q[i] *= 2.0;
    double y[53], original[53];
    pack(s, y);
    std::memcpy(original, y, sizeof y);
    int count = -1, code = -1, fixed[26] = {};
    mbassemble(s.t, y, fixed, 1e-9, 10, &count, &code);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(code, 0);
    expect_normalised_copy(y, original);
    EXPECT_EQ(testing_support::stored_error(), 22);
    EXPECT_EQ(testing_support::stored_routine(), 8);

    mbclearerr();
    std::memcpy(y, original, sizeof y);
    mbinitvel(s.t, y, fixed, 1e-9, 10, &count, &code);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::memcmp(y, original, sizeof y), 0);
    EXPECT_EQ(testing_support::stored_error(), 22);
    EXPECT_EQ(testing_support::stored_routine(), 8);
    EXPECT_EQ(mbginput.callstate, 0);
    EXPECT_EQ(mbgstate.statetime, 0.0);  // no state was stored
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

TEST_F(Equilibrium, StaticAndSteadyUnderGravityFromStiffToSofterThanGravity) {
    // Spring stiffness from far above the gravity moments of the chains (about
    // 1 N m/rad at the base) to far below them.
    struct Case {
        double k;
        double offset;
    };
    const Case cases[] = {{100.0, 1e-4}, {100.0, 1e-2}, {100.0, 5e-2}, {3.0, 1e-4},
                          {3.0, 1e-2},   {3.0, 5e-2},   {1.0, 1e-4},  {1.0, 1e-3},
                          {1.0, 1e-2},   {0.3, 1e-4},   {0.3, 1e-2},  {0.1, 1e-3},
                          {0.1, 1e-2},   {0.03, 1e-4},  {0.03, 1e-3}};
    const double tol = 1e-8;
    std::mt19937 rng(11);
    for (const Case &c : cases) {
        for (bool steady : {false, true}) {
            SCOPED_TRACE(testing::Message() << "k " << c.k << " offset " << c.offset
                                            << (steady ? " steady" : " static"));
            double y[53];
            held_robot(rng, c.k, 0.0, y);
            offset_pose(rng, c.offset, y);
            int count = -1, code = -1, fixed[52] = {};
            if (steady) {
                mbsteady(0.0, y, fixed, 1e-6, tol, 2000, &count, &code);
            } else {
                mbstatic(0.0, y, fixed, 1e-6, tol, 2000, &count, &code);
            }
            ASSERT_EQ(code, 0);
            if (!steady) {
                for (int i = 27; i < 53; ++i) EXPECT_EQ(y[i], 0.0);
            }
            // A fresh evaluation, and the balance of the loads on the robot.
            double udot[26];
            accelerations(0.0, y, udot);
            EXPECT_LE(largest(udot, 26), tol);
            expect_momentum_balance(0.0, y, 1e-6);
        }
    }
    EXPECT_EQ(testing_support::stored_error(), 0);
}

TEST_F(Equilibrium, StaticHoldsTheGivenSpeedsAndSteadyReturnsTheSpeedsItFound) {
    // Dampers make the accelerations depend on the speeds: the static pose for
    // speeds held at u differs from the one at rest, and a steady motion found
    // from u has speeds of its own.
    const double tol = 1e-8;
    std::mt19937 rng(12);
    for (bool steady : {false, true}) {
        SCOPED_TRACE(steady ? "steady" : "static");
        double y[53];
        held_robot(rng, 3.0, 0.5, y);
        offset_pose(rng, 1e-3, y);
        std::uniform_real_distribution<double> d(-0.05, 0.05);
        for (int i = 27; i < 53; ++i) y[i] = d(rng);
        double start[53];
        std::memcpy(start, y, sizeof y);
        int count = -1, code = -1, fixed[52] = {};
        if (steady) {
            mbsteady(0.0, y, fixed, 1e-6, tol, 3000, &count, &code);
        } else {
            mbstatic(0.0, y, fixed, 1e-6, tol, 3000, &count, &code);
        }
        ASSERT_EQ(code, 0);
        double udot[26];
        accelerations(0.0, y, udot);
        EXPECT_LE(largest(udot, 26), tol);
        expect_momentum_balance(0.0, y, 1e-6);
        double moved = 0.0;
        for (int i = 27; i < 53; ++i) moved = std::fmax(moved, std::fabs(y[i] - start[i]));
        if (steady) {
            EXPECT_GT(moved, 1e-6);  // the speeds were part of the search
        } else {
            EXPECT_EQ(moved, 0.0);  // the speeds were held
            // At rest the same pose is no equilibrium: the held speeds mattered.
            double rest_state[53];
            std::memcpy(rest_state, y, sizeof y);
            for (int i = 27; i < 53; ++i) rest_state[i] = 0.0;
            accelerations(0.0, rest_state, udot);
            EXPECT_GT(largest(udot, 26), 1e3 * tol);
        }
    }
    EXPECT_EQ(testing_support::stored_error(), 0);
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

TEST_F(Equilibrium, NothingPastTheStateArray) {
    // Each analysis reads and writes the 53 entries of the state array and
    // nothing after them: the array ends where the accessible memory ends.
    mbinit();
    std::mt19937 rng(9);
    double start[53];
    pack(testing_support::random_state(rng), start);
    testing_support::GuardedDoubles y(53);
    ASSERT_NE(y.data(), nullptr);
    int fixed[52];
    for (int &f : fixed) f = 1;
    int count = -1, code = -1;
    const struct {
        const char *name;
        void (*run)(double *y, int fixed[], int *count, int *code);
    } analyses[] = {
        {"mbassemble", [](double *y, int f[], int *n, int *c) { mbassemble(0.5, y, f, 1e-9, 10, n, c); }},
        {"mbinitvel", [](double *y, int f[], int *n, int *c) { mbinitvel(0.5, y, f, 1e-9, 10, n, c); }},
        {"mbstatic", [](double *y, int f[], int *n, int *c) { mbstatic(0.5, y, f, 1e-6, 1e-6, 20, n, c); }},
        {"mbsteady", [](double *y, int f[], int *n, int *c) { mbsteady(0.5, y, f, 1e-6, 1e-6, 20, n, c); }},
    };
    for (const auto &a : analyses) {
        SCOPED_TRACE(a.name);
        y.fill(start);
        a.run(y.data(), fixed, &count, &code);
        EXPECT_GE(count, 1);
        expect_normalised_copy(y.data(), start);
    }
    EXPECT_EQ(testing_support::stored_error(), 0);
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

// Right-hand-side pass: body accelerations and total hinge torques.
#include <cstdio>
#include <cstring>
#include <random>

#include "dynamics_helpers.h"
#include "fixture.h"

using namespace dyn_test;
using testing_support::random_state;
using testing_support::State;
using testing_support::stored_error;
using testing_support::stored_routine;

namespace {

// An empty subclass of the shared fixture: setup and helpers come from ModelTest, and the class
// just gives these tests a suite name of their own.
class RhsTest : public ModelTest {};

// A point fixed on a body, given as an offset in that body's axes. The offset counts from the mass
// centre, since the Newton test below passes zeros to follow the mass centres.
struct Point {
    int body;
    double p[3];
};

// Nine entries, the size that the acc, alpha, vel and w arrays below are written for; a new entry
// means changing those arrays and their loops. Body 0 appears twice, at zero offset and off it, so
// that a lost rotation term shows on the second.
constexpr Point points[] = {
    {0, {0.0, 0.0, 0.0}},      {0, {0.03, -0.02, 0.05}},  {3, {0.01, 0.02, -0.03}},
    {5, {-0.02, 0.0, 0.04}},   {10, {0.0, 0.0, 0.0}},     {17, {0.02, -0.01, 0.01}},
    {18, {-0.03, 0.02, 0.0}},  {20, {0.01, 0.01, -0.02}}, {19, {0.0, 0.05, 0.0}},
};

}  // namespace

TEST_F(RhsTest, RobotAtRestHasGravityAccelerationEverywhere) {
    std::mt19937 rng(31);
    State s = random_state(rng);
    // With every speed zero and no load applied, the robot falls freely from any pose: the result
    // must be (0, 0, -9.8) in ground axes and no body may turn, whatever orientation was drawn.
    for (double &x : s.u) x = 0.0;
    init_and_set(s);
    derivs();
    for (int b = 0; b < 21; ++b) {
        // The offset grows with the body number, up to 0.4 for body 20, so an angular acceleration
        // that wrongly differs from zero would also show in the point's acceleration.
        double p[3] = {0.02 * b, -0.01, 0.03}, a[3], alpha[3];
        mbacc(b, p, a);
        mbangacc(b, alpha);
        EXPECT_NEAR(a[0], 0.0, 1e-9);
        EXPECT_NEAR(a[1], 0.0, 1e-9);
        EXPECT_NEAR(a[2], -9.8, 1e-9);
        for (double x : alpha) EXPECT_NEAR(x, 0.0, 1e-8) << "body " << b;
    }
    // Body -1 is the ground. The outputs start at 9 so that the test fails if the calls leave them
    // unwritten instead of storing zeros.
    double p[3] = {1, 2, 3}, a[3] = {9, 9, 9}, alpha[3] = {9, 9, 9};
    mbacc(-1, p, a);
    mbangacc(-1, alpha);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(a[c], 0.0);
        EXPECT_EQ(alpha[c], 0.0);
    }
    EXPECT_EQ(stored_error(), 0);
}

// The accelerations are the time derivatives of the velocities along the
// motion that mbderiv defines: central differences of mbvel and mbangvel at
// q ± h qdot, u ± h udot.
TEST_F(RhsTest, AccelerationsAreDerivativesOfTheVelocities) {
    std::mt19937 rng(32);
    const double h = 1e-6;
    double worst = 0.0;
    for (int trial = 0; trial < 6; ++trial) {
        // Each trial starts from a fresh model, so loads and errors of the trial before cannot
        // reach it.
        testing_support::reset_model();
        const State s = random_state(rng);
        init_and_set(s);
        // Trials 1, 3 and 5 carry random loads and the even ones none; the derivative relation
        // must hold either way, because d already includes the effect of the loads.
        if (trial % 2) apply_random_loads(rng);
        const Derivs d = derivs();
        ASSERT_EQ(stored_error(), 0);
        double acc[9][3], alpha[9][3];
        for (int i = 0; i < 9; ++i) {
            // The accelerations have to be read here, before set_state below moves the model to
            // the neighbouring states.
            mbacc(points[i].body, const_cast<double *>(points[i].p), acc[i]);
            mbangacc(points[i].body, alpha[i]);
        }
        // The record's joint-0 point acceleration, body-0 axes.
        double joint0[3], r0[3][3], lever0[3];
        std::memcpy(joint0, mbgrhs.jntaccp[24], sizeof joint0);
        // Orientation and lever arm belong to the undisturbed state too. They serve to turn the
        // ground-axis difference into body-0 axes and to place joint 0 on body 0.
        mborient(0, r0);
        mbgetbtj(0, lever0);
        double vel[2][9][3], w[2][9][3], vj[2][3];
        for (int side = 0; side < 2; ++side) {
            // Side 0 is the step forward and side 1 the step back, which is why the differences
            // below are entry 0 minus entry 1, over 2h.
            set_state(advanced(s, d, side ? -h : h));
            for (int i = 0; i < 9; ++i) {
                mbvel(points[i].body, const_cast<double *>(points[i].p), vel[side][i]);
                mbangvel(points[i].body, w[side][i]);
            }
            mbvel(0, lever0, vj[side]);
        }
        for (int c = 0; c < 3; ++c) {
            double fa = 0.0;
            // Summing over the first index of r0 applies its transpose, which takes the
            // ground-axis velocity difference to body-0 axes, those of the stored joint
            // acceleration.
            for (int g = 0; g < 3; ++g) fa += r0[g][c] * (vj[0][g] - vj[1][g]) / (2 * h);
            EXPECT_NEAR(joint0[c], fa, 1e-8 * (1.0 + std::fabs(fa))) << "joint 0, " << c;
        }
        for (int i = 0; i < 9; ++i)
            for (int c = 0; c < 3; ++c) {
                const double fa = (vel[0][i][c] - vel[1][i][c]) / (2 * h);
                const double fw = (w[0][i][c] - w[1][i][c]) / (2 * h);
                // Truncation h^2 times the jerk, rounding eps |v| / h.
                EXPECT_NEAR(acc[i][c], fa, 1e-8 * (1.0 + std::fabs(fa))) << i << "," << c;
                EXPECT_NEAR(alpha[i][c], fw, 1e-8 * (1.0 + std::fabs(fw))) << i << "," << c;
                // Tracks the point accelerations alone, relative to 1 + |fa|; the angular ones are
                // checked but do not enter the recorded figure.
                worst = std::max(worst, std::fabs(acc[i][c] - fa) / (1.0 + std::fabs(fa)));
            }
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", worst);
    RecordProperty("worst_relative_difference", text);
}

// Given accelerations, as the first pass at a new state, are turned into
// body accelerations with the velocity terms of that state: each point's
// acceleration is the time derivative of its velocity along q' = qdot,
// u' = the given udot, whether mbsetudot or mbresid hands them over.
TEST_F(RhsTest, GivenAccelerationsCarryTheVelocityTermsOfTheState) {
    std::mt19937 rng(35);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    const double h = 1e-6;
    // Both routes start from a newly initialised state, so neither can profit from velocity terms
    // the other has already formed.
    for (const bool through_resid : {false, true}) {
        SCOPED_TRACE(through_resid ? "mbresid" : "mbsetudot");
        testing_support::reset_model();
        const State s = random_state(rng);
        init_and_set(s);
        // Precondition of the test: the flag must still be clear, otherwise the call below would
        // not be the first pass at this state.
        ASSERT_EQ(mbginput.inerdone, 0);
        Derivs given;
        mbqdot(given.qdot.data());
        for (double &x : given.udot) x = d(rng);
        if (through_resid) {
            double res[53], none[1] = {0.0};
            // The call gets copies, as the unchanged values in given are needed again to step the
            // state.
            Derivs copy = given;
            mbresid(copy.qdot.data(), copy.udot.data(), none, res);
        } else {
            Vec26 a = given.udot;
            mbsetudot(a.data());
        }
        ASSERT_EQ(stored_error(), 0);
        double acc[9][3];
        for (int i = 0; i < 9; ++i) mbacc(points[i].body, const_cast<double *>(points[i].p), acc[i]);
        double vel[2][9][3];
        for (int side = 0; side < 2; ++side) {
            // The step follows the given udot, not a solved one; the motion need not obey the
            // equations of motion for this kinematic check.
            set_state(advanced(s, given, side ? -h : h));
            for (int i = 0; i < 9; ++i)
                mbvel(points[i].body, const_cast<double *>(points[i].p), vel[side][i]);
        }
        for (int i = 0; i < 9; ++i)
            for (int c = 0; c < 3; ++c) {
                const double fa = (vel[0][i][c] - vel[1][i][c]) / (2 * h);
                EXPECT_NEAR(acc[i][c], fa, 1e-8 * (1.0 + std::fabs(fa))) << i << "," << c;
            }
    }
}

// Newton for the whole robot: the mass-weighted accelerations of the mass
// centres add up to gravity and the external forces.
TEST_F(RhsTest, MassCentreAccelerationsBalanceTheExternalForces) {
    std::mt19937 rng(33);
    for (int trial = 0; trial < 4; ++trial) {
        testing_support::reset_model();
        init_and_set(random_state(rng));
        apply_random_loads(rng);
        derivs();
        double sum[3] = {0, 0, 0}, external[3], zero[3] = {0, 0, 0}, scale = 0.0;
        for (int c = 0; c < 3; ++c)
            external[c] = mbginput.totmass * mbginput.grav[c] + mbgstate.apphtrq[c];
        for (int b = 0; b < 21; ++b) {
            double a[3], f[3];
            mbacc(b, zero, a);
            // Body forces are stored in body axes and must be turned to ground axes before they
            // can be added up.
            mbtrans(b, mbgstate.appfrc[b], -1, f);
            for (int c = 0; c < 3; ++c) {
                sum[c] += mbginput.mass[b] * a[c];
                external[c] += f[c];
                // The largest single term sets the tolerance, because the rounding of the sum
                // grows with its terms even where they cancel.
                scale = std::max(scale, std::fabs(mbginput.mass[b] * a[c]));
            }
        }
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c], external[c], 1e-12 * (1.0 + scale));
    }
}

TEST_F(RhsTest, HingeTorquesAreTheAppliedOnes) {
    std::mt19937 rng(34);
    const State s = random_state(rng);
    init_and_set(s);
    mbhinget(7, 0, 1.0);
    // A second call on the same hinge adds to the first: 1.0 + 0.5 gives the 1.5 expected below.
    mbhinget(7, 0, 0.5);
    mbhinget(0, 0, 0.75);
    mbhinget(0, 2, -2.0);
    mbhinget(0, 5, 0.25);
    mbhinget(0, 6, 4.0);  // the fourth Euler parameter carries no torque
    mbhinget(20, 0, -0.125);
    derivs();
    struct Expect {
        int joint, axis;
        double value;
    };
    // Untouched axes such as (0, 3) and (8, 0) must read zero. The loads are sums of powers of
    // two, so the comparison can be exact.
    for (const Expect &e : {Expect{7, 0, 1.5}, Expect{0, 2, -2.0}, Expect{0, 5, 0.25},
                            Expect{0, 6, 0.0}, Expect{20, 0, -0.125}, Expect{0, 0, 0.75},
                            Expect{0, 3, 0.0}, Expect{8, 0, 0.0}}) {
        double t = 99.0;
        mbgetht(e.joint, e.axis, &t);
        EXPECT_EQ(t, e.value) << e.joint << "/" << e.axis;
    }
    for (int r = 0; r < 26; ++r) EXPECT_EQ(mbgrhs.httot[r], mbgstate.apphtrq[r]);
    EXPECT_EQ(stored_error(), 0);

    // The next state starts without loads.
    State next = s;
    // A later time makes this a changed state even though q and u are the same.
    next.t += 1.0;
    set_state(next);
    derivs();
    double t = 99.0;
    mbgetht(7, 0, &t);
    EXPECT_EQ(t, 0.0);
}

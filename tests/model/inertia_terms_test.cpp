// Velocity-dependent accelerations against finite differences of the
// kinematics along the coordinate rates, with the speeds held.
#include <cmath>
#include <random>

#include "fixture.h"

namespace {

using testing_support::random_state;
using testing_support::State;

void set(const State &s) { mbstate(s.t, const_cast<double *>(s.q), const_cast<double *>(s.u)); }

struct Kin {
    double angv[21][3];
    double vel[21][3];
};

Kin kinematics_at(const State &s) {
    set(s);
    Kin k;
    for (int b = 0; b < 21; ++b)
        for (int c = 0; c < 3; ++c) {
            k.angv[b][c] = mbgstate.bodyangv[b][c];
            k.vel[b][c] = mbgstate.bodyvel[b][c];
        }
    return k;
}

class InertiaTermsTest : public ModelTest {};

// With every udot zero, a body's angular acceleration in its own axes is the
// rate of its body-axis angular velocity, and its mass-centre acceleration
// the rate of its ground velocity turned into body axes.
TEST_F(InertiaTermsTest, MatchRatesOfTheKinematicsAtZeroAcceleration) {
    std::mt19937 rng(31);
    mbinit();
    const double h = 1e-5;
    for (int n = 0; n < 10; ++n) {
        const State s = random_state(rng, 2.0);
        set(s);
        double qdot[27], rot[21][3][3];
        mbqdot(qdot);
        for (int b = 0; b < 21; ++b)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) rot[b][i][j] = mbgstate.bodyrot[b][i][j];
        mbdoiner();
        double angrem[21][3], linrem[21][3];
        for (int b = 0; b < 21; ++b)
            for (int c = 0; c < 3; ++c) {
                angrem[b][c] = mbglhs.angrem[b][c];
                linrem[b][c] = mbglhs.linrem[b][c];
            }

        State sp = s, sm = s;
        for (int i = 0; i < 27; ++i) {
            sp.q[i] = s.q[i] + h * qdot[i];
            sm.q[i] = s.q[i] - h * qdot[i];
        }
        const Kin kp = kinematics_at(sp), km = kinematics_at(sm);
        for (int b = 0; b < 21; ++b) {
            double acc[3];
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(angrem[b][c], (kp.angv[b][c] - km.angv[b][c]) / (2 * h), 1e-7)
                    << "body " << b;
                acc[c] = (kp.vel[b][c] - km.vel[b][c]) / (2 * h);
            }
            for (int c = 0; c < 3; ++c) {
                const double body = rot[b][0][c] * acc[0] + rot[b][1][c] * acc[1] + rot[b][2][c] * acc[2];
                EXPECT_NEAR(linrem[b][c], body, 1e-7) << "body " << b;
            }
        }
    }
}

TEST_F(InertiaTermsTest, ZeroAtRestAndWithOnePinTurning) {
    std::mt19937 rng(32);
    mbinit();
    State s = random_state(rng);
    for (double &u : s.u) u = 0.0;
    set(s);
    mbdoiner();
    for (int b = 0; b < 21; ++b)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(mbglhs.angrem[b][c], 0.0);
            EXPECT_EQ(mbglhs.linrem[b][c], 0.0);
        }

    // Joint 9 alone: every body turns about a fixed axis or not at all, so
    // no angular acceleration; the moving bodies accelerate centripetally,
    // towards the axis through joint 9's point.
    s.u[14] = 1.5;
    set(s);
    EXPECT_EQ(mbginput.inerdone, 0);
    mbdoiner();
    for (int b = 0; b < 21; ++b)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(mbglhs.angrem[b][c], 0.0, 1e-15);
    const double *w = mbgstate.bodyangv[9], *btj = mbginput.btj[9];
    // w x (w x (-btj)) for body 9 itself.
    const double r[3] = {-btj[0], -btj[1], -btj[2]};
    const double wr[3] = {w[1] * r[2] - w[2] * r[1], w[2] * r[0] - w[0] * r[2], w[0] * r[1] - w[1] * r[0]};
    const double want[3] = {w[1] * wr[2] - w[2] * wr[1], w[2] * wr[0] - w[0] * wr[2],
                            w[0] * wr[1] - w[1] * wr[0]};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mbglhs.linrem[9][c], want[c], 1e-15);
    for (int b : {0, 1, 7, 8, 19, 20}) EXPECT_EQ(mbglhs.linrem[b][0], 0.0) << b;
}

TEST_F(InertiaTermsTest, FormedOncePerVelocityState) {
    std::mt19937 rng(33);
    mbinit();
    State s = random_state(rng);
    set(s);
    mbdoiner();
    ASSERT_EQ(mbginput.inerdone, 1);
    mbglhs.linrem[4][1] = 99.0;
    mbdoiner();
    EXPECT_EQ(mbglhs.linrem[4][1], 99.0);
    set(s);  // same state: still current
    mbdoiner();
    EXPECT_EQ(mbglhs.linrem[4][1], 99.0);
    s.u[3] += 0.5;
    set(s);
    mbdoiner();
    EXPECT_NE(mbglhs.linrem[4][1], 99.0);
}

}  // namespace

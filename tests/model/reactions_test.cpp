// Reaction forces and torques of the tree joints.
#include <cstring>
#include <random>

#include "dynamics_helpers.h"
#include "fixture.h"

using namespace dyn_test;
using testing_support::random_state;
using testing_support::State;
using testing_support::stored_error;

namespace {

class ReactionsTest : public ModelTest {};

struct Reactions {
    double force[21][3], torque[21][3];
};

Reactions reactions() {
    Reactions r{};
    mbreac(r.force, r.torque);
    return r;
}

// Pin of joint j in body j's axes: coordinate axis and sign.
void pin_axis(int j, int &axis, double &sign) {
    double p[3];
    mbgetpin(j, 0, p);
    axis = p[0] != 0.0 ? 0 : p[1] != 0.0 ? 1 : 2;
    sign = p[axis];
}

}  // namespace

TEST_F(ReactionsTest, FreelyFallingRobotTransmitsNothing) {
    std::mt19937 rng(51);
    State s = random_state(rng);
    for (double &x : s.u) x = 0.0;
    init_and_set(s);
    derivs();
    const Reactions r = reactions();
    ASSERT_EQ(stored_error(), 0);
    for (int b = 0; b < 21; ++b)
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(r.force[b][c], 0.0, 1e-9) << b;
            EXPECT_NEAR(r.torque[b][c], 0.0, 1e-9) << b;
        }
}

// The joints pass on exactly the loads applied across their axes: the base
// joint all six, each pin joint the torque about its pin; the rest is the
// constraint reaction.
TEST_F(ReactionsTest, JointsTransmitTheLoadsAcrossTheirAxes) {
    std::mt19937 rng(52);
    for (int trial = 0; trial < 6; ++trial) {
        testing_support::reset_model();
        init_and_set(random_state(rng));
        apply_random_loads(rng);
        if (trial % 2)
            for (int j = 1; j < 21; ++j) mbhinget(j, 0, 0.01 * j - 0.1);
        const Derivs d = derivs();
        const Reactions r = reactions();
        ASSERT_EQ(stored_error(), 0);
        const double tol = 1e-10 * (1.0 + max_abs(d.udot.data(), 26));

        double f0[3];
        mbtrans(-1, &mbgstate.apphtrq[0], 0, f0);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(r.force[0][c], f0[c], tol) << c;
            EXPECT_NEAR(r.torque[0][c], mbgstate.apphtrq[3 + c], tol) << c;
        }
        for (int j = 1; j < 21; ++j) {
            int axis;
            double sign;
            pin_axis(j, axis, sign);
            EXPECT_NEAR(sign * r.torque[j][axis], mbgstate.apphtrq[j + 5], tol) << "joint " << j;
        }
    }
}

// A leaf body: its joint supplies what its own motion needs beyond gravity
// and the applied loads, taken about the joint's point.
TEST_F(ReactionsTest, LeafBodyReactionIsItsOwnNewtonEuler) {
    std::mt19937 rng(53);
    init_and_set(random_state(rng));
    apply_random_loads(rng);
    derivs();
    const Reactions r = reactions();
    for (int b : {5, 6, 17, 18, 20}) {
        double zero[3] = {0, 0, 0}, a[3], ab[3], g[3], w[3], alpha[3], btj[3];
        mbacc(b, zero, a);
        mbtrans(-1, a, b, ab);
        mbtrans(-1, mbginput.grav, b, g);
        mbangvel(b, w);
        mbangacc(b, alpha);
        mbgetbtj(b, btj);
        double m, iner[3][3];
        mbgetmass(b, &m);
        mbgetiner(b, iner);
        double f[3], iw[3], ia[3], gyro[3], arm[3];
        for (int c = 0; c < 3; ++c) f[c] = m * (ab[c] - g[c]) - mbgstate.appfrc[b][c];
        for (int c = 0; c < 3; ++c) {
            iw[c] = iner[c][0] * w[0] + iner[c][1] * w[1] + iner[c][2] * w[2];
            ia[c] = iner[c][0] * alpha[0] + iner[c][1] * alpha[1] + iner[c][2] * alpha[2];
        }
        mbvcross(w, iw, gyro);
        mbvcross(btj, f, arm);
        for (int c = 0; c < 3; ++c) {
            const double t = gyro[c] + ia[c] - mbgstate.apptrq[b][c] - arm[c];
            EXPECT_NEAR(r.force[b][c], f[c], 1e-12 * (1.0 + std::fabs(f[c]))) << b;
            EXPECT_NEAR(r.torque[b][c], t, 1e-12 * (1.0 + std::fabs(t))) << b;
        }
    }
}

TEST_F(ReactionsTest, RepeatedCallGivesTheSameResults) {
    std::mt19937 rng(54);
    init_and_set(random_state(rng));
    derivs();
    const Reactions a = reactions();
    const Reactions b = reactions();
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(mbginput.callstate, 3);
}

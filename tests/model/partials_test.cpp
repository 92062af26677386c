// Partial velocities: each entry against the velocities that one unit speed
// produces, the structural zeros, and the lazy pass.
#include <cmath>
#include <random>

#include "fixture.h"
#include "kinematics_util.h"

using namespace kin_test;
using testing_support::random_state;
using testing_support::State;

namespace {

// Frame k (speed k) turns or moves with speed i: every frame from i on for
// the six speeds of joint 0, the pin's own body and those outboard of it
// otherwise.
bool outboard_or_same(int i, int k) {
    if (i <= 5) return k >= i;
    if (k <= 5) return false;
    for (int b = k - 5; b >= 0; b = mbgtopo.inbody[b])
        if (b == i - 5) return true;
    return false;
}

double norm3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

TEST_F(ModelTest, EachPartialIsTheMotionOfOneUnitSpeed) {
    // The pass depends on positions only; with u = e_i the state's own body
    // velocities are the partials of speed i.
    std::mt19937 rng(31);
    mbinit();
    for (int trial = 0; trial < 4; ++trial) {
        State s = random_state(rng);
        for (int i = 0; i < 26; ++i) {
            for (int r = 0; r < 26; ++r) s.u[r] = r == i ? 1.0 : 0.0;
            set_state(s);
            mbdovpk();
            for (int b = 0; b < 21; ++b) {
                const int k = b + 5;
                double v[3];
                mat_t_vec(mbgstate.bodyrot[b], mbgstate.bodyvel[b], v);
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(mbglhs.wpk[i][k][c], mbgstate.bodyangv[b][c], 1e-14) << i << " " << k;
                    EXPECT_NEAR(mbglhs.vpk[i][k][c], v[c], 1e-14) << i << " " << k;
                }
            }
        }
    }
}

TEST_F(ModelTest, PartialsSumToTheBodyVelocities) {
    std::mt19937 rng(32);
    mbinit();
    for (int trial = 0; trial < 10; ++trial) {
        const State s = random_state(rng);
        set_state(s);
        mbdovpk();
        for (int b = 0; b < 21; ++b) {
            double w[3] = {0, 0, 0}, v[3] = {0, 0, 0}, vb[3];
            for (int i = 0; i < 26; ++i)
                for (int c = 0; c < 3; ++c) {
                    w[c] += mbglhs.wpk[i][b + 5][c] * s.u[i];
                    v[c] += mbglhs.vpk[i][b + 5][c] * s.u[i];
                }
            mat_t_vec(mbgstate.bodyrot[b], mbgstate.bodyvel[b], vb);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(w[c], mbgstate.bodyangv[b][c], 1e-13);
                EXPECT_NEAR(v[c], vb[c], 1e-13);
            }
        }
    }
}

TEST_F(ModelTest, PartialsAreTheTurnsAboutEachJointOfTheLeverArmsGiven) {
    // Per speed, the body turns about its joint's axis through the joint
    // point: w = axis and v = axis x (mass centre - joint point), formed
    // here from orientations and chain sums, in ground axes, then taken into
    // body axes. First with the compiled-in lever arms, then with new ones
    // given through mbbtj and mbitj.
    std::mt19937 rng(35);
    for (int arms = 0; arms < 2; ++arms) {
        SCOPED_TRACE(arms == 0 ? "compiled-in lever arms" : "lever arms given");
        testing_support::reset_model();
        if (arms == 1) give_new_parameters(rng);
        mbinit();
        for (int trial = 0; trial < 3; ++trial) {
            const State s = random_state(rng);
            set_state(s);
            ASSERT_EQ(testing_support::stored_error(), 0);
            mbdovpk();
            TreeMotion m;
            tree_motion(s.q, m);
            for (int i = 0; i < 26; ++i)
                for (int b = 0; b < 21; ++b) {
                    const int k = b + 5;
                    if (k < i) continue;
                    double w[3], v[3];
                    mat_t_vec(m.rot[b], m.w[i][b], w);
                    mat_t_vec(m.rot[b], m.v[i][b], v);
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_NEAR(mbglhs.wpk[i][k][c], w[c], 1e-14) << i << " " << k;
                        EXPECT_NEAR(mbglhs.vpk[i][k][c], v[c], 1e-14) << i << " " << k;
                    }
                }
            // Frames 0 to 4 carry the joint-0 point: ground axes up to frame
            // 2, body-0 axes after.
            for (int i = 0; i < 5; ++i)
                for (int k = i; k < 5; ++k)
                    for (int c = 0; c < 3; ++c) {
                        const double along = i < 3 ? (k < 3 ? (c == i ? 1.0 : 0.0) : m.rot[0][i][c]) : 0.0;
                        const double turn = i >= 3 && c == i - 3 ? 1.0 : 0.0;
                        EXPECT_NEAR(mbglhs.vpk[i][k][c], along, 1e-15) << i << " " << k;
                        EXPECT_NEAR(mbglhs.wpk[i][k][c], turn, 1e-15) << i << " " << k;
                    }
        }
    }
}

TEST_F(ModelTest, PartialsVanishWhereTheSpeedCannotMoveTheFrame) {
    std::mt19937 rng(33);
    mbinit();
    for (int trial = 0; trial < 5; ++trial) {
        set_state(random_state(rng));
        mbdovpk();
        for (int i = 0; i < 26; ++i)
            for (int k = 0; k < 26; ++k) {
                const bool turns = i >= 3 && outboard_or_same(i, k);
                const bool moves =
                    outboard_or_same(i, k) && !(i == 3 && (k == 3 || k == 4)) && !(i == 4 && k == 4);
                for (int c = 0; c < 3; ++c) {
                    if (!turns) {
                        EXPECT_EQ(mbglhs.wpk[i][k][c], 0.0) << i << " " << k;
                    }
                    if (!moves) {
                        EXPECT_EQ(mbglhs.vpk[i][k][c], 0.0) << i << " " << k;
                    }
                }
                // A speed turns a frame about a unit axis; a translation moves
                // it along one.
                if (turns) {
                    EXPECT_NEAR(norm3(mbglhs.wpk[i][k]), 1.0, 1e-14);
                }
                if (i <= 2 && moves) {
                    EXPECT_NEAR(norm3(mbglhs.vpk[i][k]), 1.0, 1e-14);
                }
            }
    }
}

TEST_F(ModelTest, PartialsAtTheReferencePose) {
    State s;
    s.q[26] = 1.0;
    init_and_set(s);
    mbdovpk();
    const auto &w = mbglhs.wpk;
    const auto &v = mbglhs.vpk;
    EXPECT_EQ(w[5][5][2], 1.0);
    EXPECT_EQ(v[5][5][0], 0.0031158909);
    EXPECT_EQ(v[5][5][1], -0.014663084);
    EXPECT_EQ(v[5][5][2], 0.0);
    for (int i = 0; i < 3; ++i)
        for (int k = i; k < 26; ++k)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(v[i][k][c], c == i ? 1.0 : 0.0) << i << " " << k;
    for (int i = 6; i < 26; ++i)
        for (int k = i; k < 26; ++k)
            if (outboard_or_same(i, k)) {
                for (int c = 0; c < 3; ++c) EXPECT_EQ(w[i][k][c], mbginput.pin[i][c]) << i << " " << k;
            }
    // Speed of joint 1 at body 5, two joints out: p1 x (lever from joint 1).
    const auto &itj = mbginput.itj, &btj = mbginput.btj;
    double arm[3], expect[3];
    for (int c = 0; c < 3; ++c) arm[c] = itj[3][c] + itj[5][c] - btj[1][c] - btj[3][c] - btj[5][c];
    const double p1[3] = {0, -1, 0};
    cross3(p1, arm, expect);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[6][10][c], expect[c], 1e-17);
}

TEST_F(ModelTest, PartialPassRunsOncePerPosition) {
    std::mt19937 rng(34);
    State s = random_state(rng);
    init_and_set(s);
    // Entries below the diagonal (frame before speed) are never written:
    // a marker put there survives the pass.
    for (int i = 1; i < 26; ++i)
        for (int k = 0; k < i; ++k)
            for (int c = 0; c < 3; ++c) mbglhs.wpk[i][k][c] = mbglhs.vpk[i][k][c] = -7.0;
    mbdovpk();
    EXPECT_EQ(mbginput.vpkdone, 1);
    for (int i = 1; i < 26; ++i)
        for (int k = 0; k < i; ++k)
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(mbglhs.wpk[i][k][c], -7.0) << i << " " << k;
                EXPECT_EQ(mbglhs.vpk[i][k][c], -7.0) << i << " " << k;
            }
    const double first = mbglhs.vpk[6][10][0];
    mbglhs.vpk[6][10][0] = 123.0;  // a second pass must write nothing
    mbdovpk();
    EXPECT_EQ(mbglhs.vpk[6][10][0], 123.0);
    // New speeds keep the tables; a new time forms them again, the same.
    s.u[10] += 1.0;
    set_state(s);
    EXPECT_EQ(mbginput.vpkdone, 1);
    s.t += 1.0;
    set_state(s);
    EXPECT_EQ(mbginput.vpkdone, 0);
    mbdovpk();
    EXPECT_EQ(mbglhs.vpk[6][10][0], first);
}

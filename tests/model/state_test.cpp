// The state entry: orientations, positions, velocities and rates against
// independent computations, and the calling order and change detection.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "edge_array.h"
#include "fixture.h"
#include "kinematics_util.h"

using namespace kin_test;
using testing_support::random_state;
using testing_support::State;
using testing_support::stored_error;
using testing_support::stored_routine;

namespace {

// Sets the scalar Euler parameter to 1, which is the identity orientation. The tests that use it
// count on all other entries being zero.
State rest_state() {
    State s;
    s.q[26] = 1.0;
    return s;
}

// NaN differs from itself, so a comparison with the stored state reports a change even when the
// same NaN is passed again.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// ---- Position level --------------------------------------------------------

TEST_F(ModelTest, OrientationsAreRotationsComposedAlongTheTree) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 20; ++trial) {
        const State s = random_state(rng);
        init_and_set(s);
        ASSERT_EQ(stored_error(), 0);
        for (int b = 0; b < 21; ++b) {
            const auto &r = mbgstate.bodyrot[b];
            double rrt[3][3], rt[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) rt[i][j] = r[j][i];
            // R times its transpose must be the identity; the determinant of +1 below then rules
            // out a reflection, which would pass this check as well.
            matmul(r, rt, rrt);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) EXPECT_NEAR(rrt[i][j], i == j ? 1.0 : 0.0, 1e-14);
            EXPECT_NEAR(det3(r), 1.0, 1e-14);
            // Body 0 has no pin; its orientation comes from the Euler parameters and is compared
            // with eulerrot after the loop.
            if (b == 0) continue;
            // R_b = R_parent Rot(pin, angle), formed here with a general rotation.
            double rot[3][3], expect[3][3];
            // The hinge of body b uses coordinate and frame b + 5, since body 0 takes the first
            // six: body 1 has row 6 and body 20 row 25.
            rodrigues(mbginput.pin[b + 5], s.q[b + 5], rot);
            matmul(mbgstate.bodyrot[mbgtopo.inbody[b]], rot, expect);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    EXPECT_NEAR(r[i][j], expect[i][j], 1e-14) << "body " << b;
                    // An exact comparison, because the frame row has to hold the same matrix as
                    // the body and not a second computation of it.
                    EXPECT_EQ(r[i][j], mbgstate.framerot[b + 5][i][j]);
                }
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(mbgstate.bodyrot[0][i][j], mbgstate.eulerrot[i][j]);
    }
}

TEST_F(ModelTest, BaseOrientationRotatesByTheEulerParameterAngle) {
    // e = (k sin(th/2), cos(th/2)) turns by th about k.
    const double k[3] = {2.0 / 7.0, -3.0 / 7.0, 6.0 / 7.0}, th = 0.83;
    State s = rest_state();
    for (int i = 0; i < 3; ++i) s.q[3 + i] = k[i] * std::sin(th / 2);
    s.q[26] = std::cos(th / 2);
    init_and_set(s);
    double expect[3][3];
    rodrigues(k, th, expect);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(mbgstate.eulerrot[i][j], expect[i][j], 1e-15);
}

// With all angles zero every body keeps the ground axes, so positions are plain sums of joint
// vectors and can be checked without any rotation code.
TEST_F(ModelTest, ZeroPosePositionsAreChainSumsOfTheJointVectors) {
    State s = rest_state();
    s.q[0] = 0.3;
    s.q[1] = -0.2;
    s.q[2] = 0.125;
    init_and_set(s);
    for (int b = 0; b < 21; ++b) {
        // From body b back to the ground: -btj of each body, itj of each joint.
        double expect[3] = {s.q[0], s.q[1], s.q[2]};
        // Follows the parent links from b until the index turns negative behind body 0. Each body
        // on the way contributes its own joint vector pair.
        for (int j = b; j >= 0; j = mbgtopo.inbody[j])
            for (int c = 0; c < 3; ++c) expect[c] += mbginput.itj[j][c] - mbginput.btj[j][c];
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(mbgstate.bodypos[b][c], expect[c], 1e-15) << "body " << b;
            EXPECT_EQ(mbgstate.framepos[b + 5][c], mbgstate.bodypos[b][c]);
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(mbgstate.bodyrot[b][i][j], i == j ? 1.0 : 0.0);
    }
    // Joint 0's point, one component per translation frame.
    EXPECT_EQ(mbgstate.framepos[0][0], 0.3);
    // These rows equal the bare coordinates because the built-in itj of joint 0 is zero; with
    // other parameters that vector is added, as the setter test further down checks.
    EXPECT_EQ(mbgstate.framepos[1][1], -0.2);
    EXPECT_EQ(mbgstate.framepos[2][2], 0.125);
}

// The first column of the expected matrix is (0, 0, 1): body x ends up along parent z. A pin taken
// as +y would give -z, so the sign of the pin is tested as well.
TEST_F(ModelTest, QuarterTurnAboutNegativeYPinPointsBodyXAlongParentZ) {
    State s = rest_state();
    s.q[6] = M_PI / 2;  // joint 1, pin (0, -1, 0)
    init_and_set(s);
    const double expect[3][3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(mbgstate.bodyrot[1][i][j], expect[i][j], 1e-16);
    // The sine of a quarter turn rounds to exactly 1, whereas a cosine in this place would be
    // nearly zero.
    EXPECT_EQ(mbgstate.pinsc[0][0], 1.0);
}

// Body 0 keeps its gravity row at index 3 and body b at b + 5. The identity pose is checked
// exactly first, then a random pose against the transposed orientation times gravity.
TEST_F(ModelTest, GravityRowsAreGravityInBodyAxes) {
    init_and_set(rest_state());
    for (int c = 0; c < 3; ++c) EXPECT_EQ(mbglhs.framegrav[3][c], mbginput.grav[c]);
    for (int b = 1; b < 21; ++b)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(mbglhs.framegrav[b + 5][c], c == 2 ? -9.8 : 0.0);

    std::mt19937 rng(5);
    const State s = random_state(rng);
    // A second state on the same initialised model, so the rows from the identity pose must be
    // replaced.
    mbstate(s.t, const_cast<double *>(s.q), const_cast<double *>(s.u));
    for (int b = 0; b < 21; ++b) {
        double g[3];
        mat_t_vec(mbgstate.bodyrot[b], mbginput.grav, g);
        const double *row = mbglhs.framegrav[b == 0 ? 3 : b + 5];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(row[c], g[c], 1e-13) << "body " << b;
    }
}

// Recomputes the mean from the stored body positions, which makes this a check of the weighting
// and not of the positions themselves.
TEST_F(ModelTest, SystemMassCentreIsTheMassWeightedMean) {
    std::mt19937 rng(3);
    init_and_set(random_state(rng));
    double sum[3] = {0, 0, 0}, m = 0;
    for (int b = 0; b < 21; ++b) {
        m += mbginput.mass[b];
        for (int c = 0; c < 3; ++c) sum[c] += mbginput.mass[b] * mbgstate.bodypos[b][c];
    }
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mbgstate.syscm[c], sum[c] / m, 1e-15);
}

// The masses have to be cleared before initialising, where the total is formed. With a total of
// zero the mean would be 0 / 0; the expected answer is the origin and not NaN.
TEST_F(ModelTest, MasslessRobotHasItsMassCentreAtTheOrigin) {
    for (double &m : mbginput.mass) m = 0.0;
    std::mt19937 rng(4);
    init_and_set(random_state(rng));
    EXPECT_EQ(mbginput.totmass, 0.0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(mbgstate.syscm[c], 0.0);
}

TEST_F(ModelTest, ParametersGivenThroughTheSettersReachEveryStateTable) {
    // Gravity, masses, inertias and lever arms all new, so that a table
    // formed from the compiled-in values instead of the record shows.
    std::mt19937 rng(13);
    give_new_parameters(rng);
    // Initialising comes after the setters, so that quantities derived from the parameters, such
    // as the total mass, are formed from the new values.
    mbinit();
    ASSERT_EQ(stored_error(), 0);
    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        const State s = random_state(rng);
        set_state(s);
        ASSERT_EQ(stored_error(), 0);
        TreeMotion m;
        // The reference motion comes from a separate walk over the tree that gives poses and, for
        // each speed, the velocity it causes in every body.
        tree_motion(s.q, m);
        double w[21][3], mass = 0.0, sum[3] = {0.0, 0.0, 0.0};
        for (int b = 0; b < 21; ++b) {
            SCOPED_TRACE(b);
            double wg[3] = {0.0, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0}, g[3];
            for (int i = 0; i < 26; ++i)
                for (int c = 0; c < 3; ++c) {
                    // Velocities are linear in the speeds, so each is the sum over all 26 speeds
                    // of the unit contribution times the speed, here in ground axes.
                    wg[c] += m.w[i][b][c] * s.u[i];
                    v[c] += m.v[i][b][c] * s.u[i];
                }
            // The model stores angular velocity and gravity in body axes, hence the transposed
            // orientation.
            mat_t_vec(m.rot[b], wg, w[b]);
            mat_t_vec(m.rot[b], in.grav, g);
            double iw[3], gyro[3], comvel[3], minus_btj[3];
            mat_vec(in.iner[b], w[b], iw);
            cross3(w[b], iw, gyro);
            for (int c = 0; c < 3; ++c) minus_btj[c] = -in.btj[b][c];
            // Velocity of the mass centre relative to the body's own joint, in body axes: the arm
            // from joint to mass centre is minus btj.
            cross3(w[b], minus_btj, comvel);
            const double *grav_row = mbglhs.framegrav[b == 0 ? 3 : b + 5];
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) EXPECT_NEAR(st.bodyrot[b][i][j], m.rot[b][i][j], 1e-14);
                EXPECT_NEAR(st.bodypos[b][i], m.cm[b][i], 1e-14);
                EXPECT_NEAR(grav_row[i], g[i], 1e-13);
                EXPECT_NEAR(st.bodyangv[b][i], w[b][i], 1e-13);
                EXPECT_NEAR(st.bodyvel[b][i], v[i], 1e-13);
                EXPECT_NEAR(mbglhs.angmom[b][i], iw[i], 1e-15);
                EXPECT_NEAR(mbglhs.gyro[b][i], gyro[i], 1e-15);
                EXPECT_NEAR(st.comvel[b + 5][i], comvel[i], 1e-14);
                sum[i] += in.mass[b] * m.cm[b][i];
            }
            mass += in.mass[b];
            // Body 0 has no parent, so there is no joint velocity to compare for it. For the
            // others the joint moves with the parent, which is why the parent's angular velocity
            // enters.
            if (b > 0) {
                double jv[3];
                cross3(w[mbgtopo.inbody[b]], in.itj[b], jv);
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(st.jntvel[b + 5][c], jv[c], 1e-14);
            }
        }
        // Compared for equality, so a total added up in a different order could differ in the last
        // bit and fail.
        EXPECT_EQ(in.totmass, mass);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(st.syscm[c], sum[c] / mass, 1e-14);
            // Translation row c holds component c alone, the coordinate plus the ground-side joint
            // vector.
            EXPECT_EQ(st.framepos[c][c], s.q[c] + in.itj[0][c]);
        }
    }
}

TEST_F(ModelTest, StateWritesOnlyTheRowsOfItsTables) {
    // Rows that no step of the state writes keep what they held; every other
    // row is written in full.
    constexpr double mark = 1234.5;
    std::mt19937 rng(14);
    mbinit();
    mbgstate_t &st = mbgstate;
    mbglhs_t &lhs = mbglhs;
    // The tables are marked after mbinit and before set_state, so whatever differs from the mark
    // afterwards was written by the state call.
    for (auto &m : st.framerot)
        for (auto &row : m)
            for (double &x : row) x = mark;
    for (auto *tab : {st.framepos, st.framevel, st.frameangv, st.jntvel, st.comvel, lhs.framegrav, lhs.angmom})
        for (int r = 0; r < 26; ++r)
            for (int c = 0; c < 3; ++c) tab[r][c] = mark;
    set_state(random_state(rng));
    ASSERT_EQ(stored_error(), 0);
    struct Table {
        const char *name;
        const double (*tab)[3];
        bool (*written)(int row);
    };
    // Each entry tells which rows a state call fills. A change that writes more or fewer rows must
    // be matched here, in both directions: an extra write fails as surely as a lost one.
    const Table tables[] = {
        {"framevel", st.framevel, [](int r) { return r >= 5; }},
        {"frameangv", st.frameangv, [](int r) { return r >= 6; }},
        {"jntvel", st.jntvel, [](int r) { return r >= 6; }},
        {"comvel", st.comvel, [](int r) { return r >= 5; }},
        {"framegrav", lhs.framegrav, [](int r) { return r == 3 || r >= 6; }},
        {"angmom", lhs.angmom, [](int r) { return r <= 20; }},
        // Rows 0 to 2 of framepos hold one component each.
        {"framepos", st.framepos, [](int r) { return r >= 5; }},
    };
    for (const Table &t : tables)
        for (int r = 0; r < 26; ++r)
            for (int c = 0; c < 3; ++c) {
                // The row functions see no component, so the diagonal of framepos is added here:
                // (0,0), (1,1) and (2,2) are written and the other six entries of these rows keep
                // the mark.
                const bool written = t.written(r) || (t.tab == st.framepos && r == c);
                EXPECT_EQ(t.tab[r][c] != mark, written) << t.name << " row " << r << " component " << c;
            }
    // Rows 0 to 5 keep the mark; the orientation of body 0 is held in eulerrot and bodyrot
    // instead.
    for (int r = 0; r < 26; ++r)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(st.framerot[r][i][j] != mark, r >= 6) << "framerot row " << r;
}

// ---- Velocity level --------------------------------------------------------

TEST_F(ModelTest, MassCentreVelocitiesAreDerivativesOfPositions) {
    std::mt19937 rng(21);
    // Initialised once for all trials; the states that follow differ, so each is taken as a
    // change.
    mbinit();
    for (int trial = 0; trial < 10; ++trial) {
        const State s = random_state(rng);
        // Three components for each of 21 bodies make 63 numbers, laid out as 3 b + c.
        double fd[63];
        central_difference(
            s, 1e-6, 63,
            [](double *out) {
                for (int b = 0; b < 21; ++b)
                    for (int c = 0; c < 3; ++c) out[3 * b + c] = mbgstate.bodypos[b][c];
            },
            fd);
        for (int b = 0; b < 21; ++b)
            for (int c = 0; c < 3; ++c) {
                // The analytic velocities are read after the differences were taken, so this
                // relies on central_difference leaving the model at s itself, not at a stepped
                // state.
                EXPECT_NEAR(mbgstate.bodyvel[b][c], fd[3 * b + c], 1e-8) << "body " << b;
                EXPECT_EQ(mbgstate.framevel[b + 5][c], mbgstate.bodyvel[b][c]);
            }
    }
}

TEST_F(ModelTest, AngularVelocitiesAreDerivativesOfOrientations) {
    // R' = R [w x], so R^T R' holds w in its skew part.
    std::mt19937 rng(22);
    mbinit();
    for (int trial = 0; trial < 10; ++trial) {
        const State s = random_state(rng);
        static double fd[21 * 9];
        // 21 bodies with nine matrix elements are 189 numbers, taken in three passes of 63. Pass
        // 1, for example, starts at body 7 and writes from fd[63] on.
        for (int half = 0; half < 3; ++half) {
            const int lo = half * 7;  // seven bodies (63 numbers) at a time
            central_difference(
                s, 1e-6, 63,
                [lo](double *out) {
                    for (int b = 0; b < 7; ++b)
                        for (int e = 0; e < 9; ++e) out[9 * b + e] = mbgstate.bodyrot[lo + b][e / 3][e % 3];
                },
                fd + 9 * lo);
        }
        for (int b = 0; b < 21; ++b) {
            double rdot[3][3], rt[3][3], skew[3][3];
            for (int e = 0; e < 9; ++e) rdot[e / 3][e % 3] = fd[9 * b + e];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) rt[i][j] = mbgstate.bodyrot[b][j][i];
            matmul(rt, rdot, skew);
            // In the matrix of w x the x component stands at (2,1), y at (0,2) and z at (1,0).
            // Picking the transposed places would flip every sign.
            const double w[3] = {skew[2][1], skew[0][2], skew[1][0]};
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(mbgstate.bodyangv[b][c], w[c], 1e-8) << "body " << b;
        }
    }
}

TEST_F(ModelTest, EulerParameterRatesAreDerivativesOfTheBaseOrientation) {
    // The coordinate rates move the stored parameters as body 0 turns.
    std::mt19937 rng(23);
    const State s = random_state(rng);
    init_and_set(s);
    double qdot[27], w[3];
    mbqdot(qdot);
    // Apart from the three vector parameters at 3 to 5, the rate of a coordinate is its speed
    // unchanged; entry 26 has no speed and is covered by the check below.
    for (int i = 0; i < 26; ++i)
        if (i < 3 || i > 5) {
            EXPECT_EQ(qdot[i], s.u[i]);
        }
    // e' = 1/2 G^T w with the body-axis G; check through R' = R [w x].
    const double h = 1e-6;
    double rp[9], rm[9];
    // Stepping along qdot changes the length of the parameters just by order h squared, as the
    // rate is perpendicular to them without stabilisation. The difference therefore measures
    // rotation and not stretching.
    mbquat2dc(s.q[3] + h * qdot[3], s.q[4] + h * qdot[4], s.q[5] + h * qdot[5], s.q[26] + h * qdot[26], rp);
    mbquat2dc(s.q[3] - h * qdot[3], s.q[4] - h * qdot[4], s.q[5] - h * qdot[5], s.q[26] - h * qdot[26], rm);
    double rdot[3][3], rt[3][3], skew[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            rdot[i][j] = (rp[3 * i + j] - rm[3 * i + j]) / (2 * h);
            rt[i][j] = mbgstate.eulerrot[j][i];
        }
    matmul(rt, rdot, skew);
    w[0] = skew[2][1];
    w[1] = skew[0][2];
    w[2] = skew[1][0];
    // The recovered vector is in body axes and has to match speeds 3 to 5, which are the body-axis
    // angular velocity of the base.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(w[c], s.u[3 + c], 1e-8);
}

TEST_F(ModelTest, SpinAboutBodyXAtIdentity) {
    State s = rest_state();
    // With e = (0, 0, 0, 1) and w = (1, 0, 0) the rate of the first parameter is half of e4 w1,
    // which is 0.5, and the other three vanish.
    s.u[3] = 1.0;
    init_and_set(s);
    double qdot[27];
    mbqdot(qdot);
    EXPECT_EQ(qdot[3], 0.5);
    EXPECT_EQ(qdot[4], 0.0);
    EXPECT_EQ(qdot[5], 0.0);
    EXPECT_EQ(qdot[26], 0.0);
    // Of the nine products of angular velocity components just those with the square of w1
    // survive: once with a plus sign in group 0 and with a minus sign in groups 6 and 7.
    const double prods[9] = {1, 0, 0, 0, 0, 0, -1, -1, 0};
    for (int g = 0; g < 9; ++g) EXPECT_EQ(mbglhs.angvprod[g][0], prods[g]) << "group " << g;
}

TEST_F(ModelTest, PinRateEntersAlongThePinWithItsSign) {
    State s = rest_state();
    s.u[6] = 0.7;  // joint 1, pin -y
    init_and_set(s);
    EXPECT_EQ(mbgstate.bodyangv[1][0], 0.0);
    // A rate of 0.7 along (0, -1, 0) gives -0.7 about y. The comparison is exact since no rotation
    // of axes is involved while the parent is at rest.
    EXPECT_EQ(mbgstate.bodyangv[1][1], -0.7);
    EXPECT_EQ(mbgstate.bodyangv[1][2], 0.0);
}

// The pose is random and the speeds are zero, so each velocity term has to vanish exactly, not
// just within a tolerance. A minus zero passes too, as it compares equal to zero.
TEST_F(ModelTest, AtRestEveryVelocityTermIsZero) {
    std::mt19937 rng(8);
    State s = random_state(rng);
    for (double &x : s.u) x = 0.0;
    init_and_set(s);
    double qdot[27];
    mbqdot(qdot);
    for (double x : qdot) EXPECT_EQ(x, 0.0);
    for (int b = 0; b < 21; ++b)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(mbgstate.bodyvel[b][c], 0.0);
            EXPECT_EQ(mbgstate.bodyangv[b][c], 0.0);
            EXPECT_EQ(mbgstate.comvel[b + 5][c], 0.0);
            EXPECT_EQ(mbglhs.angmom[b][c], 0.0);
            EXPECT_EQ(mbglhs.gyro[b][c], 0.0);
            // Body 0 has no row in the joint velocity table that a state writes.
            if (b > 0) {
                EXPECT_EQ(mbgstate.jntvel[b + 5][c], 0.0);
            }
        }
    for (int g = 0; g < 9; ++g)
        for (int b = 0; b < 21; ++b) EXPECT_EQ(mbglhs.angvprod[g][b], 0.0);
}

TEST_F(ModelTest, StabilisationPullsParametersTowardsUnitLength) {
    struct Case {
        double e[4], gain, w1;
        double qdot[4];  // 3, 4, 5, 26
    };
    // In the first case the length squared is 4, so the term is 2 times (1 - 4) / 4, which is
    // -1.5. With gain 0 the same parameters give no rate.
    const Case cases[] = {
        {{0, 0, 0, 2}, 1.0, 0.0, {0, 0, 0, -1.5}},
        {{0, 0, 0, 2}, 0.0, 0.0, {0, 0, 0, 0}},
        {{0, 0, 0, 1}, 5.0, 1.0, {0.5, 0, 0, 0}},  // unit length: no term
        // A zero parameter vector has no length to restore: no term, no NaN.
        {{0, 0, 0, 0}, 1.0, 1.0, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        testing_support::reset_model();
        State s = rest_state();
        s.q[3] = c.e[0];
        s.q[4] = c.e[1];
        s.q[5] = c.e[2];
        s.q[26] = c.e[3];
        s.u[3] = c.w1;
        // The gain is set after the reset and before the state, because the rates are formed in
        // the state call with the gain found then.
        mbginput.stabvel = c.gain;
        init_and_set(s);
        double qdot[27];
        mbqdot(qdot);
        EXPECT_EQ(qdot[3], c.qdot[0]);
        EXPECT_EQ(qdot[4], c.qdot[1]);
        EXPECT_EQ(qdot[5], c.qdot[2]);
        EXPECT_EQ(qdot[26], c.qdot[3]);
    }
}

TEST_F(ModelTest, StabilisationOfParametersOfAnyMagnitude) {
    // Parameters c s at rest, with |c|^2 = m2 close to 1: the term
    // gain e (1 - |e|^2) / |e|^2 is gain (c / (s m2) - c s) for each
    // component c, a form that neither overflows nor underflows. Lengths
    // whose squares leave the doubles' range give that value too, not NaN
    // (huge) or nothing (tiny). (1, -3, 5, -17) / 18 has components of
    // distinct sizes and alternating signs, and no product of two of them
    // equals a square or another product.
    const int rows[4] = {3, 4, 5, 26};
    // Both sets have unit length: 0.36 + 0.64 = 1, and 1 + 9 + 25 + 289 = 324, the square of 18.
    const double units[2][4] = {{0.6, 0.0, 0.0, 0.8}, {1.0 / 18, -3.0 / 18, 5.0 / 18, -17.0 / 18}};
    for (const auto &unit : units) {
        double m2 = 0.0;
        // The sum of squares is computed because the rounded components may miss 1 by a bit or so,
        // which the tight tolerance below would notice.
        for (const double c : unit) m2 += c * c;
        // The square of 1e200 overflows and that of 1e-200 becomes zero. 1e-160 is the case in
        // between: its square is a denormal number that has already lost most of its digits.
        for (const double s : {1.5, 3.0, 1e200, 0x1p700, 1e-200, 0x1p-700, 1e-160}) {
            SCOPED_TRACE(s);
            testing_support::reset_model();
            State st = rest_state();
            for (int k = 0; k < 4; ++k) st.q[rows[k]] = unit[k] * s;
            mbginput.stabvel = 2.0;
            init_and_set(st);
            double qdot[27];
            mbqdot(qdot);
            for (int k = 0; k < 4; ++k) {
                const double c = unit[k];
                if (c == 0.0) {
                    EXPECT_EQ(qdot[rows[k]], 0.0) << rows[k];
                } else {
                    // A ratio is tested because the results span hundreds of powers of ten. For s
                    // = 1.5 and c = 0.8 the expected rate is 2 (0.8 / 1.5 - 1.2), about -1.33.
                    EXPECT_NEAR(qdot[rows[k]] / (2.0 * (c / (s * m2) - c * s)), 1.0, 1e-15) << rows[k];
                }
            }
        }
    }
}

// With a stored scalar parameter of 2 and unit spin about x the rate is 0.5 times 2, so 1.0.
// Normalised parameters would give 0.5, and a stabilisation term would put -1.5 into entry 26.
TEST_F(ModelTest, RatesForGivenSpeedsUseRawParametersWithoutStabilisation) {
    State s = rest_state();
    s.q[26] = 2.0;
    mbginput.stabvel = 1.0;
    init_and_set(s);
    double speeds[26] = {}, out[27];
    for (int i = 0; i < 26; ++i) speeds[i] = 0.1 * i;
    speeds[3] = 1.0;
    speeds[4] = 0.0;
    speeds[5] = 0.0;
    mbu2qdot(speeds, out);
    EXPECT_EQ(out[3], 1.0);
    EXPECT_EQ(out[4], 0.0);
    EXPECT_EQ(out[5], 0.0);
    EXPECT_EQ(out[26], 0.0);
    for (int i = 0; i < 26; ++i)
        if (i < 3 || i > 5) {
            EXPECT_EQ(out[i], speeds[i]);
        }
    // The same array for speeds and rates.
    double both[27] = {};
    both[3] = 1.0;
    // Input and output may be the same array, so every speed has to be used before its place is
    // overwritten.
    mbu2qdot(both, both);
    EXPECT_EQ(both[3], 1.0);
    EXPECT_EQ(both[26], 0.0);
}

// Setting the gain does not mark the state as changed. Repeating the same state runs no level and
// leaves the old rates; a new time forces the velocity level, which then gives the -1.5 of gain 1
// at length 2.
TEST_F(ModelTest, NewGainReachesRatesOnlyWithTheNextChangedState) {
    State s = rest_state();
    s.q[26] = 2.0;
    init_and_set(s);
    mbginput.stabvel = 1.0;
    set_state(s);
    double qdot[27];
    mbqdot(qdot);
    EXPECT_EQ(qdot[26], 0.0);
    s.t = 1.0;
    set_state(s);
    mbqdot(qdot);
    EXPECT_EQ(qdot[26], -1.5);
}

TEST_F(ModelTest, StateFormulasHoldBitForBit) {
    // Parameters off unit length (normalised copy and stored values differ)
    // and a nonzero gain; every table below is checked against its formula,
    // summed left to right as written, from the tables it is formed from.
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> d(0.91, 1.09);
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        testing_support::reset_model();
        State s = random_state(rng);
        // The length stays between 0.91 and 1.09, inside the range that is accepted without an
        // error, and the gain falls between 0.64 and 1.36.
        const double scale = d(rng), gain = 4.0 * d(rng) - 3.0;
        for (int i : {3, 4, 5, 26}) s.q[i] *= scale;
        mbginput.stabvel = gain;
        init_and_set(s);
        ASSERT_EQ(stored_error(), 0);
        const mbgstate_t &st = mbgstate;
        const auto &in = mbginput;

        // Orientation is built from the normalised copy, while the rates at the end of this test
        // use the stored, unnormalised parameters. Mixing the two up changes the results visibly
        // here.
        const double n1 = st.qnorm[3], n2 = st.qnorm[4], n3 = st.qnorm[5], n4 = st.qnorm[26];
        const double r0[3][3] = {
            {1.0 - 2.0 * (n2 * n2 + n3 * n3), 2.0 * (n1 * n2 - n3 * n4), 2.0 * (n1 * n3 + n2 * n4)},
            {2.0 * (n1 * n2 + n3 * n4), 1.0 - 2.0 * (n1 * n1 + n3 * n3), 2.0 * (n2 * n3 - n1 * n4)},
            {2.0 * (n1 * n3 - n2 * n4), 2.0 * (n2 * n3 + n1 * n4), 1.0 - 2.0 * (n1 * n1 + n2 * n2)}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(st.eulerrot[i][j], r0[i][j]);

        // c_0 = P0 - R_0 btj_0, c_b = c_p + R_p itj_b - R_b btj_b;
        // v_0 = u + R_0 (w_0 x -btj_0), v_b = v_p + R_p (w_p x itj_b) + R_b (w_b x -btj_b).
        for (int b = 0; b < 21; ++b) {
            SCOPED_TRACE(b);
            const int p = mbgtopo.inbody[b];
            const double *w = st.bodyangv[b];
            double arm[3], mbtj[3], tc[3], comv[3];
            // The arm is negated before the cross product, not the product afterwards, to follow
            // the formula as written.
            for (int c = 0; c < 3; ++c) mbtj[c] = -in.btj[b][c];
            mat_vec(st.bodyrot[b], in.btj[b], arm);
            cross3(w, mbtj, comv);
            mat_vec(st.bodyrot[b], comv, tc);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(st.comvel[b + 5][c], comv[c]);
            if (b == 0) {
                for (int c = 0; c < 3; ++c) {
                    // Grouping matters for equality of bits: coordinate and joint vector are added
                    // first, then the rotated arm is subtracted.
                    EXPECT_EQ(st.bodypos[0][c], (s.q[c] + in.itj[0][c]) - arm[c]);
                    EXPECT_EQ(st.bodyvel[0][c], s.u[c] + tc[c]);
                }
                continue;
            }
            double toj[3], jv[3], tj[3];
            mat_vec(st.bodyrot[p], in.itj[b], toj);
            cross3(st.bodyangv[p], in.itj[b], jv);
            mat_vec(st.bodyrot[p], jv, tj);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(st.jntvel[b + 5][c], jv[c]);
                // Starts from the parent's stored result, so an error in one body is reported
                // there and not again for all bodies further out.
                EXPECT_EQ(st.bodypos[b][c], st.bodypos[p][c] + toj[c] - arm[c]);
                EXPECT_EQ(st.bodyvel[b][c], st.bodyvel[p][c] + tj[c] + tc[c]);
            }
        }

        // syscm = (1/M) sum_b m_b c_b, the sum in body order.
        double sum[3] = {0.0, 0.0, 0.0};
        for (int b = 0; b < 21; ++b)
            for (int c = 0; c < 3; ++c) sum[c] = sum[c] + in.mass[b] * st.bodypos[b][c];
        // The mean is the sum times the reciprocal of the mass. Dividing the sum by the mass can
        // round differently and would fail here.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(st.syscm[c], (1.0 / in.totmass) * sum[c]);

        // Rates from the stored parameters, plus e f with f = gain (1 - n^2) / n^2.
        const double e1 = s.q[3], e2 = s.q[4], e3 = s.q[5], e4 = s.q[26];
        const double w1 = s.u[3], w2 = s.u[4], w3 = s.u[5];
        const double nn = e1 * e1 + e2 * e2 + e3 * e3 + e4 * e4;
        const double f = gain * (1.0 - nn) / nn;
        double qdot[27];
        mbqdot(qdot);
        // Terms are added in this very order; swapping the last two products of the bracket can
        // change the last bit.
        EXPECT_EQ(qdot[3], 0.5 * (e4 * w1 + e2 * w3 - e3 * w2) + e1 * f);
        EXPECT_EQ(qdot[4], 0.5 * (e4 * w2 + e3 * w1 - e1 * w3) + e2 * f);
        EXPECT_EQ(qdot[5], 0.5 * (e4 * w3 + e1 * w2 - e2 * w1) + e3 * f);
        EXPECT_EQ(qdot[26], -0.5 * (e1 * w1 + e2 * w2 + e3 * w3) + e4 * f);
    }
}

// ---- Calling order and change detection ------------------------------------

namespace {

// A copy of the six done flags, taken right after a state call so that the checks read one
// consistent set.
struct Flags {
    int vpk, mm, mmldu, ww, iner, fs0;
};

// Raises all flags beforehand. A flag that is zero afterwards was therefore cleared by the call
// under test, and one still at 1 was left alone.
void set_all_flags() {
    mbginput.vpkdone = mbginput.mmdone = mbginput.mmldudone = 1;
    mbginput.wwdone = mbginput.inerdone = mbginput.fs0done = 1;
}

Flags flags() {
    return {mbginput.vpkdone, mbginput.mmdone,   mbginput.mmldudone,
            mbginput.wwdone,  mbginput.inerdone, mbginput.fs0done};
}

}  // namespace

TEST_F(ModelTest, ChangeDetectionClearsTheFlagsOfTheLevelsThatRan) {
    struct Case {
        std::string name;
        // A plain function pointer is enough because the changes capture nothing.
        void (*change)(State &);
        bool position, velocity;
        bool sticky;  // a NaN stays a change however often it is repeated
    };
    // A new time or any changed coordinate reruns both levels; a changed speed reruns the velocity
    // level alone. Steps of one unit in the last place show that no tolerance is applied, while -0
    // compares equal to +0 and so counts as no change.
    const std::vector<Case> cases = {
        {"same state", [](State &) {}, false, false, false},
        {"only t", [](State &s) { s.t = std::nextafter(s.t, 2.0); }, true, true, false},
        {"only one q", [](State &s) { s.q[17] += 1e-12; }, true, true, false},
        {"only the first q", [](State &s) { s.q[0] = std::nextafter(s.q[0], 1.0); }, true, true, false},
        {"only the scalar parameter", [](State &s) { s.q[26] = std::nextafter(s.q[26], 2.0); }, true, true,
         false},
        {"only one u", [](State &s) { s.u[25] = -s.u[25]; }, false, true, false},
        {"q -0 for +0", [](State &s) { s.q[1] = -0.0; }, false, false, false},
        {"u -0 for +0", [](State &s) { s.u[2] = -0.0; }, false, false, false},
        {"NaN t", [](State &s) { s.t = kNaN; }, true, true, true},
        {"NaN q", [](State &s) { s.q[9] = kNaN; }, true, true, true},
        {"NaN u", [](State &s) { s.u[4] = kNaN; }, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::reset_model();
        State s = rest_state();
        s.t = 0.5;
        s.q[6] = 0.25;
        s.u[25] = 0.75;  // q[1] and u[2] stay +0
        init_and_set(s);
        State changed = s;
        c.change(changed);
        // The second round passes the same values again. An ordinary change is stored by then and
        // is no longer one, but a NaN never equals the stored NaN and reruns its levels.
        for (int repeat = 0; repeat < 2; ++repeat) {
            SCOPED_TRACE(repeat);
            const bool position = c.position && (repeat == 0 || c.sticky);
            const bool velocity = c.velocity && (repeat == 0 || c.sticky);
            set_all_flags();
            // Loads are set by hand in all three tables. They must be cleared by every accepted
            // state call, even one with nothing changed.
            mbgstate.appfrc[4][1] = mbgstate.apptrq[20][2] = mbgstate.apphtrq[25] = 1.0;
            mbginput.callstate = 3;  // accepted after the derivative pass too
            set_state(changed);
            const Flags f = flags();
            // Each check works both ways: the flag must be clear if its level ran and still be 1
            // if it did not.
            EXPECT_EQ(f.vpk == 0, position);
            EXPECT_EQ(f.mm == 0, position);
            EXPECT_EQ(f.mmldu == 0, position);
            EXPECT_EQ(f.ww == 0, position);
            EXPECT_EQ(f.iner == 0, velocity);
            // This flag is cleared in every case, as the loads it depends on are reset each time.
            EXPECT_EQ(f.fs0, 0);
            EXPECT_EQ(mbginput.callstate, 2);
            EXPECT_EQ(mbgstate.appfrc[4][1], 0.0);
            EXPECT_EQ(mbgstate.apptrq[20][2], 0.0);
            EXPECT_EQ(mbgstate.apphtrq[25], 0.0);
            EXPECT_EQ(stored_error(), 0);
        }
        // The stored state follows the levels that ran.
        const State &qfrom = c.position ? changed : s;
        const State &ufrom = c.velocity ? changed : s;
        // Bytes are compared because == cannot tell -0 from +0 and fails on NaN. In the -0 cases
        // the stored value has to remain +0, since nothing was copied.
        for (int i = 0; i < 27; ++i) EXPECT_EQ(std::memcmp(&mbgstate.q[i], &qfrom.q[i], 8), 0) << i;
        for (int i = 0; i < 26; ++i) EXPECT_EQ(std::memcmp(&mbgstate.u[i], &ufrom.u[i], 8), 0) << i;
        EXPECT_EQ(std::memcmp(&mbgstate.statetime, &changed.t, 8), 0);
    }
}

TEST_F(ModelTest, FirstStateAfterInitRunsBothLevelsForTheStoredValues) {
    mbinit();
    set_all_flags();
    // Without a forced first run these values would look unchanged, and the tables would never be
    // formed.
    double q[27] = {}, u[26] = {};  // equal to the zeroed stored state
    mbstate(0.0, q, u);
    const Flags f = flags();
    // All six flags started at 1, so a sum of zero means that each was cleared.
    EXPECT_EQ(f.vpk + f.mm + f.mmldu + f.ww + f.iner + f.fs0, 0);
    // The zero parameter vector was reported and taken as the identity.
    EXPECT_EQ(stored_error(), 14);
    EXPECT_EQ(mbgstate.eulerrot[2][2], 1.0);
    // A changed parameter forces it again, with the same t, q and u.
    testing_support::reset_model();
    const State s = rest_state();
    init_and_set(s);
    mbginput.mass[3] = 0.5;
    // Initialising again must discard the memory of the last state, because the tables formed with
    // the old mass no longer apply.
    mbinit();
    set_all_flags();
    set_state(s);
    EXPECT_EQ(flags().vpk, 0);
    EXPECT_EQ(flags().iner, 0);
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(ModelTest, StateBeforeInitIsRefusedWithoutEffect) {
    const State s = rest_state();
    // Marks in the loads, the time and the flags, with values a completed call would overwrite,
    // show that the refused call touches nothing.
    mbgstate.appfrc[0][0] = 2.0;
    mbgstate.statetime = 7.0;
    mbginput.vpkdone = mbginput.fs0done = 1;
    set_state(s);
    EXPECT_EQ(stored_error(), 22);
    EXPECT_EQ(stored_routine(), 8);
    EXPECT_EQ(mbginput.callstate, 0);
    EXPECT_EQ(mbgstate.appfrc[0][0], 2.0);
    EXPECT_EQ(mbgstate.statetime, 7.0);
    // The passed state holds 1 here, so a zero proves that the coordinates were not copied.
    EXPECT_EQ(mbgstate.q[26], 0.0);
    EXPECT_EQ(mbginput.vpkdone, 1);
    EXPECT_EQ(mbginput.fs0done, 1);
}

TEST_F(ModelTest, UnspecifiedPrescribedFlagIsReportedOnTheFirstStateOnly) {
    // The first, a middle and the last axis, so that a loop over the flags that stops early or
    // starts late is noticed.
    for (int axis : {0, 12, 25}) {
        SCOPED_TRACE(axis);
        testing_support::reset_model();
        mbginput.presstat[axis] = 1;
        const State s = rest_state();
        init_and_set(s);
        EXPECT_EQ(stored_error(), 31);
        EXPECT_EQ(stored_routine(), 8);
        // The error is a report and not a refusal: the state is stored and the calling state
        // advances.
        EXPECT_EQ(mbginput.callstate, 2);
        mbclearerr();
        // The flag is still unspecified, and the time is changed so that the call really runs. The
        // absence of an error shows that the report belongs to the first state after initialising.
        State later = s;
        later.t = 1.0;
        set_state(later);
        EXPECT_EQ(stored_error(), 0);
    }
}

TEST_F(ModelTest, FarFromNormalParametersAreReportedAndNormalised) {
    struct Case {
        double e4, e1;
        int error;
    };
    // Lengths from 0.9 to 1.1 pass, both ends included; 0.8999 and 1.1001 are reported. NaN fails
    // both comparisons and so is not reported.
    const Case cases[] = {
        {2.0, 0.0, 14},    {0.0, 0.0, 14},    {0.9, 0.0, 0},  {1.1, 0.0, 0},
        {0.0, 0.8999, 14}, {0.0, 1.1001, 14}, {kNaN, 0.0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.e4 + 10 * c.e1);
        testing_support::reset_model();
        State s = rest_state();
        s.q[26] = c.e4;
        s.q[3] = c.e1;
        init_and_set(s);
        EXPECT_EQ(stored_error(), c.error);
        if (c.error != 0) {
            EXPECT_EQ(stored_routine(), 8);
        }
        // The stored coordinate keeps the caller's bits. The normalised value goes to the separate
        // qnorm copy.
        EXPECT_TRUE(std::memcmp(&mbgstate.q[26], &c.e4, 8) == 0);  // caller's value kept
        if (std::isnan(c.e4)) continue;
        const double n = std::sqrt(c.e1 * c.e1 + c.e4 * c.e4);
        // A zero vector has no direction and is replaced by the identity, whose scalar parameter
        // is 1.
        EXPECT_NEAR(mbgstate.qnorm[26], n == 0 ? 1.0 : c.e4 / n, 2e-16);
        // With a scalar part alone, normalising gives exactly 1 whatever the length, so the
        // orientation can be compared without a tolerance.
        if (c.e1 == 0.0) {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) EXPECT_EQ(mbgstate.eulerrot[i][j], i == j ? 1.0 : 0.0);
        }
        // Tested only when the position level runs.
        mbclearerr();
        State faster = s;
        // A new speed leaves the position level idle. The parameters are as far from unit length
        // as before, yet no second error appears.
        faster.u[7] = 1.0;
        set_state(faster);
        EXPECT_EQ(stored_error(), 0);
    }
}

// Parameters (0, 0, 3, 4) have length 5 and become 0.6 and 0.8. Both entry points normalise alike;
// they differ in that mbnrmsterr reports a length far from 1 under the routine number it is given.
TEST_F(ModelTest, NormalisingCopiesAndScalesTheParameters) {
    double y[27], out[27];
    for (int i = 0; i < 27; ++i) y[i] = 0.5 + i;
    y[3] = 0.0;
    y[4] = 0.0;
    y[5] = 3.0;
    y[26] = 4.0;
    mbnormst(y, out);
    EXPECT_EQ(stored_error(), 0);  // length 5, never reported
    EXPECT_EQ(out[3], 0.0);
    EXPECT_EQ(out[4], 0.0);
    EXPECT_DOUBLE_EQ(out[5], 0.6);
    EXPECT_DOUBLE_EQ(out[26], 0.8);
    for (int i = 0; i < 26; ++i)
        if (i < 3 || i > 5) {
            EXPECT_EQ(out[i], y[i]);
        }
    // In place, and with a routine number to report under.
    mbnrmsterr(y, y, 40);
    EXPECT_DOUBLE_EQ(y[5], 0.6);
    EXPECT_DOUBLE_EQ(y[26], 0.8);
    EXPECT_EQ(stored_error(), 14);
    EXPECT_EQ(stored_routine(), 40);
    double zero[27] = {};
    mbnormst(zero, zero);
    EXPECT_EQ(zero[26], 1.0);
    // All four parameters nonzero, length 10: each is divided by it.
    y[3] = 2.0;
    y[4] = -4.0;
    y[5] = 4.0;
    y[26] = -8.0;
    mbnormst(y, out);
    const double expect[4] = {0.2, -0.4, 0.4, -0.8};
    const int at[4] = {3, 4, 5, 26};
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(out[at[k]], expect[k]) << at[k];
}

TEST_F(ModelTest, NormalisingSumsTheSquaresInTheirOrder) {
    // l = sqrt(((y3^2 + y4^2) + y5^2) + y26^2), then each parameter times
    // 1 / l; the random vectors include some where another order of the
    // sum gives other bits.
    std::mt19937 rng(18);
    std::uniform_real_distribution<double> d(-2.0, 2.0);
    // Counts the vectors for which the two orders of summation disagree. If there were hardly any,
    // the comparison below could not tell the orders apart.
    int told_apart = 0;
    for (int trial = 0; trial < 200; ++trial) {
        double y[27] = {}, out[27];
        for (int i : {3, 4, 5, 26}) y[i] = d(rng);
        const double sq[4] = {y[3] * y[3], y[4] * y[4], y[5] * y[5], y[26] * y[26]};
        const double len = std::sqrt(((sq[0] + sq[1]) + sq[2]) + sq[3]);
        const double other = std::sqrt(sq[0] + (sq[1] + (sq[2] + sq[3])));
        told_apart += len != other;
        mbnormst(y, out);
        // Multiplying by the rounded reciprocal is part of what is tested; y / len would give
        // other bits for some vectors.
        for (int i : {3, 4, 5, 26}) EXPECT_EQ(out[i], y[i] * (1.0 / len)) << trial << " " << i;
    }
    // Guards the test itself: more than 10 of the 200 vectors must be able to reveal a changed
    // order.
    EXPECT_GT(told_apart, 10);
}

TEST_F(ModelTest, NormalisingParametersOfAnyMagnitude) {
    // A quarter turn about x, (sin 45, 0, 0, cos 45), and the rotation of
    // (1, -3, 5, -17) / 32, whose components differ in size and alternate in
    // sign so that none can stand for another, at lengths whose squares
    // overflow or underflow: the same unit parameters, error 14 for the
    // length far from 1, and every other coordinate copied as it is. A power
    // of two scales exactly, so those give the bits of the ordinary length;
    // other lengths agree to the rounding.
    const double rotations[2][4] = {{1.0, 0.0, 0.0, 1.0}, {1.0 / 32, -3.0 / 32, 5.0 / 32, -17.0 / 32}};
    const int rows[4] = {3, 4, 5, 26};
    for (const auto &e : rotations) {
        double unit[27] = {};
        for (int i = 0; i < 4; ++i) unit[rows[i]] = e[i];
        // The reference is normalised at ordinary size, and in place, before any extreme factor is
        // applied.
        mbnormst(unit, unit);
        // Besides lengths whose squares leave the range, the list has the smallest denormal and a
        // value close to the largest double, where even the reciprocal of the length can leave the
        // range.
        for (const double s : {0x1p-600, 0x1p600, 1e-200, 1e200, 1e-160, 4.9e-324, 1.7e308}) {
            SCOPED_TRACE(s);
            if (e[1] != 0.0 && s == 4.9e-324) continue;  // a 32nd of it is no double
            double y[27], out[27];
            // Every entry gets a distinct value first, so that a coordinate copied to the wrong
            // place shows; the four parameter rows are overwritten next.
            for (int i = 0; i < 27; ++i) y[i] = 0.125 * (i + 1);
            for (int i = 0; i < 4; ++i) y[rows[i]] = e[i] * s;
            mbclearerr();
            mbnrmsterr(y, out, 8);
            EXPECT_EQ(stored_error(), 14);
            EXPECT_EQ(stored_routine(), 8);
            for (int i : rows) {
                EXPECT_NEAR(out[i], unit[i], 2e-16) << i;
                // The two logarithms agree just for powers of two. For 1e200 the integer exponent
                // is 664 but the logarithm about 664.4, so there the tolerance above has to do.
                if (std::ilogb(s) == std::log2(s)) {
                    EXPECT_EQ(out[i], unit[i]) << i;
                }
            }
            for (int i = 0; i < 27; ++i) {
                if (i != 3 && i != 4 && i != 5 && i != 26) {
                    EXPECT_EQ(out[i], y[i]) << i;
                }
            }
        }
    }
}

TEST_F(ModelTest, RateQueriesFollowTheCallingOrder) {
    double out[27], speeds[26] = {};
    // The 9 is a mark: it must survive the refused calls.
    for (double &x : out) x = 9.0;
    // No state has been stored yet, so each of the three queries is refused with error 23 under
    // its own routine number. The error is cleared in between so that the next one is recorded
    // afresh.
    mbqdot(out);
    EXPECT_EQ(stored_error(), 23);
    EXPECT_EQ(stored_routine(), 63);
    mbclearerr();
    mbu2qdot(speeds, out);
    EXPECT_EQ(stored_routine(), 64);
    mbclearerr();
    mbpsstate(nullptr);
    EXPECT_EQ(stored_routine(), 9);
    mbclearerr();
    EXPECT_EQ(out[0], 9.0);

    init_and_set(rest_state());
    mbpsstate(nullptr);
    EXPECT_EQ(stored_error(), 0);
    // The calling state is set by hand, which tests the order check alone without running a
    // derivative pass.
    mbginput.callstate = 3;  // after the derivative pass
    mbqdot(out);
    mbu2qdot(speeds, out);
    EXPECT_EQ(stored_error(), 0);
    mbpsstate(nullptr);
    EXPECT_EQ(stored_error(), 23);
    EXPECT_EQ(stored_routine(), 9);
}

TEST_F(ModelTest, RateQueriesAtEveryCallingState) {
    // mbqdot and mbu2qdot need a stored state (2, or 3 after the derivative
    // pass); mbpsstate only 2. A refusal writes nothing.
    std::mt19937 rng(16);
    const State s = random_state(rng);
    init_and_set(s);
    double expect[27];
    // Reference rates, taken while the model is in its regular calling state.
    mbqdot(expect);
    for (int cs = 0; cs <= 3; ++cs) {
        SCOPED_TRACE(cs);
        // States 0 and 1, before and after initialising, hold no usable rates; 2 and 3 do.
        const bool stored = cs >= 2;
        double speeds[26], out[27];
        for (int i = 0; i < 26; ++i) speeds[i] = s.u[i];
        struct Call {
            int routine;
            bool accepted;
            std::function<void(double *)> run;
        };
        const Call calls[] = {
            {63, stored, [](double *o) { mbqdot(o); }},
            {64, stored, [&speeds](double *o) { mbu2qdot(speeds, o); }},
            {9, cs == 2, [](double *) { mbpsstate(nullptr); }},
        };
        for (const Call &c : calls) {
            mbclearerr();
            // Just the calling state is varied. The stored data stay valid throughout, so a
            // refusal can come from the order check and from nothing else.
            mbginput.callstate = cs;
            for (double &x : out) x = 9.0;
            c.run(out);
            EXPECT_EQ(stored_error(), c.accepted ? 0 : 23) << c.routine;
            EXPECT_EQ(stored_routine(), c.accepted ? 0 : c.routine);
            // Queries must not move the calling state, whether they are accepted or refused.
            EXPECT_EQ(mbginput.callstate, cs);
            // This routine gets no output array here, so out still holds the marks and there is
            // nothing to compare.
            if (c.routine == 9) continue;
            // Without stabilisation the rates for the stored speeds are the stored rates.
            for (int i = 0; i < 27; ++i) EXPECT_EQ(out[i], c.accepted ? expect[i] : 9.0) << c.routine << " " << i;
        }
    }
}

TEST_F(ModelTest, StateRoutinesStayWithinTheirArrays) {
    // Coordinates 27 entries, speeds 26: each argument ends at an
    // inaccessible page, so an access past its last entry faults.
    using testing_support::EdgeArray;
    std::mt19937 rng(17);
    const State s = random_state(rng);
    // Rates and normalised coordinates have 27 entries as well, because they include the fourth
    // parameter, while the speeds have 26. Confusing the two sizes would run into the closed page.
    EdgeArray<27> q, rates, normed;
    EdgeArray<26> u;
    for (int i = 0; i < 27; ++i) q[i] = s.q[i];
    for (int i = 0; i < 26; ++i) u[i] = s.u[i];
    mbinit();
    mbstate(s.t, q.data(), u.data());
    EXPECT_EQ(stored_error(), 0);
    EXPECT_EQ(std::memcmp(mbgstate.q, s.q, sizeof s.q), 0);
    EXPECT_EQ(std::memcmp(mbgstate.u, s.u, sizeof s.u), 0);
    mbqdot(rates.data());
    EXPECT_EQ(std::memcmp(rates.data(), mbglhs.qdot, sizeof mbglhs.qdot), 0);
    // The stored speeds give the stored rates bit for bit, because the gain is zero here and the
    // rates contain no stabilisation term.
    mbu2qdot(u.data(), rates.data());
    EXPECT_EQ(std::memcmp(rates.data(), mbglhs.qdot, sizeof mbglhs.qdot), 0);
    mbnormst(q.data(), normed.data());
    EXPECT_EQ(std::memcmp(normed.data(), mbgstate.qnorm, sizeof mbgstate.qnorm), 0);
    // In place, with the array ending at the closed page. The random parameters are close enough
    // to unit length that no error is reported.
    mbnrmsterr(q.data(), q.data(), 8);
    EXPECT_EQ(std::memcmp(q.data(), mbgstate.qnorm, sizeof mbgstate.qnorm), 0);
    EXPECT_EQ(stored_error(), 0);
}

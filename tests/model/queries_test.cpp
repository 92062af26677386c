// Point and body queries: positions, velocities, orientations, transforms and
// point partials against the stored state and independent derivatives.
#include <cmath>
#include <cstring>
#include <random>

#include "edge_array.h"
#include "fixture.h"
#include "kinematics_util.h"

using namespace kin_test;
using testing_support::random_state;
using testing_support::State;
using testing_support::stored_error;
using testing_support::stored_routine;

namespace {

// Draws three independent coordinates between -0.05 and 0.05. Each call advances the generator, so
// the points a test sees depend on its seed and on the order of its draws.
void random_point(std::mt19937 &rng, double p[3]) {
    std::uniform_real_distribution<double> d(-0.05, 0.05);
    for (int c = 0; c < 3; ++c) p[c] = d(rng);
}

}  // namespace

// Body -1 stands for the ground. Its answers are compared exactly: a point is its own position,
// velocities are zero and the orientation is the identity, so no rounding may enter.
TEST_F(ModelTest, GroundQueries) {
    std::mt19937 rng(41);
    init_and_set(random_state(rng));
    double p[3] = {0.1, -0.2, 0.3}, out[3], r[3][3];
    mbpos(-1, p, out);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], p[c]);
    mbvel(-1, p, out);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], 0.0);
    mbangvel(-1, out);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], 0.0);
    mborient(-1, r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(r[i][j], i == j ? 1.0 : 0.0);
    mbtrans(-1, p, -1, out);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], p[c]);
    // The ground has no speeds: zeros, without the partial-velocity pass.
    for (int i = 0; i < 26; ++i) {
        // Filled with 9 beforehand, so a call that returned without writing its zeros would fail
        // the checks below.
        double lin[3] = {9, 9, 9}, ang[3] = {9, 9, 9};
        mbrel2cart(i, -1, p, lin, ang);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(lin[c], 0.0);
            EXPECT_EQ(ang[c], 0.0);
        }
    }
    // The pass that fills the partial tables sets this flag to 1, so a zero after 26 calls shows
    // that none of them started it.
    EXPECT_EQ(mbginput.vpkdone, 0);
    EXPECT_EQ(stored_error(), 0);
}

// Points are given from the body's mass centre in the body's own axes, so the zero vector must
// return the stored centre position and velocity exactly.
TEST_F(ModelTest, PositionsOfMassCentresAndOfTheBaseJoint) {
    std::mt19937 rng(42);
    const State s = random_state(rng);
    init_and_set(s);
    double zero[3] = {0, 0, 0}, out[3];
    for (int b = 0; b < 21; ++b) {
        mbpos(b, zero, out);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], mbgstate.bodypos[b][c]);
        mbvel(b, zero, out);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], mbgstate.bodyvel[b][c]);
    }
    double joint0[3];
    // Copied first because the next call writes its result over the point, which would otherwise
    // overwrite the model's own joint vector.
    mbvcopy(mbginput.btj[0], joint0);
    mbpos(0, joint0, joint0);  // in place
    // The first three coordinates slide the base along the ground axes, so its joint point sits at
    // the ground-side vector plus q[0..2], whatever the base's orientation.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(joint0[c], mbginput.itj[0][c] + s.q[c], 1e-15);
    // Every joint point seen from both of its bodies.
    for (int b = 1; b < 21; ++b) {
        double from_parent[3], from_body[3];
        // A joint point is stored twice: itj[b] from the mass centre of the inboard body and
        // btj[b] from that of body b. For joint 3 the first is read in body 1 and the second in
        // body 3, and both must land on one ground position.
        mbpos(mbgtopo.inbody[b], mbginput.itj[b], from_parent);
        mbpos(b, mbginput.btj[b], from_body);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(from_parent[c], from_body[c], 1e-15) << "joint " << b;
    }
}

// Checks velocities against positions alone: all 21 points are differenced together along the
// motion of the state, giving 63 numbers. The mbvel calls afterwards store no state of their own,
// so they count on the model standing at s again once the differencing is done.
TEST_F(ModelTest, PointVelocitiesAreDerivativesOfPointPositions) {
    std::mt19937 rng(43);
    mbinit();
    for (int trial = 0; trial < 10; ++trial) {
        const State s = random_state(rng);
        double pts[21][3];
        for (auto &p : pts) random_point(rng, p);
        double fd[63];
        central_difference(
            s, 1e-6, 63,
            [&pts](double *out) {
                // Body b fills entries 3b to 3b+2, so body 7 has 21 to 23; the comparison below
                // reads fd with the same layout.
                for (int b = 0; b < 21; ++b) mbpos(b, pts[b], out + 3 * b);
            },
            fd);
        for (int b = 0; b < 21; ++b) {
            double v[3];
            mbvel(b, pts[b], v);
            // With a step of 1e-6 the rounding of positions of order one contributes about 1e-16 /
            // 1e-6 = 1e-10 and the truncation scales with 1e-12, so 1e-8 leaves room for both.
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], fd[3 * b + c], 1e-8) << "body " << b;
        }
        // Output in the input's place.
        double p[3] = {pts[7][0], pts[7][1], pts[7][2]}, v[3];
        mbvel(7, pts[7], v);
        // All three input components have to be used before the first output is written: each
        // velocity component depends on the whole point, so an early store would spoil the later
        // ones.
        mbvel(7, p, p);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c], v[c]);
    }
    EXPECT_EQ(stored_error(), 0);
}

// Both queries hand out table entries unchanged, hence the exact comparison. The angular velocity
// is in the body's own axes, not the ground's.
TEST_F(ModelTest, OrientationAndAngularVelocityQueries) {
    std::mt19937 rng(44);
    init_and_set(random_state(rng));
    for (int b = 0; b < 21; ++b) {
        double r[3][3], w[3];
        mborient(b, r);
        mbangvel(b, w);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(w[i], mbgstate.bodyangv[b][i]);
            for (int j = 0; j < 3; ++j) EXPECT_EQ(r[i][j], mbgstate.bodyrot[b][i][j]);
        }
    }
}

// Covers all 22 x 22 pairs of frames, the ground included, against a route that always passes
// through ground axes.
TEST_F(ModelTest, TransformsBetweenBodyAxes) {
    std::mt19937 rng(45);
    init_and_set(random_state(rng));
    const double v[3] = {0.3, -1.2, 0.7};
    for (int from = -1; from < 21; ++from)
        for (int to = -1; to < 21; ++to) {
            // A fresh copy for each pair, since the in-place call at the end of the loop body
            // overwrites it.
            double in[3] = {v[0], v[1], v[2]}, out[3], g[3], expect[3];
            mbtrans(from, in, to, out);
            // Through the ground with general products.
            if (from < 0) {
                for (int c = 0; c < 3; ++c) g[c] = v[c];
            } else {
                // bodyrot[from] turns body components into ground components; its transpose, used
                // for the target below, goes the other way.
                mat_vec(mbgstate.bodyrot[from], v, g);
            }
            if (to < 0) {
                for (int c = 0; c < 3; ++c) expect[c] = g[c];
            } else {
                mat_t_vec(mbgstate.bodyrot[to], g, expect);
            }
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], expect[c], 1e-14) << from << " " << to;
            // Turning a vector to the ground and back would leave rounding errors, so a transform
            // from a frame to itself has to return its input exactly, not just within the
            // tolerance.
            if (from == to) {
                for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], v[c]);
            }
            mbtrans(from, in, to, in);  // in place
            for (int c = 0; c < 3; ++c) EXPECT_EQ(in[c], out[c]);
        }
    // There and back.
    double a[3] = {1.0, 2.0, -0.5}, b[3];
    mbtrans(13, a, -1, b);
    // The return leg also runs in place, with b as both input and output.
    mbtrans(-1, b, 13, b);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[c], a[c], 1e-14);
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(ModelTest, QuerySumsRunLeftToRight) {
    // Each output component is one sum, formed left to right from the stored
    // tables; a regrouped sum changes the last bits for general states.
    std::mt19937 rng(48);
    init_and_set(random_state(rng));
    for (int b = 0; b < 21; ++b) {
        SCOPED_TRACE(b);
        double p[3];
        random_point(rng, p);
        const auto &r = mbgstate.bodyrot[b];
        const double *c = mbgstate.bodypos[b], *v = mbgstate.bodyvel[b], *w = mbgstate.bodyangv[b];
        // The cross product w x p in body axes. It is formed first and then rotated as a vector;
        // rotating w and p separately would round differently.
        const double t[3] = {w[1] * p[2] - w[2] * p[1], w[2] * p[0] - w[0] * p[2], w[0] * p[1] - w[1] * p[0]};
        // A second body that is never b itself, because the offset 7 is not a multiple of 21; body
        // 20 is paired with 27 % 21 = 6.
        const int o = (b + 7) % 21;
        const auto &ro = mbgstate.bodyrot[o];
        double pos[3], vel[3], to_ground[3], from_ground[3], to_other[3], g[3];
        mbpos(b, p, pos);
        mbvel(b, p, vel);
        mbtrans(b, p, -1, to_ground);
        mbtrans(-1, p, b, from_ground);
        mbtrans(b, p, o, to_other);
        for (int i = 0; i < 3; ++i) {
            // C++ groups these additions from the left, so the stored centre comes first and the
            // three products are added in turn. Adding the centre last to a finished rotation
            // could change the last bit and fail the exact comparison.
            EXPECT_EQ(pos[i], c[i] + p[0] * r[i][0] + p[1] * r[i][1] + p[2] * r[i][2]);
            EXPECT_EQ(vel[i], v[i] + t[0] * r[i][0] + t[1] * r[i][1] + t[2] * r[i][2]);
            g[i] = p[0] * r[i][0] + p[1] * r[i][1] + p[2] * r[i][2];
            EXPECT_EQ(to_ground[i], g[i]);
            // Row and column indices swap here, because going from ground to body axes uses the
            // transpose.
            EXPECT_EQ(from_ground[i], p[0] * r[0][i] + p[1] * r[1][i] + p[2] * r[2][i]);
        }
        // Needs all three ground components in g, so it runs only after the loop above has
        // finished. It fixes the body-to-body route as two rotations through the ground, not one
        // with a combined matrix.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(to_other[k], g[0] * ro[0][k] + g[1] * ro[1][k] + g[2] * ro[2][k]);
        // The point partial: the table entries, then (ang x point) + lin.
        for (int i = 0; i <= b + 5; ++i) {
            double lin[3], ang[3], x[3];
            mbrel2cart(i, b, p, lin, ang);
            const double *wk = mbglhs.wpk[i][b + 5], *vk = mbglhs.vpk[i][b + 5];
            cross3(wk, p, x);
            for (int j = 0; j < 3; ++j) {
                EXPECT_EQ(ang[j], wk[j]);
                EXPECT_EQ(lin[j], x[j] + vk[j]);
            }
        }
    }
    EXPECT_EQ(stored_error(), 0);
}

// A point's velocity is the sum over all speeds of its partial times the speed. Speeds that do not
// move the body must contribute zeros, so the inner loop runs over all 26 without asking which
// ones matter.
TEST_F(ModelTest, PointPartialsTimesSpeedsGiveThePointMotion) {
    std::mt19937 rng(46);
    mbinit();
    for (int trial = 0; trial < 10; ++trial) {
        const State s = random_state(rng);
        set_state(s);
        for (int b = 0; b < 21; ++b) {
            double p[3];
            random_point(rng, p);
            double lin[3] = {0, 0, 0}, ang[3] = {0, 0, 0};
            for (int i = 0; i < 26; ++i) {
                double l[3], a[3];
                mbrel2cart(i, b, p, l, a);
                for (int c = 0; c < 3; ++c) {
                    lin[c] += l[c] * s.u[i];
                    ang[c] += a[c] * s.u[i];
                }
            }
            double v[3], vb[3], w[3];
            mbvel(b, p, v);
            // mbvel answers in ground axes while the partials are in body axes, so the velocity is
            // turned by the transpose before comparing. The angular velocity is already in body
            // axes.
            mat_t_vec(mbgstate.bodyrot[b], v, vb);
            mbangvel(b, w);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(lin[c], vb[c], 1e-13) << "body " << b;
                EXPECT_NEAR(ang[c], w[c], 1e-13) << "body " << b;
            }
        }
    }
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(ModelTest, PointPartialCases) {
    std::mt19937 rng(47);
    init_and_set(random_state(rng));
    double p[3] = {0.01, 0.02, -0.03}, lin[3], ang[3];
    // Past the body's own frame: zeros without running the pass.
    mbrel2cart(9, 3, p, lin, ang);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(lin[c] + ang[c], 0.0);
    EXPECT_EQ(mbginput.vpkdone, 0);

    // Speed 6 is the pin of joint 1, which carries body 1 itself, so the angular partial is that
    // pin, (0, -1, 0). This is the first call here that needs the tables, and the flag turns to 1.
    mbrel2cart(6, 1, p, lin, ang);
    EXPECT_EQ(mbginput.vpkdone, 1);
    EXPECT_EQ(ang[0], 0.0);
    EXPECT_EQ(ang[1], -1.0);
    EXPECT_EQ(ang[2], 0.0);
    mbrel2cart(0, 0, p, lin, ang);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(ang[c], 0.0);
        // Speed 0 slides the base along the ground's x axis without turning it. Seen in base axes,
        // that unit vector is the first row of the base's rotation matrix.
        EXPECT_EQ(lin[c], mbgstate.bodyrot[0][0][c]);
    }
    // Joint 2 lies on another chain than body 3.
    mbrel2cart(7, 3, p, lin, ang);
    // Speed 7 is below body 3's own frame 8, so the index alone does not rule it out, unlike speed
    // 9 above; the zeros come from the shape of the tree.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(lin[c] + ang[c], 0.0);
    // The linear partial may take the point's place.
    double l2[3];
    // Speed 14 belongs to joint 9, which lies on the chain 7-9-11-13-15-17, so the partial depends
    // on the point and an early overwrite would show.
    mbrel2cart(14, 17, p, l2, ang);
    mbrel2cart(14, 17, p, p, ang);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c], l2[c]);
    EXPECT_EQ(stored_error(), 0);
}

// The expected codes fix the order of the checks: speed index (45), then body number (15), then
// whether a state is stored (23). A call with speed 26 and body 22 must report 45, and a bad body
// without a state must report 15.
TEST_F(ModelTest, QueryArgumentsAreCheckedInOrder) {
    struct Case {
        const char *name;
        void (*call)(double *out);
        int routine, error;
    };
    // Static, so that the lambdas can use them without a capture; only captureless lambdas convert
    // to the plain function pointer in Case.
    static double p[3] = {1, 2, 3}, junk[3];
    const Case before_state[] = {
        {"pos", [](double *o) { mbpos(0, p, o); }, 21, 23},
        {"vel", [](double *o) { mbvel(-1, p, o); }, 22, 23},
        {"orient", [](double *o) { mborient(3, reinterpret_cast<double(*)[3]>(o)); }, 23, 23},
        {"angvel", [](double *o) { mbangvel(20, o); }, 24, 23},
        {"trans", [](double *o) { mbtrans(-1, p, -1, o); }, 25, 23},
        {"rel2cart", [](double *o) { mbrel2cart(0, -1, p, o, junk); }, 59, 23},
        {"pos bad body", [](double *o) { mbpos(21, p, o); }, 21, 15},
        {"vel bad body", [](double *o) { mbvel(-2, p, o); }, 22, 15},
        {"orient bad body", [](double *o) { mborient(21, reinterpret_cast<double(*)[3]>(o)); }, 23, 15},
        {"angvel bad body", [](double *o) { mbangvel(-2, o); }, 24, 15},
        {"trans bad from", [](double *o) { mbtrans(21, p, 0, o); }, 25, 15},
        {"trans bad to", [](double *o) { mbtrans(0, p, 21, o); }, 25, 15},
        {"rel2cart bad body", [](double *o) { mbrel2cart(3, 22, p, o, junk); }, 59, 15},
        {"rel2cart speed 26", [](double *o) { mbrel2cart(26, 22, p, o, junk); }, 59, 45},
        {"rel2cart speed -1", [](double *o) { mbrel2cart(-1, 0, p, o, junk); }, 59, 45},
    };
    for (int stage = 0; stage < 2; ++stage) {
        // Before mbinit, and after mbinit with no state stored yet.
        for (const Case &c : before_state) {
            SCOPED_TRACE(c.name);
            // Cleared for each case, so the code and routine read below come from this call and
            // not from the one before.
            mbclearerr();
            double out[9];
            for (double &x : out) x = 7.0;
            c.call(out);
            EXPECT_EQ(stored_error(), c.error);
            EXPECT_EQ(stored_routine(), c.routine);
            // A refused call must leave its output alone: all nine entries, enough for an
            // orientation, still hold the 7.0 put there.
            for (double x : out) EXPECT_EQ(x, 7.0);
        }
        mbinit();
    }
    // After the derivative pass the queries still answer.
    init_and_set(State{});
    mbclearerr();
    // Set by hand instead of running the derivative pass, so only the calling state differs from
    // that after storing a state.
    mbginput.callstate = 3;
    double out[3];
    mbpos(4, p, out);
    // The highest legal pair: speed 25 is body 20's own joint.
    mbrel2cart(25, 20, p, out, junk);
    EXPECT_EQ(stored_error(), 0);

    // Each query, with a stored state and after the derivative pass, gives
    // the same answer and leaves the calling state as it was.
    const Case answering[] = {
        {"pos", [](double *o) { mbpos(7, p, o); }, 21, 0},
        {"vel", [](double *o) { mbvel(11, p, o); }, 22, 0},
        {"orient", [](double *o) { mborient(3, reinterpret_cast<double(*)[3]>(o)); }, 23, 0},
        {"angvel", [](double *o) { mbangvel(20, o); }, 24, 0},
        {"trans", [](double *o) { mbtrans(5, p, 16, o); }, 25, 0},
        {"rel2cart", [](double *o) { mbrel2cart(12, 16, p, o, o + 3); }, 59, 0},
    };
    std::mt19937 rng(49);
    init_and_set(random_state(rng));
    ASSERT_EQ(stored_error(), 0);
    for (const Case &c : answering) {
        SCOPED_TRACE(c.name);
        double at2[9], at3[9];
        for (double &x : at2) x = 7.0;
        for (double &x : at3) x = 7.0;
        mbginput.callstate = 2;
        c.call(at2);
        EXPECT_EQ(mbginput.callstate, 2);
        mbginput.callstate = 3;
        c.call(at3);
        EXPECT_EQ(mbginput.callstate, 3);
        // Compares all nine entries bit for bit. Both arrays start from the same 7.0, so entries
        // that a three-component query leaves untouched agree too, and the check below shows that
        // something was written.
        EXPECT_EQ(std::memcmp(at2, at3, sizeof at2), 0);
        EXPECT_NE(at3[0], 7.0);
        EXPECT_EQ(stored_error(), 0);
    }
}

TEST_F(ModelTest, QueriesStayWithinTheirArrays) {
    // Every point, vector and result of three entries (nine for an
    // orientation) ends at an inaccessible page, so an access past its last
    // entry faults; the results equal those into ordinary arrays.
    using testing_support::EdgeArray;
    std::mt19937 rng(43);
    init_and_set(random_state(rng));
    EdgeArray<3> point, vec, out, other, third;
    EdgeArray<9> orient;
    random_point(rng, &point[0]);
    random_point(rng, &vec[0]);
    // The ground, the base, a body inside a chain and the last body.
    for (const int body : {-1, 0, 7, 20}) {
        SCOPED_TRACE(body);
        double want[3], want2[3], want3[3], r[3][3];
        mbpos(body, point.data(), out.data());
        mbpos(body, point.data(), want);
        EXPECT_EQ(std::memcmp(out.data(), want, sizeof want), 0);
        mbvel(body, point.data(), out.data());
        mbvel(body, point.data(), want);
        EXPECT_EQ(std::memcmp(out.data(), want, sizeof want), 0);
        mbangvel(body, out.data());
        mbangvel(body, want);
        EXPECT_EQ(std::memcmp(out.data(), want, sizeof want), 0);
        // The nine doubles are viewed as three rows of three, so the last entry of the last row is
        // the one next to the inaccessible page.
        mborient(body, reinterpret_cast<double(*)[3]>(orient.data()));
        mborient(body, r);
        EXPECT_EQ(std::memcmp(orient.data(), r, sizeof r), 0);
        mbtrans(body, vec.data(), 12, out.data());
        mbtrans(body, vec.data(), 12, want);
        EXPECT_EQ(std::memcmp(out.data(), want, sizeof want), 0);
        // Speed 17 lies past the own frames of bodies 0 (5) and 7 (12) but not of body 20 (25), so
        // the loop meets the ground, out-of-range and in-range cases of the partial.
        mbrel2cart(17, body, point.data(), out.data(), other.data());
        mbrel2cart(17, body, point.data(), want, want2);
        EXPECT_EQ(std::memcmp(out.data(), want, sizeof want), 0);
        EXPECT_EQ(std::memcmp(other.data(), want2, sizeof want2), 0);
        double kinetic = 0.0, k2 = 0.0, mass = 0.0, m2 = 0.0;
        // mbmom and mbsys take no body number; they are checked here for their vector and matrix
        // outputs, with the scalars compared by value.
        mbmom(out.data(), other.data(), &kinetic);
        mbmom(want, want2, &k2);
        EXPECT_EQ(std::memcmp(out.data(), want, sizeof want), 0);
        EXPECT_EQ(std::memcmp(other.data(), want2, sizeof want2), 0);
        EXPECT_EQ(kinetic, k2);
        mbsys(&mass, third.data(), reinterpret_cast<double(*)[3]>(orient.data()));
        mbsys(&m2, want3, r);
        EXPECT_EQ(std::memcmp(third.data(), want3, sizeof want3), 0);
        EXPECT_EQ(std::memcmp(orient.data(), r, sizeof r), 0);
        EXPECT_EQ(mass, m2);
    }
    EXPECT_EQ(stored_error(), 0);
}

// Momentum, kinetic energy and mass properties against body sums formed from
// the public queries.
#include <cmath>
#include <random>

#include "fixture.h"
#include "kinematics_util.h"

using namespace kin_test;
using testing_support::random_state;
using testing_support::State;
using testing_support::stored_error;
using testing_support::stored_routine;

namespace {

// Sums the masses straight from the record, so it follows a setter's change and does not rely on
// the stored totmass.
double total_mass() {
    double m = 0.0;
    for (double x : mbginput.mass) m += x;
    return m;
}

// mbmom at the stored state against sums over the bodies of what the
// public queries give, with the masses and inertias of the record.
void expect_momentum_of_the_body_sums() {
    double zero[3] = {0, 0, 0}, c[3], lin[3] = {0, 0, 0}, ang[3] = {0, 0, 0}, t = 0;
    double m_all, j[3][3];
    mbsys(&m_all, c, j);
    for (int b = 0; b < 21; ++b) {
        const double m = mbginput.mass[b];
        double r[3], v[3], w[3], rot[3][3], iw[3], spin[3], rel[3], mv[3], moment[3];
        mbpos(b, zero, r);
        mbvel(b, zero, v);
        mbangvel(b, w);
        mborient(b, rot);
        // The inertia and w are both in body axes, and so is their product; rot then takes it to
        // ground axes, where it can be added to the moment of position and velocity.
        mat_vec(mbginput.iner[b], w, iw);
        mat_vec(rot, iw, spin);
        for (int k = 0; k < 3; ++k) {
            rel[k] = r[k] - c[k];
            mv[k] = m * v[k];
        }
        // The body's full velocity serves here, not the one relative to the mass centre: the sum
        // of m * rel over the bodies is zero, so a velocity common to them adds nothing to the
        // total.
        cross3(rel, mv, moment);
        for (int k = 0; k < 3; ++k) {
            lin[k] += mv[k];
            ang[k] += spin[k] + moment[k];
        }
        t += 0.5 *
             (m * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + w[0] * iw[0] + w[1] * iw[1] + w[2] * iw[2]);
    }
    double l[3], h[3], kinetic;
    mbmom(l, h, &kinetic);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(l[k], lin[k], 1e-14);
        EXPECT_NEAR(h[k], ang[k], 1e-14);
    }
    EXPECT_NEAR(kinetic, t, 1e-14 * t);
    EXPECT_GT(kinetic, 0.0);
}

// mbsys at the stored state against the bodies' central inertias shifted to
// the system mass centre directly; tol bounds the cancellation.
void expect_central_inertia_of_the_body_sums(double tol) {
    double m, c[3], j[3][3];
    mbsys(&m, c, j);
    double expect[3][3] = {}, total = 0.0, sum[3] = {0, 0, 0};
    for (int b = 0; b < 21; ++b) {
        double rot[3][3], ri[3][3], rt[3][3], rir[3][3], zero[3] = {0, 0, 0}, r[3];
        mborient(b, rot);
        mbpos(b, zero, r);
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y) rt[x][y] = rot[y][x];
        // rot * iner * rot transposed turns the body's inertia into ground axes, the axes of r and
        // c and so of the shift term below.
        matmul(rot, mbginput.iner[b], ri);
        matmul(ri, rt, rir);
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = r[k] - c[k];
        const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // Parallel-axis shift: the mass adds d2 on the diagonal, less the products of the offsets.
        // With mass 2 and d = (1, 0, 0), xx gains 2 * (1 - 1) = 0, while yy and zz gain 2 each.
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y)
                expect[x][y] += rir[x][y] + mbginput.mass[b] * ((x == y ? d2 : 0.0) - d[x] * d[y]);
        total += mbginput.mass[b];
        for (int k = 0; k < 3; ++k) sum[k] += mbginput.mass[b] * r[k];
    }
    EXPECT_NEAR(m, total, 1e-15);
    // Divides by the summed mass, so this helper needs a robot with mass; the massless test does
    // not call it.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], sum[k] / total, 1e-15);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) EXPECT_NEAR(j[a][b], expect[a][b], tol);
}

}  // namespace

TEST_F(ModelTest, MomentumAndEnergyAreBodySums) {
    std::mt19937 rng(51);
    mbinit();
    for (int trial = 0; trial < 10; ++trial) {
        set_state(random_state(rng));
        expect_momentum_of_the_body_sums();
    }
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(ModelTest, MassPropertiesFollowTheParametersGiven) {
    // New masses, inertias and lever arms through the setters: both queries
    // must sum what the record holds, not the compiled-in robot.
    std::mt19937 rng(55);
    // The setters put callstate back to 0, so they must come before mbinit; a state stored earlier
    // would no longer be accepted by the queries.
    give_new_parameters(rng);
    mbinit();
    for (int trial = 0; trial < 4; ++trial) {
        set_state(random_state(rng));
        expect_momentum_of_the_body_sums();
        expect_central_inertia_of_the_body_sums(1e-15);
    }
    EXPECT_EQ(stored_error(), 0);
}

// With nothing but the three translation speeds of joint 0, the bodies share one velocity u: the
// momentum must be M u, the moment about the mass centre zero and the energy M |u|^2 / 2.
TEST_F(ModelTest, BaseTranslationAloneMovesEveryBodyAlike) {
    std::mt19937 rng(52);
    State s = random_state(rng);
    for (double &x : s.u) x = 0.0;
    s.u[0] = 0.4;
    s.u[1] = -1.5;
    s.u[2] = 0.25;
    init_and_set(s);
    const double m = total_mass();
    double l[3], h[3], kinetic;
    mbmom(l, h, &kinetic);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(l[k], m * s.u[k], 1e-15);
        EXPECT_NEAR(h[k], 0.0, 1e-15);
    }
    // The squares of 0.4, -1.5 and 0.25 add up to 2.4725, so the energy is 1.23625 times the total
    // mass.
    EXPECT_NEAR(kinetic, 0.5 * m * (0.16 + 2.25 + 0.0625), 1e-14);

    for (double &x : s.u) x = 0.0;
    s.t = 1.0;
    set_state(s);
    mbmom(l, h, &kinetic);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(l[k], 0.0);
        EXPECT_EQ(h[k], 0.0);
    }
    EXPECT_EQ(kinetic, 0.0);
}

TEST_F(ModelTest, CentralInertiaIsSymmetricAndFollowsTheRobot) {
    std::mt19937 rng(53);
    State s = random_state(rng);
    init_and_set(s);
    double m, c[3], j[3][3];
    mbsys(&m, c, j);
    // mbsys must hand back the record's totmass bit for bit, while the fresh sum below is allowed
    // a rounding difference.
    EXPECT_EQ(m, mbginput.totmass);
    EXPECT_NEAR(m, total_mass(), 1e-15);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c[k], mbgstate.syscm[k]);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) EXPECT_EQ(j[a][b], j[b][a]);

    // Against the bodies' central inertias shifted to the system mass
    // centre directly.
    expect_central_inertia_of_the_body_sums(1e-15);

    // Moving the whole robot changes its mass centre, not its inertia.
    s.q[0] += 0.7;
    s.q[1] -= 0.3;
    s.q[2] += 1.1;
    set_state(s);
    double m2, c2[3], j2[3][3];
    mbsys(&m2, c2, j2);
    EXPECT_NEAR(c2[0] - c[0], 0.7, 1e-15);
    EXPECT_NEAR(c2[1] - c[1], -0.3, 1e-15);
    EXPECT_NEAR(c2[2] - c[2], 1.1, 1e-15);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) EXPECT_NEAR(j2[a][b], j[a][b], 2e-14);  // M |c|^2 ~ 6 cancels

    // After the derivative pass, the same answers.
    mbginput.callstate = 3;
    double m3, c3[3], j3[3][3];
    mbsys(&m3, c3, j3);
    // Exact, because nothing but callstate changed between the two calls: state 3 must be answered
    // from the same stored state as 2.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) EXPECT_EQ(j3[a][b], j2[a][b]);
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(ModelTest, MomentumQueriesNeedAStoredState) {
    // The outputs start at 5 so that an untouched one can be told from a result; the 25 below is
    // the sum of five such values.
    double l[3] = {5, 5, 5}, h[3] = {5, 5, 5}, t = 5, m = 5, c[3] = {5, 5, 5}, j[3][3] = {};
    mbmom(l, h, &t);
    EXPECT_EQ(stored_error(), 23);
    EXPECT_EQ(stored_routine(), 19);
    // An error already stored would hide the one from mbsys, so it is cleared first.
    mbclearerr();
    mbsys(&m, c, j);
    EXPECT_EQ(stored_error(), 23);
    EXPECT_EQ(stored_routine(), 20);
    EXPECT_EQ(l[0] + h[2] + t + m + c[1], 25.0);

    // A changed mass asks for mbinit and mbstate again.
    State rest;
    rest.q[26] = 1.0;
    init_and_set(rest);
    mbclearerr();
    mbginput.callstate = 0;  // as the mass setter leaves it
    mbmom(l, h, &t);
    EXPECT_EQ(stored_routine(), 19);
    EXPECT_EQ(l[0], 5.0);

    // Every calling state: a stored state (2, or 3 after the derivative
    // pass) is needed, and a refusal writes nothing.
    double l2[3], h2[3], t2, m2, c2[3], j2[3][3];
    // Undoes the forced 0, so that set_state is accepted without another mbinit.
    mbginput.callstate = 2;
    std::mt19937 rng(56);
    mbclearerr();
    set_state(random_state(rng));
    ASSERT_EQ(stored_error(), 0);
    mbmom(l2, h2, &t2);
    mbsys(&m2, c2, j2);
    for (int cs = 0; cs <= 3; ++cs) {
        SCOPED_TRACE(cs);
        const bool accepted = cs >= 2;
        for (int routine : {19, 20}) {
            // One buffer serves both queries: entries 0 to 2 hold the momentum or the mass centre,
            // 3 to 5 the angular momentum, 6 the energy or the mass, 7 to 15 the nine inertia
            // entries.
            double out[16];
            for (double &x : out) x = 5.0;
            mbclearerr();
            mbginput.callstate = cs;
            if (routine == 19)
                mbmom(out, out + 3, out + 6);
            else
                mbsys(out + 6, out, reinterpret_cast<double(*)[3]>(out + 7));
            EXPECT_EQ(stored_error(), accepted ? 0 : 23) << routine;
            EXPECT_EQ(stored_routine(), accepted ? 0 : routine);
            EXPECT_EQ(mbginput.callstate, cs);
            const double *expect = routine == 19 ? l2 : c2;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], accepted ? expect[k] : 5.0) << routine;
            EXPECT_EQ(out[6], accepted ? (routine == 19 ? t2 : m2) : 5.0) << routine;
            if (routine == 19) {
                for (int k = 0; k < 3; ++k) EXPECT_EQ(out[3 + k], accepted ? h2[k] : 5.0);
            } else {
                // Entry k of the flat matrix is row k / 3, column k % 3: k = 5 compares out[12]
                // with j2[1][2].
                for (int k = 0; k < 9; ++k) EXPECT_EQ(out[7 + k], accepted ? j2[k / 3][k % 3] : 5.0);
            }
        }
    }
}

// The masses are zeroed directly in the record and the inertias stay. The mass centre must come
// out as zero rather than 0 / 0; since the bodies can still spin, angular momentum and energy need
// only be finite.
TEST_F(ModelTest, MasslessRobotGivesFiniteMassProperties) {
    for (double &x : mbginput.mass) x = 0.0;
    std::mt19937 rng(54);
    init_and_set(random_state(rng));
    double m, c[3], j[3][3], l[3], h[3], t;
    mbsys(&m, c, j);
    mbmom(l, h, &t);
    EXPECT_EQ(m, 0.0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(c[k], 0.0);
        EXPECT_EQ(l[k], 0.0);
        EXPECT_TRUE(std::isfinite(h[k]));
        for (int n = 0; n < 3; ++n) EXPECT_TRUE(std::isfinite(j[k][n]));
    }
    EXPECT_TRUE(std::isfinite(t));
}

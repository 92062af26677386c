// Inverse dynamics, residuals and equivalent hinge torques, checked against
// the mass matrix and the force vector of the explicit equations of motion.
#include <algorithm>
#include <cstring>
#include <random>

#include "dynamics_helpers.h"
#include "fixture.h"

using namespace dyn_test;
using testing_support::random_state;
using testing_support::State;
using testing_support::stored_error;

namespace {

class InverseDynamicsTest : public ModelTest {};

Vec26 fulltrq(const Vec26 &accels) {
    Vec26 a = accels, t{};
    double none[1] = {0.0};
    mbfulltrq(a.data(), none, t.data());
    return t;
}

}  // namespace

// mbfulltrq(a) = M a - fs0: zero accelerations give -fs0 and each unit
// acceleration adds its column of the mass matrix.
TEST_F(InverseDynamicsTest, FullTorquesAreMassMatrixTimesAccelerationsLessForces) {
    std::mt19937 rng(41);
    for (int trial = 0; trial < 6; ++trial) {
        testing_support::reset_model();
        init_and_set(random_state(rng));
        if (trial % 2) apply_random_loads(rng);
        const Mat26 m = mass_matrix();
        const Vec26 f = force_vector();
        const Vec26 t0 = fulltrq(Vec26{});
        const double ftol = 1e-12 * (1.0 + max_abs(f.data(), 26));
        for (int r = 0; r < 26; ++r) EXPECT_NEAR(t0[r], -f[r], ftol) << "row " << r;
        const double mtol = 1e-12 * (1.0 + norm_inf(m));
        for (int i = 0; i < 26; ++i) {
            Vec26 e{};
            e[i] = 1.0;
            const Vec26 ti = fulltrq(e);
            for (int r = 0; r < 26; ++r)
                EXPECT_NEAR(ti[r] - t0[r], m.m[r][i], mtol + ftol) << r << "," << i;
        }
        EXPECT_EQ(stored_error(), 0);
        EXPECT_EQ(mbginput.callstate, 2);
    }
}

TEST_F(InverseDynamicsTest, ResidualsOfTheSolvedMotionVanish) {
    std::mt19937 rng(42);
    for (int trial = 0; trial < 6; ++trial) {
        testing_support::reset_model();
        init_and_set(random_state(rng));
        if (trial % 2) apply_random_loads(rng);
        const Mat26 m = mass_matrix();
        const Derivs d = derivs();
        Derivs given = d;
        double res[53], none[1] = {0.0};
        mbresid(given.qdot.data(), given.udot.data(), none, res);
        for (int i = 0; i < 27; ++i) EXPECT_EQ(res[i], 0.0);
        const double tol = 1e-11 * (1.0 + norm_inf(m) * max_abs(d.udot.data(), 26));
        for (int i = 0; i < 26; ++i) EXPECT_NEAR(res[27 + i], 0.0, tol) << "speed " << i;
        EXPECT_EQ(mbginput.callstate, 3);
    }
}

// mbresid measures given derivatives and makes the given accelerations
// current for the acceleration queries.
TEST_F(InverseDynamicsTest, ResidualsOfGivenDerivatives) {
    std::mt19937 rng(43);
    init_and_set(random_state(rng));
    Vec27 qd{};
    Vec26 ud{};
    for (int i = 0; i < 27; ++i) qd[i] = 0.01 * i;
    for (int i = 0; i < 26; ++i) ud[i] = 0.1 - 0.01 * i;
    Vec27 stored{};
    mbqdot(stored.data());
    const Vec26 t = fulltrq(ud);
    double res[53], none[1] = {0.0};
    mbresid(qd.data(), ud.data(), none, res);
    for (int i = 0; i < 27; ++i) EXPECT_EQ(res[i], qd[i] - stored[i]);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(res[27 + i], t[i]);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(mbgrhs.udot[i], ud[i]);
    double alpha[3];
    mbangacc(0, alpha);
    EXPECT_EQ(alpha[0], ud[3]);
    EXPECT_EQ(alpha[1], ud[4]);
    EXPECT_EQ(alpha[2], ud[5]);
    EXPECT_EQ(stored_error(), 0);

    // Only the position gain's status is tested, not the velocity gain's.
    mbginput.stabvelstat = 1;
    mbresid(qd.data(), ud.data(), none, res);
    EXPECT_EQ(stored_error(), 0);
    mbginput.stabposstat = 1;
    mbresid(qd.data(), ud.data(), none, res);
    EXPECT_EQ(stored_error(), 33);
    EXPECT_EQ(testing_support::stored_routine(), 16);
}

// Hinge torques are added to each speed's finished sum over the bodies: the
// required torques drop by exactly the applied ones (mbfulltrq), and the
// equivalent torques rise by exactly them (mbequivht), axis by axis.
TEST_F(InverseDynamicsTest, AppliedHingeTorquesJoinTheFinishedBodySums) {
    std::mt19937 rng(44);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int trial = 0; trial < 4; ++trial) {
        testing_support::reset_model();
        init_and_set(random_state(rng));
        if (trial % 2) {
            double p[3] = {0.02, -0.01, 0.03}, f[3] = {0.4, -0.7, 0.2}, t[3] = {0.05, 0.01, -0.02};
            mbpointf(13, p, f);
            mbbodyt(0, t);
        }
        Vec26 a{};
        for (double &x : a) x = d(rng);
        const Vec26 before = fulltrq(a);
        Vec26 eq_before{};
        mbequivht(eq_before.data());

        Vec26 h{};
        for (double &x : h) x = 3.0 * d(rng);
        for (int axis = 0; axis < 6; ++axis) mbhinget(0, axis, h[axis]);
        for (int j = 1; j < 21; ++j) mbhinget(j, 0, h[j + 5]);
        const Vec26 after = fulltrq(a);
        Vec26 eq_after{};
        mbequivht(eq_after.data());
        ASSERT_EQ(stored_error(), 0);
        for (int r = 0; r < 26; ++r) {
            EXPECT_EQ(after[r], -(h[r] + -before[r])) << "mbfulltrq, speed " << r;
            EXPECT_EQ(eq_after[r], h[r] + eq_before[r]) << "mbequivht, speed " << r;
        }
    }
}

// mbequivht is its defining sum: per speed, the applied hinge force plus,
// over the bodies b = 0, 1, ..., 20 in turn, v.(F + m g) + w.T, to the last
// bit (the bodies that the speed does not move add zeros). Summed from
// body 20 down the bits differ.
TEST_F(InverseDynamicsTest, EquivalentHingeTorquesSumTheBodiesInAscendingOrder) {
    std::mt19937 rng(47);
    bool order_shows = false;
    for (int trial = 0; trial < 4; ++trial) {
        testing_support::reset_model();
        init_and_set(random_state(rng));
        apply_random_loads(rng);
        Vec26 eq{};
        mbequivht(eq.data());
        ASSERT_EQ(stored_error(), 0);
        auto dot = [](const double *a, const double *b) {
            return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        };
        for (int r = 0; r < 26; ++r) {
            for (const bool ascending : {true, false}) {
                double sum = 0.0;
                for (int n = 0; n < 21; ++n) {
                    const int b = ascending ? n : 20 - n;
                    const double *v = mbglhs.vpk[r][b + 5], *w = mbglhs.wpk[r][b + 5];
                    const double *g = mbglhs.framegrav[b == 0 ? 3 : b + 5];
                    double f[3];
                    for (int c = 0; c < 3; ++c) f[c] = mbgstate.appfrc[b][c] + mbginput.mass[b] * g[c];
                    double term = dot(v, f);
                    if (r >= 3) term += dot(w, mbgstate.apptrq[b]);
                    sum += term;
                }
                const double want = mbgstate.apphtrq[r] + sum;
                if (ascending)
                    EXPECT_EQ(std::memcmp(&eq[r], &want, sizeof want), 0) << "speed " << r;
                else
                    order_shows |= std::memcmp(&eq[r], &want, sizeof want) != 0;
            }
        }
    }
    EXPECT_TRUE(order_shows);
}

TEST_F(InverseDynamicsTest, CompanionsOfTheFullTorques) {
    std::mt19937 rng(45);
    init_and_set(random_state(rng));
    apply_random_loads(rng);
    Vec26 a{};
    for (int i = 0; i < 26; ++i) a[i] = 0.2 * std::sin(i);
    const Vec26 full = fulltrq(a);
    Vec26 comp{};
    mbcomptrq(a.data(), comp.data());
    EXPECT_EQ(std::memcmp(full.data(), comp.data(), sizeof comp), 0);
    // 26 zeros, and nothing beyond them.
    struct {
        double v[26], guard = 3.0;
    } mult;
    std::fill(mult.v, mult.v + 26, 3.0);
    double m[2] = {5.0, 6.0};
    mbmulttrq(m, mult.v);
    for (double x : mult.v) EXPECT_EQ(x, 0.0);
    EXPECT_EQ(mult.guard, 3.0);
    EXPECT_EQ(m[0], 5.0);
    EXPECT_EQ(stored_error(), 0);
}

// Equivalent hinge torques: the force vector without the velocity terms.
TEST_F(InverseDynamicsTest, EquivalentHingeTorquesAreTheForceVectorAtRest) {
    std::mt19937 rng(46);
    for (int trial = 0; trial < 4; ++trial) {
        testing_support::reset_model();
        State s = random_state(rng);
        for (double &x : s.u) x = 0.0;
        init_and_set(s);
        if (trial % 2) apply_random_loads(rng);
        Vec26 eq{};
        mbequivht(eq.data());
        const Vec26 f = force_vector();
        const double tol = 1e-12 * (1.0 + max_abs(f.data(), 26));
        for (int r = 0; r < 26; ++r) EXPECT_NEAR(eq[r], f[r], tol) << r;
        if (trial % 2) continue;
        EXPECT_NEAR(eq[0], 0.0, 1e-12);
        EXPECT_NEAR(eq[1], 0.0, 1e-12);
        EXPECT_NEAR(eq[2], -9.8 * mbginput.totmass, 1e-12);

        // At speed the force vector changes, the equivalent torques do not.
        State moving = s;
        for (int i = 0; i < 26; ++i) moving.u[i] = 0.3 * std::cos(i + trial);
        set_state(moving);
        Vec26 eq2{};
        mbequivht(eq2.data());
        for (int r = 0; r < 26; ++r) EXPECT_EQ(eq2[r], eq[r]) << r;
        const Vec26 f2 = force_vector();
        bool differs = false;
        for (int r = 3; r < 26; ++r) differs |= std::fabs(f2[r] - eq2[r]) > 1e-9;
        EXPECT_TRUE(differs);
    }
}

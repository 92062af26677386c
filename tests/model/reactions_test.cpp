// Reaction forces and torques of the tree joints.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>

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

// Each joint carries the whole subtree outboard of it: in ground axes its
// force is the subtree's m (a - g) less the applied forces, and its torque
// about the joint point the matching moment plus each body's rate of change
// of angular momentum less its applied torque. Formed from the public
// queries, independently of the inward sweep.
TEST_F(ReactionsTest, EveryJointBalancesItsWholeSubtree) {
    std::mt19937 rng(55);
    for (int trial = 0; trial < 4; ++trial) {
        testing_support::reset_model();
        init_and_set(random_state(rng));
        apply_random_loads(rng);
        derivs();
        const Reactions r = reactions();
        ASSERT_EQ(stored_error(), 0);

        // Per body, ground axes: mass centre, net force m a - m g - F and the
        // angular-momentum rate R (I alpha + w x I w) - R T.
        double cm[21][3], net[21][3], spin[21][3];
        for (int b = 0; b < 21; ++b) {
            double zero[3] = {0, 0, 0}, a[3], w[3], alpha[3], R[3][3], iner[3][3], m;
            mbpos(b, zero, cm[b]);
            mbacc(b, zero, a);
            mbangvel(b, w);
            mbangacc(b, alpha);
            mborient(b, R);
            mbgetiner(b, iner);
            mbgetmass(b, &m);
            double iw[3], ia[3], gyro[3], body[3], fg[3], tg[3];
            for (int c = 0; c < 3; ++c) {
                iw[c] = iner[c][0] * w[0] + iner[c][1] * w[1] + iner[c][2] * w[2];
                ia[c] = iner[c][0] * alpha[0] + iner[c][1] * alpha[1] + iner[c][2] * alpha[2];
            }
            mbvcross(w, iw, gyro);
            for (int c = 0; c < 3; ++c) body[c] = ia[c] + gyro[c] - mbgstate.apptrq[b][c];
            mbtrans(b, body, -1, tg);
            mbtrans(b, mbgstate.appfrc[b], -1, fg);
            for (int c = 0; c < 3; ++c) {
                net[b][c] = m * (a[c] - mbginput.grav[c]) - fg[c];
                spin[b][c] = tg[c];
            }
        }
        for (int j = 0; j < 21; ++j) {
            double btj[3], pj[3];
            mbgetbtj(j, btj);
            mbpos(j, btj, pj);
            double f[3] = {0, 0, 0}, t[3] = {0, 0, 0}, scale = 1.0;
            for (int b = j; b < 21; ++b) {
                int x = b;
                while (x > j) x = mbgtopo.inbody[x];
                if (x != j) continue;
                double arm[3], lever[3];
                for (int c = 0; c < 3; ++c) arm[c] = cm[b][c] - pj[c];
                mbvcross(arm, net[b], lever);
                for (int c = 0; c < 3; ++c) {
                    f[c] += net[b][c];
                    t[c] += lever[c] + spin[b][c];
                    scale = std::max(scale, std::fabs(net[b][c]));
                }
            }
            double fr[3], tr[3];
            mbtrans(j, const_cast<double *>(r.force[j]), -1, fr);
            mbtrans(j, const_cast<double *>(r.torque[j]), -1, tr);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(fr[c], f[c], 1e-12 * scale) << "joint " << j << " force " << c;
                EXPECT_NEAR(tr[c], t[c], 1e-12 * scale) << "joint " << j << " torque " << c;
            }
        }
    }
}

// A body without children takes nothing from a sum over children: its
// force is m (a - g) less its applied force and its torque the matching
// Newton-Euler torque about the joint point, exactly as written, down to the
// sign of a zero. Body 5 weighs -0 and carries no load, so its force is -0
// in every component where a - g is not negative.
TEST_F(ReactionsTest, ChildlessBodiesAreTheirOwnNewtonEulerBitForBit) {
    std::mt19937 rng(53);
    const State s = random_state(rng);
    mbmass(5, -0.0);
    init_and_set(s);
    apply_random_loads(rng);
    double udot[26];
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (double &x : udot) x = d(rng);
    mbsetudot(udot);
    const Reactions r = reactions();
    ASSERT_EQ(stored_error(), 0);
    bool negative_zero = false;
    for (int b : {5, 6, 17, 18, 20}) {
        const double m = mbginput.mass[b];
        const double *a = mbgrhs.cmaccb[b], *g = mbglhs.framegrav[b + 5];
        const double *alpha = mbgrhs.angaccb[b];
        double btj[3] = {mbginput.btj[b][0], mbginput.btj[b][1], mbginput.btj[b][2]};
        const auto &in = mbginput.iner[b];
        double f[3], t[3], lever[3];
        for (int c = 0; c < 3; ++c) f[c] = m * (a[c] - g[c]) - mbgstate.appfrc[b][c];
        mbvcross(btj, f, lever);
        for (int c = 0; c < 3; ++c) {
            const double ia = in[c][0] * alpha[0] + in[c][1] * alpha[1] + in[c][2] * alpha[2];
            t[c] = ((mbglhs.gyro[b][c] + ia) - mbgstate.apptrq[b][c]) - lever[c];
            negative_zero |= std::signbit(f[c]) && f[c] == 0.0;
        }
        EXPECT_EQ(std::memcmp(r.force[b], f, sizeof f), 0) << "force of body " << b;
        EXPECT_EQ(std::memcmp(r.torque[b], t, sizeof t), 0) << "torque of body " << b;
    }
    EXPECT_TRUE(negative_zero);
}

// The base collects its children's loads as each is finished, the highest
// number first (19, 8, 7, 2, 1): its force and torque are, to the last bit,
// its own Newton-Euler terms plus that running sum of the children's
// results turned into its axes. Summed the other way round the bits differ.
TEST_F(ReactionsTest, BaseSumsItsChildrenInDescendingOrder) {
    std::mt19937 rng(56);
    bool order_shows = false;
    for (int trial = 0; trial < 6; ++trial) {
        testing_support::reset_model();
        init_and_set(random_state(rng));
        apply_random_loads(rng);
        derivs();
        const Reactions r = reactions();
        ASSERT_EQ(stored_error(), 0);

        // A child's force and torque in the base's axes, its torque moved to
        // the base's mass centre.
        auto turned = [&](int c, double cf[3], double ct[3]) {
            int a;
            double sign;
            pin_axis(c, a, sign);
            const int b = (a + 1) % 3, e = (a + 2) % 3;
            const double sp = sign * mbgstate.pinsc[c - 1][0], co = mbgstate.pinsc[c - 1][1];
            double t[3];
            for (const auto &[in, out] : {std::pair{r.force[c], cf}, std::pair{r.torque[c], t}}) {
                out[a] = in[a];
                out[b] = co * in[b] - sp * in[e];
                out[e] = co * in[e] + sp * in[b];
            }
            double arm[3], itj[3];
            mbgetitj(c, itj);
            mbvcross(itj, cf, arm);
            for (int x = 0; x < 3; ++x) ct[x] = t[x] + arm[x];
        };
        const int children[5] = {19, 8, 7, 2, 1};
        for (const bool descending : {true, false}) {
            double fsum[3] = {0, 0, 0}, tsum[3] = {0, 0, 0};
            for (int n = 0; n < 5; ++n) {
                const int c = children[descending ? n : 4 - n];
                double cf[3], ct[3];
                turned(c, cf, ct);
                for (int x = 0; x < 3; ++x) {
                    fsum[x] = n == 0 ? cf[x] : fsum[x] + cf[x];
                    tsum[x] = n == 0 ? ct[x] : tsum[x] + ct[x];
                }
            }
            const double m = mbginput.mass[0];
            const double *a = mbgrhs.cmaccb[0], *g = mbglhs.framegrav[3], *alpha = &mbgrhs.udot[3];
            const auto &in = mbginput.iner[0];
            double f[3], t[3], lever[3], btj[3];
            for (int x = 0; x < 3; ++x) f[x] = (m * (a[x] - g[x]) - mbgstate.appfrc[0][x]) + fsum[x];
            mbgetbtj(0, btj);
            mbvcross(btj, f, lever);
            for (int x = 0; x < 3; ++x) {
                const double ia = in[x][0] * alpha[0] + in[x][1] * alpha[1] + in[x][2] * alpha[2];
                t[x] = (((mbglhs.gyro[0][x] + ia) - mbgstate.apptrq[0][x]) + tsum[x]) - lever[x];
            }
            const bool same = std::memcmp(r.force[0], f, sizeof f) == 0 &&
                              std::memcmp(r.torque[0], t, sizeof t) == 0;
            if (descending)
                EXPECT_TRUE(same) << "trial " << trial;
            else
                order_shows |= !same;
        }
    }
    EXPECT_TRUE(order_shows) << "no state told the two orders apart";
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

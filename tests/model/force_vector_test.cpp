// Force vector: gravity at rest, the effect of every kind of load, the
// defining sum over bodies, momentum and energy balances of the equations
// of motion, the copies into the solver's right-hand side, and laziness.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "fixture.h"

namespace {

using testing_support::random_state;
using testing_support::State;
using testing_support::stored_error;
using testing_support::stored_routine;

constexpr double kEps = 2.220446049250313e-16;

void set(const State &s) { mbstate(s.t, const_cast<double *>(s.q), const_cast<double *>(s.u)); }

struct Vec {
    double v[26];
};

Vec frcmat() {
    Vec f;
    mbfrcmat(f.v);
    return f;
}

void cross(const double a[3], const double b[3], double c[3]) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Ground-axis vector of body b's axes vector v.
void to_ground(int b, const double v[3], double out[3]) {
    const auto &r = mbgstate.bodyrot[b];
    for (int i = 0; i < 3; ++i) out[i] = r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2];
}

double total_mass() {
    double m = 0.0;
    for (int b = 0; b < 21; ++b) m += mbginput.mass[b];
    return m;
}

double potential() {
    double v = 0.0;
    for (int b = 0; b < 21; ++b) v -= mbginput.mass[b] * dot(mbginput.grav, mbgstate.bodypos[b]);
    return v;
}

class ForceVectorTest : public ModelTest {};

TEST_F(ForceVectorTest, GravityAtRest) {
    std::mt19937 rng(41);
    mbinit();
    const double m = total_mass();
    for (int n = 0; n < 5; ++n) {
        State s = random_state(rng);
        for (double &u : s.u) u = 0.0;
        set(s);
        const Vec f = frcmat();
        EXPECT_NEAR(f.v[0], 0.0, 1e-14);
        EXPECT_NEAR(f.v[1], 0.0, 1e-14);
        // The weights pass through the base's rotation and back.
        EXPECT_NEAR(f.v[2], -9.8 * m, 32.0 * kEps * 9.8 * m);

        // Base rotations: moment of the weights about joint 0's point, in
        // body-0 axes.
        double p0[3], mom[3] = {0.0, 0.0, 0.0};
        for (int c = 0; c < 3; ++c) p0[c] = s.q[c] + mbginput.itj[0][c];
        for (int b = 0; b < 21; ++b) {
            double r[3], w[3], t[3];
            for (int c = 0; c < 3; ++c) {
                r[c] = mbgstate.bodypos[b][c] - p0[c];
                w[c] = mbginput.mass[b] * mbginput.grav[c];
            }
            cross(r, w, t);
            for (int c = 0; c < 3; ++c) mom[c] += t[c];
        }
        for (int a = 0; a < 3; ++a) {
            const auto &r0 = mbgstate.bodyrot[0];
            const double along = r0[0][a] * mom[0] + r0[1][a] * mom[1] + r0[2][a] * mom[2];
            EXPECT_NEAR(f.v[3 + a], along, 1e-14);
        }

        // Pins: minus the slope of the potential along the joint angle.
        const double h = 1e-6;
        for (int j = 6; j < 26; ++j) {
            State sp = s, sm = s;
            sp.q[j] += h;
            sm.q[j] -= h;
            set(sp);
            const double vp = potential();
            set(sm);
            const double vm = potential();
            EXPECT_NEAR(f.v[j], -(vp - vm) / (2 * h), 1e-8) << "speed " << j;
        }
    }
}

// fs0 against its definition: applied hinge force minus the projections of
// every body's inertia force and torque, from the model's own tables.
TEST_F(ForceVectorTest, EqualsDefiningSumOverBodies) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    mbinit();
    for (int n = 0; n < 20; ++n) {
        set(random_state(rng, 2.0));
        for (int j = 0; j <= 20; ++j) mbhinget(j, 0, d(rng));
        for (int b = 0; b < 21; ++b) {
            double p[3] = {0.05 * d(rng), 0.05 * d(rng), 0.05 * d(rng)};
            double f[3] = {d(rng), d(rng), d(rng)};
            double t[3] = {0.1 * d(rng), 0.1 * d(rng), 0.1 * d(rng)};
            mbpointf(b, p, f);
            mbbodyt(b, t);
        }
        const Vec f = frcmat();
        for (int r = 0; r < 26; ++r) {
            double s = mbgstate.apphtrq[r], mag = std::fabs(s);
            for (int b = 0; b < 21; ++b) {
                const double *v = mbglhs.vpk[r][b + 5], *w = mbglhs.wpk[r][b + 5];
                double frc[3], trq[3], ia[3];
                const double *g = b == 0 ? mbglhs.framegrav[3] : mbglhs.framegrav[b + 5];
                for (int c = 0; c < 3; ++c)
                    ia[c] = dot(mbginput.iner[b][c], mbglhs.angrem[b]);
                for (int c = 0; c < 3; ++c) {
                    frc[c] = mbgstate.appfrc[b][c] + mbginput.mass[b] * g[c] -
                             mbginput.mass[b] * mbglhs.linrem[b][c];
                    trq[c] = mbgstate.apptrq[b][c] - mbglhs.gyro[b][c] - ia[c];
                }
                s += dot(v, frc) + dot(w, trq);
                for (int c = 0; c < 3; ++c) mag += std::fabs(v[c] * frc[c]) + std::fabs(w[c] * trq[c]);
            }
            // Moments are regrouped about joint points: rounding on the scale
            // of the terms, with room for the levers' own rounding.
            ASSERT_NEAR(f.v[r], s, 256.0 * kEps * mag) << "row " << r;
        }
    }
    EXPECT_EQ(stored_error(), 0);
}

// Solving M udot = fs0 must reproduce the momentum and energy balances:
// the total linear momentum changes by the external forces, the angular
// momentum about the mass centre by their moments, and the kinetic energy by
// the power of every load. Rates from central differences along the motion.
TEST_F(ForceVectorTest, AccelerationsObeyMomentumAndEnergyBalances) {
    std::mt19937 rng(43);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    mbinit();
    for (int n = 0; n < 6; ++n) {
        const State s = random_state(rng, 1.5);
        set(s);
        // Internal hinge torques, point forces and body torques.
        double hinge[21] = {}, pt[21][3], fb[21][3], tb[21][3];
        for (int j = 1; j <= 20; ++j) {
            hinge[j] = 0.05 * d(rng);
            mbhinget(j, 0, hinge[j]);
        }
        for (int b = 0; b < 21; ++b) {
            for (int c = 0; c < 3; ++c) {
                pt[b][c] = 0.05 * d(rng);
                fb[b][c] = 0.5 * d(rng);
                tb[b][c] = 0.02 * d(rng);
            }
            mbpointf(b, pt[b], fb[b]);
            mbbodyt(b, tb[b]);
        }
        const Vec f = frcmat();
        double m[26][26];
        mbmassmat(m);

        // udot by Cholesky.
        double l[26][26] = {}, y[26], udot[26];
        for (int j = 0; j < 26; ++j) {
            double dd = m[j][j];
            for (int k = 0; k < j; ++k) dd -= l[j][k] * l[j][k];
            l[j][j] = std::sqrt(dd);
            for (int i = j + 1; i < 26; ++i) {
                double t = m[i][j];
                for (int k = 0; k < j; ++k) t -= l[i][k] * l[j][k];
                l[i][j] = t / l[j][j];
            }
        }
        for (int i = 0; i < 26; ++i) {
            double t = f.v[i];
            for (int k = 0; k < i; ++k) t -= l[i][k] * y[k];
            y[i] = t / l[i][i];
        }
        for (int i = 25; i >= 0; --i) {
            double t = y[i];
            for (int k = i + 1; k < 26; ++k) t -= l[k][i] * udot[k];
            udot[i] = t / l[i][i];
        }

        // Expected rates at s.
        double qdot[27];
        mbqdot(qdot);
        double lin[3], ang[3], ke;
        mbmom(lin, ang, &ke);
        double fsum[3], msum[3] = {0.0, 0.0, 0.0}, power = 0.0;
        const double mt = total_mass();
        for (int c = 0; c < 3; ++c) fsum[c] = mt * mbginput.grav[c];
        for (int b = 0; b < 21; ++b) {
            double fg[3], tg[3], pg[3], at[3], arm[3], mo[3], vp[3], wxp[3];
            to_ground(b, fb[b], fg);
            to_ground(b, tb[b], tg);
            to_ground(b, pt[b], pg);
            for (int c = 0; c < 3; ++c) {
                fsum[c] += fg[c];
                at[c] = mbgstate.bodypos[b][c] + pg[c] - mbgstate.syscm[c];
            }
            cross(at, fg, mo);
            for (int c = 0; c < 3; ++c) msum[c] += mo[c] + tg[c];
            // Power: force at the point's velocity, torque at the body's rate,
            // and gravity at the mass centre's.
            double wg[3];
            to_ground(b, mbgstate.bodyangv[b], wg);
            cross(wg, pg, wxp);
            for (int c = 0; c < 3; ++c) vp[c] = mbgstate.bodyvel[b][c] + wxp[c];
            power += dot(fg, vp) + dot(tg, wg) +
                     mbginput.mass[b] * dot(mbginput.grav, mbgstate.bodyvel[b]);
            (void)arm;
        }
        for (int j = 1; j <= 20; ++j) power += hinge[j] * s.u[j + 5];

        const double h = 1e-5;
        State sp = s, sm = s;
        for (int i = 0; i < 27; ++i) {
            sp.q[i] = s.q[i] + h * qdot[i];
            sm.q[i] = s.q[i] - h * qdot[i];
        }
        for (int i = 0; i < 26; ++i) {
            sp.u[i] = s.u[i] + h * udot[i];
            sm.u[i] = s.u[i] - h * udot[i];
        }
        double linp[3], angp[3], kep, linm[3], angm[3], kem;
        set(sp);
        mbmom(linp, angp, &kep);
        set(sm);
        mbmom(linm, angm, &kem);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR((linp[c] - linm[c]) / (2 * h), fsum[c], 1e-7);
            EXPECT_NEAR((angp[c] - angm[c]) / (2 * h), msum[c], 1e-7);
        }
        EXPECT_NEAR((kep - kem) / (2 * h), power, 1e-7);
    }
    EXPECT_EQ(stored_error(), 0);
}

// Each load reaches the rows through the partial velocities of its body.
TEST_F(ForceVectorTest, LoadsChangeRowsThroughPartialVelocities) {
    std::mt19937 rng(44);
    mbinit();
    const State s = random_state(rng);
    set(s);
    const Vec base = frcmat();
    const double scale = 256.0 * kEps * (1.0 + *std::max_element(base.v, base.v + 26));

    double p[3] = {0.03, -0.02, 0.04}, f[3] = {0.7, -1.1, 0.4};
    for (int b : {0, 5, 13, 20}) {
        set(s);
        mbpointf(b, p, f);
        const Vec got = frcmat();
        double pxf[3];
        cross(p, f, pxf);
        for (int r = 0; r < 26; ++r) {
            const double want = dot(mbglhs.vpk[r][b + 5], f) + dot(mbglhs.wpk[r][b + 5], pxf);
            EXPECT_NEAR(got.v[r] - base.v[r], want, scale) << "body " << b << " row " << r;
        }
    }

    double t[3] = {0.2, 0.3, -0.1};
    set(s);
    mbbodyt(11, t);
    const Vec gt = frcmat();
    for (int r = 0; r < 26; ++r)
        EXPECT_NEAR(gt.v[r] - base.v[r], dot(mbglhs.wpk[r][16], t), scale) << "row " << r;

    for (int j : {0, 7, 20}) {
        set(s);
        mbhinget(j, j == 0 ? 2 : 0, 0.25);
        const int k = j == 0 ? 2 : j + 5;
        const Vec gh = frcmat();
        for (int r = 0; r < 26; ++r) EXPECT_NEAR(gh.v[r] - base.v[r], r == k ? 0.25 : 0.0, scale);
    }

    // The fourth Euler parameter carries no speed: nothing changes.
    set(s);
    mbhinget(0, 6, 3.0);
    EXPECT_EQ(stored_error(), 0);
    EXPECT_EQ(mbginput.fs0done, 0);
    const Vec ge = frcmat();
    EXPECT_EQ(std::memcmp(&ge, &base, sizeof ge), 0);
}

TEST_F(ForceVectorTest, FormedOncePerStateAndLoadSet) {
    std::mt19937 rng(45);
    mbinit();
    const State s = random_state(rng);
    set(s);
    const Vec first = frcmat();
    ASSERT_EQ(mbginput.fs0done, 1);
    EXPECT_EQ(mbginput.inerdone, 1);
    EXPECT_EQ(mbginput.vpkdone, 1);
    mbglhs.fs0[9] = 42.0;
    EXPECT_EQ(frcmat().v[9], 42.0);

    // The same state again clears only the force vector: it is formed anew
    // from the velocity terms already there (poisoned here).
    set(s);
    EXPECT_EQ(mbginput.fs0done, 0);
    EXPECT_EQ(mbginput.inerdone, 1);
    const double saved = mbglhs.linrem[9][1];
    mbglhs.linrem[9][1] = saved + 1.0;
    const Vec poisoned = frcmat();
    EXPECT_NE(poisoned.v[14], first.v[14]);
    mbglhs.linrem[9][1] = saved;

    // A load after the force vector is taken into the next demand.
    set(s);
    frcmat();
    mbhinget(9, 0, 1.0);
    EXPECT_EQ(mbginput.fs0done, 0);
    EXPECT_NEAR(frcmat().v[14], first.v[14] + 1.0, 1e-15);

    // A refused load and a load on the ground leave the flag set.
    double p[3] = {0, 0, 0}, f[3] = {1, 1, 1};
    mbpointf(-1, p, f);
    mbbodyt(-1, f);
    mbhinget(9, 1, 1.0);
    EXPECT_EQ(mbginput.fs0done, 1);
}

// The per-body tables the pass leaves: m (linrem - g) - appfrc and
// gyro + I angrem - apptrq (the base has no angrem), from the model's own
// velocity terms and loads.
TEST_F(ForceVectorTest, LeavesEveryBodysInertiaForceAndTorque) {
    std::mt19937 rng(47);
    mbinit();
    set(random_state(rng, 2.0));
    double p[3] = {0.02, -0.03, 0.01}, f[3] = {0.4, 0.9, -0.6}, t[3] = {0.05, -0.02, 0.07};
    for (int b = 0; b < 21; b += 4) mbpointf(b, p, f);
    for (int b = 1; b < 21; b += 3) mbbodyt(b, t);
    frcmat();
    ASSERT_EQ(stored_error(), 0);
    for (int b = 0; b < 21; ++b) {
        const double m = mbginput.mass[b];
        const double *g = b == 0 ? mbglhs.framegrav[3] : mbglhs.framegrav[b + 5];
        for (int c = 0; c < 3; ++c) {
            const double frc = m * (mbglhs.linrem[b][c] - g[c]) - mbgstate.appfrc[b][c];
            const double fmag = std::fabs(m * mbglhs.linrem[b][c]) + std::fabs(m * g[c]) +
                                std::fabs(mbgstate.appfrc[b][c]);
            EXPECT_NEAR(mbglhs.inerfrc[b][c], frc, 4.0 * kEps * fmag) << "body " << b << "," << c;
            const double ia = b == 0 ? 0.0 : dot(mbginput.iner[b][c], mbglhs.angrem[b]);
            const double trq = mbglhs.gyro[b][c] + ia - mbgstate.apptrq[b][c];
            const double tmag = std::fabs(mbglhs.gyro[b][c]) + std::fabs(ia) +
                                std::fabs(mbgstate.apptrq[b][c]) + 1e-300;
            EXPECT_NEAR(mbglhs.inertrq[b][c], trq, 8.0 * kEps * tmag) << "body " << b << "," << c;
            EXPECT_NE(mbglhs.inertrq[b][c], 0.0) << "body " << b << "," << c;
        }
    }
}

TEST_F(ForceVectorTest, CopiesIntoRightHandSide) {
    std::mt19937 rng(46);
    mbinit();
    set(random_state(rng));
    const Vec f = frcmat();
    for (double &x : mbgrhs.fs) x = -3.0;
    mbfs0();
    for (int r = 0; r < 26; ++r) EXPECT_EQ(mbgrhs.fs[r], f.v[r]);
    mbfsmult();
    for (int r = 0; r < 26; ++r) EXPECT_EQ(mbgrhs.fs[r], 0.0);
    for (double &x : mbgrhs.fs) x = -3.0;
    mbfsfull();
    for (int r = 0; r < 26; ++r) EXPECT_EQ(mbgrhs.fs[r], f.v[r]);
    mbfsgenmult();
    for (int r = 0; r < 26; ++r) EXPECT_EQ(mbgrhs.fs[r], 0.0);
    for (double &x : mbgrhs.fs) x = -3.0;
    mbfsgenfull();
    for (int r = 0; r < 26; ++r) EXPECT_EQ(mbgrhs.fs[r], f.v[r]);

    // The copy takes fs0 as it stands, bit for bit; the full forms add it to
    // the zero multiplier part, and 0 + (-0) is +0.
    mbglhs.fs0[4] = -0.0;
    mbfs0();
    EXPECT_TRUE(std::signbit(mbgrhs.fs[4]));
    for (void (*full)() : {mbfsfull, mbfsgenfull}) {
        mbfs0();
        full();
        EXPECT_EQ(mbgrhs.fs[4], 0.0);
        EXPECT_FALSE(std::signbit(mbgrhs.fs[4]));
    }
}

TEST_F(ForceVectorTest, RefusedBeforeState) {
    Vec out;
    for (double &x : out.v) x = 8.0;
    mbinit();
    mbfrcmat(out.v);
    EXPECT_EQ(stored_error(), 23);
    EXPECT_EQ(stored_routine(), 58);
    for (double x : out.v) EXPECT_EQ(x, 8.0);
    EXPECT_EQ(mbginput.fs0done, 0);
}

}  // namespace

// The derivative hot path against plain computations of the same sums in
// the same order: every stored entry must agree to the last bit, signed
// zeros and NaNs included.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fixture.h"

using testing_support::random_state;
using testing_support::State;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(const double *a, const double *b, int n) {
    return std::memcmp(a, b, sizeof(double) * n) == 0;
}

// ---- Factorisation: identity map against a permuted map ---------------------
// With map = perm and the matrix laid out so that its row perm[i] holds row
// i of m, the mapped loop does exactly the identity map's arithmetic: the
// factors come out at the permuted places, the position-indexed scratch and
// sumvec unchanged.
struct Factors {
    std::vector<double> l, d, scratch, sumvec;
    Factors(int n, int na) : l(n * n, -5.0), d(n, -5.0), scratch(na * na, -5.0), sumvec(n, -5.0) {}
};

void expect_identity_matches_mapped(int n, int na, const std::vector<double> &m, double tol,
                                    std::mt19937_64 &rng) {
    std::vector<int> ident(n), perm(n);
    for (int i = 0; i < n; ++i) ident[i] = perm[i] = i;
    // A permutation of the active rows only; it must not be the identity.
    do {
        std::shuffle(perm.begin(), perm.begin() + na, rng);
    } while (na > 1 && std::equal(perm.begin(), perm.begin() + na, ident.begin()));
    if (na == 1) return;

    std::vector<double> mi = m, mp(n * n, -5.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) mp[perm[i] * n + perm[j]] = m[i * n + j];
    Factors fi(n, na), fp(n, na);
    mbldudcomp(n, na, ident.data(), tol, fi.scratch.data(), fi.sumvec.data(), mi.data(),
               fi.l.data(), fi.d.data());
    mbldudcomp(n, na, perm.data(), tol, fp.scratch.data(), fp.sumvec.data(), mp.data(),
               fp.l.data(), fp.d.data());

    EXPECT_TRUE(same_bits(fi.scratch.data(), fp.scratch.data(), na * na));
    EXPECT_TRUE(same_bits(fi.sumvec.data(), fp.sumvec.data(), n));
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(same_bits(&fi.d[i], &fp.d[perm[i]], 1)) << "d " << i;
        for (int j = 0; j < n; ++j) {
            const double li = fi.l[i * n + j], lp = fp.l[perm[i] * n + perm[j]];
            if (i < na && j < na) {
                EXPECT_TRUE(same_bits(&li, &lp, 1)) << "l " << i << " " << j;
            }
        }
    }
    EXPECT_TRUE(same_bits(mi.data(), m.data(), n * n)) << "the matrix is read only";
}

std::vector<double> random_symmetric(int n, std::mt19937_64 &rng, double diag) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> m(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) m[i * n + j] = m[j * n + i] = u(rng) + (i == j ? diag : 0.0);
    return m;
}

}  // namespace

TEST(HotPathFactors, IdentityMapMatchesMappedLoopBitForBit) {
    std::mt19937_64 rng(7);
    // (n, nactive): the model's size, a smaller and a partial identity map.
    const int sizes[][2] = {{26, 26}, {26, 20}, {7, 7}, {30, 26}, {2, 2}};
    for (const auto &sz : sizes) {
        const int n = sz[0], na = sz[1];
        for (int trial = 0; trial < 6; ++trial) {
            // Definite, indefinite, and with exactly zero or NaN entries.
            std::vector<double> m = random_symmetric(n, rng, trial % 2 == 0 ? n : 0.0);
            if (trial == 2)
                for (int j = 0; j < n; ++j) m[3 % na * n + j] = m[j * n + 3 % na] = 0.0;
            if (trial == 3) m[1 * n + (na - 1)] = m[(na - 1) * n + 1] = kNaN;
            if (trial == 4) m[0] = kNaN;
            if (trial == 5)
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j) m[i * n + j] = i == j ? 1.0 : -0.0;
            expect_identity_matches_mapped(n, na, m, 1e-13, rng);
        }
    }
}

TEST(HotPathFactors, PivotAtToleranceIsDroppedOnBothPaths) {
    std::mt19937_64 rng(8);
    std::vector<double> m = random_symmetric(26, rng, 26.0);
    // Row 0 alone gives its own pivot: exactly tol is dropped.
    for (int j = 1; j < 26; ++j) m[j] = m[j * 26] = 0.0;
    m[0] = 0.5;
    expect_identity_matches_mapped(26, 26, m, 0.5, rng);
    std::vector<int> ident(26);
    for (int i = 0; i < 26; ++i) ident[i] = i;
    Factors f(26, 26);
    mbldudcomp(26, 26, ident.data(), 0.5, f.scratch.data(), f.sumvec.data(), m.data(),
               f.l.data(), f.d.data());
    EXPECT_EQ(f.d[0], 0.0);
    EXPECT_EQ(f.l[0], 0.0);
    EXPECT_EQ(f.scratch[0], 0.5);
}

// ---- The model's tables ------------------------------------------------------

namespace {

// A state of the hot path: random pose and speeds, some of them exactly
// zero, loads on a few bodies and joints, and sometimes a stabilisation gain.
State special_state(std::mt19937 &rng, int kind) {
    State s = random_state(rng, 2.0);
    switch (kind % 5) {
    case 1:
        for (int i = 6; i < 26; ++i) s.q[i] = 0.0;
        break;
    case 2:
        for (double &u : s.u) u = 0.0;
        break;
    case 3:
        for (int i = 0; i < 26; i += 3) s.u[i] = -0.0;
        for (int i = 7; i < 26; i += 4) s.q[i] = 0.0;
        break;
    default:
        break;
    }
    return s;
}

}  // namespace

TEST_F(ModelTest, MassMatrixFactorsAreThoseOfTheMappedLoop) {
    std::mt19937 rng(41);
    mbinit();
    std::vector<int> perm(26);
    for (int i = 0; i < 26; ++i) perm[i] = 25 - i;
    for (int trial = 0; trial < 20; ++trial) {
        State s = special_state(rng, trial);
        mbstate(s.t, s.q, s.u);
        mbdommldu(17);

        // The upper triangle, laid out for the reversed map.
        const auto &mm = mbglhs.mm;
        std::vector<double> mp(26 * 26, -5.0);
        for (int i = 0; i < 26; ++i)
            for (int j = i; j < 26; ++j) mp[perm[i] * 26 + perm[j]] = mm[i][j];
        Factors f(26, 26);
        mbldudcomp(26, 26, perm.data(), 1e-13, f.scratch.data(), f.sumvec.data(), mp.data(),
                   f.l.data(), f.d.data());
        EXPECT_TRUE(same_bits(mbglhs.mmwork, f.sumvec.data(), 26));
        for (int i = 0; i < 26; ++i) {
            EXPECT_TRUE(same_bits(&mbglhs.mmdinv[i], &f.d[perm[i]], 1)) << i;
            for (int j = 0; j <= i; ++j) {
                EXPECT_TRUE(same_bits(&mbglhs.mmlow[i][j], &f.l[perm[i] * 26 + perm[j]], 1))
                    << i << " " << j;
                EXPECT_TRUE(same_bits(&mbglhs.mmscr[i][j], &f.scratch[i * 26 + j], 1))
                    << i << " " << j;
            }
        }
    }
    EXPECT_EQ(testing_support::stored_error(), 0);
}

// ---- Partial velocities: the table's recursion written out plainly ----------

namespace {

struct Partials {
    double w[26][26][3] = {};
    double v[26][26][3] = {};
};

// Pin of body b as (axis, sign), from the stored pin rows.
void pin_axis(int b, int &a, double &sign) {
    const double *p = mbginput.pin[b + 5];
    a = p[0] != 0.0 ? 0 : p[1] != 0.0 ? 1 : 2;
    sign = p[a];
}

// Rot(p, q)^T v for p = sign e_a: the component along the pin is kept and
// the other two turn.
void rot_t(int a, double sign, double s, double c, const double v[3], double out[3]) {
    const int b = (a + 1) % 3, e = (a + 2) % 3;
    out[a] = v[a];
    out[b] = c * v[b] + sign * s * v[e];
    out[e] = c * v[e] - sign * s * v[b];
}

void cross(const double a[3], const double b[3], double c[3]) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

bool turns(int i, int b) {  // speed i moves body b
    if (i <= 5) return true;
    for (; b >= 0; b = mbgtopo.inbody[b])
        if (b == i - 5) return true;
    return false;
}

Partials plain_partials() {
    Partials p;
    const auto &R = mbgstate.eulerrot;
    const double *btj0 = mbginput.btj[0];
    for (int i = 0; i < 3; ++i) {
        for (int k = i; k < 3; ++k) p.v[i][k][i] = 1.0;
        for (int k = 3; k < 6; ++k)
            for (int j = 0; j < 3; ++j) p.v[i][k][j] = R[i][j];  // R_0^T e_i
    }
    for (int i = 3; i < 6; ++i) {
        for (int k = i; k < 6; ++k) p.w[i][k][i - 3] = 1.0;
        // e_a x (-btj0), only its two nonzero components.
        const int a = i - 3, b = (a + 1) % 3, e = (a + 2) % 3;
        p.v[i][5][b] = btj0[e];
        p.v[i][5][e] = -btj0[b];
    }
    for (int body = 1; body < 21; ++body) {
        const int k = body + 5, m = mbgtopo.inbody[body] + 5;
        int a;
        double sign;
        pin_axis(body, a, sign);
        const double s = mbgstate.pinsc[body - 1][0], c = mbgstate.pinsc[body - 1][1];
        const double *itj = mbginput.itj[body], *btj = mbginput.btj[body];
        const double nbtj[3] = {-btj[0], -btj[1], -btj[2]};
        for (int i = 0; i < k; ++i) {
            if (!turns(i, mbgtopo.inbody[body])) continue;
            if (i < 3) {
                rot_t(a, sign, s, c, p.v[i][m], p.v[i][k]);
                continue;
            }
            double t[3], work[3], rv[3];
            cross(p.w[i][m], itj, t);
            for (int j = 0; j < 3; ++j) work[j] = p.v[i][m][j] + t[j];
            rot_t(a, sign, s, c, p.w[i][m], p.w[i][k]);
            rot_t(a, sign, s, c, work, rv);
            cross(p.w[i][k], nbtj, t);
            for (int j = 0; j < 3; ++j) p.v[i][k][j] = rv[j] + t[j];
        }
        // Own frame: the pin, and pin x (-btj) in its two nonzero components.
        const int b = (a + 1) % 3, e = (a + 2) % 3;
        p.w[k][k][a] = sign;
        p.v[k][k][b] = sign * btj[e];
        p.v[k][k][e] = -(sign * btj[b]);
    }
    return p;
}

}  // namespace

TEST_F(ModelTest, PartialVelocitiesAreThePlainRecursionBitForBit) {
    std::mt19937 rng(43);
    mbinit();
    for (int trial = 0; trial < 25; ++trial) {
        State s = special_state(rng, trial);
        mbstate(s.t, s.q, s.u);
        mbdovpk();
        const Partials p = plain_partials();
        for (int i = 0; i < 26; ++i)
            for (int k = 0; k < 26; ++k) {
                EXPECT_TRUE(same_bits(mbglhs.wpk[i][k], p.w[i][k], 3)) << trial << " " << i << " " << k;
                EXPECT_TRUE(same_bits(mbglhs.vpk[i][k], p.v[i][k], 3)) << trial << " " << i << " " << k;
            }
    }
}

// ---- Velocity-dependent terms and body accelerations, body by body ---------

namespace {

const double *angv(int b) { return b == 0 ? &mbgstate.u[3] : mbgstate.frameangv[b + 5]; }

struct Accelerations {
    double angrem[21][3] = {}, linrem[21][3] = {}, jntrem[21][3] = {};
    double angaccp[21][3] = {}, cmaccp[21][3] = {}, cmacc[21][3] = {};
};

// The outward sweeps as the formulas read, one body at a time; the pin
// term u_k (w_b x p_b) in its two nonzero components.
Accelerations plain_accelerations() {
    Accelerations a;
    const double *u = mbgstate.u, *udot = mbgrhs.udot;
    cross(&u[3], mbgstate.comvel[5], a.linrem[0]);
    for (int j = 0; j < 3; ++j) a.angaccp[0][j] = udot[3 + j];
    double t[3];
    const auto &R = mbgstate.eulerrot;
    double jnt0[3], lever[3];
    for (int j = 0; j < 3; ++j) jnt0[j] = R[0][j] * udot[0] + R[1][j] * udot[1] + R[2][j] * udot[2];
    cross(mbginput.btj[0], &udot[3], lever);
    for (int j = 0; j < 3; ++j) a.cmaccp[0][j] = jnt0[j] + lever[j];
    for (int b = 1; b < 21; ++b) {
        const int i = mbgtopo.inbody[b], k = b + 5;
        int ax;
        double sign;
        pin_axis(b, ax, sign);
        const int bx = (ax + 1) % 3, cx = (ax + 2) % 3;
        const double s = mbgstate.pinsc[b - 1][0], c = mbgstate.pinsc[b - 1][1];
        const double *wb = angv(b), *wi = angv(i);
        const double *itj = mbginput.itj[b], *btj = mbginput.btj[b];

        double *ab = a.angrem[b];
        rot_t(ax, sign, s, c, a.angrem[i], t);
        const double pb = u[k] * (sign * wb[cx]), pc = u[k] * (-(sign * wb[bx]));
        ab[ax] = i == 0 ? 0.0 : t[ax];
        ab[bx] = i == 0 ? pb : t[bx] + pb;
        ab[cx] = i == 0 ? pc : t[cx] + pc;

        double t1[3], t2[3], t0[3];
        cross(wi, mbgstate.jntvel[k], t2);
        cross(a.angrem[i], itj, t1);
        for (int j = 0; j < 3; ++j)
            a.jntrem[b][j] = i == 0 ? a.linrem[0][j] + t2[j] : (a.linrem[i][j] + t1[j]) + t2[j];
        const double nbtj[3] = {-btj[0], -btj[1], -btj[2]};
        rot_t(ax, sign, s, c, a.jntrem[b], t0);
        cross(ab, nbtj, t1);
        cross(wb, mbgstate.comvel[k], t2);
        for (int j = 0; j < 3; ++j) a.linrem[b][j] = (t0[j] + t1[j]) + t2[j];

        rot_t(ax, sign, s, c, a.angaccp[i], a.angaccp[b]);
        a.angaccp[b][ax] = a.angaccp[b][ax] + sign * udot[k];
        double jnt[3], jb[3];
        cross(a.angaccp[i], itj, t1);
        for (int j = 0; j < 3; ++j) jnt[j] = a.cmaccp[i][j] + t1[j];
        rot_t(ax, sign, s, c, jnt, jb);
        cross(btj, a.angaccp[b], t1);
        for (int j = 0; j < 3; ++j) a.cmaccp[b][j] = jb[j] + t1[j];
    }
    for (int b = 0; b < 21; ++b) {
        double full[3];
        for (int j = 0; j < 3; ++j) full[j] = a.cmaccp[b][j] + a.linrem[b][j];
        const auto &Rb = mbgstate.bodyrot[b];
        for (int j = 0; j < 3; ++j)
            a.cmacc[b][j] = Rb[j][0] * full[0] + Rb[j][1] * full[1] + Rb[j][2] * full[2];
    }
    return a;
}

}  // namespace

TEST_F(ModelTest, BodyAccelerationsAreThePlainSweepBitForBit) {
    std::mt19937 rng(44);
    mbinit();
    for (int trial = 0; trial < 25; ++trial) {
        State s = special_state(rng, trial);
        mbstate(s.t, s.q, s.u);
        double qd[27], ud[26];
        mbderiv(qd, ud);
        const Accelerations a = plain_accelerations();
        for (int b = 0; b < 21; ++b) {
            if (b > 0) {
                EXPECT_TRUE(same_bits(mbglhs.angrem[b], a.angrem[b], 3)) << trial << " " << b;
                EXPECT_TRUE(same_bits(mbglhs.jntrem[b], a.jntrem[b], 3)) << trial << " " << b;
                EXPECT_TRUE(same_bits(mbgrhs.angaccp[b], a.angaccp[b], 3)) << trial << " " << b;
            }
            EXPECT_TRUE(same_bits(mbglhs.linrem[b], a.linrem[b], 3)) << trial << " " << b;
            EXPECT_TRUE(same_bits(mbgrhs.cmaccp[b], a.cmaccp[b], 3)) << trial << " " << b;
            EXPECT_TRUE(same_bits(mbgrhs.cmacc[b], a.cmacc[b], 3)) << trial << " " << b;
        }
    }
}

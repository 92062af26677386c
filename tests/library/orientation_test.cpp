// Direction cosines, body-fixed 1-2-3 angles and Euler parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "mbsupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kLockedHalfPi = 1.5707963267949;

// A direction-cosine matrix as the routines take it: 9 doubles, row-major.
struct Mat {
    double a[9];
    double &operator()(int i, int j) { return a[3 * i + j]; }
    double operator()(int i, int j) const { return a[3 * i + j]; }
};

void expect_rotation(const Mat &r, double tol) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += r(i, k) * r(j, k);
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, tol) << i << "," << j;
        }
    const double det = r(0, 0) * (r(1, 1) * r(2, 2) - r(1, 2) * r(2, 1)) -
                       r(0, 1) * (r(1, 0) * r(2, 2) - r(1, 2) * r(2, 0)) +
                       r(0, 2) * (r(1, 0) * r(2, 1) - r(1, 1) * r(2, 0));
    EXPECT_NEAR(det, 1.0, tol);
}

// Right-handed rotation by theta about unit axis k (body to ground).
void axis_angle(const double k[3], double theta, Mat &r) {
    const double c = std::cos(theta), s = std::sin(theta);
    const double cross[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = (i == j ? c : 0.0) + (1 - c) * k[i] * k[j] + s * cross[i][j];
}

void matmul(const Mat &a, const Mat &b, Mat &c) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            c(i, j) = 0.0;
            for (int k = 0; k < 3; ++k) c(i, j) += a(i, k) * b(k, j);
        }
}

TEST(OrientationAngles, MatrixIsProductOfElementaryRotations) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-kPi, kPi);
    const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, 1};
    for (int t = 0; t < 50; ++t) {
        const double a1 = u(rng), a2 = u(rng), a3 = u(rng);
        Mat dc, rx, ry, rz, rxy, want;
        mbang2dc(a1, a2, a3, dc.a);
        axis_angle(ex, a1, rx);
        axis_angle(ey, a2, ry);
        axis_angle(ez, a3, rz);
        matmul(rx, ry, rxy);
        matmul(rxy, rz, want);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(dc(i, j), want(i, j), 4 * kEps);
        expect_rotation(dc, 8 * kEps);
    }
}

// Products are grouped as written, e.g. s1 (c3 s2) and c1 (s2 s3); another
// grouping changes last bits for some of these angles.
TEST(OrientationAngles, ProductsGroupedAsWritten) {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> u(-kPi, kPi);
    int differs = 0;
    for (int t = 0; t < 200; ++t) {
        const double a1 = u(rng), a2 = u(rng), a3 = u(rng);
        const double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2),
                     c3 = std::cos(a3), s3 = std::sin(a3);
        Mat dc;
        mbang2dc(a1, a2, a3, dc.a);
        EXPECT_EQ(dc(1, 0), c1 * s3 + s1 * (c3 * s2));
        EXPECT_EQ(dc(1, 1), c1 * c3 - s1 * (s2 * s3));
        EXPECT_EQ(dc(2, 0), s1 * s3 - c1 * (c3 * s2));
        EXPECT_EQ(dc(2, 1), c1 * (s2 * s3) + c3 * s1);
        EXPECT_EQ(dc(0, 1), -c2 * s3);
        EXPECT_EQ(dc(1, 2), -c2 * s1);
        if (dc(1, 0) != c1 * s3 + (s1 * c3) * s2 || dc(2, 1) != (c1 * s2) * s3 + c3 * s1) ++differs;
    }
    EXPECT_GT(differs, 0);
}

TEST(OrientationAngles, GimbalLockCases) {
    Mat dc;
    double a1, a2, a3;
    mbang2dc(0.0, kPi / 2, 0.0, dc.a);
    EXPECT_EQ(dc(0, 2), 1.0);
    mbdc2ang(dc.a, &a1, &a2, &a3);
    EXPECT_EQ(a1, 0.0);
    EXPECT_EQ(a2, kLockedHalfPi);
    EXPECT_NE(a2, kPi / 2);  // the stored literal, not the nearest double to pi/2
    EXPECT_EQ(a3, 0.0);

    // All the rotation about the locked axis goes to a1.
    mbang2dc(0.3, -kPi / 2, 0.2, dc.a);
    mbdc2ang(dc.a, &a1, &a2, &a3);
    EXPECT_NEAR(a1, 0.1, 4 * kEps);
    EXPECT_EQ(a2, -kLockedHalfPi);
    EXPECT_EQ(a3, 0.0);
    Mat back;
    mbang2dc(a1, a2, a3, back.a);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(back(i, j), dc(i, j), 1e-12);
}

// The test is |d02| - 1 >= -1e-15 on the formed difference: 9 units in the
// last place below 1 still lock, 10 do not. A NaN or infinite d02 never locks.
TEST(OrientationAngles, GimbalThreshold) {
    const double ulp = std::ldexp(1.0, -53);
    struct Case {
        double d02;
        bool locked;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1.0 - 9 * ulp, true},
        {1.0 - 10 * ulp, false},
        {-(1.0 - 9 * ulp), true},
        {-(1.0 - 10 * ulp), false},
        {std::nextafter(1.0, 2.0), true},
        {-1.0, true},
        {std::nan(""), false},
        {inf, false},
        {-inf, false},
    };
    for (const Case &c : cases) {
        Mat dc = {{0.25, 0.5, c.d02,  0.125, 0.75, -0.5,  0.5, 0.375, 0.625}};
        double a1, a2, a3;
        mbdc2ang(dc.a, &a1, &a2, &a3);
        if (c.locked) {
            EXPECT_EQ(a1, std::atan2(0.375, 0.75)) << c.d02;
            EXPECT_EQ(a2, c.d02 > 0 ? kLockedHalfPi : -kLockedHalfPi);
            EXPECT_EQ(a3, 0.0);
        } else {
            EXPECT_EQ(a1, std::atan2(0.5, 0.625)) << c.d02;
            if (std::isfinite(c.d02)) {
                EXPECT_EQ(a2, std::asin(c.d02));
            } else {
                EXPECT_TRUE(std::isnan(a2));
            }
            EXPECT_EQ(a3, std::atan2(-0.5, 0.25));
        }
    }
}

TEST(OrientationAngles, RoundTrip) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-kPi + 1e-6, kPi - 1e-6), v(-1.4, 1.4);
    for (int t = 0; t < 200; ++t) {
        const double a1 = u(rng), a2 = v(rng), a3 = u(rng);
        Mat dc;
        mbang2dc(a1, a2, a3, dc.a);
        double b1, b2, b3;
        mbdc2ang(dc.a, &b1, &b2, &b3);
        EXPECT_NEAR(b1, a1, 1e-13);
        EXPECT_NEAR(b2, a2, 1e-13);
        EXPECT_NEAR(b3, a3, 1e-13);
    }
}

TEST(OrientationQuaternion, SpecialValues) {
    struct Case {
        double e[4];
        double diag[3];
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {1, 1, 1}},    // zero vector: the identity
        {{0, 0, 0, 2}, {1, 1, 1}},    // normalised first
        {{0, 0, 1, 0}, {-1, -1, 1}},  // half turn about axis 3
        {{3, 0, 0, 0}, {1, -1, -1}},
    };
    for (const Case &c : cases) {
        Mat dc;
        mbquat2dc(c.e[0], c.e[1], c.e[2], c.e[3], dc.a);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(dc(i, j), i == j ? c.diag[i] : 0.0);
    }
}

// The matrix is the rotation by theta about k for e = (k sin(theta/2),
// cos(theta/2)), at any scale of e.
TEST(OrientationQuaternion, MatchesAxisAngle) {
    std::mt19937_64 rng(4);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> th(-kPi, kPi), sc(0.01, 100.0);
    for (int t = 0; t < 100; ++t) {
        double k[3] = {g(rng), g(rng), g(rng)};
        const double kn = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
        for (double &x : k) x /= kn;
        const double theta = th(rng), s = sc(rng);
        Mat dc, want;
        mbquat2dc(s * k[0] * std::sin(theta / 2), s * k[1] * std::sin(theta / 2),
                  s * k[2] * std::sin(theta / 2), s * std::cos(theta / 2), dc.a);
        axis_angle(k, theta, want);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(dc(i, j), want(i, j), 8 * kEps);
        expect_rotation(dc, 8 * kEps);
    }
}

// Only the direction of the parameter vector counts, at any finite nonzero
// length: one whose sum of squares overflows, or falls below the normal range
// or to zero, gives the matrix of the same vector at an ordinary length.
TEST(OrientationQuaternion, AnyNonzeroLength) {
    const double dmax = std::numeric_limits<double>::max();
    const double dmin = std::numeric_limits<double>::denorm_min();
    // One nonzero parameter, each in turn the largest: a half turn about that
    // axis, or for the scalar part the identity.
    for (int k = 0; k < 4; ++k) {
        for (double s : {1e200, 1e-300, 1e-160, 1e155, dmax, -dmax, dmin, -dmin}) {
            SCOPED_TRACE(s);
            SCOPED_TRACE(k);
            double e[4] = {0, 0, 0, 0};
            e[k] = s;
            Mat dc;
            mbquat2dc(e[0], e[1], e[2], e[3], dc.a);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(dc(i, j), i != j ? 0.0 : (k == 3 || i == k) ? 1.0 : -1.0,
                                4 * kEps);
        }
    }
    // Full mantissas, so that squares in the subnormal range lose bits.
    const double k[3] = {0.36, -0.48, 0.8}, theta = 2.2;
    const double e[4] = {k[0] * std::sin(theta / 2), k[1] * std::sin(theta / 2),
                         k[2] * std::sin(theta / 2), std::cos(theta / 2)};
    Mat plain, want;
    mbquat2dc(e[0], e[1], e[2], e[3], plain.a);
    axis_angle(k, theta, want);
    // A power-of-two length changes nothing: the same bits.
    for (int p : {-1020, -1000, -530, -520, 520, 600, 1020}) {
        SCOPED_TRACE(p);
        Mat dc;
        mbquat2dc(std::ldexp(e[0], p), std::ldexp(e[1], p), std::ldexp(e[2], p),
                  std::ldexp(e[3], p), dc.a);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(dc.a[i], plain.a[i]) << i;
    }
    // Other lengths: the same rotation to within rounding.
    for (double s : {1e-300, 1e-160, 1e155, 1e300}) {
        SCOPED_TRACE(s);
        Mat dc;
        mbquat2dc(s * e[0], s * e[1], s * e[2], s * e[3], dc.a);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(dc.a[i], want.a[i], 8 * kEps) << i;
    }
    // Subnormal components.
    Mat odd, sub;
    mbquat2dc(1, -2, 3, 4, odd.a);
    mbquat2dc(std::ldexp(1.0, -1070), std::ldexp(-2.0, -1070), std::ldexp(3.0, -1070),
              std::ldexp(4.0, -1070), sub.a);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(sub.a[i], odd.a[i]) << i;
}

// Normalisation sums the squares left to right; some inputs show it.
TEST(OrientationQuaternion, NormalisationSumOrder) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    int differs = 0;
    for (int t = 0; t < 500; ++t) {
        const double e1 = u(rng), e2 = u(rng), e3 = u(rng), e4 = u(rng);
        const double r = 1.0 / std::sqrt(e1 * e1 + e2 * e2 + e3 * e3 + e4 * e4);
        const double alt = 1.0 / std::sqrt(e1 * e1 + (e2 * e2 + (e3 * e3 + e4 * e4)));
        const double n1 = e1 * r, n2 = e2 * r, n3 = e3 * r, n4 = e4 * r;
        Mat dc;
        mbquat2dc(e1, e2, e3, e4, dc.a);
        EXPECT_EQ(dc(0, 0), 1.0 - 2.0 * (n2 * n2 + n3 * n3));
        EXPECT_EQ(dc(0, 1), 2.0 * (n1 * n2 - n3 * n4));
        EXPECT_EQ(dc(2, 1), 2.0 * (n2 * n3 + n1 * n4));
        if (r != alt && (e1 * alt) != n1) ++differs;
    }
    EXPECT_GT(differs, 0);
}

// Sums of squares of exactly the largest double and of exactly the smallest
// normal one are in range: the parameters are normalised as they stand, as
// for any ordinary length, by the plain sum, its square root and one
// reciprocal. In the first e3 lands among the subnormals, where scaling first
// would round it twice; in the second the square of e2 is subnormal and
// rounds differently from the square of a scaled e2.
TEST(OrientationQuaternion, SumsOfSquaresAtTheEndsOfTheRangeAreUsedAsTheyStand) {
    struct Case {
        double e[4], sq;
    };
    const Case cases[] = {
        {{0.0, 1.2 * 0x1p485, 11 * 0x1p-565, 0x1.fffffffffffffp+511},
         std::numeric_limits<double>::max()},
        {{0x1.ffffffffeb695p-512, 0x1.2265b1f236eb0p-529, 0.0, 0.0},
         std::numeric_limits<double>::min()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sq);
        const double e1 = c.e[0], e2 = c.e[1], e3 = c.e[2], e4 = c.e[3];
        const double sq = e1 * e1 + e2 * e2 + e3 * e3 + e4 * e4;
        ASSERT_EQ(sq, c.sq);
        const double r = 1.0 / std::sqrt(sq);
        const double n1 = e1 * r, n2 = e2 * r, n3 = e3 * r, n4 = e4 * r;
        Mat dc;
        mbquat2dc(e1, e2, e3, e4, dc.a);
        EXPECT_EQ(dc(0, 0), 1.0 - 2.0 * (n2 * n2 + n3 * n3));
        EXPECT_EQ(dc(0, 1), 2.0 * (n1 * n2 - n3 * n4));
        EXPECT_EQ(dc(0, 2), 2.0 * (n1 * n3 + n2 * n4));
        EXPECT_EQ(dc(1, 0), 2.0 * (n1 * n2 + n3 * n4));
        EXPECT_EQ(dc(1, 1), 1.0 - 2.0 * (n1 * n1 + n3 * n3));
        EXPECT_EQ(dc(1, 2), 2.0 * (n2 * n3 - n1 * n4));
        EXPECT_EQ(dc(2, 0), 2.0 * (n1 * n3 - n2 * n4));
        EXPECT_EQ(dc(2, 1), 2.0 * (n2 * n3 + n1 * n4));
        EXPECT_EQ(dc(2, 2), 1.0 - 2.0 * (n1 * n1 + n2 * n2));
    }
}

TEST(OrientationQuaternion, FromMatrixCases) {
    struct Case {
        Mat dc;
        double e[4];
    };
    const double h = 1.0 / std::sqrt(2.0);
    const Case cases[] = {
        {{{1, 0, 0,  0, 1, 0,  0, 0, 1}}, {0, 0, 0, 1}},
        {{{1, 0, 0,  0, -1, 0,  0, 0, -1}}, {1, 0, 0, 0}},  // second case
        {{{-1, 0, 0,  0, 1, 0,  0, 0, -1}}, {0, 1, 0, 0}},  // third case
        {{{-1, 0, 0,  0, -1, 0,  0, 0, 1}}, {0, 0, 1, 0}},  // last case
        // Ties go to the earlier case: tr = d00 = d11 = d22 = 0 takes the first.
        {{{0, 1, 0,  0, 0, 0,  0, 0, 0}}, {0, 0, -h, h}},
        // d00 = d11 = d22 > tr takes the second, not the third.
        {{{-1, 0.5, 0,  0, -1, 0,  0, 0, -1}},
         {2 / std::sqrt(4.25), 0.5 / std::sqrt(4.25), 0, 0}},
        // A half turn about (0, 1, -1): d11 = d22 > d00 takes the third case,
        // whose e2 is positive, not the last, whose e3 would be.
        {{{-1, 0, 0,  0, 0, -1,  0, -1, 0}}, {0, h, -h, 0}},
    };
    for (const Case &c : cases) {
        Mat dc = c.dc;
        double e[4];
        mbdc2quat(dc.a, &e[0], &e[1], &e[2], &e[3]);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(e[i], c.e[i], 2 * kEps) << i;
    }
}

// The trace is d00 + (d11 + d22) and the norm e1² + (e2² + (e3² + e4²)).
TEST(OrientationQuaternion, FromMatrixGroupedAsWritten) {
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> u(-0.7, 0.7);
    int differs = 0;
    for (int t = 0; t < 500; ++t) {
        Mat dc;  // angles small enough that the first case holds
        mbang2dc(u(rng), u(rng), u(rng), dc.a);
        const double tr = dc(0, 0) + (dc(1, 1) + dc(2, 2));
        ASSERT_TRUE(tr >= dc(0, 0) && tr >= dc(1, 1) && tr >= dc(2, 2));
        const double q[4] = {dc(2, 1) - dc(1, 2), dc(0, 2) - dc(2, 0), dc(1, 0) - dc(0, 1),
                             1.0 + tr};
        const double r = 1.0 / std::sqrt(q[0] * q[0] + (q[1] * q[1] + (q[2] * q[2] + q[3] * q[3])));
        double e[4];
        mbdc2quat(dc.a, &e[0], &e[1], &e[2], &e[3]);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(e[i], r * q[i]);
        const double tr_alt = (dc(0, 0) + dc(1, 1)) + dc(2, 2);
        const double r_alt = 1.0 / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        if (tr_alt != tr || r_alt != r) ++differs;
    }
    EXPECT_GT(differs, 0);
}

// Euler parameters -> matrix -> Euler parameters gives back the normalised
// input up to sign, whichever component dominates.
TEST(OrientationQuaternion, RoundTrip) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> g;
    for (int t = 0; t < 400; ++t) {
        double e[4] = {g(rng), g(rng), g(rng), g(rng)};
        e[t % 4] *= 4.0;  // let each component lead in turn
        const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3]);
        Mat dc;
        mbquat2dc(e[0], e[1], e[2], e[3], dc.a);
        double f[4];
        mbdc2quat(dc.a, &f[0], &f[1], &f[2], &f[3]);
        const double sign =
            (f[0] * e[0] + f[1] * e[1] + f[2] * e[2] + f[3] * e[3]) < 0 ? -1.0 : 1.0;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(f[i], sign * e[i] / n, 8 * kEps);
        EXPECT_NEAR(f[0] * f[0] + f[1] * f[1] + f[2] * f[2] + f[3] * f[3], 1.0, 4 * kEps);
    }
}

}  // namespace

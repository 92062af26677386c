// Coordinates <-> angle form: body 0's Euler parameters against its 1-2-3
// angles, on separate arrays and in place.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "edge_array.h"
#include "mbmodel.h"

namespace {

constexpr double pi = 3.14159265358979323846;
using Mat = std::array<std::array<double, 3>, 3>;

Mat mul(const Mat &a, const Mat &b) {
    Mat c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
}

// Rx(a1) Ry(a2) Rz(a3), built from the elementary rotations.
Mat from_angles(double a1, double a2, double a3) {
    const double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2);
    const double c3 = std::cos(a3), s3 = std::sin(a3);
    const Mat rx{{{1, 0, 0}, {0, c1, -s1}, {0, s1, c1}}};
    const Mat ry{{{c2, 0, s2}, {0, 1, 0}, {-s2, 0, c2}}};
    const Mat rz{{{c3, -s3, 0}, {s3, c3, 0}, {0, 0, 1}}};
    return mul(mul(rx, ry), rz);
}

// Rotation of unit Euler parameters: cos th E + (1 - cos th) k k^T + sin th [k x].
Mat from_parameters(double e1, double e2, double e3, double e4) {
    const double n = std::sqrt(e1 * e1 + e2 * e2 + e3 * e3 + e4 * e4);
    e1 /= n, e2 /= n, e3 /= n, e4 /= n;
    const double v[3] = {e1, e2, e3};
    const double cth = e4 * e4 - (e1 * e1 + e2 * e2 + e3 * e3);
    Mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = (i == j ? cth : 0.0) + 2.0 * v[i] * v[j];
    // 2 e4 [v x]
    r[0][1] -= 2.0 * e4 * e3, r[1][0] += 2.0 * e4 * e3;
    r[0][2] += 2.0 * e4 * e2, r[2][0] -= 2.0 * e4 * e2;
    r[1][2] -= 2.0 * e4 * e1, r[2][1] += 2.0 * e4 * e1;
    return r;
}

double distance(const Mat &a, const Mat &b) {
    double d = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d = std::fmax(d, std::fabs(a[i][j] - b[i][j]));
    return d;
}

// Coordinates with recognisable entries and the given Euler parameters.
std::array<double, 27> coordinates(double e1, double e2, double e3, double e4) {
    std::array<double, 27> y{};
    for (int i = 0; i < 26; ++i) y[i] = 0.5 + i;
    y[3] = e1, y[4] = e2, y[5] = e3, y[26] = e4;
    return y;
}

TEST(AngleForm, KnownOrientations) {
    const double s = std::sin(pi / 4), c = std::cos(pi / 4);
    struct Case {
        double e[4];
        double a[3];
        double tol;  // 0 = exact
    } cases[] = {
        {{0, 0, 0, 1}, {0, 0, 0}, 0},
        {{0, 0, 0, 2}, {0, 0, 0}, 0},
        {{0, 0, 0, -1}, {0, 0, 0}, 0},
        {{0, 0, 0, 0}, {0, 0, 0}, 0},  // taken as the identity
        {{s, 0, 0, c}, {pi / 2, 0, 0}, 1e-15},
        {{0, s, 0, c}, {0, 1.5707963267949, 0}, 0},  // gimbal lock: the stored literal
        {{0, 0, s, c}, {0, 0, pi / 2}, 1e-15},
    };
    for (const Case &k : cases) {
        auto y = coordinates(k.e[0], k.e[1], k.e[2], k.e[3]);
        double ang[26];
        mbst2ang(y.data(), ang);
        for (int i = 0; i < 3; ++i) {
            if (k.tol == 0) {
                EXPECT_EQ(ang[3 + i], k.a[i]) << k.e[0] << k.e[1] << k.e[2] << k.e[3];
            } else {
                EXPECT_NEAR(ang[3 + i], k.a[i], k.tol);
            }
        }
        for (int i = 0; i < 26; ++i) {
            if (i < 3 || i > 5) { EXPECT_EQ(ang[i], 0.5 + i); }
        }
    }

    double ang[26] = {};
    double y[27];
    std::memset(y, 0xff, sizeof y);  // NaN everywhere
    mbang2st(ang, y);
    EXPECT_EQ(y[3], 0.0);
    EXPECT_EQ(y[4], 0.0);
    EXPECT_EQ(y[5], 0.0);
    EXPECT_EQ(y[26], 1.0);
}

TEST(AngleForm, RoundTripKeepsTheOrientation) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const double scale = trial % 3 == 0 ? 2.5 : 1.0;  // non-unit input too
        auto y = coordinates(scale * d(rng), scale * d(rng), scale * d(rng), scale * d(rng));
        const double n = std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5] + y[26] * y[26]);
        double ang[26], back[27];
        mbst2ang(y.data(), ang);
        // The angles describe the parameters' rotation; near gimbal lock the
        // middle angle's asin magnifies rounding by 1/cos a2.
        EXPECT_LT(distance(from_angles(ang[3], ang[4], ang[5]),
                           from_parameters(y[3], y[4], y[5], y[26])),
                  1e-14 + 1e-15 / std::fabs(std::cos(ang[4])));
        EXPECT_LE(std::fabs(ang[4]), pi / 2);
        mbang2st(ang, back);
        const double nb =
            std::sqrt(back[3] * back[3] + back[4] * back[4] + back[5] * back[5] + back[26] * back[26]);
        EXPECT_NEAR(nb, 1.0, 1e-15);
        // Same parameters up to scale and sign.
        const double sign = back[26] * y[26] + back[3] * y[3] + back[4] * y[4] + back[5] * y[5] < 0
                                ? -1.0
                                : 1.0;
        for (int i : {3, 4, 5, 26}) EXPECT_NEAR(back[i], sign * y[i] / n, 1e-14) << trial;
        for (int i = 0; i < 26; ++i) {
            if (i < 3 || i > 5) { EXPECT_EQ(back[i], y[i]); }
        }

        // Angles -> parameters -> angles gives the angles back away from lock.
        const double a[3] = {3.0 * d(rng), 1.5 * d(rng), 3.0 * d(rng)};
        double af[26] = {}, st[27], af2[26];
        af[3] = a[0], af[4] = a[1], af[5] = a[2];
        mbang2st(af, st);
        mbst2ang(st, af2);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(af2[3 + i], a[i], 1e-12) << trial;
    }
}

TEST(AngleForm, InPlaceEqualsSeparateArrays) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int trial = 0; trial < 50; ++trial) {
        auto y = coordinates(d(rng), d(rng), d(rng), trial == 0 ? 0.0 : d(rng));
        double ang[26], back[27];
        mbst2ang(y.data(), ang);
        mbang2st(ang, back);

        double place[27];
        std::memcpy(place, y.data(), sizeof place);
        mbst2ang(place, place);
        EXPECT_EQ(std::memcmp(place, ang, sizeof ang), 0);
        EXPECT_EQ(place[26], y[26]);  // the old scalar parameter stays
        mbang2st(place, place);
        EXPECT_EQ(std::memcmp(place, back, sizeof back), 0);
    }
}

TEST(AngleForm, ConversionsStayWithinTheirArrays) {
    // The angle form has 26 entries and the coordinates 27: each array ends
    // at an inaccessible page, so an access past its last entry faults.
    testing_support::EdgeArray<27> y;
    testing_support::EdgeArray<26> ang;
    const auto start = coordinates(0.1, -0.2, 0.3, 0.9);
    for (int i = 0; i < 27; ++i) y[i] = start[i];
    mbst2ang(y.data(), ang.data());
    for (int i = 0; i < 27; ++i) y[i] = -1.0;
    mbang2st(ang.data(), y.data());
    for (int i = 0; i < 26; ++i)
        if (i < 3 || i > 5) {
            EXPECT_EQ(y[i], start[i]) << i;
        }
    EXPECT_LT(distance(from_parameters(y[3], y[4], y[5], y[26]),
                       from_parameters(start[3], start[4], start[5], start[26])),
              1e-15);
}

}  // namespace

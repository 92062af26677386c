// Three-vector routines and the rotation about an axis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "mbsupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEps = std::numeric_limits<double>::epsilon();

struct Vec {
    double v[3];
};

void expect_vec(const double got[3], const Vec &want, double tol = 0.0) {
    for (int i = 0; i < 3; ++i) {
        if (tol == 0.0) {
            EXPECT_EQ(got[i], want.v[i]) << "component " << i;
        } else {
            EXPECT_NEAR(got[i], want.v[i], tol) << "component " << i;
        }
    }
}

class Vec3 : public ::testing::Test {
  protected:
    void SetUp() override { mbclearerr(); }
    void TearDown() override { mbclearerr(); }
};

TEST_F(Vec3, ExactResults) {
    double a[3] = {1, -2, 3}, b[3] = {4, 5, -6}, c[3];
    EXPECT_EQ(mbvdot(a, b), 4.0 - 10.0 - 18.0);
    double p[3] = {3, 4, 12};
    EXPECT_EQ(mbvnorm(p), 13.0);
    mbvadd(a, b, c);
    expect_vec(c, {{5, 3, -3}});
    mbvsub(a, b, c);
    expect_vec(c, {{-3, -7, 9}});
    mbvmul(-0.5, a, c);
    expect_vec(c, {{-0.5, 1, -1.5}});
    mbvaxpy(2.0, a, b, c);
    expect_vec(c, {{6, 1, 0}});
    mbvcross(a, b, c);
    expect_vec(c, {{12 - 15, 12 + 6, 5 + 8}});
    mbvcopy(b, c);
    expect_vec(c, {{4, 5, -6}});
    mbvset(7, -8, 9, c);
    expect_vec(c, {{7, -8, 9}});
    // The cross product is orthogonal to both factors and right-handed.
    double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    mbvcross(x, y, c);
    expect_vec(c, {{0, 0, 1}});
    mbvcross(a, b, c);
    EXPECT_EQ(mbvdot(a, c), 0.0);
    EXPECT_EQ(mbvdot(b, c), 0.0);
}

// The dot product sums a0 b0 + a1 b1 first, then adds a2 b2.
TEST_F(Vec3, DotSumsInComponentOrder) {
    double a[3] = {1e16, 1, -1e16}, one[3] = {1, 1, 1};
    EXPECT_EQ(mbvdot(a, one), 0.0);  // (1e16 + 1) rounds to 1e16
    double b[3] = {1, 1e16, -1e16};
    EXPECT_EQ(mbvdot(b, one), 0.0);
    double c[3] = {-1e16, 1e16, 1};
    EXPECT_EQ(mbvdot(c, one), 1.0);
}

// Only components 0 to 2 are read or written: each vector sits in four
// doubles whose last one must stay as it was.
TEST_F(Vec3, NothingBeyondTheThirdComponent) {
    constexpr double kTail = -777.25;
    struct Case {
        const char *name;
        void (*call)(double *, double *, double *);
    };
    const Case cases[] = {
        {"mbvadd", [](double *a, double *b, double *c) { mbvadd(a, b, c); }},
        {"mbvsub", [](double *a, double *b, double *c) { mbvsub(a, b, c); }},
        {"mbvmul", [](double *a, double *, double *c) { mbvmul(1.5, a, c); }},
        {"mbvaxpy", [](double *a, double *b, double *c) { mbvaxpy(1.5, a, b, c); }},
        {"mbvcopy", [](double *a, double *, double *c) { mbvcopy(a, c); }},
        {"mbvset", [](double *, double *, double *c) { mbvset(1, 2, 3, c); }},
        {"mbvcross", [](double *a, double *b, double *c) { mbvcross(a, b, c); }},
        {"mbvrot", [](double *a, double *b, double *c) { mbvrot(a, b, 0.7, c); }},
    };
    for (const Case &c : cases) {
        double a[4] = {0.3, -1.7, 2.9, 1.0}, b[4] = {-4.1, 0.6, 1.3, 2.0};
        double out[4] = {9, 9, 9, kTail};
        c.call(a, b, out);
        EXPECT_EQ(out[3], kTail) << c.name;
        EXPECT_EQ(a[3], 1.0) << c.name;
        EXPECT_EQ(b[3], 2.0) << c.name;
    }
    double a[4] = {1, 2, 3, 1e300}, b[4] = {4, 5, 6, 1e300};
    EXPECT_EQ(mbvdot(a, b), 32.0);
    EXPECT_EQ(mbvnorm(a), std::sqrt(14.0));
}

// Every output may be one of the inputs.
TEST_F(Vec3, OutputsMayAliasInputs) {
    const double a0[3] = {0.3, -1.7, 2.9}, b0[3] = {-4.1, 0.6, 1.3};
    double want[3];
    auto check = [&](auto call, int alias) {
        double a[3], b[3], sep[3];
        for (int i = 0; i < 3; ++i) a[i] = a0[i], b[i] = b0[i];
        call(a, b, sep);
        for (int i = 0; i < 3; ++i) want[i] = sep[i];
        for (int i = 0; i < 3; ++i) a[i] = a0[i], b[i] = b0[i];
        double *out = alias == 0 ? a : b;
        call(a, b, out);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i], want[i]) << "alias " << alias << " comp " << i;
    };
    for (int alias : {0, 1}) {
        check([](double *a, double *b, double *c) { mbvadd(a, b, c); }, alias);
        check([](double *a, double *b, double *c) { mbvsub(a, b, c); }, alias);
        check([](double *a, double *b, double *c) { mbvaxpy(1.5, a, b, c); }, alias);
        check([](double *a, double *b, double *c) { mbvcross(a, b, c); }, alias);
        check([](double *a, double *b, double *c) { mbvrot(a, b, 0.7, c); }, alias);
    }
    check([](double *a, double *, double *c) { mbvmul(-2.5, a, c); }, 0);
    check([](double *a, double *, double *c) { mbvcopy(a, c); }, 0);
}

// Right-handed rotation by angle about the unit axis k, as a matrix.
void rotate_reference(const double k[3], double angle, const double v[3], double out[3]) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double cross[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    for (int i = 0; i < 3; ++i) {
        out[i] = 0.0;
        for (int j = 0; j < 3; ++j)
            out[i] += ((i == j ? c : 0.0) + (1 - c) * k[i] * k[j] + s * cross[i][j]) * v[j];
    }
}

TEST_F(Vec3, RotationExamples) {
    double v[3] = {1, 0, 0}, z2[3] = {0, 0, 2}, r[3];
    mbvrot(v, z2, kPi / 2, r);
    expect_vec(r, {{0, 1, 0}}, kEps);
    double z7[3] = {0, 0, 7e-3};
    mbvrot(v, z7, kPi / 2, r);
    expect_vec(r, {{0, 1, 0}}, kEps);

    // About an axis parallel to v nothing moves.
    double p[3] = {1.5, -2, 0.5}, par[3] = {-3, 4, -1};
    mbvrot(p, par, 1.234, r);
    expect_vec(r, {{1.5, -2, 0.5}}, 8 * kEps);

    // A half turn about z negates x and y.
    double q[3] = {1, 2, 3}, z[3] = {0, 0, 1};
    mbvrot(q, z, kPi, r);
    expect_vec(r, {{-1, -2, 3}}, 4 * kEps);
    EXPECT_EQ(mbgerror.errorcode, 0);
}

TEST_F(Vec3, RotationMatchesMatrixAndKeepsLength) {
    std::mt19937_64 rng(21);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> ang(-2 * kPi, 2 * kPi);
    for (int t = 0; t < 200; ++t) {
        double v[3] = {g(rng), g(rng), g(rng)}, axis[3] = {g(rng), g(rng), g(rng)}, r[3];
        const double angle = ang(rng);
        mbvrot(v, axis, angle, r);
        const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        double k[3] = {axis[0] / len, axis[1] / len, axis[2] / len};
        double want[3];
        rotate_reference(k, angle, v, want);
        const double scale = mbvnorm(v);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], want[i], 16 * kEps * scale);
        EXPECT_NEAR(mbvnorm(r), scale, 16 * kEps * scale);
        // The component along the axis is unchanged.
        EXPECT_NEAR(mbvdot(r, k), mbvdot(v, k), 16 * kEps * scale);
    }
    EXPECT_EQ(mbgerror.errorcode, 0);
}

// The rotation is c v + (d (1 - c)) n + n x (s v) with n = (1/|axis|) axis,
// each step rounded as written.
TEST_F(Vec3, RotationStepsAsWritten) {
    std::mt19937_64 rng(22);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    int differs = 0;
    for (int t = 0; t < 300; ++t) {
        double v[3] = {u(rng), u(rng), u(rng)}, axis[3] = {u(rng), u(rng), u(rng)}, r[3];
        const double angle = u(rng);
        mbvrot(v, axis, angle, r);
        const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        const double inv = 1.0 / len, s = std::sin(angle), c = std::cos(angle);
        const double n[3] = {inv * axis[0], inv * axis[1], inv * axis[2]};
        const double sv[3] = {s * v[0], s * v[1], s * v[2]};
        const double d = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];
        const double w[3] = {n[1] * sv[2] - n[2] * sv[1], n[2] * sv[0] - n[0] * sv[2],
                             n[0] * sv[1] - n[1] * sv[0]};
        const double f = d * (1.0 - c);
        bool alt = false;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r[i], (f * n[i] + c * v[i]) + w[i]);
            const double na = axis[i] / len;
            alt = alt || r[i] != (f * na + c * v[i]) + w[i];
        }
        if (alt) ++differs;
    }
    EXPECT_GT(differs, 0);
}

// Only the direction of the axis counts, at any finite nonzero length: an
// axis whose sum of squares overflows, or falls below the normal range or to
// zero, rotates as the same axis at an ordinary length.
TEST_F(Vec3, RotationAtAnyAxisMagnitude) {
    // Components with full mantissas, so that squares in the subnormal range
    // lose bits.
    const double base[3] = {0.3, -1.7, 2.9};
    const double blen = std::sqrt(0.3 * 0.3 + 1.7 * 1.7 + 2.9 * 2.9);
    const double k[3] = {base[0] / blen, base[1] / blen, base[2] / blen};
    const double angle = 0.9;
    double v[3] = {0.7, -1.1, 0.4}, axis[3] = {base[0], base[1], base[2]}, plain[3], want[3], r[3];
    mbvrot(v, axis, angle, plain);
    rotate_reference(k, angle, v, want);
    expect_vec(plain, {{want[0], want[1], want[2]}}, 4 * kEps);

    // A power-of-two length changes nothing: the same bits as the plain axis.
    for (int p : {-1020, -1000, -600, -530, -520, 520, 600, 1000, 1020}) {
        SCOPED_TRACE(p);
        for (int i = 0; i < 3; ++i) axis[i] = std::ldexp(base[i], p);
        mbvrot(v, axis, angle, r);
        expect_vec(r, {{plain[0], plain[1], plain[2]}});
        EXPECT_EQ(mbgerror.errorcode, 0);
    }
    // Other lengths: the same rotation to within rounding.
    for (double s : {1e-300, 1e-160, 1e155, 1e200, 1e300}) {
        for (int i = 0; i < 3; ++i) axis[i] = s * base[i];
        mbvrot(v, axis, angle, r);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], want[i], 8 * kEps) << s << " comp " << i;
        EXPECT_EQ(mbgerror.errorcode, 0) << s;
    }
    // Subnormal components, the extremes of the range, and in place.
    double odd[3] = {3, 4, 12}, sub[3];
    for (int i = 0; i < 3; ++i) sub[i] = std::ldexp(odd[i], -1070);
    mbvrot(v, odd, angle, want);
    mbvrot(v, sub, angle, r);
    expect_vec(r, {{want[0], want[1], want[2]}});
    const double dmax = std::numeric_limits<double>::max();
    const double dmin = std::numeric_limits<double>::denorm_min();
    // Along each axis in turn, so that the largest component is each one:
    // a quarter turn takes the next axis to the one after it.
    for (int k = 0; k < 3; ++k) {
        double from[3] = {0, 0, 0}, unit[3] = {0, 0, 0}, quarter[3];
        from[(k + 1) % 3] = 1;
        unit[k] = 1;
        mbvrot(from, unit, kPi / 2, quarter);
        Vec to{{0, 0, 0}};
        to.v[(k + 2) % 3] = 1;
        expect_vec(quarter, to, kEps);
        for (double s : {dmin, -dmin, dmax, -dmax}) {
            SCOPED_TRACE(s);
            double axis[3] = {0, 0, 0}, r2[3] = {from[0], from[1], from[2]};
            axis[k] = s;
            mbvrot(r2, axis, s > 0 ? kPi / 2 : -kPi / 2, r2);
            expect_vec(r2, {{quarter[0], quarter[1], quarter[2]}});
        }
    }
    double big[3] = {-dmax, dmax, dmax};
    const double d = 1 / std::sqrt(3.0), diag[3] = {-d, d, d};
    mbvrot(v, big, angle, r);
    rotate_reference(diag, angle, v, want);
    expect_vec(r, {{want[0], want[1], want[2]}}, 4 * kEps);
    EXPECT_EQ(mbgerror.errorcode, 0);
}

// An infinite or NaN axis component has no direction: the result is NaN and
// nothing is reported.
TEST_F(Vec3, RotationAboutNonFiniteAxis) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const Vec axes[] = {{{inf, 0, 0}}, {{0, -inf, 1}}, {{nan, 0, 0}}, {{1e300, nan, 1e-300}},
                        {{inf, nan, 0}}};
    for (const Vec &a : axes) {
        double v[3] = {0.7, -1.1, 0.4}, axis[3] = {a.v[0], a.v[1], a.v[2]}, r[3];
        mbvrot(v, axis, 0.9, r);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(r[i])) << a.v[0] << " " << a.v[1];
    }
    EXPECT_EQ(mbgerror.errorcode, 0);
}

TEST_F(Vec3, ZeroAxisCopiesAndReportsOnce) {
    double v[3] = {1, -2, 3}, zero[3] = {0, -0.0, 0}, r[3] = {9, 9, 9};
    mbvrot(v, zero, 0.5, r);
    expect_vec(r, {{1, -2, 3}});
    int routine = -1, err = -1;
    mberror(&routine, &err);
    EXPECT_EQ(routine, 62);
    EXPECT_EQ(err, 46);

    // In place, and with an earlier error stored: that one stays.
    mbclearerr();
    mbseterr(8, 23);
    mbvrot(v, zero, 0.5, v);
    expect_vec(v, {{1, -2, 3}});
    mberror(&routine, &err);
    EXPECT_EQ(routine, 8);
    EXPECT_EQ(err, 23);

    // A tiny but nonzero axis is still a direction.
    double tiny[3] = {0, 0, 1e-150}, x[3] = {1, 0, 0};
    mbclearerr();
    mbvrot(x, tiny, kPi / 2, r);
    expect_vec(r, {{0, 1, 0}}, kEps);
    EXPECT_EQ(mbgerror.errorcode, 0);
}

}  // namespace

// An independent forward-kinematics of the robot for the driver tests: the
// joint table written out here, general axis-angle rotations composed along
// each chain, and the segment end points of one animation frame.
#ifndef TESTS_DRIVER_ROBOT_CHAIN_H
#define TESTS_DRIVER_ROBOT_CHAIN_H

#include <array>
#include <cmath>

namespace robot_chain {

using Vec = std::array<double, 3>;
using Mat = std::array<Vec, 3>;

struct Joint {
    int parent;  // inboard body, -1 for the ground
    Vec pin;     // signed unit axis
    Vec btj;     // joint point from the body's mass centre, body axes
    Vec itj;     // joint point from the parent's mass centre, parent axes
};

// clang-format off
inline constexpr Joint kJoints[21] = {
    {-1, { 0,  0,  0}, { 0.014663084,    0.0031158909,   -0.082756305},   { 0.0,            0.0,            0.0}},
    { 0, { 0, -1,  0}, {-0.0013935747,  -0.013522619,     0.00573595},    { 0.019663084,   -0.0851158909,   0.039443695}},
    { 0, { 0, -1,  0}, {-0.0013935747,   0.013522619,     0.00573595},    { 0.019663084,    0.0851158909,   0.039443695}},
    { 1, {-1,  0,  0}, {-0.00073406497,  0.036239046,    -0.00065978663}, {-0.0013935747,  -0.013522619,   -0.01026405}},
    { 2, { 1,  0,  0}, {-0.00073406497, -0.036239046,    -0.00065978663}, {-0.0013935747,   0.013522619,   -0.01026405}},
    { 3, { 0,  0, -1}, { 0.01349008,     0.045838199,    -0.0066656445},  {-0.00073406497, -0.023760954,   -0.00065978663}},
    { 4, { 0,  0,  1}, { 0.01349008,    -0.045838199,    -0.0066656445},  {-0.00073406497,  0.023760954,   -0.00065978663}},
    { 0, { 0,  0, -1}, {-0.00048013477,  0.0,            -0.018437244},   { 0.014663084,   -0.0401158909,  -0.082756305}},
    { 0, { 0,  0,  1}, {-0.00048013477,  0.0,            -0.018437244},   { 0.014663084,    0.0401158909,  -0.082756305}},
    { 7, {-1,  0,  0}, { 0.018242402,    7.9982774e-5,    0.013873116},   {-0.00048013477,  0.0,           -0.018437244}},
    { 8, { 1,  0,  0}, { 0.018242402,   -7.9982774e-5,    0.013873116},   {-0.00048013477,  0.0,           -0.018437244}},
    { 9, { 0, -1,  0}, {-0.00069190565, -0.00032263469,   0.062965549},   { 0.018242402,    7.9982774e-5,   0.013873116}},
    {10, { 0, -1,  0}, {-0.00069190565,  0.00032263469,   0.062965549},   { 0.018242402,   -7.9982774e-5,   0.013873116}},
    {11, { 0, -1,  0}, {-0.0065476317,  -0.00059246918,   0.039045468},   {-0.00069190565, -0.00032263469, -0.030034451}},
    {12, { 0, -1,  0}, {-0.0065476317,   0.00059246918,   0.039045468},   {-0.00069190565,  0.00032263469, -0.030034451}},
    {13, { 0, -1,  0}, { 0.018536116,   -0.00021373151,  -0.013873116},   {-0.0065476317,  -0.00059246918, -0.053954532}},
    {14, { 0, -1,  0}, { 0.018536116,    0.00021373151,  -0.013873116},   {-0.0065476317,   0.00059246918, -0.053954532}},
    {15, {-1,  0,  0}, { 0.00050287706,  0.0095058847,    0.025995316},   { 0.018536116,   -0.00021373151, -0.013873116}},
    {16, { 1,  0,  0}, { 0.00050287706, -0.0095058847,    0.025995316},   { 0.018536116,    0.00021373151, -0.013873116}},
    { 0, { 0,  0,  1}, { 0.00071281068, -0.0014242818,    0.016567586},   { 0.019663084,    0.0031158909,   0.089943695}},
    {19, { 0, -1,  0}, {-0.0076666217,  -6.3919849e-5,   -0.018564541},   { 0.00071281068, -0.0014242818,   0.016567586}},
};

// Sweep limits: column 0 at sine +1, column 1 at sine -1.
inline constexpr double kLimits[20][2] = {
    {-4.3633, 4.3633}, {-4.3633, 4.3633}, {-1.7453, 1.7453}, {-1.7453, 1.7453},
    {0.0, 2.7925},     {0.0, 2.7925},     {-2.618, 0.7854},  {-2.618, 0.7854},
    {0.0, 1.0472},     {0.0, 1.0472},     {-0.5236, 1.7453}, {-0.5236, 1.7453},
    {-2.2689, 0.0},    {-2.2689, 0.0},    {-1.0472, 1.0472}, {-1.0472, 1.0472},
    {0.5236, -1.0472}, {0.5236, -1.0472}, {-2.618, 2.618},   {-1.0472, 0.5236},
};
// clang-format on

inline Vec add(const Vec &a, const Vec &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec sub(const Vec &a, const Vec &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

inline Vec mul(const Mat &m, const Vec &v) {
    Vec r{};
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

inline Mat mul(const Mat &a, const Mat &b) {
    Mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Right-handed rotation by theta about the unit axis k:
// cos E + (1 - cos) k k^T + sin [k x].
inline Mat axis_angle(const Vec &k, double theta) {
    const double c = std::cos(theta), s = std::sin(theta);
    const Mat cross = {{{0.0, -k[2], k[1]}, {k[2], 0.0, -k[0]}, {-k[1], k[0], 0.0}}};
    Mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = (i == j ? c : 0.0) + (1.0 - c) * k[i] * k[j] + s * cross[i][j];
    return r;
}

struct Segment {
    Vec p1, p2;
};

// The robot's geometry, optionally with the head joint lowered as the
// program does it.
struct Geometry {
    Vec btj[21], itj[21];
    explicit Geometry(bool lowered_head) {
        for (int j = 0; j < 21; ++j) {
            btj[j] = kJoints[j].btj;
            itj[j] = kJoints[j].itj;
        }
        if (lowered_head) {
            btj[19][2] -= 0.02525;
            itj[20][2] -= 0.02525;
            btj[20][2] -= 0.02525;
        }
    }
};

// The 21 segments for the pin angles angles[0..19] (joints 1 to 20) with the
// base at the ground origin, unrotated. head_offset is the end point of body
// 20 measured from its joint point along its z axis.
inline std::array<Segment, 21> segments(const Geometry &g, const double angles[20],
                                        double head_offset) {
    Mat R[21];
    Vec c[21];
    R[0] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    c[0] = sub(g.itj[0], g.btj[0]);
    for (int b = 1; b <= 20; ++b) {
        const int p = kJoints[b].parent;
        R[b] = mul(R[p], axis_angle(kJoints[b].pin, angles[b - 1]));
        c[b] = sub(add(c[p], mul(R[p], g.itj[b])), mul(R[b], g.btj[b]));
    }
    auto point = [&](int b, const Vec &local) { return add(c[b], mul(R[b], local)); };

    std::array<Segment, 21> s{};
    s[0] = {point(0, g.btj[0]), point(0, g.itj[19])};
    for (int b = 1; b <= 20; ++b) {
        Vec offset{};
        bool leaf = true;
        switch (b) {
        case 5: offset = {0, -0.129, 0}; break;
        case 6: offset = {0, 0.129, 0}; break;
        case 17:
        case 18: offset = {0, 0, -0.0335}; break;
        case 20: offset = {0, 0, head_offset}; break;
        default: leaf = false;
        }
        Vec end{};
        if (leaf) {
            end = point(b, add(g.btj[b], offset));
        } else {
            for (int j = 1; j <= 20; ++j)
                if (kJoints[j].parent == b) end = point(b, g.itj[j]);
        }
        s[b] = {point(b, g.btj[b]), end};
    }
    return s;
}

inline double distance(const Vec &a, const Vec &b) {
    const Vec d = sub(a, b);
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace robot_chain

#endif

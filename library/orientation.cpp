// Conversions between direction cosines, body-fixed 1-2-3 angles and Euler
// parameters (vector part e1..e3, scalar part e4). The groupings below are
// part of the results: they fix the last bits.
#include <cmath>

#include "mbsupport.h"
#include "pow2scale.h"

namespace {

// Half pi as the angle routines have always stored it, not the nearest double.
constexpr double kHalfPi = 1.5707963267949;

// Element (i, j) of a row-major direction-cosine matrix.
constexpr int at(int i, int j) { return 3 * i + j; }

}  // namespace

extern "C" {

void mbang2dc(double a1, double a2, double a3, double dc[9]) {
    const double c1 = std::cos(a1), s1 = std::sin(a1);
    const double c2 = std::cos(a2), s2 = std::sin(a2);
    const double c3 = std::cos(a3), s3 = std::sin(a3);
    dc[at(0, 0)] = c2 * c3;
    dc[at(0, 1)] = -(c2 * s3);
    dc[at(0, 2)] = s2;
    dc[at(1, 0)] = c1 * s3 + s1 * (c3 * s2);
    dc[at(1, 1)] = c1 * c3 - s1 * (s2 * s3);
    dc[at(1, 2)] = -(c2 * s1);
    dc[at(2, 0)] = s1 * s3 - c1 * (c3 * s2);
    dc[at(2, 1)] = c1 * (s2 * s3) + c3 * s1;
    dc[at(2, 2)] = c1 * c2;
}

void mbdc2ang(double dc[9], double *a1, double *a2, double *a3) {
    // Gimbal lock when |d02| reaches 1 to within 1e-15; a non-finite d02 is
    // never taken as locked.
    const double lock = std::fabs(dc[at(0, 2)]) - 1.0;
    if (std::isfinite(lock) && lock >= -1e-15) {
        *a1 = std::atan2(dc[at(2, 1)], dc[at(1, 1)]);
        *a2 = dc[at(0, 2)] > 0.0 ? kHalfPi : -kHalfPi;
        *a3 = 0.0;
    } else {
        *a1 = std::atan2(-dc[at(1, 2)], dc[at(2, 2)]);
        *a2 = std::asin(dc[at(0, 2)]);
        *a3 = std::atan2(-dc[at(0, 1)], dc[at(0, 0)]);
    }
}

void mbquat2dc(double e1, double e2, double e3, double e4, double dc[9]) {
    double e[4] = {e1, e2, e3, e4};
    const auto sum_of_squares = [&e] {
        double sq = 0.0;
        for (double x : e) sq += x * x;
        return sq;
    };
    // Parameters too large or too small for their squared length are first
    // brought to ordinary size: only a truly zero vector is no rotation.
    rescale_if_extreme(sum_of_squares(), e, 4);
    double len = std::sqrt(sum_of_squares());
    if (len == 0.0) {  // no rotation given: the identity
        e[3] = 1.0;
        len = 1.0;
    }
    const double r = 1.0 / len;
    for (double &x : e) x = x * r;
    e1 = e[0];
    e2 = e[1];
    e3 = e[2];
    e4 = e[3];
    dc[at(0, 0)] = 1.0 - 2.0 * (e2 * e2 + e3 * e3);
    dc[at(0, 1)] = 2.0 * (e1 * e2 - e3 * e4);
    dc[at(0, 2)] = 2.0 * (e1 * e3 + e2 * e4);
    dc[at(1, 0)] = 2.0 * (e1 * e2 + e3 * e4);
    dc[at(1, 1)] = 1.0 - 2.0 * (e1 * e1 + e3 * e3);
    dc[at(1, 2)] = 2.0 * (e2 * e3 - e1 * e4);
    dc[at(2, 0)] = 2.0 * (e1 * e3 - e2 * e4);
    dc[at(2, 1)] = 2.0 * (e2 * e3 + e1 * e4);
    dc[at(2, 2)] = 1.0 - 2.0 * (e1 * e1 + e2 * e2);
}

void mbdc2quat(double dc[9], double *e1, double *e2, double *e3, double *e4) {
    const double d00 = dc[at(0, 0)], d01 = dc[at(0, 1)], d02 = dc[at(0, 2)];
    const double d10 = dc[at(1, 0)], d11 = dc[at(1, 1)], d12 = dc[at(1, 2)];
    const double d20 = dc[at(2, 0)], d21 = dc[at(2, 1)], d22 = dc[at(2, 2)];
    const double tr = d00 + (d11 + d22);
    // Form the largest component from the diagonal, the rest from
    // off-diagonal pairs; ties go to the earlier case.
    double q1, q2, q3, q4;
    if (tr >= d00 && tr >= d11 && tr >= d22) {
        q1 = d21 - d12;
        q2 = d02 - d20;
        q3 = d10 - d01;
        q4 = 1.0 + tr;
    } else if (d00 >= d11 && d00 >= d22) {
        q1 = 1.0 - (tr - 2.0 * d00);
        q2 = d01 + d10;
        q3 = d02 + d20;
        q4 = d21 - d12;
    } else if (d11 >= d22) {
        q1 = d01 + d10;
        q2 = 1.0 - (tr - 2.0 * d11);
        q3 = d12 + d21;
        q4 = d02 - d20;
    } else {
        q1 = d02 + d20;
        q2 = d12 + d21;
        q3 = 1.0 - (tr - 2.0 * d22);
        q4 = d10 - d01;
    }
    const double r = 1.0 / std::sqrt(q1 * q1 + (q2 * q2 + (q3 * q3 + q4 * q4)));
    *e1 = r * q1;
    *e2 = r * q2;
    *e3 = r * q3;
    *e4 = r * q4;
}

}  // extern "C"

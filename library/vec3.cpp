// Three-vector routines. The component-wise ones store one component at a
// time, so an output may be one of the inputs; the cross product and the
// rotation read all inputs before writing.
#include <cmath>

#include "mbsupport.h"
#include "pow2scale.h"

extern "C" {

double mbvdot(double a[3], double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double mbvnorm(double a[3]) { return std::sqrt(mbvdot(a, a)); }

void mbvcopy(double src[3], double dst[3]) {
    for (int i = 0; i < 3; ++i) dst[i] = src[i];
}

void mbvset(double x, double y, double z, double v[3]) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

void mbvadd(double a[3], double b[3], double c[3]) {
    for (int i = 0; i < 3; ++i) c[i] = a[i] + b[i];
}

void mbvsub(double a[3], double b[3], double c[3]) {
    for (int i = 0; i < 3; ++i) c[i] = a[i] - b[i];
}

void mbvmul(double s, double a[3], double b[3]) {
    for (int i = 0; i < 3; ++i) b[i] = s * a[i];
}

void mbvaxpy(double s, double x[3], double y[3], double z[3]) {
    for (int i = 0; i < 3; ++i) z[i] = s * x[i] + y[i];
}

void mbvcross(double a[3], double b[3], double c[3]) {
    const double c0 = a[1] * b[2] - a[2] * b[1];
    const double c1 = a[2] * b[0] - a[0] * b[2];
    const double c2 = a[0] * b[1] - a[1] * b[0];
    c[0] = c0;
    c[1] = c1;
    c[2] = c2;
}

// Rodrigues' rotation of v about axis (any finite nonzero length) by angle,
// right-handed.
void mbvrot(double v[3], double axis[3], double angle, double r[3]) {
    // An axis too long or too short for its squared length is first brought
    // to ordinary size, so that only a truly zero axis counts as zero.
    double dir[3];
    mbvcopy(axis, dir);
    rescale_if_extreme(mbvdot(dir, dir), dir, 3);
    const double len = mbvnorm(dir);
    if (len == 0.0) {
        mbvcopy(v, r);
        mbseterr(62, 46);
        return;
    }
    const double s = std::sin(angle), c = std::cos(angle);
    double sv[3], cv[3], n[3], w[3];
    mbvmul(s, v, sv);
    mbvmul(c, v, cv);
    mbvmul(1.0 / len, dir, n);
    const double d = mbvdot(v, n);
    mbvcross(n, sv, w);
    mbvaxpy(d * (1.0 - c), n, cv, r);
    mbvadd(r, w, r);
}

}  // extern "C"

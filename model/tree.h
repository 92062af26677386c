// The robot's tree as compile-time data (inboard bodies, pins as signed
// coordinate axes, table rows, first children, depths), and the small
// helpers that the model passes share: pin rotations that touch only the two
// components they change, and 3-vector arithmetic.
#ifndef MB_TREE_H
#define MB_TREE_H

#include "robot.h"

namespace mb::tree {

constexpr int nbody = 21;   // bodies 0..20; body b rides on joint b
constexpr int nspeed = 26;  // generalized speeds; frame k belongs to speed k
constexpr int ncoord = 27;  // coordinates; q[26] is the scalar Euler parameter
constexpr int ground = -1;  // body number of the ground

// Inboard body of body b (-1 for the base).
constexpr int inb(int b) { return robot::joints[b].inbody; }

// Speed index (and internal frame) of body b's pin; frame 5 carries body 0.
constexpr int frame(int b) { return b + 5; }

// Row of body b's pin in pinsc (sine and cosine of q[frame(b)]), b >= 1.
constexpr int pinsc_row(int b) { return b - 1; }

// A pin is sign * e_axis; the other two axes follow cyclically.
struct Axis {
    int a;     // coordinate axis along the pin
    int b, c;  // (a+1)%3, (a+2)%3
    double sign;
};

constexpr Axis pin_of(int body) {
    const double *p = robot::joints[body].pin;
    int a = p[0] != 0.0 ? 0 : p[1] != 0.0 ? 1 : 2;
    return Axis{a, (a + 1) % 3, (a + 2) % 3, p[a]};
}

// pin[b] for b = 1..20; entry 0 is unused.
constexpr Axis make_pin(int b) { return b == 0 ? Axis{0, 1, 2, 0.0} : pin_of(b); }
constexpr Axis pins[nbody] = {
    make_pin(0),  make_pin(1),  make_pin(2),  make_pin(3),  make_pin(4),  make_pin(5),
    make_pin(6),  make_pin(7),  make_pin(8),  make_pin(9),  make_pin(10), make_pin(11),
    make_pin(12), make_pin(13), make_pin(14), make_pin(15), make_pin(16), make_pin(17),
    make_pin(18), make_pin(19), make_pin(20)};

// True when body `anc` is body `b` or lies inboard of it.
constexpr bool on_path(int anc, int b) {
    for (; b >= 0; b = inb(b))
        if (b == anc) return true;
    return false;
}

// True when speed r moves body b: every speed of joint 0, and a pin speed
// for its own body and all bodies outboard of it.
constexpr bool moves(int r, int b) { return r <= 5 || on_path(r - 5, b); }

// Highest-numbered child of body b, -1 for none: a sweep inward by
// decreasing body number reaches b first from it, so b's own terms are laid
// down, and its sums started, just before that child's are added.
constexpr int first_child(int b) {
    int m = -1;
    for (int c = b + 1; c < nbody; ++c)
        if (inb(c) == b) m = c;
    return m;
}

// Number of pin joints from body b in to the base, and b's n-th inboard body.
constexpr int depth(int b) { return b == 0 ? 0 : 1 + depth(inb(b)); }
constexpr int ancestor(int b, int n) { return n == 0 ? b : ancestor(inb(b), n - 1); }

// ---- Pin rotations ------------------------------------------------------
// C = Rot(p, q) maps body-b components to inboard components: a turn about
// +e_a by sign * q, so only components b and c change. Every pass hands in
// sp = sign * sin q and c = cos q. T is a double, or a pair of lanes
// (kinematics/lanes.h) for two bodies whose pins lie along one axis.

// out := C^T v (inboard axes to body axes). out may alias v.
template <class T>
inline void rot_t(const Axis &p, T sp, T c, const T v[3], T out[3]) {
    const T vb = v[p.b], vc = v[p.c];
    out[p.a] = v[p.a];
    out[p.b] = c * vb + sp * vc;
    out[p.c] = c * vc - sp * vb;
}

// out := C v (body axes to inboard axes). out may alias v.
template <class T>
inline void rot(const Axis &p, T sp, T c, const T v[3], T out[3]) {
    const T vb = v[p.b], vc = v[p.c];
    out[p.a] = v[p.a];
    out[p.b] = c * vb - sp * vc;
    out[p.c] = c * vc + sp * vb;
}

// ---- 3-vector helpers ---------------------------------------------------

// c := a x b; c may alias a or b. T as for the pin rotations.
template <class T>
inline void cross(const T a[3], const T b[3], T c[3]) {
    const T x = a[1] * b[2] - a[2] * b[1];
    const T y = a[2] * b[0] - a[0] * b[2];
    const T z = a[0] * b[1] - a[1] * b[0];
    c[0] = x;
    c[1] = y;
    c[2] = z;
}

inline double dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// out := M v, each row summed left to right.
inline void matvec(const double m[3][3], const double v[3], double out[3]) {
    const double x = m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2];
    const double y = m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2];
    const double z = m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// out := M^T v, each column summed top to bottom.
inline void matvec_t(const double m[3][3], const double v[3], double out[3]) {
    const double x = m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2];
    const double y = m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2];
    const double z = m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

}  // namespace mb::tree

#endif

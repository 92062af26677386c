// Partial velocities: for every speed i and every frame k outboard of frame
// i, the angular velocity of frame k and the velocity of its reference point
// per unit of u[i], in frame-k axes. Only entries that can be nonzero for
// this tree are written; every other entry stays at the zero that mbinit
// (and program start) left there.
#include "mbmodel.h"
#include "tree.h"
#include "kinematics/unroll.h"

namespace {

using mb::kin::unroll;
namespace tree = mb::tree;

// Number of pin joints from body b in to the base, and b's n-th inboard body.
constexpr int depth(int b) { return b == 0 ? 0 : 1 + depth(tree::inb(b)); }
constexpr int ancestor(int b, int n) { return n == 0 ? b : ancestor(tree::inb(b), n - 1); }

// Only the two nonzero components of btj x (sign e_a), unit axis along a.
inline void lever_of_axis(const tree::Axis &p, const double btj[3], double v[3]) {
    v[p.b] = p.sign * btj[p.c];
    v[p.c] = -(p.sign * btj[p.b]);
}

// From inboard frame m to pin frame k = B + 5 for a speed I that turns
// frame m:
//   work = v_m + w_m x itj           (joint point, inboard axes)
//   w_k  = Rot^T w_m
//   v_k  = Rot^T work + w_k x (-btj)  (written btj x w_k, term for term)
// The joint-point velocity is kept in locals; nothing else reads it.
template <int B, int I>
[[gnu::always_inline]] inline void carry(mbglhs_t &lhs, double s, double c, const double (&itj)[3],
                                         const double (&btj)[3]) {
    constexpr tree::Axis p = tree::pins[B];
    const double *wm = lhs.wpk[I][tree::frame(tree::inb(B))];
    const double *vm = lhs.vpk[I][tree::frame(tree::inb(B))];
    double *wk = lhs.wpk[I][tree::frame(B)], *vk = lhs.vpk[I][tree::frame(B)];
    double work[3], t[3], w[3], v[3];
    tree::cross(wm, itj, t);
    for (int j = 0; j < 3; ++j) work[j] = vm[j] + t[j];
    tree::rot_t(p, s, c, wm, w);
    tree::rot_t(p, s, c, work, v);
    tree::cross(btj, w, t);
    for (int j = 0; j < 3; ++j) {
        wk[j] = w[j];
        vk[j] = v[j] + t[j];
    }
}

// Every speed's entries at pin frame k = B + 5 from those at its inboard
// frame m. The lever arms, sine and cosine are read once for all speeds.
template <int B>
inline void pin_frame(const mbginput_t &in, const mbgstate_t &st, mbglhs_t &lhs) {
    constexpr tree::Axis p = tree::pins[B];
    constexpr int k = tree::frame(B);
    const double s = st.pinsc[B - 1][0], c = st.pinsc[B - 1][1];
    const double itj[3] = {in.itj[B][0], in.itj[B][1], in.itj[B][2]};
    const double btj[3] = {in.btj[B][0], in.btj[B][1], in.btj[B][2]};

    // Translations turn nothing, and their velocity, the ground axis i,
    // turns frame by frame exactly as row i of the orientation does: it is
    // row i of R_b, already formed by the state.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) lhs.vpk[i][k][j] = st.framerot[k][i][j];
    carry<B, 3>(lhs, s, c, itj, btj);
    carry<B, 4>(lhs, s, c, itj, btj);
    carry<B, 5>(lhs, s, c, itj, btj);
    unroll<1, depth(B) - 1>([&](auto nc) {
        carry<B, tree::frame(ancestor(B, decltype(nc)::value))>(lhs, s, c, itj, btj);
    });

    lhs.wpk[k][k][p.a] = p.sign;
    lever_of_axis(p, btj, lhs.vpk[k][k]);
}

}  // namespace

extern "C" void mbdovpk(void) {
    if (mbginput.vpkdone != 0) return;

    mbglhs_t &lhs = mbglhs;
    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;
    auto &wpk = lhs.wpk;
    auto &vpk = lhs.vpk;

    // Joint 0. The translations move the joint-0 point along a ground axis
    // and turn nothing; frame 3 takes the ground axis into body-0 axes, which
    // is row i of R_0.
    for (int i = 0; i < 3; ++i) {
        for (int k = i; k < 3; ++k) vpk[i][k][i] = 1.0;
        for (int k = 3; k < 6; ++k)
            for (int j = 0; j < 3; ++j) vpk[i][k][j] = st.eulerrot[i][j];
    }
    // The rotations turn body 0 about its own axes; they move its mass centre
    // (frame 5) but not the joint-0 point (frames 3, 4).
    for (int i = 3; i < 6; ++i)
        for (int k = i; k < 6; ++k) wpk[i][k][i - 3] = 1.0;
    for (int i = 3; i < 6; ++i) {
        const int a = i - 3;
        lever_of_axis(tree::Axis{a, (a + 1) % 3, (a + 2) % 3, 1.0}, in.btj[0], vpk[i][5]);
    }

    // Pin frames, parents first, so every inboard entry is formed before it
    // is read.
    unroll<1, 20>([&](auto bc) { pin_frame<decltype(bc)::value>(in, st, lhs); });

    mbginput.vpkdone = 1;
}

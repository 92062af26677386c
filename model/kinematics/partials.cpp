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

// From inboard frame m to pin frame k for a speed that turns frame m:
//   work = v_m + w_m x itj          (joint point, inboard axes)
//   w_k  = Rot^T w_m
//   v_k  = Rot^T work + w_k x (-btj) (written btj x w_k, term for term)
// The joint-point velocity is kept in locals; nothing else reads it.
inline void carry(const tree::Axis &p, double s, double c, const double itj[3],
                  const double btj[3], const double wm[3], const double vm[3], double wk[3],
                  double vk[3]) {
    double work[3], t[3];
    tree::cross(wm, itj, t);
    for (int j = 0; j < 3; ++j) work[j] = vm[j] + t[j];
    tree::rot_t(p, s, c, wm, wk);
    tree::rot_t(p, s, c, work, vk);
    tree::cross(btj, wk, t);
    for (int j = 0; j < 3; ++j) vk[j] = vk[j] + t[j];
}

// Only the two nonzero components of btj x (sign e_a), unit axis along a.
inline void lever_of_axis(const tree::Axis &p, const double btj[3], double v[3]) {
    v[p.b] = p.sign * btj[p.c];
    v[p.c] = -(p.sign * btj[p.b]);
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
    unroll<1, 20>([&](auto bc) {
        constexpr int b = decltype(bc)::value;
        constexpr tree::Axis p = tree::pins[b];
        constexpr int k = tree::frame(b);
        constexpr int m = tree::frame(tree::inb(b));
        const double s = st.pinsc[b - 1][0], c = st.pinsc[b - 1][1];

        for (int i = 0; i < 3; ++i) tree::rot_t(p, s, c, vpk[i][m], vpk[i][k]);
        for (int i = 3; i < 6; ++i)
            carry(p, s, c, in.itj[b], in.btj[b], wpk[i][m], vpk[i][m], wpk[i][k], vpk[i][k]);
        for (int a = tree::inb(b); a > 0; a = tree::inb(a)) {
            const int i = tree::frame(a);
            carry(p, s, c, in.itj[b], in.btj[b], wpk[i][m], vpk[i][m], wpk[i][k], vpk[i][k]);
        }
        wpk[k][k][p.a] = p.sign;
        lever_of_axis(p, in.btj[b], vpk[k][k]);
    });

    mbginput.vpkdone = 1;
}

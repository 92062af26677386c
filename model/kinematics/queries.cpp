// Point and body queries on the stored state. Body -1 is the ground: fixed,
// at the origin, with the identity orientation.
#include "mbmodel.h"
#include "kinematics/stored.h"

namespace {

using mb::kin::state_missing;
using mb::tree::ground;

// Answers questions about points and bodies from the orientations, positions and velocities that
// the last state stored. A point is given in body axes from the body's mass centre; positions and
// velocities come back in ground axes, while angular velocities and the partials of mbrel2cart
// stay in body axes. Each query checks its arguments and the state before it writes, so a refused
// call leaves the outputs as they were.
constexpr int kRoutinePos = 21;
constexpr int kRoutineVel = 22;
constexpr int kRoutineOrient = 23;
constexpr int kRoutineAngvel = 24;
constexpr int kRoutineTrans = 25;
constexpr int kRoutineRel2Cart = 59;

constexpr int kErrBadSpeed = 45;

// The body number is tested first, so a bad one is refused before the state is looked at.
bool refused(int routine, int body) { return mbchkbnum(routine, body) != 0 || state_missing(routine); }

}  // namespace

extern "C" {

void mbpos(int body, double point[3], double position[3]) {
    if (refused(kRoutinePos, body)) return;
    // Copied before any output is written, so position may be the same array as point.
    const double p0 = point[0], p1 = point[1], p2 = point[2];
    if (body == ground) {
        position[0] = p0;
        position[1] = p1;
        position[2] = p2;
        return;
    }
    const double(*r)[3] = mbgstate.bodyrot[body];
    const double *c = mbgstate.bodypos[body];
    double out[3];
    for (int i = 0; i < 3; ++i) out[i] = c[i] + p0 * r[i][0] + p1 * r[i][1] + p2 * r[i][2];
    for (int i = 0; i < 3; ++i) position[i] = out[i];
}

void mbvel(int body, double point[3], double velocity[3]) {
    if (refused(kRoutineVel, body)) return;
    if (body == ground) {
        velocity[0] = velocity[1] = velocity[2] = 0.0;
        return;
    }
    const double(*r)[3] = mbgstate.bodyrot[body];
    const double *v = mbgstate.bodyvel[body];
    const double *w = mbgstate.bodyangv[body];
    // w x point in body axes, turned to ground axes below: w = (0, 0, 2) and point (1, 0, 0) give
    // (0, 2, 0).
    const double t0 = w[1] * point[2] - w[2] * point[1];
    const double t1 = w[2] * point[0] - w[0] * point[2];
    const double t2 = w[0] * point[1] - w[1] * point[0];
    for (int i = 0; i < 3; ++i) velocity[i] = v[i] + t0 * r[i][0] + t1 * r[i][1] + t2 * r[i][2];
}

void mborient(int body, double orient[3][3]) {
    if (refused(kRoutineOrient, body)) return;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            orient[i][k] = body == ground ? (i == k ? 1.0 : 0.0) : mbgstate.bodyrot[body][i][k];
}

void mbangvel(int body, double angvel[3]) {
    if (refused(kRoutineAngvel, body)) return;
    for (int i = 0; i < 3; ++i) angvel[i] = body == ground ? 0.0 : mbgstate.bodyangv[body][i];
}

void mbtrans(int frombody, double invec[3], int tobody, double outvec[3]) {
    if (mbchkbnum(kRoutineTrans, frombody) != 0 || mbchkbnum(kRoutineTrans, tobody) != 0 ||
        state_missing(kRoutineTrans))
        return;
    // Equal axes need no turning; the plain copy avoids the rounding of a trip through ground
    // axes.
    if (frombody == tobody) {
        mbvcopy(invec, outvec);
        return;
    }
    // The vector goes through ground axes: R of frombody brings it there, and the transpose of R
    // of tobody takes it on.
    double g[3];
    if (frombody == ground) {
        for (int i = 0; i < 3; ++i) g[i] = invec[i];
    } else {
        const double(*rf)[3] = mbgstate.bodyrot[frombody];
        for (int i = 0; i < 3; ++i)
            g[i] = invec[0] * rf[i][0] + invec[1] * rf[i][1] + invec[2] * rf[i][2];
    }
    if (tobody == ground) {
        for (int i = 0; i < 3; ++i) outvec[i] = g[i];
        return;
    }
    const double(*rt)[3] = mbgstate.bodyrot[tobody];
    double out[3];
    for (int k = 0; k < 3; ++k) out[k] = g[0] * rt[0][k] + g[1] * rt[1][k] + g[2] * rt[2][k];
    for (int k = 0; k < 3; ++k) outvec[k] = out[k];
}

void mbrel2cart(int speedindex, int body, double point[3], double linpartial[3],
                double angpartial[3]) {
    if (speedindex < 0 || speedindex > 25) {
        mbseterr(kRoutineRel2Cart, kErrBadSpeed);
        return;
    }
    if (refused(kRoutineRel2Cart, body)) return;
    // The ground moves with no speed; settle it before the tables are
    // indexed by its (nonexistent) joint.
    const int k = body == ground ? -1 : mbgtopo.firstax[body] + mbgtopo.naxes[body] - 1;
    // k is the body's last frame, and a speed numbered above it cannot move the body: with k = 8,
    // speed 9 gives zeros. The ground's k = -1 lies below every accepted speed.
    if (k < speedindex) {
        mbvset(0.0, 0.0, 0.0, linpartial);
        mbvset(0.0, 0.0, 0.0, angpartial);
        return;
    }
    // Fills the partial tables if the current position has not done so yet; it reads the stored
    // orientations, so the state check must come first.
    mbdovpk();
    double l[3];
    mbvcopy(mbglhs.wpk[speedindex][k], angpartial);
    mbvcopy(mbglhs.vpk[speedindex][k], l);
    // Velocity partial at the point is w x point plus that of the mass centre. angpartial is
    // already overwritten here, so it must not share storage with point.
    mbvcross(angpartial, point, linpartial);
    mbvadd(linpartial, l, linpartial);
}

}  // extern "C"

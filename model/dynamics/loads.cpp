// Applied loads for the present state: generalized forces on joint axes,
// point forces and pure torques on bodies. They only accumulate into the
// state record; every accepted load makes the force vector stale.
#include "mbmodel.h"
#include "kinematics/stored.h"
#include "tree.h"

namespace {

using mb::tree::ground;
using mb::tree::nspeed;

constexpr int kRoutineHinget = 10;
constexpr int kRoutinePointf = 11;
constexpr int kRoutineBodyt = 12;

// Loads belong to one state: only between mbstate (or a left-hand-side
// step) and the right-hand-side pass.
using mb::kin::state_not_open;

}  // namespace

extern "C" {

void mbhinget(int joint, int axis, double torque) {
    if (mbchkjaxis(kRoutineHinget, joint, axis)) return;
    if (state_not_open(kRoutineHinget)) return;
    mbginput.fs0done = 0;
    const int k = mbindx(joint, axis);
    // Axis 6 of joint 0 is the fourth Euler parameter (index 26): no speed
    // carries it, so its torque reaches no generalized force.
    if (k >= 0 && k < nspeed) mbgstate.apphtrq[k] += torque;
}

void mbpointf(int body, double point[3], double force[3]) {
    if (mbchkbnum(kRoutinePointf, body)) return;
    if (state_not_open(kRoutinePointf)) return;
    if (body == ground) return;
    // The moment is complete before anything is stored, so the caller's
    // arrays may be any of the accumulators.
    const double m[3] = {point[1] * force[2] - point[2] * force[1],
                         point[2] * force[0] - point[0] * force[2],
                         point[0] * force[1] - point[1] * force[0]};
    mbginput.fs0done = 0;
    double *frc = mbgstate.appfrc[body];
    double *trq = mbgstate.apptrq[body];
    for (int c = 0; c < 3; ++c) {
        frc[c] += force[c];
        trq[c] += m[c];
    }
}

void mbbodyt(int body, double torque[3]) {
    if (mbchkbnum(kRoutineBodyt, body)) return;
    if (state_not_open(kRoutineBodyt)) return;
    if (body == ground) return;
    mbginput.fs0done = 0;
    double *trq = mbgstate.apptrq[body];
    for (int c = 0; c < 3; ++c) trq[c] += torque[c];
}

}  // extern "C"

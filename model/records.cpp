// The model's global records: the compiled-in tree and parameters, built at
// compile time from the robot's rows, and the zero-initialised state records.
#include "mbmodel.h"
#include "robot.h"
#include "topology.h"

namespace {

using mb::robot::bodies;
using mb::robot::joints;

constexpr mbginput_t make_input() {
    mbginput_t in{};
    for (int c = 0; c < 3; ++c) {
        in.grav[c] = mb::robot::gravity[c];
        in.gravstat[c] = 3;
        in.pin[c][c] = 1.0;  // joint 0 translates along the ground axes
    }
    for (int b = 0; b < 21; ++b) {
        const auto &r = bodies[b];
        in.mass[b] = r.mass;
        const double m[3][3] = {{r.ixx, r.ixy, r.ixz}, {r.ixy, r.iyy, r.iyz}, {r.ixz, r.iyz, r.izz}};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) {
                in.iner[b][i][k] = m[i][k];
                in.inerstat[b][i][k] = 3;
            }
        in.massstat[b] = 3;
        for (int c = 0; c < 3; ++c) {
            if (b > 0) in.pin[b + 5][c] = joints[b].pin[c];
            in.btj[b][c] = joints[b].btj[c];
            in.itj[b][c] = joints[b].itj[c];
            in.btjstat[b][c] = 3;
            in.itjstat[b][c] = 3;
        }
    }
    for (int i = 0; i < 26; ++i) in.mmmap[i] = i;
    // pres, presstat and pinstat stay 0: no axis is prescribed and no pin is
    // settable.
    in.stabvel = 0.0;
    in.stabpos = 0.0;
    in.stabvelstat = 3;
    in.stabposstat = 3;
    return in;
}

}  // namespace

extern "C" {

mbgtopo_t mbgtopo = mb::topology::compiled;
mbginput_t mbginput = make_input();
mbgstate_t mbgstate;
mbglhs_t mbglhs;
mbgrhs_t mbgrhs;
mbgtemp_t mbgtemp;

}  // extern "C"

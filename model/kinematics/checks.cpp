// Argument checks: each accepts a number (result 0) or records the refusal
// under its caller's routine number (result 1). mbindx maps a joint axis to
// its q/u index.
#include "mbmodel.h"
#include "tree.h"

namespace {

constexpr int first_body = mb::tree::ground;
constexpr int last_body = 20;
constexpr int last_joint = 20;
constexpr int last_axis = 6;  // axis 6 of joint 0 is its 4th Euler parameter
constexpr int last_pin = 5;
constexpr int nusercons = 0;

// Joint kinds. This robot has only kind 6 (the base) and kind 1 (pins); the
// checks also apply the general rules of the kinds below.
constexpr int kind_euler3 = 4;   // rotation held as Euler parameters, 4th one as axis 3
constexpr int kind_free = 6;     // three ground translations, then the Euler rotation
constexpr int kind_onepin = 7;   // accepts pin 0 only
constexpr int kind_euler6 = 21;  // six axes, 4th Euler parameter as axis 6

constexpr int routine_mbindx = 36;

constexpr int err_body = 15;
constexpr int err_joint = 16;
constexpr int err_axis = 17;
constexpr int err_joint_axis = 18;
constexpr int err_usercons = 21;

// Kinds whose rotation carries a fourth Euler parameter as an extra axis.
constexpr bool has_euler_axis(int kind) {
    return kind == kind_euler3 || kind == kind_free || kind == kind_euler6;
}

}  // namespace

extern "C" {

int mbchkbnum(int routine, int body) {
    if (body < first_body || body > last_body) {
        mbseterr(routine, err_body);
        return 1;
    }
    return 0;
}

int mbchkjnum(int routine, int joint) {
    if (joint < 0 || joint > last_joint) {
        mbseterr(routine, err_joint);
        return 1;
    }
    return 0;
}

int mbchkucnum(int routine, int constraint) {
    if (constraint < 0 || constraint >= nusercons) {
        mbseterr(routine, err_usercons);
        return 1;
    }
    return 0;
}

int mbchkjaxis(int routine, int joint, int axis) {
    if (mbchkjnum(routine, joint)) return 1;
    if (axis < 0 || axis > last_axis) {
        mbseterr(routine, err_axis);
        return 1;
    }
    const int kind = mbgtopo.jkind[joint];
    const int highest = mbgtopo.naxes[joint] - 1 + (has_euler_axis(kind) ? 1 : 0);
    if (axis > highest) {
        mbseterr(routine, err_joint_axis);
        return 1;
    }
    return 0;
}

int mbchkjpin(int routine, int joint, int pin) {
    if (mbchkjnum(routine, joint)) return 1;
    if (pin < 0 || pin > last_pin) {
        mbseterr(routine, err_axis);
        return 1;
    }
    const int naxes = mbgtopo.naxes[joint];
    int highest = naxes >= 3 ? 2 : naxes - 1;
    const int kind = mbgtopo.jkind[joint];
    if (kind == kind_euler3) highest = -1;
    if (kind == kind_onepin) highest = 0;
    if (pin > highest) {
        mbseterr(routine, err_joint_axis);
        return 1;
    }
    return 0;
}

int mbindx(int joint, int axis) {
    if (mbchkjaxis(routine_mbindx, joint, axis)) return 0;
    const int kind = mbgtopo.jkind[joint];
    if (kind == kind_euler3 && axis == 3) return mbgtopo.eulerq[joint];
    if ((kind == kind_free || kind == kind_euler6) && axis == 6) return mbgtopo.eulerq[joint];
    return mbgtopo.firstax[joint] + axis;
}

}  // extern "C"

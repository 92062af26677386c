// Parameter setters and getters under the "?" status rules: an element is
// written only where its status is nonzero (settable), and is then marked 3
// (given). The six geometry and mass setters send the calling order back to
// 0 so that mbinit must run before the next mbstate.
#include "mbmodel.h"
#include "kinematics/stored.h"
#include "tree.h"

namespace {

using mb::tree::ground;
using mb::tree::nspeed;  // entries of the per-speed tables pres and presstat

constexpr int given = 3;  // "?" status of a settable element that has a value

constexpr int routine_mbmass = 2;
constexpr int routine_mbiner = 3;
constexpr int routine_mbbtj = 4;
constexpr int routine_mbitj = 5;
constexpr int routine_mbpin = 6;
constexpr int routine_mbpres = 37;
constexpr int routine_mbgetmass = 40;
constexpr int routine_mbgetiner = 41;
constexpr int routine_mbgetbtj = 42;
constexpr int routine_mbgetitj = 43;
constexpr int routine_mbgetpin = 44;
constexpr int routine_mbgetpres = 45;

constexpr int err_body = 15;
constexpr int err_not_settable = 19;
constexpr int err_pres_flag = 20;

// Kinds (none in this robot) whose pins start further along their rows.
constexpr int kind_pins_after_3 = 21;
constexpr int kind_pins_after_1 = 11;

// A body that has mass: mbchkbnum's range without the ground.
bool refuse_body(int routine, int body) {
    if (mbchkbnum(routine, body)) return true;
    if (body == ground) {
        mbseterr(routine, err_body);
        return true;
    }
    return false;
}

// Writes value into dst where status allows; true when it wrote.
bool set_if_settable(double &dst, int &status, double value) {
    if (status == 0) return false;
    dst = value;
    status = given;
    return true;
}

// The three components of a per-joint vector, each under its own status.
void set_vector(int routine, double dst[3], int status[3], const double value[3]) {
    bool wrote = false;
    for (int c = 0; c < 3; ++c) wrote |= set_if_settable(dst[c], status[c], value[c]);
    if (!wrote) mbseterr(routine, err_not_settable);
}

void copy3(const double src[3], double dst[3]) {
    for (int c = 0; c < 3; ++c) dst[c] = src[c];
}

int pin_row(int joint, int pin) {
    const int kind = mbgtopo.jkind[joint];
    int row = mbgtopo.firstax[joint] + pin;
    if (kind == kind_pins_after_3) row += 3;
    if (kind == kind_pins_after_1) row += 1;
    return row;
}

// Index 26 (joint 0's fourth Euler parameter) has no entry in the per-speed
// tables; it is treated as an axis that is never prescribed and cannot be.
bool has_pres_entry(int index) { return index >= 0 && index < nspeed; }

// A changed model must be initialised again; until then no derived table
// counts as current.
void reset_calling_order() {
    mbginput.callstate = 0;
    mb::kin::clear_done_flags();
}

}  // namespace

extern "C" {

// ---- Setters ---------------------------------------------------------------

void mbgrav(double gravity[3]) {
    for (int c = 0; c < 3; ++c) {
        mbginput.grav[c] = gravity[c];
        mbginput.gravstat[c] = given;
    }
    reset_calling_order();
}

void mbmass(int body, double mass) {
    if (refuse_body(routine_mbmass, body)) return;
    if (!set_if_settable(mbginput.mass[body], mbginput.massstat[body], mass))
        mbseterr(routine_mbmass, err_not_settable);
    reset_calling_order();
}

void mbiner(int body, double inertia[3][3]) {
    if (refuse_body(routine_mbiner, body)) return;
    // Upper triangle, row by row; an off-diagonal value goes to both halves
    // under the status of the upper element, so the matrix stays symmetric.
    constexpr int upper[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    double(&iner)[3][3] = mbginput.iner[body];
    int(&stat)[3][3] = mbginput.inerstat[body];
    bool wrote = false;
    for (const auto &e : upper) {
        const int i = e[0], k = e[1];
        if (stat[i][k] == 0) continue;
        iner[i][k] = inertia[i][k];
        iner[k][i] = inertia[i][k];
        stat[i][k] = given;
        stat[k][i] = given;
        wrote = true;
    }
    if (!wrote) mbseterr(routine_mbiner, err_not_settable);
    reset_calling_order();
}

void mbbtj(int joint, double vector[3]) {
    if (mbchkjnum(routine_mbbtj, joint)) return;
    set_vector(routine_mbbtj, mbginput.btj[joint], mbginput.btjstat[joint], vector);
    reset_calling_order();
}

void mbitj(int joint, double vector[3]) {
    if (mbchkjnum(routine_mbitj, joint)) return;
    set_vector(routine_mbitj, mbginput.itj[joint], mbginput.itjstat[joint], vector);
    reset_calling_order();
}

void mbpin(int joint, int pin, double axis[3]) {
    if (mbchkjpin(routine_mbpin, joint, pin)) return;
    const int row = pin_row(joint, pin);
    set_vector(routine_mbpin, mbginput.pin[row], mbginput.pinstat[row], axis);
    reset_calling_order();
}

void mbpres(int joint, int axis, int flag) {
    if (mbchkjaxis(routine_mbpres, joint, axis)) return;
    if (flag != 0 && flag != 1) mbseterr(routine_mbpres, err_pres_flag);
    const int index = mbindx(joint, axis);
    if (!has_pres_entry(index) ||
        !set_if_settable(mbginput.pres[index], mbginput.presstat[index], flag != 0 ? 1.0 : 0.0))
        mbseterr(routine_mbpres, err_not_settable);
    mbginput.wwdone = 0;
}

void mbconschg(void) { mbginput.wwdone = 0; }

void mbstab(double velgain, double posgain) {
    mbginput.stabvel = velgain;
    mbginput.stabpos = posgain;
    mbginput.stabvelstat = given;
    mbginput.stabposstat = given;
}

// ---- Getters: stored values whatever their status --------------------------

void mbgetgrav(double gravity[3]) { copy3(mbginput.grav, gravity); }

void mbgetmass(int body, double *mass) {
    if (refuse_body(routine_mbgetmass, body)) return;
    *mass = mbginput.mass[body];
}

void mbgetiner(int body, double inertia[3][3]) {
    if (refuse_body(routine_mbgetiner, body)) return;
    for (int i = 0; i < 3; ++i) copy3(mbginput.iner[body][i], inertia[i]);
}

void mbgetbtj(int joint, double vector[3]) {
    if (mbchkjnum(routine_mbgetbtj, joint)) return;
    copy3(mbginput.btj[joint], vector);
}

void mbgetitj(int joint, double vector[3]) {
    if (mbchkjnum(routine_mbgetitj, joint)) return;
    copy3(mbginput.itj[joint], vector);
}

void mbgetpin(int joint, int pin, double axis[3]) {
    if (mbchkjpin(routine_mbgetpin, joint, pin)) return;
    copy3(mbginput.pin[pin_row(joint, pin)], axis);
}

void mbgetpres(int joint, int axis, int *flag) {
    if (mbchkjaxis(routine_mbgetpres, joint, axis)) return;
    const int index = mbindx(joint, axis);
    *flag = has_pres_entry(index) && mbginput.pres[index] != 0.0 ? 1 : 0;
}

void mbgetstab(double *velgain, double *posgain) {
    *velgain = mbginput.stabvel;
    *posgain = mbginput.stabpos;
}

// ---- Prescribed-motion values: no axis of this robot can be prescribed -----

void mbpresacc(int, int, double) {}
void mbpresvel(int, int, double) {}
void mbprespos(int, int, double) {}

}  // extern "C"

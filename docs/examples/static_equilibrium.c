/* Static equilibrium under gravity. A stand holds joint 0's point with
 * springs on its three translations and turns the base upright with a
 * torsion spring; every pin has a torsion spring about angle 0. mbstatic
 * finds the pose in which the springs carry the robot at rest. At that pose:
 * the stand's force carries the weight and its torque the weight's moment,
 * each pin transmits its spring's torque about its own axis, and a fresh
 * evaluation leaves the robot at rest. Exit status 0 when all of this holds. */
#include <math.h>
#include <stdio.h>

#include <mbanalysis.h>

static const double k_stand = 2000.0; /* N/m, each translation of the base */
static const double k_upright = 50.0; /* N m/rad, base rotation */
static const double k_pin = 5.0;      /* N m/rad, every pin */

/* The loads of the springs at (q, u), each across its joint. */
void mbuforce(double t, double q[27], double u[26]) {
    int i, j;
    (void)t;
    (void)u;
    for (i = 0; i < 3; ++i) {
        /* A force along ground axis i at joint 0's point. */
        mbhinget(0, i, -k_stand * q[i]);
        /* A torque about the base's axis i: -2 k e turns the base back
         * upright, with stiffness k for small turns (e the vector part of
         * Euler parameters of unit length). */
        mbhinget(0, 3 + i, -2.0 * k_upright * q[3 + i]);
    }
    for (j = 1; j <= 20; ++j) mbhinget(j, 0, -k_pin * q[j + 5]);
}

int main(void) {
    double state[53] = {0}, qdot[27], udot[26], force[21][3], torque[21][3];
    double r0[3][3], pin[3], f[3], m[3], arm[3], weight[3], moment[3], tip[3] = {0.05, 0.0, 0.0};
    double acc[3], mass, centre[3], inertia[3][3], hinge, along, worst = 0.0;
    const double tol = 1e-10;
    int fixed[26] = {0}, count = 0, code = -1, ok, i, j;

    state[26] = 1.0; /* start upright with every angle 0, at rest */
    mbinit();
    mbstatic(0.0, state, fixed, 0.0, tol, 500, &count, &code);
    printf("mbstatic: code %d after %d evaluations; the base sinks %.3f mm\n", code, count,
           -1e3 * state[2]);
    ok = code == 0;

    /* mbstatic leaves the model at the returned pose after mbderiv, so the
     * reactions and the accelerations of points can be asked for at once. */
    mbreac(force, torque);
    mbacc(5, tip, acc); /* a point 5 cm from the mass centre of body 5 */
    printf("acceleration of the point: %.1e %.1e %.1e m/s2\n", acc[0], acc[1], acc[2]);
    for (i = 0; i < 3; ++i) ok = ok && fabs(acc[i]) < 1e-8;

    /* The stand's force and torque on the base, about joint 0's point (at
     * q[0..2]) and in ground axes, against the weight at the mass centre. */
    mbsys(&mass, centre, inertia);
    mbgetgrav(weight);
    mborient(0, r0);
    for (i = 0; i < 3; ++i) {
        weight[i] *= mass;
        arm[i] = centre[i] - state[i];
        f[i] = r0[i][0] * force[0][0] + r0[i][1] * force[0][1] + r0[i][2] * force[0][2];
        m[i] = r0[i][0] * torque[0][0] + r0[i][1] * torque[0][1] + r0[i][2] * torque[0][2];
    }
    mbvcross(arm, weight, moment); /* the weight's moment about joint 0's point */
    printf("stand: force %.6f %.6f %.6f N, torque %.6f %.6f %.6f N m\n", f[0], f[1], f[2], m[0],
           m[1], m[2]);
    for (i = 0; i < 3; ++i)
        ok = ok && fabs(f[i] + weight[i]) < 1e-8 && fabs(m[i] + moment[i]) < 1e-8;

    /* Each pin transmits its spring's torque about the pin; the other
     * components of the reactions are carried by the joint's bearing. */
    for (j = 1; j <= 20; ++j) {
        mbgetpin(j, 0, pin);
        mbgetht(j, 0, &hinge);
        along = mbvdot(pin, torque[j]);
        ok = ok && fabs(along - hinge) < 1e-12;
        printf("joint %2d: angle %8.5f rad, spring %8.5f N m, reaction torque %8.5f %8.5f %8.5f\n",
               j, state[j + 5], hinge, torque[j][0], torque[j][1], torque[j][2]);
    }

    /* A fresh evaluation at the returned pose: the robot stays at rest. */
    mbstate(0.0, state, state + 27);
    mbuforce(0.0, state, state + 27);
    mbderiv(qdot, udot);
    for (i = 0; i < 26; ++i) worst = fmax(worst, fabs(udot[i]));
    printf("largest acceleration %.1e\n", worst);
    ok = ok && worst <= tol;

    mbprinterr(stderr);
    return ok && mbgerror.errorcode == 0 ? 0 : 1;
}

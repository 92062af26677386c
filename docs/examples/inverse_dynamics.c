/* Inverse dynamics along a prescribed motion. The base is held still on a
 * stand while every joint follows angle_j(t) = a sin(w t + j), with its rate
 * and acceleration from the same formula. At each sample time mbcomptrq
 * gives the generalized forces that produce these accelerations: the motor
 * torques on the 20 pins, and on the six axes of joint 0 the force and
 * torque with which the stand holds the base. Checks: the torques, applied
 * as loads, make mbderiv return the prescribed accelerations and mbresid
 * report zero residuals; each pin's reaction has its motor torque as the
 * component about the pin; the stand's force equals the rate of change of
 * the robot's momentum minus its weight; a point's acceleration is the rate
 * of change of its velocity. Exit status 0 when all of this holds. */
#include <math.h>
#include <stdio.h>

#include <mbanalysis.h>

static const double amplitude = 0.4, w = 3.0; /* rad, rad/s */
static double tip[3] = {0.0, -0.05, 0.0};    /* a point of body 5, the arm's end */

/* model_analysis.o needs a user force routine; no analysis routine runs
 * here, and the program applies its loads itself. */
void mbuforce(double t, double q[27], double u[26]) {
    (void)t;
    (void)q;
    (void)u;
}

/* The prescribed motion at time t: base upright at rest at the origin. */
static void motion(double t, double q[27], double u[26], double a[26]) {
    int i;
    for (i = 0; i < 27; ++i) q[i] = 0.0;
    for (i = 0; i < 26; ++i) u[i] = a[i] = 0.0;
    q[26] = 1.0;
    for (i = 6; i < 26; ++i) {
        q[i] = amplitude * sin(w * t + i);
        u[i] = amplitude * w * cos(w * t + i);
        a[i] = -amplitude * w * w * sin(w * t + i);
    }
}

/* The robot's momentum p and the velocity v of the tip at time t. */
static void sample(double t, double p[3], double v[3]) {
    double q[27], u[26], a[26], h[3], kinetic;
    motion(t, q, u, a);
    mbstate(t, q, u);
    mbmom(p, h, &kinetic);
    mbvel(5, tip, v);
}

int main(void) {
    double q[27], u[26], a[26], tau[26], qdot[27], udot[26], res[53];
    double none[1] = {0.0}; /* multipliers: the robot has none */
    double force[21][3], torque[21][3], r0[3][3], pin[3], g[3], acc[3];
    double p1[3], p2[3], v1[3], v2[3], mass, centre[3], inertia[3][3], along;
    double err_udot = 0.0, err_res = 0.0, err_pin = 0.0, err_stand = 0.0, err_acc = 0.0;
    const double h = 1e-4; /* time step of the central differences */
    double t;
    int k, i, j;

    mbinit();
    mbgetgrav(g);
    printf("%5s %11s %12s %12s %17s\n", "t s", "pin 11 N m", "pin 13 N m", "pin 19 N m",
           "stand force z N");
    for (k = 0; k <= 8; ++k) {
        t = 0.25 * k;
        sample(t + h, p2, v2);
        sample(t - h, p1, v1);

        motion(t, q, u, a);
        mbstate(t, q, u);
        mbsys(&mass, centre, inertia);
        mbcomptrq(a, tau);

        /* Forward dynamics with these torques as loads. */
        for (i = 0; i < 6; ++i) mbhinget(0, i, tau[i]);
        for (j = 1; j <= 20; ++j) mbhinget(j, 0, tau[j + 5]);
        mbderiv(qdot, udot);
        for (i = 0; i < 26; ++i) err_udot = fmax(err_udot, fabs(udot[i] - a[i]));

        /* The prescribed accelerations in the equations of motion; mbresid
         * also makes them the ones that the reactions are formed from. */
        mbresid(qdot, a, none, res);
        for (i = 0; i < 53; ++i) err_res = fmax(err_res, fabs(res[i]));
        mbreac(force, torque);
        for (j = 1; j <= 20; ++j) {
            mbgetpin(j, 0, pin);
            err_pin = fmax(err_pin, fabs(mbvdot(pin, torque[j]) - tau[j + 5]));
        }
        /* The stand: the reaction of joint 0 in ground axes, mbcomptrq's
         * forces on the base's translations and dp/dt - M g agree. */
        mborient(0, r0);
        mbacc(5, tip, acc);
        for (i = 0; i < 3; ++i) {
            along = r0[i][0] * force[0][0] + r0[i][1] * force[0][1] + r0[i][2] * force[0][2];
            err_pin = fmax(err_pin, fabs(along - tau[i]));
            err_stand = fmax(err_stand, fabs(tau[i] - ((p2[i] - p1[i]) / (2.0 * h) - mass * g[i])));
            err_acc = fmax(err_acc, fabs(acc[i] - (v2[i] - v1[i]) / (2.0 * h)));
        }
        printf("%5.2f %11.6f %12.6f %12.6f %17.6f\n", t, tau[16], tau[18], tau[24], tau[2]);
    }
    printf("largest errors: accelerations %.1e, residuals %.1e, reactions %.1e,\n"
           "stand against momentum %.1e, point acceleration %.1e\n",
           err_udot, err_res, err_pin, err_stand, err_acc);
    mbprinterr(stderr);
    return mbgerror.errorcode == 0 && err_udot < 1e-9 && err_res < 1e-12 && err_pin < 1e-12 &&
                   err_stand < 1e-6 && err_acc < 1e-6
               ? 0
               : 1;
}

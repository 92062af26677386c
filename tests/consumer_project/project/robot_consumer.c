/* A C99 program that uses the installed robot model the way an application
 * would: its own user force routine applies joint springs and a dead load
 * through the load routines, mbstatic finds the equilibrium they hold, and
 * mbmotion integrates a free swing about it. Exit status 0 only when every
 * check holds. */
#include <math.h>
#include <stdio.h>

#include "mbanalysis.h"

enum { NQ = 27, NU = 26, NY = 53, NBODY = 21 };

/* Springs on every axis, gravity off: the robot hangs in space, held near
 * the origin and near its rest angles. */
static const double trans_k = 20.0; /* base translations, N/m */
static const double rot_k = 0.5;    /* base rotation, N m */
static const double pin_k = 0.05;   /* every pin, N m/rad */

/* A force of fixed ground direction at a point of the first arm's last
 * body: it bends that arm's chain (joints 1, 3 and 5) and nothing else. */
enum { LOAD_BODY = 5 };
static double load_point[3] = {0.01, 0.03, 0.02};
static double load_force[3] = {0.08, -0.03, 0.05};
static const int on_load_path[21] = {0, 1, 0, 1, 0, 1};

static long uforce_calls = 0;
static int failures = 0;

#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__,       \
                    __LINE__, #cond);                                    \
            ++failures;                                                  \
        }                                                                \
    } while (0)

static double pin_rest(int joint) { return 0.1 * (double)(joint % 5) - 0.2; }

static double quat_norm(const double q[NQ]) {
    return sqrt(q[3] * q[3] + q[4] * q[4] + q[5] * q[5] + q[26] * q[26]);
}

void mbuforce(double t, double q[27], double u[26]) {
    double torque[3], force_body[3];
    const double n = quat_norm(q);
    int i, j;
    (void)t;
    (void)u;
    ++uforce_calls;
    for (i = 0; i < 3; ++i) mbhinget(0, i, -trans_k * q[i]);
    /* -dV/dtheta of V = 2 k (1 - e4): a torque along -e, in body axes. */
    for (i = 0; i < 3; ++i) torque[i] = -rot_k * q[3 + i] / n;
    mbbodyt(0, torque);
    for (j = 1; j < NBODY; ++j) mbhinget(j, 0, -pin_k * (q[j + 5] - pin_rest(j)));
    mbtrans(-1, load_force, LOAD_BODY, force_body);
    mbpointf(LOAD_BODY, load_point, force_body);
}

static int stored_error(void) {
    int routine = 0, err = 0;
    mberror(&routine, &err);
    if (err != 0) fprintf(stderr, "stored error %d of routine %d\n", err, routine);
    return err;
}

/* Kinetic energy plus the potentials of the springs and the dead load, at
 * the model's stored state q. */
static double energy(const double q[NQ]) {
    double lin[3], ang[3], kinetic = 0.0, at[3], v = 0.0;
    int i, j;
    mbmom(lin, ang, &kinetic);
    for (i = 0; i < 3; ++i) v += 0.5 * trans_k * q[i] * q[i];
    v += 2.0 * rot_k * (1.0 - q[26] / quat_norm(q));
    for (j = 1; j < NBODY; ++j) {
        const double d = q[j + 5] - pin_rest(j);
        v += 0.5 * pin_k * d * d;
    }
    mbpos(LOAD_BODY, load_point, at);
    for (i = 0; i < 3; ++i) v -= load_force[i] * at[i];
    return kinetic + v;
}

static int all_finite(const double *a, int n) {
    int i;
    for (i = 0; i < n; ++i)
        if (!isfinite(a[i])) return 0;
    return 1;
}

static double max_abs(const double *a, int n) {
    double m = 0.0;
    int i;
    for (i = 0; i < n; ++i) m = fmax(m, fabs(a[i]));
    return m;
}

/* Static equilibrium from a disturbed start; returns it in state. */
static void check_static(double state[NY]) {
    static const double tilt[3] = {0.03, -0.02, 0.05};
    int fixed[NU] = {0};
    int count = -1, code = -1, i, j, k, b;
    const double tol = 1e-9;
    double qd[NQ], ud[NU], mm[NU][NU], total[3] = {0.0, 0.0, 0.0}, scale = 0.0, at[3];
    double e;

    for (i = 0; i < NY; ++i) state[i] = 0.0;
    state[0] = 0.01;
    state[1] = -0.02;
    state[2] = 0.015;
    e = sqrt(1.0 - (tilt[0] * tilt[0] + tilt[1] * tilt[1] + tilt[2] * tilt[2]));
    for (i = 0; i < 3; ++i) state[3 + i] = tilt[i];
    state[26] = e;
    for (j = 1; j < NBODY; ++j) state[j + 5] = pin_rest(j) + 0.04 * (double)((j % 3) - 1);

    uforce_calls = 0;
    mbstatic(0.0, state, fixed, 1e-10, tol, 5000, &count, &code);
    CHECK(code == 0);
    CHECK(count > 1);
    CHECK(uforce_calls == count);
    CHECK(stored_error() == 0);
    CHECK(all_finite(state, NY));
    for (i = NQ; i < NY; ++i) CHECK(state[i] == 0.0);

    /* The accelerations at the returned state, evaluated afresh. */
    mbstate(0.0, state, state + NQ);
    mbuforce(0.0, state, state + NQ);
    mbderiv(qd, ud);
    CHECK(stored_error() == 0);
    CHECK(max_abs(ud, NU) <= tol);

    /* Newton for the whole robot: the base springs' force and the dead load
     * are the only external forces, so they equal the sum of m a over the
     * bodies (the rotation spring is a pure torque). */
    for (b = 0; b < NBODY; ++b) {
        double m = 0.0, zero[3] = {0.0, 0.0, 0.0}, a[3];
        mbgetmass(b, &m);
        mbacc(b, zero, a);
        for (i = 0; i < 3; ++i) {
            total[i] += m * a[i];
            scale += m * fabs(a[i]);
        }
    }
    for (i = 0; i < 3; ++i) {
        const double external = load_force[i] - trans_k * state[i];
        CHECK(fabs(external - total[i]) <= 1e-12 + 1e-9 * scale);
        CHECK(fabs(external) <= 1e-6 * fabs(load_force[i]));
    }

    /* Each pin's spring holds the dead load's moment about that pin, up to
     * the torque M udot that tol bounds; joints off the load's path feel no
     * moment and rest at their springs' rest angles. */
    mbmassmat(mm);
    mbpos(LOAD_BODY, load_point, at);
    for (j = 1; j < NBODY; ++j) {
        const double bend = state[j + 5] - pin_rest(j);
        double row = 0.0, moment = 0.0;
        for (k = 0; k < NU; ++k) row += fabs(mm[j + 5][k]);
        if (on_load_path[j]) {
            double btj[3], joint[3], pin[3], axis[3], r[3];
            mbgetbtj(j, btj);
            mbpos(j, btj, joint);
            mbgetpin(j, 0, pin);
            mbtrans(j, pin, -1, axis);
            for (i = 0; i < 3; ++i) r[i] = at[i] - joint[i];
            moment = axis[0] * (r[1] * load_force[2] - r[2] * load_force[1]) +
                     axis[1] * (r[2] * load_force[0] - r[0] * load_force[2]) +
                     axis[2] * (r[0] * load_force[1] - r[1] * load_force[0]);
            CHECK(fabs(bend) > 1e-3);
        }
        CHECK(fabs(pin_k * bend - moment) <= 2.0 * row * tol + 1e-15);
    }
    CHECK(stored_error() == 0);
}

/* A free swing about the equilibrium: the springs and the dead load are
 * conservative, so the energy stays put up to the integrator's error. */
static void check_motion(const double equilibrium[NY]) {
    const double tol = 1e-9, dt = 0.05;
    double y[NY], ydot[NY], t = 0.0, e0, drift = 0.0, escale;
    int first = 1, code = -1, i, k;

    for (i = 0; i < NY; ++i) y[i] = equilibrium[i];
    for (i = 0; i < NU; ++i) y[NQ + i] = 0.2 * sin(1.0 + (double)i);
    mbstate(t, y, y + NQ);
    e0 = energy(y);
    CHECK(e0 > 0.0);
    escale = fabs(e0);
    uforce_calls = 0;
    for (k = 1; k <= 10; ++k) {
        mbmotion(&t, y, ydot, dt, 0.0, tol, &first, &code);
        CHECK(code == 0);
        CHECK(first == 0);
        CHECK(fabs(t - dt * k) <= 1e-14);
        CHECK(all_finite(y, NY));
        CHECK(all_finite(ydot, NY));
        /* The model is left at the returned state. */
        drift = fmax(drift, fabs(energy(y) - e0));
    }
    CHECK(stored_error() == 0);
    /* Kutta-Merson takes five evaluations a step and keeps each step's
     * error below tol relative to the entries it moves. */
    CHECK(uforce_calls > 0);
    CHECK(drift <= (double)uforce_calls / 5.0 * tol * 10.0 * escale);
    CHECK(drift > 0.0);
    printf("energy %.6e, drift %.3e over %ld evaluations\n", e0, drift, uforce_calls);
}

int main(void) {
    double zero[3] = {0.0, 0.0, 0.0};
    double state[NY];

    mbgrav(zero);
    mbinit();
    CHECK(stored_error() == 0);
    check_static(state);
    check_motion(state);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    return 0;
}

/* Free motion: the robot is thrown upwards, spinning, with its joints
 * swinging, and flies under gravity with no loads for half a second.
 * Gravity is the only external force and it has no moment about the mass
 * centre, so along the flight the energy stays constant, the horizontal
 * momentum and the angular momentum about the mass centre are kept, and the
 * vertical momentum changes by M g t. Exit status 0 when all of this holds
 * to the integrator's accuracy. */
#include <math.h>
#include <stdio.h>

#include <mbanalysis.h>

/* No loads: the robot flies freely. */
void mbuforce(double t, double q[27], double u[26]) {
    (void)t;
    (void)q;
    (void)u;
}

/* Kinetic plus potential energy at the model's stored state. */
static double energy(void) {
    double lin[3], ang[3], kinetic, mass, centre[3], inertia[3][3], g[3];
    mbmom(lin, ang, &kinetic);
    mbsys(&mass, centre, inertia);
    mbgetgrav(g);
    return kinetic - mass * (g[0] * centre[0] + g[1] * centre[1] + g[2] * centre[2]);
}

int main(void) {
    double y[53] = {0}, ydot[53], t = 0.0;
    double lin0[3], ang0[3], lin[3], ang[3], kinetic, mass, centre[3], inertia[3][3], g[3];
    double e0, e, drift = 0.0, momentum_error = 0.0;
    const double dt = 0.05, tol = 1e-9;
    int first = 1; /* mbmotion forms ydot at the start, then clears it */
    int code = 0, step, i;

    y[2] = 1.0;  /* joint 0's point 1 m above the ground origin */
    y[26] = 1.0; /* base upright: Euler parameters (0, 0, 0, 1) */
    for (i = 6; i < 26; ++i) {
        y[i] = 0.3 * sin(i);      /* joint angles */
        y[27 + i] = 2.0 * cos(i); /* joint rates */
    }
    y[27 + 0] = 0.5; /* base thrown along ground x ... */
    y[27 + 2] = 3.0; /* ... and up, m/s */
    y[27 + 3] = 1.0; /* spinning, rad/s about the base's own axes */
    y[27 + 5] = 2.0;

    mbinit();
    mbstate(t, y, y + 27);
    mbmom(lin0, ang0, &kinetic);
    mbsys(&mass, centre, inertia);
    mbgetgrav(g);
    e0 = energy();
    printf("%5s %10s  %-23s   %s\n", "t s", "energy J", "momentum kg m/s", "angular momentum kg m2/s");
    for (step = 1; step <= 10; ++step) {
        mbmotion(&t, y, ydot, dt, 0.0, tol, &first, &code);
        if (code != 0) {
            fprintf(stderr, "mbmotion stopped with code %d at t = %g\n", code, t);
            return 1;
        }
        /* mbmotion leaves the model at the state it returns. */
        mbmom(lin, ang, &kinetic);
        e = energy();
        drift = fmax(drift, fabs(e - e0));
        for (i = 0; i < 3; ++i) {
            momentum_error = fmax(momentum_error, fabs(lin[i] - (lin0[i] + mass * g[i] * t)));
            momentum_error = fmax(momentum_error, fabs(ang[i] - ang0[i]));
        }
        printf("%5.2f %10.6f  %7.4f %7.4f %7.4f   %9.6f %9.6f %9.6f\n", t, e, lin[0], lin[1],
               lin[2], ang[0], ang[1], ang[2]);
    }
    mbprinterr(stderr);
    printf("energy drift %.2e J, momentum error %.2e\n", drift, momentum_error);
    return mbgerror.errorcode == 0 && drift < 1e-9 * e0 && momentum_error < 1e-9 ? 0 : 1;
}

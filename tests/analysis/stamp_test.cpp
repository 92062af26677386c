// The analysis routines linked with a model of another generation. This
// executable brings its own mbgentime, linked ahead of the model module's,
// so that the stamp the analyses see can be chosen: on a mismatch each one
// records error 42 under its own number, on every call, and runs exactly as
// if the stamps agreed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "mbanalysis.h"
#include "model/fixture.h"

namespace {

constexpr int generated = 152551;
int model_stamp = generated;

double rest[21];  // rest angle of each pin joint 1..20
constexpr double stiffness = 0.05;

}  // namespace

void mbgentime(int *stamp) { *stamp = model_stamp; }

void mbuforce(double, double q[27], double[26]) {
    for (int j = 1; j <= 20; ++j) mbhinget(j, 0, -stiffness * (q[j + 5] - rest[j]));
}

namespace {

// Everything an analysis call hands back.
struct Outcome {
    double t = 0.0;
    double y[53] = {};
    double ydot[53] = {};
    double errmax = 0.0;
    int evalcount = 0, errcode = 0, firstcall = 0;
    double model_q[27] = {};
    double model_u[26] = {};
    int callstate = 0;
};

struct Analysis {
    const char *name;
    int routine;
    std::function<void(Outcome &)> call;
    std::function<void(const Outcome &)> did_its_work;  // with matching stamps
};

// Springs on every pin and no gravity, so the searches have a solution; a
// disturbed start with Euler parameters off unit length and some speeds.
void start(Outcome &o) {
    testing_support::reset_model();
    double g0[3] = {0.0, 0.0, 0.0};
    mbgrav(g0);
    mbinit();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int j = 1; j <= 20; ++j) rest[j] = 0.5 * d(rng);
    const testing_support::State s = testing_support::random_state(rng, 0.3);
    o = Outcome{};
    o.t = 0.25;
    std::memcpy(o.y, s.q, sizeof s.q);
    std::memcpy(o.y + 27, s.u, sizeof s.u);
    for (int i : {3, 4, 5, 26}) o.y[i] *= 1.05;
    for (int j = 1; j <= 20; ++j) o.y[j + 5] = rest[j] + 0.1 * d(rng);
    o.firstcall = 1;
}

// The searches converged onto the springs' rest angles, the base anywhere.
void expect_at_rest_angles(const Outcome &o) {
    EXPECT_EQ(o.errcode, 0);
    EXPECT_GT(o.evalcount, 1);
    for (int j = 1; j <= 20; ++j) EXPECT_NEAR(o.y[j + 5], rest[j], 1e-6) << j;
    EXPECT_EQ(o.callstate, 3);
}

// Both steps taken, statedot of the returned state.
void expect_advanced(const Outcome &o, double t) {
    EXPECT_EQ(o.errcode, 0);
    EXPECT_EQ(o.firstcall, 0);
    EXPECT_NEAR(o.t, t, 1e-15);
    EXPECT_EQ(std::memcmp(o.model_q, o.y, sizeof o.model_q), 0);
    EXPECT_EQ(o.callstate, 3);
}

const Analysis analyses[] = {
    {"mbassemble", 50,
     [](Outcome &o) {
         int fixed[26] = {};
         mbassemble(o.t, o.y, fixed, 1e-8, 10, &o.evalcount, &o.errcode);
     },
     [](const Outcome &o) {
         EXPECT_EQ(o.evalcount, 1);
         EXPECT_NEAR(o.y[3] * o.y[3] + o.y[4] * o.y[4] + o.y[5] * o.y[5] + o.y[26] * o.y[26], 1.0,
                     1e-15);
         EXPECT_EQ(o.callstate, 2);
     }},
    {"mbinitvel", 51,
     [](Outcome &o) {
         int fixed[26] = {};
         mbinitvel(o.t, o.y, fixed, 1e-8, 10, &o.evalcount, &o.errcode);
     },
     [](const Outcome &o) {
         EXPECT_EQ(o.evalcount, 1);
         EXPECT_EQ(std::memcmp(o.model_u, o.y + 27, sizeof o.model_u), 0);
         EXPECT_EQ(o.callstate, 2);
     }},
    {"mbstatic", 52,
     [](Outcome &o) {
         int fixed[26] = {};
         for (int i = 27; i < 53; ++i) o.y[i] = 0.0;
         mbstatic(o.t, o.y, fixed, 1e-10, 1e-8, 2000, &o.evalcount, &o.errcode);
     },
     [](const Outcome &o) { expect_at_rest_angles(o); }},
    {"mbsteady", 53,
     [](Outcome &o) {
         int fixed[52] = {};
         for (int i = 26; i < 52; ++i) fixed[i] = 1;  // speeds held at zero
         for (int i = 27; i < 53; ++i) o.y[i] = 0.0;
         mbsteady(o.t, o.y, fixed, 1e-10, 1e-8, 4000, &o.evalcount, &o.errcode);
     },
     [](const Outcome &o) { expect_at_rest_angles(o); }},
    {"mbmotion", 54,
     [](Outcome &o) {
         mbmotion(&o.t, o.y, o.ydot, 0.05, 0.0, 1e-8, &o.firstcall, &o.errcode);
     },
     [](const Outcome &o) { expect_advanced(o, 0.25 + 2 * 0.05); }},
    {"mbfmotion", 55,
     [](Outcome &o) {
         mbfmotion(&o.t, o.y, o.ydot, 0.01, 0.0, &o.firstcall, &o.errmax, &o.errcode);
     },
     [](const Outcome &o) {
         expect_advanced(o, 0.25 + 2 * 0.01);
         EXPECT_GT(o.errmax, 0.0);
     }},
};

void capture_model(Outcome &o) {
    std::memcpy(o.model_q, mbgstate.q, sizeof o.model_q);
    std::memcpy(o.model_u, mbgstate.u, sizeof o.model_u);
    o.callstate = mbginput.callstate;
}

std::string printed_report() {
    std::FILE *f = std::tmpfile();
    if (f == nullptr) return "no temporary file";
    mbprinterr(f);
    std::rewind(f);
    char buf[256];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    return std::string(buf, n);
}

// Two calls in a row, the second continuing from the first.
Outcome run_twice(const Analysis &a, bool expect_mismatch) {
    Outcome o;
    start(o);
    mbclearerr();
    for (int call = 0; call < 2; ++call) {
        a.call(o);
        int routine = 0, err = 0;
        mberror(&routine, &err);
        if (expect_mismatch) {
            EXPECT_EQ(err, 42) << a.name << " call " << call;
            EXPECT_EQ(routine, a.routine) << a.name << " call " << call;
            EXPECT_EQ(printed_report(),
                      "\n" + std::string(a.name) + ":\nDynamics & Analysis File gen. times differ\n");
        } else {
            EXPECT_EQ(err, 0) << a.name << " call " << call;
        }
        mbclearerr();
    }
    capture_model(o);
    return o;
}

class Stamp : public ModelTest {
protected:
    void TearDown() override { model_stamp = generated; }
};

TEST_F(Stamp, MismatchIsRecordedOnEveryCallAndTheAnalysisRunsOn) {
    for (const Analysis &a : analyses) {
        model_stamp = generated;
        const Outcome same = run_twice(a, false);
        for (int other : {generated + 1, 0, -generated}) {
            model_stamp = other;
            const Outcome differ = run_twice(a, true);
            EXPECT_EQ(differ.t, same.t) << a.name;
            EXPECT_EQ(std::memcmp(differ.y, same.y, sizeof same.y), 0) << a.name;
            EXPECT_EQ(std::memcmp(differ.ydot, same.ydot, sizeof same.ydot), 0) << a.name;
            EXPECT_EQ(differ.errmax, same.errmax) << a.name;
            EXPECT_EQ(differ.evalcount, same.evalcount) << a.name;
            EXPECT_EQ(differ.errcode, same.errcode) << a.name;
            EXPECT_EQ(differ.firstcall, same.firstcall) << a.name;
            EXPECT_EQ(std::memcmp(differ.model_q, same.model_q, sizeof same.model_q), 0) << a.name;
            EXPECT_EQ(std::memcmp(differ.model_u, same.model_u, sizeof same.model_u), 0) << a.name;
            EXPECT_EQ(differ.callstate, same.callstate) << a.name;
        }
        // The reference run did its work.
        SCOPED_TRACE(a.name);
        a.did_its_work(same);
    }
}

}  // namespace

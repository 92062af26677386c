// Shared test fixture: every test starts from the compiled-in model, with
// zeroed state records, an empty error record and mbinit not yet run.
#ifndef TESTS_MODEL_FIXTURE_H
#define TESTS_MODEL_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "mbmodel.h"

namespace testing_support {

// The parameter record as compiled in, taken before any test runs.
inline const mbginput_t &pristine_input() {
    static const mbginput_t saved = mbginput;
    return saved;
}
static const mbginput_t &force_snapshot = pristine_input();

inline void reset_model() {
    mbginput = pristine_input();
    std::memset(&mbgstate, 0, sizeof mbgstate);
    std::memset(&mbglhs, 0, sizeof mbglhs);
    std::memset(&mbgrhs, 0, sizeof mbgrhs);
    std::memset(&mbgtemp, 0, sizeof mbgtemp);
    mbclearerr();
}

// A state with random pin angles, a random base pose and random speeds;
// the Euler parameters are of unit length.
struct State {
    double t = 0.0;
    double q[27] = {};
    double u[26] = {};
};

inline State random_state(std::mt19937 &rng, double speed_scale = 1.0) {
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    State s;
    s.t = d(rng);
    for (int i = 0; i < 3; ++i) s.q[i] = 0.2 * d(rng);
    double e[4], n = 0.0;
    for (double &x : e) {
        x = d(rng);
        n += x * x;
    }
    n = std::sqrt(n);
    s.q[3] = e[0] / n;
    s.q[4] = e[1] / n;
    s.q[5] = e[2] / n;
    s.q[26] = e[3] / n;
    for (int i = 6; i < 26; ++i) s.q[i] = 3.0 * d(rng);
    for (double &x : s.u) x = speed_scale * d(rng);
    return s;
}

inline int stored_error() {
    int routine = 0, err = 0;
    mberror(&routine, &err);
    return err;
}

inline int stored_routine() {
    int routine = 0, err = 0;
    mberror(&routine, &err);
    return routine;
}

}  // namespace testing_support

// Fixture for model tests: compiled-in parameters, zero state, no error.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { testing_support::reset_model(); }
    // mbinit then mbstate at s; no error may result.
    void init_and_set(const testing_support::State &s) {
        mbinit();
        mbstate(s.t, const_cast<double *>(s.q), const_cast<double *>(s.u));
    }
};

#endif

// Cost of one derivative evaluation: mbstate at a new state followed by
// mbderiv (every lazy pass runs), and mbderiv again at the same state (the
// solve and the right-hand-side pass only).
//
// With --count=N the program skips the benchmark library and runs N
// evaluations of each kind through the functions below, so that callgrind
// can count their instructions alone:
//   valgrind --tool=callgrind --toggle-collect='eval_new_state*'
//            derivative_bench --count=1000
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mbmodel.h"

namespace {

constexpr int nstates = 64;

struct States {
    double t[nstates];
    double q[nstates][27];
    double u[nstates][26];
};

// Deterministic states spread over the joint ranges, unit Euler parameters.
States make_states() {
    States s{};
    for (int k = 0; k < nstates; ++k) {
        s.t[k] = 0.01 * k;
        for (int i = 0; i < 3; ++i) s.q[k][i] = 0.1 * std::sin(k + i);
        double e[4] = {std::sin(0.3 * k), std::cos(0.7 * k), 0.5, std::cos(0.2 * k)};
        const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3]);
        s.q[k][3] = e[0] / n;
        s.q[k][4] = e[1] / n;
        s.q[k][5] = e[2] / n;
        s.q[k][26] = e[3] / n;
        for (int i = 6; i < 26; ++i) s.q[k][i] = 1.2 * std::sin(0.37 * k * i + i);
        for (int i = 0; i < 26; ++i) s.u[k][i] = 0.8 * std::cos(0.23 * k * i + 1.0);
    }
    return s;
}

States states = make_states();
double qdot[27], udot[26];

}  // namespace

extern "C" {
__attribute__((noinline)) void eval_new_state(int k) {
    mbstate(states.t[k], states.q[k], states.u[k]);
    mbderiv(qdot, udot);
}

__attribute__((noinline)) void eval_same_state() { mbderiv(qdot, udot); }
}

namespace {

void start() {
    mbclearerr();
    mbinit();
    eval_new_state(0);
}

void BM_NewState(benchmark::State &st) {
    start();
    int k = 0;
    for (auto _ : st) {
        k = (k + 1) % nstates;
        eval_new_state(k);
        benchmark::DoNotOptimize(udot);
    }
}
BENCHMARK(BM_NewState);

void BM_SameState(benchmark::State &st) {
    start();
    for (auto _ : st) {
        eval_same_state();
        benchmark::DoNotOptimize(udot);
    }
}
BENCHMARK(BM_SameState);

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--count=", 8) == 0) {
            const int n = std::atoi(argv[i] + 8);
            start();
            for (int k = 0; k < n; ++k) eval_new_state((k + 1) % nstates);
            for (int k = 0; k < n; ++k) eval_same_state();
            int routine = 0, err = 0;
            mberror(&routine, &err);
            return err == 0 ? 0 : 1;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

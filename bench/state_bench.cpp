// Cost of mbstate on its three paths: a new position (both levels), new
// speeds only (velocity level), and an unchanged state (change test only).
#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>

#include "mbmodel.h"

namespace {

struct State {
    double t;
    double q[27];
    double u[26];
};

State make_state(double phase) {
    State s{};
    s.t = phase;
    for (int i = 0; i < 3; ++i) s.q[i] = 0.1 * std::sin(phase + i);
    const double e[4] = {std::sin(phase), 0.3, -0.2, 1.0};
    const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3]);
    s.q[3] = e[0] / n;
    s.q[4] = e[1] / n;
    s.q[5] = e[2] / n;
    s.q[26] = e[3] / n;
    for (int i = 6; i < 26; ++i) s.q[i] = std::sin(phase + 0.37 * i);
    for (int i = 0; i < 26; ++i) s.u[i] = std::cos(phase + 0.11 * i);
    return s;
}

void start() {
    mbinit();
    State s = make_state(0.0);
    mbstate(s.t, s.q, s.u);
}

void BM_StateNewPosition(benchmark::State &bs) {
    start();
    State a = make_state(0.25), b = make_state(0.5);
    State *cur = &a, *other = &b;
    for (auto _ : bs) {
        mbstate(cur->t, cur->q, cur->u);
        std::swap(cur, other);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StateNewPosition);

void BM_StateNewSpeeds(benchmark::State &bs) {
    start();
    State a = make_state(0.25), b = a;
    for (double &x : b.u) x += 0.5;
    State *cur = &a, *other = &b;
    for (auto _ : bs) {
        mbstate(cur->t, cur->q, cur->u);
        std::swap(cur, other);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StateNewSpeeds);

void BM_StateUnchanged(benchmark::State &bs) {
    start();
    State a = make_state(0.25);
    for (auto _ : bs) {
        mbstate(a.t, a.q, a.u);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StateUnchanged);

}  // namespace

BENCHMARK_MAIN();

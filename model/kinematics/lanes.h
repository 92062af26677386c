// Two bodies side by side in the lanes of one vector register. The robot's
// chains come in mirrored pairs (bodies b and b + 1 for odd b up to 17):
// each pair's parents are a mirrored pair again or both the base, and their
// pins lie along the same axis, at most with opposite signs. A pass written
// once over a lane type T then does, for a pair, exactly the operations it
// does for each body alone, one body to each lane; a single body uses
// plain doubles.
#ifndef MB_KINEMATICS_LANES_H
#define MB_KINEMATICS_LANES_H

#include <cstddef>

#include "tree.h"

namespace mb::lanes {

typedef double Pair __attribute__((vector_size(16)));

// Mirror partner of body b, b itself for the bodies without one (0, 19, 20).
constexpr int partner(int b) {
    return b >= 1 && b <= 18 ? (b % 2 == 1 ? b + 1 : b - 1) : b;
}

// True for the first body of a mirrored pair.
constexpr bool leads_pair(int b) { return b >= 1 && b <= 17 && b % 2 == 1; }

// The tree as the passes rely on it: a pair's inboard bodies are the base
// for both or a mirrored pair again, numbered alike, and its pins lie along
// one axis.
constexpr bool mirrored_tree() {
    for (int b = 1; b <= 17; b += 2) {
        const int i = tree::inb(b), j = tree::inb(b + 1);
        if (!(i == 0 && j == 0) && !(leads_pair(i) && j == i + 1)) return false;
        if (tree::pins[b].a != tree::pins[b + 1].a) return false;
    }
    return partner(19) == 19 && partner(20) == 20;
}
static_assert(mirrored_tree(), "bodies b and b + 1 (odd b up to 17) mirror each other");

// The row offsets of get and put: a lane's body b reads row b + offset.
// Per-body tables (mass, btj, itj, angrem, gyro, cmacc, ...) hold body b in
// row b; per-speed and per-frame tables (u, udot, apphtrq, frameangv,
// jntvel, comvel, framepos, framevel, framegrav, ...) in its pin frame;
// pinsc from body 1 on.
constexpr int body_rows = 0;
constexpr int frame_rows = tree::frame(0);
constexpr int pinsc_rows = tree::pinsc_row(0);

// Body B alone.
template <int B>
struct One {
    using T = double;
    static constexpr int first = B, second = B;
    static T splat(double x) { return x; }
    // tab[B + off][j].
    template <std::size_t N, std::size_t M>
    static T get(const double (&tab)[N][M], int off, int j) {
        return tab[B + off][j];
    }
    template <std::size_t N, std::size_t M>
    static void put(double (&tab)[N][M], int off, int j, T v) {
        tab[B + off][j] = v;
    }
    template <std::size_t N>
    static T get(const double (&tab)[N], int off) {
        return tab[B + off];
    }
    static T lanes(double x, double) { return x; }
    // f(body) for the lane's body: a double, or a double& to write.
    template <class F>
    static T read(F f) {
        return f(B);
    }
    template <class F>
    static void write(F f, T v) {
        f(B) = v;
    }
};

// Bodies B and B + 1, one to each lane.
template <int B>
struct Two {
    using T = Pair;
    static constexpr int first = B, second = B + 1;
    static T splat(double x) { return Pair{x, x}; }
    template <std::size_t N, std::size_t M>
    static T get(const double (&tab)[N][M], int off, int j) {
        return Pair{tab[B + off][j], tab[B + 1 + off][j]};
    }
    template <std::size_t N, std::size_t M>
    static void put(double (&tab)[N][M], int off, int j, T v) {
        tab[B + off][j] = v[0];
        tab[B + 1 + off][j] = v[1];
    }
    template <std::size_t N>
    static T get(const double (&tab)[N], int off) {
        return Pair{tab[B + off], tab[B + 1 + off]};
    }
    static T lanes(double x, double y) { return Pair{x, y}; }
    template <class F>
    static T read(F f) {
        return Pair{f(B), f(B + 1)};
    }
    template <class F>
    static void write(F f, T v) {
        f(B) = v[0];
        f(B + 1) = v[1];
    }
};

// The pin's signs, one to each lane.
template <class S>
typename S::T pin_sign() {
    return S::lanes(tree::pins[S::first].sign, tree::pins[S::second].sign);
}

}  // namespace mb::lanes

#endif

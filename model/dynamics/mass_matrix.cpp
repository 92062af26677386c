// The 26x26 mass matrix (upper triangle), its singularity tests, its L D L^T
// factors, and the public copy.
//
// Entry (i, j) is the sum, over the bodies that both speeds move, of
// m v_i.v_j + w_i.(I w_j). For a column j whose joint carries body b, those
// bodies form b's subtree, and the sum regroups exactly into the partial
// velocities of body b against the subtree's momentum per unit of u_j:
//   M[i][j] = vpk[i][b].P_j + wpk[i][b].H_j,
// with P_j the subtree's linear momentum and H_j its angular momentum about
// b's mass centre. Both come from the subtree's composite mass, first moment
// and inertia about the joint point, built in one inward sweep; the base's
// rotation block is the whole robot's composite inertia about joint 0's point.
// The translation block keeps the plain sum over all bodies, so that its
// diagonal is the total mass only up to rounding. The inertia products of
// iwpart are formed for every pair whose product is not a signed inertia
// column.
#include "mbmodel.h"
#include "tree.h"
#include "kinematics/lanes.h"
#include "kinematics/stored.h"
#include "kinematics/unroll.h"

#include <type_traits>

namespace {

using mb::lanes::body_rows;
using mb::lanes::pinsc_rows;
using mb::kin::unroll;
namespace tree = mb::tree;

constexpr int kRoutineMassmat = 57;
constexpr int kErrSingular = 47;
constexpr double kTiny = 1e-13;

// ---- Structure of the matrix ---------------------------------------------

struct Pair {
    int i, j;
};

// Two pin speeds whose joints lie on different chains move no body in
// common: the entry is a stored zero.
constexpr bool apart(int i, int j) {
    return i >= 6 && j >= 6 && !tree::on_path(i - 5, j - 5) && !tree::on_path(j - 5, i - 5);
}

constexpr int count_zeros() {
    int n = 0;
    for (int i = 0; i < tree::nspeed; ++i)
        for (int j = i; j < tree::nspeed; ++j) n += apart(i, j) ? 1 : 0;
    return n;
}
constexpr int kNumZeros = count_zeros();
static_assert(kNumZeros == 153, "entries between different chains");

struct ZeroList {
    Pair at[kNumZeros];
};
constexpr ZeroList make_zeros() {
    ZeroList z{};
    int n = 0;
    for (int i = 0; i < tree::nspeed; ++i)
        for (int j = i; j < tree::nspeed; ++j)
            if (apart(i, j)) z.at[n++] = Pair{i, j};
    return z;
}
constexpr ZeroList kZeros = make_zeros();

// wpk[j][b+5] is one signed coordinate axis in every state when it starts
// as one (a base axis in body 0, or a pin in its own body) and every pin
// between lies along it.
constexpr bool fixed_axis(int j, int b) {
    const int start = j <= 5 ? 0 : j - 5;
    const int axis = j <= 5 ? j - 3 : tree::pins[start].a;
    for (; b != start; b = tree::inb(b))
        if (tree::pins[b].a != axis) return false;
    return true;
}

// The inertia products kept in iwpart: every rotational speed and every body
// it moves, except where the product is a signed inertia column.
constexpr bool keeps_product(int j, int b) {
    return j >= 3 && tree::moves(j, b) && !fixed_axis(j, b);
}

constexpr int count_products() {
    int n = 0;
    for (int j = 3; j < tree::nspeed; ++j)
        for (int b = 0; b < tree::nbody; ++b) n += keeps_product(j, b) ? 1 : 0;
    return n;
}
constexpr int kNumProducts = count_products();
static_assert(kNumProducts == 86, "inertia products");

// ---- Composite bodies -------------------------------------------------------

// Symmetric 3x3 stored as xx, yy, zz, xy, xz, yz.
constexpr int sym(int m, int n) { return m == n ? m : 2 + m + n; }

// A subtree seen from a joint point, in the axes of the body at its root:
// total mass, first moment about the point, inertia about the point. T is
// a double, or a pair of lanes for a mirrored pair of subtrees.
template <class T>
struct Composite {
    T m;
    T h[3];
    T in[6];
};

// Body S::first alone (and its partner in the second lane), about its
// joint point (at btj from the mass centre).
template <class S>
inline void own_body(Composite<typename S::T> &out) {
    using T = typename S::T;
    const mbginput_t &in = mbginput;
    const T m = S::get(in.mass, body_rows);
    T btj[3];
    for (int c = 0; c < 3; ++c) btj[c] = S::get(in.btj, body_rows, c);
    auto iner = [&](int r, int c) { return S::read([&](int x) { return in.iner[x][r][c]; }); };
    const T sq[3] = {btj[0] * btj[0], btj[1] * btj[1], btj[2] * btj[2]};
    const T t[3] = {m * btj[0], m * btj[1], m * btj[2]};
    out.m = m;
    for (int c = 0; c < 3; ++c) out.h[c] = -t[c];
    out.in[0] = iner(0, 0) + m * (sq[1] + sq[2]);
    out.in[1] = iner(1, 1) + m * (sq[0] + sq[2]);
    out.in[2] = iner(2, 2) + m * (sq[0] + sq[1]);
    out.in[3] = iner(0, 1) - t[0] * btj[1];
    out.in[4] = iner(0, 2) - t[0] * btj[2];
    out.in[5] = iner(1, 2) - t[1] * btj[2];
}

// Adds the whole composite `ch` of body S::first (its axes, about its joint
// point; the partner's in the second lane) to its parent's: turned by the
// pin rotation into the parent's axes, then moved by d = (joint point - the
// parent's joint point). A mirrored pair of parents takes the lanes as
// they are; the base takes the second body's terms, then the first's, the
// order of a sweep by decreasing body number.
template <class S, class P>
inline void add_to_parent(const Composite<typename S::T> &ch, Composite<P> &par) {
    using T = typename S::T;
    constexpr int B = S::first;
    constexpr tree::Axis p = tree::pins[B];
    constexpr int a = p.a, b = p.b, e = p.c;
    const mbginput_t &in = mbginput;
    const T sp = mb::lanes::pin_sign<S>() * S::get(mbgstate.pinsc, pinsc_rows, 0);
    const T c = S::get(mbgstate.pinsc, pinsc_rows, 1);
    T d[3];
    for (int x = 0; x < 3; ++x)
        d[x] = S::get(in.itj, body_rows, x) -
               S::read([&](int y) { return in.btj[tree::inb(y)][x]; });

    T h[3];
    h[a] = ch.h[a];
    h[b] = c * ch.h[b] - sp * ch.h[e];
    h[e] = c * ch.h[e] + sp * ch.h[b];

    // C I C^T: the pin row turns like a vector, the other 2x2 block on both
    // sides.
    T r[6];
    r[sym(a, a)] = ch.in[sym(a, a)];
    const T iab = ch.in[sym(a, b)], iae = ch.in[sym(a, e)];
    r[sym(a, b)] = c * iab - sp * iae;
    r[sym(a, e)] = c * iae + sp * iab;
    const T x = ch.in[sym(b, b)], y = ch.in[sym(b, e)], z = ch.in[sym(e, e)];
    const T t1 = c * x - sp * y, t2 = c * y - sp * z;
    const T t3 = sp * x + c * y, t4 = sp * y + c * z;
    r[sym(b, b)] = t1 * c - t2 * sp;
    r[sym(b, e)] = t1 * sp + t2 * c;
    r[sym(e, e)] = t3 * sp + t4 * c;

    // Parallel axes with g = h + m d / 2:
    //   I' = I + 2 (g.d) E - (g d^T + d g^T),  h' = h + m d.
    const T half = 0.5 * ch.m;
    const T g[3] = {h[0] + half * d[0], h[1] + half * d[1], h[2] + half * d[2]};
    const T gd[3] = {g[0] * d[0], g[1] * d[1], g[2] * d[2]};
    Composite<T> add;
    add.in[0] = r[0] + 2.0 * (gd[1] + gd[2]);
    add.in[1] = r[1] + 2.0 * (gd[0] + gd[2]);
    add.in[2] = r[2] + 2.0 * (gd[0] + gd[1]);
    add.in[3] = r[3] - (g[0] * d[1] + d[0] * g[1]);
    add.in[4] = r[4] - (g[0] * d[2] + d[0] * g[2]);
    add.in[5] = r[5] - (g[1] * d[2] + d[1] * g[2]);
    for (int k = 0; k < 3; ++k) add.h[k] = h[k] + ch.m * d[k];
    add.m = ch.m;

    auto accumulate = [&](auto &to, auto from) { to = to + from; };
    auto each = [&](auto &&f) {
        for (int k = 0; k < 6; ++k) f(par.in[k], add.in[k]);
        for (int k = 0; k < 3; ++k) f(par.h[k], add.h[k]);
        f(par.m, add.m);
    };
    if constexpr (std::is_same_v<P, T>) {
        each(accumulate);
    } else {
        each([&](double &to, T from) { to = to + from[1]; });
        each([&](double &to, T from) { to = to + from[0]; });
    }
}

// ---- The passes -------------------------------------------------------------

void inertia_products() {
    const mbginput_t &in = mbginput;
    mbglhs_t &lhs = mbglhs;
    unroll<1, 20>([&](auto bc) {
        constexpr int b = decltype(bc)::value;
        constexpr int k = tree::frame(b);
        const auto &I = in.iner[b];
        const double i00 = I[0][0], i01 = I[0][1], i02 = I[0][2];
        const double i10 = I[1][0], i11 = I[1][1], i12 = I[1][2];
        const double i20 = I[2][0], i21 = I[2][1], i22 = I[2][2];
        unroll<3, 25>([&](auto jc) {
            constexpr int j = decltype(jc)::value;
            if constexpr (keeps_product(j, b)) {
                const double *w = lhs.wpk[j][k];
                const double w0 = w[0], w1 = w[1], w2 = w[2];
                double *out = lhs.iwpart[j][k];
                out[0] = i00 * w0 + i01 * w1 + i02 * w2;
                out[1] = i10 * w0 + i11 * w1 + i12 * w2;
                out[2] = i20 * w0 + i21 * w1 + i22 * w2;
            }
        });
    });
}

// m v_i.v_j over all bodies, for the three translations.
void translation_block() {
    const mbginput_t &in = mbginput;
    mbglhs_t &lhs = mbglhs;
    double sum[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int b = 0; b < tree::nbody; ++b) {
        const int k = tree::frame(b);
        const double m = in.mass[b];
        const double *v0 = lhs.vpk[0][k], *v1 = lhs.vpk[1][k], *v2 = lhs.vpk[2][k];
        sum[0] = sum[0] + m * tree::dot(v0, v0);
        sum[1] = sum[1] + m * tree::dot(v0, v1);
        sum[2] = sum[2] + m * tree::dot(v0, v2);
        sum[3] = sum[3] + m * tree::dot(v1, v1);
        sum[4] = sum[4] + m * tree::dot(v1, v2);
        sum[5] = sum[5] + m * tree::dot(v2, v2);
    }
    auto &mm = lhs.mm;
    mm[0][0] = sum[0];
    mm[0][1] = sum[1];
    mm[0][2] = sum[2];
    mm[1][1] = sum[3];
    mm[1][2] = sum[4];
    mm[2][2] = sum[5];
}

// Column of pin body S::first (and of its partner, second lane) from its
// whole composite.
template <class S>
inline void pin_column(const Composite<typename S::T> &cb) {
    using T = typename S::T;
    constexpr int B = S::first;
    constexpr tree::Axis p = tree::pins[B];
    mbglhs_t &lhs = mbglhs;
    const T sign = mb::lanes::pin_sign<S>();
    // mm[row of body x][frame of body x], for the lanes' bodies.
    auto put = [&](auto row_of, T v) {
        S::write([&](int x) -> double & { return lhs.mm[row_of(x)][tree::frame(x)]; }, v);
    };

    // Momentum per unit of u_j: P = k x h (no component along the pin),
    // H = I k about the joint point, then about the mass centre (+ btj x P).
    T btj[3];
    for (int c = 0; c < 3; ++c) btj[c] = S::get(mbginput.btj, body_rows, c);
    T mp[3], mh[3];
    mp[p.a] = S::splat(0.0);
    mp[p.b] = -(sign * cb.h[p.c]);
    mp[p.c] = sign * cb.h[p.b];
    for (int x = 0; x < 3; ++x) mh[x] = sign * cb.in[sym(x, p.a)];
    mh[p.a] = mh[p.a] + (btj[p.b] * mp[p.c] - btj[p.c] * mp[p.b]);
    mh[p.b] = mh[p.b] - btj[p.a] * mp[p.c];
    mh[p.c] = mh[p.c] + btj[p.a] * mp[p.b];
    put([](int x) { return tree::frame(x); }, cb.in[sym(p.a, p.a)]);
    auto part = [&](const auto &tab, auto row_of, int c) {
        return S::read([&](int x) { return tab[row_of(x)][tree::frame(x)][c]; });
    };
    for (int i = 0; i < 3; ++i) {
        auto row = [i](int) { return i; };
        put(row, part(lhs.vpk, row, p.b) * mp[p.b] + part(lhs.vpk, row, p.c) * mp[p.c]);
    }
    auto rotational_row = [&](auto row) {
        const T w0 = part(lhs.wpk, row, 0), w1 = part(lhs.wpk, row, 1), w2 = part(lhs.wpk, row, 2);
        put(row, (part(lhs.vpk, row, p.b) * mp[p.b] + part(lhs.vpk, row, p.c) * mp[p.c]) +
                     (w0 * mh[0] + w1 * mh[1] + w2 * mh[2]));
    };
    for (int i = 3; i < 6; ++i) rotational_row([i](int) { return i; });
    unroll<1, tree::depth(B) - 1>([&](auto nc) {
        rotational_row([](int x) { return tree::frame(tree::ancestor(x, decltype(nc)::value)); });
    });
}

void entries() {
    mbglhs_t &lhs = mbglhs;
    auto &mm = lhs.mm;

    // Outermost bodies first: a body's composite is whole once its children
    // have been added, and then gives the column of its pin. A mirrored
    // pair goes side by side where its second body comes in the sweep.
    Composite<double> comp0, comp19, comp20;
    Composite<mb::lanes::Pair> pairs[9];
    unroll<0, 19>([&](auto ic) {
        constexpr int b = 20 - decltype(ic)::value;
        constexpr int par = tree::inb(b);
        if constexpr (b == 20 || b == 19) {
            using S = mb::lanes::One<b>;
            Composite<double> &cb = b == 20 ? comp20 : comp19;
            if constexpr (tree::first_child(b) < 0) own_body<S>(cb);
            pin_column<S>(cb);
            if constexpr (tree::first_child(par) == b)
                own_body<mb::lanes::One<par>>(par == 0 ? comp0 : comp19);
            add_to_parent<S>(cb, par == 0 ? comp0 : comp19);
        } else if constexpr (!mb::lanes::leads_pair(b)) {
            using S = mb::lanes::Two<b - 1>;
            constexpr int p1 = tree::inb(b - 1);
            Composite<mb::lanes::Pair> &cb = pairs[(b - 2) / 2];
            if constexpr (tree::first_child(b) < 0) own_body<S>(cb);
            pin_column<S>(cb);
            if constexpr (p1 == 0) {
                add_to_parent<S>(cb, comp0);
            } else {
                Composite<mb::lanes::Pair> &cp = pairs[(p1 - 1) / 2];
                if constexpr (tree::first_child(p1) == b - 1) own_body<mb::lanes::Two<p1>>(cp);
                add_to_parent<S>(cb, cp);
            }
        }
    });

    // Base rotations: the whole robot about joint 0's point, body-0 axes.
    const Composite<double> &c0 = comp0;
    for (int a = 0; a < 3; ++a)
        for (int e = a; e < 3; ++e) mm[3 + a][3 + e] = c0.in[sym(a, e)];
    for (int e = 0; e < 3; ++e) {
        const int y = (e + 1) % 3, z = (e + 2) % 3;
        double mp[3];  // e_e x h
        mp[e] = 0.0;
        mp[y] = -c0.h[z];
        mp[z] = c0.h[y];
        for (int i = 0; i < 3; ++i) {
            const double *v = lhs.vpk[i][5];
            mm[i][3 + e] = v[y] * mp[y] + v[z] * mp[z];
        }
    }

    translation_block();

    unroll<0, kNumZeros - 1>([&](auto zc) {
        constexpr Pair z = kZeros.at[decltype(zc)::value];
        mm[z.i][z.j] = 0.0;
    });
}

bool error_stored() {
    int routine = 0, err = 0;
    mberror(&routine, &err);
    return err != 0;
}

}  // namespace

extern "C" {

void mbdomm(int routine) {
    if (mbginput.mmdone != 0) return;
    mbdovpk();
    inertia_products();
    entries();

    const auto &mm = mbglhs.mm;
    for (int i = 0; i < tree::nspeed; ++i)
        if (mm[i][i] < kTiny) mbseterr(routine, kErrSingular);
    if (!error_stored()) mbginput.mmdone = 1;
}

void mbdommldu(int routine) {
    if (mbginput.mmldudone != 0) return;
    mbdomm(routine);
    mbglhs_t &lhs = mbglhs;
    mbldudcomp(tree::nspeed, tree::nspeed, mbginput.mmmap, kTiny, &lhs.mmscr[0][0], lhs.mmwork,
               &lhs.mm[0][0], &lhs.mmlow[0][0], lhs.mmdinv);
    for (int i = 0; i < tree::nspeed; ++i)
        if (lhs.mmdinv[i] <= kTiny) mbseterr(routine, kErrSingular);
    if (!error_stored()) mbginput.mmldudone = 1;
}

void mbmassmat(double massmatrix[26][26]) {
    if (mb::kin::state_missing(kRoutineMassmat)) return;
    mbdomm(kRoutineMassmat);
    // The upper triangle row by row, then the lower one as its mirror.
    const auto &mm = mbglhs.mm;
    for (int i = 0; i < tree::nspeed; ++i)
        for (int j = i; j < tree::nspeed; ++j) massmatrix[i][j] = mm[i][j];
    for (int i = 1; i < tree::nspeed; ++i)
        for (int j = 0; j < i; ++j) massmatrix[i][j] = mm[j][i];
}

}  // extern "C"

// Operations on the kinematics of a stored state: coordinate rates, point
// and body queries, momentum and mass properties.
#include "driver.h"

namespace mbfuzz {

void op_rates(Reader &r) {
    switch (r.below(3)) {
    case 0: {
        Dbl out(27);
        fill(r, out);
        const bool ok = has_state();
        mbqdot(out.get());
        if (!ok) {
            CHECK(out.unchanged());
            check_refused(63, 23);
            return;
        }
        // Compared as bytes, so rates that are NaN still match their stored copies.
        for (int i = 0; i < 27; ++i) CHECK(std::memcmp(&out[i], &mbglhs.qdot[i], sizeof(double)) == 0);
        break;
    }
    case 1: {
        Dbl speeds(26), out(27);
        // The speeds are an argument only: they need not be those of the stored state, and the
        // purity check at the end shows that they do not replace it.
        if (r.coin()) fill_from(speeds, work.u);
        else fill(r, speeds);
        fill(r, out);
        const bool ok = has_state();
        mbu2qdot(speeds.get(), out.get());
        CHECK(speeds.unchanged());
        if (!ok) {
            CHECK(out.unchanged());
            check_refused(64, 23);
            return;
        }
        break;
    }
    default: {
        const bool empty = r.coin();
        Dbl pseudo(empty ? 0 : 4);
        fill(r, pseudo);
        // Exactly 2 is required here, unlike has_state(), which also accepts 3. Once accelerations
        // have been formed the call is refused with 23.
        const bool ok = callstate() == 2;
        mbpsstate(r.coin() ? nullptr : pseudo.get());
        CHECK(pseudo.unchanged());
        if (!ok) {
            check_refused(9, 23);
            return;
        }
        break;
    }
    }
    // Shared by the accepted calls of all three cases, since the refused ones return early:
    // reading or converting rates changes no record.
    check_pure();
    check_no_new_error();
}

void op_query(Reader &r) {
    // out has nine entries for the 3 by 3 matrix of mborient; the vector queries are handed the
    // same array.
    Dbl point(3), out(9), lin(3), ang(3);
    fill(r, point);
    fill(r, out);
    fill(r, lin);
    fill(r, ang);
    const int body = r.number(-1, 20);
    const bool alias = r.coin();  // output into the input vector
    const bool ok = has_state();
    int routine = 0, err = 0;
    switch (r.below(6)) {
    case 0:
        mbpos(body, point.get(), alias ? point.get() : out.get());
        routine = 21;
        break;
    case 1:
        mbvel(body, point.get(), alias ? point.get() : out.get());
        routine = 22;
        break;
    case 2:
        mborient(body, out.mat3());
        routine = 23;
        break;
    case 3:
        mbangvel(body, out.get());
        routine = 24;
        break;
    case 4: {
        const int to = r.number(-1, 20);
        mbtrans(body, point.get(), to, alias ? point.get() : out.get());
        routine = 25;
        // Two bodies are involved, so the general rule after the switch, which knows only one,
        // would miss a bad target. A valid pair leaves err at 0 and the calling order is judged
        // there.
        err = !body_ok(body) || !body_ok(to) ? 15 : 0;
        break;
    }
    default: {
        const int speed = r.number(0, 25);
        mbrel2cart(speed, body, point.get(), alias ? point.get() : lin.get(), ang.get());
        // The order of the tests is the order of precedence: speed 30 with body 40 and no state
        // expects 45, the same body with speed 5 expects 15.
        err = speed < 0 || speed > 25 ? 45 : !body_ok(body) ? 15 : !ok ? 23 : 0;
        if (err) {
            CHECK(point.unchanged() && lin.unchanged() && ang.unchanged());
            check_refused(59, err);
        } else {
            // May run the partial-velocity pass; nothing else changes.
            CHECK(input_same({kDoneFlags}));
            // The left-hand-side record is left out of the comparison, because the
            // partial-velocity pass may fill tables there.
            CHECK(state_same() && rhs_same());
            check_no_new_error();
        }
        return;
    }
    }
    if (!err) err = !body_ok(body) ? 15 : !ok ? 23 : 0;
    if (err) {
        // This holds for aliased calls too, since a refused call must not write its output,
        // wherever that points.
        CHECK(point.unchanged() && out.unchanged());
        check_refused(routine, err);
    } else {
        check_pure();
        check_no_new_error();
    }
}

void op_mass_props(Reader &r) {
    const bool ok = has_state();
    Dbl a(3), b(3), m(9), s(1);
    fill(r, a);
    fill(r, b);
    fill(r, m);
    fill(r, s);
    int routine;
    if (r.coin()) {
        mbmom(a.get(), b.get(), s.get());
        routine = 19;
    } else {
        mbsys(s.get(), a.get(), m.mat3());
        routine = 20;
    }
    if (!ok) {
        // Each routine is given only some of these buffers; testing all four covers both without a
        // case split.
        CHECK(a.unchanged() && b.unchanged() && m.unchanged() && s.unchanged());
        check_refused(routine, 23);
    } else {
        check_pure();
        check_no_new_error();
    }
}

}  // namespace mbfuzz

// Operations on the model's set-up, parameters and state: mbinit, the
// argument checks, the setters and getters, the model queries, mbstate and
// the state conversions.
#include "driver.h"

namespace mbfuzz {

// ---- Model set-up, parameters, checks and queries --------------------------

void op_init() {
    // The caller's arguments play no part here: mbinit takes none and works on the model record
    // alone, so the outcome can be judged wholly from that record and the state.
    mbinit();
    // A callstate of 1 means initialised with no state given yet. op_state relies on this value to
    // tell the first state after mbinit from a later one.
    CHECK(mbginput.callstate == 1);
    // The done flags may be cleared (a re-initialisation invalidates every
    // derived table), never set.
    CHECK(input_same({kCallstate, kDoneFlags, in_region(mbginput.totmass)}));
    check_flags_not_set();
    // Unlike the setters below, this comparison leaves out the left-hand side, so mbinit is free
    // to change it.
    CHECK(state_same() && rhs_same());
}

// Each case calls one argument checker with an index that may be invalid and works out separately
// which error is due, 0 standing for none. The common tail then compares the returned value and
// the error record with that expectation.
void op_checks(Reader &r) {
    const int routine = r.number(1, 68);
    const int a = r.number(-1, 20), b = r.number(0, 6);
    // The start value -7 is neither 0 nor 1, so a result that was never stored cannot pass the
    // comparison in the tail.
    int got = -7, err = 0;
    switch (r.below(6)) {
    case 0:
        got = mbchkbnum(routine, a);
        err = body_ok(a) ? 0 : 15;
        break;
    case 1:
        got = mbchkjnum(routine, a);
        err = joint_ok(a) ? 0 : 16;
        break;
    case 2:
        got = mbchkucnum(routine, a);
        // No argument is valid for this checker: whatever a is, error 21 is due and the returned
        // value must be 1.
        err = 21;
        break;
    case 3:
        got = mbchkjaxis(routine, a, b);
        err = axis_error(a, b);
        break;
    case 4:
        got = mbchkjpin(routine, a, b);
        err = pin_error(a, b);
        break;
    // mbindx returns an index instead of a 0 or 1 verdict and takes no routine number. It is
    // therefore checked here, with refusals expected under routine 36, and returns before the
    // common tail.
    default: {
        const int k = mbindx(a, b);
        err = axis_error(a, b);
        CHECK(k == (err ? 0 : axis_index(a, b)));
        if (err) check_refused(36, err);
        else {
            check_pure();
            check_no_new_error();
        }
        return;
    }
    }
    // The checkers return a plain verdict, not the error number. For mbchkucnum, err is 21, so got
    // must be 1 while the error record must hold 21 under the routine number passed in.
    CHECK(got == (err ? 1 : 0));
    if (err) check_refused(routine, err);
    else {
        check_pure();
        check_no_new_error();
    }
}

// Each case works out from the drawn index which error is due and which memory the setter may
// write, then hands both to check_set. mbpres, mbconschg and mbstab have checks of their own
// because their success must leave callstate as it was, while check_set demands 0.
void op_setter(Reader &r) {
    Dbl v(9);
    fill(r, v);
    const int body = r.number(-1, 20), joint = r.number(0, 20), k = r.number(0, 6);
    // When err is not 0 the region list is ignored, so refused calls pass an empty one. The input
    // vector v is compared in both outcomes, since a setter may only read it.
    auto check_set = [&](int routine, int err, std::initializer_list<Region> allowed) {
        if (err) {
            check_refused(routine, err);
        } else {
            // A changed model must be initialised again; the setter may
            // also clear the done flags.
            CHECK(mbginput.callstate == 0);
            // The first test accepts a setter that wrote nothing but the listed regions; the
            // second accepts one that also touched the done flags. check_flags_not_set then limits
            // that freedom to clearing.
            CHECK(same_except(&mbginput, &before.in, sizeof mbginput, allowed) ||
                  input_same_but_flags(allowed));
            check_flags_not_set();
            CHECK(state_same() && lhs_same() && rhs_same());
        }
        CHECK(v.unchanged());
    };
    switch (r.below(9)) {
    case 0:
        mbgrav(v.get());
        check_set(1, 0, {in_region(mbginput.grav), in_region(mbginput.gravstat), kCallstate});
        check_no_new_error();
        break;
    case 1: {
        const double mass = v[0];
        mbmass(body, mass);
        const bool ok = body >= 0 && body <= 20;
        // The regions are formed only for a valid body, because mass[-1] would lie outside the
        // array. The conditional evaluates just the chosen arm, so this order of test and indexing
        // must stay.
        check_set(2, ok ? 0 : 15,
                  ok ? std::initializer_list<Region>{in_region(mbginput.mass[body]),
                                                     in_region(mbginput.massstat[body]), kCallstate}
                     : std::initializer_list<Region>{});
        break;
    }
    case 2: {
        mbiner(body, v.mat3());
        const bool ok = body >= 0 && body <= 20;
        if (ok) {
            check_set(3, 0, {in_region(mbginput.iner[body]), in_region(mbginput.inerstat[body]),
                             kCallstate});
            // Each stored entry must either equal its mirror entry or still hold its bits from
            // before the call: iner[0][1] has to match iner[1][0] unless it was left alone.
            // Comparing bytes lets this work for NaN entries too.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    CHECK(std::memcmp(&mbginput.iner[body][i][j], &mbginput.iner[body][j][i],
                                      sizeof(double)) == 0 ||
                          std::memcmp(&mbginput.iner[body][i][j], &before.in.iner[body][i][j],
                                      sizeof(double)) == 0);
        } else {
            check_set(3, 15, {});
        }
        break;
    }
    case 3:
    case 4: {
        // Two case labels share this block, so the pair of joint vectors is drawn twice as often
        // as any other single case. The coin then picks the setter, and with it the routine number
        // and the regions.
        const bool btj = r.coin();
        if (btj) mbbtj(joint, v.get());
        else mbitj(joint, v.get());
        const int routine = btj ? 4 : 5;
        if (joint_ok(joint)) {
            check_set(routine, 0,
                      {btj ? in_region(mbginput.btj[joint]) : in_region(mbginput.itj[joint]),
                       btj ? in_region(mbginput.btjstat[joint]) : in_region(mbginput.itjstat[joint]),
                       kCallstate});
        } else {
            check_set(routine, 16, {});
        }
        break;
    }
    case 5: {
        const int pin = r.number(0, 5);
        mbpin(joint, pin, v.get());
        const int err = pin_error(joint, pin);
        if (err) {
            check_set(6, err, {});
        } else {
            // Joint 0 owns the six rows 0 to 5, one per pin, and each later joint owns one row:
            // joint 1 has row 6 and joint 20 has row 25.
            const int row = joint == 0 ? pin : joint + 5;
            check_set(6, 0, {in_region(mbginput.pin[row]), in_region(mbginput.pinstat[row]),
                             kCallstate});
        }
        break;
    }
    case 6: {
        // Half of the draws keep to 0 and 1; the rest also give values such as -2 or 3, to
        // exercise flags that are not plain truth values.
        const int flag = r.coin() ? r.below(2) : r.number(-2, 3);
        mbpres(joint, k, flag);
        const int err = axis_error(joint, k);
        if (err) {
            check_refused(37, err);
        } else {
            // Only the prescribed flags, their status and wwdone may change;
            // in particular index 26 must reach neither stabvel nor stabpos.
            CHECK(input_same({in_region(mbginput.pres), in_region(mbginput.presstat),
                              in_region(mbginput.wwdone)}));
            // wwdone must be clear afterwards whatever it was before. callstate is not among the
            // regions above, so changing a prescribed flag must not call for a new mbinit.
            CHECK(mbginput.wwdone == 0);
            CHECK(state_same() && lhs_same() && rhs_same());
        }
        break;
    }
    case 7:
        mbconschg();
        CHECK(mbginput.wwdone == 0);
        CHECK(input_same({in_region(mbginput.wwdone)}));
        CHECK(state_same() && lhs_same() && rhs_same());
        check_no_new_error();
        break;
    default:
        mbstab(v[0], v[1]);
        // Notes for later operations that the gain differs from the one qdot was computed with;
        // op_state drops the note once the velocity level has run again. Comparing bits means that
        // storing the same NaN again is no change.
        if (std::memcmp(&mbginput.stabvel, &before.in.stabvel, sizeof(double)) != 0)
            gain_changed = true;
        CHECK(input_same({in_region(mbginput.stabvel), in_region(mbginput.stabpos),
                          in_region(mbginput.stabvelstat), in_region(mbginput.stabposstat)}));
        CHECK(mbginput.stabvelstat == 3 && mbginput.stabposstat == 3);
        CHECK(state_same() && lhs_same() && rhs_same());
        check_no_new_error();
        break;
    }
}

// A refused getter must leave its output buffer as drawn. The cases for gravity and the gains
// cannot be refused, so they leave routine at 0, which is then not used.
void op_getter(Reader &r) {
    Dbl out(9);
    fill(r, out);
    const int body = r.number(-1, 20), joint = r.number(0, 20), k = r.number(0, 6);
    int err = 0, routine = 0;
    bool choice = false;  // outcome left to the implementer
    switch (r.below(8)) {
    case 0: mbgetgrav(out.get()); break;
    case 1:
        mbgetmass(body, out.get());
        routine = 40;
        err = body >= 0 && body <= 20 ? 0 : 15;
        break;
    case 2:
        mbgetiner(body, out.mat3());
        routine = 41;
        err = body >= 0 && body <= 20 ? 0 : 15;
        break;
    case 3:
        mbgetbtj(joint, out.get());
        routine = 42;
        err = joint_ok(joint) ? 0 : 16;
        break;
    case 4:
        mbgetitj(joint, out.get());
        routine = 43;
        err = joint_ok(joint) ? 0 : 16;
        break;
    case 5: {
        const int pin = r.number(0, 5);
        mbgetpin(joint, pin, out.get());
        routine = 44;
        err = pin_error(joint, pin);
        break;
    }
    case 6: {
        Int flag(1);
        // Neither 0 nor 1, so a getter that accepts the axis without writing the flag is caught
        // below. This case has its own buffer because the result is an integer; out just stays
        // untouched.
        flag[0] = -7;
        flag.save();
        mbgetpres(joint, k, flag.get());
        routine = 45;
        err = axis_error(joint, k);
        // Index 26 passes axis_error yet lies one past the generalised speeds, which are numbered
        // 0 to 25. Neither the flag's value nor an error report is pinned down then, but
        // check_pure still applies.
        choice = err == 0 && axis_index(joint, k) == 26;
        if (err) CHECK(flag.unchanged());
        else if (!choice) CHECK(flag[0] == 0 || flag[0] == 1);
        break;
    }
    default: {
        Dbl gains(2);
        fill(r, gains);
        mbgetstab(gains.get(), gains.get() + 1);
        CHECK(same_value(gains[0], mbginput.stabvel) && same_value(gains[1], mbginput.stabpos));
        break;
    }
    }
    if (err) {
        CHECK(out.unchanged());
        check_refused(routine, err);
    } else {
        check_pure();
        if (!choice) check_no_new_error();
    }
}

// The indices are not sorted into valid and invalid here: for every joint, axis and value drawn,
// these three calls must have no effect on what check_pure compares and must report nothing.
void op_presvalue(Reader &r) {
    const int joint = r.number(0, 20), axis = r.number(0, 6);
    const double value = r.real();
    switch (r.below(3)) {
    case 0: mbpresacc(joint, axis, value); break;
    case 1: mbpresvel(joint, axis, value); break;
    default: mbprespos(joint, axis, value); break;
    }
    check_pure();
    check_no_new_error();
}

void op_info(Reader &r) {
    switch (r.below(4)) {
    case 0: {
        Int info(12);
        mbinfo(info.get());
        // 21 and 26 agree with the body loop and the length of u in op_state.
        CHECK(info[1] == 21 && info[2] == 26 && info[11] == 0);
        break;
    }
    case 1: {
        const int joint = r.number(0, 20);
        Int info(11), tran(6);
        info.save();
        tran.save();
        mbjnt(joint, info.get(), tran.get());
        if (!joint_ok(joint)) {
            CHECK(info.unchanged() && tran.unchanged());
            check_refused(48, 16);
            return;
        }
        // Joint 0 has six axes and every other joint one, the same split that gives the pin rows
        // in op_setter.
        CHECK(info[3] == joint && info[4] == (joint == 0 ? 6 : 1));
        break;
    }
    case 2: {
        const bool empty = r.coin();
        // Every constraint number is refused with error 21, so info must never be written. Half of
        // the time the buffer has no entries at all, where even a single write would be out of
        // bounds.
        Int info(empty ? 0 : 11);
        info.save();
        mbcons(r.number(-1, 3), info.get());
        CHECK(info.unchanged());
        check_refused(49, 21);
        return;
    }
    default: {
        int stamp = 0;
        mbgentime(&stamp);
        CHECK(stamp == 152551);
        break;
    }
    }
    check_pure();
    check_no_new_error();
}

// ---- State and its conversions ---------------------------------------------

void op_state() {
    // q has one entry more than u because it holds four Euler parameters, entries 3 to 5 and the
    // scalar one at 26, where u has three speeds.
    Dbl q(27), u(26);
    fill_from(q, work.q);
    fill_from(u, work.u);
    // Read before the call, since mbstate itself moves callstate to 2 and the checks below depend
    // on the earlier value.
    const int cs = callstate();
    mbstate(work.t, q.get(), u.get());
    CHECK(q.unchanged() && u.unchanged());
    if (cs == 0) {
        check_refused(8, 22);
        return;
    }
    check_params_same();
    CHECK(mbginput.callstate == 2 && mbginput.fs0done == 0);
    CHECK(std::memcmp(&mbgstate.statetime, &work.t, sizeof(double)) == 0);
    // The velocity level ran (a change of t, q or u by exact comparison, or
    // the first state after mbinit): qdot has the present gain.
    bool moved = cs == 1 || work.t != before.st.statetime;
    // Plain comparison is meant here: 0.0 and -0.0 count as equal and so as no move, while a NaN
    // differs even from itself and counts as one.
    for (int i = 0; i < 27; ++i) moved = moved || work.q[i] != before.st.q[i];
    for (int i = 0; i < 26; ++i) moved = moved || work.u[i] != before.st.u[i];
    if (moved) gain_changed = false;
    // A state call must leave no applied force or torque behind, even when t, q and u are the same
    // as before.
    for (int b = 0; b < 21; ++b)
        for (int c = 0; c < 3; ++c) CHECK(mbgstate.appfrc[b][c] == 0.0 && mbgstate.apptrq[b][c] == 0.0);
    for (double h : mbgstate.apphtrq) CHECK(h == 0.0);
    CHECK(rhs_same());
}

void op_normst(Reader &r) {
    Dbl y(27), normed(27);
    if (r.coin()) fill_from(y, work.q);
    else fill(r, y);
    fill(r, normed);
    const bool alias = r.coin();
    // With alias set the routine writes over its own input, so the checks below compare with the
    // saved copy of y and not with y itself.
    double *out = alias ? y.get() : normed.get();
    const bool silent = r.coin();
    // Routine number 0 asks for no error report. Any other number may lead to one, depending on
    // the values drawn, so the error record is then left unchecked.
    const int routine = silent ? 0 : r.number(1, 68);
    if (r.coin()) mbnrmsterr(y.get(), out, routine);
    else mbnormst(y.get(), out);
    // Every entry but the Euler parameters is copied; y is only read.
    for (int i = 0; i < 26; ++i)
        if (i < 3 || i > 5) {
            // The loop bound leaves out entry 26 and the test leaves out 3 to 5, which together
            // are the four Euler parameters that normalising may change.
            const double yi = y.saved(i);
            CHECK(std::memcmp(&out[i], &yi, sizeof(double)) == 0);
        }
    if (!alias) CHECK(y.unchanged());
    check_pure();
    if (silent) check_no_new_error();
}

void op_angle_form(Reader &r) {
    // The angle form is one entry shorter than the Euler parameter form. Conversion in place
    // therefore uses y, which has room for all 27 entries in either direction.
    Dbl y(27), ang(26);
    if (r.coin()) fill_from(y, work.q);
    else fill(r, y);
    fill(r, ang);
    const bool alias = r.coin();
    if (r.coin()) {
        mbst2ang(y.get(), alias ? y.get() : ang.get());
        if (!alias) CHECK(y.unchanged());
        else CHECK(y.unchanged(26));  // entry 26 keeps the old scalar parameter
    } else {
        mbang2st(alias ? y.get() : ang.get(), y.get());
        if (!alias) CHECK(ang.unchanged());
    }
    check_pure();
    check_no_new_error();
}

}  // namespace mbfuzz

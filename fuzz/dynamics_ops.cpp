// Operations on the loads and the equations of motion: the lazy passes,
// the mass matrix and force vector, accelerations, the right-hand side,
// inverse dynamics, residuals and reactions.
#include "driver.h"

namespace mbfuzz {

// ---- Loads and equations of motion -----------------------------------------

void op_load(Reader &r) {
    Dbl point(3), vec(3);
    fill(r, point);
    fill(r, vec);
    // The calling order is read before the call, because the expected outcome depends on what the
    // routine found and not on what it left behind.
    const int cs = callstate();
    int routine, err;
    Region row1{0, 0}, row2{0, 0};  // the accumulators the load may change
    bool ignored = false;
    switch (r.below(3)) {
    case 0: {
        const int joint = r.number(0, 20), axis = r.number(0, 6);
        mbhinget(joint, axis, vec[0]);
        routine = 10;
        // Joint 0 takes axes 0 to 6, while joints 1 to 20 take axis 0 only. Joint 3 with axis 0
        // passes and maps to row 3 + 5 = 8 of apphtrq; joint 3 with axis 1 is error 18.
        err = axis_error(joint, axis);
        if (!err) {
            const int k = axis_index(joint, axis);
            if (k == 26) {  // the fourth Euler parameter: refused or ignored
                // Joint 0 with axis 6 maps to index 26, one past the speeds 0 to 25, so there is
                // no row to allow. Either outcome is accepted as long as nothing but the done
                // flags moved.
                CHECK(input_same({kDoneFlags}) && state_same() && lhs_same() && rhs_same());
                return;
            }
            row1 = st_region(mbgstate.apphtrq[k]);
        }
        break;
    }
    case 1: {
        const int body = r.number(-1, 20);
        mbpointf(body, point.get(), vec.get());
        routine = 11;
        err = body_ok(body) ? 0 : 15;
        // Body -1 passes the range test but has no row in appfrc or apptrq, so a load on it must
        // leave every record alone. The flag also keeps -1 from being used as an index below.
        ignored = body == -1;
        if (!err && !ignored) {
            row1 = st_region(mbgstate.appfrc[body]);
            // A force applied at a point may also add to the torque on the body, so both of its
            // rows may change.
            row2 = st_region(mbgstate.apptrq[body]);
        }
        break;
    }
    default: {
        const int body = r.number(-1, 20);
        mbbodyt(body, vec.get());
        routine = 12;
        err = body_ok(body) ? 0 : 15;
        ignored = body == -1;
        if (!err && !ignored) row1 = st_region(mbgstate.apptrq[body]);
        break;
    }
    }
    CHECK(point.unchanged() && vec.unchanged());
    // Argument errors win over the calling order: body 25 before any mbstate expects 15, not 23.
    // Loads are accepted at calling order 2 only, so once accelerations exist (3) they are refused
    // as well.
    if (!err && cs != 2) err = 23;
    if (err) {
        check_refused(routine, err);
    } else if (ignored) {
        check_pure();
        check_no_new_error();
    } else {
        // A load with a single row leaves row2 at length 0, which allows no bytes to differ.
        CHECK(state_same({row1, row2}));
        // An accepted load must leave fs0done at 0, otherwise a later force pass could reuse
        // forces formed without it.
        CHECK(input_same({in_region(mbginput.fs0done)}) && mbginput.fs0done == 0);
        CHECK(lhs_same() && rhs_same());
        check_no_new_error();
    }
}

namespace {

// Dynamics passes may change derived tables and flags, never a parameter
// or the state record.
void check_dynamics() {
    // This covers the input record only, leaving out the calling order and done flags; callers
    // test the calling order themselves, since some passes move it.
    check_params_same();
    CHECK(state_same());
}

}  // namespace

// These passes may be called at any calling order. They are never expected to refuse: the calling
// order stays put and no error appears, even with no stored state.
void op_force_passes(Reader &r) {
    const int cs = callstate();
    switch (r.below(8)) {
    case 0: mbdoiner(); break;
    case 1:
        // Stricter than for the other passes: not even a done flag or a derived table may change
        // here.
        mbdoltau();
        check_pure();
        check_no_new_error();
        return;
    case 2: mbdofs0(); break;
    case 3: mbfs0(); break;
    case 4: mbfsmult(); break;
    case 5: mbfsfull(); break;
    case 6: mbfsgenmult(); break;
    default: mbfsgenfull(); break;
    }
    CHECK(callstate() == cs);
    check_dynamics();
    check_no_new_error();
}

void op_matrices(Reader &r) {
    const int cs = callstate();
    switch (r.below(5)) {
    case 0: mbdovpk(); break;
    case 1: mbdomm(r.number(1, 68)); break;
    case 2: mbdommldu(r.number(1, 68)); break;
    case 3: {
        // A flat block of 676 doubles, viewed as 26 rows of 26 for the call. That is also the
        // largest result check_fresh has room for.
        Dbl mm(26 * 26);
        fill(r, mm);
        // Kept as a callable so that check_fresh can repeat the same call into its own array.
        const auto call = [](double *out) { mbmassmat(reinterpret_cast<double (*)[26]>(out)); };
        call(mm.get());
        if (!has_state()) {
            CHECK(mm.unchanged());
            check_refused(57, 23);
            return;
        }
        CHECK(callstate() == cs);
        check_dynamics();
        // The matrix must match, bit for bit, the one formed after a new mbinit and mbstate at the
        // stored state, so a stale table behind a done flag shows up here.
        check_fresh(mm.get(), mm.size(), call);
        return;
    }
    default: {
        Dbl fv(26);
        fill(r, fv);
        mbfrcmat(fv.get());
        if (!has_state()) {
            CHECK(fv.unchanged());
            check_refused(58, 23);
            return;
        }
        check_no_new_error();
        CHECK(callstate() == cs);
        check_dynamics();
        check_fresh(fv.get(), fv.size(), [](double *out) { mbfrcmat(out); });
        return;
    }
    }
    // Reached by the three lazy passes only. Whether they recorded an error is not judged, just
    // that calling order, parameters and state held.
    CHECK(callstate() == cs);
    check_dynamics();
}

namespace {

// Arrays of multipliers and constraint errors have no entries in this model:
// a zero-length array, a null pointer or a guarded one that must stay as it was.
struct Empty {
    Dbl guarded;
    double *ptr;
    // guarded is declared before ptr, so its array exists when ptr is set. With 0 entries the
    // pointer is not null but nothing behind it may be accessed; with 26, a write shows up in
    // unchanged().
    explicit Empty(Reader &r) : guarded(r.coin() ? 0 : 26) {
        fill(r, guarded);
        ptr = r.below(4) == 0 ? nullptr : guarded.get();
    }
    bool unchanged() const { return guarded.unchanged(); }
};

}  // namespace

void op_solve(Reader &r) {
    const bool ok = has_state();
    Dbl udot(26);
    fill(r, udot);
    Empty mult(r);
    const int routine = r.number(1, 68);
    const int which = r.below(5);
    // Only mbstate lifts the calling order from 0 or 1: without a stored
    // state each of these refuses under the number it reports with.
    int refusal = routine;
    // The lambda captures by reference and sets refusal while it runs, so refusal is only
    // meaningful after the call. The variants that take no routine number report under fixed ones,
    // 66 and 67.
    const auto call = [&](double *out) {
        switch (which) {
        case 0: mblhs(routine); break;
        case 1: mbxudot0(routine, out); break;
        case 2:
            mbudot0(out);
            refusal = 66;
            break;
        case 3: mbxudotm(routine, mult.ptr, out); break;
        default:
            mbudotm(mult.ptr, out);
            refusal = 67;
            break;
        }
    };
    call(udot.get());
    CHECK(mult.unchanged());
    if (!ok) {
        CHECK(udot.unchanged());
        check_refused(refusal, 23);
        return;
    }
    if (which >= 3)  // no multipliers act: zero accelerations
        for (int i = 0; i < 26; ++i) CHECK(udot[i] == 0.0 && mbgrhs.udot[i] == 0.0);
    // A solve forms accelerations without completing the right-hand side, so a model that was at 3
    // drops back to 2.
    CHECK(callstate() == 2);
    check_dynamics();
    // mblhs returns no accelerations, so there is no output to compare for variant 0.
    if (which != 0) check_fresh(udot.get(), 26, call);
}

void op_setudot(Reader &r) {
    Dbl acc(26);
    if (r.coin()) fill_small(r, acc);
    else fill(r, acc);
    const bool ok = has_state();
    mbsetudot(acc.get());
    CHECK(acc.unchanged());
    if (!ok) {
        check_refused(68, 23);
        return;
    }
    CHECK(callstate() == 3);
    // Compared as bytes because the drawn values may be NaN, which never equals itself, and so
    // that -0.0 and 0.0 count as different.
    for (int i = 0; i < 26; ++i) CHECK(std::memcmp(&mbgrhs.udot[i], &acc[i], sizeof(double)) == 0);
    check_dynamics();
    check_no_new_error();
    // mbsetudot returns no array, so n is 0 and only the right-hand-side record is compared with
    // the fresh run.
    check_fresh(nullptr, 0, [&](double *) { mbsetudot(acc.get()); });
}

void op_deriv(Reader &r) {
    Dbl qdot(27), udot(26);
    fill(r, qdot);
    fill(r, udot);
    const bool ok = has_state();
    mbderiv(qdot.get(), udot.get());
    if (!ok) {
        CHECK(qdot.unchanged() && udot.unchanged());
        check_refused(17, 23);
        return;
    }
    CHECK(callstate() == 3);
    for (int i = 0; i < 26; ++i) CHECK(std::memcmp(&udot[i], &mbgrhs.udot[i], sizeof(double)) == 0);
    for (int i = 0; i < 27; ++i) CHECK(std::memcmp(&qdot[i], &mbglhs.qdot[i], sizeof(double)) == 0);
    check_dynamics();
    // check_fresh compares a single array, so the 27 coordinate rates and 26 accelerations are
    // joined into 53 values, with the accelerations starting at offset 27. The lambda splits its
    // output the same way.
    double got[53];
    std::memcpy(got, qdot.get(), 27 * sizeof(double));
    std::memcpy(got + 27, udot.get(), 26 * sizeof(double));
    check_fresh(got, 53, [](double *out) { mbderiv(out, out + 27); });
}

void op_constraints(Reader &r) {
    Empty a(r), b(r);
    const int cs = callstate();
    switch (r.below(10)) {
    case 0: {
        // A value that no count can take, so a refused call that still writes it is noticed.
        int count = -7;
        mbmult(a.ptr, &count, reinterpret_cast<int *>(b.ptr));
        if (cs != 3) {
            CHECK(count == -7);
            check_refused(34, 24);
        } else {
            CHECK(count == 0);
            check_pure();
            check_no_new_error();
        }
        CHECK(a.unchanged() && b.unchanged());
        return;
    }
    case 1:
        mbdoww(r.number(-3, 68));
        // Without a stored state mbdoww returns silently: unlike mbmult or mbmulttrq, it must not
        // record an error.
        if (cs != 2 && cs != 3) {  // only mbstate lifts the calling order
            check_pure();
            check_no_new_error();
            return;
        }
        CHECK(callstate() == 2 && mbginput.wwdone == 1);
        // Only the calling order and wwdone may move. The other done flags must survive, which is
        // tighter than check_dynamics.
        CHECK(input_same({kCallstate, in_region(mbginput.wwdone)}));
        CHECK(state_same() && lhs_same() && rhs_same());
        check_no_new_error();
        return;
    case 2: mbmfrc(a.ptr); break;
    case 3: mbpseudo(a.ptr, b.ptr); break;
    case 4: mbpsqdot(a.ptr); break;
    case 5: mbpsudot(a.ptr); break;
    case 6: mbperr(a.ptr); break;
    case 7: mbverr(a.ptr); break;
    case 8: mbaerr(a.ptr); break;
    default: {  // the multiplier torques: 26 zeros
        Dbl torques(26);
        fill(r, torques);
        mbmulttrq(a.ptr, torques.get());
        if (!has_state()) {
            CHECK(torques.unchanged());
            check_refused(65, 23);
        } else {
            for (int i = 0; i < 26; ++i) CHECK(torques[i] == 0.0);
            check_pure();
            check_no_new_error();
        }
        CHECK(a.unchanged());
        return;
    }
    }
    // The routines that break out of the switch have nothing to compute, so at any calling order
    // they must be silent and change nothing.
    CHECK(a.unchanged() && b.unchanged());
    check_pure();
    check_no_new_error();
}

void op_rhs_queries(Reader &r) {
    Dbl point(3), out(3);
    fill(r, point);
    fill(r, out);
    const int cs = callstate();
    const int body = r.number(-1, 20);
    int routine, err;
    bool choice = false;
    switch (r.below(4)) {
    case 0:
        mbrhs();
        if (cs != 2 && cs != 3) {  // nothing to turn into accelerations
            check_pure();
            check_no_new_error();
            return;
        }
        CHECK(callstate() == 3);
        check_dynamics();
        check_no_new_error();
        return;
    case 1:
        mbacc(body, point.get(), out.get());
        routine = 32;
        // The body number is judged before the calling order, and accelerations must exist: body
        // 25 gives 15 at any calling order, body 4 at calling order 2 gives 24.
        err = !body_ok(body) ? 15 : cs != 3 ? 24 : 0;
        break;
    case 2:
        mbangacc(body, out.get());
        routine = 33;
        err = !body_ok(body) ? 15 : cs != 3 ? 24 : 0;
        break;
    default: {
        const int joint = r.number(0, 20), axis = r.number(0, 6);
        mbgetht(joint, axis, out.get());
        routine = 30;
        err = axis_error(joint, axis);
        if (!err && cs != 3) err = 24;
        // For index 26 an error may or may not be recorded, but the records must still stay as
        // they were.
        choice = !err && axis_index(joint, axis) == 26;
        break;
    }
    }
    CHECK(point.unchanged());
    if (err) {
        CHECK(out.unchanged());
        check_refused(routine, err);
    } else {
        check_pure();
        if (!choice) check_no_new_error();
    }
}

void op_inverse(Reader &r) {
    Dbl acc(26), torques(26);
    if (r.coin()) fill_small(r, acc);
    else fill(r, acc);
    fill(r, torques);
    Empty mult(r);
    const bool ok = has_state();
    const int cs = callstate();
    const int which = r.below(3);
    // The number each routine reports under, in the order of the switch below; mbequivht takes no
    // accelerations, so acc is unused for it.
    const int routine = which == 0 ? 61 : which == 1 ? 60 : 56;
    const auto call = [&](double *out) {
        switch (which) {
        case 0: mbfulltrq(acc.get(), mult.ptr, out); break;
        case 1: mbcomptrq(acc.get(), out); break;
        default: mbequivht(out); break;
        }
    };
    call(torques.get());
    CHECK(acc.unchanged() && mult.unchanged());
    if (!ok) {
        CHECK(torques.unchanged());
        check_refused(routine, 23);
        return;
    }
    // Inverse dynamics answers a question about the state without storing accelerations, so the
    // calling order stays at 2 or 3 as found.
    CHECK(callstate() == cs);
    check_dynamics();
    check_no_new_error();
    check_fresh(torques.get(), torques.size(), call);
}

void op_resid(Reader &r) {
    Dbl qd(27), ud(26), res(53);
    if (r.coin()) {
        fill_from(qd, mbglhs.qdot);
        fill_from(ud, mbgrhs.udot);
        if (r.coin()) qd[r.below(27)] = r.real();
        // The copy saved by fill_from predates the changed entry, so it must be taken again or
        // unchanged() would fail without any write by mbresid.
        qd.save();
    } else {
        fill(r, qd);
        fill(r, ud);
    }
    fill(r, res);
    Empty mult(r);
    const bool ok = has_state();
    mbresid(qd.get(), ud.get(), mult.ptr, res.get());
    CHECK(qd.unchanged() && ud.unchanged() && mult.unchanged());
    if (!ok) {
        CHECK(res.unchanged());
        check_refused(16, 23);
        return;
    }
    CHECK(callstate() == 3);
    // The accelerations passed in become the stored ones, as with mbsetudot, which is why the
    // calling order rises to 3.
    for (int i = 0; i < 26; ++i) CHECK(std::memcmp(&mbgrhs.udot[i], &ud[i], sizeof(double)) == 0);
    check_dynamics();
    // qd and ud are copies outside the model's records, so the repeated call sees the same inputs
    // although check_fresh initialises the model again.
    check_fresh(res.get(), res.size(),
                [&](double *out) { mbresid(qd.get(), ud.get(), mult.ptr, out); });
}

void op_reac(Reader &r) {
    // 21 rows of 3 components each, passed as double[21][3].
    Dbl f(63), t(63);
    fill(r, f);
    fill(r, t);
    const int cs = callstate();
    mbreac(reinterpret_cast<double (*)[3]>(f.get()), reinterpret_cast<double (*)[3]>(t.get()));
    // Reactions need accelerations, so a state alone (calling order 2) is refused with 24 rather
    // than 23.
    if (cs != 3) {
        CHECK(f.unchanged() && t.unchanged());
        check_refused(31, 24);
        return;
    }
    CHECK(callstate() == 3);
    check_dynamics();
    check_no_new_error();
}

}  // namespace mbfuzz

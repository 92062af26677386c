// Error record: latching, clearing, and the exact bytes of printed reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mbsupport.h"

namespace {

// Routine names 1 to 62, in order.
constexpr const char *kNames[62] = {
    "mbgrav",     "mbmass",    "mbiner",     "mbbtj",     "mbitj",     "mbpin",     "mbinit",
    "mbstate",    "mbpsstate", "mbhinget",   "mbpointf",  "mbbodyt",   "mbpresacc", "mbpresvel",
    "mbprespos",  "mbresid",   "mbderiv",    "mbpseudo",  "mbmom",     "mbsys",     "mbpos",
    "mbvel",      "mborient",  "mbangvel",   "mbtrans",   "mbperr",    "mbverr",    "mbpsqdot",
    "mbpsudot",   "mbgetht",   "mbreac",     "mbacc",     "mbangacc",  "mbmult",    "mbaerr",
    "mbindx",     "mbpres",    "mbstab",     "mbgetgrav", "mbgetmass", "mbgetiner", "mbgetbtj",
    "mbgetitj",   "mbgetpin",  "mbgetpres",  "mbgetstab", "mbinfo",    "mbjnt",     "mbcons",
    "mbassemble", "mbinitvel", "mbstatic",   "mbsteady",  "mbmotion",  "mbfmotion", "mbequivht",
    "mbmassmat",  "mbfrcmat",  "mbrel2cart", "mbcomptrq", "mbfulltrq", "mbvrot",
};

// Pairs a number with its text so that the table can skip numbers; an entry is found by its error
// field, not by its position.
struct Message {
    int error;
    const char *text;
};
// The numbers jump from 40 to 42, so position and number drift apart: 40 sits at index 39, but 42
// sits at index 40. Indexing with error - 1 would give the wrong text from there on.
constexpr Message kMessages[] = {
    {1, "a tree joint pin axis was zero"},
    {2, "the 1st inboard pin for a loop joint was zero"},
    {3, "the 2nd inboard pin for a loop joint was zero"},
    {4, "the 3rd inboard pin for a loop joint was zero"},
    {5, "an inboard reference line was zero"},
    {6, "a set of loop joint axes was not right handed"},
    {7, "a loop joint bodypin was zero"},
    {8, "a loop joint body reference line was zero"},
    {9, "1st/2nd pins in a loop joint not perpendicular"},
    {10, "2nd/3rd pins in a loop joint not perpendicular"},
    {11, "1st/3rd pins in a loop joint not perpendicular"},
    {12, "a loop jt pin and inbref were not perpendicular"},
    {13, "a bodypin and bodyref were not perpendicular"},
    {14, "Euler parameters were far from normalized"},
    {15, "illegal body number"},
    {16, "illegal joint number"},
    {17, "illegal axis number"},
    {18, "illegal axis number for this joint"},
    {19, "tried to set non-variable (i.e., non-?) parameter"},
    {20, "prescribed motion was neither 0 (off) or 1 (on)"},
    {21, "illegal user constraint number"},
    {22, "mbinit must be called first"},
    {23, "mbstate must be called first"},
    {24, "mbderiv must be called first"},
    {25, "a gravity ? parameter is unspecified"},
    {26, "a ? mass is unspecified"},
    {27, "a ? inertia is unspecified"},
    {28, "a ? tree jt pin is unspecified"},
    {29, "a ? tree bodyToJoint vector is unspecified"},
    {30, "a ? tree inbToJoint vector is unspecified"},
    {31, "a ? prescribed tree jt axis is unspecified"},
    {32, "the stabvel ? parameter is unspecified"},
    {33, "the stabpos ? parameter is unspecified"},
    {34, "a ? loop jt inboard pin is unspecified"},
    {35, "a ? loop jt inbref is unspecified"},
    {36, "a ? loop jt bodypin is unspecified"},
    {37, "a ? loop jt bodyref is unspecified"},
    {38, "a ? loop jt bodyToJoint vector is unspecified"},
    {39, "a ? loop jt inbToJoint vector is unspecified"},
    {40, "a ? prescribed loop jt axis is unspecified"},
    {42, "Dynamics & Analysis File gen. times differ"},
    {43, "A tree gimbal joint is in gimbal lock"},
    {44, "A loop gimbal joint is in gimbal lock"},
    {45, "Bad relative coordinate number"},
    {46, "The vector about which to rotate was zero"},
    {47, "Singular mass matrix - bad inertialess body?"},
};

// Runs print(fp) on a memory stream and returns every byte written.
template <class F>
std::string captured(F print) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    EXPECT_NE(fp, nullptr);
    print(fp);
    // The stream must be closed before buf and len are read: open_memstream guarantees both only
    // after a flush or close, and until then they may still hold null and 0.
    fclose(fp);
    // Building the string from pointer and length keeps a stray zero byte in the output, so a
    // comparison would show it instead of stopping there.
    std::string out(buf, len);
    // The buffer is allocated by open_memstream and belongs to the caller even after fclose, so it
    // is freed here once its bytes are copied.
    free(buf);
    return out;
}

std::string report(int routine, int error) {
    return captured([&](FILE *fp) { mbprerrmsg(fp, routine, error); });
}

// Prints whatever mbgerror holds at the time of the call, whereas report() takes its pair from the
// arguments. An empty string means that nothing at all was written.
std::string stored_report() {
    return captured([](FILE *fp) { mbprinterr(fp); });
}

// Searches by number and returns null for one without an entry, such as 41 or 48; callers must
// check before making a string of it.
const char *message_of(int error) {
    for (const Message &m : kMessages)
        if (m.error == error) return m.text;
    return nullptr;
}

// Must run first in its process: the record is zero when the process starts.
TEST(ErrorRecordStart, EmptyAtStart) {
    // This test uses plain TEST rather than the fixture, whose SetUp calls mbclearerr and would
    // hide the initial values being checked.
    EXPECT_EQ(mbgerror.errorcode, 0);
    EXPECT_EQ(mbgerror.routineno, 0);
    EXPECT_EQ(stored_report(), "");
}

// The record is global to the process, and a latched report would block those of later tests.
// Clearing on both sides lets each test start empty and leave nothing behind.
class ErrorReport : public ::testing::Test {
  protected:
    void SetUp() override { mbclearerr(); }
    void TearDown() override { mbclearerr(); }
};

TEST_F(ErrorReport, FirstReportLatchesUntilCleared) {
    mbseterr(23, 23);
    // Neither later call may change the record: this one brings another real error, the next one
    // error 0, which must not act as a clear.
    mbseterr(1, 19);
    mbseterr(8, 0);
    // No report here uses -1, so an output that mberror failed to write would show up in the
    // checks.
    int routine = -1, error = -1;
    mberror(&routine, &error);
    EXPECT_EQ(routine, 23);
    EXPECT_EQ(error, 23);
    EXPECT_EQ(mbgerror.routineno, 23);
    EXPECT_EQ(mbgerror.errorcode, 23);

    // Printing leaves the record as it is, so a second print repeats it.
    const std::string once = "\nmborient:\nmbstate must be called first\n";
    EXPECT_EQ(stored_report(), once);
    EXPECT_EQ(captured([](FILE *fp) {
                  mbprinterr(fp);
                  mbprinterr(fp);
              }),
              once + once);
    mberror(&routine, &error);
    EXPECT_EQ(routine, 23);
    EXPECT_EQ(error, 23);

    mbclearerr();
    EXPECT_EQ(mbgerror.errorcode, 0);
    EXPECT_EQ(mbgerror.routineno, 0);
    EXPECT_EQ(stored_report(), "");
    // A different pair after the clear shows that the latch has opened again; with 23/23 a stale
    // record could pass unnoticed.
    mbseterr(62, 46);
    mberror(&routine, &error);
    EXPECT_EQ(routine, 62);
    EXPECT_EQ(error, 46);
    EXPECT_EQ(stored_report(), "\nmbvrot:\nThe vector about which to rotate was zero\n");
}

// Error number 0 stores the routine number but the record still reads empty,
// and the next real report is taken.
TEST_F(ErrorReport, ZeroErrorNumberLeavesRecordEmpty) {
    mbseterr(17, 0);
    EXPECT_EQ(mbgerror.errorcode, 0);
    EXPECT_EQ(mbgerror.routineno, 17);
    EXPECT_EQ(stored_report(), "");
    // The latch depends on the error number alone: the leftover routine 17 does not block this
    // report, and 8 replaces it.
    mbseterr(8, 47);
    int routine = -1, error = -1;
    mberror(&routine, &error);
    EXPECT_EQ(routine, 8);
    EXPECT_EQ(error, 47);
}

// mbprerrmsg prints any pair and touches no record.
TEST_F(ErrorReport, PrintingAPairLeavesRecordAlone) {
    mbseterr(5, 16);
    // The printed pair 48/15 shares no number with the stored 5/16, so a mix-up of arguments and
    // record would change the text.
    EXPECT_EQ(report(48, 15), "\nmbjnt:\nillegal body number\n");
    EXPECT_EQ(mbgerror.routineno, 5);
    EXPECT_EQ(mbgerror.errorcode, 16);
    EXPECT_EQ(stored_report(), "\nmbitj:\nillegal joint number\n");
}

TEST_F(ErrorReport, EveryRoutineName) {
    for (int r = 1; r <= 62; ++r)
        EXPECT_EQ(report(r, 23),
                  "\n" + std::string(kNames[r - 1]) + ":\nmbstate must be called first\n")
            << "routine " << r;
}

TEST_F(ErrorReport, EveryMessage) {
    // The range runs past the last entry, 47, so 48 to 50 are checked along with the gap at 41.
    // Routine 0 has no name, which leaves the leading newline and, where there is one, the message
    // line.
    for (int e = 1; e <= 50; ++e) {
        const char *text = message_of(e);
        EXPECT_EQ(report(0, e), text ? "\n" + std::string(text) + "\n" : "\n") << "error " << e;
    }
    // Guards the table itself: if an entry for 41 were added, the loop above would simply expect
    // its text.
    EXPECT_EQ(message_of(41), nullptr);
    EXPECT_EQ(report(1, 41), "\nmbgrav:\n");
}

// Numbers outside the tables only leave out their line; error 0 prints nothing.
TEST_F(ErrorReport, OutOfTableNumbers) {
    struct Case {
        int routine, error;
        const char *bytes;
    };
    // The leading newline depends only on the error being nonzero: 0/99 has neither name nor
    // message and still gives "\n", while 1/0 has a valid name and gives nothing.
    const Case cases[] = {
        {65, 23, "\nmbstate must be called first\n"},
        {8, 99, "\nmbstate:\n"},
        {0, 99, "\n"},
        {63, 48, "\n"},
        {-1, -5, "\n"},
        {-1, 15, "\nillegal body number\n"},
        {68, 24, "\nmbderiv must be called first\n"},
        {1, 0, ""},
        {62, 0, ""},
        {0, 0, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(report(c.routine, c.error), c.bytes) << c.routine << "/" << c.error;
}

// Reports go to the stream given, nowhere else, and append to what is there.
TEST_F(ErrorReport, WritesOnlyToGivenStream) {
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fputs("before", fp);
    mbseterr(17, 47);
    mbprinterr(fp);
    // This pair adds a lone newline, which is the second of the two that end the expected text.
    mbprerrmsg(fp, 0, 99);
    // Switching from writing to reading on the same stream needs a repositioning call in between;
    // rewind also brings "before" back into view.
    rewind(fp);
    char buf[256] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, fp);
    fclose(fp);
    EXPECT_EQ(std::string(buf, n),
              "before\nmbderiv:\nSingular mass matrix - bad inertialess body?\n\n");
}

}  // namespace

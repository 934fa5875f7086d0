// Dates and times: adding steps, seconds between dates and times, the record of a date and time, the last
// record of a sequence, the clock, and the texts of times and dates.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "ganto/services.hpp"

namespace ganto {
namespace {

// ---- A reference calendar for cross-checks ----
// Counts seconds on one line from the start of year 0 in closed form, with none of the stepping and
// carrying of the routines under test.

int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days from the start of year 0 to the start of year y (negative for years before 0).
int64_t days_before_year(int64_t y) {
    const int64_t p = y - 1;
    return 365 * y + floor_div(p, 4) - floor_div(p, 100) + floor_div(p, 400) + 1;
}

int64_t hms_seconds(int64_t t) {
    const int64_t a = t < 0 ? -t : t;
    const int64_t s = a % 100 + 60 * (a / 100 % 100) + 3600 * (a / 10000);
    return t < 0 ? -s : s;
}

// A date and time, neither of them normalised, as seconds on the line: a date is read as year
// floor(date / 1000) and a day that may run past either end of its year.
int64_t line_seconds(int64_t date, int64_t time) {
    const int64_t year = floor_div(date, 1000);
    const int64_t day = date - 1000 * year;
    return (days_before_year(year) + day - 1) * 86400 + hms_seconds(time);
}

// The normalised date and time of a point on the line.
std::pair<int64_t, int64_t> from_line(int64_t secs) {
    const int64_t days = floor_div(secs, 86400);
    const int64_t rest = secs - 86400 * days;
    int64_t year = floor_div(days * 400, 146097);
    while (days_before_year(year) > days) --year;
    while (days_before_year(year + 1) <= days) ++year;
    return {year * 1000 + days - days_before_year(year) + 1,
            rest / 3600 * 10000 + rest / 60 % 60 * 100 + rest % 60};
}

std::pair<int64_t, int64_t> wide(int64_t date, int64_t time) { return {date, time}; }

std::string pair_text(int64_t date, int64_t time) { return std::to_string(date) + ":" + std::to_string(time); }

TEST(DatesReference, AgreesWithKnownDates) {
    // Sanity of the reference itself: 1970-01-01 is day 719,528 from year 0, and 2000 is a leap year.
    EXPECT_EQ(days_before_year(1970), 719528);
    EXPECT_EQ(days_before_year(2001) - days_before_year(2000), 366);
    EXPECT_EQ(days_before_year(2101) - days_before_year(2100), 365);
    EXPECT_EQ(days_before_year(0) - days_before_year(-1), 365);
    EXPECT_EQ(days_before_year(-3) - days_before_year(-4), 366);
    EXPECT_EQ(from_line(line_seconds(2020366, 235960)), wide(2021001, 0));
}

// ---- nextime ----

struct StepCase {
    int date, time, step;
    int want_date, want_time;
};

TEST(DatesNextime, AddsStepsAndNormalises) {
    const StepCase cases[] = {
        {2020366, 230000, 10000, 2021001, 0},        // into a new year
        {2021001, 0, -10000, 2020366, 230000},       // back into a leap year's last day
        {2019365, 120000, 240000, 2020001, 120000},  // a whole day
        {2023001, 0, -1, 2022365, 235959},           // one second back over the year end
        {2020001, 240000, 0, 2020002, 0},            // step 0 only normalises
        {2020100, 9999, 0, 2020100, 14039},          // 0:99:99 is 1:40:39
        {2020001, 0, 8760000, 2020037, 120000},      // 876 hours: 36 days and 12 hours
        {2100365, 0, 240000, 2101001, 0},            // 2100 is a common year
        {2000365, 0, 240000, 2000366, 0},            // 2000 is a leap year
        {1900059, 0, 240000, 1900060, 0},            // no 29 February in 1900: day 60 is 1 March
        {2020100, 100, -61, 2020099, 235959},        // borrows from minutes, hours and the day
        {2020100, 0, -250000, 2020098, 230000},      // hours below -24
        {2020100, 120000, -120000, 2020100, 0},      // to midnight exactly
        // Years 0 and below: the same day and time as 400 years later, less 400 years.
        {-4900, 0, 1000000, -4896, 40000},   // year -5, day 100, plus 100 hours
        {-3635, 0, 240000, -3634, 0},        // year -4 is a leap year
        {-99635, 0, 240000, -98999, 0},      // year -100 is common: on to day 1 of year -99
        {-399635, 0, 240000, -399634, 0},    // year -400 is a leap year
        {-635, 0, 240000, 1, 0},             // year -1 to year 0
        {366, 0, 240000, 1001, 0},           // year 0 (leap) to year 1
        {1001, 0, -240000, 366, 0},          // and back
        {500, 0, 0, 1134, 0},                // day 500 of year 0
        // The ends of the 32-bit range: a date beyond it is held at the bound.
        {INT_MIN, 0, 0, INT_MIN, 0},         // day 352 of year -2,147,484: already normalised
        {INT_MAX, 0, 0, INT_MAX, 0},         // day 647 of year 2,147,483 lies in the next year
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(pair_text(c.date, c.time) + " step " + std::to_string(c.step));
        int date = c.date;
        int time = c.time;
        nextime(date, time, c.step);
        EXPECT_EQ(date, c.want_date);
        EXPECT_EQ(time, c.want_time);
    }
}

TEST(DatesNextime, AgreesWithTheReferenceOverWideRanges) {
    const int dates[] = {-999635, -400001, -4900, -635, -1, 0, 1, 366, 999, 1000, 1001,
                         1900059, 1900365, 2000060, 2000366, 2019365, 2020366, 2100001, 9999365};
    const int times[] = {0, 1, 5959, 9999, 235959, 240000, 1234567, -1, -235959, INT_MAX / 10, -(INT_MAX / 10)};
    const int steps[] = {0,     1,        -1,        59,        -60,     6100,    10000,
                         -10000, 240000,  -240000,   8760000,   87600000, -87600000, 2147480000,
                         INT_MAX, -INT_MAX, INT_MIN};
    for (const int d : dates) {
        for (const int t : times) {
            for (const int s : steps) {
                const auto want = from_line(line_seconds(d, t) + hms_seconds(s));
                int date = d;
                int time = t;
                nextime(date, time, s);
                ASSERT_EQ(wide(date, time), want)
                    << pair_text(d, t) << " step " << s;
            }
        }
    }
}

// ---- secsdiff ----

TEST(DatesSecsdiff, CountsSecondsFromAToZ) {
    struct Case {
        int adate, atime, zdate, ztime;
        int secs;
    };
    const Case cases[] = {
        {2020001, 0, 2021001, 0, 31622400},
        {2021001, 0, 2020001, 0, -31622400},
        {2020100, 120000, 2020100, 113000, -1800},
        {2021001, 0, 2022001, 0, 31536000},
        {2019365, 235959, 2020001, 0, 1},
        {-635, 0, 1, 0, 86400},             // across year 0
        {-4900, 0, 395100, 0, INT_MAX},     // 400 years: beyond 32 bits, held at the bound
        {1000, 0, 1001, 0, 86400},          // day 0 of year 1 is the last day of year 0
        {2020001, 240000, 2020002, 0, 0},   // times are read as seconds, not normalised
        {INT_MIN, 0, INT_MAX, 0, INT_MAX},
        {INT_MAX, 0, INT_MIN, 0, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pair_text(c.adate, c.atime) + " to " + pair_text(c.zdate, c.ztime));
        EXPECT_EQ(secsdiff(c.adate, c.atime, c.zdate, c.ztime), c.secs);
    }
}

TEST(DatesSecsdiff, AgreesWithTheReferenceAndHoldsFarCountsAtTheBound) {
    const int dates[] = {-999999, -4900, -1000, -635, 0, 1, 1000, 1001, 1960001, 2000060, 2020366, 2027365, 2088001};
    const int times[] = {0, 1, 235959, 240000, -120000};
    for (const int a : dates) {
        for (const int z : dates) {
            for (const int at : times) {
                for (const int zt : times) {
                    const int64_t ref = line_seconds(z, zt) - line_seconds(a, at);
                    const int64_t want = ref > INT_MAX ? INT_MAX : ref < INT_MIN ? INT_MIN : ref;
                    ASSERT_EQ(secsdiff(a, at, z, zt), want) << pair_text(a, at) << " to " << pair_text(z, zt);
                }
            }
        }
    }
}

// ---- time2sec, sec2time ----

TEST(DatesSeconds, ConvertBetweenSecondsAndHhmmss) {
    struct Case {
        int hhmmss, secs;
    };
    // Both directions.
    const Case both[] = {{0, 0}, {13000, 5400}, {-13000, -5400}, {250101, 90061}, {-250101, -90061},
                         {10000000, 3600000}, {2147475959, 773092799}, {2147483647, 773095007}};
    for (const Case& c : both) {
        SCOPED_TRACE(c.hhmmss);
        EXPECT_EQ(time2sec(c.hhmmss), c.secs);
        EXPECT_EQ(sec2time(c.secs), c.hhmmss);
    }
    // time2sec takes the digits as they stand; a step of INT_MIN keeps its sign.
    EXPECT_EQ(time2sec(9999), 6039);
    EXPECT_EQ(time2sec(-9999), -6039);
    EXPECT_EQ(time2sec(INT_MIN), -773095008);
    EXPECT_EQ(time2sec(INT_MAX), 773095007);
    // Counts whose HHMMSS form does not fit 32 bits (from 214,748:36:48 on) are held at the bound.
    EXPECT_EQ(sec2time(773095008), INT_MAX);
    EXPECT_EQ(sec2time(INT_MIN), INT_MIN);
}

// ---- currec, jstep3 ----

struct RecCase {
    int date, time, sdate, stime, step;
    int irec, rdate, rtime;  // the record start; rdate -1 means the outputs are left alone
};

TEST(DatesCurrec, FindsTheRecordAndItsStart) {
    const RecCase cases[] = {
        {2020001, 0, 2020001, 0, 10000, 1, 2020001, 0},
        {2020001, 5959, 2020001, 0, 10000, 1, 2020001, 0},
        {2020002, 0, 2020001, 0, 10000, 25, 2020002, 0},
        {2020002, 0, 2020001, 0, -10000, 25, 2020002, 0},          // a circular step counts the same way
        {2019365, 230000, 2020001, 0, 10000, -1, 2020001, 0},      // before the start
        {2020001, 10000, 2019365, 240000, 10000, 2, 2020001, 10000},  // the start is normalised
        {2020001, 240000, 2020001, 0, 10000, 25, 2020002, 0},      // so is the wanted date and time
        {1, 0, 2020001, 240000, 0, 1, 2020001, 240000},            // step 0: the start as it stands
        {10000001, 0, 2020001, 0, 10000, -1, -1, 0},               // beyond the date bounds
        {-10000001, 0, -10000001, 0, 10000, -1, -1, 0},
        {-4800, 0, -4900, 0, 240000, 101, -4800, 0},               // year -5
        {2020002, 0, 2020001, 0, INT_MIN, 1, 2020001, 0},          // 214,748:36:48 as its absolute value
        // Far dates with one-second steps: the last record numbers that 32 bits hold, and beyond.
        {2068001, 0, 2000001, 0, 1, 2145916801, 2068001, 0},
        {2100001, 0, 2000001, 0, 1, -1, 2100001, 0},
    };
    for (const RecCase& c : cases) {
        SCOPED_TRACE(pair_text(c.date, c.time) + " from " + pair_text(c.sdate, c.stime) + " step " +
                     std::to_string(c.step));
        int rdate = -1;
        int rtime = 0;
        EXPECT_EQ(currec(c.date, c.time, c.sdate, c.stime, c.step, rdate, rtime), c.irec);
        EXPECT_EQ(rdate, c.rdate);
        EXPECT_EQ(rtime, c.rtime);
    }
}

TEST(DatesCurrec, ThirtyYearsOfHoursAgreesWithCountingHourByHour) {
    const int sdate = 1990001;
    const int stime = 0;
    const int wdate = 2020123;
    const int wtime = 123456;
    int date = sdate;
    int time = stime;
    int n = 1;
    for (;;) {
        int ndate = date;
        int ntime = time;
        nextime(ndate, ntime, 10000);
        if (ndate > wdate || (ndate == wdate && ntime > wtime)) break;
        date = ndate;
        time = ntime;
        ++n;
    }
    int rdate = 0;
    int rtime = 0;
    EXPECT_EQ(currec(wdate, wtime, sdate, stime, 10000, rdate, rtime), n);
    EXPECT_EQ(rdate, date);
    EXPECT_EQ(rtime, time);
    EXPECT_EQ(date, 2020123);
    EXPECT_EQ(time, 120000);
}

TEST(DatesCurrec, StepsLongerThan1461DaysGoOneStepAtATime) {
    const int step = 876000000;  // 87,600 hours: 3,650 days
    const int sdate = 2000001;
    int d1 = sdate;
    int t1 = 0;
    nextime(d1, t1, step);
    int d2 = d1;
    int t2 = t1;
    nextime(d2, t2, step);
    ASSERT_EQ(d2, 2019361);  // 7,300 days with five 29 Februaries in between

    struct Case {
        int date, time;
        int irec, rdate, rtime;
    };
    const Case cases[] = {
        {d2, t2, 3, d2, t2},          // exactly two steps on
        {d2, t2 + 1, 3, d2, t2},      // just after
        {d2 - 1, 235959, 2, d1, t1},  // just before
        {d1, t1, 2, d1, t1},          // one step on: a near date
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pair_text(c.date, c.time));
        int rdate = 0;
        int rtime = 0;
        EXPECT_EQ(currec(c.date, c.time, sdate, 0, step, rdate, rtime), c.irec);
        EXPECT_EQ(rdate, c.rdate);
        EXPECT_EQ(rtime, c.rtime);
        EXPECT_EQ(jstep3(c.date, c.time, sdate, 0, step), c.date == c.rdate && c.time == c.rtime ? c.irec : -1);
    }
}

TEST(DatesJstep3, AnswersOnlyForDatesOnTheStepGrid) {
    struct Case {
        int date, time, sdate, stime, step;
        int irec;
    };
    const Case cases[] = {
        {2020001, 3000, 2020001, 0, 10000, -1},   // between steps
        {2020001, 3000, 2020001, 0, 0, 1},        // time-independent: every date is record 1
        {1, 1, 2020001, 0, 0, 1},
        {2020001, 0, 2020001, 0, 10000, 1},       // the start itself
        {2020002, 0, 2020001, 0, 10000, 25},
        {2020001, 240000, 2020001, 0, 10000, 25},  // a date and time normalised first
        {2020002, 0, 2020001, 0, -10000, 25},
        {2019365, 0, 2020001, 0, 10000, -1},      // before the start
        {20000001, 0, 2020001, 0, 10000, -1},     // beyond the date bounds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pair_text(c.date, c.time) + " from " + pair_text(c.sdate, c.stime) + " step " +
                     std::to_string(c.step));
        EXPECT_EQ(jstep3(c.date, c.time, c.sdate, c.stime, c.step), c.irec);
    }
}

// Walks the records of a sequence by adding the step, and checks that currec, jstep3 and lasttime agree
// with the walk on each record start, one second after it and one second before the next.
struct WalkCase {
    int sdate, stime, step;
    int end_date;  // walk while the record start's date is below this
};

TEST(DatesCurrec, AgreesWithSteppingRecordByRecord) {
    const WalkCase cases[] = {
        {2017001, 0, 10000, 2024200},            // hours over seven years: near and far dates
        {2018365, 123456, 3000, 2021001},        // half hours from an odd start
        {2020001, 0, 1, 2020002},                // seconds over a day
        {1999001, 0, -240000, 2021001},          // a circular daily step
        {2000060, 0, 8760000, 2031001},          // 876 hours
        {-2001, 60000, 7200, 3001},              // two hours across year 0
        {1990001, 0, 350636100, 2040001},        // 35,063 hours 61 minutes: more than 1,461 days in seconds
        {1990001, 0, 350640000, 2040001},        // exactly 1,461 days
        {1990001, 0, 350640001, 2060001},        // one second longer: one step at a time
        {1900001, 0, 876000000, 2100001},        // 87,600 hours
        {1000001, 120000, INT_MAX, 3000001},     // the longest step
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(pair_text(c.sdate, c.stime) + " step " + std::to_string(c.step));
        const int astep = c.step < 0 ? -c.step : c.step;
        int date = c.sdate;
        int time = c.stime;
        nextime(date, time, 0);
        for (int irec = 1; date < c.end_date; ++irec) {
            int ndate = date;
            int ntime = time;
            nextime(ndate, ntime, astep);
            int after_date = date;
            int after_time = time;
            nextime(after_date, after_time, 1);
            int last_date = ndate;
            int last_time = ntime;
            nextime(last_date, last_time, -1);

            const std::pair<int, int> start{date, time};
            std::vector<std::pair<int, int>> probes{start, {last_date, last_time}};
            if (time2sec(astep) > 1) probes.emplace_back(after_date, after_time);
            for (const auto& [pd, pt] : probes) {
                int rdate = 0;
                int rtime = 0;
                ASSERT_EQ(currec(pd, pt, c.sdate, c.stime, c.step, rdate, rtime), irec) << pair_text(pd, pt);
                ASSERT_EQ(std::make_pair(rdate, rtime), start) << pair_text(pd, pt);
                ASSERT_EQ(jstep3(pd, pt, c.sdate, c.stime, c.step), std::make_pair(pd, pt) == start ? irec : -1)
                    << pair_text(pd, pt);
            }
            int edate = 0;
            int etime = 0;
            lasttime(c.sdate, c.stime, c.step, irec, edate, etime);
            ASSERT_EQ(std::make_pair(edate, etime), start) << "record " << irec;
            date = ndate;
            time = ntime;
        }
    }
}

// ---- lasttime ----

TEST(DatesLasttime, GivesTheDateAndTimeOfRecordN) {
    struct Case {
        int sdate, stime, step, nrecs;
        int edate, etime;
    };
    const Case cases[] = {
        {2020001, 0, 10000, 25, 2020002, 0},
        {2020001, 0, -10000, 25, 2020002, 0},       // a circular step: its absolute value
        {2020001, 0, 10000, 1, 2020001, 0},
        {2020001, 0, 10000, 0, 2020001, 0},
        {2020001, 240000, 10000, -5, 2020002, 0},   // the start, normalised
        {2020001, 240000, 0, 100, 2020002, 0},      // step 0
        {2019365, 0, 240000, 367, 2020366, 0},      // 366 days on
        {2000001, 0, 876000000, 11, 2099341, 0},    // 36,500 days
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pair_text(c.sdate, c.stime) + " step " + std::to_string(c.step) + " N " +
                     std::to_string(c.nrecs));
        int edate = 0;
        int etime = 0;
        lasttime(c.sdate, c.stime, c.step, c.nrecs, edate, etime);
        EXPECT_EQ(edate, c.edate);
        EXPECT_EQ(etime, c.etime);
    }
}

TEST(DatesLasttime, AgreesWithTheReferenceForLongSequences) {
    struct Case {
        int sdate, stime, step, nrecs;
    };
    const Case cases[] = {
        {2020001, 0, 10000, 24 * 365 * 30 + 7},
        {-4900, 123456, 1, 1000000000},
        {1, 0, 8760000, 2000000},
        {2020001, 0, 10000, INT_MAX},       // about 245,000 years
        {-999999, 0, 5959, INT_MAX},
        {2020001, 0, 2147480000, 10000},    // 214,748 hours per record
        {2020001, 0, INT_MIN, 1000},
        {2020001, 0, INT_MAX, INT_MAX},     // far beyond the 32-bit dates: held at the bound, at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pair_text(c.sdate, c.stime) + " step " + std::to_string(c.step) + " N " +
                     std::to_string(c.nrecs));
        const int64_t astep = c.step < 0 ? -static_cast<int64_t>(c.step) : c.step;
        auto want = from_line(line_seconds(c.sdate, c.stime) + (static_cast<int64_t>(c.nrecs) - 1) * hms_seconds(astep));
        if (want.first > INT_MAX) want.first = INT_MAX;
        int edate = 0;
        int etime = 0;
        lasttime(c.sdate, c.stime, c.step, c.nrecs, edate, etime);
        EXPECT_EQ(wide(edate, etime), want);
    }
}

// ---- getdttime ----

TEST(DatesGetdttime, GivesTheUtcDateAndTimeOfTheClock) {
    const std::time_t t0 = std::time(nullptr);
    int jdate = 0;
    int jtime = 0;
    getdttime(jdate, jtime);
    const std::time_t t1 = std::time(nullptr);
    bool found = false;
    for (std::time_t t = t0; t <= t1 && !found; ++t) {
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        found = jdate == (tm.tm_year + 1900) * 1000 + tm.tm_yday + 1 &&
                jtime == tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec;
    }
    EXPECT_TRUE(found) << pair_text(jdate, jtime);
}

// ---- Texts ----

TEST(DatesText, Hhmmss) {
    const std::pair<int, const char*> cases[] = {
        {0, "0:00:00   "},          {5, "0:00:05   "},          {235959, "23:59:59  "},
        {1234567, "123:45:67 "},     // minutes and seconds as they stand
        {10000000, "1000:00:00"},    {99999999, "9999:99:99"},
        {100000000, "<TIMERROR>"},   {1005000000, "<TIMERROR>"}, {INT_MAX, "<TIMERROR>"},
        {-1, "<TIMERROR>"},          // no text for negative times
    };
    for (const auto& [t, text] : cases) {
        EXPECT_EQ(hhmmss(t), text) << t;
    }
}

TEST(DatesText, Mmddyy) {
    const std::pair<int, const char*> cases[] = {
        {2020001, "Jan. 1, 2020  "},   {2020000, "Jan. 0, 2020  "},   {2020059, "Feb. 28, 2020 "},
        {2020060, "Feb. 29, 2020 "},   {2021060, "March 1, 2021 "},   {2020135, "May 14, 2020  "},
        {2021182, "July 1, 2021  "},   {2020244, "Aug. 31, 2020 "},   {2021273, "Sept. 30, 2021"},
        {2020306, "Nov  1, 2020  "},   {2020366, "Dec. 31, 2020 "},   {2021365, "Dec. 31, 2021 "},
        {2021366, "<DATE ERROR>  "},   {2020367, "<DATE ERROR>  "},   {2020999, "<DATE ERROR>  "},
        {9999365, "Dec. 31, 9999 "},   {10000000, "<DATE ERROR>  "},
        // Years of 2 and below are read as common years.
        {1060, "March 1, 0001 "},      {2060, "March 1, 0002 "},      {4060, "Feb. 29, 0004 "},
        {366, "<DATE ERROR>  "},       {0, "Jan. 0, -000  "},
        {-4900, "April 10, -005"},     {-635, "Dec. 31, -001 "},      {-999000, "Jan. 0, -999  "},
        {-999999, "<DATE ERROR>  "},   // year -1000 does not fit
        {-1000000, "<DATE ERROR>  "},
    };
    for (const auto& [d, text] : cases) {
        EXPECT_EQ(mmddyy(d), text) << d;
    }
}

TEST(DatesText, Dt2strNormalisesFirst) {
    const struct {
        int date, time;
        const char* text;
    } cases[] = {
        {2020001, 240000, "0:00:00   Jan. 2, 2020  "},
        {2020366, 235960, "0:00:00   Jan. 1, 2021  "},
        {2021060, 123456, "12:34:56  March 1, 2021 "},
        {0, 120000, "12:00:00  Dec. 31, -001 "},
        {2021366, 0, "0:00:00   Jan. 1, 2022  "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dt2str(c.date, c.time), c.text) << pair_text(c.date, c.time);
    }
}

}  // namespace
}  // namespace ganto

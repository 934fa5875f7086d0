// Dates and times. Dates are YYYYDDD integers (year times 1000 plus the day of the year), times and time
// steps HHMMSS integers (a step carries a sign and its hours are unbounded). The calendar is Gregorian,
// carried to years before year 1 by whole 400-year cycles.
//
// The arithmetic is that of 32-bit integers; it is carried out here in 64 bits, which gives the same
// results wherever 32 bits hold every intermediate value, and keeps the extreme arguments (steps and
// dates near the 32-bit limits) free of overflow. A result that 32 bits cannot hold is held at the
// nearest 32-bit bound.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "ganto/services.hpp"

namespace ganto {

namespace {

constexpr int64_t SECS_PER_DAY = 86400;
constexpr int64_t SECS_COMMON_YEAR = 31536000;   // 365 days
constexpr int64_t SECS_LEAP_YEAR = 31622400;     // 366 days
constexpr int64_t SECS_400_YEARS = 12622780800;  // 146,097 days: the calendar repeats after them
constexpr int64_t DATE_400_YEARS = 400000;       // 400 years in YYYYDDD terms
constexpr int64_t STEP_365_DAYS = 87600000;      // 8,760 hours
constexpr int64_t SECS_1461_DAYS = 126230400;
constexpr int64_t LONG_STEP = 350640000;         // 35,064 hours (1,461 days)
constexpr int64_t NEAR_DATES = 5000;             // about five years in YYYYDDD terms
constexpr int64_t DATE_BOUND = 10000000;         // currec's range of wanted dates

bool is_leap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }
int64_t year_days(int64_t year) { return is_leap(year) ? 366 : 365; }

int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int to_int(int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// The YYYYDDD shift of whole 400-year cycles that moves a date whose negated value is negated into
// year 1 or later: ((negated / 1000) + 1) rounded down to a multiple of 400, plus 400, times 1000.
int64_t cycle_shift(int64_t negated) {
    const int64_t years = negated / 1000 + 1;
    return (years / 400 * 400 + 400) * 1000;
}

// Seconds of an HHMMSS time or step, its digits taken as they stand; the sign is kept.
int64_t step_secs(int64_t t) {
    const int64_t a = t < 0 ? -t : t;
    const int64_t s = a % 100 + 60 * (a / 100 % 100) + 3600 * (a / 10000);
    return t < 0 ? -s : s;
}

// The HHMMSS step of a number of seconds; the sign is kept and the hours are unbounded.
int64_t secs_step(int64_t secs) {
    const int64_t a = secs < 0 ? -secs : secs;
    const int64_t t = a / 3600 * 10000 + a / 60 % 60 * 100 + a % 60;
    return secs < 0 ? -t : t;
}

// A date and time in the wide form used inside this file.
struct Stamp {
    int64_t date;
    int64_t time;
};

bool operator==(const Stamp& a, const Stamp& b) { return a.date == b.date && a.time == b.time; }
bool before(const Stamp& a, const Stamp& b) { return a.date < b.date || (a.date == b.date && a.time < b.time); }

// Adds the HHMMSS step to the date and time, and normalises them: the day within its year, the time
// from 0 to 235959 with minutes and seconds from 0 to 59.
void add_step(Stamp& st, int64_t step) {
    // Dates before year 1 are moved forward by whole 400-year cycles, which keep the leap-year pattern.
    const int64_t shift = st.date < 1000 ? cycle_shift(-st.date) : 0;
    const int64_t date = st.date + shift;

    const int64_t sign = step < 0 ? -1 : 1;
    const int64_t astep = step < 0 ? -step : step;

    // Seconds, then minutes, each keeping 0 to 59 and carrying (a negative sum borrows) into the next.
    int64_t secs = sign * (astep % 100) + st.time % 100;
    int64_t carry = floor_div(secs, 60);
    secs -= 60 * carry;
    int64_t mins = sign * (astep / 100 % 100) + st.time / 100 % 100 + carry;
    carry = floor_div(mins, 60);
    mins -= 60 * carry;

    int64_t hours = sign * (astep / 10000) + st.time / 10000 + carry;
    int64_t day = date % 1000;
    if (hours <= -24) {
        day += hours / 24;
        hours %= 24;
    }
    if (hours < 0) {
        day -= 1;
        hours += 24;
    }
    if (hours > 23) {
        day += hours / 24;
        hours %= 24;
    }
    st.time = secs + 100 * mins + 10000 * hours;

    int64_t year = date / 1000;
    while (day <= 0) {
        --year;
        day += year_days(year);
    }
    while (day >= 366 && !(day == 366 && is_leap(year))) {
        day -= year_days(year);
        ++year;
    }
    st.date = year * 1000 + day - shift;
}

void normalise(Stamp& st) { add_step(st, 0); }

// Seconds from A to Z.
int64_t seconds_between(Stamp a, Stamp z) {
    if (a.date <= 1000 || z.date <= 1000) {
        const int64_t shift = cycle_shift(-a.date > -z.date ? -a.date : -z.date);
        a.date += shift;
        z.date += shift;
    }
    int64_t secs = step_secs(z.time) - step_secs(a.time) + SECS_PER_DAY * (z.date % 1000 - a.date % 1000);
    const int64_t ayear = a.date / 1000;
    const int64_t zyear = z.date / 1000;
    for (int64_t y = ayear; y < zyear; ++y) secs += is_leap(y) ? SECS_LEAP_YEAR : SECS_COMMON_YEAR;
    for (int64_t y = zyear; y < ayear; ++y) secs -= is_leap(y) ? SECS_LEAP_YEAR : SECS_COMMON_YEAR;
    return secs;
}

struct MonthName {
    std::string_view name;
    std::size_t length;  // characters of the name that are written
};

// "Nov" without a full stop, and "<TIMERROR>" below, are the system's own texts, kept as they are.
constexpr std::array<MonthName, 12> MONTHS{{{"Jan. ", 4},
                                            {"Feb. ", 4},
                                            {"March", 5},
                                            {"April", 5},
                                            {"May  ", 3},
                                            {"June ", 4},
                                            {"July ", 4},
                                            {"Aug. ", 4},
                                            {"Sept.", 5},
                                            {"Oct. ", 4},
                                            {"Nov  ", 4},
                                            {"Dec. ", 4}}};

// Days of the year before each month, and the year's length last.
constexpr std::array<int, 13> COMMON_DAYS{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr std::array<int, 13> LEAP_DAYS{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

constexpr std::string_view TIME_ERROR = "<TIMERROR>";
constexpr std::string_view DATE_ERROR = "<DATE ERROR>  ";

}  // namespace

void getdttime(int& jdate, int& jtime) {
    const std::time_t now = std::time(nullptr);
    // An unreadable clock ends the process at once: nothing is logged, nothing shut down.
    if (now == static_cast<std::time_t>(-1)) std::exit(2);

    const int64_t secs = static_cast<int64_t>(now);
    int64_t days = floor_div(secs, SECS_PER_DAY);
    const int64_t rest = secs - days * SECS_PER_DAY;
    jtime = static_cast<int>(rest / 3600 * 10000 + rest / 60 % 60 * 100 + rest % 60);

    int64_t year = 1970;
    while (days >= year_days(year)) {
        days -= year_days(year);
        ++year;
    }
    while (days < 0) {
        --year;
        days += year_days(year);
    }
    jdate = to_int(year * 1000 + days + 1);
}

void nextime(int& jdate, int& jtime, int jstep) {
    Stamp st{jdate, jtime};
    add_step(st, jstep);
    jdate = to_int(st.date);
    jtime = static_cast<int>(st.time);
}

int secsdiff(int adate, int atime, int zdate, int ztime) {
    // Dates more than about 68 years apart give a count held at the 32-bit bound.
    return to_int(seconds_between({adate, atime}, {zdate, ztime}));
}

int time2sec(int jtime) { return static_cast<int>(step_secs(jtime)); }

int sec2time(int secs) { return to_int(secs_step(secs)); }

int currec(int jdate, int jtime, int sdate, int stime, int tstep, int& cdate, int& ctime) {
    if (tstep == 0) {
        cdate = sdate;
        ctime = stime;
        return 1;
    }
    if (jdate < -DATE_BOUND || jdate > DATE_BOUND) return -1;

    Stamp rec{sdate, stime};
    normalise(rec);
    Stamp want{jdate, jtime};
    normalise(want);
    const auto answer = [&](int64_t irec) {
        cdate = static_cast<int>(rec.date);
        ctime = static_cast<int>(rec.time);
        // A record number beyond the 32-bit range cannot be given.
        return irec > std::numeric_limits<int>::max() ? -1 : static_cast<int>(irec);
    };

    if (before(want, rec)) return answer(-1);
    if (want == rec) return answer(1);

    // A circular (negative) step counts records as its absolute value does.
    const int64_t astep = tstep < 0 ? -static_cast<int64_t>(tstep) : tstep;
    const int64_t tsecs = step_secs(astep);
    int64_t count = 0;

    // A far date: bring the record start near in whole steps first, so that the seconds counted
    // afterwards stay small.
    if (want.date > rec.date + NEAR_DATES) {
        if (astep > LONG_STEP) {
            for (;;) {
                const Stamp last = rec;
                add_step(rec, astep);
                ++count;
                if (rec == want) return answer(count + 1);
                if (before(want, rec)) {
                    rec = last;
                    return answer(count);
                }
            }
        }
        // Jumps of whole steps up to 1,461 days. A step of at most 35,064 hours can still exceed 1,461 days
        // in seconds when its minutes or seconds are written above 59; it then jumps one step at a time.
        int64_t nsteps = SECS_1461_DAYS / tsecs;
        if (nsteps < 1) nsteps = 1;
        const int64_t jump = secs_step(nsteps * tsecs);
        while (rec.date + NEAR_DATES < want.date) {
            add_step(rec, jump);
            count += nsteps;
        }
    }

    const int64_t ksteps = seconds_between(rec, want) / tsecs;
    add_step(rec, secs_step(ksteps * tsecs));
    return answer(count + ksteps + 1);
}

int jstep3(int jdate, int jtime, int sdate, int stime, int tstep) {
    if (tstep == 0) return 1;
    int cdate = 0;
    int ctime = 0;
    const int irec = currec(jdate, jtime, sdate, stime, tstep, cdate, ctime);
    if (irec < 0) return -1;
    Stamp want{jdate, jtime};
    normalise(want);
    return want == Stamp{cdate, ctime} ? irec : -1;
}

void lasttime(int sdate, int stime, int tstep, int nrecs, int& edate, int& etime) {
    Stamp end{sdate, stime};
    normalise(end);
    if (tstep != 0 && nrecs > 1) {
        const int64_t astep = tstep < 0 ? -static_cast<int64_t>(tstep) : tstep;
        int64_t total = (static_cast<int64_t>(nrecs) - 1) * step_secs(astep);
        // Whole 400-year cycles first: each moves a normalised date by exactly 400 years, and the
        // 365-day steps that follow stay fewer than 401.
        const int64_t cycles = total / SECS_400_YEARS;
        end.date += cycles * DATE_400_YEARS;
        total -= cycles * SECS_400_YEARS;
        while (total >= SECS_COMMON_YEAR) {
            add_step(end, STEP_365_DAYS);
            total -= SECS_COMMON_YEAR;
        }
        add_step(end, secs_step(total));
    }
    edate = to_int(end.date);
    etime = static_cast<int>(end.time);
}

std::string hhmmss(int jtime) {
    // A negative time has no text form; it shows as an error like a time of too many hours.
    if (jtime < 0 || jtime / 10000 >= 10000) return std::string(TIME_ERROR);
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "%d:%02d:%02d", jtime / 10000, jtime / 100 % 100, jtime % 100);
    std::string text(buf.data());
    text.resize(10, ' ');
    return text;
}

std::string mmddyy(int jdate) {
    if (jdate > 9999999 || jdate < -999999) return std::string(DATE_ERROR);
    int year = 0;
    int day = 0;
    if (jdate < 0) {
        const int shifted = jdate + 2800000;  // seven 400-year cycles
        year = shifted / 1000 - 2800;
        day = shifted % 1000;
    } else {
        year = jdate / 1000;
        day = jdate % 1000;
    }
    // Year -1000 (from the dates just above -999,999) does not fit the text.
    if (year < -999) return std::string(DATE_ERROR);

    const auto& before_month = (year > 2 && is_leap(year) && day >= 60) ? LEAP_DAYS : COMMON_DAYS;
    std::size_t month = 1;
    while (month <= 12 && before_month[month] < day) ++month;
    if (month > 12) return std::string(DATE_ERROR);

    const MonthName& m = MONTHS[month - 1];
    std::string text(m.name.substr(0, m.length));
    std::array<char, 32> buf{};
    if (year > 0) {
        std::snprintf(buf.data(), buf.size(), " %d, %04d", day - before_month[month - 1], year);
    } else {
        std::snprintf(buf.data(), buf.size(), " %d, -%03d", day - before_month[month - 1], -year % 1000);
    }
    text += buf.data();
    text.resize(14, ' ');
    return text;
}

std::string dt2str(int jdate, int jtime) {
    nextime(jdate, jtime, 0);
    return hhmmss(jtime) + mmddyy(jdate);
}

}  // namespace ganto

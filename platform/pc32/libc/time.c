/* time.c - the 32-bit PC platforms' C library: calendar time (UTC, from the CMOS
 * clock through _dos_time) and its text forms; clock() is the 100 Hz
 * processor clock. */
#include <stdio.h>
#include <time.h>

#include "dos.h"

time_t time(time_t *t)
{
    time_t now = (time_t)_dos_time();
    if (t != NULL)
        *t = now;
    return now;
}

clock_t clock(void)
{
    return (clock_t)_dos_clock();
}

static int leap(long y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

/* The result lives in one static struct, so the next call to this, localtime() or ctime()
   overwrites it. */
struct tm *gmtime(const time_t *t)
{
    static struct tm tm;
    static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long long s = *t;
    long long days = s / 86400;
    long rem = (long)(s % 86400);
    long y = 1970;
    int m = 0;
    /* Division truncates toward zero, so a time before 1970 can leave a negative remainder;
       borrowing a day fixes it: -1 becomes day -1, second 86399 (23:59:59). */
    if (rem < 0) {
        rem += 86400;
        days--;
    }
    tm.tm_hour = (int)(rem / 3600);
    tm.tm_min = (int)(rem / 60 % 60);
    tm.tm_sec = (int)(rem % 60);
    /* Must run before the loops below use up days. Adding 11 keeps the sum positive: day 0 gives
       4, day -1 gives 3 (Wednesday). */
    tm.tm_wday = (int)((days % 7 + 11) % 7);   /* 1970-01-01 was a Thursday */
    while (days >= (leap(y) ? 366 : 365)) {
        days -= leap(y) ? 366 : 365;
        y++;
    }
    /* Day -1 becomes day 364 of 1969. */
    while (days < 0) {
        y--;
        days += leap(y) ? 366 : 365;
    }
    /* Here days is the zero-based day of the year; the month loop then reduces it to the day
       within the month. */
    tm.tm_yday = (int)days;
    for (m = 0; m < 12; m++) {
        int len = mdays[m] + (m == 1 && leap(y));
        if (days < len)
            break;
        days -= len;
    }
    tm.tm_year = (int)(y - 1900);
    tm.tm_mon = m;
    tm.tm_mday = (int)days + 1;
    tm.tm_isdst = 0;
    return &tm;
}

struct tm *localtime(const time_t *t)
{
    return gmtime(t);   /* the CMOS clock is kept in UTC */
}

char *asctime(const struct tm *tm)
{
    static char text[32];
    static const char days[] = "SunMonTueWedThuFriSat";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    /* Each name is three letters at offset 3 * index, so tm_wday must be 0-6 and tm_mon 0-11. */
    snprintf(text, sizeof text, "%.3s %.3s%3d %02d:%02d:%02d %d\n",
             days + 3 * tm->tm_wday, months + 3 * tm->tm_mon, tm->tm_mday,
             tm->tm_hour, tm->tm_min, tm->tm_sec, 1900 + tm->tm_year);
    return text;
}

char *ctime(const time_t *t)
{
    return asctime(localtime(t));
}

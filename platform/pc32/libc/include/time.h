/* time.h - the 32-bit PC platforms' C library: calendar time from the CMOS clock
 * (kept in UTC) and the processor clock. */
#ifndef KORU_BM_TIME_H
#define KORU_BM_TIME_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long time_t;
typedef long clock_t;
#define CLOCKS_PER_SEC 100

struct tm {
    int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};

time_t time(time_t *t);
clock_t clock(void);
struct tm *gmtime(const time_t *t);
struct tm *localtime(const time_t *t);
char *asctime(const struct tm *tm);
char *ctime(const time_t *t);

#ifdef __cplusplus
}
#endif

#endif

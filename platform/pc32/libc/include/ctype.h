/* ctype.h - the 32-bit PC platforms' C library: character classes of ASCII. */
#ifndef KORU_BM_CTYPE_H
#define KORU_BM_CTYPE_H

#ifdef __cplusplus
extern "C" {
#endif

int isalnum(int c);
int isalpha(int c);
int isdigit(int c);
int isxdigit(int c);
int isspace(int c);
int isupper(int c);
int islower(int c);
int isprint(int c);
int ispunct(int c);
int iscntrl(int c);
int isgraph(int c);
int toupper(int c);
int tolower(int c);

#ifdef __cplusplus
}
#endif

#endif

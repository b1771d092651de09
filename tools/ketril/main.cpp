/* main.cpp - ketril, the MIDI inspection program: command line, listing
 * of the whole song, note counters, exit status.
 *
 *   ketril file[.mid]
 *
 * Exit status 0 after a complete listing, 1 for an unknown option, 255
 * for no arguments, the option "?", a file that cannot be loaded and an
 * internal error of the listing. */
#include <ctype.h>
#include <stdio.h>
#include <errno.h>
#include <string.h>

#include "ketril.h"

/* The file name as typed, with ".mid" added when its own name has no
 * extension.  Room for the longest path the C library can open. */
static CHAR ifilename[FILENAME_MAX];

static VOID syntax(VOID)
{
    fprintf(stderr, "%s: Syntax: %s file[.mid] \n", KETRIL_NAME, KETRIL_NAME);
    fprintf(stderr, "  Input file is a .MID file (file extension is optional if .MID)\n");
}

/* Whether the file's own name (after the last '/' or '\') has a '.';
 * a dot in a directory name does not count. */
static INT has_extension(const CHAR *name)
{
    const CHAR *base = name;
    for (const CHAR *p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return strchr(base, '.') != NULL;
}

static INT file_exists(const CHAR *name)
{
    FILE *f = fopen(name, "rb");
    if (f == NULL)
        return 0;
    fclose(f);
    return 1;
}

/* Copies the name into buf (FILENAME_MAX bytes), adding ".mid" when it
 * has no extension, unless only the name as typed names a file (such as
 * /dev/stdin).  0 when the result does not fit. */
static INT make_filename(CHAR *buf, const CHAR *arg)
{
    const CHAR *ext = has_extension(arg) ? "" : ".mid";
    size_t len = strlen(arg);
    if (len + strlen(ext) >= FILENAME_MAX)
        return 0;
    memcpy(buf, arg, len);
    strcpy(buf + len, ext);
    if (*ext && !file_exists(buf) && file_exists(arg))
        buf[len] = 0;
    return 1;
}

/* An option starts with '-' or '/'.  Where paths start with '/' as well,
 * an argument with a further '/' (which no option has) is a path, and so
 * is one that names an existing file (with the default extension where it
 * has none): "ketril $PWD/songs/koru-theme" lists
 * $PWD/songs/koru-theme.mid, and a
 * mistyped path is a file that does not load, not an unknown option. */
static INT is_option(const CHAR *arg)
{
    static CHAR name[FILENAME_MAX];
    if (arg[0] == '-')
        return 1;
    if (arg[0] != '/')
        return 0;
    if (strchr(arg + 1, '/') != NULL)
        return 0;
    if (!make_filename(name, arg))
        return 1;
    return !file_exists(name);
}

int main(int argc, char **argv)
{
    INT havename = 0;
    const CHAR *toolong = NULL;

    fprintf(stderr, "%s: Copyright (C) the KORU developers. MIDI file event lister.\n",
            KETRIL_NAME);
    if (argc < 2) {
        syntax();
        return 255;
    }
    memset(voice, 0, sizeof(voice));
    memset(waiting, 0, sizeof(waiting));
    ifilename[0] = 0;

    /* Every argument is examined before anything is loaded. */
    for (int a = 1; a < argc; a++) {
        const CHAR *arg = argv[a];
        if (is_option(arg)) {
            if (toupper((unsigned char)arg[1]) == '?') {
                syntax();
                return 255;
            }
            fprintf(stderr, "%s: Unknown Parameter: '%s'\n", KETRIL_NAME, arg);
            return 1;
        }
        if (!havename) {
            havename = 1;
            if (!make_filename(ifilename, arg))
                toolong = arg;
        }
    }
    if (toolong) {
        fprintf(stderr, "%s: Error: file name too long: '%s'\n", KETRIL_NAME, toolong);
        return 255;
    }

    for (int k = 0; k <= MAX_TRACKS; k++)
        NoteCount[k] = 0;

    MIDI *song = parsesong(ifilename);
    if (song == NULL) {
        printf("parsesong failed\n");
        return 255;
    }
    for (int k = 0; k <= MAX_TRACKS; k++)
        printf("NoteCount[%d] = %d\n", k, NoteCount[k]);
    free_song(song);
    /* A listing that could not be written whole is a failure, told once. */
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: Error: cannot write the listing: %s\n", KETRIL_NAME,
                strerror(errno ? errno : EIO));
        return 2;
    }
    return 0;
}

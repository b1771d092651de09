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

/* Copies the name into ifilename, adding ".mid" when it has no extension.
 * 0 when the result does not fit. */
static INT take_filename(const CHAR *arg)
{
    const CHAR *ext = has_extension(arg) ? "" : ".mid";
    size_t len = strlen(arg);
    if (len + strlen(ext) >= sizeof(ifilename))
        return 0;
    memcpy(ifilename, arg, len);
    strcpy(ifilename + len, ext);
    return 1;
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

    /* Every argument is examined before any file is opened. */
    for (int a = 1; a < argc; a++) {
        const CHAR *arg = argv[a];
        if (arg[0] == '/' || arg[0] == '-') {
            if (toupper((unsigned char)arg[1]) == '?') {
                syntax();
                return 255;
            }
            fprintf(stderr, "%s: Unknown Parameter: '%s'\n", KETRIL_NAME, arg);
            return 1;
        }
        if (!havename) {
            havename = 1;
            if (!take_filename(arg))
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
    return 0;
}

/* strings.h - case-insensitive comparison (declared in string.h). */
#include <string.h>

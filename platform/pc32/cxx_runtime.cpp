// cxx_runtime.cpp - the C++ run-time pieces a freestanding program of the
// 32-bit PC platforms (the bare-metal kernel, the DOS extender) may
// reference.  The code is built without exceptions, RTTI, thread-safe
// statics or __cxa_atexit registration, so these are all it needs: static
// destructors do not run (a program ends with exit() or with the
// machine), and a pure virtual call stops the program through the
// platform's kernel_panic.  Touches no hardware.
#include "libc.h"

extern "C" {

void* __dso_handle = nullptr;

int __cxa_atexit(void (*fn)(void*), void* arg, void* dso) {
    (void)fn;
    (void)arg;
    (void)dso;
    return 0;
}

void __cxa_pure_virtual(void) { kernel_panic("pure virtual function called"); }

}  // extern "C"

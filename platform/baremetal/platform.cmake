# The bare-metal platform: each program becomes a freestanding 32-bit x86
# multiboot kernel (build-baremetal/zimpa, .../midiplay) that serves the
# services of dos.h itself, for QEMU's PC (scripts/run-on-qemu.sh).  Built
# with the host's gcc in 32-bit freestanding mode: no host C library, the
# kernel's own small one (libc/), gcc's own headers and libgcc.
#
# Included by the top-level CMakeLists.txt where it chooses the platform:
# the options below apply to the library and the programs as well.
set(bm ${CMAKE_CURRENT_LIST_DIR})

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE bm_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)

# i686 without SSE: the compiler keeps to the general and x87 registers,
# which the interrupt entry saves.  The kernel does not enable the AVX
# state either, so the mixer's AVX2 path is never chosen here.
add_compile_options(-m32 -march=i686 -ffreestanding -fno-pie -fno-stack-protector
                    -fno-asynchronous-unwind-tables -nostdinc
                    $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++>
                    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
                    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
                    $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
                    $<$<COMPILE_LANGUAGE:CXX>:-fno-use-cxa-atexit>)
# (gcc's own include directory is given as an option: CMake leaves out
# include directories it takes for the compiler's implicit ones.)
add_compile_options("SHELL:-isystem ${bm}/libc/include" "SHELL:-isystem ${bm_gcc_include}")

enable_language(ASM)
file(GLOB bm_sources CONFIGURE_DEPENDS ${bm}/*.cpp ${bm}/*.S ${bm}/libc/*.c)
add_library(koru_platform STATIC ${bm_sources})
# The programs see dos.h and vpc_program.h of platform/include/ (its other
# headers are the virtual PC's and are not used here).
target_include_directories(koru_platform PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/include>)
target_include_directories(koru_platform PRIVATE ${bm})
# The C library's loops must not become calls of memset/memcpy.
set_source_files_properties(${bm}/libc/string.c PROPERTIES COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
target_link_options(koru_platform INTERFACE -m32 -nostdlib -static -Wl,--build-id=none -Wl,--no-warn-rwx-segments
                    -Wl,-T,${bm}/link.ld -Wl,--undefined=_start)
target_link_libraries(koru_platform INTERFACE gcc)

# No host programs here: tests, benchmarks and examples need the virtual PC.
set(KORU_TESTS OFF)
set(KORU_BENCH OFF)
set(KORU_EXAMPLES OFF)

# ketril, which uses none of the library and reaches the host's stdio and
# POSIX calls directly, is not a kernel: it is left out of the build here.
cmake_language(DEFER CALL set_target_properties ketril ketril_core PROPERTIES EXCLUDE_FROM_ALL TRUE)

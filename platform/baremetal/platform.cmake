# The bare-metal platform: each program becomes a freestanding 32-bit x86
# multiboot kernel (build-baremetal/zimpa, .../midiplay) that serves the
# services of dos.h itself, for QEMU's PC (scripts/run-on-qemu.sh).  Built
# with the host's gcc in 32-bit freestanding mode: no host C library, the
# small one of platform/pc32/libc/, gcc's own headers and libgcc.  The
# interrupt entry, the DPMI functions, the key script and the C library
# are platform/pc32/'s, shared with the DOS extender (platform/dos/).
#
# Included by the top-level CMakeLists.txt where it chooses the platform:
# the options below apply to the library and the programs as well.
set(bm ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/../pc32/pc32.cmake)

pc32_compile_options(-march=i686)

file(GLOB bm_sources CONFIGURE_DEPENDS ${bm}/*.cpp ${bm}/*.S)
add_library(koru_platform STATIC ${bm_sources} ${PC32_SOURCES})
# The programs see dos.h and vpc_program.h of platform/include/ (its other
# headers are the virtual PC's and are not used here).
target_include_directories(koru_platform PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/include>)
target_include_directories(koru_platform PRIVATE ${bm} ${PC32_DIR} ${PC32_DIR}/libc)
target_link_options(koru_platform INTERFACE -m32 -nostdlib -static -Wl,--build-id=none -Wl,--no-warn-rwx-segments
                    -Wl,-T,${bm}/link.ld -Wl,--undefined=_start)
target_link_libraries(koru_platform INTERFACE gcc)

# No host programs here: tests, benchmarks and examples need the virtual PC.
set(KORU_TESTS OFF)
set(KORU_BENCH OFF)
set(KORU_EXAMPLES OFF)

# The test programs of both 32-bit machines (quiet).
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/programs ${PROJECT_BINARY_DIR}/tests/programs)

# ketril, which uses none of the library and reaches the host's stdio and
# POSIX calls directly, is not a kernel: it is left out of the build here.
cmake_language(DEFER CALL set_target_properties ketril ketril_core PROPERTIES EXCLUDE_FROM_ALL TRUE)

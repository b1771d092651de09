# The DOS platform: each program becomes a DOS executable (build-dos/ZIMPA.EXE,
# KETRIL.EXE, MIDIPLAY.EXE) on the extender of platform/dos/: a real-mode
# stub that switches to flat 32-bit protected mode by itself and serves the
# services of dos.h there.  Built with the host's gcc in 32-bit
# freestanding mode for a 386 (no CMOV, no SSE: DOSBox and old PCs have
# neither), with the C library, interrupt entry, DPMI functions and key
# script of platform/pc32/ (shared with the bare-metal kernel).
#
# Included by the top-level CMakeLists.txt where it chooses the platform:
# the options below apply to the library and the programs as well.  Also
# gives build-dos/koru-dos-VERSION.zip (the programs, the sample sounds and
# songs, README.TXT) and installs the extender for other DOS programs
# (share/koru/dos-toolchain.cmake).
set(dosx ${CMAKE_CURRENT_LIST_DIR})
include(${dosx}/../pc32/pc32.cmake)

set(KORU_DOS_ARCH -march=i386)
pc32_compile_options(${KORU_DOS_ARCH})
# Every program is linked with the extender's linker script, which puts
# the stub and the MZ header in front, and keeps its relocations
# (--emit-relocs) for the table the link rule's last step puts in the .EXE
# (dos-reloc.py); the link rule also writes the .EXE.
set(KORU_DOS_LINK_FLAGS -m32 -nostdlib -static -Wl,--build-id=none -Wl,--no-warn-rwx-segments -Wl,--emit-relocs
    -Wl,--undefined=rm_start)
list(JOIN KORU_DOS_LINK_FLAGS " " dos_link_flags)
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${dos_link_flags} -Wl,-T,${dosx}/link.ld")
include(${dosx}/dos-program.cmake)

file(GLOB dosx_sources CONFIGURE_DEPENDS ${dosx}/*.cpp ${dosx}/*.S)
add_library(koru_platform STATIC ${dosx_sources} ${PC32_SOURCES})
# inp() and outp() inline (pc32_ports.h), for the library and the programs.
target_compile_definitions(koru_platform PUBLIC KORU_PORTS_INLINE)
target_include_directories(koru_platform PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/koru/platform>)
target_include_directories(koru_platform PRIVATE ${dosx} ${PC32_DIR} ${PC32_DIR}/libc)
target_link_libraries(koru_platform INTERFACE gcc)
# A program is linked again when the linker script or the .EXE's last
# steps change.
set_property(TARGET koru_platform APPEND PROPERTY INTERFACE_LINK_DEPENDS $<BUILD_INTERFACE:${dosx}/link.ld>
             $<BUILD_INTERFACE:${dosx}/dos-exe.cmake> $<BUILD_INTERFACE:${dosx}/dos-reloc.py>)

# Every program links the platform: ketril too, which otherwise uses
# nothing of the library, for the start-up and the C library.
link_libraries(koru_platform)

# No host programs here: tests, benchmarks and examples need the virtual PC.
set(KORU_TESTS OFF)
set(KORU_BENCH OFF)
set(KORU_EXAMPLES OFF)

# The test programs for the DOS machine (FAULTS.EXE).
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/dos/programs ${PROJECT_BINARY_DIR}/tests/dos/programs)
# The test programs of both 32-bit machines (quiet).
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/programs ${PROJECT_BINARY_DIR}/tests/programs)

# The zip a DOS user unpacks: the programs, the samples in 8.3 names, and
# README.TXT with CR LF line ends.
set(dos_zip_dir ${PROJECT_BINARY_DIR}/koru-dos)
set(dos_zip ${PROJECT_BINARY_DIR}/koru-dos-${PROJECT_VERSION}.zip)
file(READ ${dosx}/README.TXT dos_readme)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dosx}/README.TXT)
string(REPLACE "@VERSION@" "${PROJECT_VERSION}" dos_readme "${dos_readme}")
string(REPLACE "\n" "\r\n" dos_readme "${dos_readme}")
file(WRITE ${PROJECT_BINARY_DIR}/README.TXT "${dos_readme}")
set(dos_samples)
file(GLOB dos_sounds ${PROJECT_SOURCE_DIR}/sounds/*.wav)
foreach(f ${dos_sounds})
  get_filename_component(n ${f} NAME)
  string(TOUPPER ${n} n)
  list(APPEND dos_samples COMMAND ${CMAKE_COMMAND} -E copy ${f} ${dos_zip_dir}/${n})
endforeach()
add_custom_command(OUTPUT ${dos_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${dos_zip_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dos_zip_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/ZIMPA.EXE ${PROJECT_BINARY_DIR}/KETRIL.EXE
          ${PROJECT_BINARY_DIR}/MIDIPLAY.EXE ${PROJECT_BINARY_DIR}/README.TXT ${dos_zip_dir}
  ${dos_samples}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/songs/koru-theme.mid ${dos_zip_dir}/KORU.MID
  COMMAND ${CMAKE_COMMAND} -E chdir ${dos_zip_dir} ${CMAKE_COMMAND} -E tar cf ${dos_zip} --format=zip --
          ZIMPA.EXE KETRIL.EXE MIDIPLAY.EXE README.TXT KORU.MID BOOM.WAV CHIRP.WAV HAT.WAV PING.WAV
  DEPENDS zimpa ketril midiplay ${PROJECT_BINARY_DIR}/README.TXT ${dos_sounds}
          ${PROJECT_SOURCE_DIR}/songs/koru-theme.mid
  COMMENT "The DOS zip: ${dos_zip}")
add_custom_target(dos_zip ALL DEPENDS ${dos_zip})

# For other DOS programs: the extender's linker script, its link rule and
# a toolchain file that sets them up with the options of this build (the
# headers and libraries go with cmake/install.cmake).
set(KORU_DOS_SHARE ${CMAKE_INSTALL_DATADIR}/koru)
list(JOIN PC32_C_FLAGS " " KORU_DOS_C_FLAGS)
list(JOIN PC32_CXX_FLAGS " " KORU_DOS_CXX_FLAGS)
file(RELATIVE_PATH KORU_DOS_SHARE_TO_PREFIX /prefix/${KORU_DOS_SHARE} /prefix)
configure_file(${dosx}/dos-toolchain.cmake.in ${PROJECT_BINARY_DIR}/dos-toolchain.cmake @ONLY)
install(FILES ${dosx}/link.ld ${dosx}/dos-program.cmake ${dosx}/dos-exe.cmake ${dosx}/dos-reloc.py
              ${PROJECT_BINARY_DIR}/dos-toolchain.cmake
        DESTINATION ${KORU_DOS_SHARE})
install(DIRECTORY ${PC32_DIR}/libc/include/ DESTINATION ${KORU_DOS_SHARE}/libc-include)

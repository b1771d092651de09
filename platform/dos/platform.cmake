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

pc32_compile_options(-march=i386)

file(GLOB dosx_sources CONFIGURE_DEPENDS ${dosx}/*.cpp ${dosx}/*.S)
add_library(koru_platform STATIC ${dosx_sources} ${PC32_SOURCES})
# inp() and outp() inline (pc32_ports.h), for the library and the programs.
target_compile_definitions(koru_platform PUBLIC KORU_PORTS_INLINE)
target_include_directories(koru_platform PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/include>)
target_include_directories(koru_platform PRIVATE ${dosx} ${PC32_DIR} ${PC32_DIR}/libc)
include(${dosx}/dos-program.cmake)
koru_dos_link_options(koru_platform ${dosx}/link.ld)

# Every program links the platform: ketril too, which otherwise uses
# nothing of the library, for the start-up and the C library.
link_libraries(koru_platform)

# No host programs here: tests, benchmarks and examples need the virtual PC.
set(KORU_TESTS OFF)
set(KORU_BENCH OFF)
set(KORU_EXAMPLES OFF)

# Each program's ELF (zimpa.elf: symbols, for objdump) and its .EXE.
function(koru_dos_programs)
  foreach(tool zimpa ketril midiplay)
    koru_dos_executable(${tool})
  endforeach()
endfunction()
cmake_language(DEFER CALL koru_dos_programs)

# The zip a DOS user unpacks: the programs, the samples in 8.3 names, and
# README.TXT with CR LF line ends.
set(dos_zip_dir ${PROJECT_BINARY_DIR}/koru-dos)
set(dos_zip ${PROJECT_BINARY_DIR}/koru-dos-${PROJECT_VERSION}.zip)
file(READ ${dosx}/README.TXT dos_readme)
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
  DEPENDS zimpa_exe ketril_exe midiplay_exe ${PROJECT_BINARY_DIR}/README.TXT ${dos_sounds}
          ${PROJECT_SOURCE_DIR}/songs/koru-theme.mid
  COMMENT "The DOS zip: ${dos_zip}")
add_custom_target(dos_zip ALL DEPENDS ${dos_zip})

# For other DOS programs: the extender's linker script, program rules and
# toolchain file (the headers and libraries go with cmake/install.cmake).
set(KORU_DOS_SHARE ${CMAKE_INSTALL_DATADIR}/koru)
install(FILES ${dosx}/link.ld ${dosx}/dos-program.cmake DESTINATION ${KORU_DOS_SHARE})
install(FILES ${PC32_DIR}/pc32.cmake DESTINATION ${KORU_DOS_SHARE})
install(DIRECTORY ${PC32_DIR}/libc/include/ DESTINATION ${KORU_DOS_SHARE}/libc-include)
install(FILES ${dosx}/dos-toolchain.cmake DESTINATION ${KORU_DOS_SHARE})

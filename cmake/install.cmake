# Installation: the headers, the static libraries, the programs and their
# manual pages, a CMake package (find_package(koru) gives koru::koru) and a
# pkg-config file (koru.pc).
#
#   <prefix>/include/koru/              the library's headers (include/)
#   <prefix>/include/koru/platform/     platform/include/ (dos.h,
#                                       vpc_program.h; on the virtual PC
#                                       also vpc.h, vpc_host.h)
#   <prefix>/include/koru/<dir>/        the platform headers those include
#                                       from platform/<dir>/
#   <prefix>/lib/libkoru.a, libkoru_platform.a
#   <prefix>/lib/cmake/koru/            the CMake package
#   <prefix>/lib/pkgconfig/koru.pc      the virtual PC only (a DOS or
#                                       bare-metal program builds with
#                                       the toolchain file instead)
#   <prefix>/bin/zimpa, ketril, midiplay (DOS: ZIMPA.EXE ...)
#   <prefix>/share/man/man1/*.1
#   <prefix>/share/doc/koru/examples/   examples/ (a project of its own
#                                       that finds the installed package)
#   <prefix>/share/koru/sounds/, songs/ the sample sounds and the song
#   <prefix>/share/koru/                DOS only: the extender's linker
#                                       script, link rule, C library
#                                       headers and dos-toolchain.cmake
#                                       (platform/dos/platform.cmake)
include(CMakePackageConfigHelpers)

set(KORU_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/koru)
set(koru_include ${CMAKE_INSTALL_INCLUDEDIR}/koru)

# The library's headers.
file(GLOB koru_headers ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${koru_headers} DESTINATION ${koru_include})

# The platform's public headers and every platform header they include
# ("..." includes followed file by file), each at the place that keeps its
# relative includes true: platform/include/ -> koru/platform/,
# platform/<dir>/ -> koru/<dir>/.  The virtual PC's own headers (vpc.h,
# vpc_host.h: its devices and host side) go with the virtual PC only; a
# program of a 32-bit platform sees dos.h and vpc_program.h.
if(KORU_PLATFORM STREQUAL "vpc")
  file(GLOB koru_pending ${PROJECT_SOURCE_DIR}/platform/include/*.h)
else()
  set(koru_pending ${PROJECT_SOURCE_DIR}/platform/include/dos.h
                   ${PROJECT_SOURCE_DIR}/platform/include/vpc_program.h)
endif()
set(koru_seen)
while(koru_pending)
  list(POP_FRONT koru_pending header)
  get_filename_component(header ${header} ABSOLUTE)
  if(header IN_LIST koru_seen OR NOT EXISTS ${header})
    continue()
  endif()
  list(APPEND koru_seen ${header})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/platform ${header})
  get_filename_component(dir ${rel} DIRECTORY)
  if(dir STREQUAL "include")
    set(dir platform)
  endif()
  install(FILES ${header} DESTINATION ${koru_include}/${dir})
  get_filename_component(here ${header} DIRECTORY)
  file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" name "${line}")
    list(APPEND koru_pending ${here}/${name})
  endforeach()
endwhile()

# The libraries, as the exported targets koru::koru and koru::platform.
set_target_properties(koru_platform PROPERTIES EXPORT_NAME platform)
install(TARGETS koru koru_platform EXPORT koru-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT koru-targets NAMESPACE koru:: FILE koru-targets.cmake
        DESTINATION ${KORU_INSTALL_CMAKEDIR})
# The virtual PC's host side needs threads (and SDL2 at run time only,
# loaded when a program opens the audio device); the other platforms need
# nothing beyond the libraries.
if(KORU_PLATFORM STREQUAL "vpc")
  set(KORU_PACKAGE_DEPENDENCIES "find_dependency(Threads)")
else()
  set(KORU_PACKAGE_DEPENDENCIES "")
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/koru-config.cmake.in
  ${PROJECT_BINARY_DIR}/koru-config.cmake
  INSTALL_DESTINATION ${KORU_INSTALL_CMAKEDIR})
# The 32-bit platforms compile with -m32 after CMake's own look at the
# compiler: the package is for 4-byte pointers there.
if(NOT KORU_PLATFORM STREQUAL "vpc")
  set(CMAKE_SIZEOF_VOID_P 4)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/koru-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/koru-config.cmake
              ${PROJECT_BINARY_DIR}/koru-config-version.cmake
        DESTINATION ${KORU_INSTALL_CMAKEDIR})

# pkg-config: the same options as the CMake package's targets.  The file
# finds the prefix from its own place, so that an installation moved or
# made with cmake --install --prefix still holds together.  The virtual PC
# only: its options are the host's (soxr, AdPlug, threads); a DOS
# program needs the extender's linker script and link rule, which only
# the toolchain file gives (platform/dos/platform.cmake).
if(KORU_PLATFORM STREQUAL "vpc")
  file(RELATIVE_PATH KORU_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" KORU_PC_TO_PREFIX "${KORU_PC_TO_PREFIX}")
  list(JOIN KORU_PROGRAM_COMPILE_OPTIONS " " KORU_PC_CFLAGS)
  list(JOIN KORU_PROGRAM_LINK_OPTIONS " " KORU_PC_LDFLAGS)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/koru.pc.in
    ${PROJECT_BINARY_DIR}/koru.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/koru.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The programs and their manual pages (on DOS the programs' .EXE files).
foreach(tool zimpa ketril midiplay)
  if(TARGET ${tool} AND KORU_PLATFORM STREQUAL "dos")
    string(TOUPPER ${tool} exe)
    install(PROGRAMS ${PROJECT_BINARY_DIR}/${exe}.EXE DESTINATION ${CMAKE_INSTALL_BINDIR})
  elseif(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
file(GLOB koru_man_pages ${PROJECT_SOURCE_DIR}/man/*.1)
install(FILES ${koru_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The examples, buildable where they are installed (cmake -S
# <prefix>/share/doc/koru/examples -DCMAKE_PREFIX_PATH=<prefix>), and the
# sample sounds and song the README and the manual pages play.
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/playwav.c
              ${PROJECT_SOURCE_DIR}/examples/playmidi.cpp
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/koru/examples)
file(GLOB koru_sounds ${PROJECT_SOURCE_DIR}/sounds/*.wav)
install(FILES ${koru_sounds} DESTINATION ${CMAKE_INSTALL_DATADIR}/koru/sounds)
install(FILES ${PROJECT_SOURCE_DIR}/songs/koru-theme.mid DESTINATION ${CMAKE_INSTALL_DATADIR}/koru/songs)

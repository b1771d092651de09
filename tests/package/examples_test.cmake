# KORU used by an outside project, in one of two ways (MODE):
#   install     the build tree BUILD_DIR installed into WORK_DIR/prefix,
#               the installed examples built against the installed
#               package (CMake, and pkg-config where it is there);
#   subproject  the examples built by a project that adds the checkout
#               SOURCE_DIR with add_subdirectory.
# Either way the examples (playwav.c in C, playmidi.cpp in C++) then run on
# the virtual card without an audio device, and what the card made is
# checked.  Run with cmake -P; fails
# with a message at the first step that goes wrong.

function(run)
  cmake_parse_arguments(R "" "OUTPUT" "COMMAND;ENV" ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${R_ENV} ${R_COMMAND}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${R_COMMAND}")
    message(FATAL_ERROR "${shown}: status ${status}\n${out}\n${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# The samples of a 16-bit WAV file that are not 0, as a count.
function(loud_samples wav result)
  file(READ ${wav} hex OFFSET 44 HEX)
  string(REGEX MATCHALL "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]" words "${hex}")
  list(FILTER words EXCLUDE REGEX "^0000$")
  list(LENGTH words n)
  set(${result} ${n} PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(examples ${WORK_DIR}/examples)
set(sounds ${SOURCE_DIR}/sounds)

if(MODE STREQUAL "install")
  # 1. The installation.
  run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  foreach(f include/koru/koru.h include/koru/platform/dos.h
            include/koru/platform/vpc_host.h include/koru/platform/vpc_program.h
            include/koru/common/vpc_time.h bin/zimpa bin/ketril bin/midiplay
            share/man/man1/zimpa.1 share/man/man1/ketril.1 share/man/man1/midiplay.1
            share/doc/koru/examples/CMakeLists.txt share/doc/koru/examples/playwav.c
            share/doc/koru/examples/playmidi.cpp share/koru/sounds/ping.wav
            share/koru/sounds/boom.wav share/koru/sounds/chirp.wav share/koru/sounds/hat.wav
            share/koru/songs/koru-theme.mid)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  file(GLOB_RECURSE libs ${prefix}/*/libkoru.a ${prefix}/*/libkoru_platform.a)
  list(LENGTH libs n)
  if(NOT n EQUAL 2)
    message(FATAL_ERROR "static libraries installed: ${libs}")
  endif()

  # Every header a program includes compiles alone as C (the library's
  # calls and globals have C linkage there; vpc.h and vpc_host.h, the
  # tests' control of the virtual PC, are C++).
  file(GLOB headers ${prefix}/include/koru/*.h)
  foreach(h ${headers} ${prefix}/include/koru/platform/dos.h ${prefix}/include/koru/platform/vpc_program.h)
    get_filename_component(name ${h} NAME)
    file(WRITE ${WORK_DIR}/header-${name}.c "#include \"${name}\"\n")
    run(COMMAND ${CC} -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only
                -I${prefix}/include/koru -I${prefix}/include/koru/platform ${WORK_DIR}/header-${name}.c)
  endforeach()

  # 2. One version: midiplay's and the packages'.
  run(COMMAND ${prefix}/bin/midiplay --version OUTPUT out)
  if(NOT out STREQUAL "midiplay (KORU) ${VERSION}\n")
    message(FATAL_ERROR "midiplay --version printed \"${out}\"")
  endif()

  # 3. The installed examples as an outside project: the CMake package,
  # asked for the version it is.
  set(sources ${WORK_DIR}/examples-src)
  file(COPY ${prefix}/share/doc/koru/examples/ DESTINATION ${sources})
  file(APPEND ${sources}/CMakeLists.txt "find_package(koru ${VERSION} EXACT REQUIRED)\n")
  set(options -DCMAKE_PREFIX_PATH=${prefix})
  set(sounds ${prefix}/share/koru/sounds)
else()
  # 1-3. The checkout as a part of another project, which builds the
  # examples with it.
  set(sources ${WORK_DIR}/outer-src)
  file(WRITE ${sources}/CMakeLists.txt
"cmake_minimum_required(VERSION 3.20)
project(outer LANGUAGES CXX)
add_subdirectory(${SOURCE_DIR} koru)
add_subdirectory(${SOURCE_DIR}/examples examples)
")
  set(options)
  set(examples ${WORK_DIR}/examples/examples)
endif()
run(COMMAND ${CMAKE_COMMAND} -S ${sources} -B ${WORK_DIR}/examples ${options}
            -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/examples --parallel 4)

# 4. Both run on the default card without an audio device, and the card
# made their sound: the WAV example's samples reach the DSP as they are in
# the file; the MIDI example's notes come out of the FM chip.
set(env KORU_AUDIO=none)
run(COMMAND ${examples}/playwav ${sounds}/ping.wav
    ENV ${env} KORU_DSP_WAV=${WORK_DIR}/ping-dsp.wav)
file(READ ${SOURCE_DIR}/sounds/ping.wav ping OFFSET 44 HEX)
file(READ ${WORK_DIR}/ping-dsp.wav played OFFSET 44 HEX)
string(FIND "${played}" "${ping}" at)
if(at LESS 0)
  message(FATAL_ERROR "playwav: the DSP did not play the samples of ping.wav")
endif()

run(COMMAND ${examples}/playmidi ${SOURCE_DIR}/tests/package/two-notes.mid
    ENV ${env} KORU_WAV=${WORK_DIR}/two-notes.wav)
loud_samples(${WORK_DIR}/two-notes.wav loud)
if(loud LESS 1000)
  message(FATAL_ERROR "playmidi: the FM chip made no sound (${loud} samples not 0)")
endif()

# 5. pkg-config, where it is there: the C program built by the C compiler
# from koru.pc alone, and the same version.
find_program(PKG_CONFIG pkg-config)
if(NOT MODE STREQUAL "install")
elseif(PKG_CONFIG)
  file(GLOB_RECURSE pc ${prefix}/*/koru.pc)
  get_filename_component(pc_dir "${pc}" DIRECTORY)
  set(pc_env PKG_CONFIG_PATH=${pc_dir})
  run(COMMAND ${PKG_CONFIG} --modversion koru ENV ${pc_env} OUTPUT out)
  if(NOT out STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "koru.pc has version \"${out}\"")
  endif()
  run(COMMAND ${PKG_CONFIG} --cflags --libs koru ENV ${pc_env} OUTPUT flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(COMMAND ${CC} -o ${WORK_DIR}/playwav-pc ${SOURCE_DIR}/examples/playwav.c ${flags})
  run(COMMAND ${WORK_DIR}/playwav-pc ${sounds}/hat.wav ENV ${env})
else()
  message(STATUS "pkg-config not found: koru.pc not tried")
endif()

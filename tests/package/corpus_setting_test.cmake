# The corpus folder is a setting of the test run, not of the build: a build
# tree configured for one folder and built, then configured for another,
# builds nothing again, and its test programs then read the new folder
# (the environment's KORU_CORPUS_DIR, when set, before either).  Checked on
# a fresh build tree of SOURCE_DIR in WORK_DIR, with test_ketril, whose
# corpus test lists every song of the folder.  Run with cmake -P.

function(run)
  cmake_parse_arguments(R "" "OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KORU_CORPUS_DIR ${R_COMMAND}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${R_COMMAND}")
    message(FATAL_ERROR "${shown}: status ${status}\n${out}\n${err}")
  endif()
  set(${R_OUTPUT} "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(one ${WORK_DIR}/one-song)
file(MAKE_DIRECTORY ${WORK_DIR}/empty/midi ${one}/midi)
file(COPY ${SOURCE_DIR}/tests/package/two-notes.mid DESTINATION ${one}/midi)

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_C_COMPILER=${CC} -DKORU_BENCH=OFF -DKORU_EXAMPLES=OFF)
run(COMMAND ${configure} -DKORU_CORPUS_DIR=${WORK_DIR}/empty OUTPUT out)
run(COMMAND ${CMAKE_COMMAND} --build ${build} --target test_ketril --parallel 4 OUTPUT out)

run(COMMAND ${configure} -DKORU_CORPUS_DIR=${one} OUTPUT out)
run(COMMAND ${CMAKE_COMMAND} --build ${build} --target test_ketril --parallel 4 OUTPUT out)
if(out MATCHES "Building|Linking")
  message(FATAL_ERROR "another corpus folder rebuilt:\n${out}")
endif()

set(test ${build}/tests/test_ketril --gtest_filter=KetrilRobustness.EveryCorpusFileLists)
run(COMMAND ${test} OUTPUT out)
if(NOT out MATCHES "\\[  PASSED  \\] 1 test" OR out MATCHES "SKIPPED")
  message(FATAL_ERROR "the configured folder was not used:\n${out}")
endif()
run(COMMAND ${CMAKE_COMMAND} -E env KORU_CORPUS_DIR=${WORK_DIR}/empty ${test} OUTPUT out)
if(NOT out MATCHES "SKIPPED")
  message(FATAL_ERROR "the environment's folder was not used:\n${out}")
endif()

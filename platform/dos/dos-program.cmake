# dos-program.cmake - how a program of the DOS extender is linked: the
# link rule that makes the ELF (NAME.elf: symbols and the 32-bit code at
# its run addresses, for objdump and the debugger) and then, from its flat
# image and its relocation table (dos-exe.cmake, dos-reloc.py: python3),
# the finished MZ .EXE beside it in upper case (NAME.EXE).
#
# Included by the DOS build of this project (platform/dos/platform.cmake,
# after project()) and, installed in share/koru/, named by the toolchain
# file for other DOS programs as CMAKE_USER_MAKE_RULES_OVERRIDE.  Sets
# only the executable suffix and the C and C++ link rules.
set(koru_dos_exe_script ${CMAKE_CURRENT_LIST_DIR}/dos-exe.cmake)
set(CMAKE_EXECUTABLE_SUFFIX .elf)
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_EXECUTABLE
    "<CMAKE_${lang}_COMPILER> <FLAGS> <CMAKE_${lang}_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>"
    "\"${CMAKE_COMMAND}\" -DELF=<TARGET> -DOBJCOPY=objcopy -DPYTHON=python3 -P \"${koru_dos_exe_script}\"")
endforeach()

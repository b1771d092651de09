# dos-exe.cmake - cmake -DELF=DIR/name.elf -DOBJCOPY=objcopy -DPYTHON=python3 -P dos-exe.cmake
# writes DIR/NAME.EXE, the ELF's flat image: with platform/dos/link.ld that
# is the MZ header, the real-mode stub and the 32-bit program; then
# dos-reloc.py appends the program's relocation table (from the ELF's
# --emit-relocs sections), for a DPMI host that puts the program elsewhere
# than at 2 MB, and sets the header's size: a finished DOS executable.
# The last step of dos-program.cmake's link rule.
get_filename_component(dir ${ELF} DIRECTORY)
if(dir STREQUAL "")
  set(dir .)   # (the link step runs where a relative ELF path starts)
endif()
get_filename_component(name ${ELF} NAME_WE)
string(TOUPPER ${name} name)
execute_process(COMMAND ${OBJCOPY} -O binary ${ELF} ${dir}/${name}.EXE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objcopy could not make ${dir}/${name}.EXE from ${ELF}")
endif()
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/dos-reloc.py ${ELF} ${dir}/${name}.EXE
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${dir}/${name}.EXE)
  message(FATAL_ERROR "dos-reloc.py could not add the relocation table to ${dir}/${name}.EXE")
endif()

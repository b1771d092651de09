# dos-program.cmake - how a DOS program of the extender is linked and
# made into an .EXE.  Used by the DOS build of this project
# (platform/dos/platform.cmake) and, installed in share/koru/, by the
# toolchain file for other DOS programs (dos-toolchain.cmake).
#
#   koru_dos_link_options(TARGET LINK_LD)   the link options a program of
#       the extender needs, given to whatever links TARGET
#   koru_dos_executable(TARGET)             TARGET's ELF is TARGET.elf
#       (symbols, for objdump and the debugger); its flat image, the
#       finished MZ .EXE, is the upper-case TARGET.EXE beside it

function(koru_dos_link_options target link_ld)
  target_link_options(${target} INTERFACE -m32 -nostdlib -static -Wl,--build-id=none
                      -Wl,--no-warn-rwx-segments -Wl,-T,${link_ld} -Wl,--undefined=rm_start)
  target_link_libraries(${target} INTERFACE gcc)
endfunction()

function(koru_dos_executable target)
  string(TOUPPER ${target} exe)
  set_target_properties(${target} PROPERTIES SUFFIX ".elf")
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_custom_command(OUTPUT ${dir}/${exe}.EXE
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${dir}/${exe}.EXE
    DEPENDS ${target}
    COMMENT "DOS executable ${exe}.EXE")
  add_custom_target(${target}_exe ALL DEPENDS ${dir}/${exe}.EXE)
endfunction()

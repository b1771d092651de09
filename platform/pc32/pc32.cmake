# The 32-bit PC platforms' common part (platform/pc32/): included by the
# bare-metal and the DOS platform's platform.cmake, which build it into
# their koru_platform.  PC32_SOURCES lists its sources; PC32_DIR is here.
set(PC32_DIR ${CMAKE_CURRENT_LIST_DIR})

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE pc32_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)

# 32-bit freestanding code for the platform, the library and the programs:
# no host headers or C library, gcc's own headers and platform/pc32/libc.
# General registers only (-mgeneral-regs-only): no x87, SSE or MMX
# instruction, and a use of floating point is a compile error, so nothing
# needs a coprocessor (a 386SX or 486SX runs it) and the interrupt entry
# saves no FPU state; scripts/check-no-fpu.py checks the ELFs.  Neither
# platform enables the AVX state, so the mixer's AVX2 path is never
# chosen.  PC32_C_FLAGS / PC32_CXX_FLAGS are the options for C and for
# C++ beside -march and the two -isystem directories (the DOS toolchain
# file for other programs is made from them).
set(PC32_C_FLAGS -m32 -ffreestanding -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables -nostdinc)
set(PC32_CXX_FLAGS ${PC32_C_FLAGS} -nostdinc++ -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-use-cxa-atexit)
macro(pc32_compile_options arch)
  list(TRANSFORM PC32_C_FLAGS PREPEND "$<$<COMPILE_LANGUAGE:C,ASM>:" OUTPUT_VARIABLE pc32_c)
  list(TRANSFORM pc32_c APPEND ">")
  list(TRANSFORM PC32_CXX_FLAGS PREPEND "$<$<COMPILE_LANGUAGE:CXX>:" OUTPUT_VARIABLE pc32_cxx)
  list(TRANSFORM pc32_cxx APPEND ">")
  add_compile_options(${arch} -mgeneral-regs-only ${pc32_c} ${pc32_cxx})
  # (gcc's own include directory is given as an option: CMake leaves out
  # include directories it takes for the compiler's implicit ones.)
  add_compile_options("SHELL:-isystem ${PC32_DIR}/libc/include" "SHELL:-isystem ${pc32_gcc_include}")
  enable_language(ASM)
endmacro()

file(GLOB PC32_SOURCES CONFIGURE_DEPENDS ${PC32_DIR}/*.cpp ${PC32_DIR}/*.S ${PC32_DIR}/libc/*.c)
# The C library's loops must not become calls of memset/memcpy.
set_source_files_properties(${PC32_DIR}/libc/string.c PROPERTIES COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)

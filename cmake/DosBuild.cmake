# Building real-mode .COM programs with Debian's own LLVM tools: clang++ -m16
# for a 386 with an x87 (no CMOV, no SSE), ld.lld with the .COM's linker
# script, llvm-objcopy to a flat binary. Nothing else is linked: no C or C++
# run-time library and no compiler helper, so a build that needs one fails.

find_program(DOS_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(DOS_LLD NAMES ld.lld ld.lld-14 REQUIRED)
find_program(DOS_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)

set(DOS_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH DOS_SOURCE_ROOT)
set(DOS_LINKER_SCRIPT ${DOS_SOURCE_ROOT}/platform/dos/dos.ld)

# Shared with the core's 16-bit guard. The DOS folder comes before the source
# root, so that platform_far.h is the DOS one.
set(DOS_CXX_FLAGS -std=c++20 -m16 -march=i386 -mno-sse -mno-mmx -Os -ffreestanding -fno-pic -fno-pie
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-stack-protector -fno-threadsafe-statics -nostdlib -nostdinc++ -freg-struct-return
    -Wall -Wextra -Werror -Wno-unused-command-line-argument -I${DOS_SOURCE_ROOT}/platform/dos -I${DOS_SOURCE_ROOT})

file(GLOB DOS_CORE_SOURCES CONFIGURE_DEPENDS
  ${DOS_SOURCE_ROOT}/show/*.cpp ${DOS_SOURCE_ROOT}/effects/*.cpp
  ${DOS_SOURCE_ROOT}/player/*.cpp ${DOS_SOURCE_ROOT}/gf1/*.cpp)
# The seam on DOS, without the .COM's main line.
set(DOS_PLATFORM_SOURCES
  ${DOS_SOURCE_ROOT}/platform/dos/start.S
  ${DOS_SOURCE_ROOT}/platform/dos/platform_dos.cpp
  ${DOS_SOURCE_ROOT}/platform/common/random.cpp)

# The checked-in module image as constant data followed by a zero byte, as
# the host build embeds it.
include(${CMAKE_CURRENT_LIST_DIR}/EmbedModule.cmake)
function(tavakirulo_dos_module_source out)
  set(file ${CMAKE_BINARY_DIR}/dos_generated/built_in_module.cpp)
  tavakirulo_embed_module(${DOS_SOURCE_ROOT}/music/tavakirulo.mod ${file})
  set(${out} ${file} PARENT_SCOPE)
endfunction()

# tavakirulo_dos_program(<target> OUTPUT <file.COM> SOURCES <.cpp and .S files>)
# Compiles and links one .COM; the target builds it with ALL.
function(tavakirulo_dos_program target)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES" ${ARGN})
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${target}.objects)
  set(objects)
  foreach(source ${ARG_SOURCES})
    cmake_path(IS_PREFIX DOS_SOURCE_ROOT ${source} NORMALIZE inside)
    if(inside)
      file(RELATIVE_PATH rel ${DOS_SOURCE_ROOT} ${source})
    else()
      get_filename_component(rel ${source} NAME)
    endif()
    string(REPLACE "/" "_" stem ${rel})
    set(object ${objdir}/${stem}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${DOS_CLANGXX} ${DOS_CXX_FLAGS} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "DOS: compiling ${rel}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  get_filename_component(name ${ARG_OUTPUT} NAME_WE)
  set(elf ${objdir}/${name}.elf)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${DOS_LLD} -m elf_i386 -T ${DOS_LINKER_SCRIPT} --no-undefined -Map ${objdir}/${name}.map
            -o ${elf} ${objects}
    COMMAND ${DOS_OBJCOPY} -O binary ${elf} ${ARG_OUTPUT}
    DEPENDS ${objects} ${DOS_LINKER_SCRIPT}
    COMMENT "DOS: linking ${name}.COM"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
  set_target_properties(${target} PROPERTIES DOS_ELF ${elf})
endfunction()

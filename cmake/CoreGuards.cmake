# Keeps the core portable: every file of show/, effects/, player/ and gf1/ is
# compiled as freestanding 16-bit code for a 386 (not linked), and a scan makes
# sure no host or SDL header and no inline assembly reaches the core.

find_program(GUARD_CLANGXX NAMES clang++ clang++-14)
if(GUARD_CLANGXX)
  set(GUARD_FLAGS -std=c++20 -m16 -march=i386 -mno-sse -mno-mmx -Os -ffreestanding
      -fno-exceptions -fno-rtti -fno-pic -fno-pie -nostdlib -nostdinc++ -nostdlibinc
      -Wall -Wextra -Werror -Wno-unused-command-line-argument
      -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/platform/host)
  set(GUARD_OUTPUTS)
  foreach(source ${CORE_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
    string(REPLACE "/" "_" stem ${rel})
    set(object ${CMAKE_BINARY_DIR}/core16/${stem}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/core16
      COMMAND ${GUARD_CLANGXX} ${GUARD_FLAGS} -c ${source} -o ${object}
      DEPENDS ${source}
      IMPLICIT_DEPENDS CXX ${source}
      COMMENT "16-bit freestanding compile of ${rel}")
    list(APPEND GUARD_OUTPUTS ${object})
  endforeach()
  add_custom_target(core16 ALL DEPENDS ${GUARD_OUTPUTS})
else()
  message(WARNING "clang++ not found: the 16-bit core guard is not built")
endif()

add_test(NAME core_stays_portable
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/ScanCore.cmake)

# Every C++ file of the project keeps the project's clang-format style.
find_program(CLANG_FORMAT NAMES clang-format clang-format-14)
if(CLANG_FORMAT)
  add_test(NAME code_is_formatted
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DCLANG_FORMAT=${CLANG_FORMAT}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckFormat.cmake)
endif()

# Keeps the core portable: every file of show/, effects/, player/ and gf1/, and
# the embedded module image, is compiled as freestanding 16-bit code for a 386
# with the DOS build's flags and far accessor (not linked), and a scan makes
# sure no host or SDL header and no inline assembly reaches the core.

# The DOS build's compiler and flags, with the DOS platform_far.h.
include(${CMAKE_CURRENT_LIST_DIR}/DosBuild.cmake)
set(GUARD_CLANGXX ${DOS_CLANGXX})
set(GUARD_FLAGS ${DOS_CXX_FLAGS})
# Every file of the core, the embedded module image included.
set(GUARD_SOURCES ${CORE_SOURCES} ${CMAKE_BINARY_DIR}/generated/built_in_module.cpp)
set(GUARD_OUTPUTS)
foreach(source ${GUARD_SOURCES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  string(REPLACE "../" "" rel ${rel})
  string(REPLACE "/" "_" stem ${rel})
  set(object ${CMAKE_BINARY_DIR}/core16/${stem}.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/core16
    COMMAND ${GUARD_CLANGXX} ${GUARD_FLAGS} -MD -MF ${object}.d -c ${source} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "16-bit freestanding compile of ${rel}")
  list(APPEND GUARD_OUTPUTS ${object})
endforeach()
add_custom_target(core16 ALL DEPENDS ${GUARD_OUTPUTS})

add_test(NAME core_stays_portable
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/ScanCore.cmake)

# Every C++ file of the project keeps the project's clang-format style.
find_program(CLANG_FORMAT NAMES clang-format clang-format-14)
if(CLANG_FORMAT)
  add_test(NAME code_is_formatted
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DCLANG_FORMAT=${CLANG_FORMAT}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckFormat.cmake)
endif()

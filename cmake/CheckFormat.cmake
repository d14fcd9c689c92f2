# Fails when a C++ source or header differs from what clang-format makes of it.
file(GLOB_RECURSE files ${SOURCE_DIR}/show/*.cpp ${SOURCE_DIR}/show/*.h ${SOURCE_DIR}/effects/*.cpp
     ${SOURCE_DIR}/effects/*.h ${SOURCE_DIR}/player/*.cpp ${SOURCE_DIR}/player/*.h
     ${SOURCE_DIR}/gf1/*.cpp ${SOURCE_DIR}/gf1/*.h ${SOURCE_DIR}/platform/*.cpp ${SOURCE_DIR}/platform/*.h
     ${SOURCE_DIR}/music/*.cpp ${SOURCE_DIR}/music/*.h ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h
     ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h ${SOURCE_DIR}/bench/*.cpp
     ${SOURCE_DIR}/fuzz/*.cpp ${SOURCE_DIR}/fuzz/*.h ${SOURCE_DIR}/pc/*.cpp ${SOURCE_DIR}/pc/*.h
     ${SOURCE_DIR}/apps/*.cpp ${SOURCE_DIR}/apps/*.h)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files} RESULT_VARIABLE result
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "clang-format would change these files:\n${errors}")
endif()

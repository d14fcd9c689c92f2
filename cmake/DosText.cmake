# cmake -DSOURCE=FILE -DTARGET=FILE -P DosText.cmake: a UTF-8 text with LF
# line ends as DOS reads it, in code page 437 with CR LF line ends. A
# character that code page 437 lacks fails the build.
execute_process(COMMAND iconv -f UTF-8 -t CP437 ${SOURCE}
  OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} is not in code page 437: ${error}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TARGET} "${text}")

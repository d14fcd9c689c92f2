# The checked-in module image as constant data of the core, followed by a zero
# byte: every build (host, DOS, web) compiles the file this writes. Written at
# configure time; a change of the image re-runs the configure.
#
# tavakirulo_embed_module(<image> <output .cpp>)
function(tavakirulo_embed_module image output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${image})
  file(READ ${image} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n  " bytes "${bytes}")
  file(CONFIGURE OUTPUT ${output} CONTENT
"// Generated from music/tavakirulo.mod by cmake/EmbedModule.cmake; do not edit.
#include \"player/player.h\"

extern const uint8_t BuiltInModule[] = {
  ${bytes}
  0x00,
};
extern const uint32_t BuiltInModuleSize = ${size};
" @ONLY)
endfunction()

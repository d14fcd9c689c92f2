# What a user installs: the programs and their files (`cmake --install`), the
# Debian package made from them (CPack's DEB generator: `cpack` in the build
# folder) and the DOS release archive (the target dos_release_zip, built with
# the DOS tests' TAVAKIRU.COM). The web archive is made by the web build
# (apps/web/CMakeLists.txt).
include(GNUInstallDirs)

set(TAVAKIRULO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(TAVAKIRULO_RELEASE_ID org.tavakirulo.tavakirulo)
set(TAVAKIRULO_MAINTAINER "Tavakirulo developers <tavakirulo@example.org>" CACHE STRING
    "Name and address in the package's Maintainer field and changelog")
set(TAVAKIRULO_RELEASE_DATE "2027-01-03" CACHE STRING "Date of the release (YYYY-MM-DD)")

# The core is a library of the programs alone: it lives in a folder of its
# own (lib/<multiarch triplet>/tavakirulo, as Debian keeps a package's private
# libraries, outside the linker's search path), and the programs find it
# relative to where they are, so that an installation under any prefix or
# DESTDIR runs as it is.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TAVAKIRULO_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/tavakirulo)
else()
  set(TAVAKIRULO_PRIVATE_LIBDIR lib/tavakirulo)
endif()
set(TAVAKIRULO_INSTALLED_PROGRAMS tavakirulo tavakirulo-term tavakirulo-capture)
set_target_properties(${TAVAKIRULO_INSTALLED_PROGRAMS} PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${TAVAKIRULO_PRIVATE_LIBDIR}")
# Relocations resolved at start and then made read-only; the C library's
# checked string and memory functions where the sizes are known (the
# sanitizer builds check those themselves).
foreach(program ${TAVAKIRULO_INSTALLED_PROGRAMS})
  target_link_options(${program} PRIVATE -Wl,-z,relro,-z,now)
  if(NOT TAVAKIRULO_SANITIZE)
    target_compile_definitions(${program} PRIVATE _FORTIFY_SOURCE=2)
  endif()
endforeach()
install(TARGETS ${TAVAKIRULO_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tavakirulo_core LIBRARY DESTINATION ${TAVAKIRULO_PRIVATE_LIBDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Man pages, changelog and metainfo with the version filled in; the man pages
# and the changelog compressed as Debian keeps them (gzip -n: no name or time,
# the same bytes every build).
set(RELEASE_OUT ${CMAKE_BINARY_DIR}/packaging)
set(TAVAKIRULO_MAN_PAGES tavakirulo.6 tavakirulo-term.6 tavakirulo-capture.1)
set(VERSION ${PROJECT_VERSION})
set(MAINTAINER ${TAVAKIRULO_MAINTAINER})
set(RELEASE_DATE ${TAVAKIRULO_RELEASE_DATE})
set(release_compressed)
foreach(name ${TAVAKIRULO_MAN_PAGES} changelog)
  configure_file(${TAVAKIRULO_PACKAGING_DIR}/${name} ${RELEASE_OUT}/${name} @ONLY)
  add_custom_command(OUTPUT ${RELEASE_OUT}/${name}.gz
    COMMAND gzip -9nc ${RELEASE_OUT}/${name} > ${RELEASE_OUT}/${name}.gz
    DEPENDS ${RELEASE_OUT}/${name} VERBATIM)
  list(APPEND release_compressed ${RELEASE_OUT}/${name}.gz)
endforeach()
add_custom_target(release_files ALL DEPENDS ${release_compressed})
configure_file(${TAVAKIRULO_PACKAGING_DIR}/${TAVAKIRULO_RELEASE_ID}.metainfo.xml
  ${RELEASE_OUT}/${TAVAKIRULO_RELEASE_ID}.metainfo.xml @ONLY)

install(FILES ${RELEASE_OUT}/tavakirulo.6.gz ${RELEASE_OUT}/tavakirulo-term.6.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${RELEASE_OUT}/tavakirulo-capture.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TAVAKIRULO_PACKAGING_DIR}/${TAVAKIRULO_RELEASE_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${RELEASE_OUT}/${TAVAKIRULO_RELEASE_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256)
  install(FILES ${TAVAKIRULO_PACKAGING_DIR}/icons/tavakirulo-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME tavakirulo.png)
endforeach()
install(FILES ${TAVAKIRULO_PACKAGING_DIR}/copyright ${RELEASE_OUT}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavakirulo)

# ---- The Debian package ---------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavakirulo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tavakirulo developers")
set(CPACK_PACKAGE_CONTACT ${TAVAKIRULO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "short demo intro on an emulated PC, with music")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVAKIRULO_MAINTAINER})
# Not "games": Debian keeps that section for programs in /usr/games, and the
# show is no game; it installs into bin like any program.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A text banner, forty-five texture-distortion effects in the VGA's
320 x 200 mode with an eight-channel module on an emulated GF1 sound card,
and a clean return to the text screen, run on an emulated PC and shown in
a window with the card's sound.
.
The package also holds tavakirulo-term, which shows the same show in a
terminal (over SSH too) with characters in colour, and tavakirulo-capture,
which records the show into PNG pictures, a WAV file and (with ffmpeg) a
video, without a display.")
include(CPack)

# ---- The DOS release archive -------------------------------------------------------
# TAVAKIRU.COM with FILE_ID.DIZ, README.TXT (code page 437, CRLF) and
# DOSBOX.CFG, as a DOS user or a demo archive takes them.
if(TARGET dos_tavakiru_com)
  set(dos_stage ${RELEASE_OUT}/dos)
  set(TAVAKIRULO_DOS_ZIP ${CMAKE_BINARY_DIR}/tavakirulo-dos-${PROJECT_VERSION}.zip)
  foreach(name FILE_ID.DIZ README.TXT)
    configure_file(${TAVAKIRULO_PACKAGING_DIR}/dos/${name} ${RELEASE_OUT}/dos-source/${name} @ONLY)
  endforeach()
  add_custom_command(OUTPUT ${TAVAKIRULO_DOS_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dos_stage} ${TAVAKIRULO_DOS_ZIP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dos_stage}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/tests/dos/TAVAKIRU.COM ${dos_stage}/TAVAKIRU.COM
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${RELEASE_OUT}/dos-source/FILE_ID.DIZ
            -DTARGET=${dos_stage}/FILE_ID.DIZ -P ${CMAKE_SOURCE_DIR}/cmake/DosText.cmake
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${RELEASE_OUT}/dos-source/README.TXT
            -DTARGET=${dos_stage}/README.TXT -P ${CMAKE_SOURCE_DIR}/cmake/DosText.cmake
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/dos/dosbox.conf
            -DTARGET=${dos_stage}/DOSBOX.CFG -P ${CMAKE_SOURCE_DIR}/cmake/DosText.cmake
    COMMAND ${CMAKE_COMMAND} -E chdir ${dos_stage} zip -q -X -D ${TAVAKIRULO_DOS_ZIP}
            TAVAKIRU.COM FILE_ID.DIZ README.TXT DOSBOX.CFG
    DEPENDS dos_tavakiru_com ${CMAKE_BINARY_DIR}/tests/dos/TAVAKIRU.COM
            ${RELEASE_OUT}/dos-source/FILE_ID.DIZ ${RELEASE_OUT}/dos-source/README.TXT
            ${CMAKE_SOURCE_DIR}/dos/dosbox.conf ${CMAKE_SOURCE_DIR}/cmake/DosText.cmake
    COMMENT "The DOS release archive"
    VERBATIM)
  add_custom_target(dos_release_zip ALL DEPENDS ${TAVAKIRULO_DOS_ZIP})
endif()

# ---- Tests of what ships -----------------------------------------------------------
# On this build's own files: an installation into a scratch DESTDIR, the
# package that cpack makes of it, the DOS archive (its run in DOSBox is a DOS
# test: DosRelease). The sanitizer builds leave them to the plain build, whose
# programs are the ones that ship.
if(NOT TAVAKIRULO_SANITIZE)
  set(release_check ${CMAKE_SOURCE_DIR}/tests/release/check_release.sh)
  add_test(NAME release_install COMMAND ${release_check} install ${CMAKE_BINARY_DIR})
  add_test(NAME release_package COMMAND ${release_check} package ${CMAKE_BINARY_DIR})
  set_tests_properties(release_install release_package PROPERTIES LABELS release TIMEOUT 300)
  if(TARGET dos_release_zip)
    add_test(NAME release_dos_archive COMMAND ${release_check} dos ${TAVAKIRULO_DOS_ZIP})
    set_tests_properties(release_dos_archive PROPERTIES LABELS release TIMEOUT 60)
  endif()
endif()

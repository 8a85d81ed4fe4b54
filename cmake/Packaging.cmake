# The installation's extras and the Debian package.
#
# `cpack -G DEB` in the build directory makes quorvine_VERSION_ARCH.deb from the install rules,
# laid out under /usr. `cmake --build BUILD --target uninstall` removes what the last install
# put in place (cmake/InstallRecord.cmake).
include(GNUInstallDirs)

# The Debian package's maintainer: given with -DQUORVINE_MAINTAINER="Name <address>", else the
# identity this checkout commits under, else the project's own.
if(NOT QUORVINE_MAINTAINER)
  set(quorvine_maintainer "Reelfetch developers <developers@reelfetch.example>")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.name WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.email WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_name AND git_email MATCHES "^[^@ ]+@[^@ ]+\\.[^@ ]+$")
      set(quorvine_maintainer "${git_name} <${git_email}>")
    endif()
  endif()
  set(QUORVINE_MAINTAINER "${quorvine_maintainer}"
      CACHE STRING "The Debian package's maintainer: Name <address>")
endif()

# tape on the path under a name of its own, beside the copy in the programs' directory that
# the control file names: the sysop runs "quorvine-tape index" and "quorvine-tape list".
file(RELATIVE_PATH quorvine_tape_link ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR}/quorvine/tape)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/links)
file(CREATE_LINK ${quorvine_tape_link} ${CMAKE_BINARY_DIR}/links/quorvine-tape SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/links/quorvine-tape DESTINATION ${CMAKE_INSTALL_BINDIR})

# The licence as Debian keeps it, and a changelog (gzip -n: the same bytes at every build).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog
               @ONLY)
find_program(QUORVINE_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   COMMAND ${QUORVINE_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog >
                           ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(packaging_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

add_custom_target(uninstall
                  COMMAND ${CMAKE_COMMAND} -DRECORD=${quorvine_install_record}
                          -P ${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake
                  COMMENT "Removing what the last install put in place")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvine)
set(CPACK_PACKAGE_VENDOR "Reelfetch")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUORVINE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door that sends callers files restored from tape")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Reelfetch (quorvine) is a door for bulletin-board systems. The BBS starts it\n"
    "for the caller on line. The caller names a file that is kept only on the\n"
    "system's tape backup; the door restores it from tape (a tape drive or an\n"
    "archive file, through libarchive), sends it over the caller's line with lrzsz\n"
    "(Zmodem, Xmodem or Ymodem), writes an activity log and hands the caller back\n"
    "to the BBS. Includes quorvine-ctl, which writes the door's control file and\n"
    "checks a whole node before the first caller, quorvine-tape, which indexes\n"
    "and lists the tape, and quorvine-callinfo, which writes a caller-data file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVINE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dsz runs lrzsz's senders, the door opens libtinfo by name when its console first needs the
# terminal described, and tape opens libcurl by name for a web or object-store tape; nothing
# links any of them, so no library scan can find them.
set(quorvine_runtime_depends "lrzsz, libtinfo6, libcurl4 (>= 7.88)")
find_program(QUORVINE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUORVINE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without the scanner: the libraries the programs link on Debian 12.
  string(APPEND quorvine_runtime_depends
         ", libarchive13, libstdc++6 (>= 12), libgcc-s1, "
         "libc6 (>= 2.34)")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${quorvine_runtime_depends}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mt-st")
# The system's CA store, that https and s3 tapes are verified with.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")

include(CPack)

# After every install rule of the project.
quorvine_install_record_end()

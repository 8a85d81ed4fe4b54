# The Debian package: `cpack -G DEB` in the build directory makes quorvine_VERSION_ARCH.deb from
# the install rules, laid out under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvine)
set(CPACK_PACKAGE_VENDOR "Reelfetch")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reelfetch BBS door: callers download files restored from tape")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Reelfetch (quorvine) is a door for bulletin-board systems. The BBS starts it for the caller\n"
    "on line. The caller names a file that is kept only on the system's tape backup, the door\n"
    "restores it from tape (a tape drive or an archive file, through libarchive), sends it over\n"
    "the caller's line with lrzsz (Zmodem, Xmodem or Ymodem), writes an activity log and hands\n"
    "the caller back to the BBS. Includes quorvine-ctl, which writes the door's control file\n"
    "from readable settings, and the tape and dsz adapters in /usr/libexec/quorvine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Reelfetch maintainers <quorvine@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dsz runs lrzsz's senders; nothing links them, so no library scan can find this one.
set(quorvine_runtime_depends "lrzsz")
find_program(QUORVINE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUORVINE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without the scanner: the libraries the programs link on Debian 12.
  string(APPEND quorvine_runtime_depends
         ", libarchive13, libtinfo6, libstdc++6 (>= 12), libgcc-s1, libc6 (>= 2.34)")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${quorvine_runtime_depends}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mt-st, tar")

include(CPack)

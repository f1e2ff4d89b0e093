# The Debian package: `cmake --build build --target package` writes
# build/tavlinor_<version>_<arch>.deb, holding what `cmake --install` lays out
# under /usr.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavlinor)
set(CPACK_PACKAGE_VENDOR "Tavlinor developers")
set(CPACK_PACKAGE_CONTACT "${TAVLINOR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVLINOR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TAVLINOR_HOMEPAGE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# tavlinor_1.0.0_amd64.deb, the name Debian's own tools give a package.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links, with the versions it needs, as
# dpkg-shlibdeps reads them from the program itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The program without its debugging information, files and directories with
# the permissions Debian expects.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [[
Tavlinor is a small toy instrument: its one window shows a pocket keyboard
that is played with a stylus, and the mouse pointer is the stylus. Moving the
pointer over the pictured keys plays the note under it as a looping sample,
with no button held; moving it off the instrument silences it. One lever
switches between a plain and a vibrato sound, the other switches the
instrument off.

The keyboard spans twenty notes, from A2 to E4. The sound comes from short
WAV files beside the program, read afresh at every note, so they can be
replaced with recordings of one's own.]])

include(CPack)

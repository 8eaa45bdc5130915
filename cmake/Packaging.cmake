# The Debian package, built by CPack from the install rules (`./run package`).
set(VISTREL_MAINTAINER "The Vistrel developers <maintainers@vistrel.example.org>" CACHE STRING
  "The package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vistrel)
set(CPACK_PACKAGE_VENDOR "The Vistrel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split one wide monitor into side-by-side displays")
# The long description, in lines short enough for package tools to show as they are.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Vistrel divides one wide physical monitor into two or three side-by-side\n"
  "panes, each a display of its own to the desktop: windows maximise and go\n"
  "full screen inside one pane, and one pane can be shared in a video call.\n"
  "A tray menu, a global hot key, a settings window and a command line\n"
  "control it.\n"
  ".\n"
  "It needs an X11 session and a window manager that follows RandR monitors,\n"
  "such as Openbox, i3, Fluxbox or IceWM.")
set(CPACK_PACKAGE_CONTACT "${VISTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VISTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VISTREL_HOMEPAGE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The libraries the binary links come from dpkg-shlibdeps. Qt's X11 platform plugin is
# loaded at run time, and the hicolor theme's index is what lets Qt and the menus find
# the installed icon, so both are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, hicolor-icon-theme")
# A stripped binary; its debug symbols are not packaged.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

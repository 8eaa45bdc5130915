# The Debian package, built by CPack from the install rules (`./run package`).
# The project has no home page and no mailing list yet: the Maintainer is the address its
# commits carry, and no Homepage field is written rather than one that leads nowhere.
set(VISTREL_DEB_MAINTAINER "The Vistrel developers <maintainers@users.noreply.c-seed-c2371c55.example>"
  CACHE STRING "The package's Maintainer field")
set(VISTREL_HOMEPAGE_URL "" CACHE STRING "Vistrel's home page for the package's Homepage field, if it has one")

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
  "It works on an X11 session with a window manager that follows RandR\n"
  "monitors, such as Openbox, i3 or Fluxbox, and on GNOME on Wayland\n"
  "(mutter 43 or later).")
set(CPACK_PACKAGE_CONTACT "${VISTREL_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VISTREL_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
if(VISTREL_HOMEPAGE_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VISTREL_HOMEPAGE_URL}")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The libraries the binary links come from dpkg-shlibdeps; Qt's X11 platform plugin comes
# with one of them (libqt6gui6). What is loaded at run time is named here: Qt's Wayland
# platform plugin, without which Qt aborts on a GNOME Wayland session, and the hicolor
# theme's index, which lets Qt and the menus find the installed icon. gsettings writes
# the GNOME keyboard shortcut the settings window offers.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin")
# A stripped binary, its debug symbols not packaged; the pre-build script then removes the
# sections Debian's own packages leave out as well.
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripLikeDebian.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

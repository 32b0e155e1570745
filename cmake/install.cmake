# Installation under the prefix (cmake --install) and the Debian package (cpack -G DEB): the
# program, its desktop entry and its icons in the XDG places.
if(NOT TARGET vantorell)
  return()
endif()
include(GNUInstallDirs)

# The desktop entry and the icons carry the application identifier, as the desktop expects of
# a program that registers under it. GTK names the window's class after the program's name with
# its first letter in upper case (WM_CLASS "vantorell", "Vantorell"): StartupWMClass is that class.
set(VANTORELL_APP_ID "example.vantorell.vantorell")
set(VANTORELL_WM_CLASS "Vantorell")
configure_file("${CMAKE_SOURCE_DIR}/packaging/vantorell.desktop.in"
  "${CMAKE_CURRENT_BINARY_DIR}/packaging/${VANTORELL_APP_ID}.desktop" @ONLY)

install(TARGETS vantorell RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS vantorell_page_channel LIBRARY DESTINATION "${VANTORELL_PAGE_CHANNEL_INSTALL_DIR}")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/${VANTORELL_APP_ID}.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
foreach(icon IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" parts "${icon}")
  list(GET parts 0 size)
  list(GET parts 1 file)
  install(FILES "${CMAKE_SOURCE_DIR}/icons/${file}"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps" RENAME "${VANTORELL_APP_ID}.png")
endforeach()
install(FILES "${CMAKE_SOURCE_DIR}/web/images/vantorell-icon.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" RENAME "${VANTORELL_APP_ID}.svg")

# The Debian package: vantorell_<version>_<architecture>.deb. Its library dependencies are the
# run-time packages that dpkg-shlibdeps finds for the program's shared libraries; xdg-utils
# opens addresses in the desktop's browser (xdg-open).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vantorell")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop password vault")
set(CPACK_PACKAGE_DESCRIPTION "A password vault for the Linux desktop: records encrypted with AES-256-GCM under an Argon2id key, kept in a local SQLite file or at a remote record service.")
set(CPACK_PACKAGE_CONTACT "Vantorell developers <developers@vantorell.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.vantorell.example")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)

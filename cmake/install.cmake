# Installation under the prefix (cmake --install) and the Debian package (cpack -G DEB): the
# program, its desktop entry, AppStream metainfo and icons in the XDG places, its manual page,
# and the copyright file and changelog a distribution expects.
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
configure_file("${CMAKE_SOURCE_DIR}/packaging/vantorell.metainfo.xml.in"
  "${CMAKE_CURRENT_BINARY_DIR}/packaging/${VANTORELL_APP_ID}.metainfo.xml" @ONLY)

# The manual page and the changelog go compressed as Debian keeps them: gzip -9, without the
# name and time stamp that would make each build's file differ.
find_program(VANTORELL_GZIP gzip REQUIRED)
set(vantorell_compressed "")
foreach(file IN ITEMS vantorell.1 changelog)
  set(copy "${CMAKE_CURRENT_BINARY_DIR}/packaging/${file}")
  add_custom_command(OUTPUT "${copy}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_SOURCE_DIR}/packaging/${file}" "${copy}"
    COMMAND "${VANTORELL_GZIP}" -9nf "${copy}"
    DEPENDS "${CMAKE_SOURCE_DIR}/packaging/${file}"
    VERBATIM)
  list(APPEND vantorell_compressed "${copy}.gz")
endforeach()
add_custom_target(vantorell_documents ALL DEPENDS ${vantorell_compressed})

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
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/${VANTORELL_APP_ID}.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/vantorell.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
# The copyright file names the program's licence (LICENSE) and every component built into it.
install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/vantorell")

# The Debian package: vantorell_<version>_<architecture>.deb. Its library dependencies are the
# run-time packages that dpkg-shlibdeps finds for the program's shared libraries. It also
# depends on what the program opens or runs itself, which dpkg-shlibdeps cannot see: the tray
# library, loaded at run time (without a tray, a window hidden on close could not be shown
# again), and xdg-utils, which opens addresses in the desktop's browser (xdg-open).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vantorell")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "password vault for the desktop")
# Lines of at most 72 characters, as Debian's package descriptions have them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Vantorell keeps passwords, user names, site addresses and notes as"
  "records encrypted with AES-256-GCM under a key derived from the session"
  "password with Argon2id. The records live in a local SQLite file or, with"
  "a service key, at a remote record service reached over HTTPS."
  ""
  "One GTK window shows the program's built-in web interface in a WebKitGTK"
  "web view. It generates passwords, keeps each record's password history,"
  "imports Bitwarden and 1Password exports and exports an unlocked snapshot.")
set(CPACK_PACKAGE_CONTACT "Vantorell developers <developers@vantorell.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.vantorell.example")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libayatana-appindicator3-1, xdg-utils")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)

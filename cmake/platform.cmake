# The window layer (GTK 3 + WebKitGTK 4.1), the build-time application context with its
# generated asset and script tables, and the program itself.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 x11)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# Build-time generator: compresses the web assets and embeds the page scripts.
add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

set(VANTORELL_GENERATED "${CMAKE_CURRENT_BINARY_DIR}/generated")

# The asset table's list (served path and source file per line): every file under web/, served
# under its path below web/, then the open-source files from node_modules, whose served names
# the hand-kept list gives. The glob is checked again at each build, so a file added to or removed
# from web/ changes the table without anyone listing it. Hidden files (an editor's swap file) stay out.
set(VANTORELL_OPEN_SOURCE_ASSETS "${CMAKE_SOURCE_DIR}/cmake/open-source-assets.txt")
set(VANTORELL_ASSET_LIST "${VANTORELL_GENERATED}/asset-list.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VANTORELL_OPEN_SOURCE_ASSETS}")
file(GLOB_RECURSE vantorell_web_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
  RELATIVE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/web/*")
list(SORT vantorell_web_files)
set(vantorell_asset_text "# Made by the build: the files under web/, then cmake/open-source-assets.txt.\n")
foreach(source IN LISTS vantorell_web_files)
  if(source MATCHES "(^|/)\\.")
    continue()
  endif()
  if(source MATCHES "[ \t#]")
    message(FATAL_ERROR "${source}: a file under web/ may not have a space, tab or # in its name "
      "(the asset list separates its fields with white space)")
  endif()
  string(REGEX REPLACE "^web/" "/" served "${source}")
  string(APPEND vantorell_asset_text "${served} ${source}\n")
endforeach()
file(READ "${VANTORELL_OPEN_SOURCE_ASSETS}" vantorell_open_source_text)
string(APPEND vantorell_asset_text "${vantorell_open_source_text}")
# Copied over the list only when it changes, so that an unchanged list rebuilds nothing.
file(WRITE "${VANTORELL_ASSET_LIST}.new" "${vantorell_asset_text}")
configure_file("${VANTORELL_ASSET_LIST}.new" "${VANTORELL_ASSET_LIST}" COPYONLY)

# Rebuild the table when a listed file changes. Missing files are left to the generator,
# which names them and fails the build.
file(STRINGS "${VANTORELL_ASSET_LIST}" vantorell_asset_lines)
set(VANTORELL_ASSET_SOURCES "")
foreach(line IN LISTS vantorell_asset_lines)
  string(REGEX REPLACE "#.*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[^ \t]+[ \t]+" "" source "${line}")
  if(EXISTS "${CMAKE_SOURCE_DIR}/${source}")
    list(APPEND VANTORELL_ASSET_SOURCES "${CMAKE_SOURCE_DIR}/${source}")
  endif()
endforeach()

add_custom_command(
  OUTPUT "${VANTORELL_GENERATED}/embedded_assets.cpp"
  COMMAND embed_assets assets "${VANTORELL_ASSET_LIST}" "${CMAKE_SOURCE_DIR}" "${VANTORELL_GENERATED}/embedded_assets.cpp"
  DEPENDS embed_assets "${VANTORELL_ASSET_LIST}" ${VANTORELL_ASSET_SOURCES}
  COMMENT "Compressing the web assets"
  VERBATIM)

file(GLOB VANTORELL_PAGE_SCRIPTS CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/src/platform/scripts/*.js" "${CMAKE_SOURCE_DIR}/src/platform/scripts/core/*.js")
add_custom_command(
  OUTPUT "${VANTORELL_GENERATED}/embedded_scripts.cpp"
  COMMAND embed_assets scripts "${CMAKE_SOURCE_DIR}/src/platform/scripts" "${VANTORELL_GENERATED}/embedded_scripts.cpp"
  DEPENDS embed_assets ${VANTORELL_PAGE_SCRIPTS}
  COMMENT "Embedding the page scripts"
  VERBATIM)

file(GLOB VANTORELL_PLATFORM_SOURCES CONFIGURE_DEPENDS
  src/context/*.cpp
  src/platform/*.cpp
  src/platform/plugins/*.cpp)
add_library(vantorell_platform STATIC ${VANTORELL_PLATFORM_SOURCES}
  "${VANTORELL_GENERATED}/embedded_assets.cpp" "${VANTORELL_GENERATED}/embedded_scripts.cpp")
target_include_directories(vantorell_platform PUBLIC src)
target_link_libraries(vantorell_platform PUBLIC vantorell_core PkgConfig::WEBKIT PkgConfig::BROTLI)

# The page channel: a module that WebKit loads into the web process (src/web_process/). It sits in
# web-process/ beside the program in the build tree and under the library folder once installed
# (cmake/install.cmake); the program finds it from its own location, the installed place first.
include(GNUInstallDirs)
pkg_check_modules(WEBKIT_WEB_PROCESS REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
set(VANTORELL_PAGE_CHANNEL_MODULE "vantorell-page-channel.so")
set(VANTORELL_PAGE_CHANNEL_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/vantorell/web-process")
file(RELATIVE_PATH VANTORELL_PAGE_CHANNEL_INSTALLED_DIR "/prefix/${CMAKE_INSTALL_BINDIR}"
  "/prefix/${VANTORELL_PAGE_CHANNEL_INSTALL_DIR}")
add_library(vantorell_page_channel MODULE src/web_process/page_channel.cpp)
target_include_directories(vantorell_page_channel PRIVATE src)
target_link_libraries(vantorell_page_channel PRIVATE PkgConfig::WEBKIT_WEB_PROCESS)
set_target_properties(vantorell_page_channel PROPERTIES
  PREFIX "" OUTPUT_NAME "vantorell-page-channel"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/web-process"
  CXX_VISIBILITY_PRESET hidden)
target_compile_definitions(vantorell_platform PRIVATE
  VANTORELL_PAGE_CHANNEL_MODULE="${VANTORELL_PAGE_CHANNEL_MODULE}"
  VANTORELL_PAGE_CHANNEL_INSTALLED_DIR="${VANTORELL_PAGE_CHANNEL_INSTALLED_DIR}")
add_dependencies(vantorell_platform vantorell_page_channel)

add_executable(vantorell src/main.cpp src/lib.cpp)
target_link_libraries(vantorell PRIVATE vantorell_platform)

# The window layer (GTK 3 + WebKitGTK 4.1), the build-time application context with its
# generated asset and script tables, and the program itself.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 x11)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# Build-time generator: compresses the web assets and embeds the page scripts.
add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

set(VANTORELL_GENERATED "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(VANTORELL_ASSET_LIST "${CMAKE_SOURCE_DIR}/web/asset-list.txt" CACHE FILEPATH
  "The asset table's source list (served path and source file per line)")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VANTORELL_ASSET_LIST}")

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
# Built into the backend, which needs them without the window layer.
list(REMOVE_ITEM VANTORELL_PLATFORM_SOURCES
  "${CMAKE_SOURCE_DIR}/src/platform/base_dirs.cpp" "${CMAKE_SOURCE_DIR}/src/platform/open_address.cpp")
add_library(vantorell_platform STATIC ${VANTORELL_PLATFORM_SOURCES}
  "${VANTORELL_GENERATED}/embedded_assets.cpp" "${VANTORELL_GENERATED}/embedded_scripts.cpp")
target_include_directories(vantorell_platform PUBLIC src)
target_link_libraries(vantorell_platform PUBLIC vantorell_core PkgConfig::WEBKIT PkgConfig::BROTLI)

add_executable(vantorell src/main.cpp src/lib.cpp)
target_link_libraries(vantorell PRIVATE vantorell_platform)

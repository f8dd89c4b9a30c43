# Installation where Debian expects a program (/usr/bin/qarvnode) and a .deb
# made by CPack:
#
#   cmake --install build            (prefix /usr unless told otherwise)
#   cpack --config build/CPackConfig.cmake -B build/package
#
# Only the program is installed: tests and benchmarks stay in the build tree.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

if(TARGET qarvnode)
  install(TARGETS qarvnode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qarvnode)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "qarvnode maintainers <qarvnode@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Node for the QARV signed-message protocol")
set(CPACK_PACKAGE_DESCRIPTION
    "Keeps an ES384 identity, receives and sends signed QARV frames over HTTPS, and serves a JSON API and a browser console.")
# A Debian package installs under /usr whatever prefix this build tree uses
# for `cmake --install`.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(QARV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QARV_DPKG_SHLIBDEPS)
  # The exact runtime libraries and versions the binary was linked against.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Debian 12's names, for machines without dpkg-dev.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libcurl4 (>= 7.16.2), libgcc-s1 (>= 3.0), libpcre2-8-0 (>= 10.32), libsimdjson14 (>= 3.0.1), libssl3 (>= 3.0.0), libstdc++6 (>= 12)")
endif()
include(CPack)

# SPDX-License-Identifier: Apache-2.0

# Installation where Debian expects a program, and a .deb made by CPack:
#
#   cmake --install build            the program, its manual page, copyright
#                                    and changelog (prefix /usr unless told
#                                    otherwise)
#   cmake --install build --component service
#                                    the systemd service and its options file,
#                                    at their system paths
#   cpack --config build/CPackConfig.cmake -B build/package
#                                    the .deb, with all of them
#
# Tests and benchmarks stay in the build tree. The service's files are left
# out of a plain install because they name /usr/bin/qarvnode and a user that
# only the package's maintainer scripts create.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(QARV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(QARV_PACKAGING_BUILD_DIR ${PROJECT_BINARY_DIR}/packaging)
set(QARV_MAINTAINER "qarvnode maintainers <maintainers@users.noreply.c-seed-ce7709fa.example>")

if(TARGET qarvnode)
  install(TARGETS qarvnode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(QARV_MANUAL_PAGE)
  install(FILES ${QARV_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The changelog's latest entry names the version being built, as dpkg and
# lintian read it.
file(STRINGS ${QARV_PACKAGING_DIR}/changelog QARV_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT QARV_CHANGELOG_HEAD MATCHES "^qarvnode \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${QARV_CHANGELOG_HEAD}\", "
                      "not an entry for version ${PROJECT_VERSION}: add one")
endif()
# Compressed as Debian installs changelogs (-n: the same bytes every time).
# configure_file makes a changed changelog configure again.
configure_file(${QARV_PACKAGING_DIR}/changelog ${QARV_PACKAGING_BUILD_DIR}/changelog COPYONLY)
execute_process(COMMAND gzip -9nc ${QARV_PACKAGING_BUILD_DIR}/changelog
                OUTPUT_FILE ${QARV_PACKAGING_BUILD_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)

# The fonts' licence text comes from the licence file shipped beside them,
# indented as a copyright file's License paragraph wants it.
set(QARV_OFL_FILE ${PROJECT_SOURCE_DIR}/web/fonts/inter-LICENSE.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QARV_OFL_FILE})
file(READ ${QARV_OFL_FILE} QARV_OFL)
string(FIND "${QARV_OFL}" "SIL OPEN FONT LICENSE Version 1.1" QARV_OFL_START)
string(SUBSTRING "${QARV_OFL}" ${QARV_OFL_START} -1 QARV_OFL)
string(STRIP "${QARV_OFL}" QARV_OFL)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" QARV_OFL "${QARV_OFL}")
string(REPLACE "\n" "\n " OFL_TEXT " ${QARV_OFL}")
configure_file(${QARV_PACKAGING_DIR}/copyright.in ${QARV_PACKAGING_BUILD_DIR}/copyright @ONLY)

install(FILES ${QARV_PACKAGING_BUILD_DIR}/copyright ${QARV_PACKAGING_BUILD_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian 12's systemd reads packaged units from /lib/systemd/system.
install(FILES ${QARV_PACKAGING_DIR}/qarvnode.service DESTINATION /lib/systemd/system
        COMPONENT service EXCLUDE_FROM_ALL)
install(FILES ${QARV_PACKAGING_DIR}/qarvnode.default DESTINATION /etc/default RENAME qarvnode
        COMPONENT service EXCLUDE_FROM_ALL)
file(WRITE ${QARV_PACKAGING_BUILD_DIR}/conffiles "/etc/default/qarvnode\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qarvnode)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QARV_MAINTAINER})
# One package holding every component, the service's too.
set(CPACK_COMPONENTS_ALL Unspecified service)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "node for the QARV signed-message protocol
qarvnode runs once per module of a charging and metering installation,
usually on an engineer's workstation. It keeps a lasting ES384 identity,
receives signed QARV frames from peers over HTTPS, checks each signature
against the key it holds for the sender and keeps an append-only frame log.

It offers a JSON API, a live event stream and a browser console in which a
person composes messages from the protocol's JSON Schemas, has the node sign
and deliver them, reads and answers received frames, and manages peers and
keys. Scripted conversations run headless and report in JUnit XML for CI.

The service qarvnode.service (installed, not enabled) runs the node as a
system user of its own, in a sandbox, with its data in /var/lib/qarvnode.")
# A Debian package installs under /usr whatever prefix this build tree uses
# for `cmake --install`.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QARV_PACKAGING_DIR}/postinst ${QARV_PACKAGING_DIR}/prerm ${QARV_PACKAGING_DIR}/postrm
    ${QARV_PACKAGING_BUILD_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Stripped as dh_strip strips: debug information and the compiler's notes.
set(CPACK_STRIP_FILES OFF)
set(CPACK_QARV_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_strip.cmake)
# postinst creates the service's user with adduser.
set(QARV_DEPENDS "adduser")
find_program(QARV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QARV_DPKG_SHLIBDEPS)
  # The exact runtime libraries and versions the binary was linked against,
  # added to QARV_DEPENDS.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Debian 12's names, for machines without dpkg-dev.
  string(APPEND QARV_DEPENDS
         ", libc6 (>= 2.34), libcurl4 (>= 7.16.2), libgcc-s1 (>= 3.0), libpcre2-8-0 (>= 10.32), libsimdjson14 (>= 3.0.1), libssl3 (>= 3.0.0), libstdc++6 (>= 12)")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${QARV_DEPENDS})
include(CPack)

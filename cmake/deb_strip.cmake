# SPDX-License-Identifier: Apache-2.0

# Run by CPack after it installed the package's files into its staging
# directory: strips the program as dh_strip does, removing its debug
# information and the .comment and .note sections, which name the compiler
# and are of no use at run time.
file(GLOB_RECURSE qarv_programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER qarv_programs INCLUDE REGEX "/usr/bin/[^/]+$")
if(NOT qarv_programs)
  message(FATAL_ERROR "deb_strip: no program under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS qarv_programs)
  execute_process(COMMAND ${CPACK_QARV_STRIP} --remove-section=.comment --remove-section=.note
                          ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The version has one source, the newest entry of debian/changelog: the
# packages take it from there, and so do the programs' --version and the
# AppStream release (with that entry's date). Sets VX_VERSION,
# VX_RELEASE_DATE (YYYY-MM-DD) and VX_APP_ID, and writes vx_version.h into
# the build's generated/ folder.
# A new entry configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog)
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog _vx_lines REGEX "^[a-z0-9].* \\(|^ -- ")
list(GET _vx_lines 0 _vx_head)
list(GET _vx_lines 1 _vx_trailer)
# "vantorix-v3 (3.0.0) bookworm; urgency=medium"; an epoch is not shown.
if(NOT _vx_head MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([0-9]+:)?([^) ]+)\\)")
  message(FATAL_ERROR "debian/changelog: no version in '${_vx_head}'")
endif()
set(VX_VERSION ${CMAKE_MATCH_2})
# " -- Name <address>  Sun, 13 Dec 2026 03:00:00 +0000"
if(NOT _vx_trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "debian/changelog: no date in '${_vx_trailer}'")
endif()
set(_vx_day ${CMAKE_MATCH_1})
set(_vx_year ${CMAKE_MATCH_3})
set(_vx_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _vx_months ${CMAKE_MATCH_2} _vx_month)
if(_vx_month LESS 0)
  message(FATAL_ERROR "debian/changelog: no month in '${_vx_trailer}'")
endif()
math(EXPR _vx_month "${_vx_month} + 1")
if(_vx_month LESS 10)
  set(_vx_month 0${_vx_month})
endif()
string(LENGTH "${_vx_day}" _vx_len)
if(_vx_len EQUAL 1)
  set(_vx_day 0${_vx_day})
endif()
set(VX_RELEASE_DATE ${_vx_year}-${_vx_month}-${_vx_day})

# The reverse-DNS id of the application: its window class, the file names of
# its desktop entry, AppStream metadata and icons.
set(VX_APP_ID io.github.vantorix.VantorixV3)

configure_file(${CMAKE_SOURCE_DIR}/app/vx_version.h.in ${CMAKE_BINARY_DIR}/generated/vx_version.h @ONLY)

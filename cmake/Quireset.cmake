# qs_library(<name> [SUBDIRS <folders>...] [DEPS <targets>...])
# Builds every .cpp of the current source folder and of the named sub-folders
# (one library with sub-folders by concern; other sub-folders are left alone)
# into a static library <name>. Headers are included from src/, e.g.
# "services/fonts/ttfont.h"; private ones lie in the library's detail/ folder.
function(qs_library name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(sub ${ARG_SUBDIRS})
    file(GLOB _sub CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp")
    list(APPEND _srcs ${_sub})
  endforeach()
  list(FILTER _srcs EXCLUDE REGEX ".*/main_[^/]*\\.cpp$")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_definitions(${name} PUBLIC
    QS_DATADIR="${PROJECT_SOURCE_DIR}/data"
    QS_SOURCEDIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# qs_glob_tests(<out> <suffix> [<folders>...])
# The test sources (*<suffix>.cpp) of the current folder and of the named
# sub-folders, into the variable <out>.
function(qs_glob_tests out suffix)
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*${suffix}.cpp")
  foreach(sub ${ARGN})
    file(GLOB _sub CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*${suffix}.cpp")
    list(APPEND _srcs ${_sub})
  endforeach()
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# qs_tests(<name> [SUBDIRS <folders>...] DEPS <targets>...)
# One GoogleTest executable per test folder: every *_test.cpp in it and in
# the named sub-folders.
function(qs_tests name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;DEPS" ${ARGN})
  qs_glob_tests(_srcs "_test" ${ARG_SUBDIRS})
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    QS_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QS_SHARED_BSB="${QS_SHARED_BSB}"
    QS_BINDIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()

# qs_display_tests(<name> [SUBDIRS <folders>...] DEPS <targets>...)
# The window tests of a test folder (every *_xtest.cpp in it and in the named
# sub-folders) in one GoogleTest
# program that starts the toolkit first; CTest runs it in three parts, each
# under a virtual X display with a fresh home folder
# (tests/support/run-display.sh), label "display".
function(qs_display_tests name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;DEPS" ${ARGN})
  qs_glob_tests(_srcs "_xtest" ${ARG_SUBDIRS})
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs} "${PROJECT_SOURCE_DIR}/tests/support/display_main.cpp")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    QS_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QS_SHARED_BSB="${QS_SHARED_BSB}"
    QS_BINDIR="${PROJECT_BINARY_DIR}")
  # In three parts (GoogleTest's shards), one after the other, as each
  # starts its own virtual display. The limit only ends a run that hangs,
  # and must not end a slow one on a busy machine.
  foreach(_shard RANGE 2)
    math(EXPR _n "${_shard} + 1")
    add_test(NAME ${name}_${_n}of3 COMMAND "${PROJECT_SOURCE_DIR}/tests/support/run-display.sh" $<TARGET_FILE:${name}>)
    set_tests_properties(${name}_${_n}of3 PROPERTIES LABELS "display;${name}" TIMEOUT 3600
      ENVIRONMENT "GTEST_TOTAL_SHARDS=3;GTEST_SHARD_INDEX=${_shard}" RESOURCE_LOCK "virtual-display")
  endforeach()
endfunction()

# qs_library(<name> [DEPS <targets>...])
# Builds every .cpp of the current source folder (not its subfolders) into a
# static library <name>. Headers are included as "<folder>/<file>.h" from src/.
function(qs_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER _srcs EXCLUDE REGEX ".*/main_[^/]*\\.cpp$")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_definitions(${name} PUBLIC
    QS_DATADIR="${PROJECT_SOURCE_DIR}/data"
    QS_SOURCEDIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# qs_tests(<name> <folder> DEPS <targets>...)
# One GoogleTest executable per test folder: every *_test.cpp in it.
function(qs_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QS_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QS_SHARED_BSB="${QS_SHARED_BSB}"
    QS_BINDIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()

# How the tests are registered, for every folder that has tests (tests/ and
# bench/). GoogleTest comes from the distribution.
find_package(GTest REQUIRED)
include(GoogleTest)

# drovik_test_environment(<target>)
# Every test starts with all eight ports pointed at paths that do not exist,
# so a real serial device of the machine (/dev/ttyS0 is its console) is never
# opened; a test that needs a port sets its own DROVIK_COMn. Windows are
# offscreen. The variables go in front of the command through `env`, not
# into the ENVIRONMENT property: gtest_discover_tests flattens a list-valued
# property and keeps only its first entry.
function(drovik_test_environment target)
  set(command env QT_QPA_PLATFORM=offscreen)
  foreach(n RANGE 1 8)
    list(APPEND command "DROVIK_COM${n}=/nonexistent/drovik-com${n}")
  endforeach()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${command}")
endfunction()

# drovik_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds])
# A GoogleTest program, each of its tests a ctest test. The time-out
# (default 120 s) only catches a test that hangs: give it room for a
# sanitizer build on a busy machine.
function(drovik_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  drovik_test_environment(${name})
  gtest_discover_tests(${name}
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

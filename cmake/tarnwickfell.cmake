# Helpers that keep every folder's build file a few lines long.
#
# tw_library(name DEPS ...): a static library from every .cpp below src/<name>/,
# linked to the listed targets. Headers are included as "name/file.hpp".
function(tw_library name)
  cmake_parse_arguments(TW "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)  # a folder whose modules are still to come
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// no modules yet\n")
    set(srcs ${stub})
  endif()
  add_library(tw_${name} STATIC ${srcs})
  target_include_directories(tw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(tw_${name} PRIVATE ${TW_WARNINGS})
  target_link_libraries(tw_${name} PUBLIC ${TW_DEPS})
endfunction()

# tw_program(name SOURCES ... DEPS ...): one executable.
function(tw_program name)
  cmake_parse_arguments(TW "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${TW_SOURCES})
  # The node and the tools run Asio coroutines too: the sanitizer build gives
  # them the same ASan setting as the test binaries (g++ 12's coroutine frames).
  if(TARNWICKFELL_SANITIZE)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/asan_coroutine_options.cpp)
  endif()
  target_compile_options(${name} PRIVATE ${TW_WARNINGS})
  target_link_libraries(${name} PRIVATE ${TW_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# tw_tests(name DEPS ... [LABELS ...] [ASIO_COROUTINES]): one GoogleTest binary
# from every .cpp in the calling folder; each test case becomes its own CTest
# entry. ASIO_COROUTINES: the binary runs Asio coroutines, whose frames g++ 12
# frees in a way ASan misreads (see tests/support/asan_coroutine_options.cpp).
function(tw_tests name)
  cmake_parse_arguments(TW "ASIO_COROUTINES" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(TW_ASIO_COROUTINES)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/support/asan_coroutine_options.cpp)
  endif()
  add_executable(test_${name} ${srcs})
  target_compile_options(test_${name} PRIVATE ${TW_WARNINGS})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${TW_DEPS} tw_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    TW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT TW_LABELS)
    set(TW_LABELS unit)
  endif()
  # A local network (label integration) runs several node processes that
  # mine, and waits on their blocks most of its time: its nodes take a few
  # per cent of a core each. Each counts as two of CTest's parallel slots,
  # so four networks share eight cores with room for the unit tests beside
  # them. (The vote rows that once missed their window at two slots waited
  # on a full mesh and on a passive link's grace; both are mended.) Their
  # cost puts them first: a fresh build has no record of each test's time
  # (scripts/test seeds one from tests/test_costs.txt), and CTest would
  # start them last, in the order they are numbered, to run on alone.
  # Its waits for the first blocks of a fresh network allow for the long
  # tail of the genesis search, so it may run past the suite's default limit.
  # (Other tests keep the limit scripts/test gives each leg.)
  # A long run (label long, never in the default run) keeps eight mining
  # nodes busy for its minutes of faults and then waits for them to settle:
  # eight slots, and a limit of its own.
  if("integration" IN_LIST TW_LABELS)
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${TW_LABELS}" PROCESSORS 2 COST 60 TIMEOUT 900
                         ENVIRONMENT "TARNWICKFELL_TEST_TIMEOUT=900")
  elseif("long" IN_LIST TW_LABELS)
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${TW_LABELS}" PROCESSORS 8 TIMEOUT 3000
                         ENVIRONMENT "TARNWICKFELL_TEST_TIMEOUT=3000")
  else()
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${TW_LABELS}" PROCESSORS 1)
  endif()
endfunction()

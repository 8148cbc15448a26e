# lapora_library(NAME SOURCES... DEPS ...): one static library per folder.
# A library with no sources yet is an INTERFACE library so the layering
# stays declared while a folder is still empty.
function(lapora_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PUBLIC_LIBS" ${ARGN})
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_DEPS} ${L_PUBLIC_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_DEPS} ${L_PUBLIC_LIBS})
  endif()
endfunction()

# lapora_test(NAME SOURCES... DEPS ...): a GoogleTest executable registered with CTest.
function(lapora_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    LAPORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LAPORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Empty property values vanish from the list gtest_discover_tests passes on,
  # so only properties with a value are named.
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(LAPORA_SANITIZE)
    # Also reaches the programs the end-to-end tests start.
    list(APPEND props ENVIRONMENT
         "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan_suppressions.txt:print_suppressions=0")
  endif()
  if(props)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# One static library per folder, built from every source file in it.
# New files are picked up at the next build without editing this list.
function(tarnwick_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER _src INCLUDE REGEX "\\.cpp$")
  if(NOT _src)
    # A folder without sources (headers only).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  file(GLOB _all CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${name} STATIC ${_all})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_definitions(${name} PUBLIC TARNWICK_VERSION="${PROJECT_VERSION}")
endfunction()

# One test program per *_test.cpp file in the calling folder. Test files named
# *_db_test.cpp talk to a PostgreSQL server as well and carry the label
# "<folder>-postgres".
function(tarnwick_folder_tests)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(_t ${_tests})
    get_filename_component(_base ${_t} NAME_WE)
    set(_exe ${_folder}_${_base})
    add_executable(${_exe} ${_t})
    target_link_libraries(${_exe} PRIVATE tarnwick_test_support ${ARG_DEPS})
    # One label (a list does not survive test discovery); ctest -L takes a
    # regular expression, so "-L postgres" and "-L common" both find
    # "common-postgres".
    set(_labels ${_folder})
    if(_base MATCHES "_db_test$")
      set(_labels ${_folder}-postgres)
    endif()
    # A folder may name CTest fixtures a test program needs: <exe>_FIXTURES.
    set(_fixtures)
    if(DEFINED ${_exe}_FIXTURES)
      set(_fixtures FIXTURES_REQUIRED "${${_exe}_FIXTURES}")
    endif()
    # And further test properties: <exe>_PROPERTIES (name value ...).
    if(DEFINED ${_exe}_PROPERTIES)
      list(APPEND _fixtures ${${_exe}_PROPERTIES})
    endif()
    # Cases are named by their suites' name generators; the parameter's
    # printed value (often raw bytes) stays out of the test's name.
    gtest_discover_tests(${_exe}
      NO_PRETTY_VALUES
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${_labels}" TIMEOUT 300
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${_fixtures})
  endforeach()
endfunction()

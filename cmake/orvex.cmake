# Build helpers shared by every directory.
#
# orvex_library(NAME): the directory's *.cpp (all but *_test.cpp) become the static library
# orvex_NAME; each of its *_test.cpp files becomes the test program NAME_FILE, run through CTest.
# Programs and tests link the whole group orvex::all.

find_package(GTest REQUIRED)
include(GoogleTest)
find_package(Threads REQUIRED)

set_property(GLOBAL PROPERTY ORVEX_LIBS "")
set_property(GLOBAL PROPERTY ORVEX_TEST_TARGETS "")

function(orvex_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB mains CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_main.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(mains)
    list(REMOVE_ITEM srcs ${mains})
  endif()
  if(srcs)
    add_library(orvex_${name} STATIC ${srcs})
    target_include_directories(orvex_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY ORVEX_LIBS orvex_${name})
  endif()
  if(ORVEX_TESTS)
    # One test program per test file (name: directory name, file name), so a module's tests
    # build and run on their own: `cmake --build B --target common_mm_test`.
    foreach(t IN LISTS tests)
      get_filename_component(base ${t} NAME_WE)
      add_executable(${name}_${base} ${t})
      set_property(GLOBAL APPEND PROPERTY ORVEX_TEST_TARGETS ${name}_${base})
    endforeach()
  endif()
endfunction()

# orvex_program(NAME MAIN): a deliverable program built from one *_main.cpp of the directory.
function(orvex_program name main)
  add_executable(${name} ${main})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE orvex::all)
endfunction()

function(orvex_link_group)
  get_property(libs GLOBAL PROPERTY ORVEX_LIBS)
  add_library(orvex_all INTERFACE)
  target_include_directories(orvex_all INTERFACE ${PROJECT_SOURCE_DIR})
  if(libs)
    list(JOIN libs "," joined)
    target_link_libraries(orvex_all INTERFACE "$<LINK_GROUP:RESCAN,${joined}>")
  endif()
  target_link_libraries(orvex_all INTERFACE crypt dl Threads::Threads)
  add_library(orvex::all ALIAS orvex_all)
endfunction()

# Test programs link the group, the test doubles of services not built yet, and GoogleTest.
function(orvex_finish_tests)
  get_property(targets GLOBAL PROPERTY ORVEX_TEST_TARGETS)
  foreach(t IN LISTS targets)
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${t} PRIVATE orvex_test_support orvex_doubles orvex::all GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${t} PRIVATE ORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # A program that uses objects shared machine-wide (fixed IPC keys) names a resource lock,
    # so CTest never runs two of its tests at once.
    get_property(resource GLOBAL PROPERTY ORVEX_RESOURCE_LOCK_${t})
    set(extra "")
    if(resource)
      set(extra RESOURCE_LOCK ${resource})
    endif()
    gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 ${extra})
  endforeach()
endfunction()

# Build helpers shared by every directory.
#
# The system is built in layers, each one static library that links only the layers beneath it:
#
#   layer          library         directories                                  links
#   common         orvex_common    common                                       (system libraries)
#   engine         orvex_engine    engine/api, compiler, exec, datasource       common
#   bbfiles        orvex_bbfiles   engine/bbfiles                               engine, common
#   server         orvex_server    server                                       bbfiles, engine, common
#   client         orvex_client    driver                                       common
#   tools          orvex_tools     tools                                        client, common
#   gateway        orvex_gateway   gateway                                      client, engine, common
#
# The engine's directories form one library because their modules call each other. Every
# library names the ones beneath it as its own link dependencies, so a program or test that
# links its layer gets those beneath it in order; nothing is rescanned across layers. The same
# table drives scripts/layercheck, which refuses an include of a higher layer.
#
# orvex_library(NAME): the directory's *.cpp (all but *_test.cpp and *_main.cpp) join its
# layer's library; each of its *_test.cpp files becomes the test program NAME_FILE, run through
# CTest, linking the layer's library, the test support and GoogleTest.
# orvex_program(NAME MAIN): a deliverable program built from one *_main.cpp of the directory,
# linking the directory's layer.

find_package(GTest REQUIRED)
include(GoogleTest)
find_package(Threads REQUIRED)

set_property(GLOBAL PROPERTY ORVEX_TEST_TARGETS "")

# The layer of a source directory (relative to the source root): its library and the libraries
# beneath it, nearest first (a layer without code yet is skipped when the library is made).
function(orvex_layer_of dir out_lib out_deps)
  if(dir STREQUAL "common")
    set(lib orvex_common)
    set(deps "")
  elseif(dir MATCHES "^engine/(api|compiler|exec|datasource)$")
    set(lib orvex_engine)
    set(deps orvex_common)
  elseif(dir STREQUAL "engine/bbfiles")
    set(lib orvex_bbfiles)
    set(deps orvex_engine orvex_common)
  elseif(dir STREQUAL "server")
    set(lib orvex_server)
    set(deps orvex_bbfiles orvex_engine orvex_common)
  elseif(dir STREQUAL "driver")
    set(lib orvex_client)
    set(deps orvex_common)
  elseif(dir STREQUAL "tools")
    set(lib orvex_tools)
    set(deps orvex_client orvex_common)
  elseif(dir STREQUAL "gateway")
    set(lib orvex_gateway)
    set(deps orvex_client orvex_engine orvex_common)
  else()
    message(FATAL_ERROR "${dir} is in no layer: add it to orvex_layer_of and scripts/layercheck")
  endif()
  set(${out_lib} ${lib} PARENT_SCOPE)
  set(${out_deps} ${deps} PARENT_SCOPE)
endfunction()

# Makes the layer's library on first use; the directories of a layer add their sources to it.
function(orvex_layer_library lib deps)
  if(NOT TARGET ${lib})
    add_library(${lib} STATIC)
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
    set(existing "")
    foreach(d IN LISTS deps)
      if(TARGET ${d})
        list(APPEND existing ${d})
      endif()
    endforeach()
    if(existing)
      target_link_libraries(${lib} PUBLIC ${existing})
    else()
      target_link_libraries(${lib} PUBLIC crypt dl Threads::Threads)
    endif()
  endif()
endfunction()

function(orvex_library name)
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  orvex_layer_of(${dir} lib deps)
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
    orvex_layer_library(${lib} "${deps}")
    target_sources(${lib} PRIVATE ${srcs})
  endif()
  if(ORVEX_TESTS)
    # One test program per test file (name: directory name, file name), so a module's tests
    # build and run on their own: `cmake --build B --target common_mm_test`.
    foreach(t IN LISTS tests)
      get_filename_component(base ${t} NAME_WE)
      add_executable(${name}_${base} ${t})
      orvex_test_links(${name}_${base} ${lib})
    endforeach()
  endif()
endfunction()

function(orvex_program name main)
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  orvex_layer_of(${dir} lib deps)
  add_executable(${name} ${main})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  foreach(l IN ITEMS ${lib} ${deps})
    if(TARGET ${l})
      target_link_libraries(${name} PRIVATE ${l})
    endif()
  endforeach()
endfunction()

# A test program's libraries: the layer's library (and so the layers beneath it), the test
# support, and for the engine and the layers above it the doubles of engine services whose
# modules are not built yet. Test targets are finished (GoogleTest, discovery) once every
# directory is read, when the test support exists.
function(orvex_test_links target lib)
  set_property(GLOBAL APPEND PROPERTY ORVEX_TEST_TARGETS ${target})
  set_property(TARGET ${target} PROPERTY ORVEX_LAYER_LIB ${lib})
endfunction()

function(orvex_finish_tests)
  get_property(targets GLOBAL PROPERTY ORVEX_TEST_TARGETS)
  foreach(t IN LISTS targets)
    get_property(libs TARGET ${t} PROPERTY ORVEX_LAYER_LIB)
    set(existing "")
    foreach(l IN LISTS libs)
      if(TARGET ${l})
        list(APPEND existing ${l})
      endif()
    endforeach()
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
    set(support orvex_test_support)
    if(NOT libs STREQUAL "orvex_common" AND NOT libs STREQUAL "orvex_client"
       AND NOT libs STREQUAL "orvex_tools")
      list(APPEND support orvex_doubles)
    endif()
    target_link_libraries(${t} PRIVATE ${support} ${existing} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${t} PRIVATE ORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # A program that uses objects shared machine-wide (fixed IPC keys) names a resource lock,
    # so CTest never runs two of its tests at once.
    get_property(resource GLOBAL PROPERTY ORVEX_RESOURCE_LOCK_${t})
    set(extra "")
    if(resource)
      set(extra RESOURCE_LOCK ${resource})
    endif()
    # A program whose tests load the whole machine (many processes at once) runs alone.
    get_property(serial GLOBAL PROPERTY ORVEX_RUN_SERIAL_${t})
    if(serial)
      list(APPEND extra RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 ${extra})
  endforeach()
endfunction()

# Shared helpers for the project's CMake files.

set(LUMO_SOURCE_ROOT ${CMAKE_SOURCE_DIR})

# LUMO_ONLY (a list of folder prefixes, such as "engine/core;tests/engine/core") limits the
# configure to those folders: handy while a neighbouring folder is half-written.
set(LUMO_ONLY "" CACHE STRING "Only add these source folders (prefixes, relative to the root)")

function(lumo_wanted dir out)
  set(${out} TRUE PARENT_SCOPE)
  if(LUMO_ONLY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    set(${out} FALSE PARENT_SCOPE)
    foreach(prefix ${LUMO_ONLY})
      string(FIND "${rel}/" "${prefix}/" pos)
      string(FIND "${prefix}/" "${rel}/" rpos)
      if(pos EQUAL 0 OR rpos EQUAL 0)
        set(${out} TRUE PARENT_SCOPE)
      endif()
    endforeach()
  endif()
endfunction()

# Adds FOLDER itself when it has a CMakeLists.txt, otherwise each direct sub-folder that has one.
function(lumo_add_subdirectories folder)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
    lumo_wanted(${CMAKE_SOURCE_DIR}/${folder} ok)
    if(ok)
      add_subdirectory(${folder})
    endif()
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${folder}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      lumo_wanted(${child} ok)
      if(ok)
        add_subdirectory(${child})
      endif()
    endif()
  endforeach()
endfunction()

# Same as above, for nested test trees: adds every folder under FOLDER that has a CMakeLists.txt.
function(lumo_add_subdirectories_recursive folder)
  file(GLOB_RECURSE lists ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(dir ${l} DIRECTORY)
    lumo_wanted(${dir} ok)
    if(ok)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

if(LUMO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# lumo_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV "A=1;B=2"])
# Each GoogleTest case runs in its own process, so static module state starts fresh.
# Tests of the module (linking lumo_full or lumo_host_app) get a main that registers the
# module's and the engine's components before any case runs (tests/support/ModuleTestMain.cpp).
function(lumo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if("lumo_full" IN_LIST T_LIBS OR "lumo_host_app" IN_LIST T_LIBS)
    set(test_main lumo_module_test_main)
  else()
    set(test_main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${test_main} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    LUMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LUMO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(props ENVIRONMENT "LUMO_SOURCE_DIR=${CMAKE_SOURCE_DIR};${T_ENV}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# lumo_test_clips: video clips encoded on the spot (tests/engine/video/ClipMaker.h), for the
# video tests and benches. Made once, by whichever folder asks first.
function(lumo_test_clips_target)
  if(TARGET lumo_test_clips)
    return()
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUMO_CLIPS_AV REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libavutil libswscale)
  add_library(lumo_test_clips STATIC ${LUMO_SOURCE_ROOT}/tests/engine/video/ClipMaker.cpp)
  target_include_directories(lumo_test_clips PUBLIC ${LUMO_SOURCE_ROOT})
  target_link_libraries(lumo_test_clips PUBLIC PkgConfig::LUMO_CLIPS_AV)
  target_compile_definitions(lumo_test_clips PRIVATE LUMO_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# Java host classes for the JNI tests, compiled with the pinned JDK 17 whatever /usr/bin/java
# points at: lumo_compile_java(TARGET OUT_DIR SOURCES...) makes TARGET, which writes the classes
# to OUT_DIR.
# Debian names the JDK folder after the architecture (java-17-openjdk-amd64, -arm64, ...).
file(GLOB lumo_jdk17_homes LIST_DIRECTORIES true "/usr/lib/jvm/java-17-openjdk-*")
list(SORT lumo_jdk17_homes)
list(FILTER lumo_jdk17_homes EXCLUDE REGEX "\\.jinfo$")
if(lumo_jdk17_homes)
  list(GET lumo_jdk17_homes 0 lumo_jdk17_default)
else()
  set(lumo_jdk17_default "/usr/lib/jvm/java-17-openjdk-amd64")
endif()
set(LUMO_JDK_HOME "${lumo_jdk17_default}" CACHE PATH "JDK 17 for JNI headers, libjvm and javac")
function(lumo_compile_java target out_dir)
  set(Java_JAVA_EXECUTABLE "${LUMO_JDK_HOME}/bin/java" CACHE FILEPATH "java of the pinned JDK")
  set(Java_JAVAC_EXECUTABLE "${LUMO_JDK_HOME}/bin/javac" CACHE FILEPATH "javac of the pinned JDK")
  find_package(Java 17 REQUIRED COMPONENTS Development)
  add_custom_command(
    OUTPUT ${out_dir}/compiled.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${out_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -Xlint:all -Werror -d ${out_dir} ${ARGN}
    COMMAND ${CMAKE_COMMAND} -E touch ${out_dir}/compiled.stamp
    DEPENDS ${ARGN}
    COMMENT "Compiling Java test classes for ${target}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${out_dir}/compiled.stamp)
endfunction()

# Sanitizer settings for tests that start a JVM. The VM handles its own SIGSEGV (null checks,
# safepoints). The exit-time leak scan is off in these processes: stopping the VM's threads
# to scan them crashes the scanner now and then ("Tracer caught signal 11") on a loaded
# machine. The module's heap is leak-checked by the local-bridge tests of the same flows, and
# the JNI tests check the VM's own references.
set(LUMO_JVM_TEST_ENV
  "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0")

# What makes a build faster without changing what is built: the compiler
# cache, lld as the linker where it is installed, and the header lists of
# the precompiled headers. Included by the game's project and the fuzz
# project.

option(QIV_PCH "Precompile the standard and outside library headers" ON)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(launcher "${CCACHE_PROGRAM}")
  # The cache takes objects built with a precompiled header only with these
  # two relaxations (the header itself is still part of each key; nothing
  # of ours uses the time macros).
  find_program(QIV_ENV_PROGRAM env)
  if(QIV_PCH AND QIV_ENV_PROGRAM)
    set(launcher "${QIV_ENV_PROGRAM};CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE_PROGRAM}")
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER "${launcher}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${launcher}")
endif()

# lld links the large test programs several times faster than the default
# linker; without it the default one is used.
option(QIV_LLD "Link with lld when it is installed" ON)
if(QIV_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QIV_HAVE_LLD)
  if(QIV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Only standard and outside library headers go into a precompiled header,
# never our own (they change often and move between folders). The standard
# ones are those most files include anyway.
set(QIV_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <functional> <limits> <map> <memory> <mutex> <optional> <span> <string>
  <string_view> <thread> <unordered_map> <utility> <vector>)
# The outside libraries our own headers bring into nearly every test.
set(QIV_PCH_LIBRARY_HEADERS <SDL.h> <spdlog/spdlog.h> <nlohmann/json.hpp>)

# qiv_precompile_headers(<target> <header>...): gives the C++ sources of
# <target> a precompiled header of the listed headers.
function(qiv_precompile_headers target)
  if(NOT QIV_PCH)
    return()
  endif()
  set(headers ${ARGN})
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${target} PRIVATE ${headers})
  qiv_pch_cache_options(${target})
endfunction()

# clang writes the header's time into its precompiled header unless told
# not to, and the compiler cache refuses such headers.
function(qiv_pch_cache_options target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
endfunction()

# qiv_reuse_precompiled_headers(<target> <from>): <target> uses the
# precompiled header of <from>; their compile flags must agree.
function(qiv_reuse_precompiled_headers target from)
  if(QIV_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
    qiv_pch_cache_options(${target})
  endif()
endfunction()

# Debug information where it serves. The release tree (RelWithDebInfo) and
# the sanitizer trees carry line tables only (-g1): backtraces, profiles and
# the sanitizers' reports name functions, files and lines from them (the
# sanitizers describe stack objects from their own data), and objects build
# about a third faster (a tenth in the sanitizer trees). A Debug tree without
# sanitizers keeps full debug information, for stepping through the code
# and reading its variables.
if(NOT "${QIV_SANITIZE}" STREQUAL "")
  add_compile_options("$<$<CONFIG:Debug>:-g1>")
  # The sanitizer trees optimize a little (-O1, as the sanitizers' own
  # documentation advises): the checked code runs several times faster than
  # at -O0 (the unit tests under ASan+UBSan in a fifth of the time), and the
  # checks still see every access. The tests' own sources stay at -O0 (see
  # tests/CMakeLists.txt).
  add_compile_options("$<$<CONFIG:Debug>:-O1>")
endif()
add_compile_options("$<$<CONFIG:RelWithDebInfo>:-g1>")

# The game's modules build in batches (a unity build): one compiler run for
# the modules of a group shares the parsing of the headers and the
# instantiation of the templates they use, which costs most of a module's
# compile (an area builds in about half the time). src/unity_groups.txt says
# which modules of an area share a batch; tools/unity_check.py keeps the
# names of the modules of a batch from meeting. A module with options of its
# own, or not listed, builds alone.
option(QIV_UNITY_LIBRARY "Build the game's modules in the batches of src/unity_groups.txt" ON)
set(QIV_UNITY_GROUPS_FILE "${CMAKE_CURRENT_LIST_DIR}/../src/unity_groups.txt")
get_filename_component(QIV_UNITY_GROUPS_FILE "${QIV_UNITY_GROUPS_FILE}" ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QIV_UNITY_GROUPS_FILE}")

# qiv_unity_library_sources(<target> [EXCEPT <area>...]): batches the
# target's modules of src/<area>/ as src/unity_groups.txt groups them; the
# modules of the areas after EXCEPT build alone.
function(qiv_unity_library_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCEPT")
  if(NOT QIV_UNITY_LIBRARY OR NOT EXISTS "${QIV_UNITY_GROUPS_FILE}")
    return()
  endif()
  get_filename_component(src "${QIV_UNITY_GROUPS_FILE}" DIRECTORY)
  file(STRINGS "${QIV_UNITY_GROUPS_FILE}" lines REGEX "^[a-z_]+/[A-Za-z0-9_]+\\.cpp [0-9]+$")
  get_target_property(sources ${target} SOURCES)
  foreach(line IN LISTS lines)
    string(REPLACE " " ";" line "${line}")
    list(GET line 0 module)
    list(GET line 1 group)
    if("${src}/${module}" IN_LIST sources)
      string(REGEX REPLACE "/.*$" "" area "${module}")
      if(area IN_LIST arg_EXCEPT)
        continue()
      endif()
      set_source_files_properties("${src}/${module}" TARGET_DIRECTORY ${target}
        PROPERTIES UNITY_GROUP "${area}_${group}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

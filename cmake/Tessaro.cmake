include(GoogleTest)

# tessaro_add_test(<name> LABEL <label> SOURCES ... [LIBS ...] [RESOURCE_LOCK <lock>])
# One GoogleTest program; each of its cases becomes a CTest test with the label, run in
# a fresh temporary program folder (see tests/support/TestMain.cpp).
function(tessaro_add_test name)
  cmake_parse_arguments(T "" "LABEL;RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "tessaro_add_test(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  _tessaro_test_program_flags(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tessaro_testmain)
  set_property(GLOBAL APPEND PROPERTY TESSARO_PCH_TESTS ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # TESSARO_SOURCE_DIR, TESSARO_BUILD_DIR and QT_QPA_PLATFORM are set by the test main
  # itself (tests/support): a list-valued ENVIRONMENT does not survive
  # gtest_discover_tests, which flattens its PROPERTIES into one list.
  set(props LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
  tessaro_label_needs(${T_LABEL} ${name})
endfunction()

# In the checking builds a test program itself is compiled without optimisation (the code
# it tests keeps the build type's -O1): it then compiles in about 60 % of the time, and the
# sanitizers see every one of its memory accesses. The normal build keeps -O2 throughout,
# since some of gcc's warnings (errors there) need the optimiser's analysis.
function(_tessaro_test_program_flags target)
  if(CMAKE_BUILD_TYPE MATCHES "^(Sanitize|Tsan)$")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# tessaro_label_needs(<label> <target>...): the targets the tests of a label need built
# (every tessaro_add_test program is added by itself; a test added with add_test names
# the programs it runs here). The test programs' own add_dependencies come along.
function(tessaro_label_needs label)
  set_property(GLOBAL APPEND PROPERTY TESSARO_LABELS ${label})
  set_property(GLOBAL APPEND PROPERTY TESSARO_LABEL_NEEDS_${label} ${ARGN})
endfunction()

# tessaro_label_targets(): after every folder, one target tests_<label> per label that
# builds what the label's tests need and nothing else (`cmake --build b --target
# tests_jobs`, then `ctest -L jobs`).
function(tessaro_label_targets)
  get_property(labels GLOBAL PROPERTY TESSARO_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(needs GLOBAL PROPERTY TESSARO_LABEL_NEEDS_${label})
    add_custom_target(tests_${label})
    add_dependencies(tests_${label} ${needs})
  endforeach()
endfunction()

# tessaro_add_bench(<name> SOURCES ... [LIBS ...]): builds bench/bench_<name>.
function(tessaro_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tessaro_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per subsystem folder; its folder is the include root, so code says
# #include "foundation/Serial.h".
function(tessaro_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
endfunction()

# tessaro_folder_library(<name> [ROOMS <subfolder>...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# The library of a subsystem folder: every .cpp directly in the folder and in each of its
# rooms (subfolders named in ROOMS). The folder's
# tests/ (if any) registers its tests from tests/*.cmake, one snippet per test program,
# so that people working in one folder do not edit the same list.
function(tessaro_folder_library name)
  cmake_parse_arguments(F "" "" "ROOMS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(room IN LISTS F_ROOMS)
    file(GLOB room_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cpp)
    list(APPEND srcs ${room_srcs})
  endforeach()
  if(NOT srcs)
    # A folder whose rooms are laid out but not yet filled builds nothing.
    return()
  endif()
  tessaro_library(${name} SOURCES ${srcs} PUBLIC_LIBS ${F_PUBLIC_LIBS} PRIVATE_LIBS ${F_PRIVATE_LIBS})
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB snippets CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cmake)
    foreach(snippet IN LISTS snippets)
      include(${snippet})
    endforeach()
  endif()
endfunction()

# Test programs that load the Qt-built reference libraries (plugins/chipdlg) without being
# Qt programs themselves keep Qt loaded for their whole run, as tessaro does: unloading such
# a library would otherwise unload Qt with it, and the leak checker counts what Qt had
# allocated as lost.
function(tessaro_keep_qt_loaded target)
  find_package(Qt6 6.4 QUIET COMPONENTS Widgets)
  if(Qt6Widgets_FOUND)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/KeepQtLoaded.cpp)
    target_link_libraries(${target} PRIVATE Qt6::Widgets)
  endif()
endfunction()

# Precompiled headers. Most of a compile is reading headers (the standard library,
# GoogleTest, Qt Widgets), the same ones for every source, so each set is compiled once per
# build by a small target of its own (cmake/pch/) and reused by every library of
# the tree (static, shared, plug-in) and every program of tessaro_add_test: four sets, for libraries and for
# test programs (their position-independence flags differ), each without and with Qt
# Widgets (the ones that link it, directly or through a library). gcc takes a set only
# where the flags match and otherwise reads the headers as usual, saying so
# (-Winvalid-pch, a warning even where warnings are errors). Called once, after every folder.
# Off (TESSARO_PCH) where warnings are errors: with its headers precompiled, gcc 12 reports
# array-bounds false alarms inside the standard library's inlined code that it leaves out
# otherwise. The checking builds of scripts/test, where the compile time goes, have it on.
# The fuzz build (clang) reads its headers as usual: clang refuses a set on any difference.
function(tessaro_precompiled_headers)
  if(NOT TESSARO_PCH OR CMAKE_BUILD_TYPE STREQUAL "Fuzz" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  find_package(Qt6 6.4 QUIET COMPONENTS Widgets)
  set(dir ${PROJECT_SOURCE_DIR}/cmake/pch)
  set(std $<$<COMPILE_LANGUAGE:CXX>:${dir}/Std.h>)
  set(gtest $<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>)
  set(qt $<$<COMPILE_LANGUAGE:CXX>:<QtWidgets/QtWidgets$<ANGLE-R>>)
  add_library(tessaro_pch_lib STATIC EXCLUDE_FROM_ALL ${dir}/Empty.cpp)
  target_precompile_headers(tessaro_pch_lib PRIVATE ${std})
  add_executable(tessaro_pch_test EXCLUDE_FROM_ALL ${dir}/Main.cpp)
  target_link_libraries(tessaro_pch_test PRIVATE GTest::gtest)
  target_precompile_headers(tessaro_pch_test PRIVATE ${std} ${gtest})
  _tessaro_test_program_flags(tessaro_pch_test)
  set(kinds lib test)
  if(Qt6Widgets_FOUND)
    add_library(tessaro_pch_lib_qt STATIC EXCLUDE_FROM_ALL ${dir}/Empty.cpp)
    target_link_libraries(tessaro_pch_lib_qt PRIVATE Qt6::Widgets)
    target_precompile_headers(tessaro_pch_lib_qt PRIVATE ${std} ${qt})
    add_executable(tessaro_pch_test_qt EXCLUDE_FROM_ALL ${dir}/Main.cpp)
    target_link_libraries(tessaro_pch_test_qt PRIVATE GTest::gtest Qt6::Widgets)
    target_precompile_headers(tessaro_pch_test_qt PRIVATE ${std} ${gtest} ${qt})
    _tessaro_test_program_flags(tessaro_pch_test_qt)
  endif()
  _tessaro_libraries(libs ${PROJECT_SOURCE_DIR})
  get_property(tests GLOBAL PROPERTY TESSARO_PCH_TESTS)
  foreach(kind lib test)
    foreach(t IN LISTS ${kind}s)
      set(donor tessaro_pch_${kind})
      if(Qt6Widgets_FOUND)
        _tessaro_links_to(uses_qt ${t} Qt6::Widgets)
        if(uses_qt)
          set(donor tessaro_pch_${kind}_qt)
        endif()
      endif()
      target_precompile_headers(${t} REUSE_FROM ${donor})
      target_compile_options(${t} PRIVATE -Wno-error=invalid-pch)
    endforeach()
  endforeach()
endfunction()

# _tessaro_links_to(<out> <target> <wanted>): whether <target> links <wanted>, directly or
# through the libraries it links.
function(_tessaro_links_to out target wanted)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(TARGET ${t})
      get_target_property(aliased ${t} ALIASED_TARGET)
      if(aliased)
        set(t ${aliased})
      endif()
    endif()
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL wanted)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${prop})
      if(libs)
        list(APPEND todo ${libs})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# _tessaro_libraries(<out> <dir>): the libraries with C++ sources that <dir> and the folders
# below it make, but for the ones with precompiled headers of their own.
function(_tessaro_libraries out dir)
  set(found "")
  _tessaro_targets(targets ${dir})
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR t MATCHES "^tessaro_pch_")
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(srcs ${t} SOURCES)
    if(NOT own AND NOT reuse AND srcs MATCHES "\\.(cpp|cc|cxx)(;|$)")
      list(APPEND found ${t})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Sources (below the top folder) that cannot join a unity batch: their file-local helpers
# (anonymous namespace, static) share a name with another file's of the same target, or
# they define a type holding a file-local one. Each compiles on its own.
set(TESSARO_UNITY_SKIP
  RmtServer/RemoteJobs.cpp
  demo/ui/NVSvcDemoDlg.cpp
  devices/MesRecords.cpp
  devices/ProductionServices.cpp
  devices/ui/SiteManager.cpp
  devices/ui/SitePanels.cpp
  foundation/ZipArchive.cpp
  jobs/JobSerialNumbers.cpp
  jobs/SiteJob.cpp
  jobs/reports/ReportJson.cpp
  jobs/ui/SitePanel.cpp
  perchip/ui/SNServerDialogs.cpp
  project/ChipInfo.cpp
  project/create/CreateProject.cpp
  project/create/EMMCCreate.cpp
  project/imports/FileImport.cpp
  project/imports/PrepareBuffer.cpp
  shell/MesRoad.cpp
  shell/OEMShellBranding.cpp
  shell/settings/MesPage.cpp
  shell/settings/SettingsPages.cpp
  shell/settings/VeltraSetting.cpp
  tools/progsim/EMMC.cpp
  tools/progsim/SiteCommands.cpp
  tools/progsim/SiteTools.cpp
)

# tessaro_unity_exceptions(): after every folder, keeps the files of TESSARO_UNITY_SKIP out
# of the unity batches of every target that compiles them.
function(tessaro_unity_exceptions)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  _tessaro_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(t IN LISTS targets)
    get_target_property(srcs ${t} SOURCES)
    if(NOT srcs)
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    foreach(src IN LISTS srcs)
      if(src MATCHES "^\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${dir}/${src}")
      endif()
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      if(rel IN_LIST TESSARO_UNITY_SKIP)
        set_source_files_properties(${src} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# _tessaro_targets(<out> <dir>): every target that <dir> and the folders below it make.
function(_tessaro_targets out dir)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tessaro_targets(below ${sub})
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tavra::<library>: a library of the project (TavraPlatform, TavraEventLoop, TavraCore, TavradLib,
# tavractl_lib) as the test, fuzz and benchmark programs link it.
#
# With TAVRA_SHARED_TEST_LIBS (the default of the sanitizer, ThreadSanitizer and fuzz builds) that
# is a shared copy of the library, made whole from its static archive, so that the instrumented
# core lies once in the build folder instead of once in each of a hundred test programs. The
# copies link one another as the static libraries do; they and the programs that link them find
# them in build/<dir>/lib through the build tree's RPATH. Otherwise tavra::<library> is the static
# library itself. The programs (tavrad, tavractl) always link the static libraries: they must run
# alone, also where a test copies them for another user or binds them into a private root.
#
# Call once every library has its sources and links, before the tests, fuzz targets and
# benchmarks.

# With shared copies the static archives are thin (they name their objects instead of holding a
# second copy of each): nothing of these builds ships, and the objects stay where they are built.
if(TAVRA_SHARED_TEST_LIBS)
  foreach(language C CXX)
    set(CMAKE_${language}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${language}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()

# Sets `out` to `items` (a library's links) with each library named in `libraries` replaced by
# its shared copy. A static library's private links reach its users as $<LINK_ONLY:...>; a shared
# library carries them itself, so they are left out.
function(_tavra_shared_links out libraries)
  set(mapped)
  foreach(item ${ARGN})
    if(item MATCHES "^\\$<LINK_ONLY:")
      continue()
    endif()
    if(item IN_LIST libraries)
      set(item "${item}-shared")
    endif()
    list(APPEND mapped "${item}")
  endforeach()
  set(${out} "${mapped}" PARENT_SCOPE)
endfunction()

function(tavra_test_libraries)
  set(libraries ${ARGN})
  if(NOT TAVRA_SHARED_TEST_LIBS)
    foreach(library ${libraries})
      add_library(tavra::${library} ALIAS ${library})
    endforeach()
    return()
  endif()

  # A shared library needs a source of its own; its code comes from the archive.
  set(empty ${PROJECT_BINARY_DIR}/shared_copy.cpp)
  file(CONFIGURE OUTPUT ${empty} CONTENT "// The code of a shared copy is its static library's.\n")
  foreach(library ${libraries})
    set(copy ${library}-shared)
    set_target_properties(${library} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    add_library(${copy} SHARED ${empty})
    # Built only where a test, fuzz target or benchmark needs it.
    set_target_properties(${copy} PROPERTIES
      EXCLUDE_FROM_ALL ON
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
    # Every object of the archive, and nothing of the other libraries' archives: what it uses of
    # them comes from their shared copies.
    get_target_property(links ${library} LINK_LIBRARIES)
    get_target_property(interface ${library} INTERFACE_LINK_LIBRARIES)
    _tavra_shared_links(links "${libraries}" ${links})
    _tavra_shared_links(interface "${libraries}" ${interface})
    target_link_libraries(${copy}
      PRIVATE -Wl,--whole-archive $<TARGET_FILE:${library}> -Wl,--no-whole-archive ${links}
      INTERFACE ${interface})
    foreach(property INCLUDE_DIRECTORIES SYSTEM_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                     COMPILE_OPTIONS COMPILE_FEATURES)
      get_target_property(value ${library} INTERFACE_${property})
      if(value)
        set_property(TARGET ${copy} PROPERTY INTERFACE_${property} "${value}")
      endif()
    endforeach()
    add_library(tavra::${library} ALIAS ${copy})
  endforeach()
endfunction()

# A batched build (-DVORABAY_UNITY=ON) compiles each target's sources in
# batches of VORABAY_UNITY_BATCH, one compiler run a batch, so the heavy
# headers (Asio, Beast, Qt, JSON) are parsed once a batch instead of once a
# source. Batches are fixed by each target's source order, so a source taken
# out of them leaves the others where they were.
option(VORABAY_UNITY "Compile sources in batches" OFF)
set(VORABAY_UNITY_BATCH 8 CACHE STRING "Sources in one batch")

# These compile alone: netrelay's command runner keeps an object of its own,
# which a fuzz target replaces with its own runner.
set(vorabay_unity_alone
  netrelay/command.cpp
)

if(VORABAY_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC takes the batch's other sources for headers and warns of their
  # file-local types used in another source's coroutine frames.
  add_compile_options(-Wno-subobject-linkage)
endif()

# vorabay_unity_batches() puts the sources of every target of the build into
# their batches. The batch is a property of the source in its folder: a source
# that several targets of one folder share joins the batch of its position in
# the last of them, in each.
function(vorabay_unity_batches)
  if(NOT VORABAY_UNITY)
    return()
  endif()
  list(TRANSFORM vorabay_unity_alone PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE alone)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      get_target_property(sources ${target} SOURCES)
      set(index 0)
      foreach(source ${sources})
        if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
        math(EXPR batch "${index} / ${VORABAY_UNITY_BATCH}")
        math(EXPR index "${index} + 1")
        if(path IN_LIST alone)
          continue()
        endif()
        set_source_files_properties(${path} TARGET_DIRECTORY ${target}
          PROPERTIES UNITY_GROUP batch_${batch})
      endforeach()
    endforeach()
  endwhile()
endfunction()

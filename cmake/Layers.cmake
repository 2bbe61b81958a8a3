# Enforced layers. Every target compiles against a staging folder of its own
# in the build tree that holds links to just the source folders its row of
# cmake/layers.txt allows, so `#include "pc/uart.h"` keeps working where the
# arrow exists and does not compile where it does not.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/layers.txt)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/layers.txt hop_layer_rows REGEX "^[a-z0-9_/]+:")
foreach(row ${hop_layer_rows})
  string(REGEX MATCH "^([a-z0-9_/]+):(.*)$" _ "${row}")
  string(STRIP "${CMAKE_MATCH_2}" allowed)
  string(REPLACE " " ";" allowed "${allowed}")
  set_property(GLOBAL PROPERTY hop_layer_${CMAKE_MATCH_1} "${CMAKE_MATCH_1};${allowed}")
  set_property(GLOBAL APPEND PROPERTY hop_layer_folders ${CMAKE_MATCH_1})
endforeach()

# The folders a source folder may include from, its own first.
function(hop_layer_folders folder out)
  get_property(folders GLOBAL PROPERTY hop_layer_${folder})
  if(NOT folders)
    message(FATAL_ERROR "cmake/layers.txt has no row for ${folder}")
  endif()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Gives `target` the include path of source folder `folder`; a test folder
# also sees what the test rig sees, since the rig's headers come with it.
function(hop_layer target folder)
  hop_layer_folders(${folder} folders)
  if(folder MATCHES "^tests/")
    hop_layer_folders(tests/rig rig)
    list(APPEND folders ${rig})
  endif()
  list(REMOVE_DUPLICATES folders)
  set(stage ${CMAKE_BINARY_DIR}/layers/${target})
  if("*" IN_LIST folders)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    return()
  endif()
  file(REMOVE_RECURSE ${stage})
  foreach(dir ${folders})
    get_filename_component(parent ${stage}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${stage}/${dir} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${stage})
  # Debug info, __FILE__ and coverage name the headers by their place in the
  # source tree, not by the link they were reached through.
  target_compile_options(${target} PRIVATE -ffile-prefix-map=${stage}=${PROJECT_SOURCE_DIR})
endfunction()

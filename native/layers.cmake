cmake_minimum_required(VERSION 3.20)

# The core's layers, lowest first. A folder includes its own headers and those of the layers
# below it, never one above: the host names nothing of what it hosts, the tools know nothing of
# a conversion. A type declared ahead would name an upper layer past this rule, so the core
# declares none. Run as a script (cmake -DMAVRIX_SRC=<native/src> -P layers.cmake) before the
# core builds; a breach stops the build.
set(MAVRIX_LAYERS host tools probe convert queue settings commands)

function(mavrix_check_layers src_dir)
  set(breaches "")
  foreach(layer IN LISTS MAVRIX_LAYERS)
    list(FIND MAVRIX_LAYERS ${layer} own_rank)
    file(GLOB_RECURSE files ${src_dir}/${layer}/*.hpp ${src_dir}/${layer}/*.cpp)
    foreach(file IN LISTS files)
      file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" folder "${line}")
        list(FIND MAVRIX_LAYERS ${folder} rank)
        if(rank EQUAL -1 OR rank GREATER own_rank)
          list(APPEND breaches "${file}: ${line}")
        endif()
      endforeach()
      file(STRINGS ${file} declared REGEX "^[ \t]*(struct|class) [A-Za-z_0-9]+;")
      foreach(line IN LISTS declared)
        string(STRIP "${line}" line)
        if(line STREQUAL "")
          continue()  # what followed the declaration's semicolon
        endif()
        list(APPEND breaches "${file}: ahead: ${line}")
      endforeach()
    endforeach()
  endforeach()
  if(breaches)
    list(JOIN breaches "\n  " text)
    message(FATAL_ERROR "Layer breaches (a folder includes only its own layer and those below):\n  ${text}")
  endif()
endfunction()

mavrix_check_layers(${MAVRIX_SRC})

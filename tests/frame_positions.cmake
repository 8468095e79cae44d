# SPDX-License-Identifier: Apache-2.0
# Checks that only wire/ reads or writes a frame by position: no other folder
# of src/ indexes a frame buffer, frame or report with a number
# (buffer_[67], frame[3], report[0], buffer_.word(69), buffer_[71 + i]), so a
# position lives in one place, under a name. The virtual programmer (sim/)
# is left out: it keeps its own layout, by its own names.
#
# Run as: cmake -DSRC=<source dir>/src -P frame_positions.cmake

if(NOT SRC)
  message(FATAL_ERROR "SRC is not set")
endif()

# Something named for a frame, indexed by a number literal (a sum or
# difference after the number included), or a word read or written at one.
# Lines are read with ';', '[' and ']' spelt out (<sc>, <lb>, <rb>), which
# a CMake list would otherwise split on or keep together.
set(indexed "[A-Za-z_]*([Bb]uffer|[Ff]rame|[Rr]eport)[A-Za-z_]*(\\(\\))?[ \t]*<lb>[ \t]*[0-9]")
set(word_at "\\.(word|dword|setWord)\\([ \t]*[0-9]")

set(problems "")
file(GLOB folder_paths LIST_DIRECTORIES true "${SRC}/*")
foreach(path IN LISTS folder_paths)
  if(NOT IS_DIRECTORY "${path}")
    continue()
  endif()
  get_filename_component(folder "${path}" NAME)
  if(folder STREQUAL "wire" OR folder STREQUAL "sim")
    continue()
  endif()
  file(GLOB sources "${path}/*.h" "${path}/*.cpp")
  foreach(source IN LISTS sources)
    get_filename_component(source_name "${source}" NAME)
    file(READ "${source}" content)
    string(REPLACE ";" "<sc>" content "${content}")
    string(REPLACE "[" "<lb>" content "${content}")
    string(REPLACE "]" "<rb>" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      # Comments may speak of positions.
      string(REGEX REPLACE "//.*$" "" code "${line}")
      if(code MATCHES "${indexed}" OR code MATCHES "${word_at}")
        string(STRIP "${code}" shown)
        string(REPLACE "<lb>" "[" shown "${shown}")
        string(REPLACE "<rb>" "]" shown "${shown}")
        list(APPEND problems "${folder}/${source_name}:${number}: ${shown}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  string(REPLACE "<sc>" ";" text "${text}")
  message(FATAL_ERROR "Frame positions outside wire/ (use the named encoders and decoders of wire/Frames.h):\n  ${text}")
endif()

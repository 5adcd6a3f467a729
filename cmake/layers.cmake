# The layers of the tree: each folder with the folders it may stand on
# (link and include). Every library and program is checked against this
# table when the build is configured (corvane_check_layers), and the
# sources' includes by the test "layers_includes" (cmake/check_layers.py),
# so no edge points up and no circle forms. A test may also stand on a
# higher folder when it installs that folder's implementation of a hook
# (the delivery tests use the notice composer of processing/); no library
# or program may. A new folder is added here before its first target.
set(CORVANE_LAYERS
  "platform:"
  "core/common:platform"
  "tables:platform core/common"
  "core:platform core/common"
  "toolkit:platform core/common core"
  "store:platform core/common tables"
  "protocols:platform core/common core tables store"
  "imap:platform core/common core tables store"
  "automation:platform core/common core tables store"
  "upgrade:platform core/common core tables store protocols"
  "processing:platform core/common core tables store protocols"
  "console:platform core/common core tables store protocols processing toolkit"
  "console/pages:platform core/common core tables store protocols processing toolkit console"
  "console/shell:platform core/common core tables store protocols processing toolkit console console/pages"
  "console/upgrade:platform core/common core tables store protocols processing toolkit console console/pages console/shell upgrade"
  "console/wx:platform core/common core tables store protocols processing toolkit console console/pages console/shell console/upgrade upgrade"
  "app:platform core/common core tables store protocols processing toolkit console console/pages console/shell console/upgrade imap automation upgrade"
  "bench:*"
  "tests/e2e:*"
  "tests/fuzz:*"
  "tests/powerloss:*"
)

# The folder of a source folder: the longest folder of the table that
# contains it ("" when none does).
function(corvane_layer_of dir out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  set(best "")
  foreach(entry IN LISTS CORVANE_LAYERS)
    string(REGEX REPLACE ":.*" "" folder "${entry}")
    string(LENGTH "${folder}" len)
    string(LENGTH "${best}" bestLen)
    if((rel STREQUAL folder OR rel MATCHES "^${folder}/") AND len GREATER bestLen)
      set(best "${folder}")
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(corvane_layer_allows folder dep out)
  set(ok FALSE)
  if(folder STREQUAL dep)
    set(ok TRUE)
  endif()
  foreach(entry IN LISTS CORVANE_LAYERS)
    if(entry MATCHES "^${folder}:(.*)$")
      set(allowed "${CMAKE_MATCH_1}")
      if(allowed STREQUAL "*")
        set(ok TRUE)
      endif()
      string(REPLACE " " ";" allowed "${allowed}")
      if(dep IN_LIST allowed)
        set(ok TRUE)
      endif()
    endif()
  endforeach()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

function(corvane_collect_dirs dir out)
  set(dirs ${dir})
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subs)
    corvane_collect_dirs(${sub} more)
    list(APPEND dirs ${more})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# Fails the configuration on a target that links a library of a folder its
# own folder may not stand on, labels every test (unit or e2e, and its
# folder) and writes the table and the edges for the include test.
function(corvane_check_layers)
  corvane_collect_dirs(${CMAKE_SOURCE_DIR} dirs)
  set(report "")
  foreach(entry IN LISTS CORVANE_LAYERS)
    string(APPEND report "layer ${entry}\n")
  endforeach()
  set(errors "")
  foreach(dir IN LISTS dirs)
    corvane_layer_of(${dir} folder)
    # Labels of a folder reach every test of it, the discovered ones too.
    if(folder STREQUAL "tests/e2e" OR folder STREQUAL "tests/powerloss")
      set_property(DIRECTORY ${dir} PROPERTY LABELS e2e)
    elseif(NOT folder STREQUAL "")
      set_property(DIRECTORY ${dir} PROPERTY LABELS unit ${folder})
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      if(folder STREQUAL "")
        string(APPEND errors "  ${target}: its folder is not in cmake/layers.cmake\n")
        continue()
      endif()
      get_target_property(isTest ${target} CORVANE_TEST)
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT links)
        set(links "")
      endif()
      foreach(link IN LISTS links)
        # Generator expressions name a library inside ("$<LINK_LIBRARY:...,name>").
        string(REGEX REPLACE "^.*[,:]([A-Za-z0-9_]+)>$" "\\1" link "${link}")
        if(NOT TARGET ${link})
          continue()
        endif()
        get_target_property(imported ${link} IMPORTED)
        if(imported)
          continue()
        endif()
        get_target_property(linkDir ${link} SOURCE_DIR)
        corvane_layer_of(${linkDir} linkFolder)
        string(APPEND report "edge ${folder} ${linkFolder} ${target} ${link}\n")
        corvane_layer_allows("${folder}" "${linkFolder}" ok)
        if(NOT ok AND NOT isTest)
          string(APPEND errors "  ${target} (${folder}/) links ${link} (${linkFolder}/)\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${report}")
  if(errors)
    message(FATAL_ERROR "Layers: these edges point up or sideways (see cmake/layers.cmake):\n${errors}")
  endif()
endfunction()

# Installs the build in BUILD_DIR into the scratch folder PREFIX and checks
# what came: the 28 programs in PREFIX/bin, each runnable, and no other file.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
set(programs
  clock_send condition_read currency_send descarga diet_fetch diet_send diet_wipe
  fanout_enter fanout_leave firmware_read footer_send formula_fanout formula_fetch
  formula_send formula_wipe index_fanout item_wipe keymap_fanout keymap_fetch
  keymap_send label_send password_read password_send promo_send scale_setup
  stamp_send tally_fetch tally_wipe)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the install failed (${result}):\n${output}")
endif()

set(expected "")
foreach(program IN LISTS programs)
  list(APPEND expected "bin/${program}")
  if(NOT IS_DIRECTORY "${PREFIX}/bin/${program}" AND EXISTS "${PREFIX}/bin/${program}")
    execute_process(COMMAND test -x "${PREFIX}/bin/${program}" RESULT_VARIABLE notRunnable)
    if(notRunnable)
      message(SEND_ERROR "bin/${program} is not runnable")
    endif()
  endif()
endforeach()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  set(missing ${expected})
  if(installed)
    list(REMOVE_ITEM missing ${installed})
  endif()
  set(extra ${installed})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "the install put in the wrong files\nmissing: ${missing}\nextra: ${extra}")
endif()
file(REMOVE_RECURSE "${PREFIX}")

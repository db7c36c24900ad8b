# A save the real game wrote, read back and written again. Called by ctest (test
# demo_save_rewrite, after demo_run) with -DRESAVE (korvane-resave), -DDEMO_DIR, -DSAVE (a save
# demo_run wrote) and -DWORK_DIR.
# The flight's save (F5) is read into a fresh game and written at once into another slot, and
# that one again into a third: the third must equal the second byte for byte. The first
# rewrite may differ from the game's own save only in what a load drops or marks by design: the
# text database's string objects, which the script state lists but no saved value refers to; the
# marks a load leaves in the second flag word of each engine record it restored (kept until the
# next load); and the sound chunk's owners that waited for a sound when the game was saved, which
# the load wakes (they wait no longer, so the save written names nobody): every other byte of that
# chunk must be the same. The game's own save leaves no chunk empty.
file(REMOVE_RECURSE ${WORK_DIR})
set(saves ${WORK_DIR}/documents/Korvane/VexaNL/save)
file(MAKE_DIRECTORY ${WORK_DIR}/home ${WORK_DIR}/config ${saves})
file(COPY_FILE ${SAVE} ${saves}/Ulnar05.sav)
include(${CMAKE_CURRENT_LIST_DIR}/demo_env.cmake)
demo_headless_env(${WORK_DIR})
set(ENV{KORVANE_FRAME_MS} 20)
unset(ENV{KORVANE_INPUT_SCRIPT})
unset(ENV{KORVANE_AUDIO_CAPTURE})

# Slot 4 (the flight's save) into slot 6, then slot 6 into slot 7.
execute_process(COMMAND ${RESAVE} 4 6 WORKING_DIRECTORY ${DEMO_DIR} TIMEOUT 120
                RESULT_VARIABLE status OUTPUT_VARIABLE first ERROR_VARIABLE err)
message("${first}")
if(NOT first MATCHES "resave: empty chunks:")
  message(FATAL_ERROR "the demo's save did not read back (status ${status})\n${err}")
endif()
if(NOT first MATCHES "resave: empty chunks: none\n")
  message(FATAL_ERROR "a chunk of the demo's save carries nothing; the flight should fill every one")
endif()
# The flight's save task waited for its silent sound: the load wakes it, and only that differs.
if(NOT first MATCHES "resave: chunk \"SFX \" differs only in the [1-9][0-9]* waiting owners the load woke\n")
  message(FATAL_ERROR "the sound chunk of the demo's save, written again, does not differ only in the waiting "
                      "owners the load wakes")
endif()
if(first MATCHES "resave: differing chunks:([^\n]*)")
  set(differing "${CMAKE_MATCH_1}")
  string(REPLACE "\"STOR\"" "" rest "${differing}")
  string(REPLACE "\"B3D \"" "" rest "${rest}")
  string(STRIP "${rest}" rest)
  if(NOT rest STREQUAL "")
    message(FATAL_ERROR "the demo's save written again differs in more than the script strings and "
                        "the engine records' load marks:${differing}")
  endif()
endif()
execute_process(COMMAND ${RESAVE} 6 7 WORKING_DIRECTORY ${DEMO_DIR} TIMEOUT 120
                RESULT_VARIABLE status OUTPUT_VARIABLE second ERROR_VARIABLE err)
message("${second}")
if(NOT status STREQUAL "0" OR NOT second MATCHES "resave: the save written again equals the save read")
  message(FATAL_ERROR "a save read back and written again is not the same bytes (status ${status})\n${err}")
endif()
# Once read back, the game waits for no sound: its save's sound chunk names nobody, and every other
# chunk still carries what the flight's did.
if(NOT second MATCHES "resave: empty chunks: \"SFX \"\n")
  message(FATAL_ERROR "the chunks of the rewritten save that carry nothing changed; update this test")
endif()

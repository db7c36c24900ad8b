# A recording the real game made, replayed while the engine records it again. Called by ctest (test
# demo_rerecord, after demo_run) with -DRERECORD (korvane-rerecord), -DDEMO_DIR, -DRECORDING (the
# recording demo_run's replay of the sector stretch made, without ".rec") and -DWORK_DIR.
# The game starts in the demo folder (its data) with its user folders and both recordings in
# WORK_DIR; the second recording must equal the first, frame for frame, but for the handles the
# replay gives what it makes, the head's clock, the last frame, which the replay reads together
# with the end record, and the few values a replay cannot carry by its own rules, each counted in
# the output (see tools/recordings/rerecord.cpp).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/home ${WORK_DIR}/config ${WORK_DIR}/documents)
file(COPY_FILE ${RECORDING}.rec ${WORK_DIR}/first.rec)
include(${CMAKE_CURRENT_LIST_DIR}/demo_env.cmake)
demo_headless_env(${WORK_DIR})
unset(ENV{KORVANE_INPUT_SCRIPT})
unset(ENV{KORVANE_AUDIO_CAPTURE})
execute_process(COMMAND ${RERECORD} ${WORK_DIR}/first ${WORK_DIR}/second WORKING_DIRECTORY ${DEMO_DIR} TIMEOUT 120
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT status STREQUAL "0" OR NOT out MATCHES "rerecord: [0-9]+ records in [0-9]+ frames are the same")
  message(FATAL_ERROR "the demo's recording, replayed and recorded again, is not the same stream (status ${status})\n${err}")
endif()
# The sector fight: the replay must have played frames with scenes and instances in them.
if(NOT out MATCHES "rerecord: ([0-9]+) frames replayed" OR CMAKE_MATCH_1 LESS 20)
  message(FATAL_ERROR "the demo's recording held fewer than 20 frames")
endif()
if(NOT out MATCHES "records in [0-9]+ frames are the same; [1-9][0-9]* scenes, [1-9][0-9]* instances")
  message(FATAL_ERROR "the demo's recording held no scene or no instance")
endif()

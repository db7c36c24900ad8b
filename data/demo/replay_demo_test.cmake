# The second process of the demo's sector stretch (test demo_replay, after demo_run): it reads the
# save the run wrote in the sector stretch ("-faststart" makes the story do so at once) and plays
# the same frames: its second save must equal the one the run wrote, byte for byte, and its log
# the one the run wrote after its load. Called by ctest with -DKORVANE, -DDEMO_DIR and -DWORK_DIR
# (demo_run's work folder).
include(${CMAKE_CURRENT_LIST_DIR}/demo_env.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/demo_report.cmake)
# The run's bounds: a fixed frame step, so the replay plays the same frames on any machine.
set(ENV{KORVANE_MAX_FRAMES} 5000)
set(ENV{KORVANE_FRAME_MS} 20)
set(sector_save1 Ulnar02.sav)
set(sector_save2 Ulnar03.sav)
file(GLOB_RECURSE reports ${WORK_DIR}/documents/*/demo-report.txt)
if(NOT reports)
  message(FATAL_ERROR "demo_run left no report in ${WORK_DIR}")
endif()
list(GET reports 0 report)
file(READ ${report} text)
stretch_events("${text}" Sector "demo: Save read back" after_load)
set(saves_dir ${WORK_DIR}/documents/Korvane/VexaNL/save)
set(replay ${WORK_DIR}/replay)
file(REMOVE_RECURSE ${replay})
file(MAKE_DIRECTORY ${replay}/home ${replay}/config ${replay}/documents/Korvane/VexaNL/save)
file(COPY ${saves_dir}/${sector_save1} DESTINATION ${replay}/documents/Korvane/VexaNL/save)
demo_headless_env(${replay})
# The replay hears no scripted input and captures no audio: the run's input came long before its save.
unset(ENV{KORVANE_INPUT_SCRIPT})
unset(ENV{KORVANE_AUDIO_CAPTURE})
# The fast start's text names the recording the replay makes of the frames it plays (relative to
# the game's folder, in this run's own folder): test demo_rerecord replays it.
file(RELATIVE_PATH recording ${DEMO_DIR} ${replay}/vexasector)
execute_process(COMMAND ${KORVANE} -faststart ${recording} WORKING_DIRECTORY ${DEMO_DIR} TIMEOUT 450
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${replay}/documents/Korvane/VexaNL/demo-report.txt replay_text)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the replay ended with status ${status}\n${out}${err}${replay_text}")
endif()
stretch_events("${replay_text}" Sector "demo: Save read back" replayed)
if(NOT replayed STREQUAL after_load)
  message(FATAL_ERROR "the replay's events differ from the run's after its load:\n"
                      "run:\n${after_load}\nreplay:\n${replayed}")
endif()
file(SHA256 ${saves_dir}/${sector_save2} run_hash)
file(SHA256 ${replay}/documents/Korvane/VexaNL/save/${sector_save2} replay_hash)
if(NOT run_hash STREQUAL replay_hash)
  message(FATAL_ERROR "the replay's save ${sector_save2} differs from the run's: the game does not replay "
                      "exactly from a save")
endif()
if(NOT EXISTS ${replay}/vexasector.rec)
  message(FATAL_ERROR "the replay made no recording ${replay}/vexasector.rec")
endif()
string(REGEX MATCHALL "demo: Sector: frame" counted "${after_load}")
list(LENGTH counted event_count)
message("sector stretch: ${event_count} events in the 30 frames after the load, the same in a second process "
        "read back from the same save; the second saves are equal")

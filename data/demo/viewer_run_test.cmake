# The body viewer run: the built game started as a user starts a viewer ("-body 1", the demo's
# cube), headless, with the user's folders in a fresh WORK_DIR and the fixed frame step, so the
# frame statistics line reads "50 fps". The intro story's class 104 shows the body and captures
# its third frame, which must match golden/viewer_body.png as a whole (the tolerance of
# shot_compare.py) and, strictly, where the statistics lines stand at its top left: the frame
# line up to its figures of memory, and the quality line's "AQC:" (the figures after them vary
# with what the engine allocated, a few pixels of the whole). Called by ctest (test
# demo_viewer_run) with -DKORVANE, -DDEMO_DIR, -DPYTHON, -DCOMPARE, -DGOLDEN_DIR and -DWORK_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/home ${WORK_DIR}/documents ${WORK_DIR}/config)
include(${CMAKE_CURRENT_LIST_DIR}/demo_env.cmake)
demo_headless_env(${WORK_DIR})
set(ENV{KORVANE_MAX_FRAMES} 200)
set(ENV{KORVANE_FRAME_MS} 20)
execute_process(COMMAND ${KORVANE} -body 1 WORKING_DIRECTORY ${DEMO_DIR} TIMEOUT 120
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the body viewer ended with status ${status}\n${out}${err}")
endif()
file(READ ${WORK_DIR}/documents/Korvane/VexaNL/demo-report.txt text)
if(NOT text MATCHES "demo: body viewer Init\\(1\\)\n")
  message(FATAL_ERROR "the viewer's report lacks its start line:\n${text}")
endif()
set(shot ${WORK_DIR}/documents/Korvane/VexaNL/screenshots/vexascreen00001.bmp)
if(NOT EXISTS ${shot})
  message(FATAL_ERROR "the body viewer captured no frame\n${out}${err}")
endif()
set(golden ${GOLDEN_DIR}/viewer_body.png)
# The frame line's fixed start ("50 fps, Warp: 100% (real 100%), ") and the quality line's label.
foreach(region IN ITEMS "" "--region 0,0,225,18" "--region 0,18,33,18")
  separate_arguments(arguments UNIX_COMMAND "${region}")
  execute_process(COMMAND ${PYTHON} ${COMPARE} ${arguments} ${shot} ${golden}
                  RESULT_VARIABLE compared OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT compared STREQUAL "0")
    message(FATAL_ERROR "${out}${err}After an intended change of the picture, make the golden again with\n"
                        "  ${PYTHON} ${COMPARE} --update ${shot} ${golden}")
  endif()
  message("${out}")
endforeach()

# Runs the built game on the built demo data, headless, with the user's folders in a fresh
# WORK_DIR, and checks the exit status, the save in the documents folder and the report the
# demo's stories write there ("demo-report.txt"), line by line in the order the game reaches
# them. Called by ctest (test demo_run) with -DKORVANE, -DDEMO_DIR and -DWORK_DIR; with -DPYTHON,
# -DCOMPARE (tools/images/shot_compare.py) and -DGOLDEN_DIR it also compares the screenshots the
# story captured with the golden pictures of the same number.
# With -DSAVE_BLOCKED=1 (test demo_failed_save) a file named "save" stands where the save folder
# goes: the run must end with a status other than 0 and its report must say why.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/home ${WORK_DIR}/documents ${WORK_DIR}/config)
if(SAVE_BLOCKED)
  file(MAKE_DIRECTORY ${WORK_DIR}/documents/Korvane/VexaNL)
  file(WRITE ${WORK_DIR}/documents/Korvane/VexaNL/save "not a folder")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/demo_env.cmake)
demo_headless_env(${WORK_DIR})
# The story ends the run itself after some tens of frames; the bound only stops a demo that hangs.
set(ENV{KORVANE_MAX_FRAMES} 5000)
# The cockpit stretch: the run's audio is captured through the loopback device, and an input
# script holds A for two frames, then turns the wheel once away (frames counted from the start of
# the process; the story's frames begin after the launcher's and the intro's).
# The flight stretch, which begins at about frame 230, flies on the keys and the mouse from frame
# 310: the left arrow (80) and six mouse motions to the left turn the ship toward the station and
# the up arrow (82) pushes its nose down onto it; W (26) speeds up; Space (44), held for 30 frames,
# fires with no target picked yet, so the bolts aim as far ahead as they reach, along the
# crosshair, and the aim's fixed spread turns them by little; then T (SDL scancode 23) picks the
# nearest target, the station; F5 (62) saves and F9 (66) reads the save back; Esc (41) ends the
# flight.
set(audio_capture ${WORK_DIR}/audio.raw)
set(ENV{KORVANE_AUDIO_CAPTURE} ${audio_capture})
file(WRITE ${WORK_DIR}/input.txt "# the demo's input: A held for two frames, then one wheel notch away\n"
                                 "14 key 4 1\n16 key 4 0\n20 wheel 1\n"
                                 "# the flight: turn, pitch, speed up, fire ahead, target, save, load, end\n"
                                 "310 key 80 1\n330 key 80 0\n"
                                 "331 mouse -8 0\n332 mouse -8 0\n333 mouse -8 0\n334 mouse -8 0\n"
                                 "335 mouse -8 0\n336 mouse -8 0\n340 key 82 1\n350 key 82 0\n"
                                 "370 key 26 1\n385 key 44 1\n400 key 26 0\n415 key 44 0\n416 key 23 1\n418 key 23 0\n"
                                 "420 key 62 1\n422 key 62 0\n440 key 66 1\n442 key 66 0\n"
                                 "520 key 41 1\n522 key 41 0\n")
set(ENV{KORVANE_INPUT_SCRIPT} ${WORK_DIR}/input.txt)
# Every frame takes 20 ms of game time, so the run replays the same frames on any machine.
set(ENV{KORVANE_FRAME_MS} 20)

# The bound only stops a demo that hangs: the test's own limit is what a slow machine meets first.
execute_process(COMMAND ${KORVANE} WORKING_DIRECTORY ${DEMO_DIR} TIMEOUT 450
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(SAVE_BLOCKED)
  if(status STREQUAL "0")
    message(FATAL_ERROR "the demo ended with status 0 although its save could not be written\n${out}${err}")
  endif()
  file(READ ${WORK_DIR}/documents/Korvane/VexaNL/demo-report.txt text)
  message("${text}")
  foreach(line IN ITEMS "demo: Game saved in slot 1 at frame [1-9][0-9]*, result 0\\.\n"
                        "demo: The save could not be written \\(result 0\\)")
    if(NOT text MATCHES "${line}")
      message(FATAL_ERROR "the demo's report lacks a line matching: ${line}")
    endif()
  endforeach()
  return()
endif()
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the demo ended with status ${status}\n${out}${err}")
endif()
# The demo's data is whole: a clean run names no missing or damaged file on standard error.
if(NOT err STREQUAL "")
  message(FATAL_ERROR "the demo wrote to standard error, its data is not whole:\n${err}")
endif()
# The pictures the story captured.
set(shots ${WORK_DIR}/documents/Korvane/VexaNL/screenshots)
file(GLOB_RECURSE reports ${WORK_DIR}/documents/*/demo-report.txt)
if(NOT reports)
  message(FATAL_ERROR "the demo wrote no report into the documents folder\n${out}${err}")
endif()
list(GET reports 0 report)
file(READ ${report} text)
message("${text}")

# Counts vary with the machine; on a busy one the timer may even wake before the first frame.
set(expected
  "demo: configuration read, language 44\n"
  "demo: intro Init\\(8300\\)\n"
  "demo: Welcome to the Korvane demo\\.\n"
  "demo: Willkommen zur Korvane-Demo\\.\n"
  "demo: The story matches its signature\\.\n"
  "demo: Scene built through the engine natives: two cameras\\.\n"
  "demo: A cockpit with its sector camera, carried by the player's ship, tracks the second ship\\.\n"
  "demo: Input\\(97\\)\n"
  "demo: TranslateKey\\(97\\)\n"
  "demo: TranslateKey\\(97\\)\n"
  "demo: Input\\(8289\\)\n"
  "demo: TranslateKey\\(8486\\)\n"
  "demo: Input\\(8486\\)\n"
  "demo: A ship of the demo's type flew its SA_MovePos order; its task woke with 1\\.\n"
  "demo: Timer woke after [0-9]+ ms of game time, at frame [0-9]+\\.\n"
  "demo: Game saved in slot 1 at frame [1-9][0-9]*, result 1\\.\n"
  "demo: Save read back: [1-9][0-9]* frames and [1-9][0-9]* events restored\\.\n"
  "demo: Demo finished: [1-9][0-9]* frames, [1-9][0-9]* events raised, save written and read back\\.\n")
# Each pattern of the list must match a line of the report after the line the one before matched.
function(expect_in_order text what)
  set(rest "${text}")
  foreach(line IN LISTS ARGN)
    string(REGEX MATCH "${line}.*" found "${rest}")
    if(NOT found)
      message(FATAL_ERROR "the demo's report lacks (in this order) ${what} matching: ${line}")
    endif()
    string(REGEX REPLACE "^${line}" "" rest "${found}")
  endforeach()
endfunction()
expect_in_order("${text}" "a line" ${expected})

# The sound of the cockpit stretch ends while the input is played, in an order that depends on
# the frame rate: its line is looked for on its own. The task wakes after the sample's 250 ms.
set(sound_line "demo: Sound 100 played; its task woke with 1 after (2[5-9][0-9]|[3-9][0-9][0-9]) ms of game time\\.\n")
if(NOT text MATCHES "${sound_line}")
  message(FATAL_ERROR "the demo's report lacks a line matching: ${sound_line}")
endif()

file(GLOB_RECURSE saves ${WORK_DIR}/documents/*.sav)
if(NOT saves)
  message(FATAL_ERROR "the demo wrote no save into the documents folder")
endif()

# Compares one captured screenshot with a reference picture (PNG). A golden (the default) names the
# command that makes it again after an intended change; WHAT names a frame the same run drew
# instead, for checks where a difference is a fault, never an update.
function(compare_shot shot reference)
  cmake_parse_arguments(arg "" "TOLERANCE;WHAT" "" ${ARGN})
  if(NOT EXISTS ${shot})
    message(FATAL_ERROR "the demo captured no screenshot ${shot}")
  endif()
  set(tolerance)
  if(arg_TOLERANCE)
    set(tolerance --tolerance ${arg_TOLERANCE})
  endif()
  execute_process(COMMAND ${PYTHON} ${COMPARE} ${tolerance} ${shot} ${reference}
                  RESULT_VARIABLE compared OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT compared STREQUAL "0")
    if(arg_WHAT)
      message(FATAL_ERROR "${arg_WHAT}:\n${out}${err}")
    endif()
    message(FATAL_ERROR "${out}${err}After an intended change of the picture, make the golden again with\n"
                        "  ${PYTHON} ${COMPARE} --update ${shot} ${reference}")
  endif()
  message("${out}")
endfunction()

if(GOLDEN_DIR)
  # The story captures one frame; each numbered screenshot has its golden picture.
  compare_shot(${shots}/vexascreen00001.bmp ${GOLDEN_DIR}/vexascreen00001.png)
  # The first frame after the load shows the scene the save restored: it must match the frame the
  # same run drew before the save, with the same tolerance.
  # The cockpit and sector stretches capture one frame each between the two, so the frame after the
  # load is the fourth.
  set(restored_shot 00004)
  get_filename_component(image_tools ${COMPARE} DIRECTORY)
  execute_process(COMMAND ${PYTHON} ${image_tools}/bmp_to_png.py ${shots}/vexascreen00001.bmp
                  RESULT_VARIABLE converted OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT converted STREQUAL "0")
    message(FATAL_ERROR "the frame before the save could not be converted: ${err}")
  endif()
  compare_shot(${shots}/vexascreen${restored_shot}.bmp ${shots}/vexascreen00001.png
               WHAT "the frame after the load differs from the frame before the save")
endif()

# The cockpit stretch: its HUD frame (crosshair and brackets over the 3D view) against its golden
# picture, every channel within +-8 on at least 99.5 % of the pixels.
if(GOLDEN_DIR)
  set(cockpit_shot 00002)
  compare_shot(${shots}/vexascreen${cockpit_shot}.bmp
               ${GOLDEN_DIR}/hud.png TOLERANCE 8)
endif()
# The captured audio, each tone at its own pitch (+-2 Hz) and each side within 2 % of its level:
# the generated tones have amplitude 8000, and a play at full volume and effects volume 255 lowers
# them by -1036 hundredths of a decibel, the master volume by a further -6; pan 64 takes 16 more off
# the right side. Sound 100 (440 Hz) and the tracked ship's own sound (550 Hz, its object is in no
# scene, so no listener places it) play centred; the hull hit (660 Hz) is played unpositioned;
# sound 104 (770 Hz) stands ahead and to the left of its listener at its range: full volume at pan
# 42, which takes 3448 off the right side. The music (990 Hz, the MP3's decoded amplitude) streams
# at music volume 215 (-801) and the master volume, alike on both sides.
if(AUDIO_CHECK)
  file(READ ${MUSIC_LEVEL} music_level)
  string(STRIP "${music_level}" music_level)
  execute_process(COMMAND ${PYTHON} ${AUDIO_CHECK} ${audio_capture} --hertz-tolerance 2
                          --tone "sound 100" 440 8000 -1042 -1058 0.02
                          --tone "the ship's own sound" 550 8000 -1042 -1058 0.02
                          --tone "the hull hit" 660 8000 -1042 -1058 0.02
                          --tone "sound 104 on the left" 770 8000 -1042 -4490 0.02
                          --tone "the music" 990 ${music_level} -807 -807 0.02
                  RESULT_VARIABLE checked OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT checked STREQUAL "0")
    message(FATAL_ERROR "the captured audio does not hold the story's sounds as played:\n${out}${err}")
  endif()
  message("${out}")
endif()
# The sector stretch (vexastory/40_sector.asm): the universe it built, and the events it logged
# in the 30 frames after the save, before the load and again after it, line for line (the frame
# captured after the load takes no extra game time under the fixed step). Then a second process
# reads the same save back ("-faststart" makes the story do so at once) and plays the same
# frames: its second save must equal the one this run wrote, byte for byte, and its log the one
# this run wrote after its load.
set(sector_fight_shot 00003)
# The fight's frame (its own camera in the first sector, lit by the sector's sun, 450 ms after the
# first attacker fired on the guard, after the shot met it), drawn under the fixed frame
# step and the fixed seed: the tolerance of shot_compare.py.
if(GOLDEN_DIR)
  compare_shot(${shots}/vexascreen${sector_fight_shot}.bmp
               ${GOLDEN_DIR}/sector_fight.png)
endif()
foreach(line IN ITEMS "demo: Sector: frame [0-9]+: UseAmmunition of ware 1, [0-9]+ left\\.\n"
                      # the shot met the guard's hull: found by the contact test on their shapes
                      "demo: Sector: frame [0-9]+: AttackedBy: ship [1-9][0-9]* hit it with shot [1-9][0-9]*\\.\n"
                      "demo: Sector: frame [0-9]+: MissileLaunched, subtype 0 \\(0\\)\\.\n"
                      "demo: Sector: frame [0-9]+: MissileAlert, missile [0-9]+ from shooter [0-9]+\\.\n"
                      # the decoupling: a main ship and a wing held at it; the main ship goes
                      "demo: Sector: frame [0-9]+: CreateDecoupleShip, ship [1-9][0-9]* \\(main ship 0\\)\\.\n"
                      "demo: Sector: frame [0-9]+: CreateDecoupleShip, ship [1-9][0-9]* \\(main ship [1-9][0-9]*\\)\\.\n"
                      "demo: Sector: frame [0-9]+: the decoupled ship [1-9][0-9]* is held at main ship [1-9][0-9]*; the main ship is shot down\\.\n"
                      "demo: Sector: frame [0-9]+: SelfDestruct, reason 19 \\(0\\)\\.\n")
  if(NOT text MATCHES "${line}")
    message(FATAL_ERROR "the demo's report lacks the sector stretch's line matching: ${line}")
  endif()
endforeach()
if(NOT text MATCHES "demo: Sector: universe imported from types\\\\Universe\\.xml: 3 sectors, 18 objects in them, 6 gates\\.\n")
  message(FATAL_ERROR "the demo's report lacks the universe the sector stretch built")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/demo_report.cmake)
stretch_events("${text}" Sector "demo: Game saved in slot 1" before_load)
stretch_events("${text}" Sector "demo: Save read back" after_load)
if(NOT before_load)
  message(FATAL_ERROR "the sector stretch logged no event in the 30 frames after the save")
endif()
# The defender's docking order runs across the save and ends in the logged frames, done (1).
if(NOT before_load MATCHES "demo: Sector: frame [0-9]+: a defender's docking order ended with 1 \\(station [0-9]+\\)\\.\n")
  message(FATAL_ERROR "the defender did not dock in the 30 frames after the save:\n${before_load}")
endif()
# The game read back from the save goes on exactly as the saved one did: the same events in the
# same frames.
if(NOT before_load STREQUAL after_load)
  message(FATAL_ERROR "the events after the load differ from the events after the save:\n"
                      "after the save:\n${before_load}\nafter the load:\n${after_load}")
endif()
if(NOT text MATCHES "demo: Game saved in slot 2 at frame [0-9]+, result 1\\.\n")
  message(FATAL_ERROR "the restored game did not save again in slot 2")
endif()
# The scene stretch (vexastory/20_scene.asm), the last: take time 1 s, take time 2 s just before
# its save (slot 3), the first frame after that save was read back (the same take time), the
# frame after the take's end and one half a second later, where only the station's beacon (a
# flipbook, scrolling stripes and a blinking light) has changed. Its goldens are named by what
# they show, not by shot number.
set(scene_shot_1s 00005)
set(scene_shot_before_save 00006)
set(scene_shot_after_load 00007)
set(scene_shot_end 00008)
set(scene_shot_later 00009)
foreach(line IN ITEMS
    "demo: Scene stretch: station, ship, planet, two lights and a 3D text built; the take of cut 3 starts\\.\n"
    "demo: Game saved in slot 3 at frame [0-9]+, result 1\\.\n"
    "demo: The take of cut 3 played to its end; its task woke with 1\\.\n"
    "demo: Scene stretch finished: [^\n]*\n")
  if(NOT text MATCHES "${line}")
    message(FATAL_ERROR "the demo's report lacks the scene stretch's line matching: ${line}")
  endif()
endforeach()
if(GOLDEN_DIR)
  foreach(pair IN ITEMS "${scene_shot_1s}:take1s" "${scene_shot_before_save}:take2s" "${scene_shot_end}:end"
                        "${scene_shot_later}:end_later")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 number)
    list(GET pair 1 name)
    compare_shot(${shots}/vexascreen${number}.bmp ${GOLDEN_DIR}/vexascene_${name}.png)
  endforeach()
  # The take, its camera and every instance (the 3D text's characters too) come back from the
  # "B3D " section: the same tolerance as every golden.
  compare_shot(${shots}/vexascreen${scene_shot_after_load}.bmp ${GOLDEN_DIR}/vexascene_take2s.png
               WHAT "the frame after the mid-take load differs from the one before the save")
  # Half a second after the take's end the beacon's texture animations have moved on: the same
  # run's two frames must differ, whatever the goldens were made from.
  execute_process(COMMAND ${PYTHON} ${image_tools}/bmp_to_png.py ${shots}/vexascreen${scene_shot_end}.bmp
                  RESULT_VARIABLE converted OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT converted STREQUAL "0")
    message(FATAL_ERROR "the frame after the take's end could not be converted: ${err}")
  endif()
  execute_process(COMMAND ${PYTHON} ${COMPARE} ${shots}/vexascreen${scene_shot_later}.bmp
                          ${shots}/vexascreen${scene_shot_end}.png
                  RESULT_VARIABLE compared OUTPUT_QUIET ERROR_QUIET)
  if(compared STREQUAL "0")
    message(FATAL_ERROR "the beacon's texture animations did not move in the half second after the take's end")
  endif()
endif()
# The flight stretch (vexastory/50_flight.asm), after the show: the player's ship in the first
# sector, flown by the engine's steering from the input script above through the cockpit in
# control. Its heading and speed before and after the scripted turn and thrust, the target the T
# key picked (the station), the flight's save and load, and the laser's hits on that target.
set(flight_shot_before 00010)
set(flight_shot_firing 00011)
set(flight_shot_after 00012)
set(flight_lines
  "demo: Flight: the player's ship [0-9]+ is handed over in the first sector, its cockpit in control, the station ([0-9]+) near on the left\\.\n"
  "demo: Flight: nobody is at the controls: the flight ends at the input's Esc or after 10000 ms\\.\n"
  "demo: Flight: before the turn: heading 0, 0, 0; speed 0\\.\n"
  "demo: Flight: frame [0-9]+: the ship's target is now [0-9]+\\.\n"
  "demo: Game saved in slot 4 at frame [0-9]+, result 1\\.\n"
  "demo: Flight: the save of the flight was read back; its cockpit is built again; fly on\\.\n"
  "demo: Flight: after the turn and the thrust: heading [0-9]+, [0-9]+, [0-9]+; speed [0-9]+\\.\n"
  "demo: Flight: the ship's laser fired [0-9]+ shots; [0-9]+ of them hit\\.\n"
  "demo: Flight finished: the demo ends\\.\n")
expect_in_order("${text}" "the flight stretch's line" ${flight_lines})
# The 16 frames after the flight's save, before the F9 comes, and the same frames of the game read
# back from it: line for line the same ship and station, the same hits and the same random waits,
# so no state the flight runs on (the hit station's flash, which the HUD's icon shake draws random
# numbers for, among it) is lost on the way through the save.
# (The save's silent sound is left out: its task, waiting in the save, wakes at once in the game
# read back from it.)
stretch_events("${text}" Flight "demo: Game saved in slot 4" flight_before_load)
stretch_events("${text}" Flight "demo: Flight: the save of the flight was read back" flight_after_load)
set(logged_lines "demo: Flight: frame [0-9]+( after the save|: a random wait)[^\n]*\n")
string(REGEX MATCHALL "${logged_lines}" flight_before_load "${flight_before_load}")
string(REGEX MATCHALL "${logged_lines}" flight_after_load "${flight_after_load}")
string(REGEX MATCHALL "demo: Flight: frame [0-9]+ after the save: " logged "${flight_before_load}")
list(LENGTH logged logged_count)
if(NOT logged_count EQUAL 16 OR NOT flight_before_load MATCHES "a random wait ended")
  message(FATAL_ERROR "the flight did not log its 16 frames and random waits after its save:\n${flight_before_load}")
endif()
if(NOT flight_before_load STREQUAL flight_after_load)
  message(FATAL_ERROR "the flight's frames after the load differ from those after the save:\n"
                      "after the save:\n${flight_before_load}\nafter the load:\n${flight_after_load}")
endif()
string(REGEX MATCH "the station ([0-9]+) near on the left" found "${text}")
set(station ${CMAKE_MATCH_1})
string(REGEX MATCH "the ship's target is now ([0-9]+)\\." found "${text}")
if(NOT CMAKE_MATCH_1 STREQUAL station)
  message(FATAL_ERROR "the T key picked ${CMAKE_MATCH_1} as the target, not the station ${station}")
endif()
# The left arrow and the mouse turn the ship to the left (a positive first angle below a quarter
# turn), the up arrow pushes its nose down (the second angle wraps below a full turn), and W leaves
# it flying.
string(REGEX MATCH "after the turn and the thrust: heading ([0-9]+), ([0-9]+), ([0-9]+); speed ([0-9]+)\\." found
       "${text}")
if(NOT (CMAKE_MATCH_1 GREATER 0 AND CMAKE_MATCH_1 LESS 16384 AND CMAKE_MATCH_2 GREATER 49152 AND
        CMAKE_MATCH_4 GREATER 0))
  message(FATAL_ERROR "the ship did not turn left, pitch down and fly: ${found}")
endif()
# The laser's shots along the crosshair hit the station under it: the station's receiver heard
# "AttackedBy" from the player's ship, and the universe counted the hits of the player's shots.
if(NOT text MATCHES "demo: Flight: frame [0-9]+: the laser shot [0-9]+ of the player's ship hit its target ${station}\\.\n")
  message(FATAL_ERROR "the report lacks the line that a laser shot of the player's ship hit the station ${station}")
endif()
string(REGEX MATCH "the ship's laser fired ([0-9]+) shots; ([0-9]+) of them hit" found "${text}")
if(NOT (CMAKE_MATCH_1 GREATER 0 AND CMAKE_MATCH_2 GREATER 0))
  message(FATAL_ERROR "the ship's laser fired or hit nothing: ${found}")
endif()
# Space is held for 30 frames of 20 ms and the laser reloads in 100 ms: a shot every fifth frame,
# never one a frame (which fills the view with bolts).
if(CMAKE_MATCH_1 GREATER 8)
  message(FATAL_ERROR "the ship's laser fired faster than it reloads: ${found}")
endif()
# After the HUD tour the first sector plays a take of cut 7; the sector's script (the ship's
# receiver) hears the note of the take's own marker as "CutEvent", and its "frame" events, before
# the take ends and its task wakes.
expect_in_order("${text}" "the take's cut event line"
  "demo: Flight: frame [0-9]+: CutEvent\\(beacon lit, 0\\) from the first sector's take\\.\n"
  "demo: Flight: frame [0-9]+: the first sector's take of cut 7 ended \\(its task woke with 1\\) after [1-9][0-9]* frame cut events\\.\n"
  "demo: Flight finished: the demo ends\\.\n")
# The cockpit view two frames into the flight (the station at the left edge, the HUD's crosshair
# and brackets at the centre) and after the turn (the station under the crosshair): the tolerance
# of shot_compare.py.
if(GOLDEN_DIR)
  compare_shot(${shots}/vexascreen${flight_shot_before}.bmp ${GOLDEN_DIR}/flight_before_turn.png)
  # Half a second into the held Space: the laser's bolts, thin red streaks from the gun on the
  # right wing, slant up from the lower right onto the crosshair on the station's face.
  compare_shot(${shots}/vexascreen${flight_shot_firing}.bmp ${GOLDEN_DIR}/flight_firing.png)
  compare_shot(${shots}/vexascreen${flight_shot_after}.bmp ${GOLDEN_DIR}/flight_after_turn.png)
endif()

# The flight's HUD tour (vexastory/50_flight_hud.asm), once the flight's last view is captured: the
# cockpit shows its instruments one group a frame. The tooltip, shown every frame with a delay,
# stands framed below and right of the centre once the delay has passed: the tolerance of
# shot_compare.py.
set(hud_tooltip_shot 00013)
if(NOT text MATCHES "demo: Flight HUD: frame [0-9]+: the tooltip shows after its delay \\(visible 1\\)\\.\n")
  message(FATAL_ERROR "the report lacks the HUD tour's line that the tooltip shows after its delay")
endif()
if(GOLDEN_DIR)
  compare_shot(${shots}/vexascreen${hud_tooltip_shot}.bmp
               ${GOLDEN_DIR}/hud_tooltip.png)
endif()
# Then the displays: the radar's plate in the cockpit's interior (its range three times the
# target's distance, its contacts as symbols on stems, the station's square among them) and the
# status read-out's three tiles beside the target, its distance in the hostile colour once the
# station turned hostile, whose being in the laser's reach raised "NotifyIntoLaserRange": the
# tolerance of shot_compare.py.
set(hud_displays_shot 00014)
expect_in_order("${text}" "the HUD tour's displays line"
  "demo: Flight HUD: frame [0-9]+: NotifyIntoLaserRange\\.\n"
  "demo: Flight HUD: frame [0-9]+: the radar \\(range [1-9][0-9]*\\) and the status read-out show \\(hostile target 1\\)\\.\n")
if(GOLDEN_DIR)
  compare_shot(${shots}/vexascreen${hud_displays_shot}.bmp
               ${GOLDEN_DIR}/hud_displays.png)
endif()
# Then the message panel (its three bodies stood by the open cut in the cockpit, below and right of
# the view) with a message that wraps over two lines, and after it closed, the same panel as the
# navigation map: the sector's range rings around its objects: the tolerance of shot_compare.py.
set(hud_message_shot 00015)
set(hud_nav_map_shot 00016)
expect_in_order("${text}" "the HUD tour's panel line"
  "demo: Flight HUD: frame [0-9]+: the message panel shows its message\\.\n"
  "demo: Flight HUD: frame [0-9]+: the nav map shows the sector\\.\n")
if(GOLDEN_DIR)
  compare_shot(${shots}/vexascreen${hud_message_shot}.bmp
               ${GOLDEN_DIR}/hud_message.png)
  compare_shot(${shots}/vexascreen${hud_nav_map_shot}.bmp
               ${GOLDEN_DIR}/hud_nav_map.png)
endif()
# Last the galaxy map, in a scene of its own over the cockpit's view: the universe's three sectors
# as discs laid out by the map's cut (the player's amber, its two neighbours blue), each named
# through "WriteGalaxyMapSectorName" at its label's screen point below it, and the gates the story
# laid into the galaxy grid as green discs midway between them: the tolerance of shot_compare.py.
set(hud_galaxy_map_shot 00017)
expect_in_order("${text}" "the HUD tour's galaxy map line"
  "demo: Flight HUD: the galaxy map names sector 0-0 at [0-9]+, [0-9]+\\.\n"
  "demo: Flight HUD: the galaxy map names sector 0-1 at [0-9]+, [0-9]+\\.\n"
  "demo: Flight HUD: the galaxy map names sector 1-0 at [0-9]+, [0-9]+\\.\n"
  "demo: Flight HUD: frame [0-9]+: the galaxy map shows the universe's sectors\\.\n")
if(GOLDEN_DIR)
  compare_shot(${shots}/vexascreen${hud_galaxy_map_shot}.bmp
               ${GOLDEN_DIR}/hud_galaxy_map.png)
endif()
# Then the space dust: a scene of its own that INS_InitDustScene fills with stardust, seen by the
# cockpit's dust camera between the sector's view and the cockpit's; the HUD step keeps the camera
# in the repeating dust cube and shows the share of the stardust the sector's background asks for,
# in its stardust colour: the tolerance of shot_compare.py.
set(hud_dust_shot 00018)
if(NOT text MATCHES "demo: Flight HUD: frame [0-9]+: the space dust streams past the cockpit\\.\n")
  message(FATAL_ERROR "the report lacks the HUD tour's line that the space dust shows")
endif()
if(GOLDEN_DIR)
  compare_shot(${shots}/vexascreen${hud_dust_shot}.bmp
               ${GOLDEN_DIR}/hud_dust.png)
endif()

; The flight stretch of the demo story, after the show: the player's ship is handed over. A ship of
; the demo's type with an armed laser, in the first sector of the universe the sector stretch
; imported, becomes the universe's player object; a cockpit carried by it and following it shows
; the sector through a sector camera of its own, with the HUD's crosshair and target brackets over
; it, and becomes the GUI master's active control cockpit. From then on the engine steers the ship
; itself from the keyboard, the mouse and the joystick; the story only says what the keys mean:
; "TranslateKey" answers held keys with the steering actions (turn, roll, strafe, speed), and
; "Input" fires the laser at the ship's target, picks the next target, saves (F5), loads (F9) and
; ends the flight (Esc). The ship starts near the sector's station, which lies on its left to be
; turned to, picked as the target and shot at; the hits on it are logged through a receiver of the
; sector stretch's kind (class 152, which also hears "AttackedBy").
;
; With a person at the controls (Wilo_IsInteractive) the flight lasts until Esc or until the window
; is closed. Otherwise (headless, or the input played from a script) it ends at the scripted Esc,
; or by itself after 10000 ms of game time (the flight's task counts them).
;
; Globals G60-G79 (reserved in vexastory.asm):
;   G60 phase: 0 not begun, 1 flying, 2 Esc heard (the flight's task finishes), 3 done: the next
;       frame ends the demo, 4 ended
;   G61 the cockpit   G62 the player's ship   G63 the cockpit's sector camera
;   G65 1 when a person flies   G66 ms flown, as the flight's task counts them
;   G67 the station's event receiver (class 152)   G68 1 once a save of the flight (slot 4) exists
;   G69 the first sector's space scene   G70 the ship's event receiver (class 152)
;   G71 1 once a load of the flight's save is asked for
;   G64, G72 what the flight's save carries beside the ship (55_save_content.asm)
;   G77 the frames the fire key has been held in a row (the view is captured half a second in)
;   G78 the take the first sector plays after the HUD tour (its cut's events reach G70)
;   G80 the frame of the flight's save (52_flight_reload_check.asm)

.class 152 super=151
.field int 0         ; M2 the object whose events it hears
.field int 0         ; M3 the player's ship, whose shots it reports
.field int 0         ; M4 the hits it heard
.field int 0         ; M5 the "frame" cut events it heard
.method AttackedBy flight_on_attacked frame=8 params=3
.method UseAmmunition flight_on_use_ammunition frame=8 params=3
.method CutEvent flight_on_cut_event frame=8 params=2
.end

.func FlightStart flight_start frame=8
.func FlightInput flight_input frame=8 params=1
.func FlightTranslateKey flight_translate_key frame=8 params=1
.func FlightSaveSlot flight_save_slot frame=8
.func FlightSaveFinished flight_save_finished frame=8 params=1
.func FlightRestart flight_restart frame=8
.func FlightBuildCockpit flight_build_cockpit frame=8
.func FlightSayPose flight_say_pose frame=8 params=1
.func FlightFire flight_fire frame=8
.func FlightNextTarget flight_next_target frame=8
.func FlightCutTake flight_cut_take frame=8

; FlightStart(): called when the scene stretch has finished the show. Builds the flight and answers
; 1 (the game loop goes on), or 0 when there is no universe to fly in (the demo ends).
flight_start:
  check 8
  ldg 46
  jt flight_has_sector
  push0
  ret
flight_has_sector:
  ldg 15                ; the scene stretch's scene stops drawing
  push1
  native B3D_SceneDisable
  pop
  ldg 46                ; the first sector's space scene draws again, without the fight's camera
  push1
  native SA_GetSpaceScene
  mvg 69
  ldg 69                ; B3D_CameraDeleteFromScene(the fight's camera, scene)
  ldg 53
  push2
  native B3D_CameraDeleteFromScene
  pop
  pushb 3               ; SectorShip(900, 300, 22450, group 3): the player's ship with its laser,
  pushi 22450           ; looking along +z, the station (at 0, 0, 24000) near on the left
  pushi 300
  pushi 900
  pushb 4
  call sector_ship
  mvg 62
  push1                 ; SA_SetAsPlayerObject(ship, on): the universe's player object
  ldg 62
  push2
  native SA_SetAsPlayerObject
  pop
  ldg 62                ; the station's events go to a receiver that also reports the player's
  ldg 47                ; hits (the sector stretch's own receiver keeps the ships' events)
  push2
  newc 152
  stg 67
  callobj flight_receiver_keep
  ldg 47
  push2
  native SA_SetEventObject
  pop
  ldg 62                ; and so do the ship's, with the ammunition of a whole flight
  ldg 62
  push2
  newc 152
  stg 70
  callobj flight_receiver_keep
  ldg 62
  push2
  native SA_SetEventObject
  pop
  push0                 ; Wilo_SetControlMatrix(mouse x, turn 1, normal view, primary) and the
  push0                 ; same for mouse y with turn 2: the mouse steers the ship
  push1
  pushi 512
  pushb 4
  native Wilo_SetControlMatrix
  pop
  push0
  push0
  push2
  pushi 513
  pushb 4
  native Wilo_SetControlMatrix
  pop
  push0
  call flight_build_cockpit
  pop
  push0
  call flight_save_content
  pop
  push0
  native Wilo_IsInteractive
  mvg 65
  push0
  mvg 66
  push1
  mvg 60
  ldg 47
  ldg 62
  pushs "Flight: the player's ship %d is handed over in the first sector, its cockpit in control, the station %d near on the left."
  push3
  native SE_SPrintf
  push1
  call say
  pop
  ldg 65
  jf flight_scripted
  pushs "Flight: a person is at the controls: fly until Esc or until the window is closed."
  jmp flight_who_said
flight_scripted:
  pushs "Flight: nobody is at the controls: the flight ends at the input's Esc or after 10000 ms."
flight_who_said:
  push1
  call say
  pop
  pushs "Flight: before the turn"
  push1
  call flight_say_pose
  pop
  launch
  jf flight_task
  push1
  ret

; The flight's own task: two frames after the start the cockpit view is captured; then it counts
; the time flown until Esc (or, without a person, until the time is up), says where the ship
; heads and how fast it flies, captures the view again and lets the demo end.
flight_task:
  pushb 40
  push1
  native TI_Delay
  pop
  push0
  native Wilo_CaptureFrame
  pop
flight_task_wait:
  ldg 60
  push1
  jne flight_task_ending
  pushb 20
  push1
  native TI_Delay
  pop
  ldg 66
  addb 20
  mvg 66
  ldg 65
  jt flight_task_wait
  ldg 66
  pushi 10000
  jlt flight_task_wait
  pushs "Flight: the time is up."
  push1
  call say
  pop
flight_task_ending:
  pushs "Flight: after the turn and the thrust"
  push1
  call flight_say_pose
  pop
  push0                 ; SE_SPrintf(format, shots fired, shots that hit): the player's shots
  native SA_GetLaserHits
  push0
  native SA_GetLaserFired
  pushs "Flight: the ship's laser fired %d shots; %d of them hit."
  push3
  native SE_SPrintf
  push1
  call say
  pop
  push0
  native Wilo_CaptureFrame
  pop
  push0                 ; the HUD's instruments, one group a frame (50_flight_hud.asm)
  call hud_tour
  pop
  push0                 ; the sound tour's hull hit (30_cockpit_sounds.asm)
  call sound_tour_hull_hit
  pop
  push0                 ; a take in the first sector, whose cut tells the sector's script
  call flight_cut_take  ; what happens in it
  pop
  pushb 40
  push1
  native TI_Delay
  pop
  pushb 3
  mvg 60
  push1                 ; like its parent, the task goes on to the end of the frame's event
  ret

; FlightSayPose(text): a report line with the ship's heading (its three angles) and speed.
flight_say_pose:
  check 8
  ldg 62                ; SE_SPrintf(format, text, alpha, beta, gamma, speed)
  push1
  native SA_GetSpeed
  ldg 62
  push1
  native SA_GetRotGamma
  ldg 62
  push1
  native SA_GetRotBeta
  ldg 62
  push1
  native SA_GetRotAlpha
  ldl 8
  pushs "%s: heading %d, %d, %d; speed %d."
  pushb 6
  native SE_SPrintf
  push1
  call say
  ret

; FlightBuildCockpit(): the cockpit of the player's ship, in control, drawn over its sector.
flight_build_cockpit:
  check 8
  pushi 12288           ; INS_SetFocus(0x3000, 67.5 degrees): the field of view the cockpit gives
  push1                 ; its sector camera
  native INS_SetFocus
  pop
  push0
  native INS_CockpitAlloc
  mvg 61
  push0                 ; the sector camera, in the sector's space scene, drawn first
  native B3D_CameraAlloc
  mvg 63
  ldg 69
  ldg 63
  push2
  native B3D_CameraAddToScene
  pop
  ldg 63                ; B3D_CameraSetFlags(camera, its flags | clear target and depth)
  push1
  native B3D_CameraGetFlags
  pushb 52
  or
  ldg 63
  push2
  native B3D_CameraSetFlags
  pop
  pushb 10
  ldg 63
  push2
  native B3D_CameraSetPri
  pop
  ldg 63                ; INS_CockpitSetSectorCamera(cockpit, camera)
  ldg 61
  push2
  native INS_CockpitSetSectorCamera
  pop
  ldg 46                ; INS_CockpitSetSectorSpace(cockpit, first sector)
  ldg 61
  push2
  native INS_CockpitSetSectorSpace
  pop
  ldg 62                ; INS_CockpitSetRefObject(cockpit, ship): the view follows the ship
  ldg 61
  push2
  native INS_CockpitSetRefObject
  pop
  ldg 62                ; INS_CockpitSetCockpitRefObject(cockpit, ship): the ship carries it
  ldg 61
  push2
  native INS_CockpitSetCockpitRefObject
  pop
  push1                 ; INS_CockpitSetViewMode(cockpit, 1): the view from inside
  ldg 61
  push2
  native INS_CockpitSetViewMode
  pop
  push0                 ; INS_CockpitSetMonitorNumber(cockpit, 0): the main monitor
  ldg 61
  push2
  native INS_CockpitSetMonitorNumber
  pop
  push1                 ; INS_CockpitEnableTargetBodies(cockpit, on)
  ldg 61
  push2
  native INS_CockpitEnableTargetBodies
  pop
  push1                 ; INS_CockpitSetFlags(cockpit, 1): the aim marks and the target overlay
  ldg 61
  push2
  native INS_CockpitSetFlags
  pop
  pushb 20              ; B3D_CameraSetPri(INS_CockpitGetCamera(cockpit), 20): the HUD on top
  ldg 61
  push1
  native INS_CockpitGetCamera
  push2
  native B3D_CameraSetPri
  pop
  ldg 61                ; B3D_SceneEnable(INS_CockpitGetScene(cockpit))
  push1
  native INS_CockpitGetScene
  push1
  native B3D_SceneEnable
  pop
  ldg 69                ; B3D_SceneEnable(the sector's space scene)
  push1
  native B3D_SceneEnable
  pop
  ldg 61                ; INS_SetActiveControlCockpit(cockpit): the steering reads this one
  push1
  native INS_SetActiveControlCockpit
  ret

; FlightInput(code): the flight's share of every "Input" while it runs. Answers 0 to go on, 1 to
; end the demo, 2 to end the game loop (the next start mode is set).
flight_input:
  check 8
  ldg 60                ; done: every "Input" answers so until the main one of a frame ends the
  pushb 3               ; loop (the other "Input"s of a frame cannot)
  jlt flight_input_not_done
  ldg 60
  pushb 4
  jeq flight_input_end
  pushb 4
  mvg 60
  pushs "Flight finished: the demo ends."
  push1
  call say
  pop
flight_input_end:
  push1
  ret
flight_input_not_done:
  ldg 71                ; a load asked for: the same
  jt flight_input_load
flight_input_flying:
  push0                 ; the HUD tour's share of the frame
  call hud_frame
  pop
  push0                 ; the log of the frames after the save (52_flight_reload_check.asm)
  call flight_log_frame
  pop
  ldl 4                 ; a key or button down (raised every frame it is held) fires; the other
  pushi 24576           ; commands act once, when their key is let go (0x2000 after a short
  and                   ; press, 0x4000 after a long one)
  jt flight_input_release
  ldl 4                 ; the key without Shift
  pushi 4095
  and
  sswitch flight_input_done 32 flight_key_fire 280 flight_key_fire 296 flight_key_fire
flight_input_release:
  ldl 4
  pushi 4095
  and
  sswitch flight_input_done 27 flight_escape 32 flight_fire_released 116 flight_key_target 269 flight_key_save 273 flight_key_load 280 flight_fire_released 296 flight_fire_released 297 flight_key_target
flight_fire_released:
  push0                 ; the held fire ends
  mvg 77
  jmp flight_input_done
flight_escape:
  ldg 60
  push1
  jne flight_input_done
  pushb 2
  mvg 60
  jmp flight_input_done
flight_key_fire:
  push0
  call flight_fire
  pop
  jmp flight_input_done
flight_key_target:
  push0
  call flight_next_target
  pop
  jmp flight_input_done
flight_key_save:
  push0                 ; the frame of the save, in the save (52_flight_reload_check.asm)
  call flight_mark_save
  pop
  push0                 ; what the save carries beside the ship (55_save_content.asm)
  call flight_save_content_at_save
  pop
  push1                 ; the save holds the mark that it may be read back
  mvg 68
  push0                 ; Wilo_Save(slot 4, caption, second caption, word 0)
  pushs "flight"
  pushb 6
  push1
  call text
  pushb 4
  pushb 4
  native Wilo_Save
  pop
  jmp flight_input_done
flight_key_load:
  ldg 68                ; only a save that was written can be read back
  jf flight_input_done
  push1
  mvg 71
  pushb 4               ; start mode 7 reads save slot 4
  pushi 150
  pushb 7
  push3
  native Wilo_SetNextLocation
  pop
flight_input_load:
  push2
  ret
flight_input_done:
  push0
  ret

; FlightFire(): SA_FireOnObject(ship, its target, turret 0, lead aim and fired by the player (3),
; every gun); without a target the laser fires straight ahead. Half a second into a held fire key
; (25 frames of 20 ms after its first) the view is captured: the bolts on their way to the target.
flight_fire:
  check 8
  ldg 77
  inc
  mvg 77
  ldg 77
  pushb 26
  jne flight_fire_shoot
  push0
  native Wilo_CaptureFrame
  pop
flight_fire_shoot:
  ldg 61
  push1
  native INS_CockpitGetTracking
  pushi -1
  push3
  push0
  ldl 4
  ldg 62
  pushb 5
  native SA_FireOnObject
  pop
  pop
  push0
  ret

; FlightNextTarget(): the cockpit's tracking moves on to the next object of its target overlay
; (the nearest when it tracked none); says which.
flight_next_target:
  check 8
  push0                 ; INS_CockpitTargetOverlayTrackPrevNext(cockpit, next, any object)
  push1
  ldg 61
  push3
  native INS_CockpitTargetOverlayTrackPrevNext
  pop
  push0
  ldg 61
  push1
  native INS_CockpitGetTracking
  pushs "Flight: frame %d: the ship's target is now %d."
  push2
  call sector_log
  ret

; FlightSaveSlot(): the slot of the save being written, for the story's report line: 4 in the
; flight, else the scene stretch's answer.
flight_save_slot:
  check 8
  ldg 60
  jf flight_not_my_slot
  pushb 4
  ret
flight_not_my_slot:
  push0
  call scene_save_slot
  ret

; FlightSaveFinished(result): a flight save that failed cannot be read back.
flight_save_finished:
  check 8
  ldg 60
  jf flight_save_noted
  ldl 4
  jt flight_save_noted
  push0
  mvg 68
flight_save_noted:
  push0
  ret

; FlightRestart(): raised after a save was read back; a flight goes on in it. A cockpit read back
; keeps its own values but finds none of its scenes and cameras again, so it is built anew, with
; the target it had.
flight_restart:
  check 8
  ldg 60
  jf flight_restart_done
  ldg 61                ; [target]: INS_CockpitGetTracking(the cockpit read back)
  push1
  native INS_CockpitGetTracking
  ldg 61                ; INS_CockpitFree(it)
  push1
  native INS_CockpitFree
  pop
  ldg 69                ; its sector camera came back with the scene: it goes
  ldg 63
  push2
  native B3D_CameraDeleteFromScene
  pop
  ldg 63
  push1
  native B3D_CameraFree
  pop
  push0
  call flight_build_cockpit
  pop
  ldg 61                ; INS_CockpitSetTracking(new cockpit, target)
  push2
  native INS_CockpitSetTracking
  pop
  pushs "Flight: the save of the flight was read back; its cockpit is built again; fly on."
  push1
  call say
  pop
flight_restart_done:
  push0
  ret

; FlightTranslateKey(code): held keys as steering actions. Left and Right turn, Up pushes the nose
; down and Down pulls it up (as a stick), Q and E roll, A and D strafe sideways, R and F up and
; down, W or = fly faster, S or - slower, Backspace stops. Any other key stays untranslated (0), so
; its release is raised as "Input".
flight_translate_key:
  check 8
  ldl 4
  pushi 4095
  and
  sswitch flight_no_action 8 flight_stop 45 flight_slower 61 flight_faster 97 flight_strafe_left 100 flight_strafe_right 101 flight_roll_right 102 flight_strafe_down 113 flight_roll_left 114 flight_strafe_up 115 flight_slower 119 flight_faster 258 flight_pitch_up 259 flight_pitch_down 260 flight_turn_left 261 flight_turn_right
flight_turn_left:
  pushi 526
  ret
flight_turn_right:
  pushi 527
  ret
flight_pitch_up:
  pushi 524
  ret
flight_pitch_down:
  pushi 525
  ret
flight_roll_left:
  pushi 528
  ret
flight_roll_right:
  pushi 529
  ret
flight_strafe_left:
  pushi 540
  ret
flight_strafe_right:
  pushi 541
  ret
flight_strafe_up:
  pushi 542
  ret
flight_strafe_down:
  pushi 543
  ret
flight_faster:
  pushi 531
  ret
flight_slower:
  pushi 532
  ret
flight_stop:
  pushi 544
  ret
flight_no_action:
  push0
  ret

; The flight's receivers. AttackedBy(attacker, shot, 0): a shot hit the object the receiver hears
; for. The first hit is reported; the flight's last lines count them all.
flight_on_attacked:
  check 8
  ldm 4
  inc
  mvm 4
  ldm 4
  push1
  jeq flight_first_hit
  push0
  ret
flight_first_hit:
  ldl 4
  ldm 3
  jne flight_hit_by_other
  ldm 2                 ; the line: shot, the object hit
  ldl 6
  pushs "Flight: frame %d: the laser shot %d of the player's ship hit its target %d."
  push3
  call sector_log
  ret
flight_hit_by_other:
  ldl 4
  ldm 2
  pushs "Flight: frame %d: %d was hit by ship %d."
  push3
  call sector_log
  ret

; UseAmmunition(ware class, ware, -1): counted without a line, as a player fires often.
flight_on_use_ammunition:
  check 8
  ldm 0
  dec
  mvm 0
  push0
  ret

; On a new receiver: keep(object, player's ship) into M2 and M3, with 100000 shots; answers the
; receiver.
flight_receiver_keep:
  check 8
  ldl 4
  mvm 2
  ldl 5
  mvm 3
  pushi 100000
  mvm 0
  this
  ret

; CutEvent(text, value): a note or a frame of a cut played by a take of the sector this receiver
; hears for. The frames are counted, every other event is reported.
flight_on_cut_event:
  check 8
  pushs "frame"         ; SE_StringStr(text, "frame"): 0 for a frame event
  ldl 5
  push2
  native SE_StringStr
  jt flight_cut_note
  ldm 5
  inc
  mvm 5
  push0
  ret
flight_cut_note:
  ldl 5                 ; the line: text, value
  ldl 5
  pushs "Flight: frame %d: CutEvent(%s, %d) from the first sector's take."
  push3
  call sector_log
  ret

; On the receiver: the "frame" cut events it heard.
flight_cut_frames:
  check 8
  ldm 5
  ret

; FlightCutTake(): the first sector's script becomes the ship's receiver (G70), and a take of the
; sector (G78) plays cut 7 (a still marker with the note "event beacon lit" halfway through its
; 400 ms) for a camera of its own in no scene, which the marker's path drives and nobody draws.
; The task waits until the take ends; then the take and the camera are freed.
flight_cut_take:
  check 8
  ldg 70                ; SA_SetEventObject(first sector, receiver)
  ldg 46
  push2
  native SA_SetEventObject
  pop
  ldg 46                ; SA_AllocTake(first sector)
  push1
  native SA_AllocTake
  mvg 78
  push0                 ; [camera]
  native B3D_CameraAlloc
  push0                 ; SA_StartTake(take, cut 7, no label, camera, no loop, value 0)
  push0
  ldl 3
  push0
  pushb 7
  ldg 78
  pushb 6
  native SA_StartTake
  push0                 ; [camera][woke]: the line: woke, frame events
  ldg 70
  callobj flight_cut_frames
  ldl 2
  pushs "Flight: frame %d: the first sector's take of cut 7 ended (its task woke with %d) after %d frame cut events."
  push3
  call sector_log
  pop
  pop
  ldg 78                ; SA_FreeTake(take)
  push1
  native SA_FreeTake
  pop
  push1                 ; B3D_CameraFree(camera)
  native B3D_CameraFree
  pop
  push0
  ret

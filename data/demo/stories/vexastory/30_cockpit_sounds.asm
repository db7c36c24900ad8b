; The demo's sound tour: the sounds the run's audio capture is checked for, each at a pitch of
; its own. Once sound 100 has played, the cockpit stretch starts a task that plays the tracked
; ship's own sound (103, 550 Hz) and, at the same time, sound 104 (770 Hz) at an instance that
; stands ahead and to the left of a listener camera, in a scene of its own that is never drawn;
; then the music of a music slot (soundtrack\00001.mp3, 990 Hz), which plays on after the task.
; The task waits only for its sounds, never on a timer (a waiting timer bears on the game's time scale), and is over long
; before the save. At its very end, after its last captured frame, the flight lands a hull hit on
; the player's ship (effect row 4: one of the hull-hit sounds, 660 Hz, played unpositioned): the
; hit draws a random number, which any earlier would change the rest of the run.
;
; Globals (the cockpit stretch's, reserved in vexastory.asm): G41 the tour's scene, G42 its
; listener camera, G43 the instance the sound is played at, G44 the music slot.

.func SoundTour sound_tour frame=8
.func SoundTourHullHit sound_tour_hull_hit frame=8

; SoundTour(): starts the tour's task and returns at once.
sound_tour:
  check 8
  launch
  jf sound_tour_task
  push0
  ret
sound_tour_task:
  pushb 103             ; SA_DoObjectSound(tracked ship, 103)
  ldg 33
  push2
  native SA_DoObjectSound
  pop
  push0                 ; the scene, its listener camera and the instance the sound is played at
  native B3D_SceneAlloc
  mvg 41
  push0
  native B3D_CameraAlloc
  mvg 42
  ldg 41                ; B3D_CameraAddToScene(camera, scene)
  ldg 42
  push2
  native B3D_CameraAddToScene
  pop
  ldg 42                ; B3D_CameraSetFlags(camera, its flags | 8): the sound listener
  push1
  native B3D_CameraGetFlags
  pushb 8
  or
  ldg 42
  push2
  native B3D_CameraSetFlags
  pop
  push0
  native B3D_InstAlloc
  mvg 43
  pushi 1000            ; B3D_InstSetPos(instance, -1000, 0, 1000): ahead on the left, at the
  push0                 ; sound's range
  pushi -1000
  ldg 43
  pushb 4
  native B3D_InstSetPos
  pop
  ldg 41                ; B3D_InstAddToScene(instance, scene)
  ldg 43
  push2
  native B3D_InstAddToScene
  pop
  ldg 43                ; SFX_PlaySound3D(104, instance): the task sleeps until it has played
  pushb 104
  push2
  native SFX_PlaySound3D
  pop
  ldg 43                ; B3D_InstFree(instance), B3D_CameraFree(camera), B3D_SceneFree(scene)
  push1
  native B3D_InstFree
  pop
  ldg 42
  push1
  native B3D_CameraFree
  pop
  ldg 41
  push1
  native B3D_SceneFree
  pop
  pushs "00001"         ; SFX_LoadMOD("00001"): the music's file number, into a slot
  push1
  native SFX_LoadMOD
  mvg 44
  ldg 44                ; SFX_PlayMOD(slot): answers at once; the music plays on to its end
  push1
  native SFX_PlayMOD
  pop
  ldg 44                ; SFX_FreeMOD(slot)
  push1
  native SFX_FreeMOD
  pop
  push0
  dup
  dup
  dup
  mvg 41
  mvg 42
  mvg 43
  mvg 44
  push0
  ret

; SoundTourHullHit(): from the flight's task after its last captured frame: the hull hit on the
; player's ship, and the time its sound takes.
sound_tour_hull_hit:
  check 8
  pushb 4               ; SA_ShowObjectEffect(the player's ship, row 4)
  ldg 62
  push2
  native SA_ShowObjectEffect
  pop
  pushi 300             ; TI_Delay(300)
  push1
  native TI_Delay
  pop
  push0
  ret

; A recording of the sector fight, made only by a game started with "-faststart <name>" (the replay
; of the sector stretch, which reads its first save back at once and saves again 30 frames later):
; once that second save is written, the engine records what it shows for 30 frames into
; "<name>.rec", a name relative to the game's folder, and then the replay ends as before. The
; replay of that recording is checked by tools/recordings (korvane-rerecord). The recording starts
; after the last save because the text it is named by becomes a string object of the script state,
; which the save would carry; it touches nothing the game draws.
;
; Global G73 (the flight stretch's range, vexastory.asm): the frame (G0) the recording started at.

.func ReplayRecordingHold replay_recording_hold frame=8

; ReplayRecordingHold(): asked every frame once the sector stretch's second save is written;
; answers 1 while the replay's recording runs (the frame is held), 0 when there is none or it has
; just ended.
replay_recording_hold:
  check 8
  push0
  native Wilo_GetStringParameter
  jf replay_recording_none
  ldg 73
  jt replay_recording_runs
  ldg 0
  mvg 73
  ldg 46                ; B3D_SceneEnable(SA_GetSpaceScene(first sector)): the fight is recorded
  push1                 ; too, its ships, station, asteroids and shots
  native SA_GetSpaceScene
  push1
  native B3D_SceneEnable
  pop
  push0                 ; B3D_InitRecording(the fast start's text), which answers nothing
  native Wilo_GetStringParameter
  push1
  native B3D_InitRecording
  pop
  push1
  ret
replay_recording_runs:
  ldg 0
  ldg 73
  sub
  pushb 30
  jlt replay_recording_on
  push0
  native B3D_ExitRecording
  pop
replay_recording_none:
  push0
  ret
replay_recording_on:
  push1
  ret

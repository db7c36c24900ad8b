; What the flight keeps beside its ship so that its save (F5) carries something in every chunk:
; the voice information of language 44 is loaded, so the movie chunk names a voice language the
; game had; and just before the save is asked for, a camera object stands in the first sector (the
; camera chunk; it drives no engine camera, so nothing draws it) and a task waits for a silent play
; of sample 100 (the sound chunk names it as a waiting owner). The sound takes 250 ms: the task
; wakes long before the flight's load, which wakes it once more from the save. Neither draws a
; random number nor waits on a timer, so the flight's frames stay where they were.
;
; Global G64 (the flight stretch's range, vexastory.asm): the camera object, once made.
; Global G72: the answer the sound task woke with.

.func FlightSaveContent flight_save_content frame=8
.func FlightSaveContentAtSave flight_save_content_at_save frame=8

; FlightSaveContent(): called once the flight is built; answers 0.
flight_save_content:
  check 8
  pushb 44              ; MOV_LoadVoiceInfo(44)
  push1
  native MOV_LoadVoiceInfo
  pop
  push0
  ret

; FlightSaveContentAtSave(): called when the flight's save is asked for, before it is written;
; answers 0.
flight_save_content_at_save:
  check 8
  ldg 64
  jt flight_save_camera_made
  push0                 ; SA_AllocObject(class 19, the camera, subtype 0)
  pushb 19
  push2
  native SA_AllocObject
  mvg 64
  ldg 46                ; SA_StartObjectInSpace(camera, first sector)
  ldg 64
  push2
  native SA_StartObjectInSpace
  pop
flight_save_camera_made:
  launch
  jf flight_save_sound_task
  push0
  ret
; The task: SFX_PlaySample(sample 100, whole, own pitch, volume 0, priority 1, centre) sleeps until
; the sound has ended, then says so.
flight_save_sound_task:
  push0
  push1
  push0
  push0
  push0
  pushb 100
  pushb 6
  native SFX_PlaySample
  mvg 72
  push0
  ldg 72
  pushs "Flight: frame %d: the silent sound of the save ended; its task woke with %d."
  push3
  call sector_log
  pop
  push0
  ret

; The intro: the story of start mode 1, which a plain start runs on sub-mode 102. The engine
; raises its events on class 102; here it only notes its start in the demo's report and hands
; over to the demo story (start mode 2, sub-mode 150, parameter 1) after its first frame.
; The body viewer ("-body", sub-mode 104, class 104) shows the named body alone in a scene, with
; the renderer's statistics lines the viewer's start turns on, captures its third frame and ends.

.global zero            ; G 0: the viewer's body
.global zero            ; G 1: the viewer's scene
.global zero            ; G 2: its camera
.global zero            ; G 3: its light
.global zero            ; G 4: the body's instance
.global zero            ; G 5: the viewer's frames

.class 102
.method Init init frame=8 params=1
.method Run run frame=8 params=1
.method Input input frame=8 params=1
.end

; Init(parameter): appends a line to the report started by the configuration story.
init:
  check 8
  push1                 ; SE_FOpen(name, "a", in the user folder)
  pushs "a"
  pushs "demo-report.txt"
  push3
  native SE_FOpen
  ldl 5                 ; SE_FPrintf(handle, format, parameter); the handle is L 1
  pushs "demo: intro Init(%d)\n"
  ldl 3
  push3
  native SE_FPrintf
  pop
  ldl 1                 ; SE_FClose(handle)
  push1
  native SE_FClose
  pop
  pop
  push0
  ret

run:
  check 8
  push1                 ; Wilo_SetNextLocation(start mode 2, sub-mode 150, parameter 1)
  pushi 150
  push2
  push3
  native Wilo_SetNextLocation
  pop
  push0
  ret

; Input(key): a true answer ends the game loop of start mode 1.
input:
  check 8
  push1
  ret

.class 104
.method Init viewer_init frame=8 params=1
.method Run viewer_run frame=8 params=1
.method Input viewer_input frame=8 params=1
.end

; Init(body): notes the body in the report, then a scene of one camera over the whole screen,
; cleared to deep blue, a white light above and left, and the body turned to show three faces.
viewer_init:
  check 8
  ldl 4
  mvg 0
  push1                 ; SE_FOpen(name, "a", in the user folder)
  pushs "a"
  pushs "demo-report.txt"
  push3
  native SE_FOpen
  ldg 0                 ; SE_FPrintf(handle, format, body); the handle is L 1
  pushs "demo: body viewer Init(%d)\n"
  ldl 3
  push3
  native SE_FPrintf
  pop
  ldl 1                 ; SE_FClose(handle)
  push1
  native SE_FClose
  pop
  pop
  push0
  native B3D_SceneAlloc
  mvg 1
  push0
  native B3D_CameraAlloc
  mvg 2
  ldg 1                 ; B3D_CameraAddToScene(camera, scene)
  ldg 2
  push2
  native B3D_CameraAddToScene
  pop
  ldg 2                 ; B3D_CameraSetFlags(camera, its flags | clear target and depth)
  push1
  native B3D_CameraGetFlags
  pushb 52
  or
  ldg 2
  push2
  native B3D_CameraSetFlags
  pop
  pushb 90              ; B3D_CameraSetBackgroundColor(camera, 20, 40, 90): deep blue
  pushb 40
  pushb 20
  ldg 2
  pushb 4
  native B3D_CameraSetBackgroundColor
  pop
  push0
  native B3D_LightAlloc
  mvg 3
  pushi 255             ; B3D_LightSetColor(light, 255, 255, 255)
  pushi 255
  pushi 255
  ldg 3
  pushb 4
  native B3D_LightSetColor
  pop
  pushi 20000           ; B3D_LightSetRange(light, 20000)
  ldg 3
  push2
  native B3D_LightSetRange
  pop
  push0                 ; B3D_LightSetPos(light, -600, 800, 0)
  pushi 800
  pushi -600
  ldg 3
  pushb 4
  native B3D_LightSetPos
  pop
  ldg 1                 ; B3D_LightAddToScene(light, scene)
  ldg 3
  push2
  native B3D_LightAddToScene
  pop
  push0
  native B3D_InstAlloc
  mvg 4
  ldg 0                 ; B3D_InstSetBody(instance, body)
  ldg 4
  push2
  native B3D_InstSetBody
  pop
  pushi 1400            ; B3D_InstSetPos(instance, 0, 0, 1400)
  push0
  push0
  ldg 4
  pushb 4
  native B3D_InstSetPos
  pop
  push0                 ; B3D_InstSetRot(instance, 5000, 6000, 0)
  pushi 6000
  pushi 5000
  ldg 4
  pushb 4
  native B3D_InstSetRot
  pop
  ldg 1                 ; B3D_InstAddToScene(instance, scene)
  ldg 4
  push2
  native B3D_InstAddToScene
  pop
  ldg 1                 ; B3D_SceneEnable(scene)
  push1
  native B3D_SceneEnable
  pop
  push0
  ret

viewer_run:
  check 8
  push0
  ret

; Input(key): the third frame is captured (Wilo_CaptureFrame); the fourth ends the game loop,
; and with it the viewer's run.
viewer_input:
  check 8
  ldg 5
  inc
  mvg 5
  ldg 5
  pushb 3
  jne viewer_no_capture
  push0
  native Wilo_CaptureFrame
  pop
viewer_no_capture:
  ldg 5
  pushb 4
  jlt viewer_go_on
  push1
  ret
viewer_go_on:
  push0
  ret

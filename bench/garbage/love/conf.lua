function love.conf(t)
  t.window.title = "garbage bench"
  t.window.width = 640
  t.window.height = 480
  t.modules.audio = false
  t.modules.joystick = false
end

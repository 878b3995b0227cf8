function love.conf(t)
  t.window.title = "sprites bench"
  t.window.width = 640
  t.window.height = 480
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.joystick = false
end

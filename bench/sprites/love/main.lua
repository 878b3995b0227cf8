-- N rotated 32x32 sprites from one texture per frame; mean ms per frame over frames 31..150.
local N = tonumber(os.getenv("SPRITES") or "10000")
local img, frames, t0
function love.load()
  local d = love.image.newImageData(32, 32)
  d:mapPixel(function(x, y) return x / 32, y / 32, 0.5, 1 end)
  img = love.graphics.newImage(d); frames = 0
end
function love.draw()
  frames = frames + 1
  if frames == 31 then t0 = love.timer.getTime() end
  for i = 0, N - 1 do
    love.graphics.draw(img, (i * 37) % 640, (i * 91) % 480, (i % 360) * math.pi / 180, 1, 1, 16, 16)
  end
  if frames == 150 then
    print(string.format("love sprites=%d ms/frame=%.2f", N, (love.timer.getTime() - t0) * 1000 / 120))
    love.event.quit()
  end
end

-- The light frame of the Norvi folder "light": one box and one sprite, at
-- LOVE's own pace (vertical sync as it defaults). Writes "mark: 1" as the
-- first draw begins, "mark: 31" as frame 31's draw begins and
-- "mark: FRAMES" once the last frame is drawn to the file named by MARKS,
-- then ends. FRAMES comes from the environment; FRAMES=0 prints the
-- renderer instead and ends. PACE=N paces the frames to N a second, as
-- Norvi's own schedule does (without it: LOVE's own pace, which under Xvfb
-- has no vertical sync to wait for and runs as fast as it can).
local FRAMES = tonumber(os.getenv("FRAMES") or "1")
local PACE = tonumber(os.getenv("PACE") or "0")
local due
local img, frames = nil, 0
local function mark(n)
  local f = io.open(os.getenv("MARKS") or "marks.txt", "a")
  f:write(string.format("mark: %d\n", n))
  f:close()
end
function love.load()
  if FRAMES == 0 then
    print(select(4, love.graphics.getRendererInfo()))
    love.event.quit()
    return
  end
  local d = love.image.newImageData(32, 32)
  d:mapPixel(function(x, y) return x / 32, y / 32, 0.5, 1 end)
  img = love.graphics.newImage(d)
end
function love.draw()
  frames = frames + 1
  if frames == 1 or frames == 31 then mark(frames) end
  love.graphics.setColor(0x40 / 255, 0x80 / 255, 0xc0 / 255, 1)
  love.graphics.rectangle("fill", 100, 100, 200, 150)
  love.graphics.setColor(1, 1, 1, 1)
  love.graphics.draw(img, 320, 240, 30 * math.pi / 180, 1, 1, 16, 16)
  if frames == FRAMES then
    mark(FRAMES)
    love.event.quit()
  end
end
function love.update()
  if PACE <= 0 then return end
  local now = love.timer.getTime()
  due = (due or now) + 1 / PACE
  if due > now then love.timer.sleep(due - now) end
end

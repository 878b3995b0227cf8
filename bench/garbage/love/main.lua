-- The scene of the Norvi folder "game": LIVE two-element tables built once
-- and kept, then PER_FRAME short-lived two-element tables made in each
-- update, each stored in one upvalue so that LuaJIT cannot drop them; one
-- box drawn a frame; "mark: N" written to the file named by MARKS for
-- frame N as its draw begins (every frame when EVERY=1, else frames 1, 31
-- and FRAMES); the program ends after frame FRAMES. Frames are paced to
-- 60 a second as Norvi paces a windowed game (LOVE under Xvfb has no
-- vertical sync to wait for).
local FRAMES = tonumber(os.getenv("FRAMES") or "300")
local PER_FRAME = tonumber(os.getenv("PER_FRAME") or "100000")
local LIVE = tonumber(os.getenv("LIVE") or "0")
local EVERY = os.getenv("EVERY") == "1"
local PACE = 60
local marks = io.open(os.getenv("MARKS") or "marks.txt", "a")
local live, held = {}, nil
local frames, due = 0, nil

local function mark(n)
  marks:write(string.format("mark: %d\n", n))
  marks:flush()
end

function love.load()
  for i = 1, LIVE do live[i] = {i, i + 1} end
end

function love.update()
  -- The wait first, then the frame's work, as Norvi's turn runs.
  local now = love.timer.getTime()
  due = (due or now) + 1 / PACE
  if due > now then love.timer.sleep(due - now) end
  for i = 0, PER_FRAME - 1 do held = {i, frames} end
end

function love.draw()
  frames = frames + 1
  if EVERY or frames == 1 or frames == 31 then mark(frames) end
  love.graphics.setColor(0x40 / 255, 0x80 / 255, 0xc0 / 255, 1)
  love.graphics.rectangle("fill", 100, 100, 200, 150)
  if frames == FRAMES then
    if not EVERY then mark(FRAMES) end
    marks:close()
    love.event.quit()
  end
end

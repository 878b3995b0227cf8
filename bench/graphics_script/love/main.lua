-- The same frame as the Norvi scene: 10,000 filled boxes and 1,000 filled
-- circles of 30 segments, in the same places and colours; ends after the
-- frame count given on the command line; "info" instead prints the
-- renderer and ends.
local BOXES, CIRCLES = 10000, 1000
local COLOURS = {0xff4040, 0x40ff40, 0x4040ff, 0xffff40, 0xff40ff, 0x40ffff, 0xc0c0c0, 0x808040}
local frames, drawn = 0, 0
local boxes, circles, colours = {}, {}, {}

function love.load(arg)
  if arg[1] == "info" then
    print(select(4, love.graphics.getRendererInfo()))
    love.event.quit()
    return
  end
  frames = tonumber(arg[1])
  for i = 0, BOXES - 1 do boxes[i + 1] = {i * 37 % 624, i * 53 % 468} end
  for i = 0, CIRCLES - 1 do circles[i + 1] = {i * 41 % 620 + 10, i * 59 % 460 + 10} end
  for i = 0, BOXES - 1 do
    local c = COLOURS[i % 8 + 1]
    colours[i + 1] = {math.floor(c / 65536) / 255, math.floor(c / 256) % 256 / 255, c % 256 / 255, 1}
  end
end

function love.draw()
  if frames == 0 then return end
  local g = love.graphics
  for i = 1, BOXES do
    local b = boxes[i]
    g.setColor(colours[i])
    g.rectangle("fill", b[1], b[2], 16, 12)
  end
  for i = 1, CIRCLES do
    local c = circles[i]
    g.setColor(colours[i])
    g.circle("fill", c[1], c[2], 10, 30)
  end
  drawn = drawn + 1
  if drawn == frames then love.event.quit() end
end

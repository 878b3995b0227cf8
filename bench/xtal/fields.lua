-- Field access: reads and writes of an object's fields.
local function run()
  local p = {x = 1, y = 2}
  local s = 0
  for i = 0, 5000000 - 1 do
    p.x = p.y + i % 7
    p.y = p.x % 13
    s = (s + p.x + p.y) % 1000003
  end
  return s
end
print(run())
